/*
 * Tests UserEventService, which keeps a JSON state file per context, user_events.json in the given
 * folder when no context is set, and a bucket of ready events that checks mark and callers take or
 * acknowledge. Each test builds the service over a fresh QTemporaryDir and feeds it explicit local
 * QDateTime values instead of the clock. Results are read back either from the bucket through
 * readyNames or from the saved file through readJson. The groups cover entry and time-of-day
 * rules, lock duration, avoiding repeated writes by inode, priority selection with acknowledgement
 * sequences, per-context file paths, lenient loading and keeping unreadable files aside.
 */
#include <features/UserEventService.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// Builds a wall-clock time in the local zone so the day-of-week and hour rules are checked without
// UTC offsets; seconds and milliseconds default to zero for the exact boundary rows.
QDateTime local(int y, int m, int d, int h, int min, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, min, s, ms), Qt::LocalTime);
}

// Keeps only items flagged ready, in bucket order, so comparing against a QStringList checks that
// order too.
QStringList readyNames(const UserEventService &service)
{
    QStringList names;
    for (const UserEventBucketItem &item : service.bucket())
        if (item.ready)
            names.append(item.eventName);
    return names;
}

// Returns an empty object when the file cannot be opened, and QJsonDocument gives an empty object
// for text that is not a JSON object, so callers can chain value() without checks.
QJsonObject readJson(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Creates the parent folders first; a failed open makes QVERIFY return from this helper only, with
// the failure still recorded.
void writeJson(const QString &path, const QJsonObject &object)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(object).toJson());
}

} // namespace

// Each _data slot supplies the rows for the slot with the same name without the suffix.
class UserEventServiceTest : public QObject
{
    Q_OBJECT

private slots:
    void entryRules_data();
    void entryRules();
    void timeOfDayRules_data();
    void timeOfDayRules();
    void disabledCheckWritesNothing();
    void unchangedStateIsNotWrittenAgain();
    void lockRules_data();
    void lockRules();
    void selectionAndAcknowledgement();
    void acknowledgementRollsBackWhenTheFileCannotBeWritten();
    void contextFilesAndSegments();
    void lenientLoading();
    void unreadableFileIsKeptAside_data();
    void unreadableFileIsKeptAside();
    void clockJumpingBackADayMarksAgainOnlyOnANewDate();
};

// Rows are relative to an entry on 2026-03-10: a last open three days earlier adds P1_好久不见, two
// days earlier does not, and a missing or unparsable date gives only the daily greeting.
void UserEventServiceTest::entryRules_data()
{
    QTest::addColumn<QString>("lastOpen");
    QTest::addColumn<QStringList>("ready");
    QTest::newRow("first entry ever") << QString() << QStringList{u"P0_每日问好"_s};
    QTest::newRow("three days ago") << u"2026-03-07"_s << QStringList{u"P0_每日问好"_s, u"P1_好久不见"_s};
    QTest::newRow("two days ago") << u"2026-03-08"_s << QStringList{u"P0_每日问好"_s};
    QTest::newRow("garbled date") << u"yesterday"_s << QStringList{u"P0_每日问好"_s};
}

void UserEventServiceTest::entryRules()
{
    QFETCH(QString, lastOpen);
    QFETCH(QStringList, ready);
    QTemporaryDir dir;
    // The first-entry row writes no file, so the service starts with no state at all.
    if (!lastOpen.isEmpty())
        writeJson(dir.filePath(u"user_events.json"_s), {{u"lastOpenDate"_s, lastOpen}});
    UserEventService service(dir.path());
    service.checkEnterEvents(local(2026, 3, 10, 9, 0));
    QCOMPARE(readyNames(service), ready);
    const QJsonObject saved = readJson(dir.filePath(u"user_events.json"_s));
    QCOMPARE(saved.value(u"lastOpenDate"_s).toString(), u"2026-03-10"_s);
    // The saved object must hold exactly 12 top-level keys, so adding or removing a stored field
    // changes this count.
    QCOMPARE(saved.size(), 12);

    // A second entry the same day marks nothing new.
    service.checkEnterEvents(local(2026, 3, 10, 18, 0));
    QCOMPARE(readyNames(service), ready);
}

void UserEventServiceTest::timeOfDayRules_data()
{
    // The early rule includes 06:30:00.000 but not one millisecond later, and also fires shortly
    // after midnight; the overtime rule starts at 20:00 on a weekday; Friday 18:00 adds the Friday
    // rule, Friday 20:00 fires both with overtime listed first, and Saturday evening fires
    // neither.
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QStringList>("ready");
    // 2026-03-13 is a Friday, 2026-03-14 a Saturday, 2026-03-10 a Tuesday.
    QTest::newRow("06:30:00.000") << local(2026, 3, 10, 6, 30) << QStringList{u"P2_早起"_s};
    QTest::newRow("06:30:00.001") << local(2026, 3, 10, 6, 30, 0, 1) << QStringList{};
    QTest::newRow("00:05") << local(2026, 3, 10, 0, 5) << QStringList{u"P2_早起"_s};
    QTest::newRow("tuesday 19:59:59.999") << local(2026, 3, 10, 19, 59, 59, 999) << QStringList{};
    QTest::newRow("tuesday 20:00") << local(2026, 3, 10, 20, 0) << QStringList{u"P2_你加班了"_s};
    QTest::newRow("friday 18:00") << local(2026, 3, 13, 18, 0) << QStringList{u"P2_周五下班"_s};
    QTest::newRow("friday 20:00") << local(2026, 3, 13, 20, 0)
                                  << QStringList{u"P2_你加班了"_s, u"P2_周五下班"_s};
    QTest::newRow("saturday 21:00") << local(2026, 3, 14, 21, 0) << QStringList{};
}

void UserEventServiceTest::timeOfDayRules()
{
    QFETCH(QDateTime, now);
    QFETCH(QStringList, ready);
    QTemporaryDir dir;
    UserEventService service(dir.path());
    // Passes true; disabledCheckWritesNothing shows that false marks nothing and writes no file.
    service.checkCurrentEvents(true, now);
    QCOMPARE(readyNames(service), ready);
    // A rule's date is written only when it fires: a later check the same day still fires.
    if (ready.isEmpty() && now.date().dayOfWeek() == Qt::Tuesday && now.time().hour() == 19) {
        // 19:59:59.999 plus 1 ms is 20:00:00.000 on the same Tuesday, the first moment of the
        // overtime rule.
        service.checkCurrentEvents(true, now.addMSecs(1));
        QCOMPARE(readyNames(service), QStringList{u"P2_你加班了"_s});
    }
}

void UserEventServiceTest::disabledCheckWritesNothing()
{
    QTemporaryDir dir;
    UserEventService service(dir.path());
    service.checkCurrentEvents(false, local(2026, 3, 13, 21, 0));
    QVERIFY(readyNames(service).isEmpty());
    // The file is not even created, so the disabled path performs no save at all.
    QVERIFY(!QFile::exists(dir.filePath(u"user_events.json"_s)));
}

// Every write replaces the file (a new inode) and syncs it to disk: the checks that run every
// second while the user is active write only when the state changed or the file is gone.
void UserEventServiceTest::unchangedStateIsNotWrittenAgain()
{
    QTemporaryDir dir;
    UserEventService service(dir.path());
    const QString path = dir.filePath(u"user_events.json"_s);
    // A different inode number means the file was replaced by a new one rather than left in place;
    // 0 stands for a missing file.
    const auto inode = [&] {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : ino_t(0);
    };
    const QDateTime now = local(2026, 3, 10, 10, 0); // a Tuesday morning: no time-of-day rule fires
    service.checkCurrentEvents(true, now);
    const ino_t first = inode();
    QVERIFY(first != 0);
    // Five more checks one second apart change no state, so the inode must stay the same.
    for (int second = 1; second <= 5; ++second)
        service.checkCurrentEvents(true, now.addSecs(second));
    QCOMPARE(inode(), first);
    // Starting a lock changes the state, so the file is replaced and holds a positive
    // systemLockStartedAt.
    service.handleSystemLockStarted(now.addSecs(6));
    const ino_t changed = inode();
    QVERIFY(changed != first);
    QVERIFY(readJson(path).value(u"systemLockStartedAt"_s).toDouble() > 0);
    service.checkCurrentEvents(true, now.addSecs(7));
    QCOMPARE(inode(), changed);
    // Once the file is removed, an otherwise unchanged check writes it again because it is
    // missing.
    QVERIFY(QFile::remove(path));
    service.checkCurrentEvents(true, now.addSecs(8));
    QVERIFY(QFile::exists(path));
}

void UserEventServiceTest::lockRules_data()
{
    // The welcome-back event needs at least 1800000 ms, which is 30 minutes, and the stored
    // duration is whole seconds rounded down, so 1799999 ms gives 1799 and 999 ms gives 0; -1
    // means no lock start is recorded.
    QTest::addColumn<qint64>("lockMs");
    QTest::addColumn<bool>("welcome");
    QTest::addColumn<qint64>("seconds");
    QTest::newRow("exactly 1800000 ms") << qint64(1800000) << true << qint64(1800);
    QTest::newRow("1799999 ms") << qint64(1799999) << false << qint64(1799);
    QTest::newRow("999 ms") << qint64(999) << false << qint64(0);
    QTest::newRow("no recorded start") << qint64(-1) << false << qint64(0);
}

void UserEventServiceTest::lockRules()
{
    QFETCH(qint64, lockMs);
    QFETCH(bool, welcome);
    QFETCH(qint64, seconds);
    QTemporaryDir dir;
    UserEventService service(dir.path());
    const QDateTime start = local(2026, 3, 10, 12, 0);
    // Without a recorded start, the end call alone is expected to store a duration of 0 and no
    // welcome.
    if (lockMs >= 0)
        service.handleSystemLockStarted(start);
    // std::max puts the end at the start time for the -1 row instead of before it.
    service.handleSystemLockEnded(start.addMSecs(std::max<qint64>(lockMs, 0)));
    QCOMPARE(readyNames(service).contains(u"P0_欢迎回来"_s), welcome);
    QCOMPARE(service.state().lastSystemLockDurationSeconds, seconds);
    // In every row the start is reset to 0 once the lock ends.
    QCOMPARE(service.state().systemLockStartedAt, qint64(0));
}

void UserEventServiceTest::selectionAndAcknowledgement()
{
    QTemporaryDir dir;
    UserEventService service(dir.path());
    const QDateTime now = local(2026, 3, 13, 20, 30);
    service.checkEnterEvents(now);                                   // P0_每日问好 first
    service.handleSystemLockStarted(now);
    service.handleSystemLockEnded(now.addMSecs(1800000));            // then P0_欢迎回来
    service.checkCurrentEvents(true, now);                           // two priority-2 events
    // The second argument allows priority-2 entries; of the two P0 events, P0_欢迎回来, marked after
    // the daily greeting, is expected first.
    auto item = service.peekHighestPriorityReadyEvent(now, true);
    QVERIFY(item);
    QCOMPARE(item->eventName, u"P0_欢迎回来"_s);

    // A stale sequence is refused and records nothing.
    UserEventBucketItem stale = *item;
    stale.readySequence += 7;
    QVERIFY(!service.acknowledgeReadyEvent(stale, now));
    QCOMPARE(service.recordedEventCount(), 0);

    // The matching copy is accepted once; repeating it returns false and the recorded count stays
    // at 1.
    QVERIFY(service.acknowledgeReadyEvent(*item, now));
    QVERIFY(!service.acknowledgeReadyEvent(*item, now));
    QCOMPARE(service.recordedEventCount(), 1);
    const QJsonObject saved = readJson(dir.filePath(u"user_events.json"_s));
    const QJsonObject recorded = saved.value(u"events"_s).toArray().first().toObject();
    QCOMPARE(recorded.value(u"eventType"_s).toString(), u"P0_欢迎回来"_s);
    QCOMPARE(recorded.value(u"source"_s).toString(), u"ShowFullPetBehaviour"_s);
    QCOMPARE(recorded.value(u"payloadJson"_s).toString(), u"Base_1"_s);

    // Taking removes the remaining P0 item even with priority-2 entries not allowed.
    QCOMPARE(service.takeHighestPriorityReadyEvent(now, false)->eventName, u"P0_每日问好"_s);
    // Only priority-2 entries remain: none when they are not allowed.
    QVERIFY(!service.peekHighestPriorityReadyEvent(now, false));
    // With them allowed, P2_你加班了 is chosen over P2_周五下班.
    QCOMPARE(service.peekHighestPriorityReadyEvent(now, true)->eventName, u"P2_你加班了"_s);

    // At most 200 recorded events are kept.
    for (int i = 0; i < 210; ++i)
        service.recordEvent(u"t"_s, u"s"_s, u"p"_s, u"u"_s, u"pet"_s, now);
    // The one earlier recording plus 210 more, 211 in all, is cut to 200.
    QCOMPARE(service.recordedEventCount(), 200);
}

void UserEventServiceTest::acknowledgementRollsBackWhenTheFileCannotBeWritten()
{
    QTemporaryDir dir;
    UserEventService service(dir.path());
    const QDateTime now = local(2026, 3, 10, 9, 0);
    service.checkEnterEvents(now);
    const auto item = service.peekHighestPriorityReadyEvent(now, true);
    QVERIFY(item);
    // A folder in place of the file makes every save fail.
    QVERIFY(QFile::remove(dir.filePath(u"user_events.json"_s)));
    QVERIFY(QDir().mkpath(dir.filePath(u"user_events.json"_s)));
    // The failed save makes the acknowledgement return false and records nothing.
    QVERIFY(!service.acknowledgeReadyEvent(*item, now));
    QCOMPARE(service.recordedEventCount(), 0);
    // The item stays ready with its original sequence and readyAt, so the same copy can still
    // match once saving works again.
    const auto again = service.peekHighestPriorityReadyEvent(now, true);
    QVERIFY(again);
    QCOMPARE(again->readySequence, item->readySequence);
    QCOMPARE(again->readyAt, item->readyAt);
}

void UserEventServiceTest::contextFilesAndSegments()
{
    // Values are trimmed and percent-encoded, with spaces and slashes encoded and tilde kept, and
    // a blank value uses the -empty form: " u 1 " becomes account-value-u%201.
    QCOMPARE(UserEventService::contextPathSegment(u"account"_s, u" u 1 "_s), u"account-value-u%201"_s);
    QCOMPARE(UserEventService::contextPathSegment(u"pet"_s, u"   "_s), u"pet-empty"_s);
    QCOMPARE(UserEventService::contextPathSegment(u"pet"_s, u"a/b~c"_s), u"pet-value-a%2Fb~c"_s);
    QTemporaryDir dir;
    UserEventService service(dir.path());
    service.activateContext(u"u 1"_s, u"p1"_s);
    // The first real switch writes the empty context's file.
    QVERIFY(QFile::exists(dir.filePath(u"user_events.json"_s)));
    // A context's file lives under user_events/<account segment>/<pet segment>.json.
    QCOMPARE(service.storageFilePath(), dir.filePath(u"user_events/account-value-u%201/pet-value-p1.json"_s));
    service.checkEnterEvents(local(2026, 3, 10, 9, 0));
    const QString path = service.storageFilePath();
    const QDateTime modified = QFileInfo(path).lastModified();
    // Removing the file lets the next calls show whether any save took place.
    QFile::remove(path);
    service.activateContext(u"  u 1 "_s, u"p1  "_s); // same ids: nothing happens, nothing is written
    QVERIFY(!QFile::exists(path));
    // An empty pet id is a real switch, moving storage to pet-empty.json.
    service.activateContext(u"u 1"_s, QString());
    QCOMPARE(service.storageFilePath(), dir.filePath(u"user_events/account-value-u%201/pet-empty.json"_s));
    QVERIFY(QFile::exists(path)); // the old context was saved on the switch
    Q_UNUSED(modified)
}

void UserEventServiceTest::lenientLoading()
{
    QTemporaryDir dir;
    QJsonArray events;
    // 250 events exceed the limit of 200, and numeric fields are given as strings or with the
    // wrong type to check how loading converts them.
    for (int i = 0; i < 250; ++i)
        events.append(QJsonObject{{u"eventType"_s, QString::number(i)}});
    writeJson(dir.filePath(u"user_events.json"_s),
              {{u"events"_s, events},
               {u"systemLockStartedAt"_s, u"1234"_s},
               {u"lastOpenDate"_s, 17},
               {u"readySequence"_s, u"5"_s},
               {u"pendingEvents"_s,
                QJsonArray{QJsonObject{{u"eventName"_s, u"P1_久坐提醒"_s}, {u"readyAt"_s, u"100"_s}, {u"readySequence"_s, u"9"_s}},
                           QJsonObject{{u"eventName"_s, u"P2_宠物生日"_s}, {u"readyAt"_s, u"100"_s}, {u"readySequence"_s, u"0"_s}},
                           QJsonObject{{u"eventName"_s, u"P2_早起"_s}, {u"readyAt"_s, u"0"_s}, {u"readySequence"_s, u"3"_s}},
                           QJsonObject{{u"eventName"_s, u"P0_每日问好"_s}, {u"readyAt"_s, 100}, {u"readySequence"_s, 4}},
                           QJsonObject{{u"eventName"_s, u"Unknown"_s}, {u"readyAt"_s, u"100"_s}, {u"readySequence"_s, u"20"_s}}}}});
    UserEventService service(dir.path());
    // Only the newest 200 are kept, so the first remaining event is number 50.
    QCOMPARE(service.recordedEventCount(), 200);
    QCOMPARE(service.state().events.first().toObject().value(u"eventType"_s).toString(), u"50"_s);
    // The string "1234" is read as a number, while the number 17 is not taken as a date and
    // lastOpenDate is left empty.
    QCOMPARE(service.state().systemLockStartedAt, qint64(1234));
    QCOMPARE(service.state().lastOpenDate, QString());
    // Raised from the stored 5 to 9, the sequence of the one pending item that is kept; the
    // unknown name with sequence 20 does not count.
    QCOMPARE(service.state().readySequence, quint64(9));
    // Entries with a zero readyAt or zero sequence, the unknown name and the P0_每日问好 entry are all
    // dropped.
    QCOMPARE(readyNames(service), QStringList{u"P1_久坐提醒"_s});
}

void UserEventServiceTest::unreadableFileIsKeptAside_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("truncated") << QByteArray("{\"events\": [");
    QTest::newRow("not an object") << QByteArray("[1, 2]");
    // MaxFileBytes of padding plus the JSON around it makes the file larger than MaxFileBytes.
    QTest::newRow("oversized") << QByteArray("{\"pad\": \"" + QByteArray(UserEventService::MaxFileBytes, 'x') + "\"}");
}

void UserEventServiceTest::unreadableFileIsKeptAside()
{
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"user_events.json"_s);
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // The test expects the next save to first keep the original bytes in a file with the
    // .unreadable suffix and then write a fresh state in place.
    UserEventService service(dir.path());
    service.checkEnterEvents(local(2026, 3, 10, 9, 0));
    QFile aside(path + u".unreadable"_s);
    QVERIFY(aside.open(QIODevice::ReadOnly));
    // The copy kept aside must match byte for byte, so nothing of the damaged file is lost when it
    // is replaced.
    QCOMPARE(aside.readAll(), content);
    QCOMPARE(readJson(path).value(u"lastOpenDate"_s).toString(), u"2026-03-10"_s);
}

void UserEventServiceTest::clockJumpingBackADayMarksAgainOnlyOnANewDate()
{
    QTemporaryDir dir;
    UserEventService service(dir.path());
    const QDateTime now = local(2026, 3, 10, 9, 0);
    service.checkEnterEvents(now);
    // Taking the greeting empties the bucket, so what the next check marks can be seen on its own.
    QVERIFY(service.takeHighestPriorityReadyEvent(now, true));
    service.checkEnterEvents(now.addDays(-1)); // the clock jumped back: another date, one greeting
    QCOMPARE(readyNames(service), QStringList{u"P0_每日问好"_s});
    QVERIFY(service.takeHighestPriorityReadyEvent(now, true));
    service.checkEnterEvents(now.addDays(-1)); // same date again: nothing
    QVERIFY(readyNames(service).isEmpty());
    // A jump a day forward greets again but the gap of one day is no "long time no see".
    service.checkEnterEvents(now);
    QCOMPARE(readyNames(service), QStringList{u"P0_每日问好"_s});
}

// Runs with a core application object only, so no display is needed.
QTEST_GUILESS_MAIN(UserEventServiceTest)
#include "tst_user_event_service.moc"
