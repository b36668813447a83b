// The selected pet's optional action clips through the controller against the local fake backend:
// the check and the 30-second poll spacing, reports merged into the record, the optional download
// with its retries behind the required sync, its commit with the media reset and reload, a failed
// commit, and the faults between the two coordinators (one download at a time, never the same pet
// staged twice, stale results after an account switch).
#include "PetBackendScenario.h"

#include <features/WellnessController.h>
#include <services/PetResourceStore.h>

#include <QDateTime>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

using namespace petfixture;

namespace {

QJsonObject clipFiles(const QString &pet, const QString &clip, const QString &tag)
{
    QJsonObject files;
    for (const char *track : {"rgb", "alpha", "mixed"})
        files.insert(QLatin1String(track), QStringLiteral("pets/%1/%2_%3_%4.mp4").arg(pet, clip, tag, QLatin1String(track)));
    return files;
}

// The optional clips a generation report brings: walking, the two window perch clips; with the
// toy clip in the record the pet is then complete.
QJsonObject optionalVideos(const QString &pet, const QString &tag = QStringLiteral("o1"))
{
    QJsonObject videos;
    for (const char *clip : {"Walk_1_right", "Walk_1_right_start", "Walk_1_right_end", "Interaction_4_window_look",
                             "Interaction_5_window_reach"})
        videos.insert(QLatin1String(clip), clipFiles(pet, QLatin1String(clip), tag));
    return videos;
}

QStringList optionalFiles(const QString &pet)
{
    QStringList files;
    const QJsonObject videos = optionalVideos(pet);
    for (auto clip = videos.begin(); clip != videos.end(); ++clip) {
        const QJsonObject entry = clip.value().toObject();
        for (auto file = entry.begin(); file != entry.end(); ++file)
            files.append(file.value().toString());
    }
    return files;
}

PetInfo petWithToy(const QString &id)
{
    PetInfo pet = petRecord(id, 1);
    pet.videos.insert(QStringLiteral("Interaction_1_wave_paw"), clipFiles(id, QStringLiteral("Interaction_1_wave_paw"), QStringLiteral("v1")));
    return pet;
}

QJsonObject report(const QJsonObject &videos, const QString &walk)
{
    return QJsonObject{{QStringLiteral("avatar_generation_id"), QStringLiteral("g1")},
                       {QStringLiteral("status"), QStringLiteral("completed")},
                       {QStringLiteral("result"), QJsonObject{{QStringLiteral("videos"), videos}}},
                       {QStringLiteral("action_tasks"),
                        QJsonArray{QJsonObject{{QStringLiteral("action_type"), QStringLiteral("walk_v1")},
                                               {QStringLiteral("batch_type"), QStringLiteral("optional")},
                                               {QStringLiteral("status"), walk}}}}};
}

// A report whose walk clips are done and whose stretch clips' task has `health` as its status.
QJsonObject healthReport(const QString &health)
{
    QJsonObject answer = report(QJsonObject(), QStringLiteral("completed"));
    QJsonArray tasks = answer.value(QStringLiteral("action_tasks")).toArray();
    tasks.append(QJsonObject{{QStringLiteral("action_type"), QStringLiteral("health")},
                             {QStringLiteral("batch_type"), QStringLiteral("optional")},
                             {QStringLiteral("status"), health}});
    answer.insert(QStringLiteral("action_tasks"), tasks);
    return answer;
}

} // namespace

class ControllerOptionalClipsTest : public QObject
{
    Q_OBJECT

    Scenario m_s;
    // The backend's optional-actions report; null: "no generation record" (42001).
    QJsonObject m_report;
    int m_reportCode = 0;
    // Checked at every file request: never two downloads at once, never both coordinators staging.
    int m_overlaps = 0;

    ApplicationController &controller() { return *m_s.controller; }

    std::optional<FakeBackend::Reply> endpoints(const FakeBackend::Request &request)
    {
        if (request.apiPath == QLatin1String("/api/v1/pets/p1/avatar/generation")) {
            if (m_reportCode != 0)
                return FakeBackend::Reply::envelope(QJsonValue(), m_reportCode, QStringLiteral("不可用"));
            return FakeBackend::Reply::envelope(m_report);
        }
        if (request.apiPath == QLatin1String("/api/v1/fs/s3/download") && m_s.controller) {
            const auto &required = controller().petResourceSync();
            const auto &optional = controller().optionalPetResourceSync();
            if (required.inFlight() && optional.inFlight())
                ++m_overlaps;
            if ((required.syncing() || required.readyToCommit()) && (optional.syncing() || optional.readyToCommit())
                && required.manifest().petId == optional.manifest().petId)
                ++m_overlaps;
        }
        return std::nullopt;
    }

    void serveOptionalFiles()
    {
        for (const QString &file : optionalFiles(QStringLiteral("p1")))
            m_s.sizes.insert(file, 20000);
    }

    int polls() const { return m_s.backend.requests("GET", QStringLiteral("/api/v1/pets/p1/avatar/generation")).size(); }

    // The account's pet shown with its required package committed.
    void showCommittedPet(const PetInfo &pet)
    {
        m_s.serve(pet);
        QVERIFY(m_s.start());
        controller().requestPetReconciliation();
        QVERIFY(m_s.waitForMarker(QStringLiteral("2.json")));
        QTRY_COMPARE_WITH_TIMEOUT(controller().settings().selectedPetId(), QStringLiteral("p1"), 20000);
    }

    QJsonObject committedDocument()
    {
        QFile file(QDir(m_s.petDirectory(QStringLiteral("p1"))).filePath(QStringLiteral("api_v1_pets.json")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    bool walkCommitted()
    {
        const PetInfo merged = [&] {
            PetInfo pet = m_s.pet;
            const QJsonObject videos = optionalVideos(QStringLiteral("p1"));
            for (auto it = videos.begin(); it != videos.end(); ++it)
                pet.videos.insert(it.key(), it.value());
            return pet;
        }();
        return controller().optionalPetResourceSync().committedPackageMatches(
            PetResourceStore::manifestForPet(merged, User, true));
    }

private slots:
    void initTestCase() { QVERIFY(m_s.startBackend()); }
    void init()
    {
        m_s.reset();
        m_s.extra = [this](const FakeBackend::Request &request) { return endpoints(request); };
        m_report = report(QJsonObject(), QStringLiteral("generating"));
        m_reportCode = 0;
        m_overlaps = 0;
    }
    void cleanup()
    {
        QCOMPARE(m_overlaps, 0);
        m_s.finish();
    }

    // A complete pet whose record names no optional clip polls at once; another check within 30 s
    // sends nothing; a report still generating downloads nothing.
    void checkPollsOnceInThirtySeconds()
    {
        showCommittedPet(petWithToy(QStringLiteral("p1")));
        QTRY_COMPARE_WITH_TIMEOUT(polls(), 1, 20000);
        const int files = m_s.fileRequests();
        // A second catalog checks the pet again: spaced, no request.
        controller().requestPetReconciliation();
        QTRY_VERIFY_WITH_TIMEOUT(m_s.backend.requests("GET", QStringLiteral("/api/v1/pets")).size() >= 2, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!controller().petApi().catalogBusy(), 20000);
        QTest::qWait(300);
        QCOMPARE(polls(), 1);
        QCOMPARE(m_s.fileRequests(), files);
        QVERIFY(!controller().optionalPetResourceSync().syncing());
    }

    // The report brings the walking and perch clips: they are downloaded one at a time behind the
    // committed package and committed into the same pet folder; the playing pet's media is reset
    // and loaded again; no status message is shown for any of it.
    void reportedClipsAreDownloadedAndCommitted()
    {
        m_report = report(optionalVideos(QStringLiteral("p1")), QStringLiteral("completed"));
        showCommittedPet(petWithToy(QStringLiteral("p1")));
        const PetMediaController &media = controller().petMedia();
        QTRY_VERIFY_WITH_TIMEOUT(!controller().petPackageDirectory().isEmpty(), 20000);
        const quint64 resets = media.presentationResetGeneration();
        const QStringList messagesBefore = m_s.messages;
        serveOptionalFiles();
        QTRY_VERIFY_WITH_TIMEOUT(walkCommitted(), 60000);
        QCOMPARE(polls(), 1);
        for (const QString &clip : optionalVideos(QStringLiteral("p1")).keys())
            QVERIFY(committedDocument().value(QStringLiteral("data")).toObject().value(QStringLiteral("videos")).toObject().contains(clip));
        for (const QString &file : optionalFiles(QStringLiteral("p1")))
            QCOMPARE(m_s.fileRequestTimes.value(file).size(), 1);
        QVERIFY(QFileInfo::exists(QDir(m_s.petDirectory(QStringLiteral("p1"))).filePath(QStringLiteral("2.json"))));
        // The media was released for the commit and is loaded from the enlarged package again.
        QVERIFY(media.presentationResetGeneration() > resets);
        QTRY_VERIFY_WITH_TIMEOUT(media.playable() || !media.fallbackSource().isEmpty(), 20000);
        QVERIFY(!controller().optionalPetResourceSync().syncing());
        QCOMPARE(m_s.messages, messagesBefore);
        QCOMPARE(controller().settings().selectedPetId(), QStringLiteral("p1"));
    }

    // An optional file that fails is retried after 1000 ms and then 3000 ms, a truncated transfer
    // counts as a failure, and the clips commit once it arrives whole.
    void optionalDownloadRetries()
    {
        m_report = report(optionalVideos(QStringLiteral("p1")), QStringLiteral("completed"));
        const QString flaky = optionalVideos(QStringLiteral("p1")).value(QStringLiteral("Walk_1_right")).toObject()
                                  .value(QStringLiteral("rgb")).toString();
        m_s.plans[flaky] = {serverError(), FakeBackend::Reply::failing(FakeBackend::Fault::Truncate,
                                                                       FakeBackend::Reply::generated(40000))};
        serveOptionalFiles();
        showCommittedPet(petWithToy(QStringLiteral("p1")));
        QTRY_VERIFY_WITH_TIMEOUT(walkCommitted(), 60000);
        const QList<qint64> times = m_s.fileRequestTimes.value(flaky);
        QCOMPARE(times.size(), 3);
        const qint64 first = times.at(1) - times.at(0);
        QVERIFY2(first >= 900 && first < 2900, qPrintable(QString::number(first)));
        QVERIFY2(times.at(2) - times.at(1) >= 2800, qPrintable(QString::number(times.at(2) - times.at(1))));
    }

    // The fifth failure gives the optional clips up for now without touching the shown pet; a
    // failed walk generation does the same without any download.
    void optionalFailuresGiveUpQuietly_data()
    {
        QTest::addColumn<QString>("walk");
        QTest::addColumn<int>("failures");
        QTest::addColumn<bool>("abandoned");
        QTest::addColumn<QString>("reason");
        QTest::newRow("fifth failure") << "completed" << 5 << true << "服务繁忙";
        QTest::newRow("walk failed") << "failed" << 0 << false << "可选动作生成失败";
    }

    void optionalFailuresGiveUpQuietly()
    {
        QFETCH(QString, walk);
        QFETCH(int, failures);
        QFETCH(bool, abandoned);
        QFETCH(QString, reason);
        m_report = report(walk == QLatin1String("failed") ? QJsonObject() : optionalVideos(QStringLiteral("p1")), walk);
        const QString broken = optionalVideos(QStringLiteral("p1")).value(QStringLiteral("Walk_1_right")).toObject()
                                   .value(QStringLiteral("rgb")).toString();
        for (int i = 0; i < failures; ++i)
            m_s.plans[broken].append(serverError());
        serveOptionalFiles();
        showCommittedPet(petWithToy(QStringLiteral("p1")));
        const auto &optional = controller().optionalPetResourceSync();
        QTRY_VERIFY_WITH_TIMEOUT(optional.abandoned() || optional.failed(), 60000);
        QCOMPARE(optional.abandoned(), abandoned);
        QCOMPARE(optional.lastError(), reason);
        QCOMPARE(m_s.fileRequestTimes.value(broken).size(), failures);
        QVERIFY(!walkCommitted());
        // The required package and the shown pet are untouched.
        QVERIFY(!controller().petResourceSyncFailed());
        QCOMPARE(controller().settings().selectedPetId(), QStringLiteral("p1"));
        QVERIFY(!controller().petPackageDirectory().isEmpty());
        QVERIFY(!m_s.messages.contains(QStringLiteral("宠物资源同步失败，请检查网络后重新选择宠物")));
    }

    // A required sync that begins while an optional file is on its way cancels that download and
    // goes first; the optional clips follow once the required package is committed.
    void requiredSyncPreemptsOptional()
    {
        m_report = report(optionalVideos(QStringLiteral("p1")), QStringLiteral("completed"));
        // Each optional file takes a while the first time it is asked for.
        for (const QString &file : optionalFiles(QStringLiteral("p1")))
            m_s.plans[file] = {FakeBackend::Reply::generated(20000).delayed(2000)};
        serveOptionalFiles();
        showCommittedPet(petWithToy(QStringLiteral("p1")));
        QTRY_VERIFY_WITH_TIMEOUT(controller().optionalPetResourceSync().inFlight(), 20000);

        // The record changes on the server: a new required clip.
        PetInfo updated = petWithToy(QStringLiteral("p1"));
        updated.videos.insert(QStringLiteral("Standby_2"), clipFiles(QStringLiteral("p1"), QStringLiteral("Standby_2"), QStringLiteral("v2")));
        const auto optionalSizes = m_s.sizes;
        m_s.serve(updated);
        for (auto it = optionalSizes.begin(); it != optionalSizes.end(); ++it)
            m_s.sizes.insert(it.key(), it.value());
        controller().requestPetReconciliation();
        QTRY_VERIFY_WITH_TIMEOUT(controller().petResourceSync().syncing(), 20000);
        QVERIFY(!controller().optionalPetResourceSync().inFlight());
        for (const QString &file : optionalFiles(QStringLiteral("p1")))
            m_s.plans.remove(file);
        const PetResourceManifest required = PetResourceStore::manifestForPet(updated, User, false);
        QTRY_VERIFY_WITH_TIMEOUT(controller().petResourceSync().committedPackageMatches(required), 60000);
        // The dropped optional file is asked for again after the required package, and the walk
        // clips arrive as well.
        QTRY_VERIFY_WITH_TIMEOUT(walkCommitted(), 90000);
        int optionalRequests = 0;
        for (const QString &file : optionalFiles(QStringLiteral("p1")))
            optionalRequests += m_s.fileRequestTimes.value(file).size();
        QVERIFY(optionalRequests > optionalFiles(QStringLiteral("p1")).size());
        QVERIFY(QDir(controller().petApi().downloadDirectory()).entryList({QStringLiteral("pawsel-download-*")}, QDir::Files).isEmpty());
    }

    // An account switch while an optional file is on its way: its late result is ignored, its
    // temporary file removed, and nothing is committed for the former account.
    void accountSwitchDropsTheOptionalDownload()
    {
        m_report = report(optionalVideos(QStringLiteral("p1")), QStringLiteral("completed"));
        // The first optional file asked for takes a while.
        for (const QString &file : optionalFiles(QStringLiteral("p1")))
            m_s.plans[file] = {FakeBackend::Reply::generated(20000).delayed(1500)};
        serveOptionalFiles();
        showCommittedPet(petWithToy(QStringLiteral("p1")));
        const auto optionalRequests = [this] {
            int n = 0;
            for (const QString &file : optionalFiles(QStringLiteral("p1")))
                n += m_s.fileRequestTimes.value(file).size();
            return n;
        };
        QTRY_VERIFY_WITH_TIMEOUT(controller().optionalPetResourceSync().inFlight() && optionalRequests() == 1, 20000);
        const int requestsBefore = m_s.fileRequests();

        controller().cancelPetResourceOperations();
        controller().clearPetPresentation();
        m_s.pet = PetInfo();
        m_s.signIn(QStringLiteral("u2"));
        QTest::qWait(2500);
        QVERIFY(!controller().optionalPetResourceSync().inFlight());
        QVERIFY(!controller().optionalPetResourceSync().syncing());
        QCOMPARE(m_s.fileRequests(), requestsBefore);
        QVERIFY(!walkCommitted());
        QVERIFY(QDir(controller().petApi().downloadDirectory()).entryList({QStringLiteral("pawsel-download-*")}, QDir::Files).isEmpty());
    }

    // A commit that the store cannot complete rolls back, gives the clips up for now and loads the
    // pet's media again from the package it still has.
    void failedCommitReloadsTheMedia()
    {
        m_report = report(optionalVideos(QStringLiteral("p1")), QStringLiteral("completed"));
        serveOptionalFiles();
        // The last optional file is held back while the package is made uncommittable: a folder
        // stands where a completion marker goes.
        const QString last = optionalVideos(QStringLiteral("p1")).value(QStringLiteral("Walk_1_right_start")).toObject()
                                 .value(QStringLiteral("mixed")).toString();
        m_s.plans[last] = {FakeBackend::Reply::generated(20000).delayed(1500)};
        showCommittedPet(petWithToy(QStringLiteral("p1")));
        QTRY_VERIFY_WITH_TIMEOUT(m_s.fileRequestTimes.contains(last), 30000);
        const QString marker = QDir(m_s.petDirectory(QStringLiteral("p1"))).filePath(QStringLiteral("1.json"));
        QVERIFY(QDir().mkpath(QDir(marker).filePath(QStringLiteral("blocker"))));
        const PetMediaController &media = controller().petMedia();
        const quint64 resets = media.presentationResetGeneration();
        QTRY_VERIFY_WITH_TIMEOUT(controller().optionalPetResourceSync().failed(), 30000);
        QVERIFY(!controller().optionalPetResourceSync().lastError().isEmpty());
        QVERIFY(media.presentationResetGeneration() > resets);
        QTRY_VERIFY_WITH_TIMEOUT(media.playable() || !media.fallbackSource().isEmpty(), 20000);
        QCOMPARE(controller().settings().selectedPetId(), QStringLiteral("p1"));
    }

    // The rest reminder asks for its stretch clips. With every other optional clip in place
    // nothing else polls, so the ask polls the selected pet at once: a "health" task still on its
    // way keeps the reminder asking, a completed one (clips not here yet) fetches the record
    // again. Asked again within 30 s, or signed out, nothing is sent.
    void wellnessRefreshPollsTheSelectedPet_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("health");
        QTest::addColumn<bool>("pending");
        QTest::addColumn<bool>("refetch");
        QTest::newRow("pending") << true << "pending" << true << false;
        QTest::newRow("generating") << true << "generating" << true << false;
        QTest::newRow("completed") << true << "completed" << false << true;
        QTest::newRow("signed out") << false << "pending" << false << false;
    }

    void wellnessRefreshPollsTheSelectedPet()
    {
        QFETCH(bool, signedIn);
        QFETCH(QString, health);
        QFETCH(bool, pending);
        QFETCH(bool, refetch);
        PetInfo pet = petWithToy(QStringLiteral("p1"));
        const QJsonObject videos = optionalVideos(QStringLiteral("p1"));
        for (auto it = videos.begin(); it != videos.end(); ++it)
            pet.videos.insert(it.key(), it.value());
        m_report = healthReport(health);
        showCommittedPet(pet);
        QTRY_VERIFY_WITH_TIMEOUT(walkCommitted(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!controller().optionalPetResourceSync().syncing() && !controller().petApi().busy(), 20000);
        QCOMPARE(polls(), 0);

        auto *wellness = qobject_cast<WellnessController *>(controller().wellness());
        QVERIFY(wellness);
        // The reading the report must set.
        wellness->setHealthClipsPending(!pending);
        if (!signedIn)
            controller().session().clear();
        const auto records = [this] { return m_s.backend.requests("GET", QStringLiteral("/api/v1/pets")).size(); };
        const int recordsBefore = records();
        emit wellness->refreshRequested();
        if (!signedIn) {
            QTest::qWait(500);
            QCOMPARE(polls(), 0);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(polls(), 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!controller().petApi().busy(), 20000);
        QCOMPARE(wellness->healthClipsPending(), pending);
        QCOMPARE(records() > recordsBefore, refetch);
        emit wellness->refreshRequested();
        QTest::qWait(300);
        QCOMPARE(polls(), 1);
        QCOMPARE(controller().settings().selectedPetId(), QStringLiteral("p1"));
    }

    // Backend codes that mean nothing will come stop the polling; other failures give up for now.
    void pollFailures_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("failed");
        QTest::newRow("no generation record") << 42001 << false;
        QTest::newRow("not the owner") << 44008 << false;
        QTest::newRow("other") << 50000 << true;
    }

    void pollFailures()
    {
        QFETCH(int, code);
        QFETCH(bool, failed);
        m_reportCode = code;
        showCommittedPet(petWithToy(QStringLiteral("p1")));
        QTRY_COMPARE_WITH_TIMEOUT(polls(), 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!controller().petApi().generationBusy(), 20000);
        QCOMPARE(controller().optionalPetResourceSync().failed(), failed);
        if (failed)
            QCOMPARE(controller().optionalPetResourceSync().lastError(), QStringLiteral("不可用"));
    }
};

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    ControllerOptionalClipsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_controller_optional_clips.moc"
