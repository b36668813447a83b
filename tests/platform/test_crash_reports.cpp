/*
 * Tests crash-report retention, the on-disk report database, and the CrashNotifier lookups and
 * removals that tie reports to run folders. Retention rules run against FakeStore, so the choices
 * made by pruneCrashReports show up as deleted uuids without touching disk. The other tests use a
 * real CrashReportDatabase in a temporary directory. Reports are tied to a run by their run_id
 * annotation, and a run folder matches the reports whose run_id equals the folder name with its
 * first four characters dropped. removeSentDumpForRun deletes a run's reports only after strict
 * checks of the run folder and its send-state.json.
 */
#include <platform/CrashNotifier.h>
#include <platform/CrashReportDatabase.h>

#include "FileSizeLimit.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace pawsel::platform;

namespace {

// A fixed clock keeps report ages exact. Day and MiB express the retention cut-off and size
// limits.
constexpr qint64 Now = 1'800'000'000;
constexpr qint64 Day = 86400;
constexpr qint64 MiB = 1024 * 1024;

// A report store whose listings and deletions the test controls.
class FakeStore : public CrashReportStore
{
public:
    // Hands back the canned pending list and reports failure when pendingListing is false, so a
    // failed listing can be simulated.
    bool listPending(QList<CrashReport> *reports) const override
    {
        *reports = pending;
        return pendingListing;
    }
    bool listCompleted(QList<CrashReport> *reports) const override
    {
        *reports = completed;
        return true;
    }
    // Every attempt is recorded, including the one that fails for undeletable, so the tests can
    // see whether pruning went on after a failure.
    bool deleteReport(const CrashReport &report) override
    {
        deleted.append(report.uuid);
        return report.uuid != undeletable;
    }
    QList<CrashReport> pending;
    QList<CrashReport> completed;
    QStringList deleted;
    QString undeletable;
    bool pendingListing = true;
};

// Report "name" made ageSeconds before Now with the given size.
CrashReport report(const QString &name, qint64 ageSeconds, qint64 size)
{
    // name becomes the uuid that pruning reports by. Age 60, for example, gives creation time
    // 1'799'999'940.
    return {name, {}, Now - ageSeconds, size};
}

void writeFile(const QString &path, const QByteArray &data)
{
    // The parent folder is made first so nested paths can be written. A failed QVERIFY here
    // returns only from this helper.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

// Builds a compact send state. The defaults form the accepted case: schema 1 as a number, stage
// "submitted" and a non-empty feedback id, and run is the run folder's name.
QByteArray sendState(const QString &run, const QString &stage = QStringLiteral("submitted"),
                     const QJsonValue &schema = 1, const QString &feedbackId = QStringLiteral("fb-1"))
{
    return QJsonDocument(QJsonObject{{QStringLiteral("schema"), schema},
                                     {QStringLiteral("stage"), stage},
                                     {QStringLiteral("run"), run},
                                     {QStringLiteral("feedback_id"), feedbackId}})
        .toJson(QJsonDocument::Compact);
}

} // namespace

class TestCrashReports : public QObject
{
    Q_OBJECT

    QString storeFor(CrashReportDatabase &database, const QByteArray &runId, qint64 created = Now)
    {
        // A null runId leaves the run_id annotation out altogether. storeReport returns the new
        // report's uuid, or an empty string on failure, as failedWritesLeaveTheDatabaseAlone
        // shows.
        CrashReportContents contents;
        contents.creationTime = created;
        if (!runId.isNull())
            contents.annotations.insert("run_id", runId);
        return database.storeReport(contents);
    }

private slots:
    void retentionRules_data()
    {
        QTest::addColumn<QList<CrashReport>>("reports");
        QTest::addColumn<QStringList>("deleted");

        // All eight are recent. The expected deletions keep the four newest, r0 to r3, plus the
        // oldest recent one, r7.
        QList<CrashReport> eight;
        for (int i = 0; i < 8; ++i) // r0 newest ... r7 oldest, all of the last day
            eight.append(report(QStringLiteral("r%1").arg(i), 60 * (i + 1), MiB));
        QTest::newRow("eight of one MiB") << eight << QStringList{"r4", "r5", "r6"};
        // One second past seven days is past the cut-off, even for the only report.
        QTest::newRow("only report too old") << QList<CrashReport>{report("old", 7 * Day + 1, 1)}
                                             << QStringList{"old"};
        QTest::newRow("single over the size limit")
            << QList<CrashReport>{report("big", 60, 101 * MiB)} << QStringList{"big"};
        // 104857600 is exactly 100 MiB, so a report at exactly seven days and exactly the size
        // limit stays; both limits are inclusive.
        QTest::newRow("exactly at the cut-off and the size limit")
            << QList<CrashReport>{report("edge", 7 * Day, 104857600)} << QStringList{};
        // The 90 MiB oldest report is kept as the anchor. Adding new5 makes 95 MiB, but adding
        // new20 would make 115 MiB, so new20 goes even though it is the newest.
        QTest::newRow("large anchor")
            << QList<CrashReport>{report("new20", 60, 20 * MiB), report("new5", 120, 5 * MiB),
                                  report("anchor", 180, 90 * MiB)}
            << QStringList{"new20"};
        // b is past the cut-off. c, a day old, is the oldest recent report and stays with a.
        QTest::newRow("old ones go, anchor is the oldest recent")
            << QList<CrashReport>{report("a", 10, 1), report("b", 8 * Day, 1), report("c", Day, 1)}
            << QStringList{"b"};
        QTest::newRow("empty") << QList<CrashReport>{} << QStringList{};
    }

    void retentionRules()
    {
        QFETCH(QList<CrashReport>, reports);
        QFETCH(QStringList, deleted);
        FakeStore store;
        // Half of them completed: both lists count alike.
        for (qsizetype i = 0; i < reports.size(); ++i)
            (i % 2 ? store.completed : store.pending).append(reports.at(i));
        pruneCrashReports(store, Now);
        // Both lists are sorted because the order of deletion is not checked.
        QStringList actual = store.deleted;
        actual.sort();
        deleted.sort();
        QCOMPARE(actual, deleted);
    }

    void retentionFailures()
    {
        FakeStore unlisted;
        unlisted.pending = {report("old", 8 * Day, 1)};
        unlisted.pendingListing = false;
        pruneCrashReports(unlisted, Now);
        // "old" is past the cut-off, yet nothing is deleted when the listing fails.
        QVERIFY(unlisted.deleted.isEmpty()); // a failed listing deletes nothing

        FakeStore stubborn;
        stubborn.pending = {report("x", 8 * Day, 1), report("y", 9 * Day, 1)};
        stubborn.undeletable = QStringLiteral("x");
        // The warning is expected for the failed deletion of x. y is still attempted afterwards.
        QTest::ignoreMessage(QtWarningMsg, "crash_report_prune_failed");
        pruneCrashReports(stubborn, Now);
        QCOMPARE(stubborn.deleted.size(), 2); // the walk goes on after a failed deletion
    }

    void retentionOnTheDatabase()
    {
        QTemporaryDir dir;
        auto database = CrashReportDatabase::open(dir.filePath(QStringLiteral("crashes")), true);
        QVERIFY(database);
        // The real clock is used because the database keeps the creation times it is given and
        // pruning is called with this same now.
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        QStringList kept;
        for (int i = 0; i < 7; ++i) {
            const QString uuid = storeFor(*database, "run", now - 60 * (i + 1));
            // By the retention rule, the four newest (i from 0 to 3) and the oldest recent one (i
            // == 6) stay. i 4 and 5 and the report 8 days old are pruned.
            if (i < 4 || i == 6)
                kept.append(uuid);
        }
        storeFor(*database, "run", now - 8 * Day);
        // A file that is not a report in the pending folder must be neither listed nor deleted.
        writeFile(database->pendingDirectory() + QStringLiteral("/notes.txt"), "not a report");
        pruneCrashReports(*database, now);
        QList<CrashReport> left;
        QVERIFY(database->listPending(&left));
        QStringList leftIds;
        for (const CrashReport &r : left)
            leftIds.append(r.uuid);
        leftIds.sort();
        kept.sort();
        QCOMPARE(leftIds, kept);
        QVERIFY(QFile::exists(database->pendingDirectory() + QStringLiteral("/notes.txt")));
    }

    // Writes cut short (a full disk, a quota) report failure and leave the database as it was.
    void failedWritesLeaveTheDatabaseAlone()
    {
        QTemporaryDir dir;
        auto database = CrashReportDatabase::open(dir.filePath(QStringLiteral("crashes")), true);
        QVERIFY(database);
        // Enabling uploads first gives a saved state that the failed save must not change.
        QVERIFY(database->setUploadsEnabled(true));
        const QString stored = storeFor(*database, "run-a");
        QVERIFY(!stored.isEmpty());
        const QStringList settingsBefore = folderEntries(database->path());
        const QStringList pendingBefore = folderEntries(database->pendingDirectory());
        bool settingsSaved = true;
        QString report = QStringLiteral("unset");
        {
            // The braces bound the limit, so the checks after them run without it. active()
            // confirms that the limit took hold.
            FileSizeLimit limit(16);
            QVERIFY(limit.active());
            settingsSaved = database->setUploadsEnabled(false);
            CrashReportContents contents;
            contents.creationTime = Now;
            // 300 bytes cannot fit under a 16-byte limit, so storing the report has to fail.
            contents.attachment = QByteArray(300, 'a');
            report = database->storeReport(contents);
        }
        QVERIFY(!settingsSaved);
        // After the failed save, the setting still reads as enabled, matching what is on disk.
        QVERIFY(database->uploadsEnabled());
        QVERIFY(report.isEmpty());
        QCOMPARE(folderEntries(database->path()), settingsBefore);
        QCOMPARE(folderEntries(database->pendingDirectory()), pendingBefore);
        // No partly written report is left behind in the new folder.
        QVERIFY(folderEntries(database->newDirectory()).isEmpty());
        // The report stored before the limit is still intact and readable.
        QVERIFY(CrashReportDatabase::readReport(database->pendingDirectory() + QLatin1Char('/') + stored
                                                + QStringLiteral(".crash")));
    }

    void readingDamagedReports_data()
    {
        QTest::addColumn<QByteArray>("damage");
        QTest::newRow("truncated") << QByteArray("truncate");
        QTest::newRow("foreign") << QByteArray("foreign");
        QTest::newRow("empty") << QByteArray("empty");
        QTest::newRow("symlink") << QByteArray("symlink");
    }

    void readingDamagedReports()
    {
        QFETCH(QByteArray, damage);
        QTemporaryDir dir;
        const QString diagnostics = dir.path();
        auto database = CrashReportDatabase::open(diagnostics + QStringLiteral("/crashes"), true);
        QVERIFY(database);
        // The run_id is the run folder name used below minus "run-".
        const QString uuid = storeFor(*database, "20261213T000000000-a");
        const QString path = database->pendingDirectory() + QLatin1Char('/') + uuid + QStringLiteral(".crash");
        QFile file(path);
        if (damage == "truncate") {
            // Cutting five bytes off the end leaves a report that no longer reads.
            QVERIFY(file.resize(file.size() - 5));
        } else if (damage == "foreign") {
            writeFile(path, "MDMP\x93\xa7 binary minidump");
        } else if (damage == "empty") {
            writeFile(path, {});
        } else if (damage == "symlink") {
            QVERIFY(QFile::rename(path, dir.filePath(QStringLiteral("real"))));
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("real")), path));
        }
        // Each kind of damage makes readReport fail, and the lookup then finds no dump or report
        // id.
        QVERIFY(!CrashReportDatabase::readReport(path));
        const auto lookup = CrashNotifier::inspectDumpForRun(diagnostics, diagnostics + QStringLiteral("/run-20261213T000000000-a"));
        QVERIFY(lookup.dumpPath.isEmpty());
        QVERIFY(lookup.reportId.isEmpty());
        // A symlink is not counted as a report at all, so the lookup sees none. Other damage
        // counts as an unreadable report.
        const QString expectedStatus = damage == "symlink" ? QStringLiteral("no_report_yet")
                                                           : QStringLiteral("unreadable_reports_present");
        QCOMPARE(lookup.diagnostics.value(QStringLiteral("lookup_status")).toString(), expectedStatus);
    }

    void lookupStatuses()
    {
        QTemporaryDir dir;
        const QString diagnostics = dir.path();
        const QString run = diagnostics + QStringLiteral("/run-20261213T000000000-a");
        // Packs the status, both counts and the sorted key list into one string, for example
        // "no_matching_run/2/0/checked_at,...".
        const auto status = [&](const QString &runDir = {}) {
            const auto lookup = CrashNotifier::inspectDumpForRun(diagnostics, runDir.isEmpty() ? run : runDir);
            const QJsonObject d = lookup.diagnostics;
            return QStringLiteral("%1/%2/%3/%4")
                .arg(d.value(QStringLiteral("lookup_status")).toString())
                .arg(d.value(QStringLiteral("reports_scanned")).toInt())
                .arg(d.value(QStringLiteral("reports_unreadable")).toInt())
                .arg(d.keys().join(QLatin1Char(',')));
        };
        const QString keys = QStringLiteral("checked_at,lookup_status,reports_scanned,reports_unreadable,schema");
        // With no crashes folder at all, the database is missing.
        QCOMPARE(status(), QStringLiteral("database_missing_or_inaccessible/0/0/") + keys);
        QVERIFY(QDir().mkpath(diagnostics + QStringLiteral("/crashes")));
        // A bare crashes folder is not yet a usable database, and looking it up does not create
        // one.
        QCOMPARE(status(), QStringLiteral("database_unavailable/0/0/") + keys);
        QVERIFY(!QFile::exists(diagnostics + QStringLiteral("/crashes/pending"))); // never created
        auto database = CrashReportDatabase::open(diagnostics + QStringLiteral("/crashes"), true);
        // Opening with creation enabled makes an empty database in which nothing has been
        // reported.
        QCOMPARE(status(), QStringLiteral("no_report_yet/0/0/") + keys);
        storeFor(*database, "other");
        storeFor(*database, QByteArray());
        // Two reports are scanned, one for another run and one without a run_id, and neither
        // matches.
        QCOMPARE(status(), QStringLiteral("no_matching_run/2/0/") + keys);
        const QString first = storeFor(*database, "20261213T000000000-a");
        QVERIFY(status().startsWith(QStringLiteral("matched/")));
        // The matched report's uuid and its .crash path under the pending folder come back from
        // the two convenience calls.
        QCOMPARE(CrashNotifier::reportForRun(diagnostics, run), first);
        QCOMPARE(CrashNotifier::dumpForRun(diagnostics, run),
                 database->pendingDirectory() + QLatin1Char('/') + first + QStringLiteral(".crash"));
        // Case matters, and the first four characters are dropped whatever they are.
        QVERIFY(status(diagnostics + QStringLiteral("/run-20261213T000000000-A")).startsWith("no_matching_run"));
        QVERIFY(status(diagnostics + QStringLiteral("/xyz-20261213T000000000-a")).startsWith("matched"));
    }

    void removeSentReports_data()
    {
        QTest::addColumn<QString>("variant");
        QTest::addColumn<bool>("result");
        QTest::addColumn<bool>("removed");
        // result is what removeSentDumpForRun returns, and removed says whether this run's reports
        // are gone.
        QTest::newRow("submitted") << "ok" << true << true;
        QTest::newRow("stage case differs") << "stage" << false << false;
        QTest::newRow("schema 2") << "schema" << false << false;
        QTest::newRow("schema as text") << "schematext" << false << false;
        QTest::newRow("empty feedback id") << "feedback" << false << false;
        QTest::newRow("other run") << "run" << false << false;
        QTest::newRow("unparsable") << "garbage" << false << false;
        QTest::newRow("missing send state") << "missing" << false << false;
        QTest::newRow("send state link") << "statelink" << false << false;
        QTest::newRow("send state FIFO") << "statefifo" << false << false;
        QTest::newRow("too large") << "large" << false << false;
        // 65536 bytes are accepted and one byte more is refused.
        QTest::newRow("exactly 65536 bytes") << "limit" << true << true;
        QTest::newRow("lock held") << "locked" << false << false;
        QTest::newRow("run through a link") << "runlink" << false << false;
        QTest::newRow("run outside") << "outside" << false << false;
        QTest::newRow("not a run folder") << "name" << false << false;
        // Without a database, removal succeeds with nothing to remove.
        QTest::newRow("no database") << "nodb" << true << false;
    }

    void removeSentReports()
    {
        QFETCH(QString, variant);
        QFETCH(bool, result);
        QFETCH(bool, removed);
        QTemporaryDir dir;
        const QString diagnostics = dir.filePath(QStringLiteral("diagnostics"));
        // Only the capital R differs, yet the folder is refused as a run folder.
        const QString runName = variant == "name" ? QStringLiteral("Run-20261213T000000000-a")
                                                  : QStringLiteral("run-20261213T000000000-a");
        QString run = diagnostics + QLatin1Char('/') + runName;
        QVERIFY(QDir().mkpath(run));
        QStringList ours;
        QString theirs;
        if (variant != "nodb") {
            auto database = CrashReportDatabase::open(diagnostics + QStringLiteral("/crashes"), true);
            // Two reports of this run and one of another run, which must survive every case.
            ours << storeFor(*database, "20261213T000000000-a") << storeFor(*database, "20261213T000000000-a");
            theirs = storeFor(*database, "20261213T000000000-b");
        }
        QByteArray state = sendState(runName);
        if (variant == "stage")
            state = sendState(runName, QStringLiteral("Submitted"));
        else if (variant == "schema")
            state = sendState(runName, QStringLiteral("submitted"), 2);
        else if (variant == "schematext")
            state = sendState(runName, QStringLiteral("submitted"), QStringLiteral("1"));
        else if (variant == "feedback")
            state = sendState(runName, QStringLiteral("submitted"), 1, QString());
        else if (variant == "run")
            state = sendState(QStringLiteral("run-other"));
        else if (variant == "garbage")
            state = "{\"schema\":1,";
        else if (variant == "large" || variant == "limit")
            state = state.left(state.size() - 1) + ",\"pad\":\""
                + QByteArray(65536 - state.size() - 9 + (variant == "large" ? 1 : 0), 'p') + "\"}";
        // The padding replaces the closing brace with ,"pad":"…"}, nine bytes more than the brace
        // alone. A pad of 65536 - size - 9 bytes therefore gives exactly 65536 bytes, and the
        // large variant 65537.
        if (variant == "limit")
            QCOMPARE(state.size(), 65536);
        // A FIFO in place of the send state must be refused without blocking the call.
        if (variant == "statefifo")
            QCOMPARE(::mkfifo(QFile::encodeName(run + QStringLiteral("/send-state.json")).constData(), 0600), 0);
        else if (variant != "missing")
            writeFile(run + QStringLiteral("/send-state.json"), state);
        // The real send state behind a symlink is refused, like the symlinked report earlier.
        if (variant == "statelink") {
            QVERIFY(QFile::rename(run + QStringLiteral("/send-state.json"), dir.filePath(QStringLiteral("state"))));
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("state")), run + QStringLiteral("/send-state.json")));
        }
        std::unique_ptr<QLockFile> held;
        // While this lock is held, removal refuses to run and deletes nothing.
        if (variant == "locked") {
            held = std::make_unique<QLockFile>(diagnostics + QStringLiteral("/crash-retention.lock"));
            QVERIFY(held->tryLock(0));
        }
        // A run path through a symlink is refused even though it leads to the real run folder.
        if (variant == "runlink") {
            const QString link = diagnostics + QStringLiteral("/run-20261213T000000000-link");
            QVERIFY(QFile::link(run, link));
            run = link;
        }
        // A valid run folder and send state outside the diagnostics folder are refused.
        if (variant == "outside") {
            const QString outside = dir.filePath(QStringLiteral("run-20261213T000000000-a"));
            QVERIFY(QDir().mkpath(outside));
            writeFile(outside + QStringLiteral("/send-state.json"), state);
            run = outside;
        }

        QCOMPARE(CrashNotifier::removeSentDumpForRun(diagnostics, run), result);
        if (variant == "nodb") {
            // Removal must not create the database folder.
            QVERIFY(!QFile::exists(diagnostics + QStringLiteral("/crashes"))); // never created
            return;
        }
        // Opened without creation, since the database has to exist already.
        auto database = CrashReportDatabase::open(diagnostics + QStringLiteral("/crashes"), false);
        QList<CrashReport> left;
        QVERIFY(database->listPending(&left));
        QStringList leftIds;
        for (const CrashReport &r : left)
            leftIds.append(r.uuid);
        QVERIFY(leftIds.contains(theirs)); // other runs stay
        for (const QString &uuid : std::as_const(ours))
            QCOMPARE(leftIds.contains(uuid), !removed);
        // The call leaves no lock file behind, except the one this test holds.
        QVERIFY(!QFile::exists(diagnostics + QStringLiteral("/crash-retention.lock")) || variant == "locked");
    }
};

QTEST_GUILESS_MAIN(TestCrashReports)
#include "test_crash_reports.moc"
