// Cost of one follower poll and of one foreground capture over a scripted desktop of 200
// windows, and of one X11 change event on its way to an observation (needs an X display with an
// EWMH window manager; skipped otherwise).

#include <windowfollow/ScriptedDesktop.h>
#include <windowfollow/WindowFollower.h>
#include <windowfollow/WindowObservation.h>
#include <windowfollow/WindowPlacement.h>
#include <windowfollow/X11Desktop.h>

#include <QGuiApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include <xcb/xcb.h>

using windowfollow::ScriptedDesktop;
using windowfollow::WindowId;

namespace {

// 199 windows stacked above the target (none over the perch spot) and the target in the
// foreground, on one monitor; a few processes own several windows.
struct Desktop200
{
    ScriptedDesktop desktop;
    WindowId target = 0;

    Desktop200()
    {
        desktop.addMonitor("DISPLAY1", QRect(0, 0, 2560, 1440), QRectF(0, 0, 2560, 1400));
        desktop.setSelfProcessId(1);
        ScriptedDesktop::Window main;
        main.processId = 100;
        main.threadId = 1000;
        main.frame = QRect(200, 500, 1000, 700);
        target = desktop.addWindow(main);
        for (int i = 0; i < 199; ++i) {
            ScriptedDesktop::Window w;
            w.processId = 200 + i % 40;
            w.threadId = 2000 + i % 40;
            w.frame = QRect(1400 + (i % 10) * 20, 300 + (i % 20) * 20, 600, 400);
            w.visible = i % 7 != 0;
            desktop.addWindow(w);
        }
        desktop.setForeground(target);
    }
};

void BM_FollowerPoll(benchmark::State &state)
{
    Desktop200 d;
    auto target = WindowPlacement::captureForegroundWindow(256, d.desktop);
    if (target.kind != WindowPlacement::TargetKind::Window) {
        state.SkipWithError("capture failed");
        return;
    }
    qint64 now = 0;
    WindowFollower follower([&now] { return now; });
    if (!follower.begin(target.observation, 256, QRectF(0, 0, 1, 1), {})) {
        state.SkipWithError("follow did not start");
        return;
    }
    int step = 0;
    for (auto _ : state) {
        d.desktop.window(d.target)->frame.moveLeft(200 + (++step % 50));
        now += 16;
        follower.poll();
    }
    if (!follower.active())
        state.SkipWithError("follow ended");
}
BENCHMARK(BM_FollowerPoll)->Unit(benchmark::kMicrosecond);

void BM_ForegroundCapture(benchmark::State &state)
{
    Desktop200 d;
    for (auto _ : state) {
        auto target = WindowPlacement::captureForegroundWindow(256, d.desktop);
        benchmark::DoNotOptimize(target.occluders.size());
    }
}
BENCHMARK(BM_ForegroundCapture)->Unit(benchmark::kMicrosecond);

// One sample of the observation of a real foreign window (the active window of another program) with the window manager's desktop as it is.
void BM_X11ObservationSample(benchmark::State &state)
{
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("no X display");
        return;
    }
    windowfollow::X11Desktop desktop;
    if (!desktop.connected()) {
        state.SkipWithError("no X display");
        return;
    }
    const WindowId foreground = desktop.foregroundWindow();
    if (foreground == 0) {
        state.SkipWithError("needs an active window of another program");
        return;
    }
    const auto target = WindowPlacement::captureForegroundWindow(256, desktop);
    if (target.kind != WindowPlacement::TargetKind::Window) {
        state.SkipWithError(("the active window cannot be captured: kind " + std::to_string(int(target.kind))).c_str());
        return;
    }
    for (auto _ : state) {
        const auto sample = target.observation->sample();
        benchmark::DoNotOptimize(sample.state);
    }
}
BENCHMARK(BM_X11ObservationSample)->Unit(benchmark::kMicrosecond);

// One foreground capture of the real desktop: the window walk, each window's facts and the
// occluders above the active window of another program.
void BM_X11ForegroundCapture(benchmark::State &state)
{
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("no X display");
        return;
    }
    windowfollow::X11Desktop desktop;
    if (!desktop.connected() || desktop.foregroundWindow() == 0) {
        state.SkipWithError("needs an active window of another program");
        return;
    }
    for (auto _ : state) {
        const auto target = WindowPlacement::captureForegroundWindow(256, desktop);
        benchmark::DoNotOptimize(target.kind);
    }
}
BENCHMARK(BM_X11ForegroundCapture)->Unit(benchmark::kMicrosecond);


// One ConfigureWindow by another client, read, translated and delivered to an observation's
// hook, which samples the observation (as the follower does on a change).
void BM_X11ObservationEvent(benchmark::State &state)
{
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("no X display");
        return;
    }
    windowfollow::X11Desktop desktop;
    xcb_connection_t *client = xcb_connect(nullptr, nullptr);
    if (!desktop.connected() || xcb_connection_has_error(client)) {
        xcb_disconnect(client);
        state.SkipWithError("no X display");
        return;
    }
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(client)).data;
    const xcb_window_t window = xcb_generate_id(client);
    xcb_create_window(client, XCB_COPY_FROM_PARENT, window, screen->root, 100, 100, 600, 400, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    const uint32_t pid = static_cast<uint32_t>(::getpid()) + 1; // a foreign process id for the pid filter
    auto internAtom = [client](const char *name) {
        xcb_intern_atom_reply_t *reply =
            xcb_intern_atom_reply(client, xcb_intern_atom(client, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : 0;
        std::free(reply);
        return atom;
    };
    xcb_change_property(client, XCB_PROP_MODE_REPLACE, window, internAtom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                        &pid);
    xcb_map_window(client, window);
    xcb_flush(client);

    QElapsedTimer wait;
    wait.start();
    bool listed = false;
    while (!listed && wait.elapsed() < 3000) {
        for (WindowId w = desktop.topWindow(); w != 0 && !listed; w = desktop.nextWindow(w))
            listed = w == window;
        if (!listed)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    if (!listed) {
        xcb_disconnect(client);
        state.SkipWithError("needs an EWMH window manager");
        return;
    }
    quint64 delivered = 0;
    const quint64 hook = desktop.installHook(windowfollow::DesktopEvent::ObjectFirst,
                                             windowfollow::DesktopEvent::ObjectLast, pid,
                                             [&](const windowfollow::DesktopHookEvent &event) {
                                                 if (event.window == window) {
                                                     ++delivered;
                                                     benchmark::DoNotOptimize(desktop.frameBounds(window));
                                                 }
                                             });
    uint32_t x = 100;
    for (auto _ : state) {
        const quint64 before = delivered;
        x = x == 100 ? 101 : 100;
        xcb_configure_window(client, window, XCB_CONFIG_WINDOW_X, &x);
        xcb_flush(client);
        while (delivered == before)
            desktop.processEvents();
    }
    desktop.removeHook(hook);
    xcb_disconnect(client);
}
BENCHMARK(BM_X11ObservationEvent)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    // The X11 measurements need the toolkit's screens: run them with QT_QPA_PLATFORM=xcb.
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
