#include <platform/WindowsSingleInstance.h>

#include <platform/InstanceLockFile.h>

#include <foundation/DataRootPaths.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The longest socket path QLocalServer::listen takes: it keeps room for the two zero bytes of an
// abstract name, one more than the platform's own limit.
constexpr qsizetype MaxSocketPathBytes = sizeof(sockaddr_un::sun_path) - 2;
// With an access option listen binds first at "<folder>/<6 characters>/s" and moves the socket
// into place: that path must fit as well.
constexpr qsizetype ListenDetourBytes = 9;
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
    const QByteArray native = QFile::encodeName(path);
    return native.size() <= MaxSocketPathBytes && native.lastIndexOf('/') + ListenDetourBytes <= MaxSocketPathBytes;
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
    m_foundRunningServer = false;
    if (m_server->isListening())
        return true;
    const QString path = fullServerName();
    // A socket something still listens on belongs to a running program: removing it would leave
    // that program unreachable for good.
    if (answersAt(path)) {
        m_foundRunningServer = true;
        m_lastError = QStringLiteral("Another program listens on this socket");
        return false;
    }
    QLocalServer::removeServer(path);
    if (!m_server->listen(path)) {
        m_lastError = m_server->errorString();
        return false;
    }
    return true;
}

bool WindowsInstanceActivation::answersAt(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat entry {};
    sockaddr_un address {};
    // Only a socket of this user's own counts; connecting would follow a link to anyone's.
    if (::lstat(native.constData(), &entry) != 0 || !S_ISSOCK(entry.st_mode) || entry.st_uid != ::getuid()
        || size_t(native.size()) >= sizeof(address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // A listener with a full backlog still listens (EAGAIN); a socket left behind refuses.
    const bool answers = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0
                         || errno == EAGAIN || errno == EINPROGRESS;
    ::close(fd);
    return answers;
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
    int sessionLockFd = -1;
    int dataRootLockFd = -1;
    bool alreadyExisted = false;
    // The session's channel first where there is one, then the data root's.
    std::vector<std::unique_ptr<WindowsInstanceActivation>> listeners;
    int status = MutexFailed;
    bool notified = false;
    QString error;

    // Another program holds a lock of this start, or listens where this one would: it runs.
    void existing(const QString &socketPath, bool notifyExisting)
    {
        alreadyExisted = true;
        status = ExistingInstance;
        if (notifyExisting && !socketPath.isEmpty())
            notified = WindowsInstanceActivation::notifyExisting(socketPath, 2000);
    }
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

    // Short names in a folder of this user's own: a hash of the path each would have had in its
    // long folder keeps one lock and one socket per user, folder and name.
    const auto shortName = [](const QString &longFolder, const QString &name) {
        const QByteArray longPath = QFile::encodeName(longFolder + QLatin1Char('/') + safeFileName(name));
        return QString::fromLatin1(QCryptographicHash::hash(longPath, QCryptographicHash::Sha256).toHex().left(32));
    };
    const auto shortSocket = [&](const QString &folder, const QString &longFolder) {
        return socketGiven ? identity.serverName : folder + QLatin1Char('/') + shortName(longFolder, identity.serverName);
    };
    // The short-name folder whose socket path fits; empty, with the reasons added, when none can be had.
    const auto shortFolder = [&](const QString &longFolder, QStringList &reasons) {
        const QString folderName = QStringLiteral("quillorin-%1").arg(::getuid());
        for (const QString &base : {QDir::tempPath(), QStringLiteral("/tmp")}) {
            const QString folder = QDir(base).filePath(folderName);
            const QString socket = shortSocket(folder, longFolder);
            const QString failure = fitsSocketPath(socket) ? makePrivateFolder(folder) : tooLong(socket);
            if (failure.isEmpty())
                return folder;
            reasons << failure;
        }
        reasons.removeDuplicates();
        return QString();
    };
    // The socket of a lock in folder: beside it where its path fits, else under a short name; empty,
    // with the reasons in *missing, when neither can be had. The lock stays in its folder whatever
    // its path's length: only a socket's path has a limit, and a short-name folder another user
    // took first must not stop every start.
    const auto socketBeside = [&](const QString &folder, QString *missing) {
        const QString plain =
            socketGiven ? identity.serverName : folder + QLatin1Char('/') + safeFileName(identity.serverName);
        if (fitsSocketPath(plain))
            return plain;
        QStringList reasons{tooLong(plain)};
        const QString other = shortFolder(folder, reasons);
        if (!other.isEmpty())
            return shortSocket(other, folder);
        *missing = reasons.join(QStringLiteral("; "));
        return QString();
    };
    const QString lockName = safeFileName(identity.mutexName) + QStringLiteral(".lock");

    Location location;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (isPrivateDirectory(runtime)) {
        const QString directory = QFile::decodeName(runtime);
        location.sessionLockPath = directory + QLatin1Char('/') + lockName;
        location.sessionSocketPath = socketBeside(directory, &location.sessionActivationError);
    }

    const QString folder = instanceFolder(dataRoot);
    const QString reason = makePrivateFolder(folder);
    if (reason.isEmpty()) {
        location.lockPath = folder + QLatin1Char('/') + lockName;
        location.socketPath = socketBeside(folder, &location.activationError);
        return location;
    }
    // No folder of the data root: its lock goes with its socket.
    QStringList reasons{reason};
    const QString other = shortFolder(folder, reasons);
    if (other.isEmpty()) {
        location.error = reasons.join(QStringLiteral("; "));
        return location;
    }
    location.lockPath = other + QLatin1Char('/') + shortName(folder, identity.mutexName) + QStringLiteral(".lock");
    location.socketPath = shortSocket(other, folder);
    return location;
}

WindowsSingleInstance::WindowsSingleInstance(const Identity &identity, bool notifyExisting, const QString &dataRoot,
                                             QObject *parent)
    : QObject(parent)
    , m_impl(std::make_unique<Impl>())
{
    const Location location = locate(identity, dataRoot);
    const auto failure = [](int error, const QString &path) {
        return QStringLiteral("%1: %2").arg(qt_error_string(error), path);
    };
    // What this start goes without, as the only instance.
    QStringList missing;

    // The session's lock: one program per user and session.
    if (!location.sessionLockPath.isEmpty()) {
        const pawsel::InstanceLockFile session = pawsel::openInstanceLock(location.sessionLockPath);
        if (session.fd < 0) {
            m_impl->error = failure(session.error, location.sessionLockPath);
            return;
        }
        m_impl->sessionLockFd = session.fd;
        if (session.heldElsewhere) {
            m_impl->existing(location.sessionSocketPath, notifyExisting);
            return;
        }
    }
    const bool sessionHeld = m_impl->sessionLockFd >= 0;

    // The data root's lock, taken by every start whatever its session: starts with a runtime
    // folder and without one (su, cron) meet here.
    if (!location.error.isEmpty()) {
        if (!sessionHeld) {
            m_impl->error = location.error;
            return;
        }
        missing << QStringLiteral("No lock for the data root: %1").arg(location.error);
    } else {
        const pawsel::InstanceLockFile data = pawsel::openInstanceLock(location.lockPath);
        if (data.fd >= 0) {
            m_impl->dataRootLockFd = data.fd;
            if (data.heldElsewhere) {
                m_impl->existing(location.socketPath, notifyExisting);
                return;
            }
        } else if (sessionHeld && (data.error == ENOLCK || data.error == EOPNOTSUPP)) {
            // A file system that cannot lock at all does not stop a start its session lets through.
            missing << QStringLiteral("The data root cannot be locked: %1").arg(failure(data.error, location.lockPath));
        } else {
            m_impl->error = failure(data.error, location.lockPath);
            return;
        }
    }

    // Listen on the session's socket, and on the data root's so that a start of another
    // environment on this data root brings this one forward. Only the first is this start's own:
    // where it cannot listen, the start fails.
    struct Channel
    {
        QString socketPath;
        QString missing;
    };
    QList<Channel> channels;
    if (sessionHeld)
        channels.append({location.sessionSocketPath, location.sessionActivationError});
    if (m_impl->dataRootLockFd >= 0 && (!sessionHeld || location.socketPath != location.sessionSocketPath))
        channels.append({location.socketPath, location.activationError});
    for (qsizetype i = 0; i < channels.size(); ++i) {
        const Channel &channel = channels.at(i);
        if (channel.socketPath.isEmpty()) {
            // Still the only instance: a later start finds the lock held and ends, without bringing
            // this one forward through this channel.
            missing << channel.missing;
            continue;
        }
        auto listener = std::make_unique<WindowsInstanceActivation>(channel.socketPath);
        const bool listening = listener->listen();
        if (listener->foundRunningServer()) {
            // A program that holds no lock this start could see (its lock file renamed over, as a
            // restore from a backup does) still runs.
            m_impl->existing(channel.socketPath, notifyExisting);
            return;
        }
        if (!listening) {
            const QString reason = QStringLiteral("%1: %2").arg(listener->lastError(), channel.socketPath);
            if (i == 0) {
                m_impl->error = reason;
                m_impl->status = ListenerFailed;
                m_impl->listeners.push_back(std::move(listener));
                return;
            }
            missing << reason;
            continue;
        }
        connect(listener.get(), &WindowsInstanceActivation::activationRequested, this,
                &WindowsSingleInstance::activationRequested);
        m_impl->listeners.push_back(std::move(listener));
    }
    m_impl->error = missing.join(QStringLiteral("; "));
    m_impl->status = Primary;
}

WindowsSingleInstance::~WindowsSingleInstance()
{
    m_impl->listeners.clear();
    for (const int fd : {m_impl->dataRootLockFd, m_impl->sessionLockFd})
        if (fd >= 0)
            ::close(fd);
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
    return m_impl->status == Primary && !m_impl->listeners.empty();
}

bool WindowsSingleInstance::existingInstanceNotified() const
{
    return m_impl->notified;
}

bool WindowsSingleInstance::takePendingActivation()
{
    bool pending = false;
    for (const auto &listener : m_impl->listeners)
        pending = listener->takePendingActivation() || pending;
    return pending;
}
