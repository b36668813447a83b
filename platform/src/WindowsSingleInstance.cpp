#include <platform/WindowsSingleInstance.h>

#include <foundation/DataRootPaths.h>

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
#include <unistd.h>

namespace {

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

// Opens the lock file as a private regular file of this user. Anything else found at the path
// (a symbolic link, a pipe, another user's file) is not a lock of ours: it is removed once.
int openLockFile(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(native.constData(),
                              O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
        if (fd >= 0) {
            struct stat info {};
            if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid())
                return fd;
            ::close(fd);
        } else if (errno != ELOOP) {
            return -1;
        }
        if (::unlink(native.constData()) != 0)
            return -1;
    }
    return -1;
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

QString WindowsSingleInstance::runtimeDirectory()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (isPrivateDirectory(runtime))
        return QFile::decodeName(runtime);
    QString fallback = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (fallback.isEmpty())
        fallback = QDir::homePath() + QStringLiteral("/.local/share/quillorin");
    fallback += QStringLiteral("/instance");
    pawsel::makeDataFolder(fallback);
    QFile::setPermissions(fallback, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return fallback;
}

QString WindowsSingleInstance::lockFilePath(const QString &mutexName)
{
    return runtimeDirectory() + QLatin1Char('/') + safeFileName(mutexName) + QStringLiteral(".lock");
}

WindowsSingleInstance::WindowsSingleInstance(const Identity &identity, bool notifyExisting,
                                             QObject *parent)
    : QObject(parent)
    , m_impl(std::make_unique<Impl>())
{
    m_impl->lockFd = openLockFile(lockFilePath(identity.mutexName));
    if (m_impl->lockFd < 0)
        return;
    if (::flock(m_impl->lockFd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            ::close(m_impl->lockFd);
            m_impl->lockFd = -1;
            return;
        }
        m_impl->alreadyExisted = true;
        m_impl->status = ExistingInstance;
        if (notifyExisting)
            m_impl->notified = WindowsInstanceActivation::notifyExisting(identity.serverName, 2000);
        return;
    }
    m_impl->listener = std::make_unique<WindowsInstanceActivation>(identity.serverName);
    if (!m_impl->listener->listen()) {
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

bool WindowsSingleInstance::existingInstanceNotified() const
{
    return m_impl->notified;
}

bool WindowsSingleInstance::takePendingActivation()
{
    return m_impl->listener ? m_impl->listener->takePendingActivation() : false;
}
