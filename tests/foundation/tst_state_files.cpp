/*
 * Exercises three file-backed stores under one temporary directory: app lifecycle flags (with a
 * check for a legacy installation), the panel window's geometry, and a video compatibility switch
 * that can set an FFmpeg environment variable at startup. Most tests build a fresh store over the
 * data root, write a file or plant a bad one through the fixtures, then check the return value,
 * lastError, the values read, and whether the file's fingerprint changed. The bad-file tests share
 * the fixtures' input rows, and isFormatFailure splits them into damaged content, which the next
 * save may replace, and entries that both load and save refuse. Before each test, init clears the
 * folders and the environment variable.
 */
#include <foundation/AppLifecycleState.h>
#include <foundation/WindowStateStore.h>
#include <foundation/WindowsVideoCompatibilitySettings.h>

#include "StateFileFixtures.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

using fixtures::BadInput;

namespace {

// Bounds used to push the geometry rules to the edge of 32-bit coordinates.
constexpr int IntMax = std::numeric_limits<int>::max();
constexpr int IntMin = std::numeric_limits<int>::min();

// Builds a rect from inclusive corners, so QRect's width is right - left + 1; edges(10, 10, 9,
// 609) has width 0 and height 600.
QRect edges(int left, int top, int right, int bottom)
{
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

} // namespace

class TestStateFiles : public QObject
{
    Q_OBJECT

private:
    // One temporary directory serves the whole test object; init empties its data and legacy
    // subfolders so rows do not see each other's files.
    QTemporaryDir m_dir;
    QString dataRoot() const { return m_dir.filePath(QStringLiteral("data")); }
    QString legacyRoot() const { return m_dir.filePath(QStringLiteral("legacy")); }
    // The stores are expected to write these fixed names under the data root's qt_client folder;
    // tests read the bytes there directly.
    QString statePath() const { return dataRoot() + QStringLiteral("/qt_client/app_state.json"); }
    QString windowPath() const { return dataRoot() + QStringLiteral("/qt_client/window_state.json"); }
    QString videoPath() const { return dataRoot() + QStringLiteral("/qt_client/video-compatibility.json"); }

private slots:
    // QtTest calls init before every test function and every data row, so each row starts with no
    // state files and the variable unset.
    void init()
    {
        QDir(dataRoot()).removeRecursively();
        QDir(legacyRoot()).removeRecursively();
        // applyStartupPolicy leaves an existing value alone, so a value left by an earlier row
        // would hide what the policy does.
        qunsetenv("QT_FFMPEG_DECODING_HW_DEVICE_TYPES");
    }

    // Lifecycle flags.

    void firstStart_data()
    {
        // legacySetup picks how the legacy root is prepared; legacyFound is the expected value of
        // all three import flags.
        QTest::addColumn<QString>("legacySetup");
        QTest::addColumn<bool>("legacyFound");
        // Only a regular file counts, even a hidden one two folders down; empty folders, or a link
        // whose target lies outside, leave the flags false.
        QTest::newRow("no legacy root given") << "none" << false;
        QTest::newRow("legacy root missing") << "missing" << false;
        QTest::newRow("only empty folders") << "folders" << false;
        QTest::newRow("only a link to a file") << "link" << false;
        QTest::newRow("a file deep down") << "file" << true;
    }
    void firstStart()
    {
        QFETCH(QString, legacySetup);
        QFETCH(bool, legacyFound);
        QString legacy = legacyRoot();
        if (legacySetup == QLatin1String("none"))
            legacy = QStringLiteral("  ");
        if (legacySetup == QLatin1String("folders") || legacySetup == QLatin1String("link"))
            QVERIFY(QDir().mkpath(legacyRoot() + QStringLiteral("/a/b")));
        if (legacySetup == QLatin1String("link")) {
            fixtures::writeFile(m_dir.filePath(QStringLiteral("outside")), "x");
            // The link sits inside the legacy tree but points to a file outside it, so following
            // it must not count as a legacy file.
            QVERIFY(QFile::link(m_dir.filePath(QStringLiteral("outside")), legacyRoot() + QStringLiteral("/a/l")));
        }
        if (legacySetup == QLatin1String("file"))
            fixtures::writeFile(legacyRoot() + QStringLiteral("/a/b/.hidden"), "x");

        AppLifecycleState state(dataRoot(), legacy);
        // With no state file, load succeeds, sets no error and takes its flags from the legacy
        // check alone.
        QVERIFY(state.load());
        QVERIFY(state.lastError().isEmpty());
        QCOMPARE(state.onboardingCompleted(), legacyFound);
        QCOMPARE(state.startupDefaultInitialized(), legacyFound);
        QCOMPARE(state.importedLegacyInstallation(), legacyFound);
        QVERIFY(!state.hasSuccessfulLogin());
        QVERIFY(!state.explicitLogoutRequested());
        QVERIFY(!state.sessionReconnectPreferred());
        // load never writes; the state file appears only after save.
        QVERIFY(!QFile::exists(statePath()));
    }

    void lifecycleSaveAndLoad()
    {
        // A legacy file makes the first load set the three import flags, so they are true in the
        // saved JSON.
        fixtures::writeFile(legacyRoot() + QStringLiteral("/x"), "x");
        AppLifecycleState state(dataRoot(), legacyRoot());
        QVERIFY(state.load());
        state.setHasSuccessfulLogin(true);
        state.setSessionReconnectPreferred(true);
        QVERIFY(state.save());
        // Compact JSON with keys in alphabetical order, all six flags written even where false.
        QCOMPARE(fixtures::readFile(statePath()),
                 QByteArray("{\"explicit_logout_requested\":false,\"has_successful_login\":true,"
                            "\"imported_legacy_installation\":true,\"onboarding_completed\":true,"
                            "\"session_reconnect_preferred\":true,\"startup_default_initialized\":true}"));

        // A string where a bool is expected and an unknown key must both be tolerated, not fail
        // the load.
        fixtures::writeFile(statePath(), "{\"onboarding_completed\":\"true\",\"explicit_logout_requested\":true,"
                                         "\"other\":1}");
        AppLifecycleState again(dataRoot(), legacyRoot());
        QVERIFY(again.load());
        QVERIFY(!again.onboardingCompleted()); // a string is no bool
        QVERIFY(again.explicitLogoutRequested());
        QVERIFY(!again.importedLegacyInstallation()); // the file exists: the legacy folder is not looked at
    }

    void badLifecycleFile_data()
    {
        // Each row carries an int kind that the test turns back into a BadInput.
        fixtures::addBadInputRows();
    }
    void badLifecycleFile()
    {
        QFETCH(int, kind);
        const auto bad = BadInput(kind);
        const QByteArray valid = "{\"onboarding_completed\":true}";
        // The same valid content and 1 MiB limit go to readerReason below, so the expected message
        // matches what was planted.
        fixtures::plant(statePath(), bad, valid, 1024 * 1024);
        // Taken before load to prove that neither load nor a refused save alters the entry.
        const QByteArray before = fixtures::fingerprint(statePath());
        AppLifecycleState state(dataRoot(), legacyRoot());
        // Set before the failed load to show that a failure keeps the in-memory values.
        state.setExplicitLogoutRequested(true);
        QVERIFY(!state.load());
        const QString reason = fixtures::readerReason(bad, valid, 1024 * 1024);
        // Format failures wrap the reader's reason in the fixed format message; other failures
        // report the reason unchanged.
        QCOMPARE(state.lastError(),
                 fixtures::isFormatFailure(bad) ? QStringLiteral("应用状态文件格式无效：%1").arg(reason) : reason);
        // A file no save replaces either names itself to the user with what to do; a damaged one
        // is replaced by the next save.
        const bool link = bad == BadInput::SymlinkToValid || bad == BadInput::DanglingSymlink;
        // The refusal names a link or an unreadable file, then adds the shared instruction and the
        // full state path; format failures leave it empty.
        QCOMPARE(state.fileRefusal(), fixtures::isFormatFailure(bad)
                                          ? QString()
                                          : (link ? QStringLiteral("应用状态文件是链接，已拒绝读取") : QStringLiteral("应用状态文件无法读取"))
                                                + QStringLiteral("，请修复或删除该文件后重新启动：") + statePath());
        QVERIFY(state.explicitLogoutRequested()); // flags keep their values
        QVERIFY(!state.onboardingCompleted());
        QCOMPARE(fixtures::fingerprint(statePath()), before);

        // A save replaces a damaged file, but never a link, folder or FIFO.
        QCOMPARE(state.save(), fixtures::isFormatFailure(bad));
        // A fresh object reads back the flag set before the failed load, so the save wrote the
        // in-memory values over the damaged file.
        if (fixtures::isFormatFailure(bad)) {
            AppLifecycleState again(dataRoot(), legacyRoot());
            QVERIFY(again.load());
            QVERIFY(again.explicitLogoutRequested());
        } else {
            // Links, folders and other refused entries survive the save attempt byte for byte.
            QCOMPARE(fixtures::fingerprint(statePath()), before);
        }
    }

    // Panel window state.

    void windowRules()
    {
        using S = Qt::WindowState;
        // Geometry may be saved only when the window is not minimized, maximized or full screen;
        // the active flag alone does not block it.
        QVERIFY(WindowStateStore::canSavePanelGeometry(Qt::WindowNoState));
        QVERIFY(WindowStateStore::canSavePanelGeometry(S::WindowActive));
        for (Qt::WindowStates states : {Qt::WindowStates(S::WindowMinimized), Qt::WindowStates(S::WindowMaximized),
                                        Qt::WindowStates(S::WindowFullScreen), S::WindowMaximized | S::WindowActive,
                                        S::WindowMinimized | S::WindowFullScreen})
            QVERIFY(!WindowStateStore::canSavePanelGeometry(states));
        // Showing the panel drops the minimized flag and keeps the others, so a maximized window
        // comes back maximized.
        QCOMPARE(WindowStateStore::statesForShowingPanel(S::WindowMinimized | S::WindowMaximized),
                 Qt::WindowStates(S::WindowMaximized));
        QCOMPARE(WindowStateStore::statesForShowingPanel(S::WindowMinimized | S::WindowActive),
                 Qt::WindowStates(S::WindowActive));
    }

    void restoredGeometry_data()
    {
        // The position comes from saved, the size from size, and the result must fit inside
        // available.
        QTest::addColumn<QRect>("saved");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("expected");
        const QRect screen(0, 0, 1920, 1040);
        // 5000 is pulled back to 1920 - 800 = 1120 so the right edge meets the screen's; y 10
        // already fits and is kept.
        QTest::newRow("pulled back from the right") << QRect(5000, 10, 800, 600) << QSize(800, 600) << screen
                                                    << QRect(1120, 10, 800, 600);
        // A size larger than the area in both directions yields the whole available area.
        QTest::newRow("larger than the screen") << QRect(5000, 10, 800, 600) << QSize(2000, 1200) << screen << screen;
        QTest::newRow("left of the screen") << QRect(-300, 10, 800, 600) << QSize(800, 600) << screen
                                            << QRect(0, 10, 800, 600);
        // An empty area or a negative size yields a null rect instead of a guess.
        QTest::newRow("empty area") << QRect(0, 0, 10, 10) << QSize(800, 600) << QRect(0, 0, 0, 1040) << QRect();
        QTest::newRow("negative size") << QRect(0, 0, 10, 10) << QSize(-1, 600) << screen << QRect();
        // Zero width is passed through as right = left - 1 instead of being refused.
        QTest::newRow("zero width is not valid") << QRect(10, 10, 10, 10) << QSize(0, 600) << screen
                                                 << edges(10, 10, 9, 609);
        // Near the limits of 32 bits: computed in 64 bits, no overflow, stays inside the area.
        QTest::newRow("area spanning all of int")
            << edges(IntMax - 10, IntMin, IntMax, IntMin + 99) << QSize(IntMax, IntMax) << edges(IntMin, IntMin, IntMax, IntMax)
            << edges(1, IntMin, IntMax, -2);
        // Here a 100 by 100 panel is pulled back so right and bottom sit on IntMax, giving left
        // and top IntMax - 99; in the row above, width IntMax right-aligned to IntMax gives left
        // 1, and height IntMax from top IntMin gives bottom -2.
        QTest::newRow("area at the far edge")
            << edges(IntMax - 5, IntMax - 5, IntMax, IntMax) << QSize(100, 100)
            << edges(IntMax - 999, IntMax - 999, IntMax, IntMax) << edges(IntMax - 99, IntMax - 99, IntMax, IntMax);
        // Zero size gives a null rect even though the area is valid.
        QTest::newRow("zero size at the smallest int")
            << edges(IntMin, IntMin, IntMin, IntMin) << QSize(0, 0) << edges(IntMin, IntMin, IntMin + 10, IntMin + 10)
            << QRect();
    }
    void restoredGeometry()
    {
        QFETCH(QRect, saved);
        QFETCH(QSize, size);
        QFETCH(QRect, available);
        QFETCH(QRect, expected);
        // A static rule, tested without any store or file.
        const QRect result = WindowStateStore::restoredPanelGeometry(saved, size, available);
        QCOMPARE(result.left(), expected.left());
        QCOMPARE(result.top(), expected.top());
        QCOMPARE(result.right(), expected.right());
        QCOMPARE(result.bottom(), expected.bottom());
    }

    void windowSaveAndLoad()
    {
        WindowStateStore store(dataRoot());
        // Preset to non-zero values; a missing file returns false but is not an error, so
        // lastError stays empty.
        QRect loaded(1, 2, 3, 4);
        QVERIFY(!store.loadPanelGeometry(&loaded)); // nothing saved yet
        QVERIFY(store.lastError().isEmpty());
        // A null output pointer is reported as an error, not ignored.
        QVERIFY(!store.loadPanelGeometry(nullptr));
        QCOMPARE(store.lastError(), QStringLiteral("窗口状态输出参数无效"));

        QVERIFY(store.savePanelGeometry(QRect(-20, 30, 800, 600)));
        // Compact JSON with sorted keys; the negative x is kept as is.
        QCOMPARE(fixtures::readFile(windowPath()),
                 QByteArray("{\"panel\":{\"height\":600,\"width\":800,\"x\":-20,\"y\":30}}"));
        QVERIFY(store.loadPanelGeometry(&loaded));
        QCOMPARE(loaded, QRect(-20, 30, 800, 600));

        QVERIFY(!store.savePanelGeometry(QRect(0, 0, 0, 10)));
        QCOMPARE(store.lastError(), QStringLiteral("窗口状态尺寸无效"));
        // Wider than 32 bits can hold: could never be read back.
        QVERIFY(!store.savePanelGeometry(edges(IntMin, 0, IntMax, 10)));
        // The span from IntMin to IntMax is 2^32 wide, beyond int; both refusals leave the earlier
        // file unchanged, as the next check shows.
        QCOMPARE(store.lastError(), QStringLiteral("窗口状态尺寸无效"));
        QCOMPARE(fixtures::readFile(windowPath()),
                 QByteArray("{\"panel\":{\"height\":600,\"width\":800,\"x\":-20,\"y\":30}}"));
    }

    void windowFileContents_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("error"); // empty: loads
        QTest::addColumn<QRect>("expected");
        // Every rejected layout reports the same size message.
        QTest::newRow("zero width") << QByteArray("{\"panel\":{\"x\":10,\"y\":20,\"width\":0,\"height\":500}}")
                                    << QStringLiteral("窗口状态尺寸无效") << QRect();
        QTest::newRow("no panel") << QByteArray("{\"x\":1}") << QStringLiteral("窗口状态尺寸无效") << QRect();
        QTest::newRow("panel not an object") << QByteArray("{\"panel\":[1]}") << QStringLiteral("窗口状态尺寸无效")
                                             << QRect();
        // 3e9 exceeds int, and 2.5 is not a whole number.
        QTest::newRow("width beyond int") << QByteArray("{\"panel\":{\"x\":0,\"y\":0,\"width\":3e9,\"height\":5}}")
                                          << QStringLiteral("窗口状态尺寸无效") << QRect();
        QTest::newRow("fractional width") << QByteArray("{\"panel\":{\"x\":0,\"y\":0,\"width\":2.5,\"height\":5}}")
                                          << QStringLiteral("窗口状态尺寸无效") << QRect();
        // x IntMax with width 10 would put the right edge at IntMax + 9, past int.
        QTest::newRow("far edge beyond int")
            << QByteArray("{\"panel\":{\"x\":2147483647,\"y\":0,\"width\":10,\"height\":5}}")
            << QStringLiteral("窗口状态尺寸无效") << QRect();
        // An out-of-range x and a string y both read as 0 instead of failing the load.
        QTest::newRow("x out of range reads as 0")
            << QByteArray("{\"panel\":{\"x\":1e20,\"y\":\"7\",\"width\":10,\"height\":5}}") << QString()
            << QRect(0, 0, 10, 5);
        // IntMax - 10 plus width 11 puts the right edge exactly on IntMax, and height 1 from
        // IntMin puts bottom on IntMin.
        QTest::newRow("at the far edge")
            << QByteArray("{\"panel\":{\"x\":2147483637,\"y\":-2147483648,\"width\":11,\"height\":1}}") << QString()
            << edges(IntMax - 10, IntMin, IntMax, IntMin);
    }
    void windowFileContents()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, error);
        QFETCH(QRect, expected);
        fixtures::writeFile(windowPath(), file);
        WindowStateStore store(dataRoot());
        const QRect untouched(7, 7, 7, 7);
        QRect loaded = untouched;
        // On any failure the output rect must stay exactly as it was.
        QCOMPARE(store.loadPanelGeometry(&loaded), error.isEmpty());
        QCOMPARE(store.lastError(), error);
        QCOMPARE(loaded, error.isEmpty() ? expected : untouched);
    }

    void badWindowFile_data()
    {
        fixtures::addBadInputRows();
    }
    void badWindowFile()
    {
        QFETCH(int, kind);
        const auto bad = BadInput(kind);
        // A valid layout, so the fixture's link and copy cases point at a file that would
        // otherwise load.
        const QByteArray valid = "{\"panel\":{\"x\":1,\"y\":2,\"width\":3,\"height\":4}}";
        fixtures::plant(windowPath(), bad, valid, 1024 * 1024);
        const QByteArray before = fixtures::fingerprint(windowPath());
        WindowStateStore store(dataRoot());
        QRect loaded(9, 9, 9, 9);
        QVERIFY(!store.loadPanelGeometry(&loaded));
        // A failed load writes nothing to the output rect.
        QCOMPARE(loaded, QRect(9, 9, 9, 9));
        QCOMPARE(store.lastError(), fixtures::isFormatFailure(bad)
                                        ? QStringLiteral("窗口状态文件格式无效")
                                        : fixtures::readerReason(bad, valid, 1024 * 1024));
        // For refused entries a save also fails with an error; for damaged content no save is
        // tried, so the fingerprint check holds in every row.
        if (!fixtures::isFormatFailure(bad)) {
            QVERIFY(!store.savePanelGeometry(QRect(0, 0, 10, 10)));
            QVERIFY(!store.lastError().isEmpty());
        }
        QCOMPARE(fixtures::fingerprint(windowPath()), before);
    }

    // Video compatibility.

    void videoSwitchReading_data()
    {
        QTest::addColumn<QByteArray>("file"); // "-": no file
        QTest::addColumn<bool>("on");
        QTest::newRow("no file") << QByteArray("-") << false;
        QTest::newRow("true") << QByteArray("{\"software_video_decoding\":true}") << true;
        QTest::newRow("false") << QByteArray("{\"software_video_decoding\":false}") << false;
        // Only a JSON true turns the switch on; 1 and "true" read as off.
        QTest::newRow("number 1") << QByteArray("{\"software_video_decoding\":1}") << false;
        QTest::newRow("string true") << QByteArray("{\"software_video_decoding\":\"true\"}") << false;
        // The 31-byte prefix plus 4096 - 32 spaces plus the closing brace is exactly 4096 bytes;
        // the next row is 4097 and reads as off.
        QTest::newRow("at the size limit")
            << QByteArray("{\"software_video_decoding\":true" + QByteArray(4096 - 32, ' ') + "}") << true;
        QTest::newRow("one byte over the limit")
            << QByteArray("{\"software_video_decoding\":true" + QByteArray(4097 - 32, ' ') + "}") << false;
    }
    void videoSwitchReading()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, on);
        if (file != "-")
            fixtures::writeFile(videoPath(), file);
        QCOMPARE(WindowsVideoCompatibilitySettings(dataRoot()).softwareDecodingEnabled(), on);
        // The policy reads the same file and, when the switch is on, sets the variable to a single
        // comma.
        WindowsVideoCompatibilitySettings::applyStartupPolicy(dataRoot());
        QCOMPARE(qgetenv("QT_FFMPEG_DECODING_HW_DEVICE_TYPES"), on ? QByteArray(",") : QByteArray());
        // When off, the variable stays unset, not set to an empty value.
        QCOMPARE(qEnvironmentVariableIsSet("QT_FFMPEG_DECODING_HW_DEVICE_TYPES"), on);
    }

    void videoPolicyLeavesExistingValue()
    {
        // init removed the data root, so the switch is off and the preset value must survive the
        // policy call.
        qputenv("QT_FFMPEG_DECODING_HW_DEVICE_TYPES", "d3d11va");
        WindowsVideoCompatibilitySettings::applyStartupPolicy(dataRoot());
        QCOMPARE(qgetenv("QT_FFMPEG_DECODING_HW_DEVICE_TYPES"), QByteArray("d3d11va"));
    }

    void badVideoFile_data()
    {
        fixtures::addBadInputRows();
    }
    void badVideoFile()
    {
        QFETCH(int, kind);
        // The 4096-byte limit matches the video reader's size limit tested above.
        fixtures::plant(videoPath(), BadInput(kind), "{\"software_video_decoding\":true}", 4096);
        const QByteArray before = fixtures::fingerprint(videoPath());
        WindowsVideoCompatibilitySettings settings(dataRoot());
        // Every bad entry reads as off.
        QVERIFY(!settings.softwareDecodingEnabled());
        const bool replaceable = fixtures::isFormatFailure(BadInput(kind));
        // Enabling succeeds only where the entry may be replaced; otherwise it returns false, the
        // value stays off and the entry is untouched.
        QCOMPARE(settings.setSoftwareDecodingEnabled(true), replaceable);
        QCOMPARE(settings.softwareDecodingEnabled(), replaceable);
        if (!replaceable)
            QCOMPARE(fixtures::fingerprint(videoPath()), before);
    }

    void videoSwitchWriting()
    {
        WindowsVideoCompatibilitySettings settings(dataRoot());
        QSignalSpy changed(&settings, &WindowsVideoCompatibilitySettings::softwareDecodingEnabledChanged);
        // Setting the current value returns true without creating a file.
        QVERIFY(settings.setSoftwareDecodingEnabled(false)); // unchanged: no file
        QVERIFY(!QFile::exists(videoPath()));
        QVERIFY(settings.setSoftwareDecodingEnabled(true));
        QCOMPARE(fixtures::readFile(videoPath()), QByteArray("{\"software_video_decoding\":true}"));
        // Only the change from false to true emitted a signal.
        QCOMPARE(changed.size(), 1);
        QVERIFY(WindowsVideoCompatibilitySettings(dataRoot()).softwareDecodingEnabled());

        // The data root cannot be written: false, no signal, the old value stays.
        fixtures::writeFile(m_dir.filePath(QStringLiteral("blocked")), "file");
        // The data root is a plain file, so the folder under it cannot be created.
        WindowsVideoCompatibilitySettings blocked(m_dir.filePath(QStringLiteral("blocked")));
        QSignalSpy blockedChanged(&blocked, &WindowsVideoCompatibilitySettings::softwareDecodingEnabledChanged);
        QVERIFY(!blocked.setSoftwareDecodingEnabled(true));
        QVERIFY(!blocked.softwareDecodingEnabled());
        QCOMPARE(blockedChanged.size(), 0);

        // The unlock flag is kept in memory only: a repeated value emits nothing, and a new object
        // reads it as false.
        QSignalSpy unlocked(&settings, &WindowsVideoCompatibilitySettings::advancedSettingsUnlockedChanged);
        settings.setAdvancedSettingsUnlocked(true);
        settings.setAdvancedSettingsUnlocked(true);
        QCOMPARE(unlocked.size(), 1);
        QVERIFY(!WindowsVideoCompatibilitySettings(dataRoot()).advancedSettingsUnlocked());
    }
};

// Runs the tests with a core application, without a GUI.
QTEST_GUILESS_MAIN(TestStateFiles)
#include "tst_state_files.moc"
