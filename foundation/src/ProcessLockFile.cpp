#include <foundation/ProcessLockFile.h>

#include <foundation/DataRootPaths.h>

#include <QCoreApplication>
#include <QFile>
#include <QSysInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

ProcessLockFile::ProcessLockFile(QString path)
    : m_path(std::move(path))
{
}

ProcessLockFile::~ProcessLockFile()
{
    unlock();
}

bool ProcessLockFile::tryLock()
{
    if (m_fd >= 0)
        return true;
    m_refusal.clear();
    const QByteArray native = QFile::encodeName(m_path);
    // A holder that releases between our open and our flock removes the file we opened: the lock
    // we got then belongs to a name that no longer exists. Such a race is re-checked a few times;
    // a lock that is really held fails at once.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
        if (fd < 0)
            return false;
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            return false;
        }
        // The owner's lines below would go into every other name of the file as well.
        if (QString refusal = pawsel::inPlaceWriteRefusal(fd, m_path); !refusal.isEmpty()) {
            ::close(fd);
            m_refusal = std::move(refusal);
            return false;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return false;
        }
        struct stat named {};
        if (::lstat(native.constData(), &named) != 0 || named.st_ino != opened.st_ino
            || named.st_dev != opened.st_dev) {
            ::close(fd);
            continue;
        }
        QByteArray owner = QByteArray::number(static_cast<qint64>(::getpid())) + '\n';
        if (QCoreApplication::instance())
            owner += QCoreApplication::applicationName().toUtf8();
        owner += '\n' + QSysInfo::machineHostName().toUtf8() + '\n';
        if (::ftruncate(fd, 0) == 0) {
            const ssize_t written = ::pwrite(fd, owner.constData(), static_cast<size_t>(owner.size()), 0);
            Q_UNUSED(written); // the content is informative only; the flock is the lock
        }
        m_fd = fd;
        return true;
    }
    return false;
}

void ProcessLockFile::unlock()
{
    if (m_fd < 0)
        return;
    // Remove the name while still holding the lock, so nobody takes a name that is about to vanish.
    struct stat opened {};
    struct stat named {};
    const QByteArray native = QFile::encodeName(m_path);
    if (::fstat(m_fd, &opened) == 0 && ::lstat(native.constData(), &named) == 0 && named.st_ino == opened.st_ino
        && named.st_dev == opened.st_dev)
        ::unlink(native.constData());
    ::close(m_fd);
    m_fd = -1;
}
