// Start-up paths and switches: the data roots decoded from the command line and the runtime
// configuration of the smoke test and the isolated run.
#include <app/BuildVariantBootstrap.h>
#include <app/StartupPaths.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

// Data-driven tests of start-up option parsing: the data roots from StartupPaths::fromArguments,
// exact switch matching, the runtime configuration of the smoke test and the isolated run, and the
// delayed quit of the smoke test.
class StartupSwitchesTest : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives the options that follow the program path and the expected data root, legacy
    // root and given flag; "/default" and the home "/home/u" are the fallbacks that dataRoots
    // passes in.
    void dataRoots_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("dataRoot");
        QTest::addColumn<QString>("legacyRoot");
        QTest::addColumn<bool>("given");

        // Relative values resolve against the working directory at test time, so the expected
        // paths are built from it rather than written out.
        const QString cwd = QDir::currentPath();
        QTest::newRow("none") << QStringList{} << QStringLiteral("/default")
                              << QStringLiteral("/home/u/AppData/LocalLow/Brackenfold/quillorin") << false;
        // Both values are cleaned ("/b/./c/../d" becomes "/b/d"), and with no legacy option the
        // legacy root follows the last data root.
        QTest::newRow("two data roots: the last wins everywhere")
            << QStringList{QStringLiteral("--data-root=/a"), QStringLiteral("--data-root=/b/./c/../d")}
            << QStringLiteral("/b/d") << QStringLiteral("/b/d") << true;
        QTest::newRow("legacy then data root")
            << QStringList{QStringLiteral("--legacy-data-root=/old"), QStringLiteral("--data-root=/new")}
            << QStringLiteral("/new") << QStringLiteral("/new") << true;
        // Order decides: a later --data-root overrides an earlier legacy root in both fields,
        // while a later legacy option replaces only the legacy root, cleaned from "/old//x/" to
        // "/old/x".
        QTest::newRow("data root then legacy")
            << QStringList{QStringLiteral("--data-root=/new"), QStringLiteral("--legacy-data-root=/old//x/")}
            << QStringLiteral("/new") << QStringLiteral("/old/x") << true;
        QTest::newRow("relative is made absolute")
            << QStringList{QStringLiteral("--data-root=rel/dir")} << cwd + QStringLiteral("/rel/dir")
            << cwd + QStringLiteral("/rel/dir") << true;
        // "--data-root=" with nothing after the sign still counts as given, and the empty value
        // resolves to the working directory.
        QTest::newRow("empty value names the working directory")
            << QStringList{QStringLiteral("--data-root=")} << cwd << cwd << true;
        // Only the exact prefix "--data-root=" matches: other case, a leading space or the bare
        // switch without "=" are all ignored, so the defaults stay and given is false.
        QTest::newRow("case and spacing must match exactly")
            << QStringList{QStringLiteral("--Data-Root=/x"), QStringLiteral(" --data-root=/y"),
                           QStringLiteral("--data-root")}
            << QStringLiteral("/default") << QStringLiteral("/home/u/AppData/LocalLow/Brackenfold/quillorin")
            << false;
    }

    void dataRoots()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, dataRoot);
        QFETCH(QString, legacyRoot);
        QFETCH(bool, given);
        // The program path is never an option, even when it looks like one.
        const QStringList arguments = QStringList{QStringLiteral("--data-root=/program")} + options;
        // If the first argument were parsed, its "--data-root=/program" would set both roots, so
        // the "none" row also proves that it is skipped.
        const StartupPaths paths =
            StartupPaths::fromArguments(arguments, QStringLiteral("/default"), QStringLiteral("/home/u"));
        QCOMPARE(paths.dataRoot, dataRoot);
        QCOMPARE(paths.legacyDataRoot, legacyRoot);
        QCOMPARE(paths.dataRootGiven, given);
    }

    void exactArgumentSkipsProgramPath()
    {
        // A list holding only the switch has it in the program slot, so it is not found; matching
        // compares whole strings, so "--smoke-test=1" does not count either.
        QVERIFY(!hasExactArgument({QStringLiteral("--smoke-test")}, QStringLiteral("--smoke-test")));
        QVERIFY(hasExactArgument({QStringLiteral("prog"), QStringLiteral("--smoke-test")},
                                 QStringLiteral("--smoke-test")));
        QVERIFY(!hasExactArgument({QStringLiteral("prog"), QStringLiteral("--smoke-test=1")},
                                  QStringLiteral("--smoke-test")));
    }

    void runtimeConfig_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("network");
        QTest::addColumn<bool>("analyticsSuppressed");
        QTest::addColumn<bool>("volatileCredentials");
        QTest::addColumn<bool>("emptySession");

        QTest::newRow("neither") << QStringList{} << true << false << false << false;
        // The smoke test turns off network requests and suppresses analytics. The isolated run
        // only adds volatile credentials and an empty session, so combining the two gives the same
        // result as the smoke test alone.
        QTest::newRow("smoke") << QStringList{QStringLiteral("--smoke-test")} << false << true << true << true;
        QTest::newRow("smoke and isolated")
            << QStringList{QStringLiteral("--isolated-run"), QStringLiteral("--smoke-test")} << false << true
            << true << true;
        QTest::newRow("isolated") << QStringList{QStringLiteral("--isolated-run")} << true << false << true << true;
        QTest::newRow("other case or a value matches nothing")
            << QStringList{QStringLiteral("--Smoke-Test"), QStringLiteral("--smoke-test=1"),
                           QStringLiteral("--isolated-run=yes")}
            << true << false << false << false;
    }

    void runtimeConfig()
    {
        QFETCH(QStringList, options);
        QFETCH(bool, network);
        QFETCH(bool, analyticsSuppressed);
        QFETCH(bool, volatileCredentials);
        QFETCH(bool, emptySession);
        const ApplicationRuntimeConfig config =
            BuildVariantBootstrap::runtimeConfig(QStringList{QStringLiteral("prog")} + options);
        QCOMPARE(config.networkRequestsEnabled, network);
        QCOMPARE(config.analyticsSuppressed, analyticsSuppressed);
        QCOMPARE(config.volatileCredentials, volatileCredentials);
        QCOMPARE(config.sessionSnapshot.has_value(), emptySession);
        // A snapshot, when present, must hold nothing, so such a run starts without any saved
        // session.
        if (emptySession)
            QVERIFY(config.sessionSnapshot->isEmpty());
        // No option in these rows sets a panel, onboarding, route or override value, so every row
        // expects them all unset.
        QVERIFY(!config.forcePanelVisible);
        QVERIFY(!config.skipOnboarding);
        QVERIFY(!config.startupAtLoginOverride && !config.petScaleOverride && !config.activityModeOverride);
        QVERIFY(!config.initialRoute);
    }

    void smokeTestQuitsAfterAttachment()
    {
        QSignalSpy quitSpy(qApp, &QCoreApplication::aboutToQuit);
        BuildVariantBootstrap::afterWindowsAttached(nullptr, nullptr, qApp, {QStringLiteral("prog")});
        // Timing starts after the plain call, so the lower bound below measures only the delay
        // that the --smoke-test call schedules before quitting.
        QElapsedTimer elapsed;
        elapsed.start();
        BuildVariantBootstrap::afterWindowsAttached(nullptr, nullptr, qApp,
                                                    {QStringLiteral("prog"), QStringLiteral("--smoke-test")});
        QTimer guard;
        guard.setSingleShot(true);
        // Fallback: if nothing quits within 60 s, exit code 2 makes the comparison with 0 fail
        // instead of leaving the test hanging.
        connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(2); });
        guard.start(60000);
        QCOMPARE(QCoreApplication::exec(), 0);
        // A quit sooner than 790 ms after the smoke-test call fails the test.
        QVERIFY(elapsed.elapsed() >= 790);
    }
};

QTEST_MAIN(StartupSwitchesTest)
#include "test_startup_switches.moc"
