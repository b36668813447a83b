// A pet made from photos, through the controller against the local fake backend: the creation
// guards, recognition, reference uploads into their slots, the start, the first batch committed
// with "1.json", the transformation countdown and the switch, the whole package committed with
// "2.json" once the catalog shows the pet complete; and the ways a generation ends early.
#include "PetBackendScenario.h"

#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QSignalSpy>

using namespace petfixture;

class PetGenerationTest : public QObject
{
    Q_OBJECT

    Scenario m_s;
    GenerationBackend m_generation;

    ApplicationController &controller() { return *m_s.controller; }
    GenerationWorkflow &workflow() { return controller().generation(); }
    QUrl photo(const QString &name) { return photoFile(m_s.data->path(), name); }

    // Signed in with an empty account whose catalog has arrived.
    void startEmptyAccount()
    {
        QVERIFY(m_s.start());
        controller().requestPetReconciliation();
        QTRY_COMPARE_WITH_TIMEOUT(controller().petProfiles().maximumCapacity(), 1, 20000);
    }

    QJsonObject lastBody(const QString &path)
    {
        const auto requests = m_s.backend.requests("POST", path);
        return requests.isEmpty() ? QJsonObject() : requests.last().json();
    }

private slots:
    void initTestCase() { QVERIFY(m_s.startBackend()); }
    void init()
    {
        m_s.reset();
        m_generation = GenerationBackend();
        m_s.extra = [this](const FakeBackend::Request &request) { return m_generation.answer(request, m_s); };
        m_generation.recognition = QJsonObject{{QStringLiteral("scene"), QStringLiteral("supported")},
                                    {QStringLiteral("image_key"), QStringLiteral("img-1")},
                                    {QStringLiteral("recognize_result"),
                                     QJsonObject{{QStringLiteral("detected_type"), QStringLiteral(" cat ")},
                                                 {QStringLiteral("detected_breed_name"), QStringLiteral("英短猫")}}}};
        m_generation.startedPet = petRecord(QStringLiteral("p1"), 1, QStringLiteral("priority"), QStringLiteral("b1"));
    }
    void cleanup() { m_s.finish(); }

    // The whole road of one generated pet.
    void photoToDesktopPet()
    {
        startEmptyAccount();
        QVERIFY(controller().preparePetCreation());
        // Slots 0 and 2 chosen, slot 1 empty, a fourth entry ignored.
        QVERIFY(controller().startPetRecognition(
            photo(QStringLiteral("main.png")),
            {photo(QStringLiteral("r0.png")), QString(), photo(QStringLiteral("r2.png")), photo(QStringLiteral("r3.png"))}));
        QCOMPARE(workflow().phase(), GenerationWorkflow::Phase::Recognizing);
        QTRY_COMPARE_WITH_TIMEOUT(workflow().phase(), GenerationWorkflow::Phase::Recognized, 20000);
        QCOMPARE(m_generation.uploads, 2);

        m_generation.status = QStringLiteral("priority_ready");
        QVERIFY(!controller().confirmPetGeneration(QStringLiteral("  ")));
        QCOMPARE(controller().statusMessage(), QStringLiteral("请填写宠物昵称"));
        QVERIFY(controller().confirmPetGeneration(QStringLiteral(" 小咪 ")));
        // A second confirmation while the start is on its way sends nothing.
        QVERIFY(!controller().confirmPetGeneration(QStringLiteral("小咪")));
        QCOMPARE(controller().statusMessage(), QStringLiteral("已有宠物正在生成，请等待完成后再创建"));
        QTRY_COMPARE_WITH_TIMEOUT(workflow().phase(), GenerationWorkflow::Phase::Generating, 20000);
        QCOMPARE(m_s.backend.requests("POST", QStringLiteral("/api/v1/pets/avatar/start")).size(), 1);
        const QJsonObject start = lastBody(QStringLiteral("/api/v1/pets/avatar/start"));
        QCOMPARE(start.value(QStringLiteral("image_key")).toString(), QStringLiteral("img-1"));
        QCOMPARE(start.value(QStringLiteral("species")).toString(), QStringLiteral("cat"));
        // The keys keep the slots the user chose: slot 1 stays empty.
        QCOMPARE(start.value(QStringLiteral("reference_image_keys")).toObject(),
                 (QJsonObject{{QStringLiteral("reference_1"), QStringLiteral("ref-1")},
                              {QStringLiteral("reference_3"), QStringLiteral("ref-2")}}));
        QCOMPARE(controller().settings().pendingPetSelectionId(), QStringLiteral("p1"));

        // The first batch: committed with "1.json", the countdown, then the switch.
        QVERIFY(m_s.waitForMarker(QStringLiteral("1.json")));
        const QJsonObject update = lastBody(QStringLiteral("/api/v1/pets/p1/update"));
        QCOMPARE(update.value(QStringLiteral("pet_name")).toString(), QStringLiteral("小咪"));
        QCOMPARE(update.value(QStringLiteral("is_first_complete")).toInt(), 1);
        QVERIFY(!m_s.messages.contains(QStringLiteral("保存成功")));
        QTRY_VERIFY_WITH_TIMEOUT(workflow().priorityReady(), 20000);
        QVERIFY(m_s.messages.contains(QStringLiteral("首批宠物动作已下载，准备变身"))
                || m_s.messages.contains(QStringLiteral("首批宠物动作已下载并切换")));
        QVERIFY(controller().generatedPetPhotoSource().isLocalFile());
        QTRY_COMPARE_WITH_TIMEOUT(controller().settings().selectedPetId(), QStringLiteral("p1"), 20000);
        QVERIFY(controller().settings().pendingPetSelectionId().isEmpty());
        QVERIFY(controller().settings().petVisible());

        // "completed": the whole package waits for the catalog, then commits with "2.json".
        const int listsBefore = m_s.backend.requests("GET", QStringLiteral("/api/v1/pets")).size();
        m_s.serve(petRecord(QStringLiteral("p1"), 2, QStringLiteral("success"), QStringLiteral("b2")));
        m_generation.status = QStringLiteral("completed");
        controller().retryGenerationPoll();
        QVERIFY(m_s.waitForMarker(QStringLiteral("2.json")));
        QTRY_COMPARE_WITH_TIMEOUT(workflow().phase(), GenerationWorkflow::Phase::Completed, 20000);
        QVERIFY(!QFileInfo::exists(QDir(m_s.petDirectory(QStringLiteral("p1"))).filePath(QStringLiteral("1.json"))));
        QVERIFY(m_s.backend.requests("GET", QStringLiteral("/api/v1/pets")).size() > listsBefore);
        QVERIFY(m_s.messages.contains(QStringLiteral("宠物形象已全部生成并下载完成")));
        QCOMPARE(controller().settings().selectedPetId(), QStringLiteral("p1"));
        QVERIFY(controller().generationContext().m_generationSyncStage == 0);
        QVERIFY(!controller().generationContext().m_awaitingGenerationCatalogAuthorization);
    }

    // A countdown that never finishes (the bubble dismissed by something else) does not keep the
    // new pet from the desktop: the safety time-out activates it.
    void dismissedCountdownStillSwitches()
    {
        startEmptyAccount();
        QVERIFY(controller().startPetRecognition(photo(QStringLiteral("main.png")), {}));
        QTRY_COMPARE_WITH_TIMEOUT(workflow().phase(), GenerationWorkflow::Phase::Recognized, 20000);
        m_generation.status = QStringLiteral("priority_ready");
        QVERIFY(controller().confirmPetGeneration(QStringLiteral("小咪")));
        QVERIFY(m_s.waitForMarker(QStringLiteral("1.json")));
        QTRY_VERIFY_WITH_TIMEOUT(controller().bubble().countdownActive(), 20000);
        QSignalSpy finished(&controller().bubble(), &BubbleModel::countdownFinished);
        controller().bubble().dismiss();
        QVERIFY(!controller().bubble().countdownActive());
        QCOMPARE(controller().settings().pendingPetSelectionId(), QStringLiteral("p1"));
        QTRY_COMPARE_WITH_TIMEOUT(controller().settings().selectedPetId(), QStringLiteral("p1"), 40000);
        QVERIFY(controller().settings().pendingPetSelectionId().isEmpty());
        QCOMPARE(finished.count(), 0);
    }

    // The recognition scenes that cannot make a pet.
    void unusableRecognition_data()
    {
        QTest::addColumn<QString>("scene");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("kind");
        QTest::newRow("no type") << "supported" << "" << "未识别到支持的猫或狗，请更换清晰照片" << 2;
        QTest::newRow("not cat or dog") << "not_cat_dog" << "cat" << "暂不支持这类宠物，请上传猫咪或狗狗照片" << 1;
        QTest::newRow("several") << "multiple_pets" << "cat" << "检测到多只宠物，请单只入镜" << 2;
        QTest::newRow("capital") << "Supported" << "cat" << "未能识别宠物，请重新上传" << 2;
    }

    void unusableRecognition()
    {
        QFETCH(QString, scene);
        QFETCH(QString, type);
        QFETCH(QString, message);
        QFETCH(int, kind);
        m_generation.recognition.insert(QStringLiteral("scene"), scene);
        m_generation.recognition.insert(QStringLiteral("recognize_result"), QJsonObject{{QStringLiteral("detected_type"), type}});
        startEmptyAccount();
        QVERIFY(controller().startPetRecognition(photo(QStringLiteral("main.png")), {}));
        QTRY_COMPARE_WITH_TIMEOUT(workflow().phase(), GenerationWorkflow::Phase::Failed, 20000);
        QCOMPARE(int(workflow().failureKind()), kind);
        QCOMPARE(workflow().error().message, message);
        QCOMPARE(controller().statusMessage(), message);
        QCOMPARE(m_generation.uploads, 0);
    }

    // A poll answer "failed" ends the generation with a restart offered.
    void failedGenerationOffersARestart()
    {
        startEmptyAccount();
        QVERIFY(controller().startPetRecognition(photo(QStringLiteral("main.png")), {}));
        QTRY_COMPARE_WITH_TIMEOUT(workflow().phase(), GenerationWorkflow::Phase::Recognized, 20000);
        m_generation.status = QStringLiteral("failed");
        QVERIFY(controller().confirmPetGeneration(QStringLiteral("小咪")));
        QTRY_COMPARE_WITH_TIMEOUT(workflow().phase(), GenerationWorkflow::Phase::Failed, 20000);
        QCOMPARE(workflow().error().code, 42000);
        QCOMPARE(workflow().error().message, QStringLiteral("宠物形象生成失败，请重试"));
        QCOMPARE(workflow().retryAction(), GenerationWorkflow::RetryAction::RestartGeneration);
        QVERIFY(controller().settings().pendingPetSelectionId().isEmpty());
    }

    // The account's only pet is generating: creation opens that generation, polls it at once, and
    // says why nothing new starts.
    void creationWhileGenerating()
    {
        m_s.serve(petRecord(QStringLiteral("p1"), 1, QStringLiteral("generating")));
        QVERIFY(m_s.start());
        controller().requestPetReconciliation();
        QTRY_COMPARE_WITH_TIMEOUT(controller().generatingPetId(), QStringLiteral("p1"), 20000);
        // The catalog adopted it and polls.
        QTRY_VERIFY_WITH_TIMEOUT(!m_s.backend.requests("GET", QStringLiteral("/api/v1/pets/p1/avatar/generation")).isEmpty(), 20000);
        QCOMPARE(workflow().phase(), GenerationWorkflow::Phase::Generating);
        QVERIFY(!controller().preparePetCreation());
        QCOMPARE(controller().statusMessage(), QStringLiteral("已有宠物正在生成，请等待完成后再创建"));
        QVERIFY(!controller().startPetRecognition(photo(QStringLiteral("main.png")), {}));
        QCOMPARE(controller().statusMessage(), QStringLiteral("已有宠物正在生成，请等待完成后再创建"));
    }
};

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    PetGenerationTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_pet_generation.moc"
