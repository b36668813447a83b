/*
 * Drives the pet runtime model on its real behaviour engine and checks what the model adds around
 * it: position, extent and screen-area rules, walk routes and their segment timings, drags, toy
 * interactions, gaze cells, skill commands and screen approaches. The Fixture builds one model
 * whose cursor provider reads a field the test moves, records signals by name in log, and settles
 * the engine before the test begins. Tests advance time with ticks carrying fixed draws and play
 * clip ends with animationBoundary. One test replays the same draws on a bare engine and requires
 * identical choices tick for tick.
 */
#include <runtime/PetRuntimeModel.h>

#include <foundation/AppSettings.h>
#include <media/ClipVocabulary.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <limits>
#include <random>

namespace {

using Posture = PetV5Behavior::Posture;
using State = PetStateMachine::State;

// Adds the cat-wand wave clip and the away exit clip, both used below, to the canonical names.
QStringList allClips()
{
    QStringList clips = pawsel::canonicalAnimationNames();
    clips << "Interaction_1_wave_paw" << "Health_1_exit";
    return clips;
}

// The runtime of one pet on the real behaviour engine, with a settings object that never touches
// the disk and a cursor the test moves.
struct Fixture
{
    // The directory is declared before the settings, so it exists when they are built and is
    // destroyed after them.
    QTemporaryDir dir;
    AppSettings settings{dir.path()};
    QPointF cursor{500, 500};
    std::unique_ptr<PetRuntimeModel> m;
    QStringList log;

    explicit Fixture(bool activity = false, bool withClips = true)
    {
        // The provider reads the cursor field on every call, so a test moves the pointer just by
        // assigning to f.cursor.
        m = std::make_unique<PetRuntimeModel>(&settings, [this] { return cursor; });
        // Builds a slot that appends the given name to log.
        auto note = [this](const char *name) { return [this, name] { log << name; }; };
        QObject::connect(m.get(), &PetRuntimeModel::interactionIntent, note("intent"));
        QObject::connect(m.get(), &PetRuntimeModel::playbackFailed, note("failed"));
        QObject::connect(m.get(), &PetRuntimeModel::animationBoundaryReached, note("boundary"));
        QObject::connect(m.get(), &PetRuntimeModel::frisbeeCatchCompleted, note("catchCompleted"));
        QObject::connect(m.get(), &PetRuntimeModel::catWandInteractionCompleted, note("wandCompleted"));
        QObject::connect(m.get(), &PetRuntimeModel::availableGeometryRefreshRequested, note("refresh"));
        QObject::connect(m.get(), &PetRuntimeModel::toyInteractionCompleted,
                         [this](const QString &a) { log << "toy:" + a; });
        QObject::connect(m.get(), &PetRuntimeModel::interactionAccepted,
                         [this](const QString &t, const QString &a) { log << "accepted:" + t + ":" + a; });
        QObject::connect(m.get(), &PetRuntimeModel::screenApproachEvent,
                         [this](const QString &e, const QString &r) { log << e + ":" + r; });
        if (withClips)
            m->setAvailableAnimationClips(allClips());
        // Enabling desktop walks, the full package and walk assets puts the engine in its Activity
        // loop, where it can choose walks.
        if (activity) {
            settings.setDesktopWalkEnabled(true);
            m->configureAnimationPackage(true, true);
            m->setWalkAssetsAvailable(true);
        }
        // Settling before clearing the log means each test sees only the signals it causes.
        settle();
        log.clear();
    }

    // Plays clip ends until the engine rests in a stable clip with nothing queued.
    void settle()
    {
        // Plays at most ten clip ends and stops early once the engine is stable with no transition
        // queued.
        for (int i = 0; i < 10 && !(m->behavior().stable() && !m->behavior().transitionPending()); ++i)
            m->animationBoundary();
    }

    // One-second ticks with fixed draws until the predicate holds; false when it never did.
    template <typename Pred>
    bool tickUntil(Pred pred, double interval, double action, int maxTicks = 200)
    {
        // Every tick passes 1000 ms with the same interval and action draws.
        for (int i = 0; i < maxTicks; ++i) {
            m->tick(1000, interval, action, false);
            if (pred())
                return true;
        }
        return false;
    }

    // Starts a walk from the given position (Activity loop): the route's outbound segment.
    bool startWalk(QPointF from, double interval = 0.0)
    {
        // With action 0, the interval draw alone sets the walk speed.
        m->setPosition(from);
        return tickUntil([this] { return m->behavior().roaming(); }, interval, 0.0);
    }

    // Plays the walk's start clips until the walking loop is on screen.
    bool reachWalkLoop()
    {
        // A walk opens with start clips; up to five clip ends are played to reach the walking
        // loop.
        for (int i = 0; i < 5 && !m->roamingMovementActive(); ++i)
            m->animationBoundary();
        return m->roamingMovementActive();
    }

    bool queueApproach()
    {
        // Approaches need the flag and an on-screen position; ticking with interval 0.5 queues
        // one, and a clip end starts it.
        m->setScreenApproachEnabled(true);
        m->setPosition(QPointF(400, 300));
        if (!tickUntil([this] { return m->behavior().screenApproachPending(); }, 0.5, 0.0))
            return false;
        m->animationBoundary();
        return m->screenApproaching();
    }
};

} // namespace

class TestPetRuntimeModel : public QObject
{
    Q_OBJECT

private slots:
    void startsTheFullLoopWithGreeting()
    {
        QTemporaryDir dir;
        AppSettings settings(dir.path());
        PetRuntimeModel m(&settings, [] { return QPointF(10, 10); });
        // The full loop opens on Base_1, at the default position (40, 40), in a 1920 × 1080 area
        // until a real screen is reported.
        QCOMPARE(m.animationClip(), QString("Base_1"));
        QCOMPARE(m.position(), QPointF(40, 40));
        QCOMPARE(m.availableGeometry(), QRectF(0, 0, 1920, 1080));
        QCOMPARE(m.petExtent(), 256.0); // the settings' default scale 0.5
        QCOMPARE(m.mouseAtlasFrame(), 1);
        QVERIFY(m.pointerMotion().hasReference());
        // The pointer reference is taken from the cursor provider at construction.
        QCOMPARE(m.pointerMotion().referencePoint(), QPointF(10, 10));
        QCOMPARE(m.screenApproachFogBounds(), QRectF(0.1, 0.05, 0.8, 0.8));
        QCOMPARE(m.screenApproachFogOffset(), QPointF(25, 20));
        QVERIFY(!m.autonomousRoamEnabled());
        settings.setDesktopWalkEnabled(true);
        // The roam flag follows the desktop-walk setting immediately.
        QVERIFY(m.autonomousRoamEnabled());
    }

    // The tick hands the engine exactly the documented arguments: the same draws, the derived unit
    // frac(1.61803398875 x action), the pointer-motion flag and the context flags. A bare engine
    // driven with those arguments must make the same choices, tick for tick.
    void tickPassesTheDocumentedArgumentsToTheEngine()
    {
        Fixture f(true);
        // Approaches are enabled so the context's screenApproachAllowed flag takes part in the
        // comparison.
        f.m->setScreenApproachEnabled(true);
        f.m->setPosition(QPointF(600, 400));
        // The bare engine is set up like Fixture(true): a full loop with greeting, the same clips,
        // the Activity loop, and the same settling.
        PetV5Behavior engine;
        engine.startFullLoop(true);
        engine.setAvailableClips(allClips());
        engine.setLoopType(PetV5Behavior::LoopType::Activity, true);
        for (int i = 0; i < 10 && !(engine.stable() && !engine.transitionPending()); ++i)
            engine.animationBoundary();
        QCOMPARE(engine.clipName(), f.m->animationClip());

        // The 3 px threshold matches the model's own tracker, so both see the same movement flags.
        PetPointerMotionTracker tracker(3);
        tracker.reset(f.cursor);
        // A fixed seed makes any divergence reproducible.
        std::mt19937_64 random(5);
        std::uniform_real_distribution<double> unit(-0.2, 1.2); // also outside [0, 1]
        const quint64 firstRevision = engine.playbackRevision();
        bool walked = false;
        for (int i = 0; i < 3000; ++i) {
            // unit(random) × 5 − 2.5 ranges over [−3.5, 3.5) px per axis, so some steps cross the
            // 3 px threshold and others do not.
            f.cursor += QPointF(unit(random) * 5 - 2.5, unit(random) * 5 - 2.5);
            const double interval = unit(random);
            const double action = unit(random);
            // Draws outside [0, 1] are clamped before use. The derived unit is fmod(1.61803398875
            // × a, 1), so a = 0.5 gives 0.809 and a = 1 gives 0.618.
            const double a = std::clamp(action, 0.0, 1.0);
            PetV5Behavior::AdvanceContext context;
            context.mouseMovementAboveThreshold = tracker.observe(f.cursor);
            context.walkAssetsAvailable = true;
            context.decorrelateCheckGroups = true;
            context.autonomousRoamEnabled = true;
            context.screenApproachAllowed = f.m->screenApproachAllowed();
            const bool expected = engine.advance(100, std::clamp(interval, 0.0, 1.0),
                                                 std::fmod(1.61803398875 * a, 1.0), a, context);
            const bool changed = f.m->tick(100, interval, action, false);
            QCOMPARE(f.m->animationClip(), engine.clipName());
            QCOMPARE(f.m->playbackRevision(), engine.playbackRevision());
            QCOMPARE(f.m->behavior().queuedClips(), engine.queuedClips());
            // Whenever the engine reports a change, the model must report one too. The model may
            // also report changes of its own.
            QVERIFY(changed || !expected);
            walked = walked || engine.roaming();
            // Every twentieth tick both sides get the same clip end, but only while the engine is
            // mid-chain.
            if (i % 20 == 19 && (!engine.stable() || engine.transitionPending())) {
                engine.animationBoundary();
                f.m->animationBoundary();
            }
        }
        qInfo() << "clips played" << engine.playbackRevision() - firstRevision << "walked" << walked;
        // At least twenty clips and one walk show that the replay covered more than an idle loop.
        QVERIFY(engine.playbackRevision() - firstRevision > 20);
        QVERIFY(walked);
    }

    void extentFromScale_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("extent");
        // The rows pin a curve through (0, 128), (0.5, 256) and (1, 512), with 0.25 → 192 and 0.75
        // → 384 halfway along each half. Scales above 1 stay at 512; negative or NaN scales give
        // 128.
        QTest::newRow("0") << 0.0 << 128.0;
        QTest::newRow("0.25") << 0.25 << 192.0;
        QTest::newRow("0.5") << 0.5 << 256.0;
        QTest::newRow("0.75") << 0.75 << 384.0;
        QTest::newRow("1") << 1.0 << 512.0;
        QTest::newRow("3") << 3.0 << 512.0;
        QTest::newRow("negative") << -1.0 << 128.0;
        QTest::newRow("not a number") << qQNaN() << 128.0;
    }
    void extentFromScale()
    {
        QFETCH(double, scale);
        QFETCH(double, extent);
        QCOMPARE(PetRuntimeModel::extentForScale(scale), extent);
    }

    void extentOverride()
    {
        Fixture f;
        QSignalSpy spy(f.m.get(), &PetRuntimeModel::petExtentChanged);
        // An extent below 1 reads back as 1.
        f.m->setPetExtent(0.5);
        QCOMPARE(f.m->petExtent(), 1.0);
        f.m->setPetExtent(300);
        f.m->setPetExtent(300);
        // Two signals: 0.5 → 1 and 1 → 300. Repeating 300 emits nothing.
        QCOMPARE(spy.count(), 2);
        // Infinity also reads back as 1, replacing 300.
        f.m->setPetExtent(qInf());
        QCOMPARE(f.m->petExtent(), 1.0);
    }

    void scaleChangeReclampsAndCancelsApproach()
    {
        Fixture f;
        QVERIFY(f.queueApproach());
        f.m->setPosition(QPointF(1700, 300)); // aborts with position_changed; a fresh approach follows
        QSignalSpy pos(f.m.get(), &PetRuntimeModel::positionChanged);
        f.settings.setPetScale(1.0); // extent 512: x at most 1920 - 512
        QCOMPARE(f.m->petExtent(), 512.0);
        // Extent 512 leaves x at most 1920 − 512 = 1408, so x 1700 becomes 1408 and y stays.
        QCOMPARE(f.m->position(), QPointF(1408, 300));
        // The re-clamp emits exactly one position change.
        QCOMPARE(pos.count(), 1);
        QVERIFY(f.log.contains("screen_approach_aborted:position_changed"));
    }

    void tickGates_data()
    {
        QTest::addColumn<int>("gate");
        QTest::newRow("suspended") << 0;
        QTest::newRow("asset blocked") << 1;
        QTest::newRow("toy invitation") << 2;
        QTest::newRow("skill away") << 3;
    }
    void tickGates()
    {
        QFETCH(int, gate);
        Fixture f;
        switch (gate) {
        // Suspension, an asset block, a toy invitation and the away skill each freeze the tick.
        case 0: f.m->setSuspended(true); break;
        case 1: f.m->setAssetBlocked(true); break;
        case 2: QVERIFY(f.m->beginToyInvitation()); break;
        case 3: QVERIFY(f.m->executeSkillCommand("away", QRectF())); break;
        }
        const quint64 revision = f.m->playbackRevision();
        const QPointF reference = f.m->pointerMotion().referencePoint();
        const int frame = f.m->mouseAtlasFrame();
        // Jumping the cursor would trip the motion tracker and move the gaze if ticks were
        // running.
        f.cursor = QPointF(0, 0);
        for (int i = 0; i < 100; ++i)
            QVERIFY(!f.m->tick(1000, 0.5, 0.0, true));
        // Nothing advanced: no new clip, no new pointer reference, no new gaze frame.
        QCOMPARE(f.m->playbackRevision(), revision);
        QCOMPARE(f.m->pointerMotion().referencePoint(), reference);
        QCOMPARE(f.m->mouseAtlasFrame(), frame);
    }

    void extremeElapsedTimes()
    {
        Fixture f(true);
        // Zero and negative elapsed times report no change.
        QVERIFY(!f.m->tick(0, 0.5, 0.5, false));
        QVERIFY(!f.m->tick(-1000, 0.5, 0.5, false));
        // Extreme elapsed times must still leave a clip playing.
        for (int i = 0; i < 5; ++i)
            f.m->tick(std::numeric_limits<qint64>::max(), 0.0, 0.0, false);
        f.m->tick(std::numeric_limits<qint64>::min(), 0.0, 0.0, false);
        QVERIFY(!f.m->animationClip().isEmpty());
    }

    void randomUnitsAreClamped_data()
    {
        QTest::addColumn<double>("interval");
        QTest::addColumn<double>("action");
        QTest::addColumn<qint64>("duration");
        // A walk from x = 400 over a 1920-wide area: 1520 px at (0.1 + 0.1 u) x 1920 / 4000 px/ms.
        QTest::newRow("0") << 0.0 << 0.0 << qint64(31667);
        // Bad draws are clamped: −0.5 and NaN act as 0, while 2 acts as 1 and action −3 as 0. With
        // u = 0, 1520 / (0.1 × 1920 / 4000) = 1520 / 0.048 ≈ 31667; u = 1 gives 15833 and u = 0.5
        // gives 21111.
        QTest::newRow("-0.5") << -0.5 << 0.0 << qint64(31667);
        QTest::newRow("not a number") << qQNaN() << qQNaN() << qint64(31667);
        QTest::newRow("1") << 1.0 << 0.0 << qint64(15833);
        QTest::newRow("2") << 2.0 << -3.0 << qint64(15833);
        QTest::newRow("0.5") << 0.5 << 0.0 << qint64(21111);
    }
    void randomUnitsAreClamped()
    {
        QFETCH(double, interval);
        QFETCH(double, action);
        QFETCH(qint64, duration);
        Fixture f(true);
        f.m->setPosition(QPointF(400, 300));
        QSignalSpy route(f.m.get(), &PetRuntimeModel::roamRouteChanged);
        QVERIFY(f.tickUntil([&f] { return f.m->behavior().roaming(); }, interval, action));
        QCOMPARE(f.m->state(), State::Walk);
        // From x 400 the walk heads for the right edge at 1920, keeping y.
        QCOMPARE(f.m->roamTarget(), QPointF(1920, 300));
        QCOMPARE(f.m->roamSegmentStart(), QPointF(400, 300));
        QCOMPARE(f.m->roamSegmentDuration(), duration);
        QCOMPARE(route.count(), 1);
        // Pins the fractional part of the golden-ratio constant the tick uses.
        QCOMPARE(std::fmod(PetRuntimeModel::GoldenRatio * 1.0, 1.0), 0.61803398875);
    }

    void walkRouteOutAndBack_data()
    {
        QTest::addColumn<double>("unit");
        QTest::addColumn<qint64>("outbound");
        // From x 40 the walk covers 1880 px: 1880 / 0.048 ≈ 39167 at u = 0 and 1880 / 0.096 ≈
        // 19583 at u = 1.
        QTest::newRow("slowest") << 0.0 << qint64(39167);
        QTest::newRow("fastest") << 1.0 << qint64(19583);
    }
    void walkRouteOutAndBack()
    {
        QFETCH(double, unit);
        QFETCH(qint64, outbound);
        Fixture f(true);
        QVERIFY(f.startWalk(QPointF(40, 500), unit));
        QCOMPARE(f.m->roamTarget(), QPointF(1920, 500));
        QCOMPARE(f.m->roamSegmentDuration(), outbound);
        QCOMPARE(f.m->roamSpeed(), (0.1 + 0.1 * unit) * 1920 / 4000);
        QVERIFY(f.reachWalkLoop());
        // Base_2_R is the rightward walking loop.
        QCOMPARE(f.m->animationClip(), QString("Base_2_R"));

        f.m->reportRoamWindowPosition(QPointF(900, 500));
        // The return segment starts one extent (256) past the left edge and ends at the walk's
        // origin.
        f.m->advanceRoamRoute();
        QVERIFY(f.m->roamReturning());
        QCOMPARE(f.m->roamSegmentStart(), QPointF(-256, 500));
        QCOMPARE(f.m->roamTarget(), QPointF(40, 500));
        if (unit == 0.0)
            QCOMPARE(f.m->roamSegmentDuration(), qint64(6167));
        f.m->advanceRoamRoute(); // already returning: nothing
        QVERIFY(f.m->roamReturning());

        f.m->completeRoamRoute();
        // Completion zeroes the segment and plays the rightward end clip Connect_4_R.
        QCOMPARE(f.m->roamSegmentDuration(), qint64(0));
        QCOMPARE(f.m->animationClip(), QString("Connect_4_R"));
        f.m->animationBoundary(); // the end chain closes the route
        QVERIFY(!f.m->behavior().roaming());
        QCOMPARE(f.m->state(), State::Idle);
        // The pet ends where the walk began, and a geometry refresh is asked for.
        QCOMPARE(f.m->position(), QPointF(40, 500));
        QVERIFY(f.log.contains("refresh"));
    }

    void sessionChangesRebaseAWalk_data()
    {
        QTest::addColumn<int>("operation");
        QTest::newRow("activate session") << 0;
        QTest::newRow("restart session") << 1;
        QTest::newRow("incomplete package") << 2;
        QTest::newRow("default graph") << 3;
        QTest::newRow("after wellness") << 4;
        QTest::newRow("clips without the walk") << 5;
    }
    void sessionChangesRebaseAWalk()
    {
        QFETCH(int, operation);
        Fixture f(true);
        QVERIFY(f.startWalk(QPointF(400, 300)));
        QVERIFY(f.reachWalkLoop());
        f.log.clear();
        QStringList noWalk = allClips();
        noWalk.removeAll("Base_2_R");
        switch (operation) {
        case 0: f.m->activateAnimationSession(allClips(), false); break;
        case 1: f.m->restartAnimationSession(false); break;
        case 2: f.m->configureAnimationPackage(false, false); break;
        case 3: f.m->restoreDefaultAnimationGraph(); break;
        case 4: f.m->restoreAfterWellness(); break;
        case 5: f.m->setAvailableAnimationClips(noWalk); break;
        }
        // Every one of these operations ends the walk the same way: Idle, no segment, the target
        // collapsed onto the position, and a refresh requested.
        QVERIFY(!f.m->behavior().roaming());
        QCOMPARE(f.m->state(), State::Idle);
        QCOMPARE(f.m->roamSegmentDuration(), qint64(0));
        QCOMPARE(f.m->roamTarget(), f.m->position());
        QVERIFY(f.log.contains("refresh"));
    }

    void toyTrackingEndsAWalk()
    {
        Fixture f(true);
        QVERIFY(f.startWalk(QPointF(400, 300)));
        QVERIFY(f.reachWalkLoop());
        f.m->reportRoamWindowPosition(QPointF(900, 300));
        // Tracking a toy ends the walk and starts mouse_follow.
        QVERIFY(f.m->trackToyAt(QPointF(10, 10)));
        QCOMPARE(f.m->animationClip(), QString("mouse_follow"));
        QVERIFY(!f.m->behavior().roaming());
        QCOMPARE(f.m->roamSegmentDuration(), qint64(0));
        QCOMPARE(f.m->state(), State::Idle); // no walk is left in the interaction state
        f.m->restartAnimationSession(false); // a session change ends the tracking
        QVERIFY(!f.m->toyTrackingActive());
    }

    void refusedGraphChangesNothing()
    {
        Fixture f(true);
        QVERIFY(f.startWalk(QPointF(400, 300)));
        // A null graph is refused; the walk goes on and the current graph stays available.
        QVERIFY(!f.m->replaceAnimationGraph(nullptr));
        QCOMPARE(f.m->state(), State::Walk);
        QVERIFY(f.m->animationGraphSnapshot());
    }

    void geometryDuringARouteIsDroppedAndAskedForAgain()
    {
        Fixture f(true);
        QSignalSpy geometry(f.m.get(), &PetRuntimeModel::availableGeometryChanged);
        // A zero-width area and a NaN origin are refused, and the unchanged 1920 × 1080 area emits
        // nothing.
        f.m->setAvailableGeometry(QRectF(0, 0, 0, 1080));
        f.m->setAvailableGeometry(QRectF(0, 0, 1920, 1080));
        f.m->setAvailableGeometry(QRectF(qQNaN(), 0, 100, 100));
        QCOMPARE(geometry.count(), 0);
        QVERIFY(f.startWalk(QPointF(400, 300)));
        // An area reported during a route is dropped, and no refresh is asked for until the route
        // ends.
        f.m->setAvailableGeometry(QRectF(0, 0, 1280, 720));
        QCOMPARE(geometry.count(), 0);
        QCOMPARE(f.m->availableGeometry(), QRectF(0, 0, 1920, 1080));
        QVERIFY(!f.log.contains("refresh"));
        f.m->interact(); // a click ends the route
        QVERIFY(f.log.contains("refresh"));
        f.m->setAvailableGeometry(QRectF(0, 0, 600, 400)); // a smaller screen re-clamps the pet
        QCOMPARE(geometry.count(), 1);
        // The 600 × 400 area with extent 256 allows at most x 344 and y 144.
        QCOMPARE(f.m->position(), QPointF(344, 144));
    }

    void roamInterruptionPoint()
    {
        Fixture f(true);
        QVERIFY(f.startWalk(QPointF(400, 300)));
        QVERIFY(f.reachWalkLoop());
        const QList<QPair<QPointF, QPointF>> cases{
            {QPointF(900, 300), QPointF(900, 300)},   // on screen
            {QPointF(1920, 300), QPointF(400, 300)},  // past the right edge
            {QPointF(-256, 300), QPointF(400, 300)},  // still wholly left of the area
            {QPointF(-255, 300), QPointF(-255, 300)}, // re-entering
        };
        for (const auto &[reported, expected] : cases) {
            f.m->reportRoamWindowPosition(reported);
            QCOMPARE(f.m->roamInterruptionPosition(), expected);
        }
        f.m->reportRoamWindowPosition(QPointF(qQNaN(), 0)); // ignored
        QCOMPARE(f.m->roamInterruptionPosition(), QPointF(-255, 300));
    }

    void userEventDuringAWalkStopsAtTheInterruptionPoint()
    {
        Fixture f(true);
        QVERIFY(f.startWalk(QPointF(400, 300)));
        QVERIFY(f.reachWalkLoop());
        f.m->reportRoamWindowPosition(QPointF(800, 300));
        QSignalSpy stop(f.m.get(), &PetRuntimeModel::roamInterruptionPositionRequested);
        f.log.clear();
        // The away exit clip is refused as a user event during a walk, while Base_4 is accepted.
        QVERIFY(!f.m->canPlayUserEvent("Health_1_exit"));
        QVERIFY(f.m->canPlayUserEvent("Base_4"));
        QVERIFY(f.m->playUserEvent("Base_4"));
        // The pet stops at the last reported window point, and one request carries that point.
        QCOMPARE(f.m->position(), QPointF(800, 300));
        QCOMPARE(stop.count(), 1);
        QCOMPARE(stop.at(0).at(0).toPointF(), QPointF(800, 300));
        QCOMPARE(f.m->roamSegmentDuration(), qint64(0));
        // The intent signal is the first thing recorded.
        QCOMPARE(f.log.first(), QString("intent"));
        QCOMPARE(f.m->state(), State::Idle); // the walk is over: no Walk state outlives its route
        f.settle();
        QCOMPARE(f.m->state(), State::Idle);
    }

    void assetBlockWhileWalkingFreezesTheSegment()
    {
        Fixture f(true);
        QVERIFY(f.startWalk(QPointF(400, 300)));
        QVERIFY(f.reachWalkLoop());
        f.m->reportRoamWindowPosition(QPointF(1000, 300));
        QSignalSpy route(f.m.get(), &PetRuntimeModel::roamRouteChanged);
        f.m->setAssetBlocked(true);
        QCOMPARE(f.m->position(), QPointF(1000, 300));
        // The segment is re-based at x 1000 toward 1920, so 920 px remain and the duration is
        // round(920 / speed).
        QCOMPARE(f.m->roamSegmentStart(), QPointF(1000, 300));
        QCOMPARE(f.m->roamSegmentDuration(), qint64(std::round(920 / f.m->roamSpeed())));
        QCOMPARE(route.count(), 1);
        f.m->animationBoundary(); // refused while blocked
        QVERIFY(f.m->roamingMovementActive());
        f.m->setAssetBlocked(false);
        // Lifting the block does not move the pet.
        QCOMPARE(f.m->position(), QPointF(1000, 300));
    }

    void clipFailureDuringAWalk()
    {
        Fixture f(true);
        QVERIFY(f.startWalk(QPointF(400, 300)));
        QVERIFY(f.reachWalkLoop());
        f.m->reportRoamWindowPosition(QPointF(700, 300));
        // A playback failure mid-walk stops the pet at the reported point and reports the failure
        // last.
        f.m->animationPlaybackFailed();
        QCOMPARE(f.m->position(), QPointF(700, 300));
        QVERIFY(!f.m->roamingMovementActive());
        QCOMPARE(f.log.last(), QString("failed"));
        f.m->setSuspended(true);
        f.log.clear();
        f.m->animationPlaybackFailed(); // silent while suspended
        QVERIFY(f.log.isEmpty());
    }

    void drag()
    {
        Fixture f;
        f.settings.setPetScale(0.25); // extent 192
        f.m->setPosition(QPointF(100, 300));
        f.cursor = QPointF(150, 350);
        // The grab offset is cursor minus position: (150, 350) − (100, 300) = (50, 50).
        f.m->beginDrag();
        QVERIFY(f.m->dragging());
        QCOMPARE(f.m->animationClip(), QString("Pick_up_2"));
        QVERIFY(f.m->directPointerInteractionActive());
        f.cursor = QPointF(-1000, 400);
        f.m->dragToCursor();
        // (−1000, 400) − (50, 50) = (−1050, 350). The pet is not clamped while dragged.
        QCOMPARE(f.m->position(), QPointF(-1050, 350));
        f.cursor = QPointF(qQNaN(), 0);
        f.m->dragToCursor(); // a cursor without a position moves nothing
        QCOMPARE(f.m->position(), QPointF(-1050, 350));
        f.m->endDrag();
        // Extent 192 allows a third, 64 px, over the edge, so x −1050 becomes −64.
        QCOMPARE(f.m->position(), QPointF(-64, 350)); // at most a third of the extent over the edge
        QCOMPARE(f.m->state(), State::Idle);
        QCOMPARE(f.log, (QStringList{"intent", "accepted:drag:Pick_up_2"}));
        QCOMPARE(f.m->lastInteractionType(), QString("drag"));

        f.log.clear();
        f.m->beginDrag();
        f.m->dragTo(QPointF(5000, 5000));
        f.m->cancelDrag(); // the position stays and nothing is reported
        QCOMPARE(f.m->position(), QPointF(5000, 5000));
        QCOMPARE(f.log, QStringList{"intent"});

        // Given an exact reading, the drag follows it and not the shared sample, which may
        // predate the pointer event that moves the pet.
        QPointF exact(5100, 5100);
        f.m->setExactCursorProvider([&exact] { return exact; });
        f.cursor = QPointF(0, 0);
        // The offset comes from the exact reading at the start: (5100, 5100) − (5000, 5000) =
        // (100, 100). Then (5130, 5090) − (100, 100) = (5030, 4990).
        f.m->beginDrag();
        exact = QPointF(5130, 5090);
        f.m->dragToCursor();
        QCOMPARE(f.m->position(), QPointF(5030, 4990));
        f.m->cancelDrag();
    }

    void miniLoopDragIsLocal()
    {
        Fixture f;
        // Without the full package the engine runs the Mini loop, where a drag stays in the model.
        f.m->configureAnimationPackage(false, false);
        QCOMPARE(f.m->animationLoopType(), PetV5Behavior::LoopType::Mini);
        f.settle();
        const quint64 revision = f.m->playbackRevision();
        f.m->beginDrag();
        QVERIFY(f.m->dragging());
        QCOMPARE(f.m->playbackRevision(), revision); // the engine was not told
        f.m->endDrag();
        QCOMPARE(f.m->playbackRevision(), revision);
        // No drag is reported as an accepted interaction.
        QVERIFY(!f.log.contains("accepted:drag:"));
        f.log.clear();
        f.m->interact(); // the engine ignores clicks in the Mini loop: only the intent
        QCOMPARE(f.log, QStringList{"intent"});
    }

    void gazeCells_data()
    {
        QTest::addColumn<QPointF>("cursor");
        QTest::addColumn<int>("cell");
        // Pet window at (100, 100) with extent 256: head at (228, 164).
        QTest::newRow("below") << QPointF(228, 600) << 1;
        // Cells pinned: straight below 1, left 31, above 60, right 90. A point just right of
        // straight below gives 119, and a cursor on the head gives 90.
        QTest::newRow("left") << QPointF(0, 164) << 31;
        QTest::newRow("above") << QPointF(228, 0) << 60;
        QTest::newRow("right") << QPointF(1000, 164) << 90;
        QTest::newRow("on the head") << QPointF(228, 164) << 90;
        QTest::newRow("just right of below") << QPointF(229, 10000) << 119;
        // Huge coordinates still give a valid cell.
        QTest::newRow("huge") << QPointF(-1e300, 1e300) << 16;
    }
    void gazeCells()
    {
        QFETCH(QPointF, cursor);
        QFETCH(int, cell);
        Fixture f;
        f.m->setPosition(QPointF(100, 100));
        QCOMPARE(f.m->gazeOrigin(), QPointF(228, 164));
        QCOMPARE(PetRuntimeModel::mouseAtlasFrameForScreenPoints(cursor, f.m->gazeOrigin()), cell);
        f.cursor = cursor;
        f.m->tick(33, 0.5, 0.5, false);
        QCOMPARE(f.m->mouseAtlasFrame(), cell);
        f.cursor = QPointF(qQNaN(), qInf()); // no direction: the cell stays
        f.m->tick(33, 0.5, 0.5, false);
        QCOMPARE(f.m->mouseAtlasFrame(), cell);
    }

    void pointerMotionTracker()
    {
        PetPointerMotionTracker negative(-1);
        // A negative or NaN threshold reads back as 0.
        QCOMPARE(negative.threshold(), 0.0);
        // Before any reset the first observation reports no movement.
        QVERIFY(!negative.observe(QPointF(5, 5)));
        QCOMPARE(PetPointerMotionTracker(qQNaN()).threshold(), 0.0);

        PetPointerMotionTracker t(3);
        t.reset(QPointF(0, 0));
        // Exactly 3 px is not above the threshold; 3.1 px is, and the reference moves to the new
        // point.
        QVERIFY(!t.observe(QPointF(3, 0)));
        QVERIFY(t.observe(QPointF(3.1, 0)));
        QCOMPARE(t.referencePoint(), QPointF(3.1, 0));
        // The reference only moves when movement is reported, so the 2 px step from 3.1 leaves it
        // there and 7.1 is 4 px away.
        QVERIFY(!t.observe(QPointF(5.1, 0)));
        QVERIFY(t.observe(QPointF(7.1, 0))); // two 2 px moves add up
        // A NaN point is ignored and the reference stays.
        QVERIFY(!t.observe(QPointF(qQNaN(), 0)));
        QCOMPARE(t.referencePoint(), QPointF(7.1, 0));
    }

    void frisbeeCatch_data()
    {
        QTest::addColumn<bool>("movingRight");
        QTest::addColumn<QPointF>("position");
        // Moving left, the pet lands one extent left of the catch point (500 − 256 = 244). Moving
        // right, it lands at the point itself.
        QTest::newRow("leftwards") << false << QPointF(244, 400);
        QTest::newRow("rightwards") << true << QPointF(500, 400);
    }
    void frisbeeCatch()
    {
        QFETCH(bool, movingRight);
        QFETCH(QPointF, position);
        Fixture f;
        // A NaN catch point is refused.
        QVERIFY(!f.m->catchFrisbeeAt(QPointF(qQNaN(), 1), movingRight));
        QVERIFY(f.m->catchFrisbeeAt(QPointF(500, 400), movingRight));
        QCOMPARE(f.m->frisbeeCatchPosition(), position);
        QCOMPARE(f.m->state(), State::Interact);
        QVERIFY(!f.m->directPointerInteractionActive()); // a toy, not a click
        QVERIFY(f.m->presentFrisbeeCatch());
        QVERIFY(!f.m->presentFrisbeeCatch()); // once
        QCOMPARE(f.m->position(), position);
        // The catch clip is mirrored only when the frisbee moves right.
        QCOMPARE(f.m->interactionMirroredHorizontally(), movingRight);
        f.log.clear();
        f.m->animationBoundary();
        // On the clip end the catch completes first, then the toy interaction is reported, then
        // the boundary. The mirroring is cleared.
        QCOMPARE(f.log, (QStringList{"catchCompleted", "toy:Interaction_1_catch_frisbee", "boundary"}));
        QVERIFY(!f.m->interactionMirroredHorizontally());
        QCOMPARE(f.m->state(), State::Idle);
    }

    void catWand()
    {
        Fixture f;
        f.m->setPetSpecies("cat");
        f.m->setPetExtent(200);
        QVERIFY(f.m->playCatWandAt(QPointF(300, 300)));
        // With extent 200 the pet is placed half an extent left of the wand (300 − 100 = 200), at
        // y 270.
        QCOMPARE(f.m->catWandPosition(), QPointF(200, 270));
        QVERIFY(f.m->catWandInteractionPresentationPending());
        QVERIFY(f.m->relocateCatWandInteractionTo(QPointF(600, 300)));
        QCOMPARE(f.m->position(), QPointF(40, 40)); // pending: the window does not move yet
        QCOMPARE(f.m->catWandPosition(), QPointF(500, 270));
        QVERIFY(f.m->presentCatWandInteraction());
        QCOMPARE(f.m->position(), QPointF(500, 270));
        QVERIFY(f.m->relocateCatWandInteractionTo(QPointF(10000, 300))); // clamped into the screen
        // With extent 200, x at most 1920 − 200 = 1720.
        QCOMPARE(f.m->position(), QPointF(1720, 270));
        f.log.clear();
        QVERIFY(f.m->cancelCatWandInteraction());
        // Cancelling reports the wand play completed but no toy interaction.
        QCOMPARE(f.log, (QStringList{"wandCompleted", "boundary"}));

        QVERIFY(f.m->playCatWandAt(QPointF(300, 300)));
        f.log.clear();
        f.m->animationBoundary(); // the natural end reports the completed play
        // Ending naturally also reports the toy interaction.
        QCOMPARE(f.log, (QStringList{"wandCompleted", "toy:Interaction_1_wave_paw", "boundary"}));
    }

    void speciesDecidesTheToyClip_data()
    {
        QTest::addColumn<QString>("species");
        QTest::addColumn<bool>("cat");
        QTest::newRow("cat") << "cat" << true;
        // Species is matched trimmed and ignoring case, but as a whole word, so "catfish" is a
        // dog.
        QTest::newRow("CAT with blanks") << "  CAT " << true;
        QTest::newRow("dog") << "dog" << false;
        QTest::newRow("other") << "catfish" << false;
    }
    void speciesDecidesTheToyClip()
    {
        QFETCH(QString, species);
        QFETCH(bool, cat);
        Fixture f;
        f.m->setPetSpecies(species);
        QCOMPARE(f.m->behavior().petType(), cat ? PetV5Behavior::PetType::Cat : PetV5Behavior::PetType::Dog);
        QCOMPARE(f.m->playCatWandAt(QPointF(300, 300)), cat);
        QVERIFY(!f.m->catWandInteractionPresentationPending() || cat); // a refusal undoes the pending flag
        if (!cat)
            QCOMPARE(f.m->catWandPosition(), QPointF(0, 0));
    }

    void toyTracking()
    {
        Fixture f;
        f.m->setPosition(QPointF(100, 100));
        // An infinite point is refused and the gaze stays on its initial cell 1.
        QVERIFY(!f.m->trackToyAt(QPointF(qInf(), 0)));
        QCOMPARE(f.m->mouseAtlasFrame(), 1);
        QVERIFY(f.m->trackToyAt(QPointF(228, 0))); // straight above the head
        QCOMPARE(f.m->mouseAtlasFrame(), 60);
        QCOMPARE(f.m->animationClip(), QString("mouse_follow"));
        f.cursor = QPointF(228, 600); // the toy, not the cursor, decides the gaze
        f.m->tick(33, 0.5, 0.5, false);
        // The toy point keeps the gaze on cell 60 whatever the cursor does.
        QCOMPARE(f.m->mouseAtlasFrame(), 60);
        // No screen approach is allowed while a toy is tracked.
        QVERIFY(!f.m->screenApproachAllowed());
        f.m->stopToyTracking();
        QVERIFY(!f.m->toyTrackingActive());
        // Stopping plays Standby_2.
        QCOMPARE(f.m->animationClip(), QString("Standby_2"));
    }

    void toyInvitation()
    {
        Fixture f;
        QVERIFY(f.m->beginToyInvitation());
        // The invitation keeps the current Base_1 clip. Ending it at once plays Standby_2.
        QCOMPARE(f.m->animationClip(), QString("Base_1"));
        f.m->endToyInvitation();
        QCOMPARE(f.m->animationClip(), QString("Standby_2"));
        QVERIFY(!f.m->toyInvitationStarting());

        QVERIFY(f.m->beginToyInvitation());
        f.settle(); // the chain moved on: the posture is left alone
        const quint64 revision = f.m->playbackRevision();
        f.m->endToyInvitation();
        QCOMPARE(f.m->playbackRevision(), revision);

        f.m->beginDrag();
        // No invitation can start during a drag.
        QVERIFY(!f.m->beginToyInvitation());
    }

    void sleepingPetWakesForTheToy()
    {
        Fixture f;
        // Connect_8 leads the pet to sleep once its chain settles.
        QVERIFY(f.m->playUserEvent("Connect_8"));
        f.settle();
        QCOMPARE(f.m->behavior().posture(), Posture::Sleep);
        f.log.clear();
        QVERIFY(f.m->prepareForToyDrag());
        // The wake is reported as a toy interaction named wake_and_greet, and it plays Connect_7.
        QCOMPARE(f.log, (QStringList{"intent", "accepted:toy:wake_and_greet"}));
        QCOMPARE(f.m->animationClip(), QString("Connect_7"));
        QCOMPARE(f.m->state(), State::Interact);
        QVERIFY(!f.m->directPointerInteractionActive());
    }

    void wakeForToyDragOnlyWhileAsleep()
    {
        Fixture f;
        QVERIFY(!f.m->prepareForToyDrag());
        // An awake pet refuses, but the intent is still signalled; a suspended pet signals
        // nothing.
        QCOMPARE(f.log, QStringList{"intent"});
        f.m->setSuspended(true);
        f.log.clear();
        QVERIFY(!f.m->prepareForToyDrag());
        QVERIFY(f.log.isEmpty());
    }

    void click()
    {
        Fixture f;
        f.m->interact();
        // A click announces the intent, then accepts the click with Base_5.
        QCOMPARE(f.log, (QStringList{"intent", "accepted:click:Base_5"}));
        QCOMPARE(f.m->state(), State::Interact);
        QVERIFY(f.m->directPointerInteractionActive());
        f.settle();
        QCOMPARE(f.m->state(), State::Idle); // back to Idle once stable and standing
    }

    void gazingWhileSeatedIsNotBusy()
    {
        Fixture f;
        f.m->restoreAfterWellness();
        f.settle();
        QCOMPARE(f.m->behavior().posture(), Posture::Sitting);
        for (int i = 0; i < 200 && !f.m->behavior().mouseFollowing(); ++i) {
            // Alternating 40 px steps exceed the 3 px threshold on every tick, which invites the
            // engine to gaze.
            f.cursor += QPointF(i % 2 ? 40 : -40, 10);
            f.m->tick(100, 0.5, 0.5, false);
        }
        if (!f.m->behavior().mouseFollowing())
            QSKIP("the engine did not start its gaze clip with these draws");
        QVERIFY(!f.m->behavior().stable());
        QCOMPARE(f.m->behavior().posture(), Posture::Sitting);
        // Gazing on its own is not busy; only a pending transition or a walk is.
        QCOMPARE(f.m->skillCommandBusy(), f.m->behavior().transitionPending() || f.m->behavior().roaming());
        QVERIFY(f.m->trackToyAt(QPointF(5, 5))); // gazing at a toy counts as busy
        QVERIFY(f.m->skillCommandBusy());
    }

    void skillCommandBusy()
    {
        Fixture f(true);
        QVERIFY(!f.m->skillCommandBusy());
        QVERIFY(f.startWalk(QPointF(400, 300)));
        // A walk counts as busy.
        QVERIFY(f.m->skillCommandBusy());
    }

    void skillAway()
    {
        Fixture f;
        f.m->setPosition(QPointF(300, 200));
        QVERIFY(f.m->canExecuteSkillCommand("away"));
        QVERIFY(f.m->executeSkillCommand("away", QRectF()));
        // The away command goes straight to phase 2, plays Health_1_exit, and keeps the default
        // area when given an empty rect.
        QCOMPARE(f.m->skillAwayPhase(), 2);
        QCOMPARE(f.m->animationClip(), QString("Health_1_exit"));
        QCOMPARE(f.m->availableGeometry(), QRectF(0, 0, 1920, 1080));
        // Other skill commands are refused while away.
        QVERIFY(!f.m->canExecuteSkillCommand("sit"));
        f.settings.setPetScale(1.0);
        QCOMPARE(f.m->petExtent(), 256.0); // frozen while away
        f.m->setAvailableGeometry(QRectF(0, 0, 800, 600)); // dropped while away
        QCOMPARE(f.m->availableGeometry(), QRectF(0, 0, 1920, 1080));

        QSignalSpy exited(f.m.get(), &PetRuntimeModel::skillAwayExited);
        f.m->animationBoundary();
        // The exit clip's end moves to phase 3 and reports the position the pet left from.
        QCOMPARE(f.m->skillAwayPhase(), 3);
        QCOMPARE(exited.count(), 1);
        QCOMPARE(exited.at(0).at(0).toPointF(), QPointF(300, 200));
        f.m->animationBoundary(); // ignored while away
        QCOMPARE(f.m->skillAwayPhase(), 3);

        QSignalSpy back(f.m.get(), &PetRuntimeModel::roamInterruptionPositionRequested);
        f.m->restartAnimationSession(false); // the controller brings the pet back
        QCOMPARE(f.m->skillAwayPhase(), 0);
        // The scale set while away is applied on return: 512.
        QCOMPARE(f.m->petExtent(), 512.0);
        QCOMPARE(f.m->position(), QPointF(300, 200));
        // The pet returns to where it left, and one request carries that point.
        QCOMPARE(back.count(), 1);
    }

    void skillAwayInAGivenArea()
    {
        Fixture f;
        QVERIFY(f.m->executeSkillCommand("away", QRectF(1920, 0, 1280, 1024)));
        // A given area replaces the available geometry.
        QCOMPARE(f.m->availableGeometry(), QRectF(1920, 0, 1280, 1024));
        // Only the exact word runs the away handling; other spellings go to the engine as they are.
        Fixture g;
        QVERIFY(!g.m->executeSkillCommand("Away", QRectF()));
        QCOMPARE(g.m->skillAwayPhase(), 0);
    }

    void skillAwayReceiverMayEndIt()
    {
        Fixture f;
        QVERIFY(f.m->executeSkillCommand("away", QRectF()));
        QSignalSpy animation(f.m.get(), &PetRuntimeModel::animationChanged);
        // The receiver of the exit signal restarts the session from inside the signal, ending the
        // away state before animationBoundary returns.
        connect(f.m.get(), &PetRuntimeModel::skillAwayExited, f.m.get(), [&f] { f.m->restartAnimationSession(false); });
        f.m->animationBoundary();
        QCOMPARE(f.m->skillAwayPhase(), 0);
        QVERIFY(f.m->position() == QPointF(40, 40));
        QVERIFY(animation.count() > 0);
    }

    void availableClipsRebaseAndCancelApproach()
    {
        Fixture f;
        QVERIFY(f.queueApproach());
        QStringList clips = allClips();
        // Removing the approach clip aborts the approach with resource_changed.
        clips.removeAll("Interaction_3_approach");
        f.m->setAvailableAnimationClips(clips);
        QVERIFY(f.log.contains("screen_approach_aborted:resource_changed"));
        QVERIFY(!f.m->screenApproaching());

        Fixture g(true);
        QVERIFY(g.startWalk(QPointF(400, 300)));
        QVERIFY(g.reachWalkLoop());
        QStringList noWalk = allClips();
        noWalk.removeAll("Base_2_R");
        g.m->setAvailableAnimationClips(noWalk); // the current clip vanished: re-based first
        QCOMPARE(g.m->state(), State::Idle);
        QCOMPARE(g.m->roamSegmentDuration(), qint64(0));

        // A click's clip stays available: the interaction goes on. When it vanishes, the runtime is
        // re-based (back to Idle) before the engine restarts with the new list.
        Fixture h;
        h.m->interact();
        QCOMPARE(h.m->animationClip(), QString("Base_5"));
        QStringList withoutStandingUp = allClips();
        withoutStandingUp.removeAll("Connect_3");
        h.m->setAvailableAnimationClips(withoutStandingUp);
        QCOMPARE(h.m->state(), State::Interact);
        QStringList withoutRoll = allClips();
        withoutRoll.removeAll("Base_5");
        h.m->setAvailableAnimationClips(withoutRoll);
        QCOMPARE(h.m->state(), State::Idle);
        QVERIFY(h.m->animationClip() != QString("Base_5"));
    }

    void systemLock()
    {
        Fixture f;
        QVERIFY(f.queueApproach());
        f.m->pauseForSystemLock(); // DefaultFull: only the approach is cancelled
        QVERIFY(f.log.contains("screen_approach_aborted:system_lock"));
        QVERIFY(!f.m->animationLocked());
        // Resume returns false when the lock paused nothing.
        QVERIFY(!f.m->resumeAfterSystemUnlock());

        Fixture g(true);
        g.m->beginDrag();
        g.m->dragTo(QPointF(-900, 300));
        g.m->pauseForSystemLock();
        QVERIFY(g.m->animationLocked());
        // A pet dragged to x −900 is put fully back on screen at x 0 when the system locks.
        QCOMPARE(g.m->position(), QPointF(0, 300)); // a dragged pet is put back on screen
        QCOMPARE(g.m->state(), State::Idle);
        QVERIFY(g.m->resumeAfterSystemUnlock());
        QVERIFY(!g.m->animationLocked());
        // Resuming plays Standby_2.
        QCOMPARE(g.m->animationClip(), QString("Standby_2"));
    }

    void screenApproachAllowedArea_data()
    {
        QTest::addColumn<QRectF>("area");
        QTest::addColumn<bool>("allowed");
        // Pet at (100, 100), extent 256, content (0.2, 0, 0.6, 1): fog and content span (150.6, 100)-(355.4, 356).
        QTest::newRow("exact") << QRectF(QPointF(150.6, 100), QPointF(355.4, 356)) << true;
        QTest::newRow("large") << QRectF(0, 0, 1920, 1080) << true;
        // A left edge at 151 cuts 0.4 px and a bottom at 355 cuts 1 px; either refuses the
        // approach.
        QTest::newRow("left edge cut") << QRectF(QPointF(151, 100), QPointF(400, 400)) << false;
        QTest::newRow("bottom cut") << QRectF(QPointF(0, 0), QPointF(400, 355)) << false;
    }
    void screenApproachAllowedArea()
    {
        QFETCH(QRectF, area);
        QFETCH(bool, allowed);
        Fixture f;
        f.m->setScreenApproachEnabled(true);
        f.m->setAvailableGeometry(area);
        f.m->setPosition(QPointF(100, 100));
        f.m->setScreenApproachContentBounds(QRectF(0.2, 0, 0.6, 1));
        QCOMPARE(f.m->screenApproachAllowed(), allowed);
        f.settings.setPetVisible(false);
        // Hiding the pet disallows approaches.
        QVERIFY(!f.m->screenApproachAllowed());
    }

    void contentBoundsFallBackToTheWholeWindow()
    {
        Fixture f;
        // A negative origin, a zero width, a span past 1 (0.5 + 0.6) and a NaN origin are all
        // replaced by the whole window.
        for (const QRectF &bad : {QRectF(-0.1, 0, 0.5, 0.5), QRectF(0, 0, 0, 1), QRectF(0.5, 0.5, 0.6, 0.1),
                                  QRectF(qQNaN(), 0, 1, 1)}) {
            f.m->setScreenApproachContentBounds(bad);
            QCOMPARE(f.m->screenApproachContentBounds(), QRectF(0, 0, 1, 1));
        }
    }

    void screenApproachRecord()
    {
        Fixture f;
        QVERIFY(f.queueApproach());
        const quint64 revision = f.m->playbackRevision();
        f.m->reportScreenApproachPresented(revision - 1); // stale
        QVERIFY(!f.log.contains("screen_approach_shown:"));
        f.m->reportScreenApproachPresented(revision);
        // A repeated report is recorded once.
        f.m->reportScreenApproachPresented(revision);
        QCOMPARE(f.log.count("screen_approach_shown:"), 1);
        f.m->interact(); // clicks are ignored during the approach
        QVERIFY(!f.log.contains("intent"));
        f.m->animationBoundary();
        QVERIFY(f.log.contains("screen_approach_completed:"));
        QVERIFY(!f.m->screenApproaching());

        f.log.clear();
        f.m->cancelScreenApproach("whatever"); // nothing pending: nothing reported
        QVERIFY(f.log.isEmpty());
    }

    void approachEndingUnshownOrCancelled_data()
    {
        QTest::addColumn<int>("how");
        QTest::addColumn<QString>("record");
        QTest::newRow("not presented") << 0 << "screen_approach_aborted:not_presented";
        QTest::newRow("display unavailable") << 1 << "screen_approach_aborted:display_unavailable";
        QTest::newRow("hidden") << 2 << "screen_approach_aborted:user_hidden";
        QTest::newRow("suspended") << 3 << "screen_approach_aborted:context_suspended";
        QTest::newRow("blocked") << 4 << "screen_approach_aborted:resource_changed";
        QTest::newRow("failed") << 5 << "screen_approach_aborted:playback_failed";
        QTest::newRow("screen") << 6 << "screen_approach_aborted:screen_changed";
        QTest::newRow("scale") << 7 << "screen_approach_aborted:scale_changed";
        QTest::newRow("moved") << 8 << "screen_approach_aborted:position_changed";
        QTest::newRow("locked") << 9 << "screen_approach_aborted:system_lock";
    }
    void approachEndingUnshownOrCancelled()
    {
        QFETCH(int, how);
        QFETCH(QString, record);
        Fixture f;
        QVERIFY(f.queueApproach());
        const quint64 revision = f.m->playbackRevision();
        f.log.clear();
        switch (how) {
        case 0: f.m->animationBoundary(); break;
        case 1:
            QVERIFY(f.m->trackToyAt(QPointF(10, 10))); // approaches are no longer allowed
            QVERIFY(f.log.isEmpty());
            f.m->animationBoundary(); // so the clip end only cancels
            QVERIFY(!f.log.contains("boundary"));
            break;
        case 2: f.settings.setPetVisible(false); break;
        case 3: f.m->setSuspended(true); break;
        case 4: f.m->setAssetBlocked(true); break;
        case 5: f.m->animationPlaybackFailed(); break;
        case 6: f.m->setAvailableGeometry(QRectF(0, 0, 1280, 720)); break;
        case 7: f.settings.setPetScale(0.75); break;
        case 8: f.m->setPosition(QPointF(410, 300)); break;
        case 9: f.m->pauseForSystemLock(); break;
        }
        // Every ending plays a new clip and records its reason first.
        QVERIFY(f.m->playbackRevision() > revision);
        QCOMPARE(f.log.first(), record);
        QVERIFY(!f.m->screenApproaching());
    }

    void disablingApproachesCancelsOne()
    {
        Fixture f;
        QVERIFY(f.queueApproach());
        f.m->setScreenApproachEnabled(false);
        // Disabling approaches cancels the running one as display_unavailable.
        QCOMPARE(f.log.last(), QString("screen_approach_aborted:display_unavailable"));
        QVERIFY(!f.m->screenApproaching());
    }

    void suspensionResetsThePointerReference()
    {
        Fixture f;
        f.m->setSuspended(true);
        f.cursor = QPointF(900, 900);
        f.m->setSuspended(false);
        // Resuming takes a new pointer reference, so movement while suspended is not counted.
        QCOMPARE(f.m->pointerMotion().referencePoint(), QPointF(900, 900));
        QSignalSpy spy(f.m.get(), &PetRuntimeModel::suspendedChanged);
        f.m->setSuspended(false);
        QCOMPARE(spy.count(), 0);
    }

    void positionRules()
    {
        Fixture f;
        QSignalSpy spy(f.m.get(), &PetRuntimeModel::positionChanged);
        f.m->setPosition(QPointF(40, 40 + 1e-14)); // fuzzy-equal
        f.m->setPosition(QPointF(qQNaN(), 5));     // refused
        f.m->setPosition(QPointF(-5000, 99999));   // outside every screen: stored as given
        // Only the move to (−5000, 99999) emits a signal.
        QCOMPARE(spy.count(), 1);
        // bounded clamps into the area: x 0 and y 1080 − 256.
        QCOMPARE(f.m->bounded(f.m->position()), QPointF(0, 1080 - 256));

        // A plain move leaves the old route points behind: the next clearing reports it once.
        QSignalSpy route(f.m.get(), &PetRuntimeModel::roamRouteChanged);
        f.m->clearRoamRoute();
        QCOMPARE(route.count(), 1);
        f.m->clearRoamRoute();
        QCOMPARE(route.count(), 1);
        QCOMPARE(f.m->roamDurationFor(QPointF(0, 0), QPointF(100, 0)), qint64(1)); // no speed: 1 ms
    }

    void wellnessAndSessionChangesEndToyStates()
    {
        Fixture f;
        QVERIFY(f.m->catchFrisbeeAt(QPointF(500, 400), false));
        // Restoring after wellness ends the catch, reporting completion but no toy interaction,
        // and leaves the pet sitting.
        f.m->restoreAfterWellness();
        QVERIFY(!f.m->frisbeeCatchActive());
        QCOMPARE(f.m->behavior().posture(), Posture::Sitting);
        QVERIFY(f.log.contains("catchCompleted"));
        QVERIFY(!f.log.contains("toy:Interaction_1_catch_frisbee"));
    }
};

// Uses only a QCoreApplication; the runtime model is tested without a GUI.
QTEST_GUILESS_MAIN(TestPetRuntimeModel)
#include "tst_pet_runtime_model.moc"
