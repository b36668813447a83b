// A login manager stand-in on a private bus. Arguments: the bus address, then "unlocked" for a
// session that starts unlocked (it starts locked otherwise). It owns the login manager's name,
// answers GetSessionByPID and GetSession with one session object (with a "LockedHint" property),
// prints "ready" and then turns standard-input lines into signals: "lock", "unlock", "hint 0|1",
// "sleep 0|1", "shutdown 0|1".
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QSocketNotifier>
#include <QVariantMap>

#include <cstdio>
#include <unistd.h>

namespace {
// Every lookup answers with this one object path, so a client always reaches the single exported
// Session object.
const QString SessionPath = QStringLiteral("/org/freedesktop/login1/session/_31");
}

// Exported with ExportAllSlots, so both public slots become methods of the manager interface.
// Their arguments are ignored.
class Manager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public slots:
    QDBusObjectPath GetSessionByPID(uint) { return QDBusObjectPath(SessionPath); }
    QDBusObjectPath GetSession(const QString &) { return QDBusObjectPath(SessionPath); }
};

// Only the LockedHint property is exported. The commands from standard input send signals but
// never change m_locked, so later reads of the property still return the starting value.
class Session : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
    Q_PROPERTY(bool LockedHint READ lockedHint)

public:
    bool lockedHint() const { return m_locked; }
    bool m_locked = true; // starts locked: the first reading must come from the property
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Either the bus address alone or the address plus "unlocked" is accepted; any other argument
    // list exits with 2.
    if (argc != 2 && !(argc == 3 && QByteArray(argv[2]) == "unlocked"))
        return 2;
    // If the connection fails, the registrations below fail and the program exits with 3 without
    // printing "ready".
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromLocal8Bit(argv[1]), QStringLiteral("logind"));
    Manager manager;
    Session session;
    // With no second argument the session starts locked; with "unlocked" it starts unlocked.
    session.m_locked = argc == 2;
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/login1"), &manager, QDBusConnection::ExportAllSlots)
        || !bus.registerObject(SessionPath, &session, QDBusConnection::ExportAllProperties)
        || !bus.registerService(QStringLiteral("org.freedesktop.login1")))
        return 3;
    // "ready" is printed only after both objects and the service name are registered.
    std::printf("ready\n");
    std::fflush(stdout);

    const auto emitSignal = [&bus](const QString &path, const QString &interface, const QString &name,
                                   const QVariantList &arguments) {
        QDBusMessage message = QDBusMessage::createSignal(path, interface, name);
        message.setArguments(arguments);
        bus.send(message);
    };
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        // Each read takes at most 127 bytes into a zeroed buffer, so one read may hold several
        // commands, and a command split across two reads is handled as two separate fragments.
        char line[128] = {};
        const ssize_t got = ::read(STDIN_FILENO, line, sizeof(line) - 1);
        // End of input or a read error quits the event loop, so closing the pipe ends the program.
        if (got <= 0) {
            app.quit();
            return;
        }
        // A trailing line end leaves an empty piece; its split still yields one empty word, so
        // first() is safe, and that verb matches nothing.
        for (const QByteArray &command : QByteArray(line, got).split('\n')) {
            const QList<QByteArray> words = command.trimmed().split(' ');
            const QByteArray verb = words.first();
            // on is true only when the second word is exactly "1"; "hint" alone or "hint 0" sends
            // false.
            const bool on = words.size() > 1 && words.at(1) == "1";
            const QString manager = QStringLiteral("/org/freedesktop/login1");
            // Lock and Unlock carry no arguments. PropertiesChanged carries the interface name,
            // the changed map and an empty invalidated list. The sleep and shutdown signals carry
            // the boolean. Any unknown verb is ignored.
            if (verb == "lock")
                emitSignal(SessionPath, QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Lock"), {});
            else if (verb == "unlock")
                emitSignal(SessionPath, QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Unlock"), {});
            else if (verb == "hint")
                emitSignal(SessionPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                           QStringLiteral("PropertiesChanged"),
                           {QStringLiteral("org.freedesktop.login1.Session"),
                            QVariantMap{{QStringLiteral("LockedHint"), on}}, QStringList()});
            else if (verb == "sleep")
                emitSignal(manager, QStringLiteral("org.freedesktop.login1.Manager"),
                           QStringLiteral("PrepareForSleep"), {on});
            else if (verb == "shutdown")
                emitSignal(manager, QStringLiteral("org.freedesktop.login1.Manager"),
                           QStringLiteral("PrepareForShutdown"), {on});
        }
    });
    return app.exec();
}

#include "fake_logind.moc"
