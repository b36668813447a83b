/*
 * Exercises AnalyticsService against a fake backend and a temporary data root. Each test starts
 * with no tokens, a signed-out session and a collect endpoint that answers with an empty success
 * envelope unless the test replaces that reply. Events are checked in three places: the in-memory
 * queue from pendingEvents, the queue, device and rejected files under the root, and the requests
 * the backend logged. Nothing is queued before start; start settles the device id and queues
 * app_launch, which goes out at once. Many tests make the backend never answer, so that events
 * stay queued and can be inspected.
 */
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <services/AnalyticsService.h>

#include "DamagedFiles.h"
#include "FileSizeLimit.h"
#include "ServicesTestSupport.h"
#include "SessionSupport.h"

namespace {

const char *const Collect = "/api/bi/v1/events/collect";

// Yields a null document when the file can't be opened, so a missing file reads as an empty array
// or object.
QJsonDocument readJson(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()) : QJsonDocument();
}

bool writeText(const QString &path, const QByteArray &bytes)
{
    // Creates the parent folders first, so tests can plant files before the service has made its
    // own folders.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QJsonObject eventDataOf(const QJsonObject &event)
{
    // event_data is stored as a JSON string inside the event, so it is parsed a second time here.
    return QJsonDocument::fromJson(event.value("event_data").toString().toUtf8()).object();
}

// Only collect POSTs, in the order the backend received them.
QStringList sentTypes(const FakeBackend &backend)
{
    QStringList types;
    for (const FakeBackend::Request &request : backend.requests("POST", Collect))
        types << request.json().value("event_type").toString();
    return types;
}

} // namespace

class TestAnalytics : public QObject
{
    Q_OBJECT

private:
    std::optional<BackendFixture> f;
    std::optional<QTemporaryDir> root;
    std::optional<SessionModel> session;
    std::optional<AnalyticsService> analytics;

    void make()
    {
        // The third argument is the build id that the service stamps into each event's data.
        analytics.emplace(&*f->client, root->path(), "277");
        analytics->setSession(&*session);
    }

private slots:
    void initTestCase()
    {
        // Read back by the service as the app_version field of each event.
        QCoreApplication::setApplicationVersion("1.7.3");
    }

    void init()
    {
        f.emplace();
        QVERIFY(f->start());
        // Clears the fixture's tokens, so sends start out anonymous.
        f->client->setTokens("", "");
        // A fresh data root for each test, so device, queue and rejected files never leak between
        // tests.
        root.emplace();
        session.emplace();
        f->backend.always("POST", Collect, FakeBackend::Reply::envelope());
        make();
    }

    void cleanup()
    {
        analytics.reset();
        session.reset();
        root.reset();
        f.reset();
    }

    // A run whose analytics are suppressed never calls start: nothing is queued or written.
    void suppressedRunQueuesNothing()
    {
        analytics->record("app_launch");
        analytics->recordInteraction("p1", "click", "a1");
        analytics->recordSessionEnd();
        // Gives any queued work a chance to run before checking that nothing was queued, written
        // or sent.
        QTest::qWait(100);
        QVERIFY(analytics->pendingEvents().isEmpty());
        QVERIFY(!QFile::exists(analytics->pendingEventsPath()));
        QVERIFY(!QFile::exists(analytics->deviceFilePath()));
        QVERIFY(f->backend.requests().isEmpty());
    }

    void startSendsLaunchAnonymously()
    {
        QSignalSpy started(&*analytics, &AnalyticsService::started);
        analytics->start(true);
        analytics->start(true);
        // A second start does nothing: started fires once, and app_launch is queued only once.
        QCOMPARE(started.count(), 1);
        QCOMPARE(analytics->launchType(), QString("first"));
        QTRY_COMPARE_WITH_TIMEOUT(sentTypes(f->backend), QStringList{"app_launch"}, 20000);
        const FakeBackend::Request request = f->backend.requests("POST", Collect).first();
        QVERIFY(!request.hasHeader("authorization"));
        const QJsonObject wire = request.json();
        // The wire object has exactly these five keys, which QJsonObject lists sorted; the
        // auto-filled fields live in event_data, not at top level.
        QCOMPARE(wire.keys(), (QStringList{"device_id", "event_data", "event_type", "launch_type", "timestamp"}));
        QCOMPARE(wire.value("device_id").toString(), analytics->deviceId());
        // A 36-character id, the same length the service gives a generated event_id.
        QCOMPARE(wire.value("device_id").toString().size(), 36);
        const QJsonObject data = eventDataOf(wire);
        QCOMPARE(data.value("source").toString(), QString("qt"));
        QCOMPARE(data.value("build_id").toString(), QString("277"));
        QCOMPARE(data.value("platform").toString(), QString("win"));
        QCOMPARE(data.value("app_version").toString(), QString("1.7.3"));
        QCOMPARE(data.value("session_id").toString(), analytics->sessionId());
        QTRY_VERIFY_WITH_TIMEOUT(analytics->pendingEvents().isEmpty(), 20000);
        // Once the reply empties the queue, the queue file is removed rather than left holding an
        // empty array.
        QVERIFY(!QFile::exists(analytics->pendingEventsPath()));

        // The device file is written once; the next run is "auto_start" or "manual".
        AnalyticsService second(&*f->client, root->path(), "277");
        second.start(false);
        // A second service on the same root reads the saved device file instead of making a new
        // id, so the launch is no longer "first".
        QCOMPARE(second.deviceId(), analytics->deviceId());
        QCOMPARE(second.launchType(), QString("manual"));
    }

    void blankDeviceFileIsReplaced()
    {
        // An id that is only whitespace counts as missing: a new id is made, the launch is
        // "first", and the file is overwritten.
        QVERIFY(writeText(analytics->deviceFilePath(), R"({"device_id":"   "})"));
        analytics->start(true);
        QCOMPARE(analytics->launchType(), QString("first"));
        QVERIFY(!analytics->deviceId().trimmed().isEmpty());
        QCOMPARE(readJson(analytics->deviceFilePath()).object().value("device_id").toString(), analytics->deviceId());
    }

    void unwritableDeviceFileLeavesServiceStopped()
    {
        // A plain file named qt_client where the service expects a folder, so the device file
        // can't be written and start gives up.
        QVERIFY(writeText(root->filePath("qt_client"), "a file where a folder belongs"));
        QSignalSpy started(&*analytics, &AnalyticsService::started);
        analytics->start(false);
        QCOMPARE(started.count(), 0);
        QVERIFY(!analytics->isStarted());
        // A service that never started ignores records, just as a suppressed run does.
        analytics->record("x");
        QVERIFY(analytics->pendingEvents().isEmpty());
    }

    void enrichment()
    {
        f->backend.always("POST", Collect, FakeBackend::Reply::failing(FakeBackend::Fault::NoAnswer));
        analytics->start(false);
        // The event type is trimmed; the caller's event_id, source and explicit null platform
        // survive, while build_id is always replaced by the service's own value.
        analytics->record("  custom  ", QJsonObject{{"event_id", "mine"}, {"build_id", "999"}, {"source", "qml"},
                                                     {"platform", QJsonValue::Null}});
        analytics->record("blank_id", QJsonObject{{"event_id", "  "}});
        // A blank type is dropped, so the queue holds app_launch, "custom" and "blank_id", which
        // makes three.
        analytics->record("   ");
        const QList<QJsonObject> queued = analytics->pendingEvents();
        QCOMPARE(queued.size(), 3);
        QCOMPARE(queued.at(1).value("event_type").toString(), QString("custom"));
        const QJsonObject data = eventDataOf(queued.at(1));
        QCOMPARE(data.value("event_id").toString(), QString("mine"));
        QCOMPARE(data.value("build_id").toString(), QString("277"));
        QCOMPARE(data.value("source").toString(), QString("qml"));
        QVERIFY(data.value("platform").isNull());
        // hotfix_id is filled in as 0; the -1 default would show if it were missing.
        QCOMPARE(data.value("hotfix_id").toInt(-1), 0);
        // A blank caller event_id is replaced by a generated one.
        QCOMPARE(eventDataOf(queued.at(2)).value("event_id").toString().size(), 36);
        // Every change is on disk.
        QCOMPARE(readJson(analytics->pendingEventsPath()).array().size(), 3);
    }

    // A queue write cut short (a full disk) keeps the last complete queue on disk.
    void shortWriteKeepsTheQueueFile()
    {
        f->backend.always("POST", Collect, FakeBackend::Reply::failing(FakeBackend::Fault::NoAnswer));
        analytics->start(false);
        analytics->record("first");
        const QJsonArray before = readJson(analytics->pendingEventsPath()).array();
        QVERIFY(!before.isEmpty());
        const QString folder = QFileInfo(analytics->pendingEventsPath()).absolutePath();
        const QStringList files = folderEntries(folder);
        {
            // While the 64-byte limit is active, the grown queue can't be written in full.
            FileSizeLimit limit(64);
            QVERIFY(limit.active());
            analytics->record("second");
        }
        // The event is kept in memory even though the file couldn't take it.
        QCOMPARE(analytics->pendingEvents().size(), before.size() + 1);
        QCOMPARE(readJson(analytics->pendingEventsPath()).array(), before);
        // The set of entries in the folder is unchanged, so a partial temporary write was cleaned
        // up.
        QCOMPARE(folderEntries(folder), files); // no temporary file left behind
    }

    void queueCapKeepsTheEventInFlight()
    {
        f->backend.always("POST", Collect, FakeBackend::Reply::failing(FakeBackend::Fault::NoAnswer));
        // With no answer, app_launch stays in flight, at the head of the queue.
        analytics->start(false); // "app_launch" goes out and never comes back
        QTRY_COMPARE_WITH_TIMEOUT(f->backend.requests().size(), 1, 20000);
        const QJsonObject inFlight = analytics->pendingEvents().first();
        // 500 more events against a cap of 500: each overflow drops the oldest event that is not
        // in flight, so the in-flight head stays and n = 0 is the one dropped; at(1) is therefore
        // n = 1.
        for (int i = 0; i < 500; ++i)
            analytics->recordForUser("later", QJsonObject{{"n", i}}, "someone");
        const QList<QJsonObject> queued = analytics->pendingEvents();
        QCOMPARE(queued.size(), 500);
        QCOMPARE(queued.first(), inFlight);
        QCOMPARE(eventDataOf(queued.at(1)).value("n").toInt(), 1);
        QCOMPARE(readJson(analytics->pendingEventsPath()).array().size(), 500);
    }

    void damagedOrOversizedQueueFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("expected");
        // Unparsable text and a top-level object both load as an empty queue.
        QTest::newRow("garbage") << QByteArray("{not json") << 0;
        QTest::newRow("object") << QByteArray(R"({"a":1})") << 0;
        QJsonArray mixed{1, "x", QJsonObject{{"_queue_owner", "u9"}, {"event_type", "kept"}}};
        // Non-object entries are discarded and the owned object is kept, giving 1 loaded event.
        QTest::newRow("mixed") << QJsonDocument(mixed).toJson() << 1;
        QJsonArray many;
        for (int i = 0; i < 600; ++i)
            many.append(QJsonObject{{"_queue_owner", "u9"}, {"event_type", QString("e%1").arg(i)}});
        // 600 loaded events are trimmed to the newest 500, e100 to e599; app_launch then pushes
        // out e100, so e101 leads and the total stays 500.
        QTest::newRow("over the cap") << QJsonDocument(many).toJson() << 500;
    }

    void damagedOrOversizedQueueFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, expected);
        f->backend.always("POST", Collect, FakeBackend::Reply::failing(FakeBackend::Fault::NoAnswer));
        QVERIFY(writeText(analytics->pendingEventsPath(), content));
        analytics->start(false);
        const QList<QJsonObject> queued = analytics->pendingEvents();
        // "app_launch" joins the loaded events; the cap holds.
        QCOMPARE(queued.size(), qMin(expected + 1, 500));
        if (expected == 500) {
            QCOMPARE(queued.first().value("event_type").toString(), QString("e101"));
            QCOMPARE(readJson(analytics->pendingEventsPath()).array().size(), 500);
        }
    }

    // Each analytics file replaced by a damaged entry: the start never blocks and reads nothing
    // past the cap; a link, FIFO or folder is left in place (the file a link names keeps its
    // bytes), while a huge, empty or truncated regular file is the writer's to replace. With their
    // folder linked out of the data root, no device id can be saved (analytics stay off this run)
    // and nothing is written there.
    void damagedAnalyticsFiles_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("kind");
        // Every damage kind that damaged::writerKinds yields is planted into each of the three
        // files.
        for (const QString &file : {QStringLiteral("queue"), QStringLiteral("device"), QStringLiteral("rejected")})
            for (damaged::Kind kind : damaged::writerKinds())
                QTest::newRow(qPrintable(file + ": " + damaged::name(kind))) << file << int(kind);
    }

    void damagedAnalyticsFiles()
    {
        QFETCH(QString, file);
        QFETCH(int, kind);
        const damaged::SettledDataRoot settled(root->path());
        f->backend.always("POST", Collect, FakeBackend::Reply::failing(FakeBackend::Fault::NoAnswer));
        QTemporaryDir outsideDir;
        const QString outside = outsideDir.filePath("precious");
        const QString path = file == "queue"  ? analytics->pendingEventsPath()
                             : file == "device" ? analytics->deviceFilePath()
                                                : analytics->rejectedEventsPath();
        const QByteArray valid = file == "device" ? QByteArray(R"({"device_id":"d-1"})")
                                                  : QByteArray(R"([{"_queue_owner":"","event_type":"kept"}])");
        QVERIFY(damaged::plant(path, damaged::Kind(kind), valid, outside));
        const QByteArray before = damaged::fingerprint(path);
        const QByteArray outsideBefore = damaged::outsideState(outside);
        // Kinds the service refuses as entries, except HugeSparse, which is a regular file the
        // writer may replace.
        const bool entryRefused = damaged::refusedAsEntry(damaged::Kind(kind)) && damaged::Kind(kind) != damaged::Kind::HugeSparse;

        QElapsedTimer timer;
        timer.start();
        analytics->start(false);
        // With the folder linked outside the root, nothing can be saved: start fails, quarantine
        // and persist both report failure, and a record is ignored.
        if (damaged::Kind(kind) == damaged::Kind::OutsideFolderLink) {
            QVERIFY(!analytics->isStarted());
            const QJsonObject event{{"_queue_owner", ""}, {"event_type", "x"}, {"event_data", "{}"}};
            QVERIFY(!analytics->quarantine(event, "payload_rejected", 400, 1));
            analytics->record("after_refusal");
            QVERIFY(!analytics->persistPendingEvents());
        } else if (file == "rejected") {
            const QJsonObject event{{"_queue_owner", ""}, {"event_type", "x"}, {"event_data", "{}"}};
            QVERIFY(!analytics->quarantine(event, "payload_rejected", 400, 1));
            // A rejected-file entry that is damaged makes quarantine fail and leaves the entry
            // exactly as it was.
            QCOMPARE(damaged::fingerprint(path), before);
        } else if (file == "device") {
            // A new id cannot be saved over a link, FIFO or folder: analytics stay off this run.
            QCOMPARE(analytics->isStarted(), !entryRefused);
            // A refused entry is left untouched; a damaged regular file is overwritten with the
            // new id.
            if (entryRefused)
                QCOMPARE(damaged::fingerprint(path), before);
            else
                QCOMPARE(readJson(path).object().value("device_id").toString(), analytics->deviceId());
        } else {
            QVERIFY(analytics->isStarted());
            // Only "app_launch": nothing of the damaged queue was taken.
            QCOMPARE(analytics->pendingEvents().size(), 1);
            // A refused queue entry is left as it is; otherwise the file is rewritten to hold only
            // app_launch.
            if (entryRefused)
                QCOMPARE(damaged::fingerprint(path), before);
            else
                QCOMPARE(readJson(path).array().size(), 1);
        }
        // Checked after every branch, since a FIFO or a huge file could stall a naive read.
        QVERIFY2(timer.elapsed() < 5000, "the start blocked");
        // The file outside the root, which a link may name, keeps its bytes in every case.
        QCOMPARE(damaged::outsideState(outside), outsideBefore);
    }

    void ownerIsolation()
    {
        f->backend.reset();
        f->backend.always("POST", Collect, FakeBackend::Reply::envelope());
        signIn(*session, "userA", "tokenA");
        f->client->setTokens("tokenA", "r");
        // Signed in as A with A's token, app_launch is sent as Bearer tokenA.
        analytics->start(false);
        QTRY_COMPARE_WITH_TIMEOUT(sentTypes(f->backend), QStringList{"app_launch"}, 20000);
        QCOMPARE(f->backend.requests().first().header("authorization"), QByteArray("Bearer tokenA"));
        QTRY_VERIFY_WITH_TIMEOUT(analytics->pendingEvents().isEmpty(), 20000); // its reply is handled

        // A's event waits while B is signed in; an anonymous one goes out without a token.
        f->client->setAccessToken("tokenB");
        signIn(*session, "userB", "tokenB");
        // Owned by A while B is signed in, so it stays queued.
        analytics->recordForUser("a_event", {}, "userA");
        signIn(*session, "", "");
        f->client->setAccessToken("");
        analytics->record("anonymous_event");
        QTRY_COMPARE_WITH_TIMEOUT(sentTypes(f->backend), (QStringList{"app_launch", "anonymous_event"}), 20000);
        QVERIFY(!f->backend.requests().last().hasHeader("authorization"));
        // One pending event is left, A's, once the anonymous event's reply is handled.
        QTRY_COMPARE_WITH_TIMEOUT(analytics->pendingEvents().size(), 1, 20000); // the reply is handled

        // Token first, then session, so the client already carries tokenA when A signs back in and
        // the held event is sent.
        f->client->setAccessToken("tokenA");
        signIn(*session, "userA", "tokenA");
        QTRY_COMPARE_WITH_TIMEOUT(sentTypes(f->backend).size(), 3, 20000);
        QCOMPARE(f->backend.requests().last().header("authorization"), QByteArray("Bearer tokenA"));
        // The event goes out with A's token, and its data names A as uid.
        QCOMPARE(eventDataOf(f->backend.requests().last().json()).value("uid").toString(), QString("userA"));
    }

    void userSwitchAbortsRequestInFlight()
    {
        f->backend.reset();
        // The 400 ms delay keeps the request open across the user switch below.
        f->backend.always("POST", Collect, FakeBackend::Reply::envelope().delayed(400));
        signIn(*session, "userA", "tokenA");
        f->client->setTokens("tokenA", "r");
        analytics->start(false);
        QTRY_COMPARE_WITH_TIMEOUT(f->backend.requests().size(), 1, 20000);
        LogCapture log;
        f->client->setAccessToken("tokenB");
        signIn(*session, "userB", "tokenB");
        // Waits past the delay so that any reply would have been handled.
        QTest::qWait(700);
        QCOMPARE(analytics->pendingEvents().size(), 1);
        // No _queue_attempts: the aborted request counts as no failed attempt, and it is not
        // resent for B.
        QVERIFY(!analytics->pendingEvents().first().contains("_queue_attempts"));
        QCOMPARE(f->backend.requests().size(), 1);
        // Dropped on purpose: a cancellation, not a failure.
        QCOMPARE(log.lines.filter("api.request.cancelled").size(), 1);
        QCOMPARE(log.lines.filter("api.request.failed"), QStringList());
    }

    // Quitting gives up the client's requests and then ends the session, as the program does:
    // the collect request in flight (held open by the backend) ends as a cancellation. Nothing is
    // read from the aborted reply, no failure or retry is logged or counted, and the event stays
    // queued, on disk too, for the next run.
    void quitCancelsTheRequestInFlight()
    {
        f->backend.reset();
        // A 5 s delay keeps the request open well past the 200 ms wait.
        f->backend.always("POST", Collect, FakeBackend::Reply::envelope().delayed(5000));
        analytics->start(false);
        QTRY_COMPARE_WITH_TIMEOUT(f->backend.requests("POST", Collect).size(), 1, 20000);
        const QJsonObject launch = analytics->pendingEvents().first();
        QCOMPARE(launch.value("event_type").toString(), QString("app_launch"));

        LogCapture log;
        // Cancel first, then end the session: the order the program follows when it quits.
        f->client->cancelPendingRequests();
        analytics->recordSessionEnd();
        QTest::qWait(200);
        const QStringList cancellations = log.lines.filter("api.request.cancelled");
        QCOMPARE(cancellations.size(), 1);
        QVERIFY(cancellations.first().contains(Collect));
        for (const char *absent : {"api.request.failed", "analytics_event_retry", "device not open"})
            QVERIFY2(log.lines.filter(absent).isEmpty(), qPrintable(log.lines.join('\n')));
        // A cancellation sets no send block.
        QCOMPARE(analytics->sendBlockedUntil(), qint64(0));
        QCOMPARE(analytics->pendingEvents().first(), launch);
        const QJsonArray stored = readJson(analytics->pendingEventsPath()).array();
        // The untouched launch event and the new session_end are both saved for the next run.
        QCOMPARE(stored.size(), 2);
        QCOMPARE(stored.first().toObject(), launch);
        QCOMPARE(stored.last().toObject().value("event_type").toString(), QString("session_end"));
    }

    void failuresBackOffAndBlock_data()
    {
        QTest::addColumn<FakeBackend::Reply>("reply");
        QTest::addColumn<bool>("blocked");
        QTest::addColumn<bool>("quarantined");
        // Server-side trouble such as 503, the auth code 45002 or a dropped connection blocks all
        // sending until the retry time; the backend code 50000 only delays this one event; a 422
        // quarantines the event instead of retrying it.
        QTest::newRow("503") << FakeBackend::Reply::raw(503, "busy") << true << false;
        QTest::newRow("backend code") << FakeBackend::Reply::envelope(QJsonValue::Null, 50000, "x") << false << false;
        QTest::newRow("auth code") << FakeBackend::Reply::envelope(QJsonValue::Null, 45002, "x") << true << false;
        QTest::newRow("dropped") << FakeBackend::Reply::failing(FakeBackend::Fault::Drop) << true << false;
        QTest::newRow("422") << FakeBackend::Reply::raw(422, R"({"code":42200,"message":"bad"})") << false << true;
    }

    void failuresBackOffAndBlock()
    {
        QFETCH(FakeBackend::Reply, reply);
        QFETCH(bool, blocked);
        QFETCH(bool, quarantined);
        f->backend.reset();
        f->backend.always("POST", Collect, reply);
        analytics->start(false);
        // Taken after start returns but before the async failure arrives, so the retry time must
        // be at least 5000 ms past it.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        if (quarantined) {
            QTRY_VERIFY_WITH_TIMEOUT(analytics->pendingEvents().isEmpty(), 20000);
            const QJsonArray rejected = readJson(analytics->rejectedEventsPath()).array();
            QCOMPARE(rejected.size(), 1);
            const QJsonObject entry = rejected.first().toObject();
            QCOMPARE(entry.value("reason").toString(), QString("payload_rejected"));
            QCOMPARE(entry.value("http_status").toInt(), 422);
            QCOMPARE(entry.value("error_code").toInt(), 42200);
            // An anonymous event is recorded with an empty owner string rather than a missing key.
            QCOMPARE(entry.value("owner").toString(), QString());
            QCOMPARE(entry.value("event").toObject().value("event_type").toString(), QString("app_launch"));
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(analytics->pendingEvents().value(0).contains("_queue_attempts"), 20000);
        const QJsonObject queued = analytics->pendingEvents().first();
        QCOMPARE(queued.value("_queue_attempts").toInt(), 1);
        const qint64 retryAt = qint64(queued.value("_queue_retry_at").toDouble());
        // The first failure sets the retry time 5 s after the failure: no earlier than before plus
        // 5000, no later than now plus 5000.
        QVERIFY(retryAt >= before + 5000 && retryAt <= QDateTime::currentMSecsSinceEpoch() + 5000);
        // Blocking rows set the global block to exactly the event's retry time.
        QCOMPARE(analytics->sendBlockedUntil() == retryAt, blocked);
        // The attempt count is saved to disk too, so it survives a restart.
        QCOMPARE(readJson(analytics->pendingEventsPath()).array().first().toObject().value("_queue_attempts").toInt(), 1);
        // A new access token lifts the block at once.
        if (blocked) {
            f->client->setAccessToken("new");
            QTRY_COMPARE_WITH_TIMEOUT(analytics->sendBlockedUntil(), qint64(0), 20000);
        }
    }

    void unverifiedOwnerQuarantined()
    {
        f->backend.always("POST", Collect, FakeBackend::Reply::failing(FakeBackend::Fault::NoAnswer));
        // The first entry has no owner; the second names owner u1 but its data says uid u2.
        const QJsonArray queue{
            QJsonObject{{"event_type", "no_owner"}, {"event_data", "{}"}},
            QJsonObject{{"_queue_owner", "u1"}, {"event_type", "mismatch"}, {"event_data", R"({"uid":"u2"})"}},
        };
        QVERIFY(writeText(analytics->pendingEventsPath(), QJsonDocument(queue).toJson()));
        analytics->start(false);
        const QJsonArray rejected = readJson(analytics->rejectedEventsPath()).array();
        QCOMPARE(rejected.size(), 2);
        QCOMPARE(rejected.at(0).toObject().value("reason").toString(), QString("unverified_owner"));
        // An event that had no owner gets no owner key in its rejected entry.
        QVERIFY(!rejected.at(0).toObject().contains("owner"));
        QCOMPARE(rejected.at(1).toObject().value("owner").toString(), QString("u1"));
        // Only app_launch is left, since both loaded events were quarantined during start.
        QCOMPARE(analytics->pendingEvents().size(), 1); // app_launch, in flight
    }

    void rejectedFileKeepsItsLimit()
    {
        QJsonArray full;
        for (int i = 0; i < 500; ++i)
            full.append(QJsonObject{{"event", QJsonObject{{"n", i}}}, {"reason", "payload_rejected"}});
        QVERIFY(writeText(analytics->rejectedEventsPath(), QJsonDocument(full).toJson()));
        const QJsonObject event{{"_queue_owner", ""}, {"event_type", "x"}, {"event_data", "{}"}};
        QVERIFY(analytics->quarantine(event, "payload_rejected", 400, 1));
        // Quarantine reports success for the repeated event, yet no second entry is added.
        QVERIFY(analytics->quarantine(event, "payload_rejected", 400, 1)); // the same event: no second entry
        const QJsonArray rejected = readJson(analytics->rejectedEventsPath()).array();
        QCOMPARE(rejected.size(), 500);
        // Adding to a full file of 500 drops the oldest entry, n = 0, so n = 1 leads and the size
        // stays 500.
        QCOMPARE(rejected.first().toObject().value("event").toObject().value("n").toInt(), 1);
        QVERIFY(writeText(analytics->rejectedEventsPath(), "garbage"));
        // A rejected file that doesn't parse makes quarantine fail.
        QVERIFY(!analytics->quarantine(event, "payload_rejected", 400, 1));
    }

    void recorders_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QJsonObject>("expected");
        QTest::newRow("click") << 0 << "pet_interaction"
                               << QJsonObject{{"pet_id", "p1"}, {"interaction_type", "click"}, {"action_id", "a1"}};
        QTest::newRow("bad type") << 1 << "" << QJsonObject{};
        QTest::newRow("entry view") << 2 << "share_entry_view"
                                    << QJsonObject{{"pet_id", "p1"}, {"entry_source", "pet_home_top_right"}};
        QTest::newRow("bad source") << 3 << "" << QJsonObject{};
        QTest::newRow("copy failed") << 4 << "share_copy"
                                     << QJsonObject{{"share_id", "s1"}, {"entry_source", "generation_success"},
                                                    {"result", "fail"}, {"client_os", "win"}};
        QTest::newRow("for blank user") << 5 << "" << QJsonObject{};
    }

    void recorders()
    {
        QFETCH(int, which);
        QFETCH(QString, type);
        QFETCH(QJsonObject, expected);
        f->backend.always("POST", Collect, FakeBackend::Reply::failing(FakeBackend::Fault::NoAnswer));
        analytics->start(false);
        const qsizetype before = analytics->pendingEvents().size();
        switch (which) {
        // Ids are trimmed and the interaction type is trimmed and lowercased, so "  Click " is
        // stored as "click".
        case 0: analytics->recordInteraction(" p1 ", "  Click ", " a1 "); break;
        // "tap" is not an accepted interaction type, so nothing is queued.
        case 1: analytics->recordInteraction("p1", "tap", "a1"); break;
        // The entry source is trimmed and lowercased before it is checked against the known
        // sources.
        case 2: analytics->recordShareEntryView("p1", " PET_HOME_TOP_RIGHT "); break;
        case 3: analytics->recordShareEntryView("p1", "elsewhere"); break;
        // A false result is stored as "fail", and client_os is added as "win".
        case 4: analytics->recordShareCopy(" s1 ", "generation_success", false); break;
        // A blank user is refused rather than treated as anonymous.
        case 5: analytics->recordForUser("x", {}, "  "); break;
        }
        if (type.isEmpty()) {
            QCOMPARE(analytics->pendingEvents().size(), before);
            return;
        }
        const QJsonObject event = analytics->pendingEvents().last();
        QCOMPARE(event.value("event_type").toString(), type);
        const QJsonObject data = eventDataOf(event);
        for (auto it = expected.constBegin(); it != expected.constEnd(); ++it)
            QCOMPARE(data.value(it.key()), it.value());
    }

    void sessionEndOnce()
    {
        f->backend.always("POST", Collect, FakeBackend::Reply::failing(FakeBackend::Fault::NoAnswer));
        analytics->start(false);
        analytics->recordSessionEnd();
        // The second call adds nothing, so exactly one session_end is queued.
        analytics->recordSessionEnd();
        int ends = 0;
        for (const QJsonObject &event : analytics->pendingEvents())
            ends += event.value("event_type").toString() == QLatin1String("session_end");
        QCOMPARE(ends, 1);
    }
};

QTEST_GUILESS_MAIN(TestAnalytics)
#include "tst_analytics.moc"
