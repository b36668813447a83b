/*
 * Tests how a crashed run's exit is classified and the boot evidence behind it. The classify rows
 * feed CrashExitPolicy::classify a session record, a process observation, the boot evidence taken
 * while the run was watched, a last sign of life, later system evidence and a dump flag, then
 * check kind, reason and automatic. bootList and scriptedJournal drive WindowsSystemEvidence's
 * boot-list parsing and collection with scripted journal text, and scriptedJournal feeds the two
 * collected records back into classify. boundedChild runs a helper program under time and output
 * limits, and nativeEvidenceIsConsistent reads this machine's real evidence.
 */
#include <notifier/CrashExitPolicy.h>
#include <notifier/WindowsSystemEvidence.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

// Evidence from the watched boot b1: boot_at 08:00:00 plus uptime_ms 3600000 (one hour) lands
// exactly on checked_at 09:00:00, the agreement the drift and no-uptime rows take apart.
QJsonObject bootEvidence()
{
    return {{"status", "ok"}, {"boot_record", "b1"}, {"boot_at", "2026-03-03T08:00:00.000Z"},
            {"uptime_ms", 3600000.0}, {"checked_at", "2026-03-03T09:00:00.000Z"}};
}

// Evidence from the next boot b2, naming b1 and b1's time as the previous boot so it pairs with
// bootEvidence(); its 60000 ms uptime again lands boot_at 10:01:00 on checked_at 10:02:00, and
// unexpected_at marks b1 as having ended without an orderly shutdown.
QJsonObject laterEvidence()
{
    return {{"status", "ok"},
            {"boot_record", "b2"},
            {"boot_at", "2026-03-03T10:01:00.000Z"},
            {"previous_boot_record", "b1"},
            {"previous_boot_at", "2026-03-03T08:00:00.000Z"},
            {"unexpected_at", "2026-03-03T10:01:30.000Z"},
            {"uptime_ms", 60000.0},
            {"checked_at", "2026-03-03T10:02:00.000Z"}};
}

// A last sign of life at the given time, flagged as read from a reliable clock.
QJsonObject aliveAt(const char *time)
{
    return {{"observed_at", time}, {"clock_reliable", true}};
}

// A session whose record still says running, so classify must decide from the other evidence.
const QJsonObject RunningSession{{"outcome", "running"}, {"started_at", "2026-03-03T09:00:00.000Z"}};

} // namespace

class TestExitPolicy : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives classify's six inputs and the expected kind, reason and automatic flag; most
    // rows change a single input of a passing case to show which rule refuses it.
    void classify_data()
    {
        QTest::addColumn<QJsonObject>("session");
        QTest::addColumn<QJsonObject>("observation");
        QTest::addColumn<QJsonObject>("boot");
        QTest::addColumn<QJsonObject>("alive");
        QTest::addColumn<QJsonObject>("system");
        QTest::addColumn<bool>("dump");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("automatic");

        const QJsonObject none;
        // A wait on the process that saw it end but could not read its exit code.
        const QJsonObject observed{{"source", "os_process_wait"}, {"status", "exit_code_unavailable"}};
        // With nothing to go on the answer is unknown / insufficient_evidence and nothing is done
        // automatically.
        QTest::newRow("all empty") << none << none << none << none << none << false << "unknown" << "insufficient_evidence" << false;
        // An explicit normal exit wins even when a matching dump exists.
        QTest::newRow("normal exit") << QJsonObject{{"outcome", "normal_exit"}} << none << none << none << none << true
                                     << "normal_exit" << "explicit_normal_exit" << false;
        // A startup update handoff counts as a normal exit with exit code 0; the next row shows
        // code 1 falls back to unknown.
        QTest::newRow("update handoff code 0")
            << QJsonObject{{"outcome", "startup_update_handoff"}, {"exit_code", 0}} << none << none << none << none << false
            << "normal_exit" << "explicit_normal_exit" << false;
        QTest::newRow("update handoff code 1")
            << QJsonObject{{"outcome", "startup_update_handoff"}, {"exit_code", 1}} << none << none << none << none << false
            << "unknown" << "insufficient_evidence" << false;
        // A matching dump outranks system_session_ending and is acted on automatically; the same
        // session without a dump (row "session end") becomes session_end.
        QTest::newRow("dump beats session end")
            << QJsonObject{{"outcome", "running"}, {"system_session_ending", true}} << none << none << none << none << true
            << "application_crash" << "matching_dump" << true;
        // An exception code counts only when its observation comes from os_process_wait; the next
        // rows keep the code but drop the source or spoil the number.
        QTest::newRow("observed fail-fast code")
            << RunningSession << QJsonObject{{"source", "os_process_wait"}, {"exit_code", 3221226505.0}} << none << none
            << none << false << "application_crash" << "observed_exception_code" << true;
        QTest::newRow("crash code without source")
            << RunningSession << QJsonObject{{"exit_code", 3221226505.0}} << none << none << none << false << "unknown"
            << "insufficient_evidence" << false;
        // A fractional value, the code as text and a negative number are each refused, not
        // rounded, parsed or cast into a code.
        QTest::newRow("fractional code") << RunningSession
                                         << QJsonObject{{"source", "os_process_wait"}, {"exit_code", 3221225477.5}} << none
                                         << none << none << false << "unknown" << "insufficient_evidence" << false;
        QTest::newRow("code as text") << RunningSession
                                      << QJsonObject{{"source", "os_process_wait"}, {"exit_code", "3221225477"}} << none
                                      << none << none << false << "unknown" << "insufficient_evidence" << false;
        QTest::newRow("negative code") << RunningSession << QJsonObject{{"source", "os_process_wait"}, {"exit_code", -1}}
                                       << none << none << none << false << "unknown" << "insufficient_evidence" << false;
        QTest::newRow("session end") << QJsonObject{{"outcome", "running"}, {"system_session_ending", true}} << none << none
                                     << none << none << false << "session_end" << "system_session_ending" << false;
        // Every input of the "unclean boot" row plus an observation that could not read the exit
        // code: that observation alone makes the result unknown, so an unread exit code is never
        // laid on the system.
        QTest::newRow("exit code unavailable is never the system")
            << RunningSession << observed << bootEvidence() << aliveAt("2026-03-03T10:00:00.000Z") << laterEvidence()
            << false << "unknown" << "insufficient_evidence" << false;
        // The correlation case: b1 matches later's previous_boot_record and previous_boot_at, the
        // sign of life at 10:00:00 is 60000 ms before b2 booted at 10:01:00, and the result is
        // system_interrupted without automatic action.
        QTest::newRow("unclean boot") << RunningSession << none << bootEvidence() << aliveAt("2026-03-03T10:00:00.000Z")
                                      << laterEvidence() << false << "system_interrupted" << "correlated_unclean_boot"
                                      << false;
        // From 09:58:59.999 to the 10:01:00 boot is 120001 ms, one millisecond past 120000 ms, and
        // the correlation is refused.
        QTest::newRow("last sign of life 120001 ms before boot")
            << RunningSession << none << bootEvidence() << aliveAt("2026-03-03T09:58:59.999Z") << laterEvidence() << false
            << "unknown" << "insufficient_evidence" << false;
        // Without uptime_ms the watched boot time cannot be checked against checked_at, so the
        // correlation is dropped.
        QJsonObject noUptime = bootEvidence();
        noUptime.remove("uptime_ms");
        QTest::newRow("boot evidence without uptime")
            << RunningSession << none << noUptime << aliveAt("2026-03-03T10:00:00.000Z") << laterEvidence() << false
            << "unknown" << "insufficient_evidence" << false;
        // boot_at moves 5001 ms later while 09:00:00 minus one hour of uptime still gives
        // 08:00:00; later's previous_boot_at moves with it, so the boots still match by time and
        // the uptime disagreement is the only difference.
        QJsonObject drifted = bootEvidence();
        drifted.insert("boot_at", "2026-03-03T08:00:05.001Z");
        QJsonObject system = laterEvidence();
        system.insert("previous_boot_at", "2026-03-03T08:00:05.001Z");
        QTest::newRow("boot 5001 ms off") << RunningSession << none << drifted << aliveAt("2026-03-03T10:00:00.000Z")
                                          << system << false << "unknown" << "insufficient_evidence" << false;
    }

    void classify()
    {
        QFETCH(QJsonObject, session);
        QFETCH(QJsonObject, observation);
        QFETCH(QJsonObject, boot);
        QFETCH(QJsonObject, alive);
        QFETCH(QJsonObject, system);
        QFETCH(bool, dump);
        const QJsonObject result = CrashExitPolicy::classify(session, observation, boot, alive, system, dump);
        // Every result carries schema 1 besides the row's expected fields.
        QCOMPARE(result.value("schema").toInt(), 1);
        QTEST(result.value("kind").toString(), "kind");
        QTEST(result.value("reason").toString(), "reason");
        QTEST(result.value("automatic").toBool(), "automatic");
    }

    void stampAndConsistency()
    {
        // stamp reads an ISO time as milliseconds since the epoch and gives 0 for unreadable text;
        // 00:00:01.500 on 1970-01-01 is 1500.
        QCOMPARE(CrashExitPolicy::stamp({{"t", "not a time"}}, "t"), 0);
        QCOMPARE(CrashExitPolicy::stamp({{"t", "1970-01-01T00:00:01.500Z"}}, "t"), 1500);
        QVERIFY(CrashExitPolicy::consistentBoot(bootEvidence()));
        QJsonObject huge = bootEvidence();
        // An uptime of 1e300 ms makes consistentBoot refuse the record.
        huge.insert("uptime_ms", 1e300);
        QVERIFY(!CrashExitPolicy::consistentBoot(huge));
    }

    void bootList_data()
    {
        // parseBootList takes a JSON array of boots, each with an index relative to the current
        // boot (0), a boot_id and first_entry in microseconds since the epoch; the rows check the
        // previous boot's id and time, how many entries were scanned and the current boot's time.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("previous");
        QTest::addColumn<QString>("previousAt");
        QTest::addColumn<int>("scanned");
        QTest::addColumn<QString>("bootAt");
        // 1772524800000000 µs is 1772524800 s, 2026-03-03T08:00:00Z; the current boot's 1772530000
        // s is 5200 s later, 09:26:40. The current boot is found although the list writes its id
        // without the dashes of the id passed in.
        QTest::newRow("two boots") << QByteArray(R"([{"index":-1,"boot_id":"aaaa1111aaaa1111aaaa1111aaaa1111","first_entry":1772524800000000,"last_entry":1772528400000000},
{"index":0,"boot_id":"bbbb2222bbbb2222bbbb2222bbbb2222","first_entry":1772530000000000,"last_entry":1772531000000000}])")
                                   << "aaaa1111aaaa1111aaaa1111aaaa1111" << "2026-03-03T08:00:00.000Z" << 2
                                   << "2026-03-03T09:26:40.000Z";
        // Of two earlier boots the one at index -1 becomes the previous boot, not the older -2.
        QTest::newRow("newest earlier boot wins")
            << QByteArray(R"([{"index":-2,"boot_id":"cccc","first_entry":1000000},{"index":-1,"boot_id":"aaaa","first_entry":2000000},{"index":0,"boot_id":"bbbb2222bbbb2222bbbb2222bbbb2222","first_entry":3000000}])")
            << "aaaa" << "1970-01-01T00:00:02.000Z" << 3 << "1970-01-01T00:00:03.000Z";
        // The list runs oldest first: the newest 64 boots are the ones read.
        QJsonArray many;
        // Indices -99 to 0 with first_entry (100 + index) seconds in microseconds: index -1 sits
        // at 99 s and index 0 at 100 s; each earlier id is its number right-justified to 32
        // characters with 'a'.
        for (int index = -99; index <= 0; ++index) {
            const QString id = index == 0 ? QStringLiteral("bbbb2222bbbb2222bbbb2222bbbb2222")
                                          : QString::number(-index).rightJustified(32, QLatin1Char('a'));
            many.append(QJsonObject{{"index", index}, {"boot_id", id}, {"first_entry", 1000000.0 * (100 + index)}});
        }
        // events_scanned stops at 64 of the 100 entries, and index -1's id (31 'a' then "1") and
        // its 99 s are still the previous boot.
        QTest::newRow("a hundred boots") << QJsonDocument(many).toJson() << QString(QByteArray::number(1).rightJustified(32, 'a')) << "1970-01-01T00:01:39.000Z"
                                         << 64 << "1970-01-01T00:01:40.000Z";
        // A list holding only the current boot, here with the dashed id: no previous boot, but the
        // current boot's time is still given.
        QTest::newRow("only this boot") << QByteArray(R"([{"index":0,"boot_id":"bbbb2222-bbbb-2222-bbbb-2222bbbb2222","first_entry":3000000}])")
                                        << QString() << QString() << 1 << "1970-01-01T00:00:03.000Z";
        // Text that is not JSON scans nothing and reports nothing.
        QTest::newRow("garbage") << QByteArray("No journal files were found.") << QString() << QString() << 0 << QString();
        // Numbers far out of range count as one scanned entry but yield neither a previous boot
        // nor a boot time.
        QTest::newRow("out of range numbers")
            << QByteArray(R"([{"index":-1e300,"boot_id":"aaaa","first_entry":1e300}])") << QString() << QString() << 1 << QString();
    }

    void bootList()
    {
        QFETCH(QByteArray, text);
        // Every row looks for the current boot under the dashed form of its id.
        const QJsonObject parsed = WindowsSystemEvidence::parseBootList(text, "bbbb2222-bbbb-2222-bbbb-2222bbbb2222");
        QTEST(parsed.value("previous_boot_record").toString(), "previous");
        QTEST(parsed.value("previous_boot_at").toString(), "previousAt");
        QTEST(parsed.value("events_scanned").toInt(), "scanned");
        QTEST(parsed.value("boot_at").toString(), "bootAt");
    }

    // A run watched during boot A, the machine then booted into B. The journal tells the boots'
    // times in one unit (their first entries), so the watch's boot time is the later previous
    // boot time; an unexpected end is known only where the journal holds boot A without an
    // orderly shutdown.
    void scriptedJournal_data()
    {
        QTest::addColumn<QString>("shutdown");
        QTest::addColumn<bool>("unexpected");
        QTest::addColumn<QString>("kind");
        // Only an empty shutdown read for boot A lets the later record carry unexpected_at; each
        // way of not knowing leaves the result unknown.
        QTest::newRow("no orderly shutdown") << "none" << true << "system_interrupted";
        QTest::newRow("shutdown initiated") << "initiated" << false << "unknown";
        QTest::newRow("journal stopped") << "stopped" << false << "unknown";
        QTest::newRow("shutdown entries unreadable") << "unreadable" << false << "unknown";
        QTest::newRow("no journal") << "nojournal" << false << "unknown";
    }

    void scriptedJournal()
    {
        QFETCH(QString, shutdown);
        const QString bootA = "aaaa1111aaaa1111aaaa1111aaaa1111";
        const QString bootB = "bbbb2222-bbbb-2222-bbbb-2222bbbb2222";
        // Boot A's journal starts two seconds after the kernel, at 08:00:02; boot B's at 10:01:01.5.
        const QByteArray duringA = R"([{"index":0,"boot_id":"aaaa1111aaaa1111aaaa1111aaaa1111","first_entry":1772524802000000}])";
        const QByteArray duringB = R"([{"index":-1,"boot_id":"aaaa1111aaaa1111aaaa1111aaaa1111","first_entry":1772524802000000,"last_entry":1772530200000000},
{"index":0,"boot_id":"bbbb2222bbbb2222bbbb2222bbbb2222","first_entry":1772532061500000}])";
        QStringList asked;
        // Builds the scripted journal for one collection; in "nojournal" mode it stays
        // default-constructed with neither callback set. listBoots holds its own copy of the list,
        // and shutdownEntries notes each boot it is asked about in asked and answers by the row's
        // mode.
        const auto journal = [&](const QByteArray &list) {
            WindowsSystemEvidence::Journal scripted;
            if (shutdown == QLatin1String("nojournal"))
                return scripted;
            scripted.listBoots = [list] { return std::optional<QByteArray>(list); };
            scripted.shutdownEntries = [&](const QString &boot) -> std::optional<QByteArray> {
                asked << boot;
                // nullopt stands for a failed read of the shutdown entries.
                if (shutdown == QLatin1String("unreadable"))
                    return std::nullopt;
                // One line of journal JSON with a MESSAGE_ID the collector treats as an orderly
                // shutdown step, so unexpected_at is not set; "stopped" answers with a second such
                // id.
                if (shutdown == QLatin1String("initiated"))
                    return QByteArray(R"({"MESSAGE_ID":"98268866d1d54a499c4e98921d93bc40"})" "\n");
                if (shutdown == QLatin1String("stopped"))
                    return QByteArray(R"({"MESSAGE_ID":"d93fb3c9c24d451a97cea615ce59c00b"})" "\n");
                // An empty read: boot A's entries hold no shutdown record, the one mode that
                // yields unexpected_at.
                return QByteArray();
            };
            return scripted;
        };
        const qint64 watchedAt = CrashExitPolicy::stamp({{"t", "2026-03-03T09:00:00.000Z"}}, "t");
        // boot_at comes from the journal's first entry, 08:00:02, while 09:00:00 minus 3602000 ms
        // of uptime gives 07:59:58; consistentBoot still accepts the 4 s gap.
        const QJsonObject watch = WindowsSystemEvidence::collectWith(bootA, watchedAt, 3602000, journal(duringA));
        const qint64 laterAt = CrashExitPolicy::stamp({{"t", "2026-03-03T10:02:00.000Z"}}, "t");
        // 10:02:00 minus 62000 ms is 10:00:58, and the journal puts boot B at 10:01:01.5, 3.5 s
        // later; boot A reappears at index -1 and becomes the previous boot.
        const QJsonObject later = WindowsSystemEvidence::collectWith(bootB, laterAt, 62000, journal(duringB));
        QVERIFY(CrashExitPolicy::consistentBoot(watch));
        QVERIFY(CrashExitPolicy::consistentBoot(later));
        // With a journal the later record's previous boot time equals the watch's boot_at exactly,
        // and boot A is the only boot whose shutdown entries are read.
        if (shutdown != QLatin1String("nojournal")) {
            QCOMPARE(watch.value("boot_at").toString(), QStringLiteral("2026-03-03T08:00:02.000Z"));
            QCOMPARE(later.value("previous_boot_record").toString(), bootA);
            QCOMPARE(later.value("previous_boot_at"), watch.value("boot_at"));
            QCOMPARE(later.value("boot_at").toString(), QStringLiteral("2026-03-03T10:01:01.500Z"));
            QCOMPARE(asked, QStringList{bootA});
        } else {
            // Without a journal no previous boot can be named.
            QVERIFY(!later.contains("previous_boot_record"));
        }
        QTEST(later.contains("unexpected_at"), "unexpected");
        if (later.contains("unexpected_at"))
            QCOMPARE(later.value("unexpected_at"), later.value("boot_at"));
        // The watch names no previous boot, so it never carries unexpected_at.
        QVERIFY(!watch.contains("unexpected_at"));
        const QJsonObject session{{"outcome", "running"}, {"started_at", "2026-03-03T09:00:00.000Z"}};
        // The two collected records go straight into classify, with the sign of life 61.5 s before
        // boot B's 10:01:01.5.
        const QJsonObject result =
            CrashExitPolicy::classify(session, {}, watch, aliveAt("2026-03-03T10:00:00.000Z"), later, false);
        QTEST(result.value("kind").toString(), "kind");
    }

    void boundedChild_data()
    {
        // The first argument picks the helper's behaviour; output is accepted only as a JSON
        // object with schema 1 from a child that exits with code 0 within both limits, and every
        // outcome still comes back with schema 1.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("status");
        // Fields besides schema and status pass through unchanged, as "extra" shows.
        QTest::newRow("passes a schema 1 object through") << QStringList{"print", R"({"schema":1,"status":"ok","extra":7})"} << "ok";
        QTest::newRow("schema 2") << QStringList{"print", R"({"schema":2})"} << "query_failed";
        QTest::newRow("array") << QStringList{"print", "[1]"} << "query_failed";
        // A valid object is refused when the child exits with code 2.
        QTest::newRow("exit code 2") << QStringList{"exit", "2", R"({"schema":1})"} << "query_failed";
        QTest::newRow("too much output") << QStringList{"flood"} << "query_failed";
        // A child cut off by the time bound reports query_timeout, every other refusal
        // query_failed.
        QTest::newRow("hangs") << QStringList{"hang"} << "query_timeout";
    }

    void boundedChild()
    {
        QFETCH(QStringList, arguments);
        QElapsedTimer elapsed;
        elapsed.start();
        // Generous limits: a loaded machine must not turn these into time-outs; the hanging child
        // still ends at its one-second bound.
        const bool hangs = arguments.first() == QLatin1String("hang");
        // The hanging row lowers only the second limit, to 1000 ms, and the 20000 ms check below
        // confirms that bound ends the child.
        const QJsonObject result = WindowsSystemEvidence::collectBoundedWith(
            NOTIFIER_TEST_HELPER, arguments, {30000, hangs ? 1000 : 30000});
        QTEST(result.value("status").toString(), "status");
        QCOMPARE(result.value("schema").toInt(), 1);
        if (arguments.first() == QLatin1String("print") && result.value("status") == QLatin1String("ok"))
            QCOMPARE(result.value("extra").toInt(), 7);
        if (hangs)
            QVERIFY(elapsed.elapsed() < 20000);
    }

    void nativeEvidenceIsConsistent()
    {
        // Reads this host's real evidence, so the result depends on the machine: a 32-character
        // boot record, a boot time consistent with uptime and a non-empty previous_boot_status.
        const QJsonObject evidence = WindowsSystemEvidence::collectNative();
        QCOMPARE(evidence.value("schema").toInt(), 1);
        QCOMPARE(evidence.value("status").toString(), QStringLiteral("ok"));
        QCOMPARE(evidence.value("boot_record").toString().size(), 32);
        QVERIFY(CrashExitPolicy::consistentBoot(evidence));
        QVERIFY(!evidence.value("previous_boot_status").toString().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestExitPolicy)
#include "tst_exit_policy.moc"
