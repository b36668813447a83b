// The controller's signed-in pets against the local fake backend: catalog reconciliation, the
// shown and pending pet, the required package's download loop with its retries, abandonment,
// truncated files and account changes, the commit, and the failure texts of pet operations.
#include "PetBackendScenario.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace petfixture;

class PetResourcesTest : public QObject
{
    Q_OBJECT

    Scenario m_s;
    ApplicationController &controller() { return *m_s.controller; }

    // The record with a side-by-side ("mixed") video for each clip, which the pet window plays,
    // and plain file names, as the pet window finds them in the package.
    static PetInfo playable(PetInfo pet)
    {
        for (auto it = pet.videos.begin(); it != pet.videos.end(); ++it) {
            const QString rgb = QFileInfo(it.value().toObject().value(QStringLiteral("rgb")).toString()).fileName();
            it.value() = QJsonObject{{QStringLiteral("rgb"), rgb},
                                     {QStringLiteral("alpha"), QString(rgb).replace(QStringLiteral("_rgb"), QStringLiteral("_alpha"))},
                                     {QStringLiteral("mixed"), QString(rgb).replace(QStringLiteral("_rgb"), QStringLiteral("_mixed"))}};
        }
        return pet;
    }

private slots:
    void initTestCase() { QVERIFY(m_s.startBackend()); }
    void init() { m_s.reset(); }
    void cleanup() { m_s.finish(); }

    // The account's pet is fetched, becomes the pending selection, its package is downloaded file by
    // file once each, committed with "2.json", and then shown: settings, session and photo.
    void catalogSyncsCommitsAndShowsThePet()
    {
        const PetInfo pet = petRecord(QStringLiteral("p1"), 2);
        m_s.serve(pet);
        QVERIFY(m_s.start());
        QSignalSpy presentation(&controller(), &ApplicationController::petPresentationChanged);
        controller().requestPetReconciliation();
        QVERIFY(m_s.waitForMarker(QStringLiteral("2.json")));
        QTRY_COMPARE_WITH_TIMEOUT(controller().settings().selectedPetId(), QStringLiteral("p1"), 20000);
        QVERIFY(!controller().settings().builtinPetSelected());
        QVERIFY(controller().settings().pendingPetSelectionId().isEmpty());
        QCOMPARE(controller().session().currentPetId(), QStringLiteral("p1"));
        QCOMPARE(controller().petApi().currentPet().id, QStringLiteral("p1"));
        QVERIFY(!QFileInfo::exists(QDir(m_s.petDirectory(QStringLiteral("p1"))).filePath(QStringLiteral("1.json"))));
        const auto downloads = PetResourceStore::manifestForPet(pet, User, false).downloads;
        QCOMPARE(m_s.fileRequests(), downloads.size());
        for (const PetResourceDownload &d : downloads)
            QCOMPARE(m_s.fileRequestTimes.value(d.remoteFileName).size(), 1);
        // The photo is the committed key frame.
        const QUrl photo = controller().currentPetPhotoSource();
        QVERIFY(photo.isLocalFile());
        QVERIFY(photo.toLocalFile().endsWith(QStringLiteral("qv_pet/p1/keyframe/photo_v1.png")));
        QVERIFY(QFileInfo::exists(photo.toLocalFile()));
        QVERIFY(!controller().petResourcesSyncing());
        QVERIFY(!controller().petResourceSyncFailed());
        QVERIFY(presentation.count() > 0);
        const QVariantMap profile = controller().petProfiles().profileMapForActor(QStringLiteral("primary"));
        QCOMPARE(profile.value(QStringLiteral("id")).toString(), QStringLiteral("p1"));
        QVERIFY(profile.value(QStringLiteral("presentationReady")).toBool());

        // A second catalog finds the package in place and downloads nothing.
        const int before = m_s.fileRequests();
        controller().requestPetReconciliation();
        QTRY_VERIFY_WITH_TIMEOUT(m_s.backend.requests("GET", QStringLiteral("/api/v1/pets")).size() >= 2, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!controller().petApi().catalogBusy(), 20000);
        QCOMPARE(m_s.fileRequests(), before);
        QCOMPARE(controller().settings().selectedPetId(), QStringLiteral("p1"));
    }

    // The built-in pet chosen by the user stays whatever the catalog lists; choosing the custom
    // pet again shows it at once because its package is committed.
    void builtinChoiceAndCommittedSelection()
    {
        m_s.serve(petRecord(QStringLiteral("p1"), 1));
        QVERIFY(m_s.start());
        controller().requestPetReconciliation();
        QVERIFY(m_s.waitForMarker(QStringLiteral("2.json")));
        QTRY_COMPARE_WITH_TIMEOUT(controller().settings().selectedPetId(), QStringLiteral("p1"), 20000);

        controller().selectPet(QString());
        QVERIFY(controller().settings().builtinPetSelected());
        QVERIFY(controller().settings().selectedPetId().isEmpty());
        QVERIFY(controller().session().currentPetId().isEmpty());
        controller().requestPetReconciliation();
        QTRY_VERIFY_WITH_TIMEOUT(m_s.backend.requests("GET", QStringLiteral("/api/v1/pets")).size() >= 2, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!controller().petApi().catalogBusy(), 20000);
        QVERIFY(controller().settings().selectedPetId().isEmpty());

        controller().selectPet(QStringLiteral(" p1 "));
        QCOMPARE(controller().settings().selectedPetId(), QStringLiteral("p1"));
        QVERIFY(!controller().settings().builtinPetSelected());
        QVERIFY(controller().settings().pendingPetSelectionId().isEmpty());
        // An unknown pet is ignored without a message.
        m_s.messages.clear();
        controller().selectPet(QStringLiteral("p9"));
        QCOMPARE(controller().settings().selectedPetId(), QStringLiteral("p1"));
        QVERIFY(m_s.messages.isEmpty());
    }

    // A catalog entry that lists more clips than the committed package: the pet is its own pending
    // selection and stays shown with the package it has until the new package commits.
    void changedPackageKeepsTheOldOneShownUntilCommitted()
    {
        m_s.serve(petRecord(QStringLiteral("p1"), 1, QStringLiteral("success"), QStringLiteral("v1")));
        QVERIFY(m_s.start());
        controller().requestPetReconciliation();
        QVERIFY(m_s.waitForMarker(QStringLiteral("2.json")));
        QTRY_COMPARE_WITH_TIMEOUT(controller().settings().selectedPetId(), QStringLiteral("p1"), 20000);

        const PetInfo updated = petRecord(QStringLiteral("p1"), 2, QStringLiteral("success"), QStringLiteral("v2"));
        m_s.serve(updated);
        // The first new file is held back so the state in between can be seen.
        const QString first = PetResourceStore::manifestForPet(updated, User, false).downloads.first().remoteFileName;
        m_s.plans[first] = {FakeBackend::Reply::generated(m_s.sizes.value(first)).delayed(1500)};
        controller().requestPetReconciliation();
        QTRY_VERIFY_WITH_TIMEOUT(controller().petResourcesSyncing(), 20000);
        QCOMPARE(controller().settings().selectedPetId(), QStringLiteral("p1"));
        QCOMPARE(controller().settings().pendingPetSelectionId(), QStringLiteral("p1"));
        QTRY_VERIFY_WITH_TIMEOUT(!controller().petResourcesSyncing(), 60000);
        const PetResourceManifest manifest = PetResourceStore::manifestForPet(updated, User, false);
        QTRY_VERIFY_WITH_TIMEOUT(controller().petResourceSync().committedPackageMatches(manifest), 20000);
        QVERIFY(controller().settings().pendingPetSelectionId().isEmpty());
        QCOMPARE(controller().settings().selectedPetId(), QStringLiteral("p1"));
    }

    // A failing file is retried after 1000 ms and then 3000 ms with the failure text; a short file
    // counts as a failure too; the package commits when the file finally arrives whole.
    void failedAndShortDownloadsAreRetried()
    {
        const PetInfo pet = petRecord(QStringLiteral("p1"), 1);
        m_s.serve(pet);
        const QString flaky = PetResourceStore::manifestForPet(pet, User, false).downloads.first().remoteFileName;
        m_s.plans[flaky] = {serverError(), FakeBackend::Reply::generated(10), serverError()};
        QVERIFY(m_s.start());
        controller().requestPetReconciliation();
        QVERIFY(m_s.waitForMarker(QStringLiteral("2.json")));
        const QList<qint64> times = m_s.fileRequestTimes.value(flaky);
        QCOMPARE(times.size(), 4);
        // 1000 ms after the first failure, 3000 ms after later ones (coarse timers may fire 5% early).
        const qint64 first = times.at(1) - times.at(0);
        QVERIFY2(first >= 900 && first < 2500, qPrintable(QString::number(first)));
        for (int i = 2; i < 4; ++i)
            QVERIFY2(times.at(i) - times.at(i - 1) >= 2800, qPrintable(QString::number(times.at(i) - times.at(i - 1))));
        QVERIFY(m_s.messages.contains(QStringLiteral("服务繁忙，正在重试")));
        QVERIFY(m_s.messages.contains(QStringLiteral("宠物资源下载不完整，正在重试")));
        QTRY_COMPARE_WITH_TIMEOUT(controller().settings().selectedPetId(), QStringLiteral("p1"), 20000);
    }

    // The fifth failure of one file stops the sync until the user asks again; the retry starts
    // over from the pet's record and commits once the backend serves the file.
    void fifthFailureStopsUntilTheUserRetries()
    {
        const PetInfo pet = petRecord(QStringLiteral("p1"), 1);
        m_s.serve(pet);
        const QString broken = PetResourceStore::manifestForPet(pet, User, false).downloads.first().remoteFileName;
        m_s.plans[broken] = {serverError(), serverError(), serverError(), serverError(), serverError()};
        QVERIFY(m_s.start());
        controller().requestPetReconciliation();
        QTRY_VERIFY_WITH_TIMEOUT(controller().petResourceSync().abandoned(), 60000);
        QCOMPARE(controller().statusMessage(), QStringLiteral("宠物资源同步失败，请检查网络后重新选择宠物"));
        QCOMPARE(m_s.fileRequestTimes.value(broken).size(), 5);
        QTest::qWait(1500);
        QCOMPARE(m_s.fileRequestTimes.value(broken).size(), 5);
        QVERIFY(controller().settings().selectedPetId().isEmpty());
        // Another pet asked for meanwhile waits behind the stopped one.
        controller().retryPetResourceSync();
        QVERIFY(m_s.messages.contains(QStringLiteral("正在重新同步宠物资源")));
        QVERIFY(m_s.waitForMarker(QStringLiteral("2.json")));
        QTRY_COMPARE_WITH_TIMEOUT(controller().settings().selectedPetId(), QStringLiteral("p1"), 20000);
    }

    // The shown clip's files are gone while no sync runs (a committed file removed, or after the
    // first batch of a generated pet was committed and its sync let go): the pet freezes, the
    // load starts a sync of the package that fetches the clip again, and the pet plays on.
    void missingClipStartsASync_data()
    {
        QTest::addColumn<bool>("generated");
        QTest::newRow("committed file removed") << false;
        QTest::newRow("after the first batch") << true;
    }

    void missingClipStartsASync()
    {
        QFETCH(bool, generated);
        GenerationBackend generation;
        if (generated) {
            generation.recognition = QJsonObject{{QStringLiteral("scene"), QStringLiteral("supported")},
                                                 {QStringLiteral("image_key"), QStringLiteral("img-1")},
                                                 {QStringLiteral("recognize_result"),
                                                  QJsonObject{{QStringLiteral("detected_type"), QStringLiteral("cat")}}}};
            generation.startedPet = playable(petRecord(QStringLiteral("p1"), 2, QStringLiteral("priority"), QStringLiteral("b1")));
            generation.status = QStringLiteral("priority_ready");
            m_s.extra = [&](const FakeBackend::Request &request) { return generation.answer(request, m_s); };
            QVERIFY(m_s.start());
            controller().requestPetReconciliation();
            QTRY_COMPARE_WITH_TIMEOUT(controller().petProfiles().maximumCapacity(), 1, 20000);
            QVERIFY(controller().startPetRecognition(photoFile(m_s.data->path(), QStringLiteral("main.png")), {}));
            QTRY_COMPARE_WITH_TIMEOUT(controller().generation().phase(), GenerationWorkflow::Phase::Recognized, 20000);
            QVERIFY(controller().confirmPetGeneration(QStringLiteral("小咪")));
            QVERIFY(m_s.waitForMarker(QStringLiteral("1.json")));
        } else {
            m_s.serve(playable(petRecord(QStringLiteral("p1"), 2)));
            QVERIFY(m_s.start());
            controller().requestPetReconciliation();
            QVERIFY(m_s.waitForMarker(QStringLiteral("2.json")));
        }
        QTRY_COMPARE_WITH_TIMEOUT(controller().settings().selectedPetId(), QStringLiteral("p1"), 40000);
        QTRY_VERIFY_WITH_TIMEOUT(!controller().petResourceSync().syncing() && !controller().petResourceSync().inFlight(),
                                 20000);
        QVERIFY(!controller().runtime().assetBlocked());

        const QString clip = controller().runtime().animationClip();
        const PetResourceManifest manifest = PetResourceStore::manifestForPet(m_s.pet, User, false);
        QStringList removed;
        for (const PetResourceDownload &d : manifest.downloads) {
            if (d.logicalKeys.filter(QStringLiteral("videos/%1/").arg(clip)).isEmpty())
                continue;
            QVERIFY(QFile::remove(QDir(m_s.data->path()).filePath(QStringLiteral("qv_pet/") + d.relativePath)));
            removed << d.remoteFileName;
        }
        QVERIFY2(!removed.isEmpty(), qPrintable(clip));
        QHash<QString, int> before;
        for (const QString &name : std::as_const(removed))
            before.insert(name, m_s.fileRequestTimes.value(name).size());

        controller().loadCurrentPetAnimation();
        QVERIFY(controller().runtime().assetBlocked());
        QVERIFY(controller().petResourceSync().syncing());
        QTRY_VERIFY_WITH_TIMEOUT(controller().petResourceSync().committedPackageMatches(manifest), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!controller().runtime().assetBlocked(), 20000);
        for (const QString &name : std::as_const(removed))
            QCOMPARE(m_s.fileRequestTimes.value(name).size(), before.value(name) + 1);
    }

    // An account change while a file is on its way: the download is dropped with its temporary
    // file, its late result changes nothing and nothing is committed for the old account.
    void accountSwitchDuringADownload()
    {
        const PetInfo pet = petRecord(QStringLiteral("p1"), 1);
        m_s.serve(pet);
        const QString slow = PetResourceStore::manifestForPet(pet, User, false).downloads.first().remoteFileName;
        m_s.plans[slow] = {FakeBackend::Reply::generated(m_s.sizes.value(slow)).delayed(1500)};
        QVERIFY(m_s.start());
        controller().requestPetReconciliation();
        QTRY_VERIFY_WITH_TIMEOUT(m_s.fileRequestTimes.value(slow).size() == 1, 20000);
        QVERIFY(controller().petResourceSync().inFlight());

        // The account switch: downloads cancelled, the shown pet forgotten, another user signed in.
        controller().cancelPetResourceOperations();
        controller().clearPetPresentation();
        m_s.pet = PetInfo();
        m_s.signIn(QStringLiteral("u2"));
        QTest::qWait(2500);
        QVERIFY(!controller().petResourceSync().inFlight());
        QVERIFY(!QFileInfo::exists(QDir(m_s.petDirectory(QStringLiteral("p1"))).filePath(QStringLiteral("2.json"))));
        QDir downloads(controller().petApi().downloadDirectory());
        QVERIFY(downloads.entryList({QStringLiteral("pawsel-download-*")}, QDir::Files).isEmpty());
        QVERIFY(controller().settings().selectedPetId().isEmpty());
        QVERIFY(controller().currentPetPhotoSource().isEmpty());
    }

    // A pet record of another account is never synchronised or shown.
    void foreignPetIsRefused()
    {
        m_s.serve(petRecord(QStringLiteral("p1"), 1, QStringLiteral("success"), QStringLiteral("v1"), QStringLiteral("u2")));
        QVERIFY(m_s.start());
        controller().requestPetReconciliation();
        QTRY_VERIFY_WITH_TIMEOUT(!m_s.messages.isEmpty(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!controller().petApi().catalogBusy(), 20000);
        QCOMPARE(m_s.fileRequests(), 0);
        QVERIFY(controller().settings().selectedPetId().isEmpty());
        QVERIFY(controller().petProfiles().profiles().isEmpty());
    }

    // An empty account falls back to the built-in pet.
    void emptyCatalogShowsTheBuiltinPet()
    {
        QVERIFY(m_s.start());
        controller().settings().setSelectedPetId(QStringLiteral("gone"));
        controller().requestPetReconciliation();
        QTRY_VERIFY_WITH_TIMEOUT(controller().settings().selectedPetId().isEmpty(), 20000);
        QVERIFY(controller().session().currentPetId().isEmpty());
        QVERIFY(controller().petProfiles().profiles().isEmpty());
        QCOMPARE(controller().petProfiles().maximumCapacity(), 1);
    }

    // The toast of each failed pet operation.
    void failureTexts_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("category");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("nameUpdate");
        QTest::addColumn<bool>("postLogin");
        QTest::addColumn<QString>("text");
        const int network = int(AppError::Category::Network);
        const int backend = int(AppError::Category::Backend);
        const int auth = int(AppError::Category::Authentication);
        QTest::newRow("recognize network") << "recognize_pet" << network << 99 << "x" << false << false << "网络错误，请检查网络后重试";
        QTest::newRow("recognize 42005") << "recognize_pet" << backend << 42005 << "x" << false << false << "宽高比不合规";
        QTest::newRow("recognize 60002") << "recognize_pet" << backend << 60002 << "x" << false << false << "上游服务错误";
        QTest::newRow("recognize auth") << "recognize_pet" << auth << 45001 << "登录已失效，请重新登录" << false << false << "识别失败";
        QTest::newRow("start 42012") << "start_avatar" << backend << 42012 << "x" << false << false << "累计形象生成次数已达上限";
        QTest::newRow("start 50001") << "start_avatar" << backend << 50001 << "x" << false << false << "服务器内部错误";
        QTest::newRow("start other") << "start_avatar" << backend << 1 << "x" << false << false << "生成失败，请稍后再试";
        QTest::newRow("name network") << "update_pet" << network << 5 << "x" << true << false << "宠物已开始生成，但资料保存失败";
        QTest::newRow("name 44004") << "update_pet" << backend << 44004 << "x" << true << false << "宠物已开始生成，但昵称包含敏感内容";
        QTest::newRow("update 30001") << "update_pet" << backend << 30001 << "x" << false << false << "路径 id 非法";
        QTest::newRow("update 44010") << "update_pet" << backend << 44010 << "x" << false << false << "首次完善昵称必填";
        QTest::newRow("update unlisted") << "update_pet" << backend << 49999 << "x" << false << false << "保存失败";
        QTest::newRow("list post-login network") << "fetch_pet_list" << network << 3 << "x" << false << true << "宠物信息获取失败，请检查网络后重试";
        QTest::newRow("list post-login message") << "fetch_pet_list" << backend << 7 << "忙" << false << true << "忙";
        QTest::newRow("list post-login empty") << "fetch_pet_list" << backend << 7 << "" << false << true << "宠物信息获取失败，请重试";
        QTest::newRow("list later") << "fetch_pet_list" << network << 3 << "超时" << false << false << "超时";
        QTest::newRow("poll 42001") << "poll_avatar" << backend << 42001 << "x" << false << false << "宠物生成记录不存在，请重新生成";
        QTest::newRow("poll other") << "poll_avatar" << backend << 42000 << "y" << false << false << "y";
        QTest::newRow("share 44012") << "create_pet_share" << backend << 44012 << "x" << false << false << "宠物分享资源尚未准备好，请稍后重试";
        QTest::newRow("share empty") << "create_pet_share" << backend << 1 << "" << false << false << "分享创建失败，请重试";
        QTest::newRow("download") << "download_file" << network << 5 << "连接中断" << false << false << "连接中断";
        QTest::newRow("download empty") << "download_file" << network << 5 << "" << false << false << "";
    }

    void failureTexts()
    {
        QFETCH(QString, operation);
        QFETCH(int, category);
        QFETCH(int, code);
        QFETCH(QString, message);
        QFETCH(bool, nameUpdate);
        QFETCH(bool, postLogin);
        QFETCH(QString, text);
        const AppError error{AppError::Category(category), code, message, true};
        QCOMPARE(ApplicationController::petOperationFailureText(operation, error, nameUpdate, postLogin), text);
    }
};

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    PetResourcesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_pet_resources.moc"
