#include <platform/InstanceLockFile.h>

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pawsel {
namespace {

InstanceLockFile failed(int error)
{
    InstanceLockFile lock;
    lock.error = error;
    return lock;
}

// Opens the file at path, made where missing, never through a link at it. For reading and
// writing although it is never written: on NFS (and CIFS since Linux 5.5) flock's exclusive lock
// is placed as a POSIX lock on the whole file, which needs the file open for writing. A file this
// user may only read, or one on a read-only file system, is opened for reading: flock needs no
// more on a local file system.
int openForLocking(const QByteArray &path)
{
    constexpr int flags = O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    const int fd = ::open(path.constData(), O_RDWR | flags, 0600);
    if (fd >= 0 || (errno != EACCES && errno != EROFS))
        return fd;
    return ::open(path.constData(), O_RDONLY | flags, 0600);
}

enum class LinkOutcome { Replaced, Changed, Failed };

// Puts a new locked lock file at path in place of the symbolic link found there, in one step
// that never leaves the path empty or naming an unheld file: the new file is made and locked
// under a name of its own and exchanged with what the path names. What comes out is removed only
// when it is a link (a link holds no lock); anything else is another start's lock file, made
// after the link was found, and is exchanged back at once. On Replaced, *fd holds the lock.
LinkOutcome replaceLink(const QByteArray &path, int *fd)
{
    QByteArray spare = path + ".XXXXXX";
    const int spareFd = ::mkostemp(spare.data(), O_CLOEXEC);
    if (spareFd < 0)
        return LinkOutcome::Failed;
    const auto discard = [&] {
        const int error = errno;
        ::unlink(spare.constData());
        ::close(spareFd);
        errno = error;
    };
    if (::flock(spareFd, LOCK_EX | LOCK_NB) != 0
        || ::renameat2(AT_FDCWD, spare.constData(), AT_FDCWD, path.constData(), RENAME_EXCHANGE) != 0) {
        discard();
        return LinkOutcome::Failed;
    }
    struct stat out {};
    if (::lstat(spare.constData(), &out) == 0 && S_ISLNK(out.st_mode)) {
        ::unlink(spare.constData());
        *fd = spareFd;
        return LinkOutcome::Replaced;
    }
    if (::renameat2(AT_FDCWD, spare.constData(), AT_FDCWD, path.constData(), RENAME_EXCHANGE) != 0) {
        // Both files are left where they are: removing either could take a held lock's name.
        const int error = errno;
        ::close(spareFd);
        errno = error;
        return LinkOutcome::Failed;
    }
    discard();
    return LinkOutcome::Changed;
}

} // namespace

InstanceLockFile openInstanceLock(const QString &path, const std::function<void()> &linkFound)
{
    const QByteArray native = QFile::encodeName(path);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = openForLocking(native);
        if (fd < 0) {
            if (errno != ELOOP)
                return failed(errno);
            if (linkFound)
                linkFound();
            int replaced = -1;
            switch (replaceLink(native, &replaced)) {
            case LinkOutcome::Replaced:
                return {replaced, false, 0};
            case LinkOutcome::Changed:
                continue;
            case LinkOutcome::Failed:
                // No exchange on this file system (NFS has none): the link is left alone rather
                // than removed blind.
                return failed(errno == EINVAL || errno == ENOSYS ? ELOOP : errno);
            }
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            if (error == EWOULDBLOCK)
                return {fd, true, 0};
            ::close(fd);
            return failed(error);
        }
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            const int error = errno;
            ::close(fd);
            return failed(error);
        }
        if (S_ISREG(info.st_mode) && info.st_uid == ::getuid())
            return {fd, false, 0};
        // Not ours: removed while its lock is held here, so that a start that opened it meanwhile
        // finds it held and ends, and one that comes later finds the path changed.
        struct stat entry {};
        const bool same = ::lstat(native.constData(), &entry) == 0 && entry.st_dev == info.st_dev
                          && entry.st_ino == info.st_ino;
        const bool removed = same && ::unlink(native.constData()) == 0;
        const int error = errno;
        ::close(fd);
        if (same && !removed)
            return failed(error);
    }
    return failed(EAGAIN);
}

} // namespace pawsel
