/*
 * Tests how WindowPlacement::captureForegroundWindow reads the foreground window of a
 * ScriptedDesktop, and how the WindowObservation it returns reports later changes. init builds one
 * 1920x1080 monitor with a work area 1040 high, marks process 1000 as the program's own, and makes
 * an editor window of process 200 the foreground. Each test then edits the scripted desktop and
 * captures, getting a Target with a kind, a logical frame, occluders and an observation. sample()
 * and subscribe() on the observation report the states, end reasons and capture tools driven by
 * the desktop's hooks. RacingDesktop slips a change into the reading of the focus, and cleanup
 * drops the desktop after each test.
 */
#include <windowfollow/ScriptedDesktop.h>
#include <windowfollow/WindowFollower.h>
#include <windowfollow/WindowObservation.h>
#include <windowfollow/WindowPlacement.h>

#include <QSignalSpy>
#include <QTest>

#include <functional>

using windowfollow::ScriptedDesktop;
using windowfollow::WindowId;
using Kind = WindowPlacement::TargetKind;
using State = WindowObservation::State;

namespace {

// The thread id is derived as pid * 10, e.g. 200 gives 2000; processExitAndIdentity relies on this
// pair to restore the target's identity.
ScriptedDesktop::Window appWindow(qint64 pid, const QRect &frame, const QString &className = "Editor")
{
    ScriptedDesktop::Window w;
    w.processId = pid;
    w.threadId = quint64(pid) * 10;
    w.className = className;
    w.frame = frame;
    return w;
}

// A topmost caption-less popup of a capture tool.
ScriptedDesktop::Window overlay(qint64 pid, const QRect &frame)
{
    // Reuses appWindow's process and thread, changing only the class and style bits.
    ScriptedDesktop::Window w = appWindow(pid, frame, "Overlay");
    w.style = 0x94000000;
    w.exStyle = 0x00000088;
    return w;
}

// A desktop on which something happens just as the focus is read, as between two questions to
// a real window system.
class RacingDesktop : public ScriptedDesktop
{
public:
    // One-shot action run inside the next foreground query.
    std::function<void()> asTheFocusIsRead;

    WindowId foregroundWindow() override
    {
        // std::exchange clears the action before it runs, so a focus read made during it or any
        // later read does not fire it again.
        if (const std::function<void()> happen = std::exchange(asTheFocusIsRead, nullptr))
            happen();
        return ScriptedDesktop::foregroundWindow();
    }
};

} // namespace

class WindowCaptureTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void capturesTheForegroundWindow();
    void rejectedKinds_data();
    void rejectedKinds();
    void convertsPhysicalToLogical();
    void fullscreenAndMaximized();
    void weComShadowMeansItsMainWindow();
    void tooManyWindowsAbove();
    void zeroFrameIsRefusedByThePlacement();

    void readySample();
    void processExitAndIdentity();
    void endEventsAreFinal_data();
    void endEventsAreFinal();
    void protectedProcess();
    void focusLostOrPending();
    void targetGoingAsTheFocusMoves_data();
    void targetGoingAsTheFocusMoves();
    void captureOverlayPausesInsteadOfEnding();
    void captureToolsByImagePath_data();
    void captureToolsByImagePath();
    void overlayWithoutBaselineEndsTheFollow();
    void stopDetachesEverything();
    void monitorUnpluggedEndsTheFollow();

private:
    // Every capture reads the current m_desktop, which rejectedKinds may replace before capturing.
    WindowPlacement::Target captureTarget() { return WindowPlacement::captureForegroundWindow(256, *m_desktop); }

    std::unique_ptr<RacingDesktop> m_desktop;
    // The editor window that init makes the foreground; tests edit it through m_desktop->window.
    WindowId m_target = 0;
};

void WindowCaptureTest::init()
{
    // A fresh desktop for each test, so windows, processes and hooks never carry over between
    // tests.
    m_desktop = std::make_unique<RacingDesktop>();
    m_desktop->addMonitor("DISPLAY1", QRect(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1040));
    m_desktop->setSelfProcessId(1000);
    m_target = m_desktop->addWindow(appWindow(200, QRect(100, 200, 800, 600)));
    // The image path gives the captured application name, "editor", as capturesTheForegroundWindow
    // checks.
    m_desktop->setProcess(200, {"/usr/bin/editor", true, 0});
    m_desktop->setForeground(m_target);
}

void WindowCaptureTest::cleanup()
{
    m_desktop.reset();
}

void WindowCaptureTest::capturesTheForegroundWindow()
{
    // Windows added after the target lie above it, so each one here is a candidate occluder.
    m_desktop->addWindow(appWindow(1000, QRect(0, 0, 300, 300))); // the pet itself: never an occluder
    ScriptedDesktop::Window hidden = appWindow(301, QRect(0, 0, 300, 300));
    hidden.visible = false;
    m_desktop->addWindow(hidden);
    ScriptedDesktop::Window cloaked = appWindow(302, QRect(0, 0, 300, 300));
    cloaked.cloaked = true;
    m_desktop->addWindow(cloaked);
    ScriptedDesktop::Window noFrame = appWindow(303, QRect(600, 0, 100, 100));
    noFrame.frameFails = true; // falls back to the window rectangle
    const WindowId fallback = m_desktop->addWindow(noFrame);
    m_desktop->addWindow(appWindow(304, QRect(50, 50, 0, 20))); // empty: skipped
    const WindowId top = m_desktop->addWindow(appWindow(305, QRect(1500, 900, 200, 100)));
    m_desktop->setForeground(m_target);

    // Of the five windows above, the own window, the hidden one, the cloaked one and the empty one
    // are all dropped, leaving 303 and 305.
    const auto target = captureTarget();
    QCOMPARE(target.kind, Kind::Window);
    QCOMPARE(target.frame, QRectF(100, 200, 800, 600));
    QCOMPARE(target.available, QRectF(0, 0, 1920, 1040));
    QCOMPARE(target.window, m_target);
    QCOMPARE(target.processId, quint64(200));
    QCOMPARE(target.applicationName, QStringLiteral("editor"));
    QVERIFY(target.observation);
    QCOMPARE(target.occluders.size(), 2);
    QCOMPARE(target.occluders.at(0).window, fallback); // nearest first
    QCOMPARE(target.occluders.at(0).frame, QRectF(600, 0, 100, 100));
    QCOMPARE(target.occluders.at(1).window, top);
    // Process 305 was never given an image path, and "app305" is the name the capture reports for
    // it.
    QCOMPARE(target.occluders.at(1).applicationName, QStringLiteral("app305"));
    QVERIFY(!target.occluders.at(0).clearsOverlap);
    // The occluder above the perch spot decides the placement.
    QCOMPARE(WindowPlacement::calculate(target, 256, QRectF(0, 0, 1, 1), false, {}).reason,
             QStringLiteral("display_occluded"));
}

// Each change string is decoded in rejectedKinds; every row must give no observation, an empty
// frame and no occluders.
void WindowCaptureTest::rejectedKinds_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("kind");
    QTest::newRow("own window") << "own" << int(Kind::OwnWindow);
    QTest::newRow("Progman") << "class:Progman" << int(Kind::Desktop);
    QTest::newRow("WorkerW") << "class:WorkerW" << int(Kind::Desktop);
    QTest::newRow("shell window") << "shell" << int(Kind::Desktop);
    QTest::newRow("taskbar") << "class:Shell_TrayWnd" << int(Kind::Shell);
    QTest::newRow("second taskbar") << "class:Shell_SecondaryTrayWnd" << int(Kind::Shell);
    QTest::newRow("dialog") << "class:#32770" << int(Kind::Popup);
    QTest::newRow("menu") << "class:#32768" << int(Kind::Popup);
    QTest::newRow("owned") << "owned" << int(Kind::Popup);
    QTest::newRow("tool window") << "tool" << int(Kind::Popup);
    QTest::newRow("menu mode") << "menu" << int(Kind::Popup);
    QTest::newRow("invisible") << "invisible" << int(Kind::Unavailable);
    QTest::newRow("minimized") << "minimized" << int(Kind::Unavailable);
    QTest::newRow("cloaked") << "cloaked" << int(Kind::Unavailable);
    QTest::newRow("cloak query fails") << "cloakfails" << int(Kind::Unavailable);
    QTest::newRow("frame fails") << "framefails" << int(Kind::Unavailable);
    QTest::newRow("no toolkit screen") << "screenname" << int(Kind::Unavailable);
    QTest::newRow("screen size off by 3") << "screensize" << int(Kind::Unavailable);
    QTest::newRow("no foreground") << "noforeground" << int(Kind::Unavailable);
    QTest::newRow("vanished") << "vanished" << int(Kind::Unavailable);
}

void WindowCaptureTest::rejectedKinds()
{
    QFETCH(QString, change);
    QFETCH(int, kind);
    // Edits the target in place, so each change applies to the window init made the foreground.
    ScriptedDesktop::Window *w = m_desktop->window(m_target);
    if (change == "own") {
        w->processId = 1000;
    } else if (change.startsWith("class:")) {
        w->className = change.mid(6);
    } else if (change == "shell") {
        m_desktop->setShellWindow(m_target);
    } else if (change == "owned") {
        // The owner is a new window placed just below the target, from the same process.
        w->owner = m_desktop->addWindowBelow(m_target, appWindow(200, QRect(0, 0, 10, 10)));
    } else if (change == "tool") {
        w->exStyle |= 0x80;
    } else if (change == "menu") {
        w->menuMode = true;
    } else if (change == "invisible") {
        w->visible = false;
    } else if (change == "minimized") {
        w->minimized = true;
    } else if (change == "cloaked") {
        w->cloaked = true;
    } else if (change == "cloakfails") {
        // Clearing the optional models a failed cloak query, which is told apart from an explicit
        // false.
        w->cloaked.reset();
    } else if (change == "framefails") {
        w->frameFails = true;
    } else if (change == "screenname") {
        m_desktop->setScreenName(0, "OTHER");
    } else if (change == "screensize") {
        // A second addMonitor would add a display, so the desktop is rebuilt with a toolkit screen
        // 3 px narrower than the monitor, and the capture refuses the mismatch.
        m_desktop = std::make_unique<RacingDesktop>();
        m_desktop->addMonitor("DISPLAY1", QRect(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1040), 1, QRect(0, 0, 1917, 1080));
        m_target = m_desktop->addWindow(appWindow(200, QRect(100, 200, 800, 600)));
        m_desktop->setForeground(m_target);
    } else if (change == "noforeground") {
        m_desktop->setForeground(0);
    } else if (change == "vanished") {
        // The foreground still names the destroyed id, so the capture has to notice that the
        // window is gone.
        m_desktop->destroyWindow(m_target);
        m_desktop->setForeground(m_target);
    }
    const auto target = captureTarget();
    QCOMPARE(int(target.kind), kind);
    QVERIFY(!target.observation);
    QCOMPARE(target.frame, QRectF());
    QVERIFY(target.occluders.isEmpty());
}

void WindowCaptureTest::convertsPhysicalToLogical()
{
    // Physical (1920, 0, 3840, 2160) at scale 1.5 maps to logical (1280, 0, 2560, 1440): x = 1280
    // + (2220 - 1920) / 1.5 = 1480 and y = 300 / 1.5 = 200.
    m_desktop->addMonitor("DISPLAY2", QRect(1920, 0, 3840, 2160), QRectF(1280, 0, 2560, 1400), 1.5,
                          QRect(1280, 0, 2560, 1440));
    const WindowId window = m_desktop->addWindow(appWindow(400, QRect(2220, 300, 1500, 900)));
    // Raising the target above window 401 leaves 401 below it, so it is not an occluder.
    m_desktop->addWindow(appWindow(401, QRect(2520, 150, 300, 300)));
    m_desktop->raise(window);
    // This occluder lies mostly on DISPLAY1 but is still converted with DISPLAY2's origin and
    // scale: x = 1280 - 920 / 1.5, about 666.7.
    const WindowId above = m_desktop->addWindow(appWindow(402, QRect(1000, 100, 1220, 300))); // spans both monitors
    m_desktop->setForeground(window);
    const auto target = captureTarget();
    QCOMPARE(target.kind, Kind::Window);
    QCOMPARE(target.frame, QRectF(1480, 200, 1000, 600));
    QCOMPARE(target.available, QRectF(1280, 0, 2560, 1400));
    QCOMPARE(target.occluders.size(), 1);
    QCOMPARE(target.occluders.at(0).window, above);
    // Converted with the target's monitor, also where it lies on another one.
    QCOMPARE(target.occluders.at(0).frame, QRectF(1280 + (1000 - 1920) / 1.5, 100 / 1.5, 1220 / 1.5, 200));
}

void WindowCaptureTest::fullscreenAndMaximized()
{
    ScriptedDesktop::Window *w = m_desktop->window(m_target);
    // 8 px past every edge of the 1920x1080 monitor is still taken as fullscreen, and calculate
    // refuses to perch on it.
    w->frame = QRect(-8, -8, 1936, 1096);
    auto target = captureTarget();
    QVERIFY(target.fullscreen);
    QVERIFY(!target.maximized);
    QCOMPARE(WindowPlacement::calculate(target, 256, QRectF(0, 0, 1, 1), false, {}).reason,
             QStringLiteral("window_state_changed"));
    // A maximized window fills only the 1040-high work area, so it is reported as maximized, not
    // fullscreen.
    w->frame = QRect(0, 0, 1920, 1040);
    w->maximized = true;
    target = captureTarget();
    QVERIFY(!target.fullscreen);
    QVERIFY(target.maximized);
}

// The foreground is the shadow owned by the main window, and the capture follows the owner to the
// main window instead of stopping at the shadow.
void WindowCaptureTest::weComShadowMeansItsMainWindow()
{
    ScriptedDesktop::Window main = appWindow(500, QRect(300, 300, 800, 600), "WeWorkWindow");
    main.threadId = 77;
    const WindowId mainId = m_desktop->addWindow(main);
    m_desktop->setProcess(500, {"C:/Program Files/WXWork/WXWork.exe", true, 0});
    ScriptedDesktop::Window shadow = appWindow(500, QRect(290, 290, 820, 620), "PerryShadowWnd");
    shadow.threadId = 77;
    shadow.owner = mainId;
    shadow.style = 0x968E0000;
    shadow.exStyle = 0x08080180;
    const WindowId shadowId = m_desktop->addWindow(shadow);
    m_desktop->setForeground(shadowId);
    const auto target = captureTarget();
    QCOMPARE(target.kind, Kind::Window);
    QCOMPARE(target.window, mainId);
    // Taken from the image file name with its letter case kept.
    QCOMPARE(target.applicationName, QStringLiteral("WXWork.exe"));
    // The shadow lies above the main window, yet it is not listed as an occluder.
    QVERIFY(target.occluders.isEmpty());
}

// 4096 windows above are still read, but 4097 make the capture give up with Unavailable.
void WindowCaptureTest::tooManyWindowsAbove()
{
    for (int i = 0; i < 4096; ++i) {
        ScriptedDesktop::Window w = appWindow(600, QRect(0, 0, 10, 10));
        w.visible = false;
        m_desktop->addWindow(w);
    }
    QCOMPARE(captureTarget().kind, Kind::Window);
    m_desktop->addWindow(appWindow(601, QRect(0, 0, 10, 10)));
    QCOMPARE(captureTarget().kind, Kind::Unavailable);
}

// followed is captured while the frame is still valid, so its observation can then report the bad
// frame.
void WindowCaptureTest::zeroFrameIsRefusedByThePlacement()
{
    auto followed = captureTarget();
    // A width of 0 and a height of -5 leave no area on any monitor.
    m_desktop->window(m_target)->frame = QRect(100, 200, 0, -5);
    // Off every monitor: nothing to capture, and a follow learns that the window is unusable.
    const auto target = captureTarget();
    QCOMPARE(target.kind, Kind::Unavailable);
    QCOMPARE(WindowPlacement::calculate(target, 256, QRectF(0, 0, 1, 1), false, {}).reason,
             QStringLiteral("target_unavailable"));
    QCOMPARE(followed.observation->sample().reason, QStringLiteral("window_unavailable"));
}

// Samples report the frame in logical units and leave the application name empty.
void WindowCaptureTest::readySample()
{
    const auto target = captureTarget();
    const auto sample = target.observation->sample();
    QCOMPARE(sample.state, State::Ready);
    QCOMPARE(sample.reason, QString());
    QCOMPARE(sample.captureTool, QString());
    QCOMPARE(sample.target.kind, Kind::Window);
    QCOMPARE(sample.target.frame, QRectF(100, 200, 800, 600));
    QCOMPARE(sample.target.applicationName, QString()); // names are not collected by samples
    // A minimum width of 5000 is wider than the 800 px frame, yet the sample stays Ready.
    target.observation->setMinimumTargetWidth(5000);
    QCOMPARE(target.observation->sample().state, State::Ready);
}

// reassign sets a new process id and thread id for the same window; either change alone reports a
// changed identity.
void WindowCaptureTest::processExitAndIdentity()
{
    auto target = captureTarget();
    m_desktop->reassign(m_target, 200, 999);
    QCOMPARE(target.observation->sample().reason, QStringLiteral("window_identity_changed"));
    m_desktop->reassign(m_target, 201, 2000);
    QCOMPARE(target.observation->sample().reason, QStringLiteral("window_identity_changed"));
    // 200 and 2000 are the pair appWindow gave the target, so the identity check passes again.
    m_desktop->reassign(m_target, 200, 2000);
    QCOMPARE(target.observation->sample().state, State::Ready);
    m_desktop->exitProcess(200);
    const auto sample = target.observation->sample();
    QCOMPARE(sample.state, State::Ended);
    QCOMPARE(sample.reason, QStringLiteral("process_exited"));
    QCOMPARE(sample.target.kind, Kind::Unavailable);
}

void WindowCaptureTest::endEventsAreFinal_data()
{
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("reason");
    QTest::newRow("minimized") << "minimize" << "window_minimized";
    QTest::newRow("hidden and shown again") << "hide" << "window_disappeared";
    QTest::newRow("destroyed") << "destroy" << "window_closed";
}

void WindowCaptureTest::endEventsAreFinal()
{
    QFETCH(QString, event);
    QFETCH(QString, reason);
    auto target = captureTarget();
    QList<bool> notifications;
    // The flag tells whether the change ended the follow.
    target.observation->subscribe(this, [&notifications](bool ended) { notifications.append(ended); });
    if (event == "minimize") {
        m_desktop->minimizeWindow(m_target);
        // Restored at once, yet the reason stays, so an end once seen is kept.
        m_desktop->window(m_target)->minimized = false; // restored at once: still over
    } else if (event == "hide") {
        m_desktop->hideWindow(m_target);
        m_desktop->showWindow(m_target);
    } else {
        m_desktop->destroyWindow(m_target);
    }
    QVERIFY(notifications.contains(true));
    if (event == "destroy")
        QCOMPARE(notifications.count(true), 2); // both destroy hooks report it
    QCOMPARE(target.observation->sample().reason, reason);
    // Sampling a second time gives the same reason.
    QCOMPARE(target.observation->sample().reason, reason);
}

void WindowCaptureTest::protectedProcess()
{
    // With this third field the image cannot be read, yet the window is still followed.
    m_desktop->setProcess(200, {"/usr/bin/editor", true, 5});
    auto target = captureTarget();
    QCOMPARE(target.applicationName, QString()); // the image cannot be read either
    QCOMPARE(target.observation->sample().state, State::Ready);

    // With hooks refused, the observation reports at once that the process cannot be watched.
    m_desktop->setHooksRefused(true);
    auto unwatched = captureTarget();
    QCOMPARE(unwatched.observation->sample().reason, QStringLiteral("process_monitor_unavailable"));
    m_desktop->setProcess(200, {"/usr/bin/editor", true, 87});
    auto other = captureTarget();
    QCOMPARE(other.observation->sample().reason, QStringLiteral("process_monitor_unavailable"));
}

// Losing the focus to no window only pauses, while focus on another window is reported as lost,
// and both are undone when the focus comes back.
void WindowCaptureTest::focusLostOrPending()
{
    auto target = captureTarget();
    QList<bool> notifications;
    target.observation->subscribe(this, [&notifications](bool ended) { notifications.append(ended); });
    m_desktop->setForeground(0);
    // One notification, marked as not ending the follow.
    QCOMPARE(notifications, QList<bool>{false});
    auto sample = target.observation->sample();
    QCOMPARE(sample.state, State::Pending);
    QCOMPARE(sample.target.kind, Kind::Window);
    const WindowId other = m_desktop->addWindow(appWindow(300, QRect(1200, 500, 400, 300)));
    m_desktop->setForeground(other);
    QCOMPARE(target.observation->sample().reason, QStringLiteral("focus_lost"));
    m_desktop->setForeground(m_target);
    m_desktop->moveWindow(m_target, QRect(150, 250, 800, 600));
    // Four notifications: no focus, the other window, the target again and the move.
    QCOMPARE(notifications.size(), 4);
    QCOMPARE(target.observation->sample().target.frame, QRectF(150, 250, 800, 600));
}

// The target closes or is minimised between the first look at it and the reading of the focus,
// which its going handed to another window: the perch ends for the going, not the focus.
void WindowCaptureTest::targetGoingAsTheFocusMoves_data()
{
    QTest::addColumn<bool>("close");
    QTest::addColumn<QString>("reason");
    QTest::newRow("closed") << true << "window_closed";
    QTest::newRow("minimised") << false << "window_minimized";
}

// The race runs inside the first foreground read made by sample(), after the target was last
// looked at.
void WindowCaptureTest::targetGoingAsTheFocusMoves()
{
    QFETCH(bool, close);
    QFETCH(QString, reason);
    auto target = captureTarget();
    const WindowId other = m_desktop->addWindow(appWindow(300, QRect(1200, 500, 400, 300)));
    m_desktop->asTheFocusIsRead = [&] {
        if (close)
            m_desktop->destroyWindow(m_target);
        else
            m_desktop->minimizeWindow(m_target);
        m_desktop->setForeground(other);
    };
    QCOMPARE(target.observation->sample().reason, reason);
}

// An overlay from a known capture tool does not end the follow, whether or not it has the focus.
void WindowCaptureTest::captureOverlayPausesInsteadOfEnding()
{
    auto target = captureTarget();
    m_desktop->setProcess(700, {"C:/Windows/System32/SnippingTool.exe", true, 0});
    const WindowId shot = m_desktop->addWindow(overlay(700, QRect(0, 0, 1920, 1080)));
    // The target keeps the focus while the overlay covers it.
    auto sample = target.observation->sample();
    QCOMPARE(sample.state, State::Ready);
    QCOMPARE(sample.captureTool, QStringLiteral("system_screenshot"));
    // The overlay covering the whole screen is not listed as an occluder.
    QVERIFY(sample.target.occluders.isEmpty());
    // The overlay takes the focus.
    m_desktop->setForeground(shot);
    sample = target.observation->sample();
    QCOMPARE(sample.state, State::Ready);
    QCOMPARE(sample.captureTool, QStringLiteral("system_screenshot"));
    // Gone again, the focus elsewhere: the perch is over.
    m_desktop->destroyWindow(shot);
    m_desktop->setForeground(m_desktop->addWindow(appWindow(300, QRect(1200, 500, 400, 300))));
    QCOMPARE(target.observation->sample().reason, QStringLiteral("focus_lost"));
}

// The tool is known by the file name of its process image, on Windows and Linux alike.
void WindowCaptureTest::captureToolsByImagePath_data()
{
    QTest::addColumn<QString>("image");
    QTest::addColumn<QString>("tool");
    QTest::newRow("windows") << "C:/Windows/System32/SnippingTool.exe" << "system_screenshot";
    QTest::newRow("flameshot") << "/usr/bin/flameshot" << "system_screenshot";
    QTest::newRow("spectacle") << "/usr/bin/spectacle" << "system_screenshot";
    QTest::newRow("gnome-screenshot") << "/usr/bin/gnome-screenshot" << "system_screenshot";
    QTest::newRow("ksnip") << "/usr/local/bin/ksnip" << "system_screenshot";
    QTest::newRow("wechat") << "/opt/wechat/wechat" << "wechat_screenshot";
    QTest::newRow("another program") << "/usr/bin/gimp" << QString();
}

// An unknown image is treated as any other window taking the focus, and a known one keeps the
// follow Ready.
void WindowCaptureTest::captureToolsByImagePath()
{
    QFETCH(QString, image);
    QFETCH(QString, tool);
    auto target = captureTarget();
    m_desktop->setProcess(700, {image, true, 0});
    m_desktop->setForeground(m_desktop->addWindow(overlay(700, QRect(0, 0, 1920, 1080))));
    const auto sample = target.observation->sample();
    QCOMPARE(sample.captureTool, tool);
    if (tool.isEmpty())
        QCOMPARE(sample.reason, QStringLiteral("focus_lost"));
    else
        QCOMPARE(sample.state, State::Ready);
}

// With the monitors failing during capture, the follow starts without a record of the windows
// present, so no window can be taken for an overlay.
void WindowCaptureTest::overlayWithoutBaselineEndsTheFollow()
{
    m_desktop->setMonitorsFail(true);
    auto target = captureTarget();
    m_desktop->setMonitorsFail(false);
    m_desktop->setProcess(700, {"C:/Windows/System32/SnippingTool.exe", true, 0});
    const WindowId shot = m_desktop->addWindow(overlay(700, QRect(0, 0, 1920, 1080)));
    m_desktop->setForeground(shot);
    QCOMPARE(target.observation->sample().reason, QStringLiteral("focus_lost"));
    // An overlay already there when the follow began is never taken for one.
    m_desktop->setForeground(m_target);
    // The overlay already exists when this follow starts, so it is among the windows present at
    // the start.
    auto later = captureTarget();
    m_desktop->setForeground(shot);
    QCOMPARE(later.observation->sample().reason, QStringLiteral("focus_lost"));
}

// Captures and subscribes, stops, then checks that the hooks are gone and that later desktop
// events no longer reach anyone.
void WindowCaptureTest::stopDetachesEverything()
{
    auto target = captureTarget();
    int calls = 0;
    target.observation->subscribe(this, [&calls](bool) { ++calls; });
    // Five hooks once a follow is captured and subscribed.
    QCOMPARE(m_desktop->hookCount(), 5);
    target.observation->stop();
    QCOMPARE(m_desktop->hookCount(), 0);
    // A subscriber added after stop does not reattach any hook.
    target.observation->subscribe(this, [&calls](bool) { ++calls; });
    QCOMPARE(m_desktop->hookCount(), 0);
    m_desktop->minimizeWindow(m_target);
    QCOMPARE(calls, 0);
    m_desktop->window(m_target)->minimized = false;
    // With no hooks and the window restored, the sample still reports the window as disappeared.
    QCOMPARE(target.observation->sample().reason, QStringLiteral("window_disappeared"));

    // A subscriber that stops the observation from its own callback.
    auto second = captureTarget();
    // The callback stops its own observation while the move is still being delivered; every hook
    // must still be removed.
    second.observation->subscribe(this, [&second](bool) { second.observation->stop(); });
    m_desktop->moveWindow(m_target, QRect(120, 220, 800, 600));
    QCOMPARE(m_desktop->hookCount(), 0);
}

// Runs a WindowFollower on the observation and ends it when the only monitor is removed.
void WindowCaptureTest::monitorUnpluggedEndsTheFollow()
{
    auto target = captureTarget();
    WindowFollower follower;
    QSignalSpy finished(&follower, &WindowFollower::finished);
    QSignalSpy frames(&follower, &WindowFollower::frameChanged);
    QVERIFY(follower.begin(target.observation, 256, QRectF(0, 0, 1, 1), {}));
    // The second argument of frameChanged is a point that moves with the window.
    QCOMPARE(frames.last().at(1).toPointF(), QPointF(612, 9));
    m_desktop->moveWindow(m_target, QRect(300, 300, 800, 600));
    follower.poll();
    // Moving the window by (200, 100) moves the point from (612, 9) to (812, 109).
    QCOMPARE(frames.last().at(1).toPointF(), QPointF(812, 109));
    m_desktop->removeMonitor("DISPLAY1");
    follower.poll();
    // Removing the only monitor ends the follow once with window_unavailable and detaches every
    // hook.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toString(), QStringLiteral("window_unavailable"));
    QCOMPARE(m_desktop->hookCount(), 0);
}

QTEST_MAIN(WindowCaptureTest)
#include "tst_window_capture.moc"
