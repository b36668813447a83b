#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

#include <memory>

// The local server that turns every incoming connection into an activation request. The
// server's socket lives in a private folder of this user's and is reachable by this user only.
class WindowsInstanceActivation : public QObject
{
    Q_OBJECT

public:
    static constexpr char ActivationMessage[] = "activate\n";

    // serverName: a bare name (placed in the runtime directory) or an absolute socket path.
    explicit WindowsInstanceActivation(QString serverName, QObject *parent = nullptr);

    // Starts listening. A socket left at the path is removed first, unless something still
    // listens on it: then nothing is changed and foundRunningServer() says so.
    bool listen();
    bool foundRunningServer() const { return m_foundRunningServer; }
    void acceptPendingConnections();
    bool takePendingActivation();
    QString lastError() const { return m_lastError; }
    QAbstractSocket::SocketError serverError() const;
    QString fullServerName() const;

    // Client side used by a later instance: connect, write the activation message, disconnect.
    static bool notifyExisting(const QString &serverName, int timeoutMs);

    // Where a bare name lives: the runtime directory.
    static QString socketPath(const QString &serverName);

signals:
    void activationRequested();

private:
    static bool answersAt(const QString &path);

    QString m_serverName;
    QLocalServer *m_server = nullptr;
    QString m_lastError;
    bool m_pendingActivation = false;
    bool m_foundRunningServer = false;
};

// At most one instance per user session and per data root. The first instance holds an exclusive
// lock on a lock file in the user's private runtime directory (the session's) and one in the data
// root's folder "instance" (taken by every start, whatever its environment, so that starts with and
// without a runtime directory never share a data root); the kernel releases them when the process
// ends, however it ends. It listens for activation requests beside each lock; a later instance
// finds a lock held and notifies the socket beside it.
class WindowsSingleInstance : public QObject
{
    Q_OBJECT

public:
    struct Identity
    {
        QString mutexName;
        QString serverName;
    };

    enum Status { Primary = 0, ExistingInstance = 1, MutexFailed = 2, ListenerFailed = 3 };

    // Where the lock files and the sockets of one identity live. The data root's lock and socket:
    // error says why there is no place for the lock (both paths empty then); a lock may have a
    // place where its socket has none: socketPath is empty then, and activationError says why.
    // The session's, in the private runtime directory (all empty without one), likewise.
    struct Location
    {
        QString lockPath;
        QString socketPath;
        QString error;
        QString activationError;
        QString sessionLockPath;
        QString sessionSocketPath;
        QString sessionActivationError;
    };

    static bool isSmokeTest(int argc, char **argv);
    static Identity identityForCurrentBuild(bool smokeTest);

    // The per-user directory of the lock and the socket: $XDG_RUNTIME_DIR when it is a private
    // directory of this user, else the private folder "instance" of the data root (the default
    // data location when dataRoot is empty), made and checked under the data root's rule: never
    // through a link, owned by this user and closed to others. Empty (with the reason in *error)
    // when that folder cannot be had.
    static QString runtimeDirectory(const QString &dataRoot = QString(), QString *error = nullptr);
    // Lock file of a mutex name ("Local\" prefix dropped): <runtime dir>/<name>.lock
    static QString lockFilePath(const QString &mutexName);
    // The locks and sockets of identity for dataRoot. The session's lie in the private runtime
    // directory, the data root's in its folder "instance". Where a socket's path there would pass
    // the limit listen has, the socket takes a short name (a hash of the long path, so still one per
    // user, folder and name) in a private folder of this user's own in the temporary folder; the
    // data root's lock moves there too only where its folder cannot be had. Where a lock has its
    // place but its socket has none, there is no socket.
    static Location locate(const Identity &identity, const QString &dataRoot);

    WindowsSingleInstance(const Identity &identity, bool notifyExisting, const QString &dataRoot = QString(),
                          QObject *parent = nullptr);
    ~WindowsSingleInstance() override;

    int status() const;
    // Why the lock or the listener could not be set up (MutexFailed, ListenerFailed); for a
    // Primary, what it goes without: a channel with no place for its socket (a later start then
    // ends without bringing this one forward through it), or the data root's lock where only the
    // session's could be had.
    QString errorString() const;
    bool hasActivationChannel() const;
    bool existingInstanceNotified() const;
    bool takePendingActivation();

signals:
    void activationRequested();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
