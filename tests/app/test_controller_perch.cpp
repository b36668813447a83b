// The controller's window perch: the start and its refusals, the handshake with the pet window,
// the sequence's phases and limits, the perch events, the guarded target callbacks, and the
// screen approach bounds. A real controller signed in against the local fake backend, the user's
// pet package given as the program's package override, a plain window as the primary pet window,
// a scripted observation as the target, and the pet window's reports made by the test.
#include "PetBackendScenario.h"
#include "../windowfollow/LogCapture.h"

#include <windowfollow/ScriptedDesktop.h>
#include <windowfollow/WindowFollowSchedule.h>
#include <windowfollow/WindowFollower.h>
#include <windowfollow/WindowObservation.h>
#include <windowfollow/WindowPerchPlayback.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>
#include <QWindow>

#include <algorithm>
#include <memory>

using Phase = ApplicationController::WindowPeekPhase;
using Pose = ApplicationController::WindowPerchPose;
using State = WindowObservation::State;

namespace {

QString g_overrideRoot;
QString packageDirectory() { return g_overrideRoot + QStringLiteral("/package"); }

// Declared by their remote names, as the backend names them.
const QStringList PerchClips{QStringLiteral("Interaction_4_window_look"), QStringLiteral("Interaction_5_window_reach"),
                             QStringLiteral("Health_1_exit"), QStringLiteral("Health_2_enter"),
                             QStringLiteral("Interaction_3_approach")};
// Declared by bare file names; the sleep clip is the pet's home.
const QStringList DesktopClips{QStringLiteral("Standby_1"), QStringLiteral("Standby_2"), QStringLiteral("Standby_3"),
                               QStringLiteral("Daily_2_sleep_in_bed")};

// The target window as the perch engine sees it; the test moves, covers and closes it.
class ScriptedObservation : public WindowObservation
{
public:
    Sample current;
    std::function<void(bool)> callback;
    bool stopped = false;
    int samples = 0;
    // Runs when the perch engine lets go of the target.
    std::function<void()> onStop;

    ScriptedObservation()
    {
        current.state = State::Ready;
        current.target.kind = WindowPlacement::TargetKind::Window;
        current.target.frame = QRectF(500, 400, 800, 500);
        current.target.available = QRectF(0, 0, 1920, 1080);
        current.target.window = 0x4200;
        current.target.processId = 4242;
        current.target.applicationName = QStringLiteral("editor");
    }
    Sample sample() override
    {
        ++samples;
        return current;
    }
    void subscribe(QObject *, std::function<void(bool)> cb) override { callback = std::move(cb); }
    void stop() override
    {
        stopped = true;
        if (onStop)
            onStop();
    }
    void end(const QString &reason)
    {
        current.state = State::Ended;
        current.reason = reason;
    }
    void fire(bool ended)
    {
        if (callback)
            callback(ended);
    }
};

PetInfo perchPet(const QString &user = petfixture::User)
{
    PetInfo pet = petfixture::petRecord(QStringLiteral("p1"), 0, QStringLiteral("success"), QStringLiteral("v1"), user);
    for (const QString &clip : PerchClips + DesktopClips) {
        QJsonObject files;
        const QString folder = PerchClips.contains(clip) ? QStringLiteral("pets/p1/") : QString();
        for (const QString &kind : {QStringLiteral("rgb"), QStringLiteral("alpha"), QStringLiteral("mixed")})
            files.insert(kind, QStringLiteral("%1%2_%3.mp4").arg(folder, clip, kind));
        pet.videos.insert(clip, files);
    }
    return pet;
}

bool writeFile(const QString &path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(QByteArray(size, 'x')) == size;
}

// The user's pet package: every declared file of the perch, transition and approach clips.
bool writePackage(const PetInfo &pet)
{
    const QDir dir(packageDirectory());
    QDir(dir).removeRecursively();
    QDir().mkpath(dir.path());
    QFile metadata(dir.filePath(QStringLiteral("videos.json")));
    if (!metadata.open(QIODevice::WriteOnly))
        return false;
    // As committed: the declared names reduced to file names.
    QJsonObject committed;
    for (const QString &clip : PerchClips + DesktopClips) {
        QJsonObject files = pet.videos.value(clip).toObject();
        for (auto it = files.begin(); it != files.end(); ++it) {
            const QString name = QFileInfo(it.value().toString()).fileName();
            if (!writeFile(dir.filePath(it.key() + u'/' + name), 20000))
                return false;
            it.value() = name;
        }
        committed.insert(clip, files);
    }
    metadata.write(QJsonDocument(QJsonObject{{QStringLiteral("videos"), committed}}).toJson());
    return true;
}

struct PeekEvent
{
    QString type;
    QJsonObject data;
};

} // namespace

class ControllerPerchTest : public QObject
{
    Q_OBJECT

private:
    petfixture::Scenario m_scenario;
    std::unique_ptr<QWindow> m_petWindow;
    std::unique_ptr<QWindow> m_bubbleWindow;
    std::unique_ptr<windowfollow::ScriptedDesktop> m_desktop;
    std::unique_ptr<QVideoSink> m_homeSink;

    ApplicationController &controller() { return *m_scenario.controller; }

    // The user holds the pet with a desktop activity: opens the skill page, sends the pet to
    // sleep at home, or opens the pet's skill menu.
    bool holdPet(const QString &activity)
    {
        ApplicationController &c = controller();
        if (activity == QLatin1String("skillPage")) {
            c.skillController().setPageVisible(true);
            c.setPetPresentationReady(true);
            return c.openSkills() && c.skillController().opened();
        }
        if (activity == QLatin1String("home")) {
            m_homeSink = std::make_unique<QVideoSink>();
            c.homeSleepController().attachSink(m_homeSink.get());
            c.requestHomeSleep();
            return c.homeSleepController().active();
        }
        c.setDesktopSkillMenuOpen(true);
        return c.desktopSkillMenuOpen();
    }

    // A signed-in controller whose selected pet is the user's pet "p1" with its perch clips.
    bool startController(const PetInfo &pet = perchPet())
    {
        m_scenario.reset();
        m_scenario.serve(pet);
        m_scenario.extra = [](const FakeBackend::Request &request) -> std::optional<FakeBackend::Reply> {
            // Analytics stay queued here, where the test reads them.
            if (request.apiPath.contains(QLatin1String("/events/collect")))
                return petfixture::serverError();
            return std::nullopt;
        };
        if (!writePackage(pet))
            return false;
        // Analytics run (they are what the perch events are read from).
        ApplicationRuntimeConfig config = petfixture::onlineConfig();
        config.analyticsSuppressed = false;
        m_scenario.controller = std::make_unique<ApplicationController>(m_scenario.data->path(),
                                                                        m_scenario.data->path(), config, nullptr, nullptr);
        m_scenario.signIn(petfixture::User);
        ApplicationController &c = controller();
        // Another program's window in front, on a monitor that is the toolkit's screen.
        m_desktop = std::make_unique<windowfollow::ScriptedDesktop>();
        QScreen *screen = QGuiApplication::primaryScreen();
        m_desktop->addMonitor(screen->name(), screen->geometry(), QRectF(screen->availableGeometry()));
        m_desktop->setProcess(77, {QStringLiteral("/usr/bin/editor")});
        c.setWindowPerchDesktop(m_desktop.get());
        // The catalog brings the pet and, once its package is committed, selects it.
        c.requestPetReconciliation();
        if (!QTest::qWaitFor([&] { return c.settings().selectedPetId() == QLatin1String("p1")
                                          && !c.petApi().petById(QStringLiteral("p1")).id.isEmpty(); },
                             60000))
            return false;
        c.analytics().start(false);
        // The pet window stands in for the QML one: every clip it is given starts a new media
        // generation, as the view's reload does.
        QObject::connect(c.actors().actor(QStringLiteral("primary"))->media(), &PetMediaController::mediaChanged,
                         &c, [&c] { c.actors().actor(QStringLiteral("primary"))->media()->startFrameGeneration(); });
        m_petWindow = std::make_unique<QWindow>();
        m_petWindow->setGeometry(200, 600, 256, 256);
        m_bubbleWindow = std::make_unique<QWindow>();
        m_petWindow->show();
        if (!c.registerActorWindows(QStringLiteral("primary"), m_petWindow.get(), m_bubbleWindow.get()))
            return false;
        c.refreshPetMediaPackage();
        c.configureWindowFollow();
        c.setWindowFollowClock([this] { return m_now; });
        if (c.windowPerchResourceSnapshot().isEmpty())
            qWarning() << "no perch snapshot" << c.petPackageDirectory() << c.petPackageKey() << c.session().userId()
                       << c.petApi().petById(QStringLiteral("p1")).userId;
        return !c.windowPerchResourceSnapshot().isEmpty();
    }

    windowfollow::WindowId addForegroundWindow(const QRect &frame)
    {
        windowfollow::ScriptedDesktop::Window window;
        window.processId = 77;
        window.frame = frame;
        const windowfollow::WindowId id = m_desktop->addWindow(window);
        m_desktop->setForeground(id);
        return id;
    }

    // The perch clock, moved by the test only.
    qint64 m_now = 100000;
    void advance(qint64 milliseconds) { m_now += milliseconds; }

    PetMediaController &media() { return *controller().actors().actor(QStringLiteral("primary"))->media(); }
    quint64 generation() { return media().frameGeneration(); }
    // The pet window shows a frame of the current clip.
    void frameShown() { media().noteVideoFrame(true, generation()); }

    QList<PeekEvent> events()
    {
        QList<PeekEvent> found;
        for (const QJsonObject &event : controller().analytics().pendingEvents()) {
            const QString type = event.value(QStringLiteral("event_type")).toString();
            if (type != QLatin1String("window_peek") && type != QLatin1String("pet_interaction"))
                continue;
            found.append({type, QJsonDocument::fromJson(event.value(QStringLiteral("event_data")).toString().toUtf8())
                                    .object()});
        }
        return found;
    }

    // Start to Departing: the pet window has the exit clip ready.
    // The schedule arms as its poll would: the target unchanged for more than 30 s.
    bool armSchedule(const std::shared_ptr<ScriptedObservation> &target)
    {
        ApplicationController &c = controller();
        for (int i = 0; i < 40; ++i) {
            advance(900);
            if (c.windowFollowSchedule().consider(target->current.target, c.runtime().petExtent(), true, m_now,
                                                  QDateTime::currentDateTime(), QRectF(0, 0, 1, 1), {}))
                return true;
        }
        return false;
    }

    // Perches that the schedule armed are the recorded ones.
    bool departWith(const std::shared_ptr<ScriptedObservation> &target, bool automatic = true)
    {
        if (automatic && !armSchedule(target))
            return false;
        QString reason;
        if (!controller().startWindowFollow(target, {}, automatic, &reason)) {
            qWarning() << "start refused" << reason;
            return false;
        }
        const quint64 request = controller().externalWindowPreparationId();
        return controller().reportExternalWindowFollowPrepared(request, generation())
               && controller().windowPeekPhase() == Phase::Departing;
    }

    // Departing to Perched: the look clip was prepared, the exit clip ended, the hidden pause
    // passed, the target was placed and its first frames shown.
    bool perchWith(const std::shared_ptr<ScriptedObservation> &target, bool automatic = true)
    {
        ApplicationController &c = controller();
        if (!departWith(target, automatic))
            return false;
        c.reportExternalWindowFollowPrepared(c.externalWindowPreparationId(), generation());
        c.reportExternalWindowSequenceBoundary(generation());
        if (c.windowPeekPhase() != Phase::DepartedHidden)
            return false;
        advance(ApplicationController::WindowPeekDepartedPauseMs);
        c.pollWindowPeek();
        if (c.windowPeekPhase() != Phase::PerchPending || !c.externalWindowFollowing())
            return false;
        frameShown();
        c.reportExternalWindowFollowPresented(generation());
        c.reportExternalWindowFollowPresented(generation());
        return c.windowPeekPhase() == Phase::Perched;
    }

    // LeavingHidden to Idle: the pause, the entry clip and the hand-back.
    void returnHome()
    {
        ApplicationController &c = controller();
        advance(ApplicationController::WindowPeekLeavingPauseMs);
        c.pollWindowPeek();
        QCOMPARE(c.windowPeekPhase(), Phase::Returning);
        QCOMPARE(c.windowPeekClip(), QStringLiteral("Health_2_enter"));
        c.reportExternalWindowSequenceBoundary(generation());
        QCOMPARE(c.windowPeekPhase(), Phase::Finishing);
        frameShown();
        c.reportExternalWindowSequencePresented(generation());
        QCOMPARE(c.windowPeekPhase(), Phase::Finishing);
        c.reportExternalWindowSequencePresented(generation());
        QCOMPARE(c.windowPeekPhase(), Phase::Idle);
    }

private slots:
    void initTestCase() { QVERIFY(m_scenario.startBackend()); }
    void cleanup()
    {
        m_scenario.controller.reset();
        m_petWindow.reset();
        m_bubbleWindow.reset();
        m_desktop.reset();
        m_homeSink.reset();
    }
    void cleanupTestCase() { m_scenario.finish(); }

    void perchesFollowsAnswersAClickAndReturns()
    {
        QVERIFY(startController());
        ApplicationController &c = controller();
        const QPointF home = c.runtime().position();
        auto target = std::make_shared<ScriptedObservation>();
        QSignalSpy preparation(&c, &ApplicationController::externalWindowPreparationChanged);

        QVERIFY(armSchedule(target));
        QVERIFY(c.startWindowFollow(target, {}, true));
        QCOMPARE(c.windowPeekPhase(), Phase::Preparing);
        QCOMPARE(preparation.size(), 1);
        const quint64 request = c.externalWindowPreparationId();
        QVERIFY(request > 0);
        QVERIFY(c.externalWindowPreparationSource().toLocalFile().endsWith(QStringLiteral("mixed/Health_1_exit_mixed.mp4")));
        // A report about an older clip changes nothing.
        QVERIFY(!c.reportExternalWindowFollowPrepared(request, generation() + 1));
        QCOMPARE(c.windowPeekPhase(), Phase::Preparing);

        QVERIFY(c.reportExternalWindowFollowPrepared(request, generation()));
        QCOMPARE(c.windowPeekPhase(), Phase::Departing);
        QCOMPARE(c.windowPeekClip(), QStringLiteral("Health_1_exit"));
        // The exit clip plays from the very file the pet window preloaded and the fingerprint covers.
        QCOMPARE(QFileInfo(media().primarySource().toLocalFile()).canonicalFilePath(),
                 QFileInfo(packageDirectory() + QStringLiteral("/mixed/Health_1_exit_mixed.mp4")).canonicalFilePath());
        QVERIFY(c.externalWindowSequenceActive());
        QVERIFY(c.runtime().suspended());
        QVERIFY(c.externalWindowPreparationSource().toLocalFile().endsWith(
            QStringLiteral("mixed/Interaction_4_window_look_mixed.mp4")));
        QVERIFY(c.reportExternalWindowFollowPrepared(request, generation()));
        QVERIFY(c.reportExternalWindowFollowPrepared(request, generation()));
        QVERIFY(c.windowFollowPreparation()->prepared);

        // A boundary of an older clip is ignored; the exit clip's end hides the pet.
        c.reportExternalWindowSequenceBoundary(generation() - 1);
        QCOMPARE(c.windowPeekPhase(), Phase::Departing);
        c.reportExternalWindowSequenceBoundary(generation());
        QCOMPARE(c.windowPeekPhase(), Phase::DepartedHidden);
        QVERIFY(c.externalWindowHidden());
        QVERIFY(!m_petWindow->isVisible());
        advance(999);
        c.pollWindowPeek();
        QCOMPARE(c.windowPeekPhase(), Phase::DepartedHidden);
        // Placing begins, and an unmoved target is committed in that same tick.
        advance(1);
        c.pollWindowPeek();
        QCOMPARE(c.windowPeekPhase(), Phase::PerchPending);
        QVERIFY(c.externalWindowFollowing());
        QVERIFY(c.externalWindowAwaitingFrame());
        QCOMPARE(c.windowPerchPose(), Pose::Look);
        QCOMPARE(c.windowPeekClip(), QStringLiteral("Interaction_4_window_look"));
        QCOMPARE(c.externalWindowPreparationId(), quint64(0));
        QCOMPARE(m_petWindow->opacity(), 0.0);

        // The follower places the pet on the target's top edge.
        QTRY_VERIFY_WITH_TIMEOUT(c.externalWindowInteractionHeight() > 0, 10000);
        const QPointF perched = c.runtime().position();
        QVERIFY(perched.y() < 400 && perched.y() > 400 - c.runtime().petExtent());
        QVERIFY(perched.x() > 500 && perched.x() < 1300);
        QCOMPARE(m_petWindow->position(), perched.toPoint());

        frameShown();
        QVERIFY(c.prepareExternalWindowFrame(generation()));
        c.reportExternalWindowFollowPresented(generation());
        QCOMPARE(m_petWindow->opacity(), 1.0);
        QCOMPARE(c.windowPeekPhase(), Phase::PerchPending);
        c.reportExternalWindowFollowPresented(generation());
        QCOMPARE(c.windowPeekPhase(), Phase::Perched);
        QCOMPARE(events().size(), 1);
        QCOMPARE(events().at(0).data.value(QStringLiteral("phase")).toString(), QStringLiteral("start"));
        QCOMPARE(events().at(0).data.value(QStringLiteral("trigger_type")).toString(), QStringLiteral("auto"));

        // A click once the target has stood still answers with the reach clip; a second click
        // during it is ignored, and its end brings the look clip back.
        QTRY_VERIFY_WITH_TIMEOUT(c.windowFollower().stillSince() >= 0
                                     && c.windowFollower().now() - c.windowFollower().stillSince() >= 300,
                                 10000);
        frameShown();
        c.requestExternalWindowResponse(generation());
        QCOMPARE(c.windowPerchPose(), Pose::Reach);
        QVERIFY(c.externalWindowResponding());
        const quint64 reach = generation();
        frameShown();
        c.requestExternalWindowResponse(generation());
        QCOMPARE(generation(), reach);
        c.reportExternalWindowFollowPresented(generation());
        c.reportExternalWindowFollowPresented(generation());
        QCOMPARE(events().size(), 2);
        QCOMPARE(events().at(1).type, QStringLiteral("pet_interaction"));
        QCOMPARE(events().at(1).data.value(QStringLiteral("interaction_type")).toString(),
                 QStringLiteral("window_peek_click"));
        c.reportExternalWindowResponseEnded(generation());
        QCOMPARE(c.windowPerchPose(), Pose::Look);
        QCOMPARE(c.windowPeekClip(), QStringLiteral("Interaction_4_window_look"));

        // The target closes after five seconds on it: the pet leaves it, hidden, and comes back.
        advance(5000);
        target->end(QStringLiteral("window_closed"));
        target->fire(true);
        QTRY_COMPARE_WITH_TIMEOUT(c.windowPeekPhase(), Phase::LeavingHidden, 10000);
        QVERIFY(!c.externalWindowFollowing());
        QVERIFY(c.externalWindowHidden());
        QVERIFY(target->stopped);
        returnHome();
        QCOMPARE(c.runtime().position(), home);
        QVERIFY(!c.externalWindowHidden());
        QVERIFY(!c.windowFollowPreparation());
        QVERIFY(!c.runtime().suspended());

        const QList<PeekEvent> all = events();
        QCOMPARE(all.size(), 3);
        QCOMPARE(all.at(2).type, QStringLiteral("window_peek"));
        QCOMPARE(all.at(2).data.value(QStringLiteral("phase")).toString(), QStringLiteral("end"));
        QCOMPARE(all.at(2).data.value(QStringLiteral("end_reason")).toString(), QStringLiteral("window_closed"));
        QCOMPARE(all.at(2).data.value(QStringLiteral("visible_duration_ms")).toInt(), 5000);
        const QString peek = all.at(0).data.value(QStringLiteral("peek_id")).toString();
        QVERIFY(!peek.isEmpty());
        for (const PeekEvent &event : all) {
            QCOMPARE(event.data.value(QStringLiteral("peek_id")).toString(), peek);
            QCOMPARE(event.data.value(QStringLiteral("uid")).toString(), petfixture::User);
            QCOMPARE(event.data.value(QStringLiteral("pet_id")).toString(), QStringLiteral("p1"));
        }
    }

    void startRefusals_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("reason");
        QTest::newRow("second start") << "pending" << "already_pending";
        QTest::newRow("pet hidden") << "hidden" << "context_unavailable";
        QTest::newRow("runtime suspended") << "suspended" << "context_unavailable";
        QTest::newRow("no observation") << "null" << "missing_observation";
        QTest::newRow("short perch file") << "short" << "animation_unavailable";
        QTest::newRow("target geometry pending") << "pendingSample" << "geometry_pending";
        QTest::newRow("target closed") << "closed" << "window_closed";
        QTest::newRow("screenshot over target") << "capture" << "screenshot_active";
        QTest::newRow("target too narrow") << "narrow" << "insufficient_width";
        QTest::newRow("skill page open") << "skillPage" << "context_unavailable";
        QTest::newRow("pet asleep at home") << "home" << "context_unavailable";
        QTest::newRow("skill menu open") << "menu" << "context_unavailable";
    }

    void startRefusals()
    {
        QFETCH(QString, situation);
        QFETCH(QString, reason);
        QVERIFY(startController());
        ApplicationController &c = controller();
        auto first = std::make_shared<ScriptedObservation>();
        auto target = std::make_shared<ScriptedObservation>();
        std::optional<quint64> held;
        if (situation == QLatin1String("pending")) {
            QVERIFY(c.startWindowFollow(first, {}, false));
            held = c.externalWindowPreparationId();
        } else if (situation == QLatin1String("hidden")) {
            c.settings().setPetVisible(false);
        } else if (situation == QLatin1String("suspended")) {
            c.runtime().setSuspended(true);
        } else if (situation == QLatin1String("null")) {
            target.reset();
        } else if (situation == QLatin1String("short")) {
            QFile file(packageDirectory() + QStringLiteral("/alpha/Interaction_5_window_reach_alpha.mp4"));
            QVERIFY(file.resize(10239));
        } else if (situation == QLatin1String("pendingSample")) {
            target->current.state = State::Pending;
            target->current.captureTool = QStringLiteral("system_screenshot");
        } else if (situation == QLatin1String("closed")) {
            target->end(QStringLiteral("window_closed"));
        } else if (situation == QLatin1String("capture")) {
            target->current.captureTool = QStringLiteral("system_screenshot");
        } else if (situation == QLatin1String("narrow")) {
            target->current.target.frame.setWidth(100);
        } else if (QStringList({"skillPage", "home", "menu"}).contains(situation)) {
            QVERIFY(holdPet(situation));
        }
        QString refused = QStringLiteral("stale");
        QVERIFY(!c.startWindowFollow(target, {}, true, &refused));
        QCOMPARE(refused, reason);
        if (held) {
            QCOMPARE(c.externalWindowPreparationId(), *held);
            QCOMPARE(c.windowPeekPhase(), Phase::Preparing);
        } else {
            QVERIFY(!c.windowFollowPreparation());
            QCOMPARE(c.windowPeekPhase(), Phase::Idle);
        }
    }

    // Late and stale reports of a target are harmless: an end queued for an earlier perch, a
    // change of a candidate that was replaced, and both kinds after the controller is gone.
    void targetCallbacksAreGuarded()
    {
        QVERIFY(startController());
        auto target = std::make_shared<ScriptedObservation>();
        QVERIFY(controller().startWindowFollow(target, {}, true));
        // A change of an automatic target while preparing makes the preparation outdated.
        target->fire(false);
        QVERIFY(controller().windowFollowPreparation()->targetChanged);
        controller().pollWindowFollow();
        QCOMPARE(controller().windowPeekPhase(), Phase::Idle);
        QVERIFY(!controller().windowFollowPreparation());
        QVERIFY(target->stopped);

        // The old perch's end arrives after a new one started: the new one goes on.
        auto second = std::make_shared<ScriptedObservation>();
        QVERIFY(controller().startWindowFollow(second, {}, false));
        target->end(QStringLiteral("window_closed"));
        target->fire(true);
        QTest::qWait(50);
        QCOMPARE(controller().windowPeekPhase(), Phase::Preparing);

        // Both callbacks, and a queued end, after the controller is gone.
        second->end(QString());
        second->fire(true);
        m_scenario.controller.reset();
        second->fire(true);
        second->fire(false);
        target->fire(true);
        QTest::qWait(50);
    }

    // The program quits while the pet, perched on a window, plays: the controller lets go of the
    // pet's video sink before anything else, so a frame the decoder still publishes while the
    // perch ends (here, when the follow lets go of its target) never reaches it; the follow ends
    // as "owner_destroyed" and the schedule records its end. The sink outlives the controller
    // and goes on publishing harmlessly.
    void teardownReleasesTheSinkBeforeThePerchEnds()
    {
        QVERIFY(startController());
        ApplicationController &c = controller();
        auto target = std::make_shared<ScriptedObservation>();
        QVERIFY(perchWith(target));
        QVERIFY(c.externalWindowFollowing());
        QVideoSink sink;
        c.attachPetVideoSink(QStringLiteral("primary"), &sink, generation());
        const auto frameOf = [](int width) {
            QVideoFrame frame(QVideoFrameFormat(QSize(width, 8), QVideoFrameFormat::Format_Y8));
            frame.map(QVideoFrame::WriteOnly);
            std::fill_n(frame.bits(0), frame.mappedBytes(0), uchar(255));
            frame.unmap();
            return frame;
        };
        sink.setVideoFrame(frameOf(16));
        QCOMPARE(c.lastPetFrame().size(), QSize(16, 8));

        QSignalSpy finished(&c.windowFollower(), &WindowFollower::finished);
        QSize seenAtStop;
        target->onStop = [&] {
            sink.setVideoFrame(frameOf(24));
            seenAtStop = c.lastPetFrame().size();
        };
        const QString schedule = QDir(m_scenario.data->path()).filePath(QStringLiteral("qt_client/window-follow.json"));
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        m_scenario.controller.reset();
        QVERIFY(target->stopped);
        QVERIFY2(seenAtStop != QSize(24, 8), "a frame published during the tear-down reached the controller");
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toString(), QStringLiteral("owner_destroyed"));
        QFile file(schedule);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const qint64 cooldown = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("cooldown_until")).toInteger();
        QVERIFY2(cooldown >= before + WindowFollowSchedule::CooldownMilliseconds, qPrintable(QString::number(cooldown)));
        target->onStop = nullptr;
        sink.setVideoFrame(frameOf(32));
        QCoreApplication::processEvents();
    }

    // An end without a reason is reported as a lost target, and the poll's candidate restarts
    // its stable time on every change of its window, but not after it was replaced.
    void emptyEndReasonAndCandidateChanges()
    {
        QVERIFY(startController());
        ApplicationController &c = controller();
        auto target = std::make_shared<ScriptedObservation>();
        QVERIFY(departWith(target));
        {
            LogCapture log;
            target->end(QString());
            target->fire(true);
            QTRY_COMPARE_WITH_TIMEOUT(c.windowPeekPhase(), Phase::LeavingHidden, 10000);
            const QString lines = log.lines().join(u'\n');
            QVERIFY2(lines.contains(QStringLiteral("window_follow_failed reason=target_unavailable")), qPrintable(lines));
            QVERIFY(!lines.contains(QStringLiteral("reason=unknown_failure")));
        }
        returnHome();

        // A scripted foreground window becomes the candidate of the schedule.
        using windowfollow::ScriptedDesktop;
        const windowfollow::WindowId id = addForegroundWindow(QRect(400, 300, 900, 600));
        c.pollWindowFollow();
        QVERIFY(c.windowFollowSchedule().hasCandidate());
        m_desktop->moveWindow(id, QRect(410, 300, 900, 600));
        QVERIFY(!c.windowFollowSchedule().hasCandidate());
        c.pollWindowFollow();
        QVERIFY(c.windowFollowSchedule().hasCandidate());
        // Another foreground window replaces the candidate; the old one's events do nothing.
        const windowfollow::WindowId otherId = addForegroundWindow(QRect(100, 200, 900, 600));
        c.pollWindowFollow();
        QVERIFY(c.windowFollowSchedule().hasCandidate());
        m_desktop->moveWindow(id, QRect(420, 300, 900, 600));
        QVERIFY(c.windowFollowSchedule().hasCandidate());
        m_desktop->destroyWindow(otherId);
        m_desktop->destroyWindow(id);
    }

    // The 250 ms poll: one still foreground window for more than 30 s arms an automatic perch;
    // the window then moving before the pet left drops it.
    void scheduleArmsAnAutomaticPerch()
    {
        QVERIFY(startController());
        ApplicationController &c = controller();
        QVERIFY(c.windowFollowSchedule().trusted());
        const windowfollow::WindowId id = addForegroundWindow(QRect(400, 300, 900, 600));
        for (int i = 0; i < 40 && c.windowPeekPhase() == Phase::Idle; ++i) {
            c.pollWindowFollow();
            advance(900);
        }
        QCOMPARE(c.windowPeekPhase(), Phase::Preparing);
        QVERIFY(c.windowFollowPreparation()->automatic);
        QCOMPARE(c.windowFollowPreparation()->targetFrame, QRectF(400, 300, 900, 600));
        c.pollWindowFollow();
        QCOMPARE(c.windowPeekPhase(), Phase::Preparing);
        m_desktop->moveWindow(id, QRect(420, 300, 900, 600));
        QVERIFY(c.windowFollowPreparation()->targetChanged);
        c.pollWindowFollow();
        QCOMPARE(c.windowPeekPhase(), Phase::Idle);
        QVERIFY(!c.windowFollowPreparation());
    }

    void sequenceLimits_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("endReason");
        QTest::newRow("exit clip never ends") << "departing" << "animation_failed";
        QTest::newRow("target keeps moving") << "moving" << "geometry_timeout";
        QTest::newRow("screenshot over target while placing") << "capture" << "geometry_timeout";
        QTest::newRow("target maximized while hidden") << "maximized" << "window_maximized";
        QTest::newRow("first frame never confirmed") << "unconfirmed" << "animation_failed";
        QTest::newRow("perch files touched") << "touched" << "asset_failed";
        QTest::newRow("pet hidden by the user") << "hidden" << "user_hidden";
        QTest::newRow("system sleep") << "sleep" << "system_sleep";
    }

    // Every way a perch ends; those after the pet was shown on the target report their end.
    void sequenceLimits()
    {
        QFETCH(QString, situation);
        QFETCH(QString, endReason);
        QVERIFY(startController());
        ApplicationController &c = controller();
        auto target = std::make_shared<ScriptedObservation>();
        QVERIFY(departWith(target));
        c.reportExternalWindowFollowPrepared(c.externalWindowPreparationId(), generation());
        if (situation == QLatin1String("departing")) {
            advance(7999);
            c.pollWindowPeek();
            QCOMPARE(c.windowPeekPhase(), Phase::Departing);
            advance(1);
            c.pollWindowPeek();
            QCOMPARE(c.windowPeekPhase(), Phase::LeavingHidden);
            QVERIFY(events().isEmpty());
            returnHome();
            return;
        }
        c.reportExternalWindowSequenceBoundary(generation());
        if (situation == QLatin1String("maximized")) {
            target->current.target.maximized = true;
            c.pollWindowPeek();
            QCOMPARE(c.windowPeekPhase(), Phase::LeavingHidden);
            QVERIFY(events().isEmpty());
            return;
        }
        advance(1000);
        if (situation == QLatin1String("moving") || situation == QLatin1String("capture")) {
            for (int step = 0; step < 8; ++step) {
                if (situation == QLatin1String("moving"))
                    target->current.target.frame.translate(5, 0);
                else
                    target->current.captureTool = QStringLiteral("wechat_screenshot");
                c.pollWindowPeek();
                QCOMPARE(c.windowPeekPhase(), Phase::Placing);
                advance(250);
            }
            c.pollWindowPeek();
            QCOMPARE(c.windowPeekPhase(), Phase::LeavingHidden);
            QVERIFY(c.externalWindowHidden());
            QVERIFY(events().isEmpty());
            return;
        }
        c.pollWindowPeek();
        QCOMPARE(c.windowPeekPhase(), Phase::PerchPending);
        frameShown();
        c.reportExternalWindowFollowPresented(generation());
        if (situation == QLatin1String("unconfirmed")) {
            advance(8000);
            c.pollWindowPeek();
            QCOMPARE(c.windowPeekPhase(), Phase::LeavingHidden);
            QVERIFY(events().isEmpty());
            return;
        }
        c.reportExternalWindowFollowPresented(generation());
        QCOMPARE(c.windowPeekPhase(), Phase::Perched);
        if (situation == QLatin1String("touched")) {
            QFile file(packageDirectory() + QStringLiteral("/mixed/Interaction_4_window_look_mixed.mp4"));
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime));
            file.close();
            QVERIFY(!c.prepareExternalWindowFrame(generation()));
            c.pollWindowFollow();
        } else if (situation == QLatin1String("hidden")) {
            c.settings().setPetVisible(false);
        } else if (situation == QLatin1String("sleep")) {
            c.cancelWindowFollow(QStringLiteral("system_sleep"));
        }
        QVERIFY(c.windowPeekPhase() == Phase::LeavingHidden || c.windowPeekPhase() == Phase::Idle);
        QCOMPARE(events().size(), 2);
        QCOMPARE(events().last().data.value(QStringLiteral("end_reason")).toString(), endReason);
        if (situation == QLatin1String("hidden")) {
            // Without the pet switched on there is no animated return: the spot is restored at once.
            QCOMPARE(c.windowPeekPhase(), Phase::Idle);
            QVERIFY(!c.externalWindowHidden());
        }
    }

    void desktopActivitiesEndAPerch_data()
    {
        QTest::addColumn<QString>("activity");
        QTest::newRow("skill page opened") << "skillPage";
        QTest::newRow("pet sent home to sleep") << "home";
        QTest::newRow("skill menu opened") << "menu";
    }

    // The skill page and home sleep take the pet off the window at once, without the animated
    // return (they show the pet themselves); the skill menu ends the perch at the next poll, and
    // the pet then returns as usual once the menu is closed again.
    void desktopActivitiesEndAPerch()
    {
        QFETCH(QString, activity);
        QVERIFY(startController());
        ApplicationController &c = controller();
        const QPointF home = c.runtime().position();
        auto target = std::make_shared<ScriptedObservation>();
        QVERIFY(perchWith(target));
        QVERIFY(holdPet(activity));
        if (activity == QLatin1String("menu")) {
            QCOMPARE(c.windowPeekPhase(), Phase::Perched);
            c.pollWindowFollow();
            QCOMPARE(c.windowPeekPhase(), Phase::LeavingHidden);
            c.setDesktopSkillMenuOpen(false);
            returnHome();
        } else {
            QCOMPARE(c.windowPeekPhase(), Phase::Idle);
            QVERIFY(!c.externalWindowFollowing());
            QVERIFY(!c.windowFollowPreparation());
            QVERIFY(target->stopped);
            // The skill page shows the pet: the desktop pet stays suspended meanwhile.
            if (activity == QLatin1String("skillPage"))
                QVERIFY(c.runtime().suspended());
        }
        QCOMPARE(c.runtime().position(), home);
        QCOMPARE(events().size(), 2);
        QCOMPARE(events().last().data.value(QStringLiteral("end_reason")).toString(), QStringLiteral("tracking_failed"));
    }

    // While the pet stands on another window, the saved spot stays the one it left from: the
    // settings written during the perch (what a crash or a session end leaves) and those written
    // on quitting name that spot, never the window's.
    void savedSpotStaysOnTheDesktopDuringAPerch()
    {
        QVERIFY(startController());
        ApplicationController &c = controller();
        const QPointF home(320, 480);
        c.runtime().setPosition(home);
        QCOMPARE(c.settings().petPosition(), home);
        const auto savedSpot = [&c] {
            QFile file(c.settings().canonicalFilePath());
            const QJsonObject saved =
                QJsonDocument::fromJson(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray()).object();
            return QPointF(saved.value(QStringLiteral("pet_position_x")).toDouble(-1),
                           saved.value(QStringLiteral("pet_position_y")).toDouble(-1));
        };
        auto target = std::make_shared<ScriptedObservation>();
        QVERIFY(perchWith(target));
        QTRY_VERIFY_WITH_TIMEOUT(c.externalWindowInteractionHeight() > 0, 10000);
        const QPointF perched = c.runtime().position();
        QVERIFY(perched != home);
        QCOMPARE(c.settings().petPosition(), home);
        QVERIFY(c.settings().save());
        QCOMPARE(savedSpot(), home);
        // Quitting takes the pet off the window without bringing it back.
        c.cancelWindowFollow(QStringLiteral("application_exit"));
        QCOMPARE(c.windowPeekPhase(), Phase::Idle);
        QCOMPARE(c.runtime().position(), perched);
        QCOMPARE(c.settings().petPosition(), home);
        QVERIFY(c.settings().save());
        QCOMPARE(savedSpot(), home);
    }

    // A monitor unplugged during a perch whose desktop spot lay on it: the pet comes back inside
    // a screen that is still there, never where the gone monitor was.
    void unpluggedMonitorKeepsThePetOnScreen()
    {
        QVERIFY(startController());
        ApplicationController &c = controller();
        c.runtime().setPosition(QPointF(5000, 4000));
        auto target = std::make_shared<ScriptedObservation>();
        QVERIFY(perchWith(target));
        // (what the controller does on a removed screen)
        c.cancelWindowFollow(QStringLiteral("screen_changed"));
        QCOMPARE(c.windowPeekPhase(), Phase::LeavingHidden);
        QCOMPARE(events().last().data.value(QStringLiteral("end_reason")).toString(), QStringLiteral("display_changed"));
        returnHome();
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        const int extent = int(c.runtime().petExtent());
        QVERIFY(screen.contains(QRect(m_petWindow->position(), QSize(extent, extent))));

        // The same when no return may run (the user signed out): the pet, last seen where a gone
        // monitor was, is kept on a screen that is still there.
        auto second = std::make_shared<ScriptedObservation>();
        QVERIFY(perchWith(second, false));
        c.runtime().setPosition(QPointF(5000, 4000));
        c.session().clear();
        QCOMPARE(c.windowPeekPhase(), Phase::Idle);
        QVERIFY(screen.contains(QRect(m_petWindow->position(), QSize(extent, extent))));
    }

    // The approach clip's bounds come from the visible-bounds cache, mirrored with the pet; a
    // replaced clip or another account starts them over.
    void screenApproachBounds()
    {
        QVERIFY(startController());
        ApplicationController &c = controller();
        const QString clip = packageDirectory() + QStringLiteral("/mixed/Interaction_3_approach_mixed.mp4");
        QCOMPARE(c.screenApproachSource(), QFileInfo(clip).filePath());
        const QByteArray fingerprint = c.screenApproachFingerprint();
        QVERIFY(!fingerprint.isEmpty());

        // The clip is replaced: a new fingerprint, the bounds start over (the whole clip).
        c.runtime().setScreenApproachContentBounds(QRectF(0.1, 0, 0.3, 1));
        QVERIFY(writeFile(clip, 30000));
        c.refreshPetMediaPackage();
        const QByteArray replaced = c.screenApproachFingerprint();
        QVERIFY(!replaced.isEmpty() && replaced != fingerprint);
        QCOMPARE(c.runtime().screenApproachContentBounds(), QRectF(0, 0, 1, 1));

        // What an earlier analysis of this very file left in the cache reaches the runtime.
        const QRectF measured(0.2, 0.1, 0.5, 0.8);
        const QByteArray key = AnimationVisibleBounds::cacheKey(
            AnimationVisibleBounds::Envelope, replaced, AnimationVisibleBounds::fileIdentity({c.screenApproachSource()}));
        QJsonObject cached = AnimationVisibleBounds::rectObject(measured);
        cached.insert(QStringLiteral("version"), 3);
        cached.insert(QStringLiteral("key"), QString::fromLatin1(key));
        cached.insert(QStringLiteral("checksum"), QString::fromLatin1(AnimationVisibleBounds::checksum(key, measured)));
        const QString cacheDirectory = QDir(m_scenario.data->path()).filePath(QStringLiteral("qt_client/animation-visible-bounds"));
        QVERIFY(QDir().mkpath(cacheDirectory));
        QFile cacheFile(QDir(cacheDirectory).filePath(QString::fromLatin1(key) + QStringLiteral(".json")));
        QVERIFY(cacheFile.open(QIODevice::WriteOnly));
        cacheFile.write(QJsonDocument(cached).toJson(QJsonDocument::Compact));
        cacheFile.close();
        QTRY_COMPARE_WITH_TIMEOUT(c.runtime().screenApproachContentBounds(), measured, 5000);
        // Mirrored with the pet: x = 1 - x - width.
        c.runtime().setInteractionMirroredHorizontally(true);
        QTRY_COMPARE_WITH_TIMEOUT(c.runtime().screenApproachContentBounds(), QRectF(0.3, 0.1, 0.5, 0.8), 5000);

        // An account change resets at once and looks the source up again after the event loop:
        // a signed-out user has no approach source, so the runtime keeps the whole clip.
        c.session().clear();
        QVERIFY(c.windowPerchResourceSnapshot().isEmpty());
        QVERIFY(c.screenApproachSource().isEmpty());
        QCOMPARE(c.runtime().screenApproachContentBounds(), QRectF(0, 0, 1, 1));
        QTest::qWait(600);
        QVERIFY(c.screenApproachFingerprint().isEmpty());
        QCOMPARE(c.runtime().screenApproachContentBounds(), QRectF(0, 0, 1, 1));
    }

    // An analysis of an approach clip that the package replaced meanwhile is dropped: its result
    // reaches neither the runtime nor the cache, and the new clip's analysis takes its place.
    void supersededApproachAnalysisIsDropped()
    {
        QVERIFY(startController());
        ApplicationController &c = controller();
        const QString clip = packageDirectory() + QStringLiteral("/mixed/Interaction_3_approach_mixed.mp4");
        const auto replaceClip = [&](const char *fixture) {
            return QFile::remove(clip)
                   && QFile::copy(QStringLiteral(HOVERKIN_MEDIA_FIXTURE_DIR "/") + QLatin1String(fixture), clip);
        };
        const auto cacheName = [&](const QByteArray &fingerprint) {
            return QString::fromLatin1(AnimationVisibleBounds::cacheKey(
                       AnimationVisibleBounds::Envelope, fingerprint, AnimationVisibleBounds::fileIdentity({clip})))
                   + QStringLiteral(".json");
        };
        // A long clip (every frame is measured, at half speed) is being analysed...
        QVERIFY(replaceClip("sweep3s.mp4"));
        c.refreshPetMediaPackage();
        const QString stale = cacheName(c.screenApproachFingerprint());
        c.screenApproachTick();
        QTest::qWait(300);
        // ...when the package brings another approach clip.
        QVERIFY(replaceClip("moving.mp4"));
        c.refreshPetMediaPackage();
        const QString current = cacheName(c.screenApproachFingerprint());
        QVERIFY(current != stale);

        // The runtime sees the whole clip until the new clip's envelope arrives, nothing else.
        const QRectF moving(18 / 160., 28 / 80., 52 / 160., 34 / 80.);
        const auto near = [&](const QRectF &r) {
            return qAbs(r.x() - moving.x()) <= 3 / 160. && qAbs(r.width() - moving.width()) <= 3 / 160.
                   && qAbs(r.y() - moving.y()) <= 3 / 80. && qAbs(r.height() - moving.height()) <= 3 / 80.;
        };
        QList<QRectF> seen;
        const bool arrived = QTest::qWaitFor(
            [&] {
                const QRectF bounds = c.runtime().screenApproachContentBounds();
                if (seen.isEmpty() || seen.last() != bounds)
                    seen.append(bounds);
                return near(bounds);
            },
            120000);
        QVERIFY2(arrived, qPrintable(QDebug::toString(seen)));
        for (const QRectF &bounds : std::as_const(seen))
            QVERIFY2(bounds == QRectF(0, 0, 1, 1) || near(bounds), qPrintable(QDebug::toString(seen)));
        // One worker runs the analyses one after the other: the stale one is over, unrecorded.
        const QDir cache(QDir(m_scenario.data->path()).filePath(QStringLiteral("qt_client/animation-visible-bounds")));
        QCOMPARE(cache.entryList({QStringLiteral("*.json")}, QDir::Files), QStringList{current});
    }
};

int main(int argc, char **argv)
{
    QTemporaryDir overrides;
    g_overrideRoot = overrides.path();
    std::vector<char *> programArguments(argv, argv + argc);
    QByteArray package = ("--pet-resource-dir=" + packageDirectory()).toUtf8();
    programArguments.push_back(package.data());
    int programArgc = int(programArguments.size());
    QApplication app(programArgc, programArguments.data());
    ControllerPerchTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_controller_perch.moc"
