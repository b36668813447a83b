#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

#include <memory>

// The local server that turns every incoming connection into an activation request. The
// server's socket lives in the per-user runtime directory and is reachable by this user only.
class WindowsInstanceActivation : public QObject
{
    Q_OBJECT

public:
    static constexpr char ActivationMessage[] = "activate\n";

    // serverName: a bare name (placed in the runtime directory) or an absolute socket path.
    explicit WindowsInstanceActivation(QString serverName, QObject *parent = nullptr);

    bool listen();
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
    QString m_serverName;
    QLocalServer *m_server = nullptr;
    QString m_lastError;
    bool m_pendingActivation = false;
};

// At most one instance per user: the first instance holds an exclusive lock on a lock file in
// the user's runtime directory (the kernel releases it when the process ends, however it ends)
// and listens for activation requests; a later instance finds the lock held and notifies it.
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

    // Where the lock file and the socket of one identity live; error says why there is no place
    // for the lock (both paths empty then). A lock may have a place where its socket has none:
    // socketPath is empty then, and activationError says why.
    struct Location
    {
        QString lockPath;
        QString socketPath;
        QString error;
        QString activationError;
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
    // The lock and socket of identity for dataRoot: in the runtime directory, or where the
    // socket's path there would pass the platform's limit, the socket under a short name (a hash
    // of the long path, so still one per user, data root and name) in a private folder of this
    // user's own in the temporary folder. The lock moves there too only where the runtime
    // directory cannot be had; where the lock has its place but the socket has none, there is no
    // socket.
    static Location locate(const Identity &identity, const QString &dataRoot);

    WindowsSingleInstance(const Identity &identity, bool notifyExisting, const QString &dataRoot = QString(),
                          QObject *parent = nullptr);
    ~WindowsSingleInstance() override;

    int status() const;
    // Why the lock or the listener could not be set up (MutexFailed, ListenerFailed); for a
    // Primary without an activation channel (no place for its socket), why there is none: a
    // later start then ends without bringing this one forward.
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
