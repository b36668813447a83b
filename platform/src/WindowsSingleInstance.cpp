#include <platform/WindowsSingleInstance.h>

#include <foundation/DataRootPaths.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The longest socket path the platform takes, its terminating zero excluded.
constexpr qsizetype MaxSocketPathBytes = sizeof(sockaddr_un::sun_path) - 1;
constexpr int MaxConnectWaitMs = 150;
constexpr int RetrySleepMs = 25;

bool isPrivateDirectory(const QByteArray &path)
{
    struct stat info {};
    return !path.isEmpty() && path.startsWith('/') && ::lstat(path.constData(), &info) == 0
        && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

QString safeFileName(QString name)
{
    if (name.startsWith(QLatin1String("Local\\")))
        name.remove(0, 6);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    name.replace(QLatin1Char('\\'), QLatin1Char('_'));
    return name;
}

// The lock file, opened and locked, or why not.
struct HeldLock
{
    int fd = -1;
    bool heldElsewhere = false; // another start holds it: that instance is running
};

// Opens the lock file and takes its lock. The file is only ever locked, never written, so a
// regular file of this user serves whatever it holds and whatever other names it has. A file
// whose lock another start holds is that instance's lock and stays as it is, whatever it is.
// Anything else at the path that is not a regular file of this user (a symbolic link, a pipe,
// another user's file) is removed, only while its lock is ours and the path still names it, and
// a lock file made in its place. On failure fd is -1 and errno says why.
HeldLock openLockFile(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = ::open(native.constData(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
        if (fd < 0) {
            // A symbolic link holds no lock: removing it takes nothing from a running instance.
            if (errno != ELOOP || ::unlink(native.constData()) != 0)
                return {};
            continue;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            if (error == EWOULDBLOCK)
                return {fd, true};
            ::close(fd);
            errno = error;
            return {};
        }
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            const int error = errno;
            ::close(fd);
            errno = error;
            return {};
        }
        if (S_ISREG(info.st_mode) && info.st_uid == ::getuid())
            return {fd, false};
        // Not ours: removed while its lock is held here, so that a start that opened it meanwhile
        // finds the path changed and tries again.
        struct stat entry {};
        const bool same = ::lstat(native.constData(), &entry) == 0 && entry.st_dev == info.st_dev
                          && entry.st_ino == info.st_ino;
        const bool removed = same && ::unlink(native.constData()) == 0;
        const int error = errno;
        ::close(fd);
        if (same && !removed) {
            errno = error;
            return {};
        }
    }
    errno = EAGAIN;
    return {};
}

// Makes path (when missing) and checks it is a private folder of this user, reached without
// following a link at it; one that is ours but open to others is closed. Below a data root the
// folders on the way obey its rule. The reason when it cannot be had.
QString makePrivateFolder(const QString &path)
{
    QString error;
    if (!pawsel::makeDataFolder(path, &error))
        return error;
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        // A link at the path fails this open as "not a directory": the reason names the link.
        struct stat entry {};
        const bool link = error == ELOOP || (::lstat(native.constData(), &entry) == 0 && S_ISLNK(entry.st_mode));
        return QStringLiteral("%1: %2").arg(link ? QStringLiteral("Refusing to follow a symbolic link")
                                                 : qt_error_string(error),
                                            path);
    }
    struct stat info {};
    QString reason;
    if (::fstat(fd, &info) != 0)
        reason = QStringLiteral("%1: %2").arg(qt_error_string(errno), path);
    else if (!S_ISDIR(info.st_mode))
        reason = QStringLiteral("Not a folder: %1").arg(path);
    else if (info.st_uid != ::getuid())
        reason = QStringLiteral("Owned by another user: %1").arg(path);
    else if ((info.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0)
        reason = QStringLiteral("%1: %2").arg(qt_error_string(errno), path);
    ::close(fd);
    return reason;
}

bool fitsSocketPath(const QString &path)
{
    return QFile::encodeName(path).size() <= MaxSocketPathBytes;
}

// The data root's folder for the lock and the socket where no private runtime folder exists (the
// default data location when dataRoot is empty).
QString instanceFolder(const QString &dataRoot)
{
    QString root = dataRoot;
    if (root.isEmpty()) {
        root = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        if (root.isEmpty())
            root = QDir::homePath() + QStringLiteral("/.local/share/quillorin");
    }
    return QDir(root).filePath(QStringLiteral("instance"));
}

} // namespace

WindowsInstanceActivation::WindowsInstanceActivation(QString serverName, QObject *parent)
    : QObject(parent)
    , m_serverName(std::move(serverName))
    , m_server(new QLocalServer(this))
{
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this,
            &WindowsInstanceActivation::acceptPendingConnections);
}

QString WindowsInstanceActivation::socketPath(const QString &serverName)
{
    if (serverName.startsWith(QLatin1Char('/')))
        return serverName;
    return WindowsSingleInstance::runtimeDirectory() + QLatin1Char('/') + safeFileName(serverName);
}

QString WindowsInstanceActivation::fullServerName() const
{
    return socketPath(m_serverName);
}

bool WindowsInstanceActivation::listen()
{
    m_lastError.clear();
    if (m_server->isListening())
        return true;
    const QString path = fullServerName();
    QLocalServer::removeServer(path);
    if (!m_server->listen(path)) {
        m_lastError = m_server->errorString();
        return false;
    }
    return true;
}

void WindowsInstanceActivation::acceptPendingConnections()
{
    bool accepted = false;
    while (m_server->hasPendingConnections()) {
        QLocalSocket *socket = m_server->nextPendingConnection();
        if (!socket)
            continue;
        accepted = true;
        socket->disconnectFromServer();
        socket->deleteLater();
    }
    if (!accepted)
        return;
    m_pendingActivation = true;
    emit activationRequested();
}

bool WindowsInstanceActivation::takePendingActivation()
{
    const bool pending = m_pendingActivation;
    m_pendingActivation = false;
    return pending;
}

QAbstractSocket::SocketError WindowsInstanceActivation::serverError() const
{
    return m_server->serverError();
}

bool WindowsInstanceActivation::notifyExisting(const QString &serverName, int timeoutMs)
{
    const QString path = socketPath(serverName);
    QElapsedTimer elapsed;
    elapsed.start();
    const auto waitBudget = [&] {
        const qint64 left = timeoutMs - elapsed.elapsed();
        return left <= 0 ? 1 : static_cast<int>(qMin<qint64>(left, MaxConnectWaitMs));
    };
    for (;;) {
        QLocalSocket socket;
        socket.connectToServer(path, QIODevice::WriteOnly);
        if (socket.waitForConnected(waitBudget())) {
            socket.write(ActivationMessage, sizeof(ActivationMessage) - 1);
            socket.flush();
            socket.waitForBytesWritten(waitBudget());
            socket.disconnectFromServer();
            return true;
        }
        socket.abort();
        QThread::msleep(RetrySleepMs);
        if (elapsed.elapsed() >= timeoutMs)
            return false;
    }
}

struct WindowsSingleInstance::Impl
{
    int lockFd = -1;
    bool alreadyExisted = false;
    std::unique_ptr<WindowsInstanceActivation> listener;
    int status = MutexFailed;
    bool notified = false;
    QString error;
};

bool WindowsSingleInstance::isSmokeTest(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (argv[i] && qstrcmp(argv[i], "--smoke-test") == 0)
            return true;
    }
    return false;
}

WindowsSingleInstance::Identity WindowsSingleInstance::identityForCurrentBuild(bool smokeTest)
{
    if (smokeTest)
        return {QStringLiteral("Local\\Quillorin.Hoverkin.Smoke.Instance"),
                QStringLiteral("Quillorin.Hoverkin.Smoke.Activation")};
    return {QStringLiteral("Local\\Quillorin.Hoverkin.Instance"),
            QStringLiteral("Quillorin.Hoverkin.Activation")};
}

QString WindowsSingleInstance::runtimeDirectory(const QString &dataRoot, QString *error)
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (isPrivateDirectory(runtime))
        return QFile::decodeName(runtime);
    const QString fallback = instanceFolder(dataRoot);
    if (QString reason = makePrivateFolder(fallback); !reason.isEmpty()) {
        if (error)
            *error = std::move(reason);
        return {};
    }
    return fallback;
}

QString WindowsSingleInstance::lockFilePath(const QString &mutexName)
{
    return runtimeDirectory() + QLatin1Char('/') + safeFileName(mutexName) + QStringLiteral(".lock");
}

WindowsSingleInstance::Location WindowsSingleInstance::locate(const Identity &identity, const QString &dataRoot)
{
    const auto tooLong = [](const QString &socketPath) {
        return QStringLiteral("The socket path is longer than %1 bytes: %2").arg(MaxSocketPathBytes).arg(socketPath);
    };
    const bool socketGiven = identity.serverName.startsWith(QLatin1Char('/'));
    QString reason;
    const QString directory = runtimeDirectory(dataRoot, &reason);

    // Short names in a folder of this user's own: a hash of the path each would have had keeps
    // one lock and one socket per user, data root and name.
    const QString longFolder = directory.isEmpty() ? instanceFolder(dataRoot) : directory;
    const auto shortName = [&longFolder](const QString &name) {
        const QByteArray longPath = QFile::encodeName(longFolder + QLatin1Char('/') + safeFileName(name));
        return QString::fromLatin1(QCryptographicHash::hash(longPath, QCryptographicHash::Sha256).toHex().left(32));
    };
    const auto shortSocket = [&](const QString &folder) {
        return socketGiven ? identity.serverName : folder + QLatin1Char('/') + shortName(identity.serverName);
    };
    // The short-name folder whose socket path fits; empty, with the reasons added, when none can be had.
    const auto shortFolder = [&](QStringList &reasons) {
        const QString folderName = QStringLiteral("quillorin-%1").arg(::getuid());
        for (const QString &base : {QDir::tempPath(), QStringLiteral("/tmp")}) {
            const QString folder = QDir(base).filePath(folderName);
            const QString failure =
                fitsSocketPath(shortSocket(folder)) ? makePrivateFolder(folder) : tooLong(shortSocket(folder));
            if (failure.isEmpty())
                return folder;
            reasons << failure;
        }
        reasons.removeDuplicates();
        return QString();
    };

    Location location;
    if (!directory.isEmpty()) {
        // The lock stays here whatever its path's length: only a socket's path has a limit, and
        // a short-name folder another user took first must not stop every start.
        location.lockPath = directory + QLatin1Char('/') + safeFileName(identity.mutexName) + QStringLiteral(".lock");
        const QString plain = socketGiven ? identity.serverName : directory + QLatin1Char('/') + safeFileName(identity.serverName);
        if (fitsSocketPath(plain)) {
            location.socketPath = plain;
            return location;
        }
        QStringList reasons{tooLong(plain)};
        if (const QString folder = shortFolder(reasons); !folder.isEmpty())
            location.socketPath = shortSocket(folder);
        else
            location.activationError = reasons.join(QStringLiteral("; "));
        return location;
    }

    // No folder of the data root: the lock goes with the socket.
    QStringList reasons{reason};
    const QString folder = shortFolder(reasons);
    if (folder.isEmpty()) {
        location.error = reasons.join(QStringLiteral("; "));
        return location;
    }
    location.lockPath = folder + QLatin1Char('/') + shortName(identity.mutexName) + QStringLiteral(".lock");
    location.socketPath = shortSocket(folder);
    return location;
}

WindowsSingleInstance::WindowsSingleInstance(const Identity &identity, bool notifyExisting, const QString &dataRoot,
                                             QObject *parent)
    : QObject(parent)
    , m_impl(std::make_unique<Impl>())
{
    const Location location = locate(identity, dataRoot);
    if (!location.error.isEmpty()) {
        m_impl->error = location.error;
        return;
    }
    const HeldLock lock = openLockFile(location.lockPath);
    m_impl->lockFd = lock.fd;
    if (m_impl->lockFd < 0) {
        m_impl->error = QStringLiteral("%1: %2").arg(qt_error_string(errno), location.lockPath);
        return;
    }
    if (lock.heldElsewhere) {
        m_impl->alreadyExisted = true;
        m_impl->status = ExistingInstance;
        if (notifyExisting && !location.socketPath.isEmpty())
            m_impl->notified = WindowsInstanceActivation::notifyExisting(location.socketPath, 2000);
        return;
    }
    if (location.socketPath.isEmpty()) {
        // Still the only instance: a later start finds the lock held and ends, without bringing
        // this one forward.
        m_impl->error = location.activationError;
        m_impl->status = Primary;
        return;
    }
    m_impl->listener = std::make_unique<WindowsInstanceActivation>(location.socketPath);
    if (!m_impl->listener->listen()) {
        m_impl->error = QStringLiteral("%1: %2").arg(m_impl->listener->lastError(), location.socketPath);
        m_impl->status = ListenerFailed;
        return;
    }
    connect(m_impl->listener.get(), &WindowsInstanceActivation::activationRequested, this,
            &WindowsSingleInstance::activationRequested);
    m_impl->status = Primary;
}

WindowsSingleInstance::~WindowsSingleInstance()
{
    m_impl->listener.reset();
    if (m_impl->lockFd >= 0)
        ::close(m_impl->lockFd);
}

int WindowsSingleInstance::status() const
{
    return m_impl->status;
}

QString WindowsSingleInstance::errorString() const
{
    return m_impl->error;
}

bool WindowsSingleInstance::hasActivationChannel() const
{
    return m_impl->status == Primary && m_impl->listener != nullptr;
}

bool WindowsSingleInstance::existingInstanceNotified() const
{
    return m_impl->notified;
}

bool WindowsSingleInstance::takePendingActivation()
{
    return m_impl->listener ? m_impl->listener->takePendingActivation() : false;
}
