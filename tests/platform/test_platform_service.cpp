/*
 * Checks the platform service layer. The portable base reports unsupported operations through
 * lastError, while WindowsPlatformService is assembled by makeService from injected fakes for the
 * session, idle time and wallpaper layers, so window flags, panel colours, resize edges, suspend
 * and lock state, the start-at-login entry and wallpaper outcomes can be checked without the real
 * system. Wheel-direction memory and backdrop requests are driven through a subclass that exposes
 * protected helpers and counts backdrop calls. The desktop wallpaper setters run against fake
 * command-line tools that log their arguments to a file, and the last case covers a run with no
 * reachable system bus.
 */
#include <platform/PlatformService.h>
#include <platform/WindowsPlatformService.h>
#include <platform/SystemLayers.h>
#include <platform/WindowsSessionEndMonitor.h>

#include "FileSizeLimit.h"

#include <QFile>
#include <QGuiApplication>
#include <QPalette>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>

#include <sys/stat.h>

using namespace pawsel::platform;

namespace {

// Session layer whose availability and lock flag the test changes directly between calls; the
// service's answers follow without any signal.
class FakeSession : public SessionStateSource
{
public:
    bool available() const override { return m_available; }
    bool sessionLocked() const override { return m_locked; }
    bool m_available = true;
    bool m_locked = false;
};

// A fixed idle time, so the service can be seen passing the value through unchanged.
class FakeIdle : public IdleTimeSource
{
public:
    qint64 millisecondsSinceLastUserInput() const override { return 4321; }
};

// Wallpaper setter that returns a preset outcome and writes the path it received into a string the
// test owns, so the exact path the service handed over can be checked.
class FakeWallpaper : public WallpaperSetter
{
public:
    explicit FakeWallpaper(Outcome outcome, QString *seen) : m_outcome(outcome), m_seen(seen) {}
    Outcome apply(const QString &path) override
    {
        *m_seen = path;
        return m_outcome;
    }
    Outcome m_outcome;
    QString *m_seen;
};

// Exposes the protected helpers of the base class.
class ProbeService : public PortablePlatformService
{
public:
    using PortablePlatformService::rememberSkillWheelDirection;
    using PortablePlatformService::setLastError;
    // Counts each call and succeeds exactly when enabling, so the observed window's active flag
    // ends up matching the request.
    bool setWindowBackdrop(QWindow *, bool enabled) override
    {
        ++backdropCalls;
        return enabled;
    }
    int backdropCalls = 0;
};

// Window carrying the two properties the backdrop observer works with: backdropRequested with its
// change signal, which the service listens to, and nativeBackdropActive, which the service writes
// back.
class BackdropWindow : public QWindow
{
    Q_OBJECT
    Q_PROPERTY(bool backdropRequested MEMBER m_requested NOTIFY backdropRequestedChanged)
    Q_PROPERTY(bool nativeBackdropActive MEMBER m_active)

public:
    // Setting the field and emitting together is what notifies the service; assigning m_requested
    // alone, as the backdrop case does later, changes the value silently.
    void request(bool on)
    {
        m_requested = on;
        emit backdropRequestedChanged();
    }
    bool m_requested = false;
    bool m_active = false;

signals:
    void backdropRequestedChanged();
};

// Feeds one wheel event with the given timestamp and delta through the service's event filter and
// returns the window's skillWheelDirection afterwards. The property is first set to 99, so a
// returned -1, 0 or 1 proves the filter wrote it.
int wheelDirection(PlatformService &service, QWindow &window, quint32 time, QPoint delta)
{
    QWheelEvent event(QPointF(1, 1), QPointF(1, 1), QPoint(), delta, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    event.setTimestamp(time);
    window.setProperty("skillWheelDirection", 99);
    service.eventFilter(&window, &event);
    return window.property("skillWheelDirection").toInt();
}

} // namespace

class TestPlatformService : public QObject
{
    Q_OBJECT

private:
    // Builds the service from fake layers and optionally hands back the fake session; a wallpaper
    // setter is supplied only by the wallpaper cases. The program path holds a space and a
    // parent-directory step, so the startup command's quoting and path cleaning can be seen.
    std::unique_ptr<WindowsPlatformService> makeService(const QString &autostartDir,
                                                        FakeSession **session = nullptr,
                                                        std::unique_ptr<WallpaperSetter> wallpaper = {})
    {
        WindowsPlatformService::Layers layers;
        auto fakeSession = std::make_unique<FakeSession>();
        // The pointer is taken before the move; the service owns the object afterwards, so the
        // pointer is valid only while the service lives.
        if (session)
            *session = fakeSession.get();
        layers.session = std::move(fakeSession);
        layers.idle = std::make_unique<FakeIdle>();
        layers.wallpaper = std::move(wallpaper);
        layers.autostartDirectory = autostartDir;
        layers.applicationFilePath = QStringLiteral("/opt/Pet App/bin/../bin/Hoverkin");
        return std::make_unique<WindowsPlatformService>(std::move(layers), nullptr);
    }

private slots:
    // Two identical failures change the error once, so only one signal; the first successful
    // click-through call clears it, giving the second signal, and the repeat leaves it empty with
    // no further signal.
    void lastErrorSignalsOnlyRealChanges()
    {
        ProbeService service;
        QSignalSpy spy(&service, &PlatformService::lastErrorChanged);
        QVERIFY(!service.setStartupAtLogin(true));
        QVERIFY(!service.setStartupAtLogin(true));
        QCOMPARE(spy.count(), 1);
        QWindow window;
        QVERIFY(service.setWindowClickThrough(&window, true));
        QVERIFY(service.setWindowClickThrough(&window, false));
        QCOMPARE(spy.count(), 2);
        QVERIFY(service.lastError().isEmpty());
    }

    // Each row makes one call that the portable base cannot carry out and names the error it must
    // leave; window calls get a null window, and the overlay row passes the same window as both
    // overlay and pet.
    void portableReportsUnsupported_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("text");
        QTest::newRow("startup") << "startup" << QStringLiteral("当前平台不支持开机自启");
        QTest::newRow("wallpaper") << "wallpaper" << QStringLiteral("当前平台不支持设置桌面壁纸");
        QTest::newRow("panel") << "panel" << QStringLiteral("控制面板窗口不存在");
        QTest::newRow("pet") << "pet" << QStringLiteral("桌面工具窗口不存在");
        QTest::newRow("tool") << "tool" << QStringLiteral("桌面工具窗口不存在");
        QTest::newRow("clickthrough") << "clickthrough" << QStringLiteral("点击穿透窗口不存在");
        QTest::newRow("overlay") << "overlay" << QStringLiteral("效果窗口或宠物窗口无效");
    }

    void portableReportsUnsupported()
    {
        QFETCH(QString, operation);
        QFETCH(QString, text);
        PortablePlatformService service;
        QWindow window;
        if (operation == "startup")
            QVERIFY(!service.setStartupAtLogin(true));
        else if (operation == "wallpaper")
            QVERIFY(!service.applyWallpaper(QStringLiteral("/tmp")));
        else if (operation == "panel")
            service.configurePanelWindow(nullptr);
        else if (operation == "pet")
            service.configurePetWindow(nullptr);
        else if (operation == "tool")
            service.configureDesktopToolWindow(nullptr, true);
        else if (operation == "clickthrough")
            QVERIFY(!service.setWindowClickThrough(nullptr, true));
        else if (operation == "overlay")
            service.configurePetOverlayWindow(&window, &window);
        QCOMPARE(service.lastError(), text);
        // Besides the error, the row's call must leave the window's flags at the plain default,
        // and every query keeps its default: not starting at login, unlocked, zero idle time, no
        // fullscreen application.
        QCOMPARE(window.flags(), Qt::WindowFlags(Qt::Window));
        QVERIFY(!service.startupAtLogin());
        QVERIFY(!service.sessionLocked());
        QCOMPARE(service.millisecondsSinceLastUserInput(), 0);
        QVERIFY(!service.foregroundApplicationIsFullscreen());
    }

    // Flags are added to what a window already has: the input transparency set before
    // configuration survives it, and turning click-through off clears only that flag while the
    // focus flag stays.
    void windowFlagsAreAddedNotReplaced()
    {
        QTemporaryDir dir;
        auto service = makeService(dir.path());
        QWindow pet;
        pet.setFlag(Qt::WindowTransparentForInput, true); // set by the view itself
        service->configurePetWindow(&pet);
        QVERIFY(service->lastError().isEmpty());
        for (Qt::WindowType flag : {Qt::FramelessWindowHint, Qt::WindowStaysOnTopHint,
                                    Qt::WindowDoesNotAcceptFocus, Qt::WindowTransparentForInput})
            QVERIFY(pet.flags().testFlag(flag));
        QCOMPARE(pet.type(), Qt::Tool);

        QVERIFY(service->setWindowClickThrough(&pet, false));
        QVERIFY(!pet.flags().testFlag(Qt::WindowTransparentForInput));
        QVERIFY(pet.flags().testFlag(Qt::WindowDoesNotAcceptFocus));

        QWindow panel;
        service->configurePanelWindow(&panel);
        QVERIFY(panel.flags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(panel.flags().testFlag(Qt::WindowMaximizeButtonHint));
        // The base setWindowBackdrop returns false for the panel in this service.
        QVERIFY(!service->setWindowBackdrop(&panel, true));

        QWindow overlay;
        service->configurePetOverlayWindow(&overlay, &pet);
        QVERIFY(service->lastError().isEmpty());
        QVERIFY(overlay.flags().testFlag(Qt::WindowTransparentForInput));
        QVERIFY(overlay.flags().testFlag(Qt::WindowDoesNotAcceptFocus));
        // The overlay becomes input-transparent and focusless and is tied to the pet as its
        // transient parent; giving the overlay as its own pet is refused with the overlay error.
        QCOMPARE(overlay.transientParent(), &pet);

        service->configurePetOverlayWindow(&overlay, &overlay);
        QCOMPARE(service->lastError(), QStringLiteral("效果窗口或宠物窗口无效"));
    }

    // Configuring the panel copies four palette roles into native colour properties with alpha
    // forced to 255 and sets nativeHighContrast to false. A later palette change reaches the
    // configured panel, turning the half-transparent (10, 20, 30, 100) into an opaque (10, 20,
    // 30), but never an unconfigured window. The saved palette is restored at the end so later
    // cases see the original.
    void panelTakesTheDesktopColours()
    {
        QTemporaryDir dir;
        auto service = makeService(dir.path());
        const QPalette saved = QGuiApplication::palette();
        const auto colours = [](const QWindow &window) {
            QList<QColor> values;
            for (const char *name : {"nativeWindowTextColor", "nativeButtonFaceColor",
                                     "nativeHighlightColor", "nativeHighlightTextColor"})
                values.append(window.property(name).value<QColor>());
            return values;
        };
        const auto paletteColours = [](const QPalette &palette) {
            QList<QColor> values;
            for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Button, QPalette::Highlight,
                                             QPalette::HighlightedText}) {
                QColor color = palette.color(role);
                color.setAlpha(255);
                values.append(color);
            }
            return values;
        };
        QWindow panel;
        panel.setProperty("nativeHighContrast", true);
        service->configurePanelWindow(&panel);
        QVERIFY(service->lastError().isEmpty());
        QCOMPARE(panel.property("nativeHighContrast"), QVariant(false));
        QCOMPARE(colours(panel), paletteColours(saved));

        QWindow other; // only the configured panel is written
        QPalette changed = saved;
        changed.setColor(QPalette::WindowText, QColor(10, 20, 30, 100));
        changed.setColor(QPalette::Button, QColor(40, 50, 60));
        changed.setColor(QPalette::Highlight, QColor(70, 80, 90));
        changed.setColor(QPalette::HighlightedText, QColor(1, 2, 3));
        QGuiApplication::setPalette(changed);
        QCOMPARE(colours(panel), (QList<QColor>{QColor(10, 20, 30), QColor(40, 50, 60),
                                                QColor(70, 80, 90), QColor(1, 2, 3)}));
        QVERIFY(!other.property("nativeWindowTextColor").isValid());
        QGuiApplication::setPalette(saved);
    }

    // Rule for an 800 by 600 panel: x below 8 is the left edge, x from 792 the right, y below 8
    // the top and y from 592 the bottom, and corners combine two edges. So (8, 8) and (791.9, 300)
    // hit nothing, while a point on the far side (y 600) or any point of a maximised panel gives
    // no edge.
    void panelResizeBorder_data()
    {
        QTest::addColumn<QPointF>("position");
        QTest::addColumn<bool>("maximized");
        QTest::addColumn<int>("edges");
        const int none = 0;
        QTest::newRow("top-left corner") << QPointF(0, 0) << false << int(Qt::LeftEdge | Qt::TopEdge);
        QTest::newRow("top-right corner") << QPointF(799.5, 7.9) << false << int(Qt::RightEdge | Qt::TopEdge);
        QTest::newRow("bottom-left corner") << QPointF(3, 595) << false << int(Qt::BottomEdge | Qt::LeftEdge);
        QTest::newRow("bottom-right corner") << QPointF(792, 592) << false << int(Qt::RightEdge | Qt::BottomEdge);
        QTest::newRow("left") << QPointF(7, 300) << false << int(Qt::LeftEdge);
        QTest::newRow("right") << QPointF(792, 300) << false << int(Qt::RightEdge);
        QTest::newRow("top inside the caption band") << QPointF(300, 4) << false << int(Qt::TopEdge);
        QTest::newRow("bottom") << QPointF(300, 599) << false << int(Qt::BottomEdge);
        QTest::newRow("just inside the border") << QPointF(8, 8) << false << none;
        QTest::newRow("just inside the right border") << QPointF(791.9, 300) << false << none;
        QTest::newRow("caption band below the border") << QPointF(300, 20) << false << none;
        QTest::newRow("maximised has no border") << QPointF(0, 0) << true << none;
        QTest::newRow("outside") << QPointF(300, 600) << false << none;
    }

    void panelResizeBorder()
    {
        QFETCH(QPointF, position);
        QFETCH(bool, maximized);
        QFETCH(int, edges);
        QCOMPARE(int(WindowsPlatformService::panelResizeEdges(position, QSizeF(800, 600), maximized)), edges);
    }

    // Directions are remembered per timestamp and delta and used up by the first matching wheel
    // event. A later 0 does not overwrite an earlier nonzero direction, and at most 32 entries are
    // kept: after entries for times 1 to 33, time 1 is gone and time 2 is still there.
    void wheelDirectionMemory()
    {
        ProbeService service;
        QWindow window;
        service.rememberSkillWheelDirection(10, QPoint(0, 120), -1);
        service.rememberSkillWheelDirection(10, QPoint(0, 120), 0); // a 0 never overwrites
        QCOMPARE(wheelDirection(service, window, 10, QPoint(0, 120)), -1);
        // The entry was consumed by the previous event, so the same event now gets 0.
        QCOMPARE(wheelDirection(service, window, 10, QPoint(0, 120)), 0); // consumed

        for (quint32 t = 1; t <= 33; ++t)
            service.rememberSkillWheelDirection(t, QPoint(0, 120), 1);
        QCOMPARE(wheelDirection(service, window, 1, QPoint(0, 120)), 0); // dropped as oldest
        QCOMPARE(wheelDirection(service, window, 2, QPoint(0, 120)), 1);
        // The same time with another delta does not match.
        QCOMPARE(wheelDirection(service, window, 3, QPoint(120, 0)), 0); // delta differs

        // This window never carried the property: the filter lets the event through, writes
        // nothing and leaves the remembered entry for time 4 in place.
        QWindow plain;
        QWheelEvent event(QPointF(), QPointF(), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        event.setTimestamp(4);
        QVERIFY(!service.eventFilter(&plain, &event));
        QVERIFY(!plain.property("skillWheelDirection").isValid());
        QCOMPARE(wheelDirection(service, window, 4, QPoint(0, 120)), 1); // still remembered
    }

    // Observing a window without a backdropRequested signal does nothing. On a BackdropWindow, a
    // request true makes one backdrop call whose result becomes nativeBackdropActive, and a
    // request false leaves it inactive.
    void backdropFollowsRequestLater()
    {
        ProbeService service;
        QWindow plain;
        service.observeWindowBackdrop(&plain); // no request signal: ignored
        BackdropWindow window;
        service.observeWindowBackdrop(&window);
        QCOMPARE(service.backdropCalls, 0);
        window.request(true);
        QCOMPARE(service.backdropCalls, 1);
        QVERIFY(window.m_active);
        window.request(false);
        QVERIFY(!window.m_active);
        service.refreshWindowBackdrop(); // no sender
        QCOMPARE(service.backdropCalls, 2);
        // Changed without the signal, so only showing the window makes the service read the
        // request again, giving a third call and an active backdrop.
        window.m_requested = true; // read afresh when the window is shown
        window.setVisible(true);
        QCOMPARE(service.backdropCalls, 3);
        QVERIFY(window.m_active);
    }

    // Suspension follows sleepPreparing: a repeated true changes the state and logs the info line
    // only once, so one signal per real change. The lock is read through the session layer on each
    // query, an unavailable layer always counts as unlocked, and the idle time is the fake's value
    // unchanged.
    void suspendAndLockFollowTheSessionLayer()
    {
        QTemporaryDir dir;
        FakeSession *session = nullptr;
        auto service = makeService(dir.path(), &session);
        QSignalSpy spy(service.get(), &PlatformService::systemSuspendedChanged);
        QTest::ignoreMessage(QtInfoMsg, "event=system_power_state suspended=1");
        emit session->sleepPreparing(true);
        emit session->sleepPreparing(true);
        QVERIFY(service->systemSuspended());
        QCOMPARE(spy.count(), 1);
        emit session->sleepPreparing(false);
        QVERIFY(!service->systemSuspended());
        QCOMPARE(spy.count(), 2);

        session->m_locked = true;
        QVERIFY(service->sessionLocked());
        session->m_available = false; // no login manager: never locked
        QVERIFY(!service->sessionLocked());
        QCOMPARE(service->millisecondsSinceLastUserInput(), 4321);
    }

    // Disabling with no entry succeeds and still signals; enabling writes an entry whose command
    // is the cleaned program path in quotes followed by --startup, and a fresh service reads it
    // back as enabled.
    void startAtLoginEntry()
    {
        QTemporaryDir dir;
        const QString autostart = dir.filePath(QStringLiteral("autostart"));
        {
            auto service = makeService(autostart);
            QVERIFY(!service->startupAtLogin());
            QVERIFY(!service->startupRegistrationExists());
            QSignalSpy changed(service.get(), &PlatformService::startupAtLoginChanged);
            QVERIFY(service->setStartupAtLogin(false)); // nothing to remove: still a success
            QCOMPARE(changed.count(), 1);
            QVERIFY(service->setStartupAtLogin(true));
            QVERIFY(service->startupAtLogin());
            QCOMPARE(service->startupCommand(),
                     QStringLiteral("\"/opt/Pet App/bin/Hoverkin\" --startup"));
        }
        QFile file(autostart + QStringLiteral("/quillorin.desktop"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains("Exec=\"/opt/Pet App/bin/Hoverkin\" --startup\n"));
        file.close();
        QVERIFY(makeService(autostart)->startupAtLogin()); // recognised by the next start

        // An entry whose command is not the expected one still counts as present but not enabled,
        // and disabling removes the file.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[Desktop Entry]\nExec=\"/opt/Pet App/bin/Hoverkin\"\n");
        file.close();
        auto stale = makeService(autostart);
        QVERIFY(!stale->startupAtLogin());
        QVERIFY(stale->startupRegistrationExists());
        QVERIFY(stale->setStartupAtLogin(false));
        QVERIFY(!QFile::exists(file.fileName()));

        // A plain file where the folder should be: the entry cannot be written.
        QFile blocker(dir.filePath(QStringLiteral("blocked")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // The path of a plain file is given as the autostart folder, so enabling fails with the
        // expected error and the state stays off.
        auto blocked = makeService(blocker.fileName());
        QVERIFY(!blocked->setStartupAtLogin(true));
        QCOMPARE(blocked->lastError(), QStringLiteral("无法更新 Windows 开机自启注册表"));
        QVERIFY(!blocked->startupAtLogin());
    }

    // The entry is replaced all or nothing and read only as a regular file.
    void startAtLoginEntryFile()
    {
        QTemporaryDir dir;
        // The entry starts with a short command, so that a failed longer write can be compared
        // against it.
        pawsel::platform::AutostartEntry entry(dir.path());
        QVERIFY(entry.write(QStringLiteral("/opt/a --startup")));
        QFile file(entry.filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray previous = file.readAll();
        file.close();
        bool written = true;
        {
            FileSizeLimit limit(16); // a write cut short, as on a full disk
            QVERIFY(limit.active());
            written = entry.write(QStringLiteral("/opt/some/longer/path --startup"));
        }
        QVERIFY(!written);
        // Only the entry remains in the folder, with its old bytes and command: the cut-short
        // write left neither a partial file nor anything beside it.
        QCOMPARE(folderEntries(dir.path()), QStringList{QStringLiteral("quillorin.desktop")});
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), previous);
        file.close();
        QCOMPARE(entry.command(), QStringLiteral("/opt/a --startup"));

        // A FIFO never blocks the read; a link is never followed, for reading or writing.
        QVERIFY(QFile::remove(entry.filePath()));
        // A FIFO in place of the entry makes exists report false and write fail; the FIFO is then
        // replaced by a symlink to another folder's entry, which is likewise neither counted nor
        // written through, so the target keeps its own command.
        QCOMPARE(::mkfifo(QFile::encodeName(entry.filePath()).constData(), 0600), 0);
        QVERIFY(!entry.exists());
        QVERIFY(!entry.write(QStringLiteral("/opt/a --startup")));
        QVERIFY(QFile::remove(entry.filePath()));
        QTemporaryDir elsewhere;
        pawsel::platform::AutostartEntry target(elsewhere.path());
        QVERIFY(target.write(QStringLiteral("/opt/b --startup")));
        QVERIFY(QFile::link(target.filePath(), entry.filePath()));
        QVERIFY(!entry.exists());
        QVERIFY(!entry.write(QStringLiteral("/opt/a --startup")));
        QCOMPARE(target.command(), QStringLiteral("/opt/b --startup"));
    }

    // A missing file is reported with its own text even when the setter would succeed; the other
    // rows pass the setter's outcome on as success or one of two error texts.
    void wallpaperOutcomes_data()
    {
        QTest::addColumn<bool>("fileExists");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("text");
        QTest::newRow("applied") << true << int(WallpaperSetter::Outcome::Applied) << true << QString();
        QTest::newRow("unsupported") << true << int(WallpaperSetter::Outcome::Unsupported) << false
                                     << QStringLiteral("当前平台不支持设置桌面壁纸");
        QTest::newRow("failed") << true << int(WallpaperSetter::Outcome::Failed) << false
                                << QStringLiteral("Windows 设置主显示器壁纸失败：0x80004005");
        QTest::newRow("missing") << false << int(WallpaperSetter::Outcome::Applied) << false
                                 << QStringLiteral("壁纸文件不存在");
    }

    void wallpaperOutcomes()
    {
        QFETCH(bool, fileExists);
        QFETCH(int, outcome);
        QFETCH(bool, result);
        QFETCH(QString, text);
        QTemporaryDir dir;
        // The working folder is the temporary one, so the relative name resolves inside it; it is
        // moved back to the temp path at the end.
        QVERIFY(QDir::setCurrent(dir.path()));
        if (fileExists) {
            QFile image(dir.filePath(QStringLiteral("paper.png")));
            QVERIFY(image.open(QIODevice::WriteOnly));
        }
        QString seen;
        auto service = makeService(dir.path(), nullptr,
                                   std::make_unique<FakeWallpaper>(WallpaperSetter::Outcome(outcome), &seen));
        // Called through the port interface, so the service must implement that interface's
        // method.
        pawsel::ports::WallpaperPlatformPort &port = *service;
        QCOMPARE(port.applyWallpaper(QStringLiteral("paper.png")), result);
        QCOMPARE(service->lastError(), text);
        if (fileExists) // a relative path reaches the desktop as an absolute one
            QCOMPARE(seen, dir.filePath(QStringLiteral("paper.png")));
        QVERIFY(QDir::setCurrent(QDir::tempPath()));
    }

    // The panel picks the monitor it overlaps most, the first on a tie: a panel spanning 1800 to
    // 2199 overlaps 120 pixels of the first monitor and 280 of the second, giving 1, while one
    // spanning 1820 to 2019 overlaps 100 of each, giving 0. Without an overlap, the monitor
    // holding the origin is chosen, else the first; no monitors gives -1.
    void wallpaperMonitorChoice_data()
    {
        QTest::addColumn<QList<QRect>>("monitors");
        QTest::addColumn<QRect>("panel");
        QTest::addColumn<int>("index");
        const QList<QRect> two{QRect(QPoint(0, 0), QPoint(1919, 1079)),
                               QRect(QPoint(1920, 0), QPoint(4479, 1439))};
        QTest::newRow("panel on second") << two << QRect(2000, 100, 800, 600) << 1;
        QTest::newRow("no panel") << two << QRect() << 0;
        QTest::newRow("larger overlap") << two << QRect(1800, 0, 400, 300) << 1;
        QTest::newRow("equal overlap picks first") << two << QRect(1820, 0, 200, 100) << 0;
        QTest::newRow("no origin monitor")
            << QList<QRect>{QRect(100, 0, 10, 10), QRect(200, 0, 10, 10)} << QRect() << 0;
        QTest::newRow("none") << QList<QRect>{} << QRect() << -1;
        QTest::newRow("primary second") << QList<QRect>{QRect(-1920, 0, 1920, 1080), QRect(0, 0, 10, 10)}
                                        << QRect(5000, 5000, 10, 10) << 1;
    }

    void wallpaperMonitorChoice()
    {
        QFETCH(QList<QRect>, monitors);
        QFETCH(QRect, panel);
        QFETCH(int, index);
        QCOMPARE(PlatformService::wallpaperDisplayIndex(monitors, panel), index);
    }

    // The fake tool answers a writable query with the row's value and exits with setExit for
    // anything else: not writable gives Unsupported, a failing set gives Failed.
    void gsettingsToolIsDrivenByArguments_data()
    {
        QTest::addColumn<QString>("writable");
        QTest::addColumn<int>("setExit");
        QTest::addColumn<int>("outcome");
        QTest::newRow("applied") << "true" << 0 << int(WallpaperSetter::Outcome::Applied);
        QTest::newRow("not writable") << "false" << 0 << int(WallpaperSetter::Outcome::Unsupported);
        QTest::newRow("set fails") << "true" << 1 << int(WallpaperSetter::Outcome::Failed);
    }

    void gsettingsToolIsDrivenByArguments()
    {
        QFETCH(QString, writable);
        QFETCH(int, setExit);
        QFETCH(int, outcome);
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("calls.log"));
        const QString tool = dir.filePath(QStringLiteral("gsettings"));
        QFile script(tool);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // Each argument is appended to the log followed by a bar and each call ends a line, so the
        // exact argument split can be read back.
        script.write(QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\" >> '%1'; done\n"
                                    "echo >> '%1'\n"
                                    "if [ \"$1\" = writable ]; then echo %2; exit 0; fi\nexit %3\n")
                         .arg(log, writable)
                         .arg(setExit)
                         .toUtf8());
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        GSettingsWallpaperSetter setter(tool);
        // The path holds a space, a semicolon and $(x); the logged call shows it arrived as one
        // argument with only the space percent-encoded in the URI.
        QCOMPARE(int(setter.apply(QStringLiteral("/tmp/a b;$(x).png"))), outcome);
        if (outcome == int(WallpaperSetter::Outcome::Applied)) {
            QFile calls(log);
            QVERIFY(calls.open(QIODevice::ReadOnly));
            const QByteArray text = calls.readAll();
            QVERIFY(text.contains("set|org.gnome.desktop.background|picture-uri|"
                                  "file:///tmp/a%20b;$(x).png|"));
        }
        // A tool that does not exist makes the setter report Unsupported.
        QCOMPARE(int(GSettingsWallpaperSetter(dir.filePath(QStringLiteral("absent"))).apply(
                     QStringLiteral("/tmp/x.png"))),
                 int(WallpaperSetter::Outcome::Unsupported));
    }

    // The running desktop's own setting is written through its tool (fakes on PATH that record
    // their arguments); a desktop without one, or without its tool, is unsupported and nothing
    // is written.
    void desktopWallpaperSetting_data()
    {
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<bool>("toolsOnPath");
        QTest::addColumn<int>("dbusExit");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QStringList>("calls");
        const int applied = int(WallpaperSetter::Outcome::Applied);
        const int unsupported = int(WallpaperSetter::Outcome::Unsupported);
        // In the URI the space and the double quote are percent-encoded while the single quote is
        // kept; Xfce is given the raw path instead.
        const QString uri = QStringLiteral("file:///tmp/a%20b'%22.png");
        const QStringList gnome{QStringLiteral("gsettings|writable|org.gnome.desktop.background|picture-uri|"),
                                QStringLiteral("gsettings|set|org.gnome.desktop.background|picture-uri|%1|").arg(uri)};
        QTest::newRow("GNOME") << "GNOME" << true << 0 << applied << gnome;
        // The desktop name may carry several colon-separated entries; the row expects the GNOME
        // calls to be made here as well.
        QTest::newRow("Ubuntu's GNOME") << "ubuntu:GNOME" << true << 0 << applied << gnome;
        QTest::newRow("Cinnamon") << "X-Cinnamon" << true << 0 << applied
                                  << QStringList{QStringLiteral("gsettings|set|org.cinnamon.desktop.background|picture-uri|%1|").arg(uri)};
        QTest::newRow("Plasma") << "KDE" << true << 0 << applied
                                << QStringList{QStringLiteral("dbus-send|--session|--print-reply|--dest=org.kde.plasmashell|/PlasmaShell|"
                                                              "org.kde.PlasmaShell.evaluateScript|string:"),
                                               QStringLiteral("d.writeConfig('Image', \"%1\");").arg(uri)};
        // The fake dbus-send exits with 1 here, so the setter reports Failed.
        QTest::newRow("Plasma refuses") << "KDE" << true << 1 << int(WallpaperSetter::Outcome::Failed) << QStringList();
        // The property list from the fake tool drives the writes: every last-image property, on
        // every listed monitor and workspace, is set, and the image-style property is never
        // touched.
        QTest::newRow("Xfce") << "XFCE" << true << 0 << applied
                              << QStringList{QStringLiteral("xfconf-query|-c|xfce4-desktop|-l|"),
                                             QStringLiteral("xfconf-query|-c|xfce4-desktop|-p|/backdrop/screen0/monitor0/workspace0/last-image|-s|/tmp/a b'\".png|"),
                                             QStringLiteral("xfconf-query|-c|xfce4-desktop|-p|/backdrop/screen0/monitorHDMI-1/workspace1/last-image|-s|/tmp/a b'\".png|")};
        // A desktop without a known setting, an unnamed desktop, or a known one whose tool is not
        // on PATH is reported as Unsupported.
        QTest::newRow("window manager only") << "openbox" << true << 0 << unsupported << QStringList();
        QTest::newRow("no desktop named") << "" << true << 0 << unsupported << QStringList();
        QTest::newRow("GNOME without its tool") << "GNOME" << false << 0 << unsupported << QStringList();
        QTest::newRow("Xfce without its tool") << "XFCE" << false << 0 << unsupported << QStringList();
    }

    void desktopWallpaperSetting()
    {
        QFETCH(QString, desktop);
        QFETCH(bool, toolsOnPath);
        QFETCH(int, dbusExit);
        QFETCH(int, outcome);
        QFETCH(QStringList, calls);
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("calls.log"));
        const QByteArray path = qgetenv("PATH");
        // The guard restores PATH and clears the fake tools' variables even when a check fails
        // partway through.
        const auto restore = qScopeGuard([path] {
            qputenv("PATH", path);
            qunsetenv("FAKE_TOOL_LOG");
            qunsetenv("FAKE_DBUS_SEND_EXIT");
            qunsetenv("FAKE_XFCONF_PROPERTIES");
        });
        // Without the tools, PATH is an empty temporary folder, so no tool can be found.
        qputenv("PATH", toolsOnPath ? QByteArray(HOVERKIN_FAKE_DESKTOP_TOOLS) : dir.path().toUtf8());
        qputenv("FAKE_TOOL_LOG", log.toUtf8());
        qputenv("FAKE_DBUS_SEND_EXIT", QByteArray::number(dbusExit));
        // The property list the fake xfconf-query reports; it includes an image-style entry to
        // prove the setter skips it.
        qputenv("FAKE_XFCONF_PROPERTIES", "/backdrop/screen0/monitor0/workspace0/last-image "
                                          "/backdrop/screen0/monitor0/workspace0/image-style "
                                          "/backdrop/screen0/monitorHDMI-1/workspace1/last-image");

        DesktopWallpaperSetter setter(desktop);
        QCOMPARE(int(setter.apply(QStringLiteral("/tmp/a b'\".png"))), outcome);
        QFile file(log);
        // No log means no tool ran, which is read as an empty record.
        const QString written = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        for (const QString &call : calls)
            QVERIFY2(written.contains(call), qPrintable(written));
        // An Unsupported outcome must never have issued a set call to any tool.
        if (outcome == int(WallpaperSetter::Outcome::Unsupported))
            QVERIFY2(!written.contains(QLatin1String("|set|")) && !written.contains(QLatin1String("-s|")), qPrintable(written));
        QVERIFY2(!written.contains(QLatin1String("image-style")), qPrintable(written));
    }

    void noSystemBusMeansUnavailable()
    {
        // Runs with no reachable system bus (see the test's environment).
        LogindSessionSource source;
        QVERIFY(!source.available());
        QVERIFY(!source.sessionLocked());
        // With no session layer reachable, the service reports no session state, unlocked, no
        // fullscreen application and zero idle time, and create still produces a service.
        WindowsPlatformService service(nullptr);
        QVERIFY(!service.sessionStateAvailable());
        QVERIFY(!service.sessionLocked());
        QVERIFY(!service.foregroundApplicationIsFullscreen());
        QCOMPARE(service.millisecondsSinceLastUserInput(), 0);
        QVERIFY(PlatformService::create());

        // Without a login manager the monitor still passes a direct sessionEnding call on to its
        // callback.
        QList<bool> values;
        WindowsSessionEndMonitor monitor([&values](bool ending) { values.append(ending); });
        QVERIFY(!monitor.loginManagerAvailable());
        monitor.sessionEnding(true);
        QCOMPARE(values, QList<bool>{true});
    }
};

QTEST_MAIN(TestPlatformService)
#include "test_platform_service.moc"
