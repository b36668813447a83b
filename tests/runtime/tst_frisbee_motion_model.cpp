/*
 * Tests the motion model for a frisbee or cat wand dragged out of a dock panel, thrown, flying
 * under gravity with friction, bouncing inside screen bounds and caught by the pet. In wand mode
 * the toy reacts to shaking instead of being thrown. The helpers script pointer samples with
 * explicit millisecond timestamps, so velocities and timers are exact. The expected numbers encode
 * the model's constants. Scale is extent/256 with a floor of 0.5 and the docked size is 200 ×
 * scale. Throws need 180 × scale px/s, gravity is 900 × scale, and friction is 0.992 per 1/60 s.
 * Steps are capped at 0.05 s, with restitution 0.55 (floor), 0.78 (walls) and 0.68 (ceiling).
 */
#include <runtime/FrisbeeMotionModel.h>

#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>

namespace {

using M = FrisbeeMotionModel;
// Screen-sized flight area used by most tests.
const QRectF kBounds(0, 0, 1920, 1080);
// Dock centre for updateDrag in unit-square coordinates; values outside the square are clamped.
const QPointF kDock(0.5, 0.5);

// Drags from the dock out of the panel and gives the toy velocity (vx, vy) with one sample 10 ms
// before the release at `release` (top-left), the sample blending 0.65 of the instantaneous speed.
void dragOut(M &m, QPointF release, QPointF velocity, qint64 t0 = 1000)
{
    // Undoes the 0.65 blend. For example, a target of (180, 0) needs an instantaneous 276.9 px/s,
    // so the drag starts 2.77 px left of the release.
    const QPointF inst = velocity / 0.65;
    const QPointF start = release - inst * 0.010;
    QVERIFY(m.beginDockedDrag(start, m.visualSize(), t0));
    // false: the pointer is outside the panel, so the release counts as a throw.
    QVERIFY(m.updateDrag(release, kDock, false, t0 + 10));
}

// Drags the wand out of the dock at (500, 500) and shakes it 40 px to and fro every 20 ms: one fast
// sample and four reversals start the play. t ends at the last sample.
void shakeIntoPlay(M &m, qint64 &t)
{
    QVERIFY(m.beginDockedDrag(QPointF(500, 500), 200, t));
    for (int i = 1; i <= 5; ++i) {
        t += 20;
        // Odd samples at x 540, even at 500: 40 px per 20 ms, i.e. 2000 px/s, reversing on each
        // sample after the first.
        QVERIFY(m.updateDrag(QPointF(i % 2 ? 540 : 500, 500), kDock, false, t));
    }
}

// Tolerance for values that go through pow and several multiplications.
bool near(double a, double b, double eps = 1e-6)
{
    return std::fabs(a - b) <= eps;
}

} // namespace

class TestFrisbeeMotionModel : public QObject
{
    Q_OBJECT

private slots:
    void scaleDependentThresholds_data()
    {
        QTest::addColumn<double>("extent");
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("dockedSize");
        QTest::newRow("256") << 256.0 << 1.0 << 200.0;
        QTest::newRow("128") << 128.0 << 0.5 << 100.0;
        QTest::newRow("64") << 64.0 << 0.5 << 100.0;
        QTest::newRow("512") << 512.0 << 2.0 << 400.0;
    }
    void scaleDependentThresholds()
    {
        QFETCH(double, extent);
        QFETCH(double, scale);
        QFETCH(double, dockedSize);
        M m;
        m.setPetExtent(extent);
        // Extent 64 gives 0.25, raised to the 0.5 floor, so it matches the 128 row.
        QCOMPARE(m.petScale(), scale);
        QCOMPARE(m.visualSize(), dockedSize);
        // Throw threshold 180 x scale: 1 % above throws, 1 % below settles.
        for (const double factor : {1.01, 0.99}) {
            // Returns the same model to the dock so each factor starts from rest.
            m.resetDocked();
            dragOut(m, QPointF(500, 500), QPointF(180.0 * scale * factor, 0));
            QVERIFY(m.endDrag(1010, kBounds));
            QCOMPARE(m.phase(), factor > 1 ? M::Flying : M::Detached);
        }
        // Gravity 900 x scale: one 10 ms step from rest adds 9 x scale px/s (times friction).
        m.resetDocked();
        dragOut(m, QPointF(500, 100), QPointF(1000, 0));
        QVERIFY(m.endDrag(1010, kBounds));
        const double vy0 = m.velocity().y();
        m.advancePhysics(0.01, kBounds);
        // 10 ms is 0.6 of a 1/60 s frame, so friction is 0.992^0.6, applied after gravity is
        // added.
        const double f = std::pow(0.992, 0.6);
        QVERIFY(near(m.velocity().y(), (vy0 + 900.0 * scale * 0.01) * f));
    }

    void refusedExtentsAndSizes()
    {
        M m;
        QSignalSpy changed(&m, &M::stateChanged);
        // Zero, negative and non-finite extents are ignored; 256 is the default, so nothing
        // changes and no signal fires.
        for (const double e : {0.0, -5.0, qQNaN(), qInf(), 256.0})
            m.setPetExtent(e);
        QCOMPARE(changed.count(), 0);
        for (const double s : {0.0, -1.0, qQNaN(), qInf()})
            QVERIFY(!m.beginDockedDrag(QPointF(0, 0), s, 0));
        // Non-finite position refused. A detached drag cannot start while docked, and update or
        // end fails with no drag in progress, all without signalling.
        QVERIFY(!m.beginDockedDrag(QPointF(qQNaN(), 0), 100, 0));
        QVERIFY(!m.beginDetachedDrag(0));
        QVERIFY(!m.updateDrag(QPointF(1, 1), kDock, true, 0));
        QVERIFY(!m.endDrag(0, kBounds));
        QCOMPARE(changed.count(), 0);
    }

    void staleOrWandReleaseNeverThrows()
    {
        M m;
        dragOut(m, QPointF(500, 500), QPointF(2000, 0));
        // The newest sample is more than 100 ms old at release, so its velocity is discarded and
        // the toy rests where it is.
        QVERIFY(m.endDrag(1010 + 101, kBounds)); // last sample 101 ms old
        QCOMPARE(m.phase(), M::Detached);
        QCOMPARE(m.velocity(), QPointF(0, 0));

        M wand;
        wand.setCatWandMode(true);
        // Wand mode never throws, even at 5000 px/s.
        dragOut(wand, QPointF(500, 500), QPointF(5000, 0));
        QVERIFY(wand.endDrag(1010, kBounds));
        QCOMPARE(wand.phase(), M::Detached);
    }

    // A pointer far outside any screen must not launch the toy for ever.
    void hugePointerJumpsGiveNoVelocity_data()
    {
        QTest::addColumn<QPointF>("jump");
        QTest::newRow("up") << QPointF(0, -1e306);
        QTest::newRow("down") << QPointF(0, 1e306);
        QTest::newRow("sideways") << QPointF(-1e306, 1e306);
        QTest::newRow("largest") << QPointF(std::numeric_limits<double>::max(), -std::numeric_limits<double>::max());
    }
    void hugePointerJumpsGiveNoVelocity()
    {
        QFETCH(QPointF, jump);
        M m;
        QVERIFY(m.beginDockedDrag(QPointF(500, 500), 200, 1000));
        QVERIFY(m.updateDrag(jump, kDock, false, 1010));
        QVERIFY(std::isfinite(m.velocity().x()) && std::isfinite(m.velocity().y()));
        QVERIFY(m.updateDrag(QPointF(500, 500), kDock, false, 1020));
        QVERIFY(std::isfinite(m.velocity().x()) && std::isfinite(m.velocity().y()));
        QVERIFY(m.endDrag(1030, kBounds));
        int steps = 0;
        // Bounded loop so a runaway flight fails the test instead of hanging it.
        while (m.flying() && steps < 100000) {
            m.advancePhysics(0.016, kBounds);
            ++steps;
        }
        QVERIFY2(!m.flying(), "still flying after 100000 steps");
        // A resting top-left up to 200 px beyond the left or top edge still counts as inside.
        QVERIFY(kBounds.adjusted(-200, -200, 0, 0).contains(m.globalTopLeft()));
    }

    // Timestamps come from the views and may be anything: differences never overflow.
    void extremeTimestamps_data()
    {
        QTest::addColumn<qint64>("first");
        QTest::addColumn<qint64>("second");
        const qint64 lo = std::numeric_limits<qint64>::min();
        const qint64 hi = std::numeric_limits<qint64>::max();
        QTest::newRow("lowest then positive") << lo << qint64(1000);
        QTest::newRow("positive then lowest") << qint64(1000) << lo;
        QTest::newRow("highest then lowest") << hi << lo;
        QTest::newRow("lowest then highest") << lo << hi;
    }
    void extremeTimestamps()
    {
        QFETCH(qint64, first);
        QFETCH(qint64, second);
        M m;
        // Each pair of extreme timestamps goes through drag, release and tracking; the test only
        // needs finite results and accepted calls.
        QVERIFY(m.beginDockedDrag(QPointF(500, 500), 200, first));
        QVERIFY(m.updateDrag(QPointF(540, 500), kDock, false, second));
        QVERIFY(std::isfinite(m.velocity().x()));
        QVERIFY(m.endDrag(second, kBounds));
        m.advanceToyTracking(first);
        m.advanceToyTracking(second);

        qint64 t = first;
        M wand;
        wand.setCatWandMode(true);
        QVERIFY(wand.beginDockedDrag(QPointF(500, 500), 200, t));
        QVERIFY(wand.updateDrag(QPointF(900, 500), kDock, false, second));
        // A 400 px jump out and back again reverses direction while timestamps run backwards.
        QVERIFY(wand.updateDrag(QPointF(500, 500), kDock, false, first));
        wand.advanceCatWandInteraction(second);
        QVERIFY(wand.endDrag(first, kBounds));
    }

    void releaseInsidePanelDocksUnlessHeld()
    {
        M m;
        QSignalSpy drag(&m, &M::dragStarted);
        QVERIFY(m.beginDockedDrag(QPointF(10, 10), 200, 0));
        QCOMPARE(drag.count(), 1);
        QVERIFY(m.dockVisualVisible());
        QVERIFY(!m.desktopWindowVisible());
        // true: inside the panel. The centre (2, -1) is clamped to (1, 0).
        QVERIFY(m.updateDrag(QPointF(20, 20), QPointF(2, -1), true, 500));
        QCOMPARE(m.dockCenter(), QPointF(1, 0));
        // Released inside the panel with nothing holding it, the toy redocks.
        QVERIFY(m.endDrag(1000, kBounds));
        QCOMPARE(m.phase(), M::Docked);

        QVERIFY(m.beginDockedDrag(QPointF(10, 10), 200, 2000));
        // The pet's interaction forces the desktop handoff even inside the panel, refuses
        // invitations, and makes the release detach instead of redocking.
        QVERIFY(m.beginPetInteraction()); // the pet took the toy during the drag
        QVERIFY(m.desktopHandoffPending());
        QVERIFY(m.desktopWindowVisible());
        QVERIFY(!m.showForInvitation(QPointF(0, 0)));
        QVERIFY(m.endDrag(3000, kBounds));
        QCOMPARE(m.phase(), M::Detached);
        QVERIFY(m.dockVisualVisible()); // still drawn by the dock until the desktop window shows it
        QVERIFY(!m.invitationAvailable());
        // The first confirmation completes the pending handoff; the second has nothing left to
        // confirm.
        QVERIFY(m.confirmDesktopFramePresented());
        QVERIFY(!m.confirmDesktopFramePresented());
        QVERIFY(!m.dockVisualVisible());
    }

    void leavingThePanelStartsTheHandoff()
    {
        M m;
        QVERIFY(m.beginDockedDrag(QPointF(10, 10), 200, 0));
        QVERIFY(!m.confirmDesktopFramePresented()); // the dock still presents the toy
        // Leaving the panel starts the handoff and shows the desktop window; coming back cancels
        // both.
        QVERIFY(m.updateDrag(QPointF(900, 10), kDock, false, 100));
        QVERIFY(m.desktopHandoffPending());
        QVERIFY(m.desktopWindowVisible());
        QVERIFY(m.updateDrag(QPointF(10, 10), kDock, true, 200)); // back inside
        QVERIFY(!m.desktopHandoffPending());
        QVERIFY(!m.desktopWindowVisible());
    }

    void flightStepIsCappedAndRefusesBadInput()
    {
        M m;
        dragOut(m, QPointF(500, 300), QPointF(400, 0));
        QVERIFY(m.endDrag(1010, kBounds));
        const QPointF p0 = m.globalTopLeft();
        const QPointF v0 = m.velocity();
        QSignalSpy changed(&m, &M::stateChanged);
        // Zero, negative and non-finite steps and a zero-width area are ignored: no signal, no
        // movement.
        for (const double dt : {0.0, -0.1, qQNaN(), qInf()})
            m.advancePhysics(dt, kBounds);
        m.advancePhysics(0.016, QRectF(0, 0, 0, 100));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(m.globalTopLeft(), p0);

        // The 0.2 s step is capped at 0.05 s, which is 3 frames, so friction is 0.992^3. Gravity
        // adds 900 × 0.05 = 45 before friction, and position then moves by the new velocity ×
        // 0.05.
        m.advancePhysics(0.2, kBounds);
        const double f = std::pow(0.992, 3.0);
        const double vx = v0.x() * f;
        const double vy = (v0.y() + 900 * 0.05) * f;
        QVERIFY(near(m.velocity().x(), vx));
        QVERIFY(near(m.velocity().y(), vy));
        QVERIFY(near(m.globalTopLeft().x(), p0.x() + vx * 0.05));
        QVERIFY(near(m.globalTopLeft().y(), p0.y() + vy * 0.05));
    }

    void floorContact_data()
    {
        QTest::addColumn<double>("downSpeed");
        QTest::addColumn<bool>("bounces");
        QTest::newRow("slow stops") << 100.0 << false;
        QTest::newRow("fast bounces") << 300.0 << true;
    }
    void floorContact()
    {
        QFETCH(double, downSpeed);
        QFETCH(bool, bounces);
        M m;
        // The floor for the top-left is the bottom edge minus the toy size.
        const double maxY = kBounds.bottom() - m.visualSize();
        dragOut(m, QPointF(500, maxY), QPointF(400, downSpeed));
        QVERIFY(m.endDrag(1010, kBounds));
        QCOMPARE(m.phase(), M::Flying);
        const QPointF v = m.velocity();
        // Released on the floor, a 1 ms step touches it at once; gravity adds only 0.9 px/s.
        m.advancePhysics(0.001, kBounds);
        QCOMPARE(m.globalTopLeft().y(), maxY);
        const double f = std::pow(0.992, 0.06);
        if (bounces) {
            QCOMPARE(m.phase(), M::Flying);
            // Fast enough to bounce, so the vertical speed is reversed at 0.55 and the horizontal
            // kept at 0.78. At 100 px/s the toy stops and rests instead.
            QVERIFY(near(m.velocity().y(), -0.55 * (v.y() + 0.9) * f));
            QVERIFY(near(m.velocity().x(), 0.78 * v.x() * f));
        } else {
            QCOMPARE(m.phase(), M::Detached);
            QCOMPARE(m.velocity(), QPointF(0, 0));
        }
    }

    void wallsAndCeilingReflect()
    {
        M m;
        // 201 px from the right edge with a 200-px toy, one 10 ms step at 1000 px/s crosses the
        // wall. The toy is pinned at right - 200, and the upward motion meets the ceiling at y 0.
        dragOut(m, QPointF(kBounds.right() - 201, 0), QPointF(1000, -500));
        QVERIFY(m.endDrag(1010, kBounds));
        const QPointF v = m.velocity();
        m.advancePhysics(0.01, kBounds);
        const double f = std::pow(0.992, 0.6);
        QCOMPARE(m.globalTopLeft(), QPointF(kBounds.right() - 200, 0));
        QVERIFY(near(m.velocity().x(), -0.78 * v.x() * f));
        // The wall reverses x at 0.78 and the ceiling turns y downward at 0.68.
        QVERIFY(near(m.velocity().y(), 0.68 * std::fabs((v.y() + 9) * f)));
    }

    void narrowBoundsPinToTheLeftLimit()
    {
        M m;
        // The opaque part is the middle half of the 200-px image, i.e. 100 px wide.
        m.setVisualOpaqueBounds(QRectF(0.25, 0.25, 0.5, 0.5));
        dragOut(m, QPointF(500, 500), QPointF(0, 0));
        QVERIFY(m.endDrag(5000, QRectF(300, 200, 50, 50)));
        // Opaque part is 100 px wide, the bounds 50: pinned to minX = 300 - 0.25 x 200.
        QCOMPARE(m.globalTopLeft(), QPointF(250, 150));
        m.setVisualOpaqueBounds(QRectF(2, 2, 1, 1)); // outside the unit square: whole image
        QCOMPARE(m.visualOpaqueBounds(), QRectF(0, 0, 1, 1));
    }

    void oneCatchPerThrowThenLanding()
    {
        M m;
        const QRectF bounds(0, 0, 4000, 2000);
        QSignalSpy catches(&m, &M::catchRequested);
        dragOut(m, QPointF(100, 600), QPointF(800, 0));
        QVERIFY(m.endDrag(1010, bounds));
        QVERIFY(m.confirmDesktopFramePresented());
        for (int i = 0; i < 2000 && m.phase() == M::Flying; ++i)
            m.advancePhysics(0.016, bounds);
        QCOMPARE(m.phase(), M::Detached);
        // A long flight ending at rest asks for exactly one catch, with true as its second
        // argument.
        QCOMPARE(catches.count(), 1);
        QCOMPARE(catches.at(0).at(1).toBool(), true);
        const QPointF center = catches.at(0).at(0).toPointF();
        // The catch point is at least 0.85 × 256 from (200, 700), the centre of the 200-px toy at
        // its release.
        QVERIFY(QLineF(center, QPointF(200, 700)).length() >= 0.85 * 256);
    }

    void catchHandOffHidesAndShowsBelowPet()
    {
        M m;
        const QRectF bounds(0, 0, 4000, 2000);
        // Taking the toy and completing the catch inside the signal ends the flight hidden, drawn
        // by neither the dock nor the desktop window.
        connect(&m, &M::catchRequested, &m, [&m] {
            QVERIFY(m.beginPetInteraction());
            m.completeCatch();
        });
        dragOut(m, QPointF(100, 600), QPointF(800, 0));
        QVERIFY(m.endDrag(1010, bounds));
        for (int i = 0; i < 200 && m.phase() == M::Flying; ++i)
            m.advancePhysics(0.016, bounds);
        QCOMPARE(m.phase(), M::CaughtHidden);
        QVERIFY(!m.dockVisualVisible() && !m.desktopWindowVisible());
        // Non-finite pet position ignored.
        m.showBelowPet(QPointF(qQNaN(), 0));
        QCOMPARE(m.phase(), M::CaughtHidden);
        m.showBelowPet(QPointF(1000, 400));
        QCOMPARE(m.phase(), M::Detached);
        // Centred under the 256-px pet less 6 px, with its top 2/3 of its size above the pet's
        // bottom: (1022, 522.67).
        QCOMPARE(m.globalTopLeft(), QPointF(1000 + (256 - 200) / 2.0 - 6, 400 + 256 - 2 * 200 / 3.0));
    }

    void flyingFrisbeeCanBeGrabbedAndDropped()
    {
        M m;
        dragOut(m, QPointF(500, 300), QPointF(600, 0));
        QVERIFY(m.endDrag(1010, kBounds));
        QVERIFY(m.beginDetachedDrag(1100));
        QCOMPARE(m.phase(), M::DraggingDetached);
        QVERIFY(m.updateDrag(QPointF(700, 300), kDock, false, 1120));
        const QPointF v = m.velocity();
        // Cancelling a desktop drag keeps the last sampled velocity and returns to flight.
        QVERIFY(m.cancelDrag(5000, kBounds)); // a cancelled desktop drag drops with its velocity
        QCOMPARE(m.phase(), M::Flying);
        QCOMPARE(m.velocity(), v);
    }

    void shakeStartsOnFourthReversal()
    {
        M m;
        m.setCatWandMode(true);
        QSignalSpy requested(&m, &M::catWandInteractionRequested);
        QVERIFY(m.beginDockedDrag(QPointF(500, 500), 200, 0));
        qint64 t = 0;
        bool right = false;
        auto shake = [&](int samples) {
            for (int i = 0; i < samples; ++i) {
                t += 20;
                right = !right;
                QVERIFY(m.updateDrag(QPointF(right ? 540 : 500, 500), kDock, false, t));
            }
        };
        shake(4); // one fast sample and three reversals
        QCOMPARE(requested.count(), 0);
        t += 1100; // a slow sample after a pause longer than 1000 ms: the next fast one restarts the count
        QVERIFY(m.updateDrag(QPointF(500, 500), kDock, false, t));
        right = false;
        shake(4);
        QCOMPARE(requested.count(), 0);
        shake(1);
        QCOMPARE(requested.count(), 1);
        QVERIFY(m.catWandInteractionInProgress());
        QVERIFY(!m.toyTrackingActive());
        QVERIFY(!m.invitationAvailable() || m.phase() != M::Detached);
        // The interaction point is the toy's top-left plus (60, 60).
        QCOMPARE(requested.at(0).at(0).toPointF(), m.globalTopLeft() + QPointF(60, 60));
    }

    void wandStopAfterHalfSecondOncePerInteraction()
    {
        M m;
        m.setCatWandMode(true);
        QSignalSpy stop(&m, &M::catWandInteractionStopRequested);
        QSignalSpy relocate(&m, &M::catWandInteractionRelocationRequested);
        qint64 t = 0;
        shakeIntoPlay(m, t);
        QVERIFY(m.catWandInteractionInProgress());
        const qint64 start = t;
        // No stop while the wand stays near the anchor, even 600 ms in.
        QVERIFY(!m.advanceCatWandInteraction(start + 600)); // wand still at the anchor
        t += 20;
        QVERIFY(m.updateDrag(QPointF(900, 500), kDock, false, t)); // far, fast, no reversal
        QCOMPARE(relocate.count(), 0);
        // Once the wand is away, stop is refused before the start and under 500 ms. It fires once
        // at 500 ms, is not repeated, and is refused again after completion.
        QVERIFY(!m.advanceCatWandInteraction(start - 1));
        QVERIFY(!m.advanceCatWandInteraction(start + 499));
        QVERIFY(m.advanceCatWandInteraction(start + 500));
        QVERIFY(!m.advanceCatWandInteraction(start + 900));
        QCOMPARE(stop.count(), 1);
        m.completeCatWandInteraction();
        QVERIFY(!m.catWandInteractionInProgress());
        QVERIFY(!m.advanceCatWandInteraction(start + 2000));
    }

    void reversalFarFromAnchorRelocates()
    {
        M m;
        m.setCatWandMode(true);
        QSignalSpy relocate(&m, &M::catWandInteractionRelocationRequested);
        qint64 t = 0;
        shakeIntoPlay(m, t);
        QVERIFY(m.catWandInteractionInProgress());
        t += 20;
        QVERIFY(m.updateDrag(QPointF(1200, 500), kDock, false, t));
        t += 20;
        QVERIFY(m.updateDrag(QPointF(900, 500), kDock, false, t)); // reversal, 360 px from the anchor
        QVERIFY(m.velocity().x() < 0);
        QCOMPARE(relocate.count(), 1);
        // The relocation point is the reversal position plus (60, 60).
        QCOMPARE(relocate.at(0).at(0).toPointF(), QPointF(900 + 60, 560));
        QVERIFY(!m.advanceCatWandInteraction(t + 499)); // the reversal restarted the clock
    }

    void trackingExpiresAfterTenSeconds()
    {
        M m;
        dragOut(m, QPointF(500, 500), QPointF(0, 0), 1000);
        QVERIFY(m.endDrag(1010, kBounds));
        QVERIFY(m.toyTrackingActive());
        // Timestamps before the release or under 10000 ms after it keep tracking; exactly 10000
        // ends it once.
        QVERIFY(!m.advanceToyTracking(-1));
        QVERIFY(!m.advanceToyTracking(1010 + 9999));
        QVERIFY(m.advanceToyTracking(1010 + 10000));
        QVERIFY(!m.toyTrackingActive());
        QVERIFY(!m.advanceToyTracking(1010 + 20000));

        M flying;
        dragOut(flying, QPointF(500, 300), QPointF(600, 0), 1000);
        QVERIFY(flying.endDrag(1010, kBounds));
        QVERIFY(!flying.advanceToyTracking(60000)); // a flight keeps the activity current
        QVERIFY(flying.toyTrackingActive());
    }

    void catWandModeChangeRedocks()
    {
        M m;
        dragOut(m, QPointF(500, 500), QPointF(0, 0));
        QVERIFY(m.endDrag(5000, kBounds));
        QSignalSpy changed(&m, &M::stateChanged);
        // Same mode again: no change and no signal.
        m.setCatWandMode(false);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(m.phase(), M::Detached);
        // Switching mode redocks the toy at the wand's dock centre.
        m.setCatWandMode(true);
        QCOMPARE(m.phase(), M::Docked);
        QCOMPARE(m.dockCenter(), QPointF(0.21, 0.84));
    }

    void invitationPlacement_data()
    {
        QTest::addColumn<bool>("catWand");
        QTest::addColumn<double>("size");
        // Invitation size is 0.68 of 200 for the frisbee and 0.85 for the wand.
        QTest::newRow("frisbee") << false << 200 * 0.68;
        QTest::newRow("cat wand") << true << 200 * 0.85;
    }
    void invitationPlacement()
    {
        QFETCH(bool, catWand);
        QFETCH(double, size);
        M m;
        m.setCatWandMode(catWand);
        // Non-finite pet position refused.
        QVERIFY(!m.showForInvitation(QPointF(qInf(), 0)));
        QVERIFY(m.showForInvitation(QPointF(100, 100)));
        QCOMPARE(m.phase(), M::Detached);
        QCOMPARE(m.visualSize(), size);
        // Same placement under the pet as showBelowPet, using the invitation size.
        QCOMPARE(m.globalTopLeft(), QPointF(100 + (256 - size) / 2 - 6, 100 + 256 - 2 * size / 3));
        // Clamping keeps the toy's bottom inside the 200-px bounds.
        m.clampToBounds(QRectF(0, 0, 200, 200));
        QVERIFY(m.globalTopLeft().y() <= 200 - size);
    }

    void extentChangeKeepsTheCentre()
    {
        M m;
        dragOut(m, QPointF(500, 500), QPointF(0, 0));
        QVERIFY(m.endDrag(5000, kBounds));
        const QPointF centre = m.globalTopLeft() + QPointF(100, 100);
        // Size grows from 200 to 400, and the top-left shifts by (-100, -100) so the centre stays
        // put.
        m.setPetExtent(512);
        QCOMPARE(m.visualSize(), 400.0);
        QCOMPARE(m.globalTopLeft() + QPointF(200, 200), centre);
    }
};

QTEST_GUILESS_MAIN(TestFrisbeeMotionModel)
#include "tst_frisbee_motion_model.moc"
