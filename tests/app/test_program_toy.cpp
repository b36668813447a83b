// The desktop toy on the Hoverkin program itself under Xvfb, driven and read from outside through
// the X server (XTest, window grabs) as a user's desktop would: a signed-in user (the session's
// tokens in a private Secret Service, see run-with-keyring.sh) whose cat "p1" comes from the local
// fake backend with the demo package's clips under remote names with folders, as the backend sends
// them. The cat's wand rests in the panel's room; a drag pulls it along the room and out of the
// panel onto the desktop, where it lies in a window of its own; "收回小窝" from its menu puts it
// back into its dock in the room.
#include "DemoPetBackend.h"
#include "DemoPetProgram.h"

#include <ProgramRunSupport.h>
#include <RunLogs.h>
#include <X11Desktop.h>

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#ifndef HOVERKIN_PROGRAM
#error "HOVERKIN_PROGRAM must name the program under test"
#endif

using namespace petfixture;
using programrun::waitFor;

using runlogs::events;

namespace {

// Start-up of an ASan build on a loaded machine is slow; every wait is a bound, not a delay.
constexpr int StartTimeoutMs = 180000;
constexpr int StepTimeoutMs = 30000;
const QSize PanelSize(960, 640);

// The room covers the 960 x 640 panel at 0.625 of its 1536 x 1024 canvas. The toy rests at the
// dock centre (0.21, 0.84) of the room, canvas point (322.6, 838.4): the cat wand's 170-pixel
// square lies around panel point (202, 524).
const QRect DockArea(202 - 85 - 12, 524 - 85 - 12, 170 + 24, 170 + 24);
// The room where the toy may lie: clear of the pet's photo at the top left, the navigation on the
// left and the "本领" button below it, whose colours come close to the wand's.
const QRect RoomArea(100, 120, 860, 520);
// The wand's pixels: the yellow ball at the end of its stick and the magenta of its feathers,
// colours that neither the room nor the panel's page use.
constexpr int ToyPixels = 60;

bool ball(QRgb pixel)
{
    return qRed(pixel) >= 200 && qGreen(pixel) >= 170 && qBlue(pixel) <= 110 && qRed(pixel) - qBlue(pixel) >= 120;
}

bool feather(QRgb pixel)
{
    return qRed(pixel) >= 170 && qGreen(pixel) <= 120 && qBlue(pixel) >= 90 && qRed(pixel) - qGreen(pixel) >= 90;
}

struct ToyPixelCount
{
    int ball = 0;
    int feathers = 0;
    QPointF ballCentre; // mean position of the ball's pixels
};

ToyPixelCount toyPixels(const QImage &image, const QRect &area)
{
    ToyPixelCount count;
    const QRect inside = area.intersected(image.rect());
    QPointF sum;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (image.hasAlphaChannel() && qAlpha(pixel) < 200)
                continue;
            if (ball(pixel)) {
                ++count.ball;
                sum += QPointF(x, y);
            } else if (feather(pixel)) {
                ++count.feathers;
            }
        }
    }
    if (count.ball > 0)
        count.ballCentre = sum / count.ball;
    return count;
}

bool toyShown(const ToyPixelCount &count)
{
    return count.ball >= ToyPixels / 2 && count.feathers >= ToyPixels;
}

QString describe(const ToyPixelCount &count)
{
    return QStringLiteral("%1 pixels of the ball around (%2, %3), %4 of the feathers")
        .arg(count.ball)
        .arg(count.ballCentre.x(), 0, 'f', 1)
        .arg(count.ballCentre.y(), 0, 'f', 1)
        .arg(count.feathers);
}

} // namespace

class ProgramToyTest : public QObject
{
    Q_OBJECT

private:
    X11Desktop m_desktop;
    Scenario m_s;
    QTemporaryDir m_config;
    QString m_caFile;
    QProcess m_program;

    QString dataRoot() const { return m_s.data->path(); }

    int count(const char *event) const { return events(dataRoot(), QLatin1String(event)).size(); }

    std::optional<X11Desktop::Window> panelWindow() const
    {
        for (const X11Desktop::Window &window : m_desktop.windowsOfProcess(m_program.processId())) {
            if (window.geometry.size() == PanelSize)
                return window;
        }
        return std::nullopt;
    }

    // The toy's own window on the desktop: a square window with an alpha channel, larger than the
    // toy (its picture has room around it) and unlike the pet's 256-pixel one.
    std::optional<X11Desktop::Window> toyWindow() const
    {
        for (const X11Desktop::Window &window : m_desktop.windowsOfProcess(m_program.processId())) {
            const QSize size = window.geometry.size();
            if (window.viewable && window.depth == 32 && size.width() == size.height() && size.width() != 256
                && size.width() >= 200 && size.width() <= 400)
                return window;
        }
        return std::nullopt;
    }

    // The toy's menu: the 96 x 40 menu with room for its shadow (26 pixels around it).
    std::optional<X11Desktop::Window> menuWindow() const
    {
        for (const X11Desktop::Window &window : m_desktop.windowsOfProcess(m_program.processId())) {
            if (window.viewable && window.geometry.size() == QSize(96 + 52, 40 + 52))
                return window;
        }
        return std::nullopt;
    }

    // The toy's pixels in the panel's room, in panel coordinates.
    ToyPixelCount roomToy(const QRect &area = RoomArea) const
    {
        const auto panel = panelWindow();
        if (!panel)
            return {};
        const QImage picture = m_desktop.grab(panel->id);
        // HOVERKIN_KEEP_GRABS=<folder> keeps the latest picture of the room there.
        if (qEnvironmentVariableIsSet("HOVERKIN_KEEP_GRABS"))
            picture.save(QDir(qEnvironmentVariable("HOVERKIN_KEEP_GRABS")).filePath(QStringLiteral("toy-room.png")));
        return toyPixels(picture, area);
    }

    // The toy's pixels in its desktop window, in root coordinates.
    std::optional<ToyPixelCount> desktopToy() const
    {
        const auto window = toyWindow();
        if (!window)
            return std::nullopt;
        const QImage picture = m_desktop.grab(window->id);
        if (qEnvironmentVariableIsSet("HOVERKIN_KEEP_GRABS"))
            picture.save(QDir(qEnvironmentVariable("HOVERKIN_KEEP_GRABS")).filePath(QStringLiteral("toy-desktop.png")));
        ToyPixelCount count = toyPixels(picture, QRect(QPoint(0, 0), window->geometry.size()));
        count.ballCentre += window->geometry.topLeft();
        return count;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_desktop.isOpen(), "no X display");
        QVERIFY(m_config.isValid());
        m_desktop.movePointer(QPoint(8, 8));

        QVERIFY(m_s.startBackend());
        m_s.reset();
        m_caFile = QDir(m_config.path()).filePath(QStringLiteral("backend-ca.pem"));
        QVERIFY(FakeBackend::writeCertificate(m_caFile));
        const PetInfo cat = demoPetCatalogRecord();
        QCOMPARE(cat.species, QStringLiteral("cat"));
        m_s.serve(cat);
        m_s.extra = [](const FakeBackend::Request &request) -> std::optional<FakeBackend::Reply> {
            if (request.apiPath.startsWith(QLatin1String("/api/bi/")))
                return FakeBackend::Reply::envelope();
            return demoPetEndpoints(request);
        };
        QVERIFY(demoprogram::writeSignedInDataRoot(dataRoot()));

        m_program.setProcessEnvironment(
            demoprogram::environment(m_caFile, m_s.backend.telemetryUrl(), m_config.path()));
        m_program.setProcessChannelMode(QProcess::ForwardedChannels);
        m_program.start(QStringLiteral(HOVERKIN_PROGRAM), {QStringLiteral("--data-root=") + dataRoot()});
        QVERIFY(m_program.waitForStarted());
        QVERIFY2(waitFor([this] { return panelWindow().has_value(); }, StartTimeoutMs, 200), "the panel did not appear");
        QVERIFY2(m_s.waitForMarker(QStringLiteral("2.json"), QStringLiteral("p1"), StartTimeoutMs),
                 "the cat's package was not stored");
        // The cat arrives in two downloads, its required clips and then its optional ones: the
        // test starts once both are in place and no other one is under way.
        QVERIFY2(waitFor(
                     [this] {
                         const int committed = count("resource_sync_committed");
                         return committed >= 2
                                && count("resource_sync_started") <= committed + count("resource_sync_failed");
                     },
                     StartTimeoutMs, 200),
                 "the cat's downloads did not settle");
    }

    void cleanupTestCase()
    {
        if (m_program.state() != QProcess::NotRunning)
            QVERIFY(demoprogram::stop(m_program));
        m_s.finish();
    }

    // Once the cat's package is in place its wand rests in the room, at the dock of the room and
    // nowhere else, and nothing of it is on the desktop; the panel showing it is reported once.
    void theCatsToyRestsInTheRoom()
    {
        QVERIFY2(waitFor([this] { return toyShown(roomToy(DockArea)); }, StartTimeoutMs, 200),
                 qPrintable(QStringLiteral("the room does not show the wand: ") + describe(roomToy(DockArea))));
        const ToyPixelCount all = roomToy();
        const ToyPixelCount atDock = roomToy(DockArea);
        QCOMPARE(all.ball, atDock.ball);
        QVERIFY2(all.feathers - atDock.feathers <= 4, qPrintable(describe(all)));
        QVERIFY(!toyWindow());
        QVERIFY2(waitFor([this] { return count("toy_available_view") == 1; }, StepTimeoutMs, 200),
                 qPrintable(QString::number(count("toy_available_view"))));
    }

    // A drag moves the wand along the room while the pointer is inside the panel; leaving the
    // panel hands it to a window of its own on the desktop (the room no longer shows it), where it
    // stays when let go. Its menu's "收回小窝" puts it back into the room, at its dock.
    void dragOutOntoTheDesktopAndPutAway()
    {
        const auto panel = panelWindow();
        QVERIFY(panel);
        const QRect panelRect = m_desktop.geometryOf(panel->id);
        const ToyPixelCount resting = roomToy(DockArea);
        QVERIFY2(toyShown(resting), qPrintable(describe(resting)));
        const QPoint grip = panelRect.topLeft() + resting.ballCentre.toPoint();
        const int takeOuts = count("toy_take_out");
        const int putAways = count("toy_put_away");

        // Picked up by its ball and moved along the room by (40, -25).
        m_desktop.movePointer(grip);
        QTest::qWait(300);
        m_desktop.pressButton(1);
        for (int step = 1; step <= 5; ++step) {
            QTest::qWait(40);
            m_desktop.movePointer(grip + QPoint(8 * step, -5 * step));
        }
        const QPointF moved = resting.ballCentre + QPointF(40, -25);
        QVERIFY2(waitFor([&] { return (roomToy().ballCentre - moved).manhattanLength() <= 4; }, StepTimeoutMs, 100),
                 qPrintable(QStringLiteral("the wand does not follow the pointer in the room: ") + describe(roomToy())));
        QVERIFY(!toyWindow());

        // Out of the panel, on the side with more room on the screen.
        const QSize screen = m_desktop.screenSize();
        const bool right = screen.width() - panelRect.right() >= panelRect.left();
        const QPoint outside(right ? qMin(panelRect.right() + 260, screen.width() - 120) : qMax(panelRect.left() - 260, 120),
                             qBound(160, grip.y(), screen.height() - 160));
        QVERIFY2(right ? outside.x() > panelRect.right() + 110 : outside.x() < panelRect.left() - 110,
                 "no room for the toy beside the panel");
        m_desktop.movePointer(outside);
        for (int step = 1; step <= 3; ++step) {
            QTest::qWait(60);
            m_desktop.movePointer(outside + QPoint(0, 6 * step));
        }
        const QPoint dropped = outside + QPoint(0, 18);
        QVERIFY2(waitFor([this] { const auto toy = desktopToy(); return toy && toyShown(*toy); }, StepTimeoutMs, 100),
                 "no window shows the toy on the desktop");
        QVERIFY2(waitFor([this] { return roomToy().ball == 0 && roomToy().feathers <= 4; }, StepTimeoutMs, 100),
                 qPrintable(QStringLiteral("the room still shows the wand: ") + describe(roomToy())));
        m_desktop.releaseButton(1);

        // Let go, it lies on the desktop under the pointer where it was held by its ball.
        QTest::qWait(500);
        const auto lying = desktopToy();
        if (!lying || !toyShown(*lying)) {
            for (const X11Desktop::Window &window : m_desktop.windowsOfProcess(m_program.processId()))
                qWarning() << "window" << window.geometry << window.depth << window.viewable;
            QFAIL(qPrintable(QStringLiteral("the toy left the desktop when it was let go: ")
                             + (lying ? describe(*lying) : QStringLiteral("no window"))));
        }
        QVERIFY2((lying->ballCentre - QPointF(dropped)).manhattanLength() <= 8,
                 qPrintable(describe(*lying) + QStringLiteral(", pointer at (%1, %2)").arg(dropped.x()).arg(dropped.y())));
        QVERIFY(roomToy().ball == 0);
        QVERIFY2(waitFor([&] { return count("toy_take_out") == takeOuts + 1; }, StepTimeoutMs, 200),
                 qPrintable(QString::number(count("toy_take_out"))));

        // Its menu, opened on the toy, puts it away.
        QTest::qWait(300); // several hit-test ticks: the toy takes the click where it is drawn
        m_desktop.pressButton(3);
        m_desktop.releaseButton(3);
        if (!waitFor([this] { return menuWindow().has_value(); }, StepTimeoutMs, 100)) {
            for (const X11Desktop::Window &window : m_desktop.windowsOfProcess(m_program.processId()))
                qWarning() << "window" << window.geometry << window.depth << window.viewable;
            qWarning() << "pointer" << m_desktop.pointer();
            if (const auto toy = toyWindow())
                qWarning() << "takes input" << m_desktop.takesInputAt(toy->id, m_desktop.pointer() - toy->geometry.topLeft());
            QFAIL("the toy's menu did not open");
        }
        const QRect menu = m_desktop.geometryOf(menuWindow()->id);
        // The item "收回小窝": 92 x 36 inside the menu's 2-pixel padding, the menu 26 pixels in
        // from the window's left and 22 from its top.
        QTest::qWait(200);
        m_desktop.click(menu.topLeft() + QPoint(26 + 48, 22 + 20));
        QVERIFY2(waitFor([this] { return !toyWindow() && !menuWindow(); }, StepTimeoutMs, 100),
                 "the toy stays on the desktop");
        QVERIFY2(waitFor([&] { return (roomToy().ballCentre - resting.ballCentre).manhattanLength() <= 4 && toyShown(roomToy()); },
                         StepTimeoutMs, 100),
                 qPrintable(QStringLiteral("the room does not show the wand at its dock: ") + describe(roomToy())));
        QCOMPARE(count("toy_put_away"), putAways + 1);
        QCOMPARE(count("toy_take_out"), takeOuts + 1);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    ProgramToyTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_program_toy.moc"
