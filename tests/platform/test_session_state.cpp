/*
 * Tests that lock and unlock changes, sleep and shutdown from a login manager reach the platform
 * service and the session-end monitor. initTestCase starts a private dbus-daemon, points
 * DBUS_SYSTEM_BUS_ADDRESS at it, then launches the FAKE_LOGIND helper and waits for its "ready"
 * line. Each bus test drives that helper by writing one command per line to its standard input.
 * The last test skips the bus and emits signals on a FakeSession directly, checking which shutdown
 * notifications reach the callback.
 */
#include <platform/SystemLayers.h>
#include <platform/WindowsPlatformService.h>
#include <platform/WindowsSessionEndMonitor.h>

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace pawsel::platform;

namespace {

// Always available and unlocked, so the monitor takes it as a working source; sessionEndReporting
// emits its signals by hand.
class FakeSession : public SessionStateSource
{
public:
    bool available() const override { return true; }
    bool sessionLocked() const override { return false; }
};

} // namespace

// The login-manager layer against a stand-in manager on a private bus that plays the system bus.
class TestSessionState : public QObject
{
    Q_OBJECT

    QProcess m_bus;
    QProcess m_logind;

    // Fails the running test if the line is not written out within a second.
    void command(const QByteArray &line)
    {
        m_logind.write(line + '\n');
        QVERIFY(m_logind.waitForBytesWritten(1000));
    }

private slots:
    void initTestCase()
    {
        m_bus.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        QVERIFY(m_bus.waitForStarted());
        QTRY_VERIFY(m_bus.canReadLine());
        const QByteArray address = m_bus.readLine().trimmed();
        QVERIFY(address.startsWith("unix:"));
        // Set before the helper or any source starts, so code that opens the system bus reaches
        // this private daemon instead.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", address);
        // The helper gets the bus address as its argument; commands may only follow once it has
        // printed "ready".
        m_logind.start(QStringLiteral(FAKE_LOGIND), {QString::fromUtf8(address)});
        QVERIFY(m_logind.waitForStarted());
        QTRY_VERIFY(m_logind.canReadLine());
        QCOMPARE(m_logind.readLine().trimmed(), QByteArray("ready"));
    }

    void cleanupTestCase()
    {
        // Closing its input first lets the helper end by itself; kill is the fallback after two
        // seconds.
        m_logind.closeWriteChannel();
        if (!m_logind.waitForFinished(2000))
            m_logind.kill();
        m_bus.terminate();
        if (!m_bus.waitForFinished(2000))
            m_bus.kill();
    }

    void lockAndSuspendReachTheService()
    {
        auto source = std::make_unique<LogindSessionSource>();
        QVERIFY(source->available());
        QCOMPARE(source->sessionPath(), QStringLiteral("/org/freedesktop/login1/session/_31"));
        QSignalSpy lockSpy(source.get(), &SessionStateSource::sessionLockChanged);
        WindowsPlatformService::Layers layers;
        layers.session = std::move(source);
        QTemporaryDir autostart;
        layers.autostartDirectory = autostart.path();
        WindowsPlatformService service(std::move(layers), nullptr);
        QVERIFY(service.sessionStateAvailable());
        // The manager starts locked, so the first command below is a real change.
        QVERIFY(service.sessionLocked()); // read from the manager's property at start

        command("unlock");
        QTRY_VERIFY(!service.sessionLocked());
        command("lock");
        QTRY_VERIFY(service.sessionLocked());
        command("hint 0");
        QTRY_VERIFY(!service.sessionLocked());
        // One signal per change: unlock, lock, then "hint 0" back to unlocked.
        QCOMPARE(lockSpy.count(), 3);

        QSignalSpy suspended(&service, &PlatformService::systemSuspendedChanged);
        // A separate spy on the service, since suspend is reported by the service itself, not by
        // the source.
        command("sleep 1");
        QTRY_VERIFY(service.systemSuspended());
        command("sleep 0");
        QTRY_VERIFY(!service.systemSuspended());
        QCOMPARE(suspended.count(), 2);
    }

    void shutdownReachesTheSessionEndCallback()
    {
        QList<bool> values;
        WindowsSessionEndMonitor monitor([&values](bool ending) { values.append(ending); });
        QVERIFY(monitor.loginManagerAvailable());
        // The repeated "shutdown 1" gives no callback, so these four commands yield three values.
        command("shutdown 1");
        command("shutdown 1");
        command("shutdown 0");
        command("shutdown 1");
        QTRY_COMPARE(values, (QList<bool>{true, false, true}));
    }

    void sessionEndReporting_data()
    {
        QTest::addColumn<QList<bool>>("notifications");
        QTest::addColumn<QList<bool>>("reported");
        QTest::newRow("first false is reported") << QList<bool>{false} << QList<bool>{false};
        QTest::newRow("repeats once") << QList<bool>{true, true, true} << QList<bool>{true};
        QTest::newRow("ending, cancelled, ending")
            << QList<bool>{true, false, false, true} << QList<bool>{true, false, true};
    }

    void sessionEndReporting()
    {
        QFETCH(QList<bool>, notifications);
        QFETCH(QList<bool>, reported);
        QList<bool> values;
        auto source = std::make_unique<FakeSession>();
        FakeSession *fake = source.get();
        WindowsSessionEndMonitor monitor([&values](bool ending) { values.append(ending); }, std::move(source));
        // std::as_const keeps the range-for from detaching the shared list.
        for (bool ending : std::as_const(notifications))
            emit fake->shutdownPreparing(ending);
        QCOMPARE(values, reported);
        emit fake->sleepPreparing(true); // suspend is not a session end
        QCOMPARE(values, reported);
    }
};

QTEST_GUILESS_MAIN(TestSessionState)
#include "test_session_state.moc"
