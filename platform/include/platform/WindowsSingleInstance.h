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

    static bool isSmokeTest(int argc, char **argv);
    static Identity identityForCurrentBuild(bool smokeTest);

    // The per-user directory of the lock and the socket: $XDG_RUNTIME_DIR when it is a private
    // directory of this user, else a private folder under the data location.
    static QString runtimeDirectory();
    // Lock file of a mutex name ("Local\" prefix dropped): <runtime dir>/<name>.lock
    static QString lockFilePath(const QString &mutexName);

    WindowsSingleInstance(const Identity &identity, bool notifyExisting, QObject *parent = nullptr);
    ~WindowsSingleInstance() override;

    int status() const;
    bool existingInstanceNotified() const;
    bool takePendingActivation();

signals:
    void activationRequested();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
