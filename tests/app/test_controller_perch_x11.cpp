// The window perch on a real desktop: under Xvfb with an EWMH window manager (openbox), the real
// controller and the real pet window of the root scene, a volatile signed-in session and the
// user's pet from the local fake backend, whose package holds the demo pet's clips. The pet
// leaves its spot with the exit clip, perches on another program's window, follows it while it
// moves, answers a click, and comes back when the window closes.
#include "PetBackendScenario.h"
#include "../windowfollow/ForeignWindow.h"

#include <X11Desktop.h>

#include <windowfollow/WindowObservation.h>
#include <windowfollow/WindowPlacement.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <optional>

using Phase = ApplicationController::WindowPeekPhase;

namespace {

const QString DemoPet = QStringLiteral(HOVERKIN_DEMO_PET);

// The clips the pet record declares: what the demo pet needs on the desktop, and the perch's.
const QStringList DesktopClips{QStringLiteral("Standby_1"), QStringLiteral("Standby_2"), QStringLiteral("Standby_3"),
                               QStringLiteral("Base_1"), QStringLiteral("Base_3"), QStringLiteral("Base_4"),
                               QStringLiteral("Base_5"), QStringLiteral("Connect_1"), QStringLiteral("Connect_2"),
                               QStringLiteral("Connect_3"), QStringLiteral("Pick_up_2"), QStringLiteral("Pick_up_3")};
const QStringList PerchClips{QStringLiteral("Health_1_exit"), QStringLiteral("Health_2_enter"),
                             QStringLiteral("Interaction_4_window_look"), QStringLiteral("Interaction_5_window_reach")};

QString remoteName(const QString &clip, const QString &kind)
{
    return QStringLiteral("%1_%2.mp4").arg(clip, kind);
}

} // namespace

class ControllerPerchX11Test : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void perchesOnAForeignWindow();

private:
    quint64 startHelper();
    void command(const QByteArray &line) { m_helper.write(line + '\n'); }

    petfixture::Scenario m_scenario;
    QHash<QString, QByteArray> m_files;
    QProcess m_windowManager;
    QProcess m_helper;
};

void ControllerPerchX11Test::initTestCase()
{
    if (!QFileInfo::exists(DemoPet + QStringLiteral("/mixed/Health_1_exit.mp4")))
        QSKIP("the demo pet's clips are not built");
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    if (openbox.isEmpty())
        QSKIP("openbox is not installed (scripts/setup installs it)");
    m_windowManager.start(openbox, {QStringLiteral("--sm-disable")});
    QVERIFY(m_windowManager.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(foreignwindow::windowManagerRunning(), 20000);
    QVERIFY(m_scenario.startBackend());
}

void ControllerPerchX11Test::cleanupTestCase()
{
    m_scenario.finish();
    for (QProcess *process : {&m_helper, &m_windowManager}) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
}

quint64 ControllerPerchX11Test::startHelper()
{
    return foreignwindow::start(m_helper, QStringLiteral(X11_WINDOW_HELPER));
}

void ControllerPerchX11Test::perchesOnAForeignWindow()
{
    // The user's pet: every clip of the record is the demo pet's clip of that name.
    PetInfo pet = petfixture::petRecord(QStringLiteral("p1"), 0);
    for (const QString &clip : DesktopClips + PerchClips) {
        QFile file(DemoPet + QStringLiteral("/mixed/") + clip + QStringLiteral(".mp4"));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(clip));
        const QByteArray bytes = file.readAll();
        QJsonObject files;
        for (const QString &kind : {QStringLiteral("rgb"), QStringLiteral("alpha"), QStringLiteral("mixed")}) {
            files.insert(kind, remoteName(clip, kind));
            m_files.insert(remoteName(clip, kind), bytes);
        }
        pet.videos.insert(clip, files);
    }
    QFile photo(DemoPet + QStringLiteral("/keyframes/pet_photo.png"));
    QVERIFY(photo.open(QIODevice::ReadOnly));
    const QByteArray photoBytes = photo.readAll();
    for (auto it = pet.keyframes.begin(); it != pet.keyframes.end(); ++it)
        m_files.insert(it.value().toString(), photoBytes);

    m_scenario.reset();
    m_scenario.serve(pet);
    QList<QJsonObject> collected;
    m_scenario.extra = [this, &collected](const FakeBackend::Request &request) -> std::optional<FakeBackend::Reply> {
        if (request.apiPath.contains(QLatin1String("/events/collect"))) {
            collected.append(request.json());
            return FakeBackend::Reply::envelope();
        }
        if (request.apiPath == QLatin1String("/api/v1/fs/s3/download")) {
            const QString name = request.query.queryItemValue(QStringLiteral("fileName"), QUrl::FullyDecoded);
            if (m_files.contains(name))
                return FakeBackend::Reply::raw(200, m_files.value(name), "video/mp4");
        }
        return std::nullopt;
    };
    ApplicationRuntimeConfig config = petfixture::onlineConfig();
    config.analyticsSuppressed = false;
    m_scenario.controller = std::make_unique<ApplicationController>(m_scenario.data->path(), m_scenario.data->path(),
                                                                    config, nullptr, nullptr);
    ApplicationController &c = *m_scenario.controller;
    m_scenario.signIn(petfixture::User);
    c.settings().setSelectedPetId(QStringLiteral("p1"));
    c.requestPetReconciliation();
    QVERIFY(m_scenario.waitForMarker(QStringLiteral("2.json"), QStringLiteral("p1"), 120000));

    // The perch and transition clips come as optional clips: their download and commit (which
    // resets and reloads the pet's media) are over before the scene starts.
    QTRY_VERIFY_WITH_TIMEOUT(c.optionalPetResourceSync().committedPackageMatches(
                                 PetResourceStore::manifestForPet(pet, petfixture::User, true)),
                             120000);

    // The scene goes before the controller, as at the program's end.
    auto engine = std::make_unique<QQmlApplicationEngine>();
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    c.exposeTo(*engine);
    engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Pawsel/Client/Main.qml")));
    QVERIFY(c.attachWindows(*engine));
    if (c.panelWindow())
        c.panelWindow()->hide();
    c.refreshPetMediaPackage();
    QTRY_VERIFY_WITH_TIMEOUT(c.petWindow() && c.petWindow()->isVisible() && c.petPresentationReady(), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(!c.windowPerchResourceSnapshot().isEmpty(), 30000);
    QVERIFY(!c.windowPeekTransitionSnapshot().isEmpty());

    QList<Phase> phases;
    QObject::connect(&c, &ApplicationController::externalWindowFollowChanged, &c, [&] {
        if (phases.isEmpty() || phases.last() != c.windowPeekPhase())
            phases.append(c.windowPeekPhase());
    });
    QObject::connect(&c, &ApplicationController::externalWindowPreparationChanged, &c, [&] {
        if (phases.isEmpty() || phases.last() != c.windowPeekPhase())
            phases.append(c.windowPeekPhase());
    });

    // Another program's window in front. The perch clock runs three and a half times as fast
    // until the perch starts (so the schedule's 30 s of stillness pass in under 10 s), then at the
    // normal pace. A late poll on a loaded machine moves it on by 900 ms at the most, so two polls
    // stay less than a second apart and the schedule's stillness is not restarted.
    const quint64 window = startHelper();
    QVERIFY(window != 0);
    const double extent = c.runtime().petExtent();
    WindowPlacement::Target target;
    QTRY_VERIFY_WITH_TIMEOUT((target = WindowPlacement::captureForegroundWindow(extent)).window == window
                                 && target.kind == WindowPlacement::TargetKind::Window,
                             30000);
    QElapsedTimer real;
    real.start();
    qint64 lastReal = 0;
    qint64 fast = 100000;
    qint64 switchedAt = -1;
    qint64 switchedNow = 0;
    c.setWindowFollowClock([&] {
        const qint64 r = real.elapsed();
        if (switchedAt < 0) {
            fast += std::min<qint64>((r - lastReal) * 7 / 2, 900);
            lastReal = r;
            if (c.windowPeekPhase() == Phase::Idle)
                return fast;
            switchedAt = r;
            switchedNow = fast;
        }
        return switchedNow + (r - switchedAt);
    });
    // The 250 ms poll captures the window, the schedule arms and the perch starts by itself.
    QTRY_VERIFY_WITH_TIMEOUT(c.windowPeekPhase() != Phase::Idle, 60000);
    QVERIFY(c.windowFollowPreparation() && c.windowFollowPreparation()->automatic);
    QTRY_COMPARE_WITH_TIMEOUT(c.windowPeekPhase(), Phase::Perched, 60000);
    QVERIFY(c.externalWindowFollowing());
    QVERIFY(c.petWindow()->isVisible());
    QCOMPARE(c.petWindow()->opacity(), 1.0);
    const QRectF frame = target.frame;
    const QPoint perched = c.petWindow()->position();
    QVERIFY2(perched.y() < frame.top() && perched.y() + extent > frame.top(), qPrintable(QString::number(perched.y())));

    // The window moves; the pet goes with it.
    command("move 700 450");
    QTRY_VERIFY_WITH_TIMEOUT(c.petWindow()->position().x() > perched.x() + 300, 20000);
    QCOMPARE(c.windowPeekPhase(), Phase::Perched);

    // A click on the perched pet, once the window stands still, answers with the reach clip.
    QTRY_VERIFY_WITH_TIMEOUT(c.windowFollower().stillSince() >= 0
                                 && c.windowFollower().now() - c.windowFollower().stillSince() >= 400,
                             20000);
    X11Desktop desktop;
    QVERIFY(desktop.isOpen());
    const double band = c.externalWindowInteractionHeight();
    QVERIFY(band > 0);
    bool clicked = false;
    // The press goes to a point of the band that the pose shown now covers with room around it:
    // without a compositing manager the window is cut to that pose (its bounding shape; with one
    // it is the whole window), and the pose may move on a little before the press arrives. The
    // perched pet keeps playing its idle clips, so the point is looked for again while none
    // fits or a press found no answer. A press beside the pet would reach the desktop and end the
    // perch; then no later press can succeed.
    const auto stillPerched = [&] { return c.windowPeekPhase() == Phase::Perched; };
    const auto covered = [](const QRegion &shape, const QPoint &local) {
        for (const QPoint &around : {QPoint(0, 0), QPoint(-10, 0), QPoint(10, 0), QPoint(0, -10), QPoint(0, 10)}) {
            if (!shape.contains(local + around))
                return false;
        }
        return true;
    };
    const auto pointOfThePose = [&]() -> std::optional<QPoint> {
        const QRegion shape = desktop.boundingRegion(c.petWindow()->winId());
        for (int y = int(band) - 12; y >= 12; y -= 4) {
            for (int step = 0; step < int(extent) / 2 - 12; step += 4) {
                for (const int x : {int(extent) / 2 - step, int(extent) / 2 + step}) {
                    if (covered(shape, QPoint(x, y)))
                        return QPoint(x, y);
                }
            }
        }
        return std::nullopt;
    };
    for (int attempt = 0; attempt < 6 && !clicked && stillPerched(); ++attempt) {
        std::optional<QPoint> local;
        if (!QTest::qWaitFor([&] { return !stillPerched() || (local = pointOfThePose()).has_value(); }, 10000) || !local)
            continue;
        const QPoint point = c.petWindow()->position() + *local;
        desktop.movePointer(point);
        // The hit test (every 33 ms, later on a loaded machine) lets the window take input at a
        // point of the perched pose; the press is sent once the X server routes it to the window
        // there, with the pose still around it.
        const auto takesInput = [&] {
            return !c.petClickThrough() && desktop.takesInputAt(c.petWindow()->winId(), *local)
                   && covered(desktop.boundingRegion(c.petWindow()->winId()), *local);
        };
        if (QTest::qWaitFor(takesInput, 2000)) {
            desktop.click(point);
            clicked = QTest::qWaitFor([&] { return c.externalWindowResponding(); }, 10000);
        }
    }
    QVERIFY2(clicked, "no click reached the perched pet");
    QTRY_VERIFY_WITH_TIMEOUT(!c.externalWindowResponding(), 30000);

    // The window closes; the pet returns to its spot with the entry clip.
    command("quit");
    QVERIFY(m_helper.waitForFinished(20000));
    QTRY_COMPARE_WITH_TIMEOUT(c.windowPeekPhase(), Phase::Idle, 60000);
    QVERIFY(!c.externalWindowHidden());
    QVERIFY(c.petWindow()->isVisible());

    const QList<Phase> expected{Phase::Departing, Phase::DepartedHidden, Phase::Placing, Phase::PerchPending,
                                Phase::Perched, Phase::LeavingHidden, Phase::Returning, Phase::Finishing, Phase::Idle};
    qsizetype at = 0;
    for (Phase phase : std::as_const(phases)) {
        if (at < expected.size() && phase == expected.at(at))
            ++at;
    }
    QVERIFY2(at == expected.size(), qPrintable(QStringLiteral("phases seen: %1 of %2").arg(at).arg(expected.size())));

    // The perch's events: its start, the click's answer and its end with the visible time.
    QStringList seen;
    QJsonObject end;
    const auto read = [&](const QJsonObject &event) {
        const QString type = event.value(QStringLiteral("event_type")).toString();
        const QJsonObject data = QJsonDocument::fromJson(event.value(QStringLiteral("event_data")).toString().toUtf8()).object();
        if (type == QLatin1String("window_peek"))
            seen.append(type + u':' + data.value(QStringLiteral("phase")).toString());
        else if (type == QLatin1String("pet_interaction") && data.contains(QStringLiteral("peek_id")))
            seen.append(type);
        if (data.value(QStringLiteral("phase")).toString() == QLatin1String("end"))
            end = data;
    };
    for (const QJsonObject &event : c.analytics().pendingEvents())
        read(event);
    for (const QJsonObject &body : std::as_const(collected)) {
        read(body);
        for (const QJsonValue &event : body.value(QStringLiteral("events")).toArray())
            read(event.toObject());
    }
    QVERIFY2(seen.contains(QStringLiteral("window_peek:start")), qPrintable(seen.join(u',')));
    QVERIFY2(seen.contains(QStringLiteral("pet_interaction")), qPrintable(seen.join(u',')));
    QVERIFY2(seen.contains(QStringLiteral("window_peek:end")), qPrintable(seen.join(u',')));
    QVERIFY(QStringList({"window_closed", "tracking_failed"}).contains(end.value(QStringLiteral("end_reason")).toString()));
    QVERIFY(end.value(QStringLiteral("visible_duration_ms")).toDouble() > 0);

    engine.reset();
    m_scenario.controller.reset();
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QApplication app(argc, argv);
    ControllerPerchX11Test test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_controller_perch_x11.moc"
