/*
 * Tests for LocalDiagnostics, DiagnosticEvidence and ProcessResourceSnapshot, run with QtTest.
 * Most tests build a recorder on a QTemporaryDir, passing fake clock and resource hooks from the
 * test fixture so that time and resource samples move only when a test advances them. Each test
 * then logs through Qt categories, calls flush(), and reads the JSON lines and evidence files in
 * the run directory back. ForwardScope and Forwarded record what is passed on to the previous
 * message handler. One test relaunches this binary with "--fatal" so that a qFatal can end a
 * separate process, and main() sends that mode to fatalMain before QtTest starts.
 */
#include "diagnostics_test_support.h"

#include <foundation/DiagnosticEvidence.h>
#include <foundation/DiagnosticLog.h>
#include <foundation/LocalDiagnostics.h>
#include <foundation/LogCategories.h>
#include <foundation/ProcessResourceSnapshot.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

using namespace diagtest;

namespace {

// Builds recorder limits for a test. The defaults are a 1000-line queue and 5242880-byte parts, so
// tests pass small values only when they need drops or part rotation.
LocalDiagnostics::Limits limits(int queueLimit = 1000, qint64 maxPartBytes = 5242880)
{
    LocalDiagnostics::Limits l;
    l.queueLimit = queueLimit;
    l.maxPartBytes = maxPartBytes;
    return l;
}

// Wraps a named event in DiagnosticLog's structured message form with a fresh operation id, so
// tests can feed events through ordinary logging.
QString structuredEvent(const QString &name, const QJsonObject &fields = {})
{
    return DiagnosticLog::eventMessage(name, DiagnosticLog::nextOperationId(), fields);
}

// Every warning the tests want treated as a repeat goes through this single qCWarning site.
// Callers then differ only in their text and their thread.
void warnFromOnePlace(const QString &text)
{
    qCWarning(quillorinStorageLog).noquote() << text;
}

// Keeps only the lines whose "message" field equals the text exactly.
QList<QJsonObject> messagesOf(const QList<QJsonObject> &lines, const QString &text)
{
    return linesWhere(lines, "message", text);
}

// Child mode: queue lines and a repeat, then end with a fatal message.
int fatalMain(const char *dataRoot)
{
    // No QCoreApplication exists in this mode. The clock and resource fakes live on this stack
    // frame, which is never left, because qFatal ends the process.
    FakeClock clock;
    FakeResources resources;
    static LocalDiagnostics recorder(QString::fromLocal8Bit(dataRoot), {}, limits(), fakeHooks(clock, resources));
    for (int i = 0; i < 3; ++i)
        qCInfo(quillorinMediaLog, "queued_%d", i);
    // The second identical warning is held as a repeat. The parent test expects its summary to be
    // written before the fatal line.
    for (int i = 0; i < 2; ++i)
        warnFromOnePlace(QStringLiteral("twice"));
    // Aborts the process. fatalWritesEverythingFirst expects the three queued lines, the first
    // warning, its repeat summary and then "fatal_now", in that order.
    qFatal("fatal_now");
}

} // namespace

// Fixture shared by all test functions. The fake clock and fake resources live for the whole run,
// and init() resets them before each test so that sample counts and times start from the same
// state.
class TestDiagnosticCapture : public QObject
{
    Q_OBJECT

    FakeClock m_clock;
    FakeResources m_resources;

    // Hooks that tie a recorder to this fixture's fake clock and resources. Time therefore
    // advances only through m_clock, and samples come only from m_resources.
    LocalDiagnostics::Hooks hooks() { return fakeHooks(m_clock, m_resources); }

private slots:
    // QtTest calls this before every test function. Without it, clock time and the taken-sample
    // count would carry over from one test to the next.
    void init()
    {
        m_clock.monotonicNs = 0;
        // The resources are locked while they are reset, because a recorder's writer can read them
        // from another thread.
        QMutexLocker lock(&m_resources.mutex);
        // Restores the default counters by copying them from a freshly built FakeResources.
        m_resources.next = FakeResources().next;
        m_resources.taken = 0;
    }

    // Message capture.
    void writerThreadWritesQueuedLines()
    {
        // The recorder here gets default hooks instead of the fakes, so its own writer drains the
        // queue. QTRY polls for up to 3000 ms until the line appears.
        QTemporaryDir dataRoot;
        ForwardScope forward;
        LocalDiagnostics recorder(dataRoot.path(), {});
        // The "token=abc" value is expected to come out as "<redacted>", both in the file and in
        // what is forwarded.
        qCInfo(quillorinMediaLog, "queued line token=abc");
        QTRY_COMPARE_WITH_TIMEOUT(messagesOf(readLines(recorder.directory()), "queued line token=<redacted>").size(),
                                  1, 3000);
        const QJsonObject line = messagesOf(readLines(recorder.directory()), "queued line token=<redacted>").first();
        // The exact key set of a plain line. QJsonObject::keys() returns the keys in sorted order,
        // so any extra or missing field fails here.
        QCOMPARE(line.keys(), (QStringList{"category", "level", "message", "run_id", "thread", "time"}));
        QCOMPARE(line.value("category").toString(), QStringLiteral("quillorin.media"));
        QCOMPARE(line.value("level").toString(), QStringLiteral("info"));
        // run_id is the run directory's name without its first four characters, the "run-" prefix
        // that fatalWritesEverythingFirst looks for.
        QCOMPARE(line.value("run_id").toString(), QFileInfo(recorder.directory()).fileName().mid(4));
        // The thread field is the Linux kernel thread id in hexadecimal. It is compared with the
        // id of this same thread, which logged the line.
        QCOMPARE(line.value("thread").toString(), QString::number(::syscall(SYS_gettid), 16));
        QVERIFY(utcTime.match(line.value("time").toString()).hasMatch());
        QCOMPARE(Forwarded::count("queued line token=<redacted>"), 1);
        // The same passes keep the evidence fresh.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(recorder.directory() + "/last-alive.json"), 3000);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(recorder.directory() + "/resources.json"), 3000);
    }

    // Each line is the compact JSON form of its record, whatever its message holds.
    void linesAreCompactJson_data()
    {
        QTest::addColumn<QString>("message");
        QTest::newRow("plain") << QStringLiteral("Frame rendered in 3ms, sync=1 render=1 ~ (x|y)");
        QTest::newRow("quote and backslash") << QStringLiteral("say \"hi\" at C:\\tmp");
        QTest::newRow("control") << QStringLiteral("tab\there\u0001bell\u007f");
        QTest::newRow("non-ascii") << QStringLiteral("开始体验 caf\u00e9 \U0001F43E");
        QTest::newRow("empty") << QString();
    }

    // Because QJsonDocument writes keys sorted and with its own escaping, comparing each raw line
    // with its compact reserialisation shows that the writer produces exactly that form, even for
    // quotes, control characters and non-ASCII text.
    void linesAreCompactJson()
    {
        QFETCH(QString, message);
        QTemporaryDir dataRoot;
        ForwardScope forward;
        LocalDiagnostics recorder(dataRoot.path(), {}, limits(), hooks());
        qCInfo(quillorinRenderLog).noquote() << message;
        recorder.flush();
        int found = 0;
        for (const QString &path : partFiles(recorder.directory())) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            // The split leaves an empty trailing piece after the last newline. It parses to an
            // empty object without the render category and is skipped.
            for (const QByteArray &raw : file.readAll().split('\n')) {
                const QJsonObject line = QJsonDocument::fromJson(raw).object();
                if (line.value("category") != QStringLiteral("quillorin.render"))
                    continue;
                ++found;
                QCOMPARE(line.value("message").toString(), message);
                QCOMPARE(line.value("level").toString(), QStringLiteral("info"));
                // The newline is appended to both sides, so a mismatch reports the whole line.
                QCOMPARE(raw + '\n', QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
            }
        }
        QCOMPARE(found, 1);
    }

    // Only the named events sync_begin and quit_requested, together with any warning, are expected
    // to be written at once. A plain text that merely contains "begin" stays queued.
    void urgentLinesWrittenAtOnce_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("warning");
        QTest::addColumn<bool>("atOnce");
        QTest::newRow("begin event") << structuredEvent("sync_begin") << false << true;
        QTest::newRow("quit requested") << structuredEvent("quit_requested") << false << true;
        QTest::newRow("other event") << structuredEvent("sync_end") << false << false;
        QTest::newRow("begin inside text") << "not_begin" << false << false;
        QTest::newRow("warning") << "plain warning" << true << true;
    }

    // The file is read before any flush(). A line found there was therefore written at once, not
    // left in the queue for the writer.
    void urgentLinesWrittenAtOnce()
    {
        QFETCH(QString, message);
        QFETCH(bool, warning);
        QFETCH(bool, atOnce);
        QTemporaryDir dataRoot;
        ForwardScope forward;
        LocalDiagnostics recorder(dataRoot.path(), {}, limits(), hooks());
        qCInfo(quillorinMediaLog, "queued_before");
        if (warning)
            qCWarning(quillorinMediaLog).noquote() << message;
        else
            qCInfo(quillorinMediaLog).noquote() << message;
        const QList<QJsonObject> lines = readLines(recorder.directory());
        QCOMPARE(messagesOf(lines, message).size(), atOnce ? 1 : 0);
        // What was queued before is written first.
        QCOMPARE(messagesOf(lines, "queued_before").size(), atOnce ? 1 : 0);
        recorder.flush();
        QCOMPARE(messagesOf(readLines(recorder.directory()), message).size(), 1);
    }

    // With 1500 lines into a queue of 1000, 1000 are kept and one report of dropped_messages=500
    // is written. With 3 into 1, one is kept and 2 are dropped. Within the limit, no report is
    // written.
    void fullQueueDropsAndCounts_data()
    {
        QTest::addColumn<int>("queueLimit");
        QTest::addColumn<int>("logged");
        QTest::newRow("1500 into 1000") << 1000 << 1500;
        QTest::newRow("3 into 1") << 1 << 3;
        QTest::newRow("within limit") << 5 << 5;
    }

    void fullQueueDropsAndCounts()
    {
        QFETCH(int, queueLimit);
        QFETCH(int, logged);
        QTemporaryDir dataRoot;
        ForwardScope forward;
        LocalDiagnostics recorder(dataRoot.path(), {}, limits(queueLimit), hooks());
        for (int i = 0; i < logged; ++i)
            qCInfo(quillorinRenderLog, "flood %d", i);
        recorder.flush();
        const QList<QJsonObject> lines = linesWhere(readLines(recorder.directory()), "category", "quillorin.render");
        QCOMPARE(lines.size(), queueLimit);
        // The earliest lines are kept and later ones dropped, so the last kept line is number
        // queueLimit - 1, for example "flood 999".
        QCOMPARE(lines.last().value("message").toString(), QStringLiteral("flood %1").arg(queueLimit - 1));
        const QList<QJsonObject> reports =
            messagesOf(readLines(recorder.directory()), QStringLiteral("dropped_messages=%1").arg(logged - queueLimit));
        // The drop report is looked up by its exact count, logged - queueLimit, and exists only
        // when something was dropped.
        QCOMPARE(reports.size(), logged > queueLimit ? 1 : 0);
        if (!reports.isEmpty()) {
            QCOMPARE(reports.first().value("level").toString(), QStringLiteral("warning"));
            QCOMPARE(reports.first().value("category").toString(), QStringLiteral("quillorin.lifecycle"));
        }
        // Dropping affects only the file. Even the last line, which is always dropped when over
        // the limit, is still forwarded once.
        QCOMPARE(Forwarded::count(QStringLiteral("flood %1").arg(logged - 1)), 1);
    }

    void repeatsSummarised_data()
    {
        QTest::addColumn<int>("times");
        QTest::newRow("50 times") << 50;
        QTest::newRow("twice") << 2;
        QTest::newRow("once") << 1;
    }

    // Before flush only the first occurrence is written, forwarded and shown to the observer. The
    // flush then adds one log_repeated summary. For 50 calls, repeat_count is 49 and first_at
    // equals the time of the first line.
    void repeatsSummarised()
    {
        QFETCH(int, times);
        QTemporaryDir dataRoot;
        ForwardScope forward;
        LocalDiagnostics recorder(dataRoot.path(), {}, limits(), hooks());
        int observed = 0;
        // The observer counts calls carrying the repeated text, to show that suppressed repeats
        // never reach it.
        recorder.setLogObserver([&observed](QtMsgType, const QString &, const QString &text) {
            observed += text == QLatin1StringView("disk slow");
        });
        for (int i = 0; i < times; ++i)
            warnFromOnePlace("disk slow");
        QCOMPARE(messagesOf(readLines(recorder.directory()), "disk slow").size(), 1);
        QCOMPARE(Forwarded::count("disk slow"), 1);
        QCOMPARE(observed, 1);
        recorder.flush();
        const QList<QJsonObject> lines = messagesOf(readLines(recorder.directory()), "disk slow");
        QCOMPARE(lines.size(), times > 1 ? 2 : 1);
        if (times > 1) {
            const QJsonObject summary = lines.at(1);
            QCOMPARE(summary.value("event").toString(), QStringLiteral("log_repeated"));
            QCOMPARE(summary.value("repeat_count").toInt(), times - 1);
            QCOMPARE(summary.value("first_at"), lines.at(0).value("time"));
            QVERIFY(utcTime.match(summary.value("last_at").toString()).hasMatch());
            QCOMPARE(summary.value("level").toString(), QStringLiteral("warning"));
        }
    }

    // Five copies of a warning open a repeat window with four repeats held. At 9 s the window is
    // still open, and at 10 s the next warning, from any text, makes the recorder write the
    // expired summary.
    void repeatWindowEndsAndRestarts()
    {
        QTemporaryDir dataRoot;
        ForwardScope forward;
        LocalDiagnostics recorder(dataRoot.path(), {}, limits(), hooks());
        for (int i = 0; i < 5; ++i)
            warnFromOnePlace("window warning");
        m_clock.advanceSeconds(9);
        warnFromOnePlace("other warning");
        QCOMPARE(messagesOf(readLines(recorder.directory()), "window warning").size(), 1);
        m_clock.advanceSeconds(1);
        // This second "other warning" is itself a repeat of the one at 9 s, yet its arrival is
        // what writes the "window warning" summary.
        warnFromOnePlace("other warning"); // suppressed itself, but writes the expired summary
        QList<QJsonObject> lines = messagesOf(readLines(recorder.directory()), "window warning");
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.at(1).value("repeat_count").toInt(), 4);
        // The window has closed, so the same text counts as new again. It is written as a full
        // line with no "event" field.
        warnFromOnePlace("window warning"); // a new window: written in full
        lines = messagesOf(readLines(recorder.directory()), "window warning");
        QCOMPARE(lines.size(), 3);
        QVERIFY(!lines.at(2).contains("event"));
    }

    // The same text from the same call site on two threads is expected as two full lines, each
    // forwarded, with no repeat summary. Repeat tracking is therefore kept separately per thread.
    void repeatsAreKeptApartPerThread()
    {
        QTemporaryDir dataRoot;
        ForwardScope forward;
        LocalDiagnostics recorder(dataRoot.path(), {}, limits(), hooks());
        warnFromOnePlace("shared warning");
        QThread *other = QThread::create([] { warnFromOnePlace("shared warning"); });
        other->start();
        other->wait();
        delete other;
        recorder.flush();
        const QList<QJsonObject> lines = messagesOf(readLines(recorder.directory()), "shared warning");
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines.at(0).value("thread") != lines.at(1).value("thread"));
        QCOMPARE(Forwarded::count("shared warning"), 2);
    }

    // Parts are limited to 1024 bytes here. A single line of about 3000 bytes cannot fit in any
    // part, so it is dropped without touching part-000000 and later counted as dropped_messages=1.
    void partRotationAndOversizedLines()
    {
        QTemporaryDir dataRoot;
        ForwardScope forward;
        LocalDiagnostics recorder(dataRoot.path(), {}, limits(1000, 1024), hooks());
        const QString run = recorder.directory();
        // The recorder has already written a first resource sample line, so the part is not empty
        // at this point.
        const qint64 firstSize = QFileInfo(run + "/part-000000.log").size(); // the first resource sample
        qCWarning(quillorinMediaLog).noquote() << QString(1000, QChar(0x732B)); // about 3000 bytes as a line
        QCOMPARE(QFileInfo(run + "/part-000000.log").size(), firstSize);
        // Warnings are written at once, so eight of them push part-000000 past its limit and open
        // part-000001, while part-000000 itself stays within 1024 bytes.
        for (int i = 0; i < 8; ++i)
            qCWarning(quillorinMediaLog, "rotation line %d", i);
        QVERIFY(QFileInfo::exists(run + "/part-000001.log"));
        QVERIFY(QFileInfo(run + "/part-000000.log").size() <= 1024);
        recorder.flush();
        QCOMPARE(messagesOf(readLines(run), "dropped_messages=1").size(), 1);
        for (int i = 0; i < 8; ++i)
            QCOMPARE(messagesOf(readLines(run), QStringLiteral("rotation line %1").arg(i)).size(), 1);
    }

    // Logging done from inside the recorder's own callbacks must vanish. The observer logs for
    // every message except its own, and the probe logs each time it runs. Neither output may reach
    // the file or be forwarded, otherwise each would feed itself.
    void loggingUnderTheRecorderIsDropped()
    {
        QTemporaryDir dataRoot;
        ForwardScope forward;
        LocalDiagnostics recorder(dataRoot.path(), {}, limits(), hooks());
        recorder.setLogObserver([](QtMsgType, const QString &, const QString &text) {
            if (text != QLatin1StringView("from_observer"))
                qCWarning(quillorinNetworkLog, "from_observer");
        });
        recorder.setCaptureHealthProbe([] {
            qCWarning(quillorinNetworkLog, "from_probe");
            return QJsonObject{{"schema", 1}};
        });
        qCWarning(quillorinMediaLog, "outer");
        recorder.stage("main_entered"); // the observer logs here too, under the recorder's lock
        recorder.flush();
        const QList<QJsonObject> lines = readLines(recorder.directory());
        QCOMPARE(messagesOf(lines, "outer").size(), 1);
        QCOMPARE(messagesOf(lines, "from_observer").size(), 0);
        QCOMPARE(messagesOf(lines, "from_probe").size(), 0);
        QCOMPARE(Forwarded::count("from_observer"), 0);
        QCOMPARE(Forwarded::count("outer"), 1);
    }

    // Creating part-000001.log in advance makes the rotation into it fail. From then on the part
    // files stay unchanged, while forwarding, available() and the evidence files keep working.
    void writeFailureStopsLogWritesOnly()
    {
        QTemporaryDir dataRoot;
        ForwardScope forward;
        LocalDiagnostics recorder(dataRoot.path(), {}, limits(1000, 1024), hooks());
        const QString run = recorder.directory();
        QFile blocker(run + "/part-000001.log"); // the next part cannot be created
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // With 1024-byte parts, twelve warnings are enough to need a new part and so to hit the
        // blocked file.
        for (int i = 0; i < 12; ++i)
            qCWarning(quillorinMediaLog, "until rotation %d", i);
        const qint64 size = QFileInfo(run + "/part-000000.log").size();
        qCWarning(quillorinMediaLog, "after failure");
        QCOMPARE(QFileInfo(run + "/part-000000.log").size(), size);
        QCOMPARE(QFileInfo(run + "/part-000001.log").size(), 0);
        QCOMPARE(Forwarded::count("after failure"), 1);
        QVERIFY(recorder.available());
        // After the write failure, finish() leaves session.json at "running" instead of recording
        // the normal exit.
        recorder.finish("normal_exit", 0);
        QCOMPARE(readObject(run + "/session.json").value("outcome").toString(), QStringLiteral("running"));
        m_clock.advanceSeconds(5);
        recorder.flush(); // evidence keeps being written
        // last-alive.json is still rewritten after the failure, carrying the fake uptime advanced
        // by 5 s.
        QCOMPARE(readObject(run + "/last-alive.json").value("uptime_ms").toDouble(),
                 static_cast<double>(m_clock.uptimeMs.load()));
    }

    // Eight threads log 300 lines each, 2400 in all, into a 200-line queue, with a real 20 ms
    // writer. Every tenth line, 240 in all, is a warning, and warnings are never dropped. The 2160
    // info lines must add up to those written plus those reported as dropped.
    void manyThreadsLoggingAtOnce()
    {
        QTemporaryDir dataRoot;
        ForwardScope forward;
        LocalDiagnostics::Hooks realTime;
        realTime.writerIntervalMs = 20;
        LocalDiagnostics recorder(dataRoot.path(), {}, limits(200), realTime);
        // Only written under the recorder's lock, so the plain int needs no atomic.
        int observed = 0; // guarded by the recorder's lock
        recorder.setLogObserver([&observed](QtMsgType, const QString &category, const QString &) {
            observed += category == QLatin1StringView("quillorin.interaction");
        });
        constexpr int threads = 8;
        constexpr int perThread = 300;
        std::vector<QThread *> workers;
        for (int t = 0; t < threads; ++t) {
            workers.push_back(QThread::create([t] {
                for (int i = 0; i < perThread; ++i) {
                    if (i % 10 == 9)
                        qCWarning(quillorinInteractionLog, "warn t%d i%d", t, i);
                    else
                        qCInfo(quillorinInteractionLog, "info t%d i%d", t, i);
                }
            }));
        }
        for (QThread *worker : workers)
            worker->start();
        // The main thread stages and flushes while the workers run, so stage and flush writes race
        // with queued and urgent ones.
        for (int i = 0; i < 20; ++i) {
            recorder.stage(QStringLiteral("stage_%1").arg(i));
            recorder.flush();
        }
        for (QThread *worker : workers) {
            QVERIFY(worker->wait(60000));
            delete worker;
        }
        recorder.flush();

        const QList<QJsonObject> lines = readLines(recorder.directory());
        int infos = 0;
        int warnings = 0;
        qint64 dropped = 0;
        QHash<QString, int> lastPerThread;
        bool ordered = true;
        for (const QJsonObject &line : lines) {
            const QString message = line.value("message").toString();
            // "dropped_messages=" is 17 characters long, so mid(17) is the count.
            if (message.startsWith("dropped_messages="))
                dropped += message.mid(17).toLongLong();
            if (line.value("category").toString() != "quillorin.interaction")
                continue;
            (line.value("level").toString() == "warning" ? warnings : infos) += 1;
            // A line such as "info t3 i17" splits into parts where parts[1] is "t3" and
            // parts[2].mid(1) is 17. Each thread's indices must rise through the file.
            const QStringList parts = message.split(' ');
            const int index = parts.at(2).mid(1).toInt();
            ordered = ordered && lastPerThread.value(parts.at(1), -1) < index;
            lastPerThread[parts.at(1)] = index;
        }
        QCOMPARE(warnings, threads * perThread / 10);
        QCOMPARE(infos + dropped, qint64(threads * perThread * 9 / 10));
        QVERIFY(ordered);
        // The observer sees all 2400 lines, including those later dropped from the queue, and so
        // are all forwarded.
        QCOMPARE(observed, threads * perThread);
        // Forwarded's list is read under its own mutex, because the handler may still be appending
        // to it.
        QMutexLocker lock(&Forwarded::mutex());
        int forwarded = 0;
        for (const QString &text : Forwarded::texts())
            forwarded += text.startsWith("info t") || text.startsWith("warn t");
        QCOMPARE(forwarded, threads * perThread);
    }

    // Relaunches this test binary in fatal mode on a fresh data root. Exactly one run directory
    // must appear under "diagnostics".
    void fatalWritesEverythingFirst()
    {
        QTemporaryDir dataRoot;
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {"--fatal", dataRoot.path()});
        QVERIFY(child.waitForFinished(20000));
        const QStringList runs = QDir(dataRoot.filePath("diagnostics")).entryList({"run-*"}, QDir::Dirs);
        QCOMPARE(runs.size(), 1);
        QStringList messages;
        // Resource sample lines are skipped. Message and event are joined, so the repeat summary
        // shows up as "twice" followed by "log_repeated".
        for (const QJsonObject &line : readLines(dataRoot.filePath("diagnostics/" + runs.first()))) {
            if (line.value("category").toString() != "quillorin.resources")
                messages << line.value("message").toString() + line.value("event").toString();
        }
        QCOMPARE(messages, (QStringList{"queued_0", "queued_1", "queued_2", "twice", "twicelog_repeated",
                                        "fatal_now"}));
    }

    // Evidence files.
    void elevatedResourceUse_data()
    {
        QTest::addColumn<QJsonObject>("current");
        QTest::addColumn<QJsonObject>("previous");
        QTest::addColumn<bool>("elevated");
        const QJsonObject none;
        QTest::newRow("calm first sample") << QJsonObject{{"user", 500}} << none << false;
        QTest::newRow("many user objects") << QJsonObject{{"user", 1000}} << none << true;
        QTest::newRow("many gdi objects") << QJsonObject{{"gdi", 1000}} << none << true;
        QTest::newRow("many handles") << QJsonObject{{"handles", 4000}} << none << true;
        QTest::newRow("3999 handles") << QJsonObject{{"handles", 3999}} << none << false;
        QTest::newRow("1 GiB private") << QJsonObject{{"private_bytes", 1073741824.0}} << none << true;
        QTest::newRow("user +100") << QJsonObject{{"user", 600}} << QJsonObject{{"user", 500}} << true;
        QTest::newRow("user +99") << QJsonObject{{"user", 599}} << QJsonObject{{"user", 500}} << false;
        QTest::newRow("private +128 MiB") << QJsonObject{{"private_bytes", 234217728.0}}
                                          << QJsonObject{{"private_bytes", 100000000.0}} << true;
        QTest::newRow("private +128 MiB - 1") << QJsonObject{{"private_bytes", 234217727.0}}
                                              << QJsonObject{{"private_bytes", 100000000.0}} << false;
        QTest::newRow("missing counters read as 0") << QJsonObject{{"user_error", 95}}
                                                    << QJsonObject{{"time", "t"}} << false;
    }

    void elevatedResourceUse()
    {
        QFETCH(QJsonObject, current);
        QFETCH(QJsonObject, previous);
        QFETCH(bool, elevated);
        QCOMPARE(ProcessResourceSnapshot::elevated(current, previous), elevated);
    }

    // Opening ten descriptors between two snapshots must raise "handles" by exactly ten, so
    // "handles" counts this process's open descriptors.
    void collectReadsThisProcess()
    {
        const QJsonObject before = ProcessResourceSnapshot::collect();
        std::vector<int> fds;
        for (int i = 0; i < 10; ++i)
            fds.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        const QJsonObject after = ProcessResourceSnapshot::collect();
        for (int fd : fds)
            ::close(fd);
        QVERIFY(utcTime.match(after.value("time").toString()).hasMatch());
        QCOMPARE(after.value("handles").toInt() - before.value("handles").toInt(), 10);
        QVERIFY(after.value("threads").toInt() >= 1);
        QVERIFY(after.value("working_bytes").toDouble() > 0);
        QVERIFY(after.value("private_bytes").toDouble() > 0);
        // Counters unavailable on this platform are reported as ENOTSUP in a "_error" field.
        QCOMPARE(after.value("user_error").toInt(), int(ENOTSUP));
        QCOMPARE(after.value("gdi_error").toInt(), int(ENOTSUP));
        // Each counter appears either as a value or as its "_error" field, never both and never
        // neither.
        for (const char *counter : {"handles", "user", "gdi", "threads"})
            QVERIFY(after.contains(QLatin1StringView(counter))
                    != after.contains(QLatin1StringView(counter) + QLatin1StringView("_error")));
    }

    // In "usual", private bytes are RssAnon plus VmSwap: (1024 + 1) kB = 1025 * 1024 = 1049600.
    // Working bytes are VmRSS: 2048 kB = 2097152. A missing VmSwap line counts as zero.
    void memoryFromStatus_data()
    {
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QJsonObject>("expected");
        const QJsonObject error{{"memory_error", ENODATA}};
        QTest::newRow("usual") << QByteArray("Name:\tx\nVmRSS:\t    2048 kB\nRssAnon:\t 1024 kB\nVmSwap:\t 1 kB\n")
                               << QJsonObject{{"private_bytes", 1049600.0}, {"working_bytes", 2097152.0}};
        QTest::newRow("no swap line") << QByteArray("RssAnon: 1 kB\nVmRSS: 2 kB")
                                      << QJsonObject{{"private_bytes", 1024.0}, {"working_bytes", 2048.0}};
        QTest::newRow("empty") << QByteArray() << error;
        QTest::newRow("truncated") << QByteArray("RssAnon: 1 kB\nVmRS") << error;
        QTest::newRow("not a number") << QByteArray("RssAnon: x kB\nVmRSS: 2 kB") << error;
        QTest::newRow("negative") << QByteArray("RssAnon: -1 kB\nVmRSS: 2 kB") << error;
        QTest::newRow("no unit") << QByteArray("RssAnon: 1\nVmRSS: 2 kB") << error;
        // The value fits in 64 bits, but multiplying it by 1024 to get bytes does not.
        QTest::newRow("bytes overflow") << QByteArray("RssAnon: 9223372036854775807 kB\nVmRSS: 2 kB") << error;
        QTest::newRow("digits overflow") << QByteArray("RssAnon: 99999999999999999999 kB\nVmRSS: 2 kB") << error;
        // Each value times 1024 still fits in a signed 64-bit integer, but their sum does not, so
        // the addition has to be checked as well.
        QTest::newRow("sum overflow") << QByteArray("RssAnon: 9007199254740991 kB\nVmSwap: 9007199254740991 kB\n"
                                                    "VmRSS: 2 kB")
                                      << error;
    }

    void memoryFromStatus()
    {
        QFETCH(QByteArray, status);
        QFETCH(QJsonObject, expected);
        QCOMPARE(ProcessResourceSnapshot::memoryFromStatus(status), expected);
    }

    // In the proc stat format, the thread count is the twentieth field. "fields" covers the state
    // and the next sixteen numbers, so the "20" right after it is read as the count.
    void threadsFromStat_data()
    {
        QTest::addColumn<QByteArray>("stat");
        QTest::addColumn<QJsonObject>("expected");
        const QJsonObject error{{"threads_error", ENODATA}};
        const QByteArray fields = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 "; // up to "nice"
        const QByteArray tail = fields + "20 0 42 0 0";
        QTest::newRow("usual") << QByteArray("77 (prog)" + tail) << QJsonObject{{"threads", 20}};
        // Commands may contain blanks and parentheses. The fields are expected to be taken from
        // after the last ")".
        QTest::newRow("name with blanks and parenthesis")
            << QByteArray("77 (a) b (c)" + tail) << QJsonObject{{"threads", 20}};
        QTest::newRow("empty") << QByteArray() << error;
        QTest::newRow("no name") << QByteArray("77 prog S 1 2 3") << error;
        QTest::newRow("truncated") << QByteArray("77 (prog) S 1 2 3 4 5") << error;
        // A count of zero is treated as bad data, since a running process has at least one thread.
        QTest::newRow("zero threads") << QByteArray("77 (p)" + fields + "0 0") << error;
        QTest::newRow("huge") << QByteArray("77 (p)" + fields + "99999999999999999999 0")
                              << error;
    }

    void threadsFromStat()
    {
        QFETCH(QByteArray, stat);
        QFETCH(QJsonObject, expected);
        QCOMPARE(ProcessResourceSnapshot::threadsFromStat(stat), expected);
    }

    // An elevated sample, here user = 1200, sets a 10 s interval. After the last elevated sample
    // at 10 s, calm samples stay 10 s apart through 180 s and switch to 60 s at 190 s.
    void samplingSpeedsUpAndSettles()
    {
        QTemporaryDir dataRoot;
        ForwardScope forward;
        LocalDiagnostics recorder(dataRoot.path(), {}, limits(), hooks());
        const QString run = recorder.directory();
        auto samples = [&] { return readObject(run + "/resources.json").value("samples").toArray(); };
        m_resources.set("user", 1200);
        recorder.flush();
        QCOMPARE(samples().size(), 1);
        QCOMPARE(samples().last().toObject().value("interval_seconds").toInt(), 10);
        m_clock.advanceSeconds(9);
        recorder.flush();
        QCOMPARE(samples().size(), 1);
        m_clock.advanceSeconds(1);
        recorder.flush();
        // At 10 s the second sample is due. It is still elevated and sets the elevated time that
        // the calm period is measured from.
        QCOMPARE(samples().size(), 2); // 10 s later
        m_resources.set("user", 5);
        // Calm again: samples stay 10 s apart until 180 s after the last elevated one.
        for (int i = 0; i < 17; ++i) {
            m_clock.advanceSeconds(10);
            recorder.flush();
            QCOMPARE(samples().last().toObject().value("interval_seconds").toInt(), 10);
        }
        m_clock.advanceSeconds(10);
        recorder.flush();
        QCOMPARE(samples().last().toObject().value("interval_seconds").toInt(), 60);
        const int count = samples().size();
        m_clock.advanceSeconds(59);
        recorder.flush();
        QCOMPARE(samples().size(), count);
        m_clock.advanceSeconds(1);
        recorder.flush();
        QCOMPARE(samples().size(), count + 1);
        // Each sample is also written as one quillorin.resources log line.
        QCOMPARE(linesWhere(readLines(run), "category", "quillorin.resources").size(), count + 1);
    }

    // Forty samples, one minute apart, with handles set to 0..39. Only the newest 32 are kept, so
    // the first kept has handles = 40 - 32 = 8.
    void samplesKeepTheLast32()
    {
        QTemporaryDir dataRoot;
        ForwardScope forward;
        LocalDiagnostics recorder(dataRoot.path(), {}, limits(), hooks());
        for (int i = 0; i < 40; ++i) {
            m_resources.set("handles", i);
            recorder.flush();
            m_clock.advanceSeconds(60);
        }
        const QJsonArray samples = readObject(recorder.directory() + "/resources.json").value("samples").toArray();
        QCOMPARE(samples.size(), 32);
        QCOMPARE(samples.first().toObject().value("handles").toInt(), 8);
        QCOMPARE(samples.last().toObject().value("handles").toInt(), 39);
    }

    // Of six inputs, only the qml media_ready event and the interaction warning drag_end are kept.
    // Fields are also filtered: "reason" is redacted, "extra" is removed, and "state", "phase" and
    // "generation" are kept alongside event, category, op_id and time.
    void recentEventsChooseWhatToKeep()
    {
        QTemporaryDir dataRoot;
        ForwardScope forward;
        LocalDiagnostics recorder(dataRoot.path(), {}, limits(), hooks());
        const QLoggingCategory qml("qml");
        qCInfo(quillorinNetworkLog).noquote() << structuredEvent("request_done");
        qCInfo(qml).noquote() << structuredEvent("media_ready", {{"generation", 4}});
        qCInfo(qml).noquote() << structuredEvent("panel_opened");
        qCInfo(quillorinMediaLog).noquote() << structuredEvent("media_frame");
        qCInfo(quillorinMediaLog).noquote() << "plain text";
        qCWarning(quillorinInteractionLog).noquote()
            << structuredEvent("drag_end", {{"reason", "has blank"}, {"state", "Idle"}, {"phase", true}, {"extra", "x"}});
        recorder.flush();
        const QJsonArray events = readObject(recorder.directory() + "/recent-events.json").value("events").toArray();
        QCOMPARE(events.size(), 2);
        QJsonObject first = events.at(0).toObject();
        QCOMPARE(first.value("event").toString(), QStringLiteral("media_ready"));
        QCOMPARE(first.value("category").toString(), QStringLiteral("qml"));
        QCOMPARE(first.value("generation").toInt(), 4);
        QVERIFY(first.contains("op_id"));
        QJsonObject second = events.at(1).toObject();
        QVERIFY(utcTime.match(second.take("time").toString()).hasMatch());
        second.remove("op_id");
        QCOMPARE(second, (QJsonObject{{"event", "drag_end"},
                                      {"category", "quillorin.interaction"},
                                      {"reason", "<redacted>"},
                                      {"state", "Idle"},
                                      {"phase", true}}));
    }

    // With 4-character fields, the list is capped by its count of 128. With 80-character fields,
    // it is capped first by the 49152-byte compact size.
    void recentEventsStayWithinLimits_data()
    {
        QTest::addColumn<int>("fieldLength");
        QTest::addColumn<int>("expectedCount"); // -1: cut by size
        QTest::newRow("count limit") << 4 << 128;
        QTest::newRow("size limit") << 80 << -1;
    }

    void recentEventsStayWithinLimits()
    {
        QFETCH(int, fieldLength);
        QFETCH(int, expectedCount);
        QTemporaryDir dataRoot;
        ForwardScope forward;
        LocalDiagnostics recorder(dataRoot.path(), {}, limits(), hooks());
        const QString filler(fieldLength, u'r');
        for (int i = 0; i < 200; ++i) {
            // The second argument sets the operation id explicitly, so each event's size stays the
            // same from one event to the next.
            qCInfo(quillorinStorageLog).noquote() << DiagnosticLog::eventMessage(
                QStringLiteral("save_%1").arg(i), filler.left(40),
                {{"reason", filler}, {"phase", filler}, {"state", filler}, {"generation", i}});
        }
        recorder.flush();
        const QJsonObject file = readObject(recorder.directory() + "/recent-events.json");
        const QJsonArray events = file.value("events").toArray();
        // Trimming removes the oldest events first, so the newest, generation 199, is always last.
        QCOMPARE(events.last().toObject().value("generation").toInt(), 199);
        if (expectedCount > 0) {
            QCOMPARE(events.size(), expectedCount);
        } else {
            QVERIFY(events.size() < 128);
            QVERIFY(QJsonDocument(QJsonObject{{"events", events}}).toJson(QJsonDocument::Compact).size() <= 49152);
            // Adding one more event at the front must overflow 49152 bytes. This proves the list
            // was cut to the largest size that fits.
            QJsonArray oneMore = events;
            oneMore.prepend(events.first());
            QVERIFY(QJsonDocument(QJsonObject{{"events", oneMore}}).toJson(QJsonDocument::Compact).size() > 49152);
        }
    }

    // Wall time may run up to at least 5 s ahead of uptime and still count as reliable. One minute
    // ahead, wall time not moving, or uptime going backwards marks the clock as unreliable.
    void heartbeatAndClockReliability_data()
    {
        QTest::addColumn<qint64>("wallStep");
        QTest::addColumn<qint64>("uptimeStep");
        QTest::addColumn<bool>("reliable");
        QTest::newRow("both advance") << qint64(60000) << qint64(60000) << true;
        QTest::newRow("wall 5 s ahead") << qint64(65000) << qint64(60000) << true;
        QTest::newRow("wall a minute ahead") << qint64(120000) << qint64(60000) << false;
        QTest::newRow("wall behind") << qint64(0) << qint64(60000) << false;
        QTest::newRow("tick backwards") << qint64(0) << qint64(-1) << false;
    }

    void heartbeatAndClockReliability()
    {
        QFETCH(qint64, wallStep);
        QFETCH(qint64, uptimeStep);
        QFETCH(bool, reliable);
        QTemporaryDir dataRoot;
        ForwardScope forward;
        LocalDiagnostics recorder(dataRoot.path(), {}, limits(), hooks());
        const QString alive = recorder.directory() + "/last-alive.json";
        recorder.flush();
        QJsonObject heartbeat = readObject(alive);
        QCOMPARE(heartbeat.value("schema").toInt(), 1);
        QCOMPARE(heartbeat.value("clock_reliable").toBool(), true);
        QCOMPARE(heartbeat.value("observed_at").toString(),
                 QDateTime::fromMSecsSinceEpoch(m_clock.wallMs, Qt::UTC).toString(Qt::ISODateWithMs));
        m_clock.wallMs += wallStep;
        m_clock.uptimeMs += uptimeStep;
        // Moving monotonic time by 60 s makes the next flush write a new heartbeat.
        m_clock.monotonicNs += 60'000'000'000;
        recorder.flush();
        heartbeat = readObject(alive);
        QCOMPARE(heartbeat.value("uptime_ms").toDouble(), static_cast<double>(m_clock.uptimeMs.load()));
        QCOMPARE(heartbeat.value("clock_reliable").toBool(), reliable);
        // Once unreliable, never reliable again in this run.
        m_clock.wallMs -= wallStep;
        m_clock.uptimeMs -= uptimeStep;
        recorder.flush();
        QCOMPARE(readObject(alive).value("clock_reliable").toBool(), reliable);
    }

    // Two flushes take only one resource sample, because the next is a minute away. Setting a
    // probe writes capture-status.json at once, with mode 0600, and makes the next flush sample at
    // once as well.
    void captureHealthProbe()
    {
        QTemporaryDir dataRoot;
        ForwardScope forward;
        LocalDiagnostics recorder(dataRoot.path(), {}, limits(), hooks());
        const QString status = recorder.directory() + "/capture-status.json";
        recorder.flush();
        recorder.flush();
        QCOMPARE(m_resources.taken, 1); // the next sample is a minute away
        recorder.setCaptureHealthProbe([] {
            return QJsonObject{{"schema", 1}, {"handler_observation", "unavailable"}, {"restart_enabled", true}};
        });
        QJsonObject written = readObject(status);
        QCOMPARE(written.value("handler_observation").toString(), QStringLiteral("unavailable"));
        QVERIFY(utcTime.match(written.value("checked_at").toString()).hasMatch());
        QCOMPARE(modeOf(status), mode_t(0600));
        recorder.flush(); // a new probe brings the next sample forward
        QCOMPARE(m_resources.taken, 2);

        // Too large to write: the file keeps its content and one failure line is logged.
        recorder.setCaptureHealthProbe([] { return QJsonObject{{"blob", QString(70000, u'x')}}; });
        m_clock.advanceSeconds(60);
        recorder.flush();
        QCOMPARE(readObject(status).value("handler_observation").toString(), QStringLiteral("unavailable"));
        QCOMPARE(messagesOf(readLines(recorder.directory()), "diagnostic_evidence_write_failed").size(), 1);
        QCOMPARE(messagesOf(readLines(recorder.directory()), "diagnostic_evidence_write_failed")
                     .first().value("level").toString(),
                 QStringLiteral("warning"));
    }

    void evidenceSaveRefusesLinksAndOversize_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("saved");
        QTest::newRow("plain") << "plain" << true;
        QTest::newRow("target is a link") << "target-link" << false;
        QTest::newRow("directory is a link") << "dir-link" << false;
        QTest::newRow("too large") << "large" << false;
        QTest::newRow("missing directory") << "missing" << false;
        QTest::newRow("target is a directory") << "target-dir" << false;
    }

    // Every case starts with e.json holding {"old":1}, copied from a file outside the run
    // directory, and then varies one condition. Whatever happens, the outside file must never
    // change.
    void evidenceSaveRefusesLinksAndOversize()
    {
        QFETCH(QString, kind);
        QFETCH(bool, saved);
        QTemporaryDir base;
        QString dir = base.filePath("run");
        QDir().mkdir(dir);
        const QString outside = base.filePath("outside.json");
        QFile seed(outside);
        QVERIFY(seed.open(QIODevice::WriteOnly));
        seed.write("{\"old\":1}");
        seed.close();
        QFile::copy(outside, dir + "/e.json");
        QJsonObject object{{"new", 2}};
        if (kind == "target-link") {
            QFile::remove(dir + "/e.json");
            QVERIFY(QFile::link(outside, dir + "/e.json"));
        } else if (kind == "dir-link") {
            // In the dir-link case the save goes through a symlink to the run directory. The final
            // count below still looks in the real directory.
            QVERIFY(QFile::link(dir, base.filePath("linked")));
            dir = base.filePath("linked");
        } else if (kind == "large") {
            // MaxBytes characters alone, plus the JSON syntax around them, exceed the limit.
            object.insert("blob", QString(DiagnosticEvidence::MaxBytes, u'x'));
        } else if (kind == "missing") {
            dir = base.filePath("absent");
        } else if (kind == "target-dir") {
            QFile::remove(dir + "/e.json");
            QVERIFY(QDir().mkdir(dir + "/e.json"));
        }
        QCOMPARE(DiagnosticEvidence::save(dir, "e.json", object), saved);
        QCOMPARE(readObject(outside), (QJsonObject{{"old", 1}}));
        if (saved) {
            QCOMPARE(readObject(dir + "/e.json"), object);
            QCOMPARE(modeOf(dir + "/e.json"), mode_t(0600));
        } else if (kind == "large") {
            QCOMPARE(readObject(dir + "/e.json"), (QJsonObject{{"old", 1}}));
        }
        // No temporary file is left behind, whatever the outcome.
        QCOMPARE(QDir(base.filePath("run")).entryList(QDir::Files | QDir::System | QDir::Hidden).size(),
                 kind == "target-dir" ? 0 : 1);
    }
};

int main(int argc, char **argv)
{
    // Fatal mode is checked before QCoreApplication is built. The child then runs only fatalMain
    // and never reaches QtTest.
    if (argc == 3 && qstrcmp(argv[1], "--fatal") == 0)
        return fatalMain(argv[2]);
    QCoreApplication app(argc, argv);
    TestDiagnosticCapture test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_diagnosticcapture.moc"
