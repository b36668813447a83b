// The Hoverkin program under Xvfb as a person meets it: a signed-out first run shows the control
// panel on the onboarding page; closing the panel without a tray icon ends the program in order,
// with the settings written and nothing touched at start at login.
#include <ProgramRunSupport.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <optional>

#ifndef HOVERKIN_PROGRAM
#error "HOVERKIN_PROGRAM must name the program under test"
#endif

namespace {

constexpr int RunTimeoutMs = 180000;

struct DisplayCloser
{
    void operator()(Display *display) const { XCloseDisplay(display); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

// The program maps and destroys windows while the test lists them: a window gone between the
// listing and the next request is skipped (its request fails) instead of ending the test.
int ignoreVanishedWindows(Display *, XErrorEvent *) { return 0; }

QString windowName(Display *display, Window window)
{
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    QString name;
    if (XGetWindowProperty(display, window, netName, 0, 256, False, utf8, &type, &format, &count, &after, &data)
            == Success
        && data) {
        name = QString::fromUtf8(reinterpret_cast<const char *>(data), int(count));
    }
    if (data)
        XFree(data);
    return name;
}

// The mapped top-level window titled like the panel (the pet and bubble windows are far smaller).
std::optional<Window> findPanel(Display *display)
{
    Window root = DefaultRootWindow(display);
    Window parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count))
        return std::nullopt;
    std::optional<Window> found;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable
            || attributes.width < 700)
            continue;
        if (windowName(display, children[i]) == QStringLiteral("悬宠小伴"))
            found = children[i];
    }
    if (children)
        XFree(children);
    return found;
}

std::optional<quint32> pixel(Display *display, Window window, int x, int y)
{
    XImage *image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image)
        return std::nullopt;
    const quint32 value = quint32(XGetPixel(image, 0, 0)) & 0xFFFFFFu;
    XDestroyImage(image);
    return value;
}

void sendClose(Display *display, Window window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

QJsonObject readJson(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

QJsonObject runRecord(const QString &dataRoot)
{
    const QDir diagnostics(dataRoot + QStringLiteral("/diagnostics"));
    const QStringList runs = diagnostics.entryList({QStringLiteral("run-*")}, QDir::Dirs, QDir::Name);
    return runs.size() == 1 ? readJson(diagnostics.filePath(runs.first()) + QStringLiteral("/session.json"))
                            : QJsonObject();
}

} // namespace

class ProgramPanelTest : public QObject
{
    Q_OBJECT

private slots:
    void signedOutFirstRunShowsOnboardingAndClosingQuitsInOrder()
    {
        XSetErrorHandler(ignoreVanishedWindows);
        DisplayHandle display(XOpenDisplay(nullptr));
        QVERIFY2(display, "no X display");
        QTemporaryDir data;
        QTemporaryDir config;
        QProcessEnvironment environment = programrun::offlineEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());

        QProcess program;
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::SeparateChannels);
        program.setProgram(QStringLiteral(HOVERKIN_PROGRAM));
        program.setArguments({QStringLiteral("--isolated-run"), QStringLiteral("--data-root=") + data.path()});
        program.start();
        QVERIFY(program.waitForStarted());

        // The panel appears and shows the onboarding page: white on its right half, the splash on
        // its left; the pet room's blue shows nowhere.
        std::optional<Window> panel;
        bool onboardingShown = false;
        QString seen = QStringLiteral("no panel window");
        QElapsedTimer waited;
        waited.start();
        while (!onboardingShown && waited.elapsed() < RunTimeoutMs && program.state() == QProcess::Running) {
            panel = findPanel(display.get());
            if (panel) {
                XWindowAttributes attributes;
                XGetWindowAttributes(display.get(), *panel, &attributes);
                const auto right = pixel(display.get(), *panel, attributes.width * 3 / 4, attributes.height / 6);
                const auto left = pixel(display.get(), *panel, attributes.width / 4, attributes.height / 2);
                onboardingShown = right == 0xFFFFFFu && left && *left != 0xD6EAF1u && *left != 0xFFFFFFu;
                seen = QStringLiteral("right %1, left %2").arg(right ? *right : 0u, 6, 16).arg(left ? *left : 0u, 6, 16);
            }
            if (!onboardingShown)
                QTest::qWait(50);
        }
        QVERIFY2(onboardingShown, qPrintable(QStringLiteral("the panel never showed the onboarding page: ") + seen));

        // Without a notification area, closing the panel quits.
        sendClose(display.get(), *panel);
        QVERIFY(program.waitForFinished(RunTimeoutMs));
        const QByteArray errors = program.readAllStandardError();
        QVERIFY2(!errors.contains("Sanitizer"), errors.right(6000).constData());
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QCOMPARE(runRecord(data.path()).value(QStringLiteral("outcome")).toString(), QStringLiteral("normal_exit"));

        // The guest's settings were written on the way out; a guest never touches start at login.
        const QString settingsFile = data.path() + QStringLiteral("/qt_client/users/guest/settings.json");
        QVERIFY2(QFileInfo::exists(settingsFile), qPrintable(settingsFile));
        QVERIFY(!readJson(settingsFile).isEmpty());
        QVERIFY(!QFileInfo::exists(config.path() + QStringLiteral("/autostart/quillorin.desktop")));
    }
};

QTEST_GUILESS_MAIN(ProgramPanelTest)

#include "test_program_panel.moc"
