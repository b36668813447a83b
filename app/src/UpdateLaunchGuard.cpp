/*
 * Decides at startup whether the application may run while an update monitor holds a lock file
 * beside the application directory. allowLaunch checks whether the file exists, probes its lock,
 * and reads the two lines after the lock byte. The first line is a token, and a health option in
 * the arguments must carry it to be let through. The second line is the monitor's path, which is
 * started in notify mode if monitorPathAcceptable passes it. acknowledgeLegacyUpdateInstallation
 * writes a healthy marker when the argument's token matches a stored one.
 */
#include "app/UpdateLaunchGuard.h"

#include <foundation/DataRootPaths.h>
#include <foundation/LogCategories.h>
#include <foundation/SafeFiles.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class LockState { Free, Held, Unverifiable };

// Closes the descriptor on every return path; copying is deleted so it is never closed twice.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

int openNoFollow(const QString &path, int flags)
{
    const QByteArray native = QFile::encodeName(path);
    int fd;
    do {
        // O_NOFOLLOW makes opening through a symbolic link fail, an interrupted open is retried
        // instead of failing, and mode 0600 applies only when O_CREAT creates the file.
        fd = ::open(native.constData(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Tests the monitor's lock for an instant. A free lock leaves an emptied file behind.
LockState probeLock(const QString &path)
{
    // The file is created when absent so the lock can be taken at all.
    const FileDescriptor file(openNoFollow(path, O_RDWR | O_CREAT));
    if (file.get() < 0)
        return LockState::Unverifiable;
    struct stat status = {};
    // Anything but a regular file, such as a FIFO or a directory, counts as unverifiable.
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return LockState::Unverifiable;

    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    // Only byte 0 is locked; readLockLines reads from offset 1, outside this range.
    lock.l_len = 1;
    // F_OFD_SETLK does not wait: EAGAIN or EACCES mean another holder has the byte, and any other
    // error is unverifiable.
    if (::fcntl(file.get(), F_OFD_SETLK, &lock) != 0)
        return (errno == EAGAIN || errno == EACCES) ? LockState::Held : LockState::Unverifiable;
    // A stale lock file is emptied; if that fails, or the file is refused (a hard link, whose
    // other name may be a file of the user's anywhere; the refusal is logged), it is left as it is.
    if (pawsel::inPlaceWriteRefusal(file.get(), path).isEmpty() && ::lseek(file.get(), 0, SEEK_SET) == 0
        && ::ftruncate(file.get(), 0) != 0)
        qCWarning(quillorinLifecycleLog, "event=update_lock_truncate_failed");
    return LockState::Free; // closing the descriptor releases the lock
}

struct LockLines
{
    // Each flag says its line was found within its limit; a false flag leaves that line's bytes
    // empty.
    bool line1Read = false;
    bool line2Read = false;
    QByteArray line1;
    QByteArray line2;
};

// Reads the two lines after the lock byte; never more than their limits.
LockLines readLockLines(const QString &path)
{
    LockLines lines;
    const FileDescriptor file(openNoFollow(path, O_RDONLY));
    if (file.get() < 0)
        return lines;
    struct stat status = {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return lines;

    // Reads at most one byte past each limit plus its newline; limits of 64 and 512 would give 578
    // bytes.
    const qsizetype capacity = UpdateLaunchGuard::MaxLine1Bytes + 1 + UpdateLaunchGuard::MaxLine2Bytes + 1;
    QByteArray content(capacity, '\0');
    qsizetype total = 0;
    while (total < capacity) {
        // pread from offset 1 skips the lock byte and leaves the file offset alone; short reads
        // loop until the buffer fills or the file ends.
        const ssize_t got = ::pread(file.get(), content.data() + total, size_t(capacity - total), off_t(1 + total));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return lines;
        if (got == 0)
            break;
        total += got;
    }
    content.truncate(total);

    const qsizetype end1 = content.indexOf('\n');
    if (end1 < 0 || end1 > UpdateLaunchGuard::MaxLine1Bytes)
        return lines;
    lines.line1 = content.left(end1);
    lines.line1Read = true;

    const QByteArray rest = content.mid(end1 + 1);
    qsizetype end2 = rest.indexOf('\n');
    if (end2 < 0) {
        // The end of the file may end line 2, but only when the whole file was read.
        if (total == capacity)
            return lines;
        end2 = rest.size();
    }
    if (end2 > UpdateLaunchGuard::MaxLine2Bytes)
        return lines;
    lines.line2 = rest.left(end2);
    lines.line2Read = true;
    return lines;
}

bool tokenMatches(const QStringList &arguments, const LockLines &lines)
{
    const QLatin1StringView option(UpdateLaunchGuard::HealthOption);
    for (const QString &argument : arguments) {
        if (!argument.startsWith(option))
            continue;
        const QByteArray token = argument.mid(option.size()).toUtf8();
        // Empty or oversized tokens are skipped, and any one matching option among several is
        // enough.
        if (token.isEmpty() || token.size() > UpdateLaunchGuard::MaxTokenBytes || !lines.line1Read)
            continue;
        if (token == lines.line1)
            return true;
    }
    return false;
}

bool defaultStartDetached(const QString &program, const QStringList &arguments)
{
    return QProcess::startDetached(program, arguments);
}

void defaultShowUnverifiable()
{
    QMessageBox box(QMessageBox::Information, QStringLiteral("无法启动"),
                    QStringLiteral("无法检查更新状态，请检查应用目录权限后重试。"), QMessageBox::Ok);
    box.exec();
}

bool sameDirectory(const QString &a, const QString &b)
{
    // Canonical paths resolve links and dot segments; a path that does not exist gives an empty
    // string and never matches.
    const QString ca = QFileInfo(a).canonicalFilePath();
    return !ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath();
}

} // namespace

QString UpdateLaunchGuard::lockFilePath(const QString &applicationDirectory)
{
    // The lock file sits beside the directory, not inside it: /opt/app/ gives
    // /opt/app.update-lock.
    const QFileInfo directory(QDir::cleanPath(applicationDirectory));
    return QDir(directory.absolutePath()).filePath(directory.fileName() + QStringLiteral(".update-lock"));
}

bool UpdateLaunchGuard::monitorPathAcceptable(const QString &monitorPath, const QString &applicationDirectory,
                                              const QString &dataRoot)
{
    // Accepts only an absolute, already clean path that names the monitor program as a regular
    // file rather than a link, and only inside the application directory or this build's update
    // folder.
    if (monitorPath.isEmpty() || !QDir::isAbsolutePath(monitorPath) || QDir::cleanPath(monitorPath) != monitorPath)
        return false;
    const QFileInfo info(monitorPath);
    if (info.fileName() != QLatin1StringView(MonitorProgramName))
        return false;
    struct stat status = {};
    if (::lstat(QFile::encodeName(monitorPath).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    const QString folder = info.absolutePath();
    const QString packageFolder =
        QDir(dataRoot).filePath(QStringLiteral("updates/%1").arg(BuildId));
    // With an empty data root the package folder would be a relative path, so only the application
    // directory is compared.
    return sameDirectory(folder, applicationDirectory) || (!dataRoot.isEmpty() && sameDirectory(folder, packageFolder));
}

bool UpdateLaunchGuard::allowLaunch(const QString &applicationDirectory, const QStringList &arguments,
                                    const QString &dataRoot, bool interactive)
{
    return allowLaunch(applicationDirectory, arguments, dataRoot, interactive,
                       Actions{defaultStartDetached, defaultShowUnverifiable});
}

bool UpdateLaunchGuard::allowLaunch(const QString &applicationDirectory, const QStringList &arguments,
                                    const QString &dataRoot, bool interactive, const Actions &actions)
{
    const QString path = lockFilePath(applicationDirectory);
    struct stat status = {};
    // Only a definite ENOENT lets the launch through without probing; any other lstat failure goes
    // on to the probe.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0 && errno == ENOENT)
        return true;

    const LockState state = probeLock(path);
    if (state == LockState::Free)
        return true;

    const LockLines lines = readLockLines(path);
    if (state == LockState::Held && tokenMatches(arguments, lines))
        return true;

    qCInfo(quillorinLifecycleLog, "event=update_launch_blocked");
    if (state == LockState::Held) {
        // The monitor path is used only when both lines were read within their limits.
        const QString monitor =
            lines.line1Read && lines.line2Read ? QString::fromUtf8(lines.line2) : QString();
        if (monitor.isEmpty())
            return false;
        const QString application = QDir::cleanPath(applicationDirectory);
        const bool started = monitorPathAcceptable(monitor, application, dataRoot) && actions.startDetached
            && actions.startDetached(monitor, {QStringLiteral("--mode"), QStringLiteral("notify"),
                                               QStringLiteral("--application"), application});
        if (!started)
            qCWarning(quillorinLifecycleLog, "event=update_prompt_launch_failed");
        return false;
    }

    // An unverifiable state asks the user to check folder permissions when interactive, and
    // otherwise only logs.
    if (interactive && actions.showUnverifiable)
        actions.showUnverifiable();
    else
        qCWarning(quillorinLifecycleLog, "event=update_state_unverifiable");
    return false;
}

void acknowledgeLegacyUpdateInstallation(const QString &dataRoot, const QStringList &arguments)
{
    const QLatin1StringView option(UpdateLaunchGuard::HealthOption);
    QString token;
    for (const QString &argument : arguments) {
        // The last health option wins here, unlike tokenMatches, which accepts any of them.
        if (argument.startsWith(option))
            token = argument.mid(option.size());
    }
    const QByteArray expected = token.toUtf8();
    if (expected.isEmpty() || expected.size() > UpdateLaunchGuard::MaxTokenBytes)
        return;
    const QDir folder(QDir(dataRoot).filePath(QStringLiteral("updates/%1").arg(UpdateLaunchGuard::BuildId)));

    // Read with a cap, never through a link and never waiting on a planted FIFO: a file longer
    // than any token can never match.
    const std::optional<QByteArray> stored =
        pawsel::readRegularFile(folder.filePath(QStringLiteral("health-token")), UpdateLaunchGuard::MaxTokenBytes);
    if (!stored || *stored != expected)
        return;

    const pawsel::AtomicWriteResult written =
        pawsel::replaceFileAtomically(folder.filePath(QStringLiteral("healthy")), expected);
    if (!written.ok())
        qCWarning(quillorinLifecycleLog, "event=legacy_update_ack_failed stage=%s",
                  written.stage == pawsel::AtomicWriteStage::Open     ? "open"
                  : written.stage == pawsel::AtomicWriteStage::Commit ? "commit"
                                                                      : "write");
}
