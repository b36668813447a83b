/*
 * Drives PetResourceSyncCoordinator through whole resource syncs on a scratch folder and checks
 * both its return values and the structured JSON log lines it writes. A message handler, installed
 * once for the test run, parses each "quillorin.storage" message into g_lines, and linesOf filters
 * those lines by event name. Each test begins a manifest, takes downloads one at a time, and feeds
 * back temporary files, some too short or arriving after their context changed, then checks
 * retries, abandonment, prioritising and the commit. init wipes the root, the captured lines and
 * any fault plan before every test, so no test sees another's state.
 */
#include "ResourceStoreFixtures.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

#include <services/PetResourceSyncCoordinator.h>

using namespace PetResourceStoreSupport;
using namespace storefixtures;
using Outcome = PetResourceSyncCoordinator::DownloadOutcome;

namespace {

// The structured lines written to "quillorin.storage", parsed.
QList<QJsonObject> g_lines;
// The handler that was installed before this one, so that messages from every other category still
// reach it.
QtMessageHandler g_previous = nullptr;

// Swallows storage messages instead of forwarding them, so the tests can assert on their fields; a
// message that is not JSON becomes an object holding only "_level".
void captureLines(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (context.category && QByteArray(context.category) == "quillorin.storage") {
        QJsonObject line = QJsonDocument::fromJson(message.toUtf8()).object();
        // Only QtWarningMsg counts as a warning; debug, info and critical messages are all tagged
        // "info".
        line.insert(QStringLiteral("_level"), type == QtWarningMsg ? QStringLiteral("warning") : QStringLiteral("info"));
        g_lines.append(line);
        return;
    }
    // Any message from another category is passed on unchanged.
    g_previous(type, context, message);
}

// Returns the matching lines in the order they were logged, so first() and last() pick the oldest
// and newest line of an event.
QList<QJsonObject> linesOf(const QString &event)
{
    QList<QJsonObject> result;
    for (const QJsonObject &line : std::as_const(g_lines)) {
        if (line.value("event").toString() == event)
            result.append(line);
    }
    return result;
}

} // namespace

class SyncCoordinatorTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Counts the temporary files made so far and numbers their names, so no two downloads in one
    // test share a path.
    int m_files = 0;
    QString root() const { return m_dir.filePath(QStringLiteral("root")); }
    QString temporary(qint64 size, char seed = 'd')
    {
        // Files are written under the temporary dir's "tmp" folder, outside root(), so a test can
        // see whether the coordinator removed or moved them.
        return writeFile(m_dir.filePath(QStringLiteral("tmp/pawsel-download-%1.part").arg(++m_files)), size, seed);
    }
    // Fetches the next download "successfully" and hands it back.
    Outcome deliverNext(PetResourceSyncCoordinator &coordinator, qint64 shortBy = 0)
    {
        // Returns nothing while another download is in flight or none is queued, and the helper
        // then reports Ignored without making a file.
        const auto next = coordinator.takeNextDownload();
        if (!next)
            return Outcome::Ignored;
        // With the default shortBy of 0 the file has exactly minimumSize bytes; a positive shortBy
        // makes a file the coordinator treats as incomplete.
        return coordinator.acceptDownload(next->remoteFileName, temporary(next->minimumSize - shortBy), true);
    }

private slots:
    // Installed once for the whole run and restored in cleanupTestCase, so other Qt output keeps
    // going to the earlier handler.
    void initTestCase() { g_previous = qInstallMessageHandler(captureLines); }
    void cleanupTestCase() { qInstallMessageHandler(g_previous); }
    void init()
    {
        QDir(root()).removeRecursively();
        g_lines.clear();
        // Without this, a fault plan left by storeFailuresWhileStaging could fail a store step in
        // the next test.
        clearFaultPlan();
    }

    void fullSyncCommits()
    {
        PetResourceSyncCoordinator coordinator(root());
        const PetResourceManifest m = manifest(pet());
        QCOMPARE(coordinator.begin(m), PetResourceSyncCoordinator::Started);
        QVERIFY(coordinator.syncing());
        // Every download in the manifest is pending on a fresh root, so the start line counts all
        // of them.
        QCOMPARE(linesOf("resource_sync_started").first().value("pending_count").toInt(), m.downloads.size());
        QCOMPARE(linesOf("resource_sync_started").first().value("pet_id").toString(), QStringLiteral("p1"));
        QVERIFY(!linesOf("resource_sync_started").first().value("op_id").toString().isEmpty());
        int accepted = 0;
        while (coordinator.hasPendingDownloads()) {
            QCOMPARE(deliverNext(coordinator), Outcome::Accepted);
            ++accepted;
        }
        QCOMPARE(accepted, m.downloads.size());
        QVERIFY(coordinator.readyToCommit());
        QVERIFY(coordinator.commit(QStringLiteral("2.json")));
        QVERIFY(!coordinator.syncing());
        QCOMPARE(linesOf("resource_sync_committed").size(), 1);
        QVERIFY(coordinator.committedPackageMatches(m));
        QVERIFY(coordinator.committedPackageBelongsTo("u1", "p1"));
        QCOMPARE(coordinator.localPaths().size(), m.downloads.size());
        // Each accepted temporary file has been moved away or deleted by the commit, so the tmp
        // folder is left empty.
        QCOMPARE(QDir(m_dir.filePath("tmp")).entryList(QDir::Files), QStringList());

        // Everything is in place now: a new begin has nothing pending and may commit at once.
        PetResourceSyncCoordinator again(root());
        // A second coordinator on the same root finds every file already in place, so it reports
        // NothingPending, stays idle, and is ready to commit at once.
        QCOMPARE(again.begin(m), PetResourceSyncCoordinator::NothingPending);
        QCOMPARE(linesOf("resource_sync_started").last().value("pending_count").toInt(-1), 0);
        QVERIFY(!again.syncing());
        QVERIFY(again.readyToCommit());
    }

    void retriesThenAbandonsAtFifthFailure()
    {
        PetResourceSyncCoordinator coordinator(root());
        const PetResourceManifest m = manifest(pet());
        coordinator.begin(m);
        const QString first = m.downloads.at(0).remoteFileName;
        // The wait before attempts 2 to 5: 1000 ms after the first failure, then 3000 ms for each
        // later one.
        const QList<int> delays{1000, 3000, 3000, 3000};
        for (int attempt = 1; attempt <= 4; ++attempt) {
            const auto next = coordinator.takeNextDownload();
            QVERIFY(next);
            QCOMPARE(next->remoteFileName, first);   // the retry goes first
            QCOMPARE(next->attempts, attempt - 1);
            // One byte short of minimumSize, so each of the first four deliveries fails as
            // incomplete.
            const QString file = temporary(next->minimumSize - 1);
            QCOMPARE(coordinator.acceptDownload(first, file, true), Outcome::RetryScheduled);
            // A rejected delivery's temporary file is deleted, not left behind.
            QVERIFY(!QFileInfo::exists(file));
            QCOMPARE(coordinator.retryDelayMilliseconds(), delays.at(attempt - 1));
            QCOMPARE(coordinator.lastError(), QStringLiteral("宠物资源下载不完整"));
            const QJsonObject line = linesOf("resource_retry_scheduled").last();
            QCOMPARE(line.value("attempt").toInt(), attempt);
            QCOMPARE(line.value("maximum_attempts").toInt(), 5);
            QCOMPARE(line.value("delay_ms").toInt(), delays.at(attempt - 1));
            QCOMPARE(line.value("logical_key").toString(), m.downloads.at(0).logicalKeys.first());
            QCOMPARE(line.value("_level").toString(), QStringLiteral("warning"));
        }
        // The fifth attempt is now in flight; failing it reaches the limit of 5 attempts, and the
        // download is abandoned instead of retried.
        QVERIFY(coordinator.takeNextDownload());
        QCOMPARE(coordinator.failActiveDownload(QStringLiteral("网络错误"), true), Outcome::Abandoned);
        QVERIFY(coordinator.abandoned());
        // Abandoned is a separate end state: the coordinator is neither syncing nor failed, and
        // nothing is in flight or left pending.
        QVERIFY(!coordinator.syncing() && !coordinator.failed() && !coordinator.inFlight());
        QVERIFY(!coordinator.hasPendingDownloads());
        QCOMPARE(coordinator.lastError(), QStringLiteral("网络错误"));
        QCOMPARE(coordinator.abandonedLogicalKeys(), m.downloads.at(0).logicalKeys);
        QCOMPARE(coordinator.retryDelayMilliseconds(), 0);
        QCOMPARE(linesOf("resource_sync_abandoned").last().value("attempt").toInt(), 5);
        QVERIFY(coordinator.pendingLogicalKeys().isEmpty());

        // The same target stays abandoned, silently; after cancel it starts again.
        g_lines.clear();
        // Beginning the abandoned manifest again writes no log line and starts nothing; only
        // cancel clears the abandoned state, and the attempt count goes back to 0.
        QCOMPARE(coordinator.begin(m), PetResourceSyncCoordinator::AlreadyAbandoned);
        QVERIFY(g_lines.isEmpty());
        coordinator.cancel();
        QCOMPARE(coordinator.begin(m), PetResourceSyncCoordinator::Started);
        QCOMPARE(coordinator.takeNextDownload()->attempts, 0);
    }

    void staleAndDroppedResults()
    {
        PetResourceSyncCoordinator coordinator(root());
        const PetResourceManifest m = manifest(pet());
        coordinator.begin(m);
        QCOMPARE(coordinator.failActiveDownload(QStringLiteral("x"), true), Outcome::Ignored);   // nothing in flight
        const auto first = coordinator.takeNextDownload();
        // Only one download may be in flight, so a second take returns nothing until the first is
        // settled.
        QVERIFY(!coordinator.takeNextDownload());
        // A result for another file (an earlier request) is dropped; the real download stays in flight.
        const QString stale = temporary(20000);
        // A result is matched to the in-flight download by remote file name; a mismatch is
        // ignored, and its file is deleted anyway.
        QCOMPARE(coordinator.acceptDownload(m.downloads.at(1).remoteFileName, stale, true), Outcome::Ignored);
        QVERIFY(!QFileInfo::exists(stale));
        QVERIFY(coordinator.inFlight());
        QCOMPARE(coordinator.acceptDownload(first->remoteFileName, temporary(first->minimumSize), true), Outcome::Accepted);

        // A result after the context changed is dropped, and its download waits at the front.
        const auto second = coordinator.takeNextDownload();
        const QString dropped = temporary(second->minimumSize);
        // Passing false as the last argument means the caller's context changed: the file is
        // dropped, and the download goes back to the queue instead of counting as an attempt.
        QCOMPARE(coordinator.acceptDownload(second->remoteFileName, dropped, false), Outcome::Ignored);
        QVERIFY(!QFileInfo::exists(dropped));
        QVERIFY(!coordinator.inFlight());
        // Beginning the same manifest while it is running keeps the current sync rather than
        // restarting it.
        QCOMPARE(coordinator.begin(m), PetResourceSyncCoordinator::AlreadyRunning);
        QCOMPARE(coordinator.takeNextDownload()->remoteFileName, second->remoteFileName);
        // A failure reported with the context flag false is likewise ignored and does not count as
        // an attempt.
        QCOMPARE(coordinator.failActiveDownload(QStringLiteral("x"), false), Outcome::Ignored);
        while (coordinator.hasPendingDownloads())
            QCOMPARE(deliverNext(coordinator), Outcome::Accepted);
        QVERIFY(coordinator.commit(QStringLiteral("1.json")));
    }

    // After any cancel or begin, whatever arrives late, the sync can still finish.
    void noStuckStateAfterCancelOrBegin_data()
    {
        QTest::addColumn<QString>("interruption");
        QTest::newRow("cancel then begin") << "cancel";
        QTest::newRow("begin of the same target") << "same";
        QTest::newRow("begin of another target and back") << "other";
        QTest::newRow("begin with a refreshed pet record") << "record";
        QTest::newRow("failure then begin") << "failed";
    }
    void noStuckStateAfterCancelOrBegin()
    {
        // Each row interrupts the sync after one accepted download, with a second download in
        // flight, and then shows the sync can still reach a commit.
        QFETCH(QString, interruption);
        PetResourceSyncCoordinator coordinator(root());
        const PetResourceManifest m = manifest(pet());
        const PetResourceManifest other = manifest(pet(QStringLiteral("p2")));
        coordinator.begin(m);
        QCOMPARE(deliverNext(coordinator), Outcome::Accepted);
        const auto inFlight = coordinator.takeNextDownload();
        const QString late = temporary(inFlight->minimumSize);
        if (interruption == QLatin1String("cancel")) {
            coordinator.cancel();
            QCOMPARE(linesOf("resource_sync_cancelled").size(), 1);
        } else if (interruption == QLatin1String("other")) {
            QCOMPARE(coordinator.begin(other), PetResourceSyncCoordinator::Started);
        } else if (interruption == QLatin1String("record")) {
            PetResourceManifest refreshed = m;
            // Only the pet record and avatar status change, not the download list, so begin keeps
            // the running sync and only adopts the new record.
            refreshed.petJson.insert("pet_name", "new name");
            refreshed.avatarStatus = QStringLiteral("SUCCESS");
            QCOMPARE(coordinator.begin(refreshed), PetResourceSyncCoordinator::AlreadyRunning);
            QCOMPARE(coordinator.manifest().petJson.value("pet_name").toString(), QStringLiteral("new name"));
        } else if (interruption == QLatin1String("failed")) {
            coordinator.markFailed(QStringLiteral("控制器原因"));
            // A second markFailed logs nothing more: only one failed line is expected.
            coordinator.markFailed(QStringLiteral("控制器原因"));
            QCOMPARE(linesOf("resource_sync_failed").size(), 1);
            QVERIFY(coordinator.pendingLogicalKeys().isEmpty());
        } else {
            QCOMPARE(coordinator.begin(m), PetResourceSyncCoordinator::AlreadyRunning);
        }
        // The late result of the interrupted request, dropped by the controller's context check.
        coordinator.acceptDownload(inFlight->remoteFileName, late, false);
        QVERIFY(!QFileInfo::exists(late));
        const auto result = coordinator.begin(m);
        // After a cancel, a failure or a switch to another target, begin starts afresh; after the
        // same target or a refreshed record, it keeps the running sync.
        QVERIFY(result == PetResourceSyncCoordinator::Started || result == PetResourceSyncCoordinator::AlreadyRunning);
        int guard = 0;
        // The guard caps the loop at 49 deliveries so that a queue which never empties fails the
        // test instead of hanging it.
        while (coordinator.hasPendingDownloads() && ++guard < 50)
            QCOMPARE(deliverNext(coordinator), Outcome::Accepted);
        QVERIFY(coordinator.readyToCommit());
        QVERIFY(coordinator.commit(QStringLiteral("2.json")));
        QVERIFY(coordinator.committedPackageMatches(m));
    }

    void changedDownloadListRestarts()
    {
        PetResourceSyncCoordinator coordinator(root());
        const PetResourceManifest m = manifest(pet());
        coordinator.begin(m);
        const QString firstOp = linesOf("resource_sync_started").last().value("op_id").toString();
        // The extra argument gives this pet a different download list, so begin cancels the
        // running sync, logs it under the old op_id, and starts a new one.
        const PetResourceManifest bigger = manifest(pet(QStringLiteral("p1"), 3));
        QCOMPARE(coordinator.begin(bigger), PetResourceSyncCoordinator::Started);
        QVERIFY(linesOf("resource_sync_started").last().value("op_id").toString() != firstOp);
        QCOMPARE(linesOf("resource_sync_cancelled").size(), 1);
        QCOMPARE(linesOf("resource_sync_cancelled").first().value("op_id").toString(), firstOp);
    }

    void prioritizeAndPendingKeys()
    {
        PetResourceSyncCoordinator coordinator(root());
        PetInfo info = pet(QStringLiteral("p1"), 1);
        info.videos = QJsonObject{{"A", "a.mp4"}, {"B", "b.mp4"}, {"C", "c.mp4"}, {"D", "a.mp4"}};
        info.keyframes = {};
        const PetResourceManifest m = manifest(info);
        QCOMPARE(m.downloads.size(), 3);   // A and D share one file
        coordinator.begin(m);
        // Returns only the base name of the download at the front of the queue, then puts that
        // download back, so the queue order is unchanged after each call.
        auto order = [&] {
            QStringList names;
            while (auto next = coordinator.takeNextDownload()) {
                names << QFileInfo(next->relativePath).baseName();
                coordinator.failActiveDownload(QStringLiteral("x"), false);   // back to the front
                coordinator.prioritize({QStringLiteral("videos/zzz/rgb")});     // no match
                break;
            }
            return names;
        };
        // Keys are trimmed and empty keys skipped; B is listed before D, so b.mp4 goes ahead of
        // the a.mp4 file shared by A and D.
        coordinator.prioritize({QStringLiteral(" videos/B/rgb "), QStringLiteral(""), QStringLiteral("videos/D/rgb")});
        QCOMPARE(order(), QStringList{"b"});
        coordinator.prioritize({QStringLiteral("videos/C/rgb"), QStringLiteral("videos/A/rgb")});
        // The pending keys come back in sorted order, not queue order, and A and D both appear
        // even though they share one download.
        QCOMPARE(coordinator.pendingLogicalKeys(),
                 (QStringList{"videos/A/rgb", "videos/B/rgb", "videos/C/rgb", "videos/D/rgb"}));
        QCOMPARE(order(), QStringList{"c"});
        auto next = coordinator.takeNextDownload();
        QCOMPARE(QFileInfo(next->relativePath).baseName(), QStringLiteral("c"));
        // A download that is in flight still counts as pending.
        QCOMPARE(coordinator.pendingLogicalKeys(),
                 (QStringList{"videos/A/rgb", "videos/B/rgb", "videos/C/rgb", "videos/D/rgb"}));
        coordinator.prioritize({QStringLiteral("videos/B/rgb")});
        // Prioritising while a download is in flight only reorders the queue; the in-flight
        // download keeps its place.
        QCOMPARE(coordinator.takeNextDownload().has_value(), false);   // one in flight
        coordinator.acceptDownload(next->remoteFileName, temporary(next->minimumSize), true);
        QCOMPARE(QFileInfo(coordinator.takeNextDownload()->relativePath).baseName(), QStringLiteral("b"));
    }

    void commitErrors()
    {
        PetResourceSyncCoordinator coordinator(root());
        const PetResourceManifest m = manifest(pet());
        coordinator.begin(m);
        coordinator.takeNextDownload();
        QVERIFY(!coordinator.readyToCommit());
        // Committing while a download is still in flight fails and leaves the coordinator in the
        // failed state with an error message.
        QVERIFY(!coordinator.commit(QStringLiteral("1.json")));
        QVERIFY(coordinator.failed());
        QCOMPARE(coordinator.lastError(), QStringLiteral("宠物资源尚未全部下载完成"));

        PetResourceSyncCoordinator invalid(root());
        // An empty manifest is rejected by begin itself, and the coordinator fails with the
        // account-mismatch message.
        QCOMPARE(invalid.begin(PetResourceManifest{}), PetResourceSyncCoordinator::Failed);
        QCOMPARE(invalid.lastError(), QStringLiteral("宠物资源清单与当前账号不匹配"));
        QVERIFY(invalid.failed());
    }

    void storeFailuresWhileStaging()
    {
        PetResourceSyncCoordinator coordinator(root());
        const PetResourceManifest m = manifest(pet());
        coordinator.begin(m);
        // A full disk while staging: the file goes, the download is retried.
        auto next = coordinator.takeNextDownload();
        const QString file = temporary(next->minimumSize);
        // The fault plan fails a store step while the file is staged; the fault's message becomes
        // lastError, and the download is retried rather than failing the whole sync.
        setFaultPlan({1, FaultAction::Fail, QStringLiteral("磁盘已满")});
        QCOMPARE(coordinator.acceptDownload(next->remoteFileName, file, true), Outcome::RetryScheduled);
        QCOMPARE(coordinator.lastError(), QStringLiteral("磁盘已满"));
        QVERIFY(!QFileInfo::exists(file));
        // The ready mark cannot be written: the sync fails without retry.
        next = coordinator.takeNextDownload();
        // The extra "write" field aims the fault at the write of the ready mark; that failure ends
        // the sync at once, and the message is logged as the failure reason.
        setFaultPlan({1, FaultAction::Fail, QStringLiteral("磁盘已满"), QStringLiteral("write")});
        QCOMPARE(coordinator.acceptDownload(next->remoteFileName, temporary(next->minimumSize), true), Outcome::Failed);
        QVERIFY(coordinator.failed());
        QCOMPARE(linesOf("resource_sync_failed").last().value("reason").toString(), QStringLiteral("磁盘已满"));
    }
};

// Runs the tests without creating a GUI application.
QTEST_GUILESS_MAIN(SyncCoordinatorTest)
#include "tst_sync_coordinator.moc"
