/*
 * Checks how a screen provider picks the available area for a point, and how PetScreenBinding
 * keeps a PetRuntimeModel's area and position in line with the screens as they change. The fake
 * provider's setScreens drives the binding directly. A queued area request from the runtime is
 * answered once the event loop runs. A last test lists the real screens through
 * QtDesktopScreenProvider.
 */
#include <runtime/DesktopScreens.h>
#include <runtime/PetRuntimeModel.h>

#include <foundation/AppSettings.h>

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The left screen loses 40 px at the bottom of its available area and is the only one with the
// third field true. The right screen's whole geometry is available.
const DesktopScreenInfo kLeft{QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1040), true};
const DesktopScreenInfo kRight{QRectF(1920, 0, 1280, 1024), QRectF(1920, 0, 1280, 1024), false};

} // namespace

class TestDesktopScreens : public QObject
{
    Q_OBJECT

private slots:
    // A point off every screen gets the nearest screen's area. (2500, 1050) is below the right
    // screen only, so it maps there. NaN and infinite points map to the left screen, the one
    // marked true.
    void areaForAPoint_data()
    {
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<QRectF>("area");
        QTest::newRow("left screen") << QPointF(100, 100) << kLeft.availableGeometry;
        QTest::newRow("right screen") << QPointF(2000, 100) << kRight.availableGeometry;
        QTest::newRow("right of everything") << QPointF(9000, 500) << kRight.availableGeometry;
        QTest::newRow("far above the left") << QPointF(-300, -5000) << kLeft.availableGeometry;
        QTest::newRow("below the right one only") << QPointF(2500, 1050) << kRight.availableGeometry;
        QTest::newRow("no position") << QPointF(qQNaN(), 0) << kLeft.availableGeometry;
        QTest::newRow("huge") << QPointF(1e12, -1e12) << kRight.availableGeometry;
        QTest::newRow("infinite") << QPointF(qInf(), 0) << kLeft.availableGeometry;
    }
    void areaForAPoint()
    {
        QFETCH(QPointF, point);
        QFETCH(QRectF, area);
        FakeDesktopScreenProvider screens;
        screens.setScreens({kLeft, kRight});
        QCOMPARE(screens.availableGeometryFor(point), area);
    }

    // With no screens, or with a screen whose available area is empty, there is no area to give.
    void noUsableScreen()
    {
        FakeDesktopScreenProvider screens;
        QCOMPARE(screens.availableGeometryFor(QPointF(0, 0)), QRectF());
        screens.setScreens({{QRectF(0, 0, 100, 100), QRectF(0, 0, 0, 0), true}});
        QCOMPARE(screens.availableGeometryFor(QPointF(0, 0)), QRectF());
    }

    // The pet is kept 256 px inside the area's right and bottom edges. On the right screen, y 900
    // becomes 1024 − 256 = 768. On the left one, x 2800 becomes 1920 − 256 = 1664, and y stays
    // 768.
    void petFollowsScreensThatComeAndGo()
    {
        QTemporaryDir dir;
        AppSettings settings(dir.path());
        PetRuntimeModel runtime(&settings, [] { return QPointF(0, 0); });
        FakeDesktopScreenProvider screens;
        PetScreenBinding binding(&runtime, &screens);
        screens.setScreens({kLeft, kRight});
        runtime.setPosition(QPointF(2800, 900)); // on the right screen, partly below it
        binding.refresh();
        QCOMPARE(runtime.availableGeometry(), kRight.availableGeometry);
        QCOMPARE(runtime.position(), QPointF(2800, 1024 - 256));

        screens.setScreens({kLeft}); // the right screen vanished: the pet comes back to the left one
        QCOMPARE(runtime.availableGeometry(), kLeft.availableGeometry);
        QCOMPARE(runtime.position(), QPointF(1920 - 256, 768));

        screens.setScreens({}); // no screen at all: the pet keeps its place
        QCOMPARE(runtime.availableGeometry(), kLeft.availableGeometry);

        // A route end asks for the area again (queued).
        screens.setScreens({{QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1000), true}});
        // A changed available area on the same screen reaches the runtime.
        QCOMPARE(runtime.availableGeometry(), QRectF(0, 0, 1920, 1000));
    }

    // The runtime's request for the area is queued, so the stale area holds until the event loop
    // runs, which QTRY_COMPARE allows.
    void refreshRequestIsAnswered()
    {
        QTemporaryDir dir;
        AppSettings settings(dir.path());
        PetRuntimeModel runtime(&settings, [] { return QPointF(0, 0); });
        FakeDesktopScreenProvider screens;
        PetScreenBinding binding(&runtime, &screens);
        screens.setScreens({kLeft});
        runtime.setAvailableGeometry(QRectF(0, 0, 800, 600)); // stale area
        runtime.animationBoundary(); // greeting over: the pet rests
        QVERIFY(runtime.executeSkillCommand("away", QRectF(0, 0, 500, 500)));
        runtime.clearRoamRoute(); // the cleared away area asks the owner for the screen area (queued)
        QCOMPARE(runtime.availableGeometry(), QRectF(0, 0, 800, 600));
        QTRY_COMPARE(runtime.availableGeometry(), kLeft.availableGeometry);
    }

    // The real provider lists one entry per Qt screen. With any screen present, even a NaN point
    // gets a valid area.
    void qtScreensAreListed()
    {
        QtDesktopScreenProvider screens;
        const QList<DesktopScreenInfo> list = screens.screens();
        QCOMPARE(list.size(), QGuiApplication::screens().size());
        if (!list.isEmpty())
            QVERIFY(screens.availableGeometryFor(QPointF(qQNaN(), qQNaN())).isValid());
    }
};

QTEST_MAIN(TestDesktopScreens)
#include "tst_desktop_screens.moc"
