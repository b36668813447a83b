/*
 * Tests the reporter that turns toy play with a desktop pet into recorded events and JSON log
 * lines in the "quillorin.interaction" category. A Fixture installs a message handler that parses
 * each info-or-higher line into g_lines. It also builds the reporter with a user callback, a delay
 * of 500 and a fake clock, and attaches a recorder that collects each event's name and fields.
 * Each slot drives the reporter through context, take-out, greeting, completion, presentation and
 * put-away calls, advancing the fake clock to fire timed work. It then compares the recorded and
 * logged sequences.
 */
#include <runtime/DesktopToyEventReporter.h>

#include <QJsonDocument>
#include <QTest>

namespace {

// One captured log line: its message type, its "event" value, and the whole JSON object so tests
// can check the other fields.
struct LogLine
{
    QtMsgType type;
    QString event;
    QJsonObject fields;
};

// Global because a Qt message handler is a plain function with no user pointer; each Fixture
// clears it so every test starts from an empty list.
QList<LogLine> g_lines;

// Lines from other categories are dropped. A message that is not JSON still appends an entry with
// an empty event, because fromJson then yields an empty object.
void captureHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Debug lines depend on the logging rules of the run; only info and above are checked.
    if (QByteArray(context.category) != "quillorin.interaction" || type == QtDebugMsg)
        return;
    const QJsonObject o = QJsonDocument::fromJson(message.toUtf8()).object();
    g_lines.append({type, o.value("event").toString(), o});
}

struct Fixture
{
    // Passed to the reporter as its time source. Tests read g_lines straight after advance(), so
    // timed work fires synchronously inside advance().
    FakeRuntimeClock clock;
    // Read through the callback on every reporter call, so a test switches account simply by
    // assigning here.
    QString user = "u1";
    QList<QPair<QString, QJsonObject>> recorded;
    std::unique_ptr<DesktopToyEventReporter> r;
    QtMessageHandler previous;

    Fixture()
    {
        g_lines.clear();
        // Installed before the reporter is built, so lines logged at construction are captured
        // too.
        previous = qInstallMessageHandler(captureHandler);
        r = std::make_unique<DesktopToyEventReporter>([this] { return user; }, 500, &clock);
        r->setRecorder([this](const QString &n, const QJsonObject &f) { recorded.append({n, f}); });
    }
    ~Fixture()
    {
        // The reporter is destroyed while the handler is still installed and the recorder's
        // captured this is alive. Its final lines, such as the session end with reason
        // "reporter_destroyed", are therefore still captured.
        r.reset();
        qInstallMessageHandler(previous);
    }
    QStringList names() const
    {
        QStringList out;
        for (const auto &e : recorded)
            out << e.first;
        return out;
    }
    QStringList lineEvents() const
    {
        QStringList out;
        for (const auto &l : g_lines)
            out << l.event;
        return out;
    }
    // Returns the first line with that event, or null. The pointer refers into g_lines and is only
    // valid until the list changes.
    const LogLine *line(const QString &event) const
    {
        for (const auto &l : g_lines)
            if (l.event == event)
                return &l;
        return nullptr;
    }
};

} // namespace

class TestDesktopToyEventReporter : public QObject
{
    Q_OBJECT

private slots:
    // Context is valid only with a nonblank user and pet and a toy matching the pet type. That
    // means dog with frisbee, or cat with catWand or cat_wand, after trimming and ignoring case.
    void contextValidity_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("pet");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("toy");
        QTest::addColumn<bool>("valid");
        QTest::newRow("dog frisbee") << "u1" << " p1 " << " Dog " << " Frisbee " << true;
        QTest::newRow("cat catWand") << "u1" << "p1" << "cat" << "catWand" << true;
        QTest::newRow("cat cat_wand spaced") << "u1" << "p1" << "CAT" << "  cat_wand " << true;
        QTest::newRow("dog catWand") << "u1" << "p1" << "dog" << "catWand" << false;
        QTest::newRow("cat frisbee") << "u1" << "p1" << "cat" << "frisbee" << false;
        QTest::newRow("other toy") << "u1" << "p1" << "dog" << "ball" << false;
        QTest::newRow("no pet") << "u1" << "  " << "dog" << "frisbee" << false;
        QTest::newRow("signed out") << "  " << "p1" << "dog" << "frisbee" << false;
    }
    // Runs the same full call sequence for every row; an invalid context must leave both the
    // recorder and the log empty.
    void contextValidity()
    {
        QFETCH(QString, user);
        QFETCH(QString, pet);
        QFETCH(QString, type);
        QFETCH(QString, toy);
        QFETCH(bool, valid);
        Fixture f;
        f.user = user;
        f.r->setContext(pet, type, toy);
        f.r->availableView();
        f.r->takenOut();
        f.r->greetingTriggered(true);
        f.r->interactionCompleted("Interaction_1_wave_paw");
        f.r->observePresentation(false, false, false, "desktop");
        // Past the 500 delay, so the lost-window check fires and its event lands between the
        // completion and the put-away.
        f.clock.advance(1000);
        f.r->putAway();
        if (!valid) {
            QVERIFY(f.recorded.isEmpty());
            QVERIFY(g_lines.isEmpty());
            return;
        }
        QCOMPARE(f.names(), (QStringList{"toy_available_view", "toy_take_out", "toy_greeting_trigger",
                                         "toy_interaction_complete", "toy_window_lost", "toy_put_away"}));
        // Index 2 is the greeting event. It carries the normalised context: trimmed uid,
        // lowercased pet type, and a toy mapped to "cat_wand" or "frisbee".
        const QJsonObject fields = f.recorded.at(2).second;
        QCOMPARE(fields.value("uid").toString(), user.trimmed());
        QCOMPARE(fields.value("pet_id").toString(), QString("p1"));
        QCOMPARE(fields.value("pet_type").toString(), type.trimmed().toLower());
        QCOMPARE(fields.value("toy_type").toString(), toy.toLower().contains("cat") ? QString("cat_wand") : QString("frisbee"));
        QCOMPARE(fields.value("wake_from_sleep").toBool(), true);
        // The uid goes only to the recorder, never into a log line.
        for (const auto &l : g_lines)
            QVERIFY2(!l.fields.contains("uid"), qPrintable(l.event));
    }

    void viewsOncePerUserPetAndToy()
    {
        Fixture f;
        f.r->setContext("p1", "dog", "frisbee");
        // Ten views in one context are recorded once; the next view under user u2 is recorded
        // again.
        for (int i = 0; i < 10; ++i)
            f.r->availableView();
        f.user = "u2";
        f.r->availableView();
        QCOMPARE(f.names(), (QStringList{"toy_available_view", "toy_available_view"}));
        QVERIFY(!f.r->sessionOpen()); // views do not open a session
        QCOMPARE(f.lineEvents(), (QStringList{"toy_available_view", "toy_available_view"}));
        // Views are logged without a session, so op_id is empty.
        QCOMPARE(g_lines.first().fields.value("op_id").toString(), QString());
    }

    void sessionsOpenWithTakeOutOrResume()
    {
        Fixture f;
        f.r->setContext("p1", "dog", "frisbee");
        f.r->takenOut();
        QVERIFY(f.r->sessionOpen());
        const QString op = f.r->sessionOperationId();
        f.clock.advance(1234);
        f.r->putAway();
        // Take-out opens the session. Put-away logs its own line carrying the session's op_id and
        // elapsed_ms (1234 on the fake clock), followed by the session end with reason "put_away".
        QCOMPARE(f.lineEvents(), (QStringList{"toy_take_out", "toy_put_away", "toy_session_ended"}));
        QCOMPARE(g_lines.at(1).fields.value("op_id").toString(), op);
        QCOMPARE(g_lines.at(1).fields.value("elapsed_ms").toInt(), 1234);
        QCOMPARE(g_lines.at(2).fields.value("reason").toString(), QString("put_away"));
        QVERIFY(!f.r->sessionOpen());

        g_lines.clear();
        // An event while no session is open starts a new one, logged as resumed before the event
        // itself, under a new operation id.
        f.r->greetingTriggered(false);
        QCOMPARE(f.lineEvents(), (QStringList{"toy_session_resumed", "toy_greeting_trigger"}));
        QVERIFY(f.r->sessionOperationId() != op);
        f.user = "u2"; // another account: the session ends at the next event
        f.r->greetingTriggered(false);
        QVERIFY(f.lineEvents().contains("toy_session_ended"));
        QCOMPARE(f.line("toy_session_ended")->fields.value("reason").toString(), QString("account_changed"));
    }

    void completionsAreSummarised()
    {
        Fixture f;
        f.r->setContext("p1", "cat", "catWand");
        f.r->takenOut();
        // Action ids are trimmed. Five " A " and one "B" are recorded, the blank id is dropped,
        // and with take-out that makes 7 entries.
        for (int i = 0; i < 5; ++i)
            f.r->interactionCompleted(" A ");
        f.r->interactionCompleted("B");
        f.r->interactionCompleted("  "); // empty: nothing
        QCOMPARE(f.recorded.size(), 7);
        QCOMPARE(f.recorded.at(1).second.value("action_id").toString(), QString("A"));
        QList<LogLine> summaries;
        for (const auto &l : g_lines)
            if (l.event == "toy_interaction_summary")
                summaries << l;
        // The switch from A to B flushed A's summary with count 5. B's single completion is still
        // pending.
        QCOMPARE(summaries.size(), 1);
        QCOMPARE(summaries.at(0).fields.value("completed_count").toInt(), 5);
        QCOMPARE(summaries.at(0).fields.value("action_id").toString(), QString("A"));
        QVERIFY(!f.lineEvents().contains("toy_interaction_complete")); // debug level only

        // The 30 s summary clock, counted from the session's start: not a millisecond earlier.
        const qsizetype before = g_lines.size();
        f.clock.advance(29999);
        QCOMPARE(g_lines.size(), before);
        f.clock.advance(1);
        QCOMPARE(g_lines.size(), before + 1);
        QCOMPARE(g_lines.last().event, QString("toy_interaction_summary"));
        // The timer flushes the pending count for B.
        QCOMPARE(g_lines.last().fields.value("completed_count").toInt(), 1);
        QCOMPARE(g_lines.last().fields.value("action_id").toString(), QString("B"));
        const int count = int(g_lines.size());
        f.clock.advance(60000); // nothing counted: nothing logged
        QCOMPARE(g_lines.size(), count);
    }

    void lostWindowWatchdog()
    {
        Fixture f;
        f.r->setContext("p1", "dog", "frisbee");
        // The third flag marks the toy as hidden on purpose, so no check is scheduled however long
        // the wait.
        f.r->observePresentation(false, false, true, "home"); // hidden on purpose
        f.clock.advance(5000);
        QVERIFY(f.recorded.isEmpty());

        // Location is trimmed and lowercased; this starts a check that fires after 500 with a
        // warning-level line.
        f.r->observePresentation(false, false, false, " Desktop ");
        f.clock.advance(499);
        QVERIFY(f.recorded.isEmpty());
        f.r->observePresentation(false, false, false, "desktop"); // pending check keeps its deadline
        f.clock.advance(1);
        QCOMPARE(f.names(), QStringList{"toy_window_lost"});
        QCOMPARE(f.recorded.at(0).second.value("expected_location").toString(), QString("desktop"));
        QCOMPARE(f.line("toy_window_lost")->type, QtWarningMsg);

        // After one report, no further loss is reported until an observation with the first flag
        // set.
        f.r->observePresentation(false, false, false, "nowhere");
        f.clock.advance(5000);
        QCOMPARE(f.recorded.size(), 1); // once until seen again
        f.r->observePresentation(true, false, false, "home");
        f.r->observePresentation(false, false, false, "nowhere");
        f.clock.advance(500);
        QCOMPARE(f.recorded.size(), 2);
        // A location other than the known ones is reported as "unknown".
        QCOMPARE(f.recorded.at(1).second.value("expected_location").toString(), QString("unknown"));

        f.r->observePresentation(false, false, false, "home");
        f.r->clearContext(); // cancels a pending check
        QVERIFY(!f.r->lostCheckPending());
    }

    void destructionEndsTheSession()
    {
        Fixture f;
        f.r->setContext("p1", "dog", "frisbee");
        f.r->takenOut();
        f.r->interactionCompleted("Interaction_1_catch_frisbee");
        f.r.reset();
        // mid(1) skips the take-out line. Destroying the reporter flushes the pending summary and
        // then ends the session.
        QCOMPARE(f.lineEvents().mid(1), (QStringList{"toy_interaction_summary", "toy_session_ended"}));
        QCOMPARE(g_lines.last().fields.value("reason").toString(), QString("reporter_destroyed"));
    }

    void accountChangeEndsTheSessionAtTheNextContextUpdate()
    {
        Fixture f;
        f.r->setContext("p1", "dog", "frisbee");
        f.r->takenOut();
        f.user = "u2";
        // Same context under another user ends the session as an account change rather than being
        // ignored as unchanged.
        f.r->setContext("p1", "dog", "frisbee");
        QVERIFY(!f.r->sessionOpen());
        QCOMPARE(g_lines.last().fields.value("reason").toString(), QString("account_changed"));
    }

    void contextChangeEndsTheSession()
    {
        Fixture f;
        f.r->setContext("p1", "dog", "frisbee");
        f.r->takenOut();
        f.r->setContext("p1", "dog", "frisbee"); // unchanged: nothing
        QVERIFY(f.r->sessionOpen());
        // A different pet id ends the open session.
        f.r->setContext("p2", "dog", "frisbee");
        QVERIFY(!f.r->sessionOpen());
        QCOMPARE(g_lines.last().fields.value("reason").toString(), QString("context_changed"));
    }

    void withoutRecorderNothingHappens()
    {
        // No recorder and no clock: take-out opens no session.
        DesktopToyEventReporter r([] { return QString("u1"); }, 500);
        r.setContext("p1", "dog", "frisbee");
        r.takenOut();
        QVERIFY(!r.sessionOpen());
    }
};

QTEST_GUILESS_MAIN(TestDesktopToyEventReporter)
#include "tst_desktop_toy_event_reporter.moc"
