// The pet's activities in the running program under Xvfb: the real controller with the root scene
// and its windows, signed in against the local fake backend, whose only pet carries the demo pet's
// clips (downloaded, committed and shown like any personal pet). On that desktop pet a ready user
// event plays at an animation boundary and is acknowledged, the daily toy invitation shows and a
// click on it takes the toy out, and a rest trial runs its session on the stage window and gives
// the pet back.
#include "PetBackendScenario.h"
#include "../features/ActivityTestSupport.h"

#include <runtime/PetRuntimeModel.h>
#include <runtime/ToyInvitationController.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

using namespace petfixture;

namespace {

// The demo package as the catalog record of the user's pet "p1": every clip with its colour, alpha
// and side-by-side tracks (remote names are bare file names, as the backend gives them), the
// gaze atlas and the photo key frame.
PetInfo demoPetCatalogRecord()
{
    QFile file(QDir(demoPetDirectory()).filePath(QStringLiteral("videos.json")));
    file.open(QIODevice::ReadOnly);
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    PetInfo pet;
    pet.id = QStringLiteral("p1");
    pet.userId = User;
    pet.name = QStringLiteral("团团");
    pet.species = QStringLiteral("cat");
    pet.avatarStatus = QStringLiteral("success");
    const QJsonObject videos = root.value(QStringLiteral("videos")).toObject();
    for (auto it = videos.begin(); it != videos.end(); ++it) {
        const QJsonObject local = it.value().toObject();
        QJsonObject entry;
        if (local.contains(QStringLiteral("image"))) {
            entry.insert(QStringLiteral("image"), local.value(QStringLiteral("image")));
        } else {
            const QString mixed = local.value(QStringLiteral("mixed")).toString();
            const QString stem = QFileInfo(mixed).completeBaseName();
            entry.insert(QStringLiteral("mixed"), mixed);
            entry.insert(QStringLiteral("rgb"), stem + QStringLiteral(".rgb.mp4"));
            entry.insert(QStringLiteral("alpha"), stem + QStringLiteral(".alpha.mp4"));
        }
        pet.videos.insert(it.key(), entry);
    }
    pet.keyframes.insert(QStringLiteral("pet_photo"), QStringLiteral("pet_photo.png"));
    return pet;
}

// A download is the demo package's own file of that name; the package keeps separate colour and
// alpha tracks of a few clips only, and the side-by-side clip stands in for the others.
std::optional<FakeBackend::Reply> demoFile(const FakeBackend::Request &request)
{
    if (request.apiPath != QLatin1String("/api/v1/fs/s3/download"))
        return std::nullopt;
    const QString name = request.query.queryItemValue(QStringLiteral("fileName"), QUrl::FullyDecoded);
    const QDir package(demoPetDirectory());
    QStringList candidates;
    for (const char *track : {"rgb", "alpha"}) {
        const QString suffix = QStringLiteral(".%1.mp4").arg(QLatin1String(track));
        if (name.endsWith(suffix)) {
            const QString clip = name.chopped(suffix.size()) + QStringLiteral(".mp4");
            candidates << QLatin1String(track) + u'/' + clip << QStringLiteral("mixed/") + clip;
        }
    }
    for (const char *folder : {"mixed", "mouse_follow_atlas", "keyframes"})
        candidates << QLatin1String(folder) + u'/' + name;
    for (const QString &candidate : std::as_const(candidates)) {
        QFile file(package.filePath(candidate));
        if (!QFileInfo(file).isFile() || name.contains(u'/') || !file.open(QIODevice::ReadOnly))
            continue;
        return FakeBackend::Reply::raw(200, file.readAll(), "application/octet-stream");
    }
    return FakeBackend::Reply::envelope(QJsonValue(), 40400, QStringLiteral("文件不存在"), 404);
}

} // namespace

class ControllerActivitiesTest : public QObject
{
    Q_OBJECT

private:
    Scenario m_s;
    std::unique_ptr<QQmlApplicationEngine> m_engine;

    ApplicationController &controller() { return *m_s.controller; }
    PetRuntimeModel &runtime() { return controller().runtime(); }
    WellnessController &wellness() { return controller().m_wellness; }

    // Clicks the invitation in the pet's bubble, as the user would, once it is drawn and takes input.
    void clickInvitation()
    {
        auto *window = qobject_cast<QQuickWindow *>(controller().m_bubbleWindow.data());
        QVERIFY(window);
        QTRY_VERIFY_WITH_TIMEOUT(window->isVisible() && window->isExposed(), 20000);
        auto *area = window->findChild<QQuickItem *>(QStringLiteral("wellnessInvitationClick"));
        QVERIFY(area);
        QTRY_VERIFY_WITH_TIMEOUT(area->isEnabled() && area->isVisible(), 20000);
        QSignalSpy swapped(window, &QQuickWindow::frameSwapped);
        window->update();
        QTRY_VERIFY_WITH_TIMEOUT(swapped.count() >= 1, 20000);
        const QPointF centre = area->mapToScene(QPointF(area->width() / 2, area->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
    }


private slots:
    void initTestCase()
    {
        QVERIFY(m_s.startBackend());
        m_s.reset();
        m_s.serve(demoPetCatalogRecord());
        m_s.extra = demoFile;
        QVERIFY(m_s.start());
        // The pet stays where it is, so the checks below meet it idle.
        controller().settings().setDesktopWalkEnabled(false);
        m_engine = std::make_unique<QQmlApplicationEngine>();
        m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        controller().exposeTo(*m_engine);
        m_engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Pawsel/Client/Main.qml")));
        QVERIFY(controller().attachWindows(*m_engine));

        controller().requestPetReconciliation();
        QVERIFY(m_s.waitForMarker(QStringLiteral("2.json")));
        QTRY_COMPARE_WITH_TIMEOUT(controller().settings().selectedPetId(), QStringLiteral("p1"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(controller().petPresentationReady(), 30000);

        // The optional clips (the rest clips among them) come by their own later download, which
        // this check leaves out: they are put into the committed package as that download would.
        const QDir package(m_s.petDirectory(QStringLiteral("p1")));
        const QDir demo(QDir(demoPetDirectory()).filePath(QStringLiteral("mixed")));
        for (const QString &name : demo.entryList(QDir::Files)) {
            const QString target = package.filePath(QStringLiteral("mixed/") + name);
            if (!QFileInfo::exists(target))
                QVERIFY(QFile::copy(demo.filePath(name), target));
        }
        controller().refreshPetMediaPackage();
        controller().loadCurrentPetAnimation();
    }

    void cleanupTestCase()
    {
        m_engine.reset();
        m_s.finish();
    }

    // The day's greeting played when the pet was shown; an early-riser greeting (priority 2) waits
    // for the pet's next animation boundary, plays its clip there and is acknowledged.
    void readyEventPlaysAtABoundary()
    {
        UserEventService &events = controller().m_userEvents;
        QTRY_VERIFY_WITH_TIMEOUT(events.recordedEventCount() >= 1, 20000);
        const int played = events.recordedEventCount();
        QStringList clips;
        connect(&runtime(), &PetRuntimeModel::animationChanged, this, [&] { clips.append(runtime().animationClip()); });
        events.checkCurrentEvents(true, QDateTime(QDate(2026, 12, 8), QTime(6, 0)));
        QVERIFY(!controller().consumeReadyUserEvent(false));
        QSignalSpy boundaries(&runtime(), &PetRuntimeModel::animationBoundaryReached);
        QTRY_VERIFY_WITH_TIMEOUT(events.recordedEventCount() == played + 1, 60000);
        QVERIFY(boundaries.count() >= 1);
        QVERIFY2(clips.contains(QStringLiteral("Base_1")), qPrintable(clips.join(u',')));
        disconnect(&runtime(), &PetRuntimeModel::animationChanged, this, nullptr);
        for (const UserEventBucketItem &item : events.bucket())
            QVERIFY2(!item.ready, qPrintable(item.eventName));
    }

    // The day's toy invitation (a forced update stands for the day's draw) shows in the pet's
    // bubble; a click on it brings the toy out onto the desktop.
    void toyInvitationTakesTheToyOut()
    {
        ToyInvitationController &toy = controller().m_toyInvitation;
        QTRY_VERIFY_WITH_TIMEOUT(toy.toyAvailable(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(controller().toyInvitationEligible(), 30000);
        // The pet takes up the invitation from a pose that allows it; until then each try ends at once.
        const auto invite = [&] {
            controller().updateToyInvitation(true);
            return toy.active();
        };
        QTRY_VERIFY_WITH_TIMEOUT(invite(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(toy.visible(), 20000);
        QSignalSpy accepted(&toy, &ToyInvitationController::accepted);
        clickInvitation();
        QTRY_COMPARE_WITH_TIMEOUT(accepted.count(), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(controller().m_frisbeeWindow->isVisible(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!toy.active(), 20000);
    }

    // The settings page's trial: the pet invites in its bubble, a click starts the session, which
    // plays on the stage window in place of the pet window and then hands the pet back to it.
    void wellnessTrialGivesThePetBack()
    {
        QTRY_VERIFY_WITH_TIMEOUT(wellness().resourcesAvailable(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(controller().wellnessTrialAvailable(), 60000);
        QVERIFY(controller().requestWellnessTrial());
        QVERIFY(wellness().invitation());
        clickInvitation();
        QTRY_VERIFY_WITH_TIMEOUT(wellness().sessionActive(), 10000);
        QWindow *stage = controller().m_wellnessWindow;
        QVERIFY(stage);
        QTRY_VERIFY_WITH_TIMEOUT(stage->isVisible() && wellness().presentationVisible(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!controller().petWindow()->isVisible(), 10000);
        QVERIFY(controller().petHeldByActivity());

        QTRY_VERIFY_WITH_TIMEOUT(!wellness().active(), 120000);
        // The replay offer ends the trial.
        QTRY_VERIFY_WITH_TIMEOUT(!wellness().trialActive(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(controller().petWindow()->isVisible(), 10000);
        QVERIFY(!controller().petHeldByActivity());
        QTRY_VERIFY_WITH_TIMEOUT(!stage->isVisible(), 10000);
    }
};

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    ControllerActivitiesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_program_activities.moc"
