// One generated pet from start to finish, in-process with the real controller and the program's
// root scene under Xvfb, against the local fake backend: SMS sign-in, photo, recognition, three
// reference uploads, the start, "priority_ready", the first batch committed with "1.json", the
// transformation countdown in the pet's bubble, the desktop pet playing the new pet's clips,
// "completed", the catalog's "success" and the whole package committed with "2.json". The clips
// the backend serves are the demo pet's real videos, so the desktop pet decodes the new package;
// their remote names carry the backend's folders, as the real backend's do. The pet stays drawn
// once the pet list is read again, and after a restart of the Hoverkin program itself (read
// from outside through the X server).
#include "DemoPetProgram.h"
#include "PetBackendScenario.h"

#include <features/AuthFacade.h>
#include <foundation/WindowsVideoCompatibilitySettings.h>
#include <media/PetMediaController.h>
#include <runtime/BubbleModel.h>

#include <PetPictures.h>
#include <ProgramRunSupport.h>
#include <X11Desktop.h>

#include <QApplication>
#include <QJsonDocument>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtQml>

Q_IMPORT_QML_PLUGIN(PawselClientPlugin)

using namespace petfixture;

namespace {

const QString Phone = QStringLiteral("13800138000");
#ifndef HOVERKIN_PROGRAM
#error "HOVERKIN_PROGRAM must name the program under test"
#endif

const QString DemoPet = QStringLiteral(HOVERKIN_DEMO_PET_DIR);
// The backend keeps a generated pet's files in folders of its own.
const QString RemoteFolder = QStringLiteral("pets/p1/");
constexpr int PetExtent = 256; // the default pet scale

// A record of the account's pet whose clips are the demo pet's, named
// "pets/p1/<clip>.<tag>.mp4" as the backend names them.
PetInfo generatedRecord(const QStringList &clips, const QString &status, const QString &tag)
{
    PetInfo pet;
    pet.id = QStringLiteral("p1");
    pet.userId = User;
    pet.name = QStringLiteral("小咪");
    pet.species = QStringLiteral("cat");
    pet.avatarStatus = status;
    for (const QString &clip : clips)
        pet.videos.insert(clip, QJsonObject{{QStringLiteral("mixed"), RemoteFolder + QStringLiteral("%1.%2.mp4").arg(clip, tag)}});
    pet.keyframes.insert(QStringLiteral("pet_photo"), RemoteFolder + QStringLiteral("pet_photo.%1.png").arg(tag));
    return pet;
}

QStringList demoClips()
{
    QStringList clips;
    for (const QString &file : QDir(DemoPet + QStringLiteral("/mixed")).entryList({QStringLiteral("*.mp4")}, QDir::Files))
        clips.append(QFileInfo(file).completeBaseName());
    return clips;
}

QJsonObject readJson(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

} // namespace

class ProgramPetGenerationTest : public QObject
{
    Q_OBJECT

    Scenario m_s;
    GenerationBackend m_generation;
    X11Desktop m_desktop;
    QTemporaryDir m_config;
    QProcess m_program;
    std::unique_ptr<WindowsVideoCompatibilitySettings> m_compatibility;
    std::unique_ptr<QQmlApplicationEngine> m_engine;

    ApplicationController &controller() { return *m_s.controller; }
    QUrl photo(const QString &name) { return photoFile(m_s.data->path(), name); }

    std::optional<FakeBackend::Reply> endpoints(const FakeBackend::Request &request)
    {
        const QString path = request.apiPath;
        if (path == QLatin1String("/api/v1/auth/sms/send"))
            return FakeBackend::Reply::envelope(QJsonObject{{QStringLiteral("cooldown_seconds"), 60}});
        if (path == QLatin1String("/api/v1/auth/login/phone"))
            return FakeBackend::Reply::envelope(QJsonObject{{QStringLiteral("user_id"), User},
                                                            {QStringLiteral("access_token"), QStringLiteral("a-u1")},
                                                            {QStringLiteral("refresh_token"), QStringLiteral("r-u1")},
                                                            {QStringLiteral("nickname"), QStringLiteral("用户")},
                                                            {QStringLiteral("is_new_user"), false}});
        if (auto reply = m_generation.answer(request, m_s))
            return reply;
        if (path == QLatin1String("/api/v1/fs/s3/download")) {
            // The demo pet's real files under the backend's names: the backend knows a file only
            // by its whole remote name.
            const QString name = request.query.queryItemValue(QStringLiteral("fileName"), QUrl::FullyDecoded);
            if (!name.startsWith(RemoteFolder))
                return FakeBackend::Reply::envelope(QJsonValue(), 40400, QStringLiteral("文件不存在"), 404);
            const QString clip = name.mid(RemoteFolder.size()).section(u'.', 0, 0);
            const QString local = clip == QLatin1String("pet_photo")
                                      ? DemoPet + QStringLiteral("/keyframes/pet_photo.png")
                                      : DemoPet + QStringLiteral("/mixed/") + clip + QStringLiteral(".mp4");
            QFile file(local);
            if (!clip.contains(u'/') && file.open(QIODevice::ReadOnly)) {
                m_s.fileRequestTimes[name].append(QDateTime::currentMSecsSinceEpoch());
                return FakeBackend::Reply::raw(200, file.readAll(), "application/octet-stream");
            }
        }
        return std::nullopt;
    }

    int requestCount(const QByteArray &method, const QString &path) const { return m_s.backend.requests(method, path).size(); }

    // The desktop pet of the scene is shown and drawn: its window visible and not faded out, its
    // clips loading, and opaque fur in a grab of the window.
    bool petDrawn()
    {
        auto *pet = qobject_cast<QQuickWindow *>(controller().petWindow());
        if (!pet || !pet->isVisible() || !pet->isExposed() || pet->opacity() < 0.99 || controller().runtime().assetBlocked())
            return false;
        return petpictures::drawnPixels(pet->grabWindow()) >= 200;
    }

    // The clips play on from the package: `loads` more loads succeed, the pet drawn at each.
    bool petKeepsPlaying(int loads)
    {
        PetMediaController &media = controller().petMedia();
        int drawnLoads = 0;
        QUrl last = media.primarySource();
        return QTest::qWaitFor(
            [&] {
                if (media.primarySource() != last && media.primarySource().isLocalFile() && petDrawn()) {
                    last = media.primarySource();
                    ++drawnLoads;
                }
                return drawnLoads >= loads;
            },
            90000);
    }

    // The Hoverkin program's own pet window on the X desktop.
    std::optional<X11Desktop::Window> programPetWindow() const
    {
        for (const X11Desktop::Window &window : m_desktop.windowsOfProcess(m_program.processId())) {
            if (window.depth == 32 && window.geometry.width() == PetExtent && window.geometry.height() == PetExtent)
                return window;
        }
        return std::nullopt;
    }

    bool programPetDrawn() const
    {
        const auto pet = programPetWindow();
        if (!pet || !pet->viewable)
            return false;
        return petpictures::drawnPixels(m_desktop.grab(pet->id)) >= 200;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(QFileInfo::exists(DemoPet + QStringLiteral("/mixed/Standby_1.mp4")));
        QVERIFY2(m_desktop.isOpen(), "no X display");
        QVERIFY(m_config.isValid());
        QVERIFY(m_s.startBackend());
    }

    void cleanup()
    {
        if (m_program.state() != QProcess::NotRunning)
            demoprogram::stop(m_program);
        m_engine.reset();
        m_s.finish();
    }

    void generatedPetReachesTheDesktop()
    {
        m_s.reset();
        m_generation = GenerationBackend();
        m_generation.recognition = QJsonObject{
            {QStringLiteral("scene"), QStringLiteral("supported")},
            {QStringLiteral("image_key"), QStringLiteral("img-1")},
            {QStringLiteral("recognize_result"), QJsonObject{{QStringLiteral("detected_type"), QStringLiteral("cat")},
                                                             {QStringLiteral("detected_breed_name"), QStringLiteral("英短猫")}}}};
        m_s.extra = [this](const FakeBackend::Request &request) { return endpoints(request); };
        const QStringList firstBatch{QStringLiteral("Standby_1"), QStringLiteral("Standby_2"), QStringLiteral("Standby_3"),
                                     QStringLiteral("Connect_1"), QStringLiteral("Connect_6"), QStringLiteral("Base_5")};
        m_generation.startedPet = generatedRecord(firstBatch, QStringLiteral("priority"), QStringLiteral("b1"));

        // The program's controller and root scene, signed out, onboarding already done.
        ApplicationRuntimeConfig config = onlineConfig();
        config.skipOnboarding = true;
        const QString root = m_s.data->path();
        m_compatibility = std::make_unique<WindowsVideoCompatibilitySettings>(root);
        qmlRegisterSingletonInstance("Pawsel.Windows", 1, 0, "VideoCompatibility", m_compatibility.get());
        m_s.controller = std::make_unique<ApplicationController>(root, root, config, nullptr, nullptr);
        QCOMPARE(controller().apiClient().baseUrl(), m_s.backend.baseUrl());
        QObject::connect(&controller(), &ApplicationController::statusMessageChanged, &controller(),
                         [this] { m_s.messages.append(controller().statusMessage()); });
        m_engine = std::make_unique<QQmlApplicationEngine>();
        m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        controller().exposeTo(*m_engine);
        m_engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Pawsel/Client/Main.qml")));
        QVERIFY(controller().attachWindows(*m_engine));
        // The demo pet plays first.
        QTRY_VERIFY_WITH_TIMEOUT(controller().lastPetFrame().isValid(), 60000);
        const QString demoDirectory = controller().petPackageDirectory();
        QVERIFY(!demoDirectory.contains(QStringLiteral("qv_pet")));

        // SMS sign-in.
        auto *auth = m_engine->singletonInstance<AuthFacade *>(qmlTypeId("Pawsel.Application", 1, 0, "Auth"));
        QVERIFY(auth);
        QVERIFY(auth->requestSmsCode(Phone));
        QTRY_COMPARE_WITH_TIMEOUT(requestCount("POST", QStringLiteral("/api/v1/auth/sms/send")), 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!auth->busy() && auth->cooldownSeconds() > 0, 20000);
        QVERIFY(auth->loginWithSms(Phone, QStringLiteral("123456")));
        QTRY_VERIFY_WITH_TIMEOUT(controller().session().signedIn(), 20000);
        QCOMPARE(controller().session().userId(), User);
        const QJsonObject login = m_s.backend.requests("POST", QStringLiteral("/api/v1/auth/login/phone")).last().json();
        QVERIFY(login.value(QStringLiteral("phone")).toString().contains(Phone));
        // The account's settings and catalog: an empty account.
        QTRY_COMPARE_WITH_TIMEOUT(controller().settings().userId(), User, 20000);
        if (requestCount("GET", QStringLiteral("/api/v1/pets")) == 0)
            controller().requestPetReconciliation();
        QTRY_VERIFY_WITH_TIMEOUT(requestCount("GET", QStringLiteral("/api/v1/pets")) >= 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(controller().petProfiles().maximumCapacity(), 1, 20000);
        QCOMPARE(m_s.backend.requests("GET", QStringLiteral("/api/v1/pets")).last().header("authorization"),
                 QByteArray("Bearer a-u1"));

        // Photo, recognition and three reference photos, then the start.
        QVERIFY(controller().preparePetCreation());
        QVERIFY(controller().startPetRecognition(photo(QStringLiteral("main.png")),
                                                 {photo(QStringLiteral("r0.png")), photo(QStringLiteral("r1.png")),
                                                  photo(QStringLiteral("r2.png"))}));
        GenerationWorkflow &workflow = controller().generation();
        QTRY_COMPARE_WITH_TIMEOUT(workflow.phase(), GenerationWorkflow::Phase::Recognized, 20000);
        QCOMPARE(requestCount("POST", QStringLiteral("/api/v1/pets/recognize")), 1);
        QCOMPARE(m_generation.uploads, 3);
        m_generation.status = QStringLiteral("priority_ready");
        QVERIFY(controller().confirmPetGeneration(QStringLiteral("小咪")));
        QTRY_COMPARE_WITH_TIMEOUT(workflow.phase(), GenerationWorkflow::Phase::Generating, 20000);
        const QJsonObject start = m_s.backend.requests("POST", QStringLiteral("/api/v1/pets/avatar/start")).last().json();
        QCOMPARE(start.value(QStringLiteral("image_key")).toString(), QStringLiteral("img-1"));
        QCOMPARE(start.value(QStringLiteral("species")).toString(), QStringLiteral("cat"));
        QCOMPARE(start.value(QStringLiteral("reference_image_keys")).toObject(),
                 (QJsonObject{{QStringLiteral("reference_1"), QStringLiteral("ref-1")},
                              {QStringLiteral("reference_2"), QStringLiteral("ref-2")},
                              {QStringLiteral("reference_3"), QStringLiteral("ref-3")}}));

        // "priority_ready": the first batch is committed with "1.json" and the bubble counts down.
        QSignalSpy countdowns(&controller().bubble(), &BubbleModel::countdownFinished);
        QVERIFY(m_s.waitForMarker(QStringLiteral("1.json")));
        const QString petDirectory = m_s.petDirectory(QStringLiteral("p1"));
        QVERIFY(!QFileInfo::exists(QDir(petDirectory).filePath(QStringLiteral("2.json"))));
        QTRY_VERIFY_WITH_TIMEOUT(workflow.priorityReady(), 20000);
        QVERIFY(m_s.messages.contains(QStringLiteral("首批宠物动作已下载，准备变身")));
        QVERIFY(controller().bubble().countdownActive());
        QCOMPARE(controller().settings().pendingPetSelectionId(), QStringLiteral("p1"));
        QTRY_COMPARE_WITH_TIMEOUT(controller().bubble().displayText(), BubbleModel::countdownText(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(countdowns.count() >= 1, 20000);

        // The desktop pet switches to the new pet and plays its clips.
        QTRY_COMPARE_WITH_TIMEOUT(controller().settings().selectedPetId(), QStringLiteral("p1"), 20000);
        QVERIFY(controller().settings().pendingPetSelectionId().isEmpty());
        QCOMPARE(QFileInfo(controller().petPackageDirectory()).canonicalFilePath(), QFileInfo(petDirectory).canonicalFilePath());
        PetMediaController &media = controller().petMedia();
        QTRY_VERIFY_WITH_TIMEOUT(media.primarySource().toLocalFile().startsWith(QFileInfo(petDirectory).canonicalFilePath())
                                     || media.primarySource().toLocalFile().startsWith(petDirectory),
                                 20000);
        QTRY_VERIFY_WITH_TIMEOUT(media.frameReady() && controller().lastPetFrame().isValid(), 60000);
        QVERIFY(controller().petWindow()->isVisible());
        QVERIFY2(QTest::qWaitFor([this] { return petDrawn(); }, 60000), "the new pet is not drawn on the desktop");
        QCOMPARE(controller().petProfiles().profileMapForActor(QStringLiteral("primary")).value(QStringLiteral("id")).toString(),
                 QStringLiteral("p1"));
        QCOMPARE(controller().session().currentPetId(), QStringLiteral("p1"));

        // "completed": the whole package waits for the catalog's "success", then "2.json".
        // The whole package replaces files the pet is playing: the media is released for the
        // commit and loaded again from the new package.
        const quint64 resetsBefore = media.presentationResetGeneration();
        const int listsBefore = requestCount("GET", QStringLiteral("/api/v1/pets"));
        m_s.serve(generatedRecord(demoClips(), QStringLiteral("success"), QStringLiteral("b2")));
        m_generation.status = QStringLiteral("completed");
        controller().retryGenerationPoll();
        QVERIFY(m_s.waitForMarker(QStringLiteral("2.json")));
        QTRY_COMPARE_WITH_TIMEOUT(workflow.phase(), GenerationWorkflow::Phase::Completed, 20000);
        QVERIFY(requestCount("GET", QStringLiteral("/api/v1/pets")) > listsBefore);
        QVERIFY(!QFileInfo::exists(QDir(petDirectory).filePath(QStringLiteral("1.json"))));
        QVERIFY(m_s.messages.contains(QStringLiteral("宠物形象已全部生成并下载完成")));
        QVERIFY(media.presentationResetGeneration() > resetsBefore);
        QTRY_VERIFY_WITH_TIMEOUT(media.frameReady() && controller().lastPetFrame().isValid(), 60000);

        // The record's optional clips (perch, handshake, health, home) follow behind the package.
        const PetResourceManifest withOptional = PetResourceStore::manifestForPet(m_s.pet, User, true);
        QTRY_VERIFY_WITH_TIMEOUT(controller().optionalPetResourceSync().committedPackageMatches(withOptional), 60000);
        QVERIFY(QFileInfo::exists(QDir(petDirectory).filePath(QStringLiteral("2.json"))));

        // Requests: the name saved once, every file fetched once.
        const QJsonObject update = m_s.backend.requests("POST", QStringLiteral("/api/v1/pets/p1/update")).last().json();
        QCOMPARE(update.value(QStringLiteral("pet_name")).toString(), QStringLiteral("小咪"));
        for (auto it = m_s.fileRequestTimes.constBegin(); it != m_s.fileRequestTimes.constEnd(); ++it)
            QVERIFY2(it.value().size() == 1, qPrintable(it.key()));
        QCOMPARE(m_s.fileRequestTimes.size(),
                 PetResourceStore::manifestForPet(m_generation.startedPet, User, false).downloads.size() + withOptional.downloads.size());

        // Files: the committed document is the complete record; every clip is in place.
        const QJsonObject document = readJson(QDir(petDirectory).filePath(QStringLiteral("api_v1_pets.json")));
        const QJsonObject data = document.value(QStringLiteral("data")).toObject();
        QCOMPARE(data.value(QStringLiteral("pet_id")).toString(), QStringLiteral("p1"));
        QCOMPARE(data.value(QStringLiteral("avatar_status")).toString(), QStringLiteral("success"));
        const PetResourceManifest whole = PetResourceStore::manifestForPet(m_s.pet, User, false);
        QVERIFY(controller().petResourceSync().committedPackageMatches(whole));
        for (const QString &path : PetResourceStore(root).localPaths(whole))
            QVERIFY2(QFileInfo(path).size() > 0, qPrintable(path));

        // Settings: the user's pet is selected, visible, and saved.
        QCOMPARE(controller().settings().selectedPetId(), QStringLiteral("p1"));
        QVERIFY(controller().settings().petVisible());
        QVERIFY(controller().settings().save());
        const QJsonObject saved = readJson(controller().settings().canonicalFilePath());
        QVERIFY2(QJsonDocument(saved).toJson().contains("p1"), QJsonDocument(saved).toJson().constData());
        QVERIFY(controller().generationContext().m_generationSyncStage == 0);
        QVERIFY(controller().currentPetPhotoSource().isLocalFile());
        QTRY_VERIFY_WITH_TIMEOUT(controller().lastPetFrame().isValid(), 60000);
        QVERIFY2(QTest::qWaitFor([this] { return petDrawn(); }, 60000), "the whole package's pet is not drawn");

        // The pet list read again names every clip by its remote name: the pet plays on.
        const int lists = requestCount("GET", QStringLiteral("/api/v1/pets"));
        controller().requestPetReconciliation();
        QTRY_VERIFY_WITH_TIMEOUT(requestCount("GET", QStringLiteral("/api/v1/pets")) > lists, 20000);
        QVERIFY2(petKeepsPlaying(2), "the pet stopped playing once the pet list was read again");

        // A restart of the program itself: the stored package plays from the start, and still
        // once the pet list arrives. The session's tokens go to the program's keyring.
        m_engine.reset();
        m_s.controller.reset();
        m_compatibility.reset();
        const QString settingsPath = QDir(root).filePath(QStringLiteral("qt_client/users/u1/settings.json"));
        QJsonObject settings = readJson(settingsPath);
        QCOMPARE(settings.value(QStringLiteral("selected_pet_id")).toString(), QStringLiteral("p1"));
        QVERIFY(demoprogram::writeSignedInDataRoot(root));
        QJsonObject signedIn = readJson(settingsPath);
        for (auto it = signedIn.begin(); it != signedIn.end(); ++it)
            settings.insert(it.key(), it.value());
        QVERIFY(programrun::writeJson(settingsPath, settings));
        const QString caFile = QDir(m_config.path()).filePath(QStringLiteral("backend-ca.pem"));
        QVERIFY(FakeBackend::writeCertificate(caFile));
        const int listsBeforeRestart = requestCount("GET", QStringLiteral("/api/v1/pets"));
        m_program.setProcessEnvironment(demoprogram::environment(caFile, m_s.backend.telemetryUrl(), m_config.path()));
        m_program.setProcessChannelMode(QProcess::ForwardedChannels);
        m_program.start(QStringLiteral(HOVERKIN_PROGRAM), {QStringLiteral("--data-root=") + root});
        QVERIFY(m_program.waitForStarted());
        QVERIFY2(programrun::waitFor([this] { return programPetDrawn(); }, 180000, 200),
                 "the stored pet did not appear after a restart");
        QVERIFY2(programrun::waitFor([&] { return requestCount("GET", QStringLiteral("/api/v1/pets")) > listsBeforeRestart; },
                                     60000, 200),
                 "the restarted program did not read the pet list");
        QTest::qWait(1000); // the list's answer reaches the program
        const int loadsAtList = petpictures::loadedClips(root).size();
        QVERIFY2(programrun::waitFor([&] { return petpictures::loadedClips(root).size() >= loadsAtList + 2 && programPetDrawn(); },
                                     120000, 200),
                 qPrintable(QStringLiteral("after the pet list the pet loaded %1 clips")
                                .arg(petpictures::loadedClips(root).size() - loadsAtList)));
        QVERIFY(demoprogram::stop(m_program));
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    ProgramPetGenerationTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_program_pet_generation.moc"
