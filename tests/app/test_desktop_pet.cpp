// The demo pet on the desktop, checked on the Hoverkin program itself under Xvfb: the user finishes
// onboarding in the panel, and the pet appears at its default corner, shows its first frames,
// lets clicks through where it is transparent, takes them where it is drawn, can be dragged,
// gazes after the cursor and roams. Windows, pixels and clicks are read and driven from outside
// through the X server (XTest), as a user's desktop would.
#include <PanelPictures.h>
#include <PetPictures.h>
#include <ProgramRunSupport.h>
#include <RunLogs.h>
#include <X11Desktop.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <optional>

#ifndef HOVERKIN_PROGRAM
#error "HOVERKIN_PROGRAM must name the program under test"
#endif

namespace {

// Start-up of an ASan build on a loaded machine is slow; every wait is a bound, not a delay.
constexpr int StartTimeoutMs = 180000;
constexpr int FrameTimeoutMs = 60000;
// A walk takes the pet out over one side of the screen and back in from the other: a minute or
// more before its window stands whole on the screen again.
constexpr int RoamTimeoutMs = 240000;
constexpr int PetExtent = 256;  // the default pet scale
constexpr int CornerInset = 24; // right edge of the pet to the right edge of the screen

using petpictures::commonPoint;
using petpictures::loadedClips;
using programrun::waitFor;
using programrun::writeJson;

int differingPixels(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return -1;
    int count = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (qAbs(qAlpha(a.pixel(x, y)) - qAlpha(b.pixel(x, y))) > 64)
                ++count;
        }
    }
    return count;
}

} // namespace

class DesktopPetProgramTest : public QObject
{
    Q_OBJECT

private:
    X11Desktop m_desktop;
    QTemporaryDir m_data;
    QProcess m_program;
    X11Desktop::Window m_panel;
    X11Desktop::Window m_pet;

    QList<X11Desktop::Window> windows() const { return m_desktop.windowsOfProcess(m_program.processId()); }

    std::optional<X11Desktop::Window> petWindow() const
    {
        for (const X11Desktop::Window &window : windows()) {
            if (window.depth == 32 && window.geometry.width() == PetExtent && window.geometry.height() == PetExtent)
                return window;
        }
        return std::nullopt;
    }

    QPoint petCorner() const
    {
        const QSize screen = m_desktop.screenSize();
        return QPoint(screen.width() - PetExtent - CornerInset, screen.height() - PetExtent);
    }

    static bool drawn(QRgb pixel) { return petpictures::drawn(pixel); }
    static bool clear(QRgb pixel) { return petpictures::clear(pixel); }

    // Grabs some frames apart, once the pet rests in a standing or sitting loop (its reactions to
    // the last clicks are over), so a point picked from all of them lies where the pet stays.
    QList<QImage> restingGrabs()
    {
        waitFor(
            [this] {
                const QStringList clips = loadedClips(m_data.path());
                return !clips.isEmpty() && clips.last().startsWith(QLatin1String("Standby_"));
            },
            20000, 200);
        QList<QImage> images{m_desktop.grab(m_pet.id)};
        for (int i = 0; i < 3; ++i) {
            QTest::qWait(200);
            images.append(m_desktop.grab(m_pet.id));
        }
        return images;
    }

    // Presses on a drawn point of the resting pet, moves the cursor by offset in small steps and
    // releases: true when the pet was lifted and let go where the cursor went.
    bool liftAndDrop(const QPoint &offset)
    {
        const auto point = commonPoint(restingGrabs(), drawn, QPoint(PetExtent / 3, PetExtent / 2),
                                       QPoint(PetExtent * 2 / 3, PetExtent - 16));
        if (!point)
            return false;
        const QRect before = m_desktop.geometryOf(m_pet.id);
        const QPoint start = before.topLeft() + *point;
        m_desktop.movePointer(start);
        QTest::qWait(300);
        m_desktop.pressButton();
        for (int step = 1; step <= 8; ++step) {
            m_desktop.movePointer(start + offset * step / 8);
            QTest::qWait(30);
        }
        const bool lifted =
            waitFor([&] { return m_desktop.geometryOf(m_pet.id).topLeft() != before.topLeft(); }, 10000);
        m_desktop.releaseButton();
        waitUntilStill();
        return lifted;
    }

    // Waits until the pet has stood still for a second: a loaded program may still be carrying
    // out moves that the cursor made well before.
    bool waitUntilStill()
    {
        QRect last = m_desktop.geometryOf(m_pet.id);
        QElapsedTimer still;
        still.start();
        return waitFor(
            [&] {
                if (const QRect now = m_desktop.geometryOf(m_pet.id); now != last) {
                    last = now;
                    still.restart();
                }
                return still.elapsed() >= 1000;
            },
            FrameTimeoutMs, 100);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_desktop.isOpen(), "no X display");
        QVERIFY(m_data.isValid());
        // Everything the program maps later lies above the catcher.
        m_desktop.openCatcher();
        m_desktop.movePointer(QPoint(40, 40));

        // A guest who lets the pet walk on the desktop.
        QVERIFY(writeJson(m_data.filePath(QStringLiteral("qt_client/users/guest/settings.json")),
                          {{QStringLiteral("user_id"), QStringLiteral("guest")},
                           {QStringLiteral("desktop_walk_enabled"), true}}));

        m_program.setProcessChannelMode(QProcess::ForwardedChannels);
        m_program.setProcessEnvironment(programrun::offlineEnvironment());
        m_program.start(QStringLiteral(HOVERKIN_PROGRAM),
                        {QStringLiteral("--isolated-run"), QStringLiteral("--data-root=") + m_data.path()});
        QVERIFY(m_program.waitForStarted());

        QVERIFY2(waitFor(
                     [this] {
                         for (const X11Desktop::Window &window : windows()) {
                             if (window.geometry.width() >= 600 && window.geometry.height() >= 400) {
                                 m_panel = window;
                                 return true;
                             }
                         }
                         return false;
                     },
                     StartTimeoutMs, 200),
                 "the control panel did not appear");
    }

    void cleanupTestCase()
    {
        if (m_program.state() != QProcess::NotRunning) {
            m_program.terminate();
            if (!m_program.waitForFinished(30000)) {
                m_program.kill();
                m_program.waitForFinished();
            }
        }
    }

    // A case that failed while the button was down (a drag) lets it go, so the next case starts
    // with the pointer free rather than carrying the pet along.
    void cleanup()
    {
        if (QTest::currentTestFailed())
            m_desktop.releaseButton();
    }

    // A signed-out first run shows onboarding in the panel and keeps the pet off the desktop.
    void onboardingComesFirst()
    {
        QVERIFY(!petWindow().has_value());

        // The onboarding page's "开始体验" button.
        std::optional<QPoint> button;
        QVERIFY2(waitFor(
                     [&] {
                         button = panelpictures::onboardingButton(m_desktop.grab(m_panel.id));
                         return button.has_value();
                     },
                     FrameTimeoutMs, 250),
                 "no onboarding button in the panel");
        QVERIFY(!petWindow().has_value());
        // Looked up by its title, as outside tools find a program's window, the panel is the one
        // window so named: none of the program's hidden helper windows carries its title.
        QCOMPARE(m_desktop.windowsTitled(QStringLiteral("悬宠小伴")).size(), 1);
        QCOMPARE(m_desktop.title(m_panel.id), QStringLiteral("悬宠小伴"));
        m_desktop.click(m_panel.geometry.topLeft() + *button);
    }

    void petAppearsAtItsCorner()
    {
        QVERIFY2(waitFor(
                     [this] {
                         if (const auto pet = petWindow()) {
                             m_pet = *pet;
                             return true;
                         }
                         return false;
                     },
                     FrameTimeoutMs, 100),
                 "the pet window did not appear after onboarding");
        QCOMPARE(m_pet.geometry.topLeft(), petCorner());

        // Its first frames: the pet is drawn in the middle, the corners stay transparent.
        QVERIFY2(waitFor(
                     [this] {
                         const QImage image = m_desktop.grab(m_pet.id);
                         return !image.isNull() && drawn(image.pixel(PetExtent / 2, PetExtent * 2 / 3))
                                && clear(image.pixel(2, 2)) && clear(image.pixel(PetExtent - 3, 2));
                     },
                     FrameTimeoutMs, 100),
                 "the pet's first frames were not drawn");
    }

    void transparentPixelsLetClicksThrough()
    {
        const auto point = commonPoint(restingGrabs(), clear, QPoint(8, 8), QPoint(PetExtent / 3, PetExtent / 3));
        QVERIFY(point.has_value());
        const QPoint global = m_desktop.geometryOf(m_pet.id).topLeft() + *point;
        // The hit test follows the cursor: resting on a transparent pixel, it makes the window
        // transparent to input there.
        m_desktop.movePointer(global);
        QVERIFY2(waitFor([&] { return !m_desktop.takesInputAt(m_pet.id, *point); }, FrameTimeoutMs),
                 "the pet window kept taking input over its transparent pixel");
        m_desktop.takeCaughtPresses();
        // The hit test runs every 33 ms on the latest frame: a click that comes while a frame drawn
        // at the point is the latest may still be taken, and is then made again.
        QVERIFY2(waitFor(
                     [&] {
                         m_desktop.click(global);
                         QTest::qWait(100);
                         return m_desktop.takeCaughtPresses().contains(global);
                     },
                     FrameTimeoutMs, 100),
                 "a click on a transparent pixel did not reach the window below");
    }

    // A press on a point the pet draws is the pet's. The hit test follows the cursor: once the
    // cursor rests on a drawn point, the pet window takes input there (the X server's input shape
    // of the window covers it) and a press goes to the pet, not to the window below. The pet lives
    // meanwhile: when it moved, changed its clip (its approach to the screen, for one, lets every
    // press through) or stopped drawing the point or taking input there around the press, the try
    // says nothing and the test tries again.
    void drawnPixelsTakeClicks()
    {
        QString seen;
        for (int attempt = 0; attempt < 5; ++attempt) {
            const auto point = commonPoint(restingGrabs(), drawn, QPoint(PetExtent / 3, PetExtent / 2),
                                           QPoint(PetExtent * 2 / 3, PetExtent - 16));
            if (!point) {
                seen = QStringLiteral("no point drawn in every grab");
                continue;
            }
            const QRect before = m_desktop.geometryOf(m_pet.id);
            const QPoint global = before.topLeft() + *point;
            const auto petStillDraws = [&] {
                const QImage image = m_desktop.grab(m_pet.id);
                return m_desktop.geometryOf(m_pet.id) == before && !image.isNull() && drawn(image.pixel(*point));
            };
            const QStringList clips = loadedClips(m_data.path());
            m_desktop.movePointer(global);
            const bool takesInput = waitFor([&] { return m_desktop.takesInputAt(m_pet.id, *point); }, FrameTimeoutMs);
            const bool drawnBefore = petStillDraws();
            m_desktop.takeCaughtPresses();
            m_desktop.click(global);
            const QList<QPoint> caught = m_desktop.takeCaughtPresses();
            const bool takesInputAfter = m_desktop.takesInputAt(m_pet.id, *point);
            const bool drawnAfter = petStillDraws();
            if (takesInput && caught.isEmpty())
                return;
            const bool sameClip = loadedClips(m_data.path()) == clips;
            seen = QStringLiteral("takes input %1 and after %2, drawn before %3 and after %4, presses below %5, "
                                  "clips %6")
                       .arg(takesInput)
                       .arg(takesInputAfter)
                       .arg(drawnBefore)
                       .arg(drawnAfter)
                       .arg(caught.size())
                       .arg(loadedClips(m_data.path()).join(u','));
            if (drawnBefore && drawnAfter && sameClip) {
                QVERIFY2(takesInput,
                         qPrintable(QStringLiteral("the pet window took no input over its drawn pixel: ") + seen));
                QVERIFY2(!takesInputAfter || caught.isEmpty(),
                         qPrintable(QStringLiteral("the pet let a press on its drawn pixel through: ") + seen));
            }
        }
        QFAIL(qPrintable(QStringLiteral("no try met the pet drawing the point: ") + seen));
    }

    // Held, the pet follows the cursor and keeps its offset to it; released, it stays where it was
    // dropped. A press while the pet still plays its reaction to the last click does not lift it
    // (nor does one that misses the pet while it walks): like a person, the test tries again.
    void petCanBeDragged()
    {
        // Up and to the left, clear of the panel (still open on the sign-in page at the top left).
        const QPoint offset(-300, -300);
        QRect before;
        bool lifted = false;
        for (int attempt = 0; attempt < 8 && !lifted; ++attempt) {
            if (attempt > 0)
                QTest::qWait(2000);
            const auto point = commonPoint(restingGrabs(), drawn, QPoint(PetExtent / 3, PetExtent / 2),
                                           QPoint(PetExtent * 2 / 3, PetExtent - 16));
            if (!point)
                continue;
            before = m_desktop.geometryOf(m_pet.id);
            const QPoint start = before.topLeft() + *point;
            m_desktop.movePointer(start);
            QTest::qWait(300);
            m_desktop.pressButton();
            for (int step = 1; step <= 20; ++step) {
                m_desktop.movePointer(start + offset * step / 20);
                QTest::qWait(30);
            }
            // Walking keeps the pet on its row: a pet that rose was lifted. (A slow program may
            // take the cursor's later position as the grip, so how far it rose says little.)
            lifted = waitFor([&] { return m_desktop.geometryOf(m_pet.id).y() < before.y() - 20; }, 10000);
            if (!lifted)
                m_desktop.releaseButton();
        }
        QVERIFY2(lifted, qPrintable(QStringLiteral("the pet stayed at (%1, %2)")
                                        .arg(m_desktop.geometryOf(m_pet.id).x())
                                        .arg(m_desktop.geometryOf(m_pet.id).y())));

        // Still held: once it has caught up with the cursor, a further move carries the pet by
        // exactly as much. Whether it has caught up shows only as the pet standing still, and a
        // loaded machine may also hold the pet still while it lags: the pet's offset to the cursor
        // is read afresh for each further move, and one move that ends at that offset shows it
        // kept. One that ends elsewhere is tried again from there (a pet that does not keep its
        // offset misses every time).
        const QList<QPoint> furtherMoves{QPoint(-100, -60), QPoint(80, -50), QPoint(-60, 70)};
        QString missed;
        bool kept = false;
        for (const QPoint &further : furtherMoves) {
            QVERIFY(waitUntilStill());
            const QPoint from = m_desktop.pointer();
            const QPoint expected = m_desktop.geometryOf(m_pet.id).topLeft() + further;
            for (int step = 1; step <= 4; ++step) {
                m_desktop.movePointer(from + further * step / 4);
                QTest::qWait(30);
            }
            kept = waitFor([&] { return m_desktop.geometryOf(m_pet.id).topLeft() == expected; }, 20000);
            if (kept)
                break;
            missed += QStringLiteral(" (%1, %2) for (%3, %4);")
                          .arg(m_desktop.geometryOf(m_pet.id).x())
                          .arg(m_desktop.geometryOf(m_pet.id).y())
                          .arg(expected.x())
                          .arg(expected.y());
        }
        QVERIFY2(kept, qPrintable(QStringLiteral("the pet did not keep its offset to the cursor:") + missed));

        const QPoint dropped = m_desktop.geometryOf(m_pet.id).topLeft();
        m_desktop.releaseButton();
        QTest::qWait(500);
        QCOMPARE(m_desktop.geometryOf(m_pet.id).topLeft(), dropped);
        QVERIFY(dropped != before.topLeft());
    }

    // Left alone, with the cursor away from it, the pet walks along its row now and then, never
    // leaving the row by itself. Its behaviour may decide to walk only while it stands (every 20
    // to 40 s, one time in two), and after a minute it sits down and later lies down: like a
    // person waiting for it to walk, the test lifts it onto its feet again whenever it is no
    // longer standing (a vertical lift, so only walking moves it sideways).
    void petRoams()
    {
        const QPoint away(m_desktop.screenSize().width() - 8, 8);
        m_desktop.movePointer(away);
        QRect start = m_desktop.geometryOf(m_pet.id);
        bool leftItsRow = false;
        int lifts = 0;
        QElapsedTimer sinceLift;
        sinceLift.start();
        QVERIFY2(waitFor(
                     [&] {
                         const QRect pet = m_desktop.geometryOf(m_pet.id);
                         leftItsRow = leftItsRow || pet.y() != start.y();
                         if (pet.x() != start.x())
                             return true;
                         const QStringList clips = loadedClips(m_data.path());
                         const bool standing = !clips.isEmpty() && clips.last() == QLatin1String("Standby_2");
                         const bool resting = !clips.isEmpty() && clips.last().startsWith(QLatin1String("Standby_"));
                         if (!standing && resting && sinceLift.elapsed() > 10000) {
                             if (liftAndDrop(QPoint(0, -40)))
                                 ++lifts;
                             m_desktop.movePointer(away);
                             sinceLift.restart();
                             start = m_desktop.geometryOf(m_pet.id);
                             leftItsRow = false;
                         }
                         return false;
                     },
                     420000, 250),
                 qPrintable(QStringLiteral("lifted %1 times; clips %2")
                                .arg(lifts)
                                .arg(loadedClips(m_data.path()).join(u','))));
        QVERIFY(!leftItsRow);
    }

    // Sitting, the pet follows a moving cursor with its eyes (the gaze clip, whose picture depends
    // on where the cursor is): the cursor keeps sweeping beside the pet until the pet sits and
    // gazes, then the picture with the cursor on its left differs from the one on its right.
    void petGazesAfterTheCursor()
    {
        bool gazed = false;
        int sweep = 0;
        // Sweeps the cursor to the given side of the pet in small steps, so it keeps moving.
        const auto sweepTo = [this](int side) {
            const QPoint centre = m_desktop.geometryOf(m_pet.id).center();
            const QPoint from = m_desktop.pointer();
            const QPoint to = centre + QPoint(side * 420, 0);
            for (int step = 1; step <= 6; ++step) {
                m_desktop.movePointer(from + (to - from) * step / 6);
                QTest::qWait(40);
            }
        };
        QVERIFY2(waitFor(
                     [&] {
                         sweepTo(sweep++ % 2 ? 1 : -1);
                         const QStringList clips = loadedClips(m_data.path());
                         if (clips.isEmpty() || clips.last() != QLatin1String("mouse_follow"))
                             return false;
                         sweepTo(-1);
                         const QImage lookingLeft = m_desktop.grab(m_pet.id);
                         sweepTo(1);
                         const QImage lookingRight = m_desktop.grab(m_pet.id);
                         gazed = differingPixels(lookingLeft, lookingRight) > 50;
                         return gazed;
                     },
                     300000, 10),
                 qPrintable(QStringLiteral("clips %1").arg(loadedClips(m_data.path()).join(u','))));
    }

    // Every window of the program is titled with its display name.
    void windowsCarryTheDisplayName()
    {
        const QList<X11Desktop::Window> mapped = windows();
        QVERIFY(!mapped.isEmpty());
        for (const X11Desktop::Window &window : mapped)
            QCOMPARE(m_desktop.title(window.id), QStringLiteral("悬宠小伴"));
    }

    // Xvfb runs no compositing manager: the X server shows what a window leaves transparent as
    // black. The pet window is cut to the pet, so on the screen the white window below shows
    // around it and the pet itself is drawn. A compositing manager (xcompmgr) that starts gets the
    // window whole; when it ends the window is cut again.
    void petWindowIsCutWithoutACompositor()
    {
        // The screen around and on the pet: the window's top corners show the window below, its
        // middle shows the pet. It is judged while the whole window is on the screen (not while
        // the pet walks out over an edge).
        const auto shownCut = [this] {
            const QRect frame = m_desktop.geometryOf(m_pet.id);
            const QImage screen = m_desktop.grabScreen(frame);
            if (screen.size() != frame.size())
                return false;
            const auto white = [&](int x0, int y0) {
                for (int y = y0; y < y0 + 16; ++y)
                    for (int x = x0; x < x0 + 16; ++x)
                        if (qGray(screen.pixel(x, y)) < 250)
                            return false;
                return true;
            };
            int drawn = 0;
            for (int y = PetExtent / 3; y < PetExtent - 16; ++y)
                for (int x = PetExtent / 4; x < PetExtent * 3 / 4; ++x)
                    drawn += qGray(screen.pixel(x, y)) < 250;
            return white(2, 2) && white(PetExtent - 18, 2) && drawn > 500;
        };
        QRect extents;
        QVERIFY2(waitFor([&] { return m_desktop.boundingShaped(m_pet.id, &extents); }, FrameTimeoutMs),
                 "the pet window was not cut without a compositing manager");
        QVERIFY(QRect(0, 0, PetExtent, PetExtent).contains(extents));
        QVERIFY2(waitFor(shownCut, RoamTimeoutMs, 250), "the pet sits on a black square");

        QProcess manager;
        manager.start(QStringLiteral("xcompmgr"), {});
        QVERIFY2(manager.waitForStarted(), "xcompmgr is not installed (scripts/setup installs it)");
        QVERIFY2(waitFor([&] { return !m_desktop.boundingShaped(m_pet.id); }, FrameTimeoutMs),
                 "the pet window stayed cut under a compositing manager");
        manager.terminate();
        QVERIFY(manager.waitForFinished(30000));
        QVERIFY2(waitFor([&] { return m_desktop.boundingShaped(m_pet.id) && shownCut(); }, RoamTimeoutMs, 250),
                 "the pet window was not cut again after the compositing manager ended");
    }
};

QTEST_GUILESS_MAIN(DesktopPetProgramTest)
#include "test_desktop_pet.moc"
