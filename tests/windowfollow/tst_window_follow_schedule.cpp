/*
 * Exercises WindowFollowSchedule, which decides from repeated consider() calls when a followed
 * window has stayed still long enough to arm a perch, and which records presentations, a daily
 * count and a cooldown in a small JSON state file. Each test gets a fresh QTemporaryDir from
 * init(), so the state file starts absent unless a test creates it with writeFile(). Calls go
 * consider() until it reports armed, then presented() and ended(), and the tests check both the
 * in-memory getters and the bytes on disk. Later tests feed malformed, future-dated, symlinked or
 * FIFO state files and check that the schedule refuses them or rewrites a fresh state on first
 * use.
 */
#include <windowfollow/WindowFollowSchedule.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// Builds a window target whose default frame is the one every still sequence repeats; passing
// another frame is how a test simulates a change.
WindowPlacement::Target target(const QRectF &frame = QRectF(100, 200, 800, 600))
{
    WindowPlacement::Target t;
    t.kind = WindowPlacement::TargetKind::Window;
    t.frame = frame;
    t.available = QRectF(0, 0, 1920, 1040);
    t.window = 42;
    t.processId = 7;
    return t;
}

// Wall-clock base; run() adds the same milliseconds to it as to the monotonic time, so both clocks
// advance together.
const QDateTime Noon(QDate(2026, 12, 13), QTime(12, 0));
const QRectF Unit(0, 0, 1, 1);

// Produces a six-member state file with keys in sorted order, the same layout the schedule is
// expected to write byte for byte; the defaults give a count of one, not displayed, and no
// cooldown.
QByteArray validFile(qint64 lastWall, bool displayed = false, qint64 cooldown = 0, const QString &day = "2026-12-13")
{
    return QStringLiteral("{\"cooldown_until\":%1,\"count\":1,\"day\":\"%2\",\"displayed\":%3,\"last_wall\":%4,"
                          "\"version\":1}")
        .arg(cooldown)
        .arg(day, displayed ? "true" : "false")
        .arg(lastWall)
        .toUtf8();
}

} // namespace

class WindowFollowScheduleTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void armsAfterThirtyStillSeconds();
    void gapOrChangeStartsOver_data();
    void gapOrChangeStartsOver();
    void allowedLateArmsAtOnce();
    void presentCountEndAndCooldown();
    void endBeforePresentationLeavesNoCooldown();
    void readsStrictly_data();
    void readsStrictly();
    void unfinishedPerchGetsItsCooldown();
    void damagedFileRepairsItself();
    void futureDatedFileRepairsItself();
    void linkIsNeverWritten();
    void fifoNeverBlocks();

private:
    // The state file sits in a subdirectory that does not exist until writeFile() or the schedule
    // creates it.
    QString path() const { return m_dir->filePath(QStringLiteral("qt_client/window-follow.json")); }
    void writeFile(const QByteArray &data)
    {
        // The parent directory must exist first, since QFile cannot create a file whose directory
        // is missing.
        QDir().mkpath(QFileInfo(path()).absolutePath());
        QFile file(path());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(data);
    }
    QByteArray readFile() const
    {
        QFile file(path());
        // An absent or unreadable file reads as empty, which lets tests compare against the bytes
        // they wrote.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Calls every 1000 ms from `from` to `to` (inclusive) with one target; the last answer.
    bool run(WindowFollowSchedule &schedule, qint64 from, qint64 to, bool allowed = true,
             const QDateTime &wall = Noon)
    {
        bool armed = false;
        // Steps of exactly 1000 ms never exceed the largest gap that still counts as continuous
        // (see gapOrChangeStartsOver).
        for (qint64 t = from; t <= to; t += 1000)
            armed = schedule.consider(target(), 256, allowed, t, wall.addMSecs(t), Unit, WindowPerchGeometry());
        return armed;
    }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void WindowFollowScheduleTest::init()
{
    // A new directory per test function keeps any state file from carrying over.
    m_dir = std::make_unique<QTemporaryDir>();
}

void WindowFollowScheduleTest::armsAfterThirtyStillSeconds()
{
    WindowFollowSchedule schedule(path());
    // With no file present the schedule starts out with trusted() true.
    QVERIFY(schedule.trusted());
    QVERIFY(!run(schedule, 0, 29000));
    // 29999 ms of stillness is one millisecond short; 30000 is the first time that arms.
    QVERIFY(!schedule.consider(target(), 256, true, 29999, Noon.addMSecs(29999), Unit, WindowPerchGeometry()));
    QVERIFY(schedule.consider(target(), 256, true, 30000, Noon.addMSecs(30000), Unit, WindowPerchGeometry()));
    QCOMPARE(schedule.stage(), WindowFollowSchedule::Stage::Armed);
    // Armed: nothing more until the perch is presented or ended.
    QVERIFY(!run(schedule, 31000, 70000));
    // Arming alone writes nothing; the file appears only once a perch is presented or, after a
    // presentation, ended.
    QVERIFY(!QFile::exists(path()));
}

void WindowFollowScheduleTest::gapOrChangeStartsOver_data()
{
    QTest::addColumn<qint64>("gap");
    QTest::addColumn<QRectF>("changed");
    QTest::addColumn<double>("extent");
    QTest::addColumn<bool>("armsAt30");
    const QRectF same(100, 200, 800, 600);
    // A gap of exactly 1000 ms between calls keeps the still time; 1001 ms, a frame one pixel
    // wider, or a different extent restarts it, and then 30 s cannot be reached again by 30500.
    QTest::newRow("1000 ms gap keeps it") << qint64(1000) << same << 256.0 << true;
    QTest::newRow("1001 ms gap restarts") << qint64(1001) << same << 256.0 << false;
    QTest::newRow("one pixel wider") << qint64(1000) << QRectF(100, 200, 801, 600) << 256.0 << false;
    QTest::newRow("other extent") << qint64(1000) << same << 255.0 << false;
}

void WindowFollowScheduleTest::gapOrChangeStartsOver()
{
    QFETCH(qint64, gap);
    QFETCH(QRectF, changed);
    QFETCH(double, extent);
    QFETCH(bool, armsAt30);
    WindowFollowSchedule schedule(path());
    run(schedule, 0, 10000);
    // The odd call comes gap ms after the 10 s run; in the changed rows the loop's return to the
    // default target is itself a second change, so any restart puts the earliest arm well past
    // 30500.
    const qint64 t = 10000 + gap;
    QVERIFY(!schedule.consider(target(changed), extent, true, t, Noon.addMSecs(t), Unit, WindowPerchGeometry()));
    bool armed = false;
    for (qint64 at = t + 1000; at <= 30500 && !armed; at += 1000)
        armed = schedule.consider(target(), 256, true, at, Noon.addMSecs(at), Unit, WindowPerchGeometry());
    QCOMPARE(armed, armsAt30);
}

void WindowFollowScheduleTest::allowedLateArmsAtOnce()
{
    WindowFollowSchedule schedule(path());
    // Sixty still seconds while not allowed never arm, but the still time keeps counting, so the
    // first allowed call arms at once.
    QVERIFY(!run(schedule, 0, 60000, false));
    QVERIFY(schedule.consider(target(), 256, true, 60500, Noon.addMSecs(60500), Unit, WindowPerchGeometry()));
}

void WindowFollowScheduleTest::presentCountEndAndCooldown()
{
    WindowFollowSchedule schedule(path());
    QVERIFY(run(schedule, 0, 30000));
    const QDateTime shown = Noon.addSecs(40);
    QVERIFY(schedule.presented(shown));
    QVERIFY(schedule.presented(shown.addSecs(1))); // twice: counted once
    QCOMPARE(schedule.count(), 1);
    const QJsonObject written = QJsonDocument::fromJson(readFile()).object();
    // The file must match exactly: sorted keys, no whitespace, displayed true and last_wall at the
    // first presentation's wall time, not the repeated one.
    QCOMPARE(readFile(), QStringLiteral("{\"cooldown_until\":0,\"count\":1,\"day\":\"2026-12-13\",\"displayed\":true,"
                                        "\"last_wall\":%1,\"version\":1}")
                             .arg(shown.toMSecsSinceEpoch())
                             .toUtf8());

    const QDateTime end = shown.addSecs(60);
    schedule.ended(end);
    // Ending after a presentation starts a 600000 ms cooldown from the end's wall time and moves
    // last_wall there.
    QCOMPARE(schedule.cooldownUntil(), end.toMSecsSinceEpoch() + 600000);
    QCOMPARE(schedule.lastWall(), end.toMSecsSinceEpoch());
    QVERIFY(readFile().contains("\"displayed\":false"));

    // Within the cooldown nothing arms, however long the window stays still.
    const qint64 base = 200000;
    // Monotonic base maps to the end's wall time, so the cooldown expires at monotonic base +
    // 600000; this first run stops 100 s short of it.
    const QDateTime wallBase = end.addMSecs(-base);
    QVERIFY(!run(schedule, base, base + 500000, true, wallBase));
    // This run spans the expiry; if it armed before its last call, later consider() calls return
    // false, hence the stage check.
    QVERIFY(run(schedule, base + 501000, base + 601000, true, wallBase) || schedule.stage() == WindowFollowSchedule::Stage::Armed);

    // A second perch the same day counts 2; the first of the next day counts 1.
    QVERIFY(schedule.presented(end.addSecs(700)));
    QCOMPARE(schedule.count(), 2);
    schedule.ended(end.addSecs(701));
    WindowFollowSchedule nextDay(path());
    // A new schedule on the same file reloads the persisted count of 2.
    QCOMPARE(nextDay.count(), 2);
    const QDateTime tomorrow = Noon.addDays(1);
    QVERIFY(run(nextDay, 0, 30000, true, tomorrow.addMSecs(-0)));
    QVERIFY(nextDay.presented(tomorrow.addSecs(31)));
    // The first presentation on a later day resets the count to 1 and records that day.
    QCOMPARE(nextDay.count(), 1);
    QCOMPARE(nextDay.day(), tomorrow.date());

    // An end with a clock earlier than the presentation runs the cooldown from the presentation.
    const qint64 presentedAt = nextDay.lastWall();
    nextDay.ended(tomorrow);
    // tomorrow is 31 s before the presentation, so last_wall is not moved backward.
    QCOMPARE(nextDay.lastWall(), presentedAt);
    QCOMPARE(nextDay.cooldownUntil(), presentedAt + 600000);
}

void WindowFollowScheduleTest::endBeforePresentationLeavesNoCooldown()
{
    WindowFollowSchedule schedule(path());
    QVERIFY(run(schedule, 0, 30000));
    // Ending while only armed, never presented, returns to Idle with no cooldown and no file
    // write.
    schedule.ended(Noon.addSecs(31));
    QCOMPARE(schedule.stage(), WindowFollowSchedule::Stage::Idle);
    QCOMPARE(schedule.cooldownUntil(), 0);
    QVERIFY(!QFile::exists(path()));
    QVERIFY(!schedule.presented(Noon.addSecs(32))); // not armed
    // Nothing blocks a fresh arm: 30 still seconds starting at 40000 arm by 70000.
    QVERIFY(run(schedule, 40000, 70000));
}

void WindowFollowScheduleTest::readsStrictly_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("trusted");
    const qint64 wall = Noon.toMSecsSinceEpoch();
    const QByteArray valid = validFile(wall);
    QTest::newRow("valid") << valid << true;
    // 4096 bytes is the largest accepted size; trailing spaces keep the JSON valid so only the
    // size differs between these two rows.
    QTest::newRow("exactly 4096 bytes") << valid + QByteArray(4096 - valid.size(), ' ') << true;
    QTest::newRow("4097 bytes") << valid + QByteArray(4097 - valid.size(), ' ') << false;
    // Each remaining row breaks one rule: an extra member, a wrong version value or type, a count
    // that is fractional, negative or beyond 32-bit int, a zero last_wall, a non-boolean
    // displayed, an impossible date, a negative cooldown, or data that is not a JSON object.
    QTest::newRow("seventh member") << QByteArray(valid).replace("{", "{\"extra\":1,") << false;
    QTest::newRow("version 2") << QByteArray(valid).replace("\"version\":1", "\"version\":2") << false;
    QTest::newRow("version as text") << QByteArray(valid).replace("\"version\":1", "\"version\":\"1\"") << false;
    QTest::newRow("count 1.5") << QByteArray(valid).replace("\"count\":1", "\"count\":1.5") << false;
    QTest::newRow("count -1") << QByteArray(valid).replace("\"count\":1", "\"count\":-1") << false;
    QTest::newRow("count too large") << QByteArray(valid).replace("\"count\":1", "\"count\":2147483648") << false;
    QTest::newRow("last_wall 0") << validFile(0) << false;
    QTest::newRow("displayed 0") << QByteArray(valid).replace("\"displayed\":false", "\"displayed\":0") << false;
    QTest::newRow("invalid day") << validFile(wall, false, 0, "2026-13-01") << false;
    QTest::newRow("negative cooldown") << validFile(wall, false, -5) << false;
    QTest::newRow("not an object") << QByteArray("[1,2,3,4,5,6]") << false;
    QTest::newRow("not JSON") << QByteArray("{\"version\":1,") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void WindowFollowScheduleTest::readsStrictly()
{
    QFETCH(QByteArray, data);
    QFETCH(bool, trusted);
    writeFile(data);
    WindowFollowSchedule schedule(path());
    QCOMPARE(schedule.trusted(), trusted);
    if (trusted) {
        QCOMPARE(schedule.count(), 1);
        QCOMPARE(schedule.cooldownUntil(), 0);
    } else {
        QCOMPARE(schedule.count(), 0);
        QVERIFY(!schedule.presented(Noon));
        // A refused file keeps its bytes until a call uses the schedule; damagedFileRepairsItself
        // covers the rewrite.
        QCOMPARE(readFile(), data); // left as it was until the schedule is used
    }
}

void WindowFollowScheduleTest::unfinishedPerchGetsItsCooldown()
{
    // Last presentation 5 s before now and still marked displayed, as if a perch was shown and
    // never ended.
    const qint64 lastWall = Noon.toMSecsSinceEpoch() - 5000;
    writeFile(validFile(lastWall, true));
    WindowFollowSchedule schedule(path());
    QCOMPARE(schedule.stage(), WindowFollowSchedule::Stage::Unfinished);
    // The first consider() closes the unfinished perch with a cooldown from now, not from
    // last_wall, and returns to Idle without arming.
    QVERIFY(!schedule.consider(target(), 256, true, 0, Noon, Unit, WindowPerchGeometry()));
    QCOMPARE(schedule.stage(), WindowFollowSchedule::Stage::Idle);
    const QJsonObject written = QJsonDocument::fromJson(readFile()).object();
    QCOMPARE(written.value("cooldown_until").toInteger(), Noon.toMSecsSinceEpoch() + 600000);
    QCOMPARE(written.value("displayed").toBool(true), false);
}

void WindowFollowScheduleTest::damagedFileRepairsItself()
{
    // Truncated JSON, so the constructor refuses it.
    writeFile("{\"version\":1,\"day\":");
    WindowFollowSchedule schedule(path());
    QVERIFY(!schedule.trusted());
    // The first use rewrites a fresh state whose cooldown runs from now.
    QVERIFY(!schedule.consider(target(), 256, true, 0, Noon, Unit, WindowPerchGeometry()));
    QVERIFY(schedule.trusted());
    // The repair sets the cooldown to now + 600000 and persists it, as the second reader shows.
    QCOMPARE(schedule.cooldownUntil(), Noon.toMSecsSinceEpoch() + 600000);
    WindowFollowSchedule reread(path());
    QVERIFY(reread.trusted());
    QCOMPARE(reread.cooldownUntil(), Noon.toMSecsSinceEpoch() + 600000);
    // No perch inside that cooldown; one after it.
    QVERIFY(!run(schedule, 1000, 590000));
    QVERIFY(run(schedule, 591000, 640000) || schedule.stage() == WindowFollowSchedule::Stage::Armed);
}

void WindowFollowScheduleTest::futureDatedFileRepairsItself()
{
    const QDateTime future = Noon.addYears(3);
    // last_wall and cooldown three years ahead pass every format check, so the file is accepted at
    // load.
    writeFile(validFile(future.toMSecsSinceEpoch(), false, future.toMSecsSinceEpoch() + 600000, "2029-12-13"));
    WindowFollowSchedule schedule(path());
    QVERIFY(schedule.trusted());
    QVERIFY(!schedule.consider(target(), 256, true, 0, Noon, Unit, WindowPerchGeometry()));
    // On first use a last_wall later than now is pulled back to now, with cooldown and day
    // recomputed from it.
    QCOMPARE(schedule.lastWall(), Noon.toMSecsSinceEpoch());
    QCOMPARE(schedule.cooldownUntil(), Noon.toMSecsSinceEpoch() + 600000);
    QCOMPARE(schedule.day(), Noon.date());
    QVERIFY(readFile().contains("\"day\":\"2026-12-13\""));
    QVERIFY(run(schedule, 600000, 640000) || schedule.stage() == WindowFollowSchedule::Stage::Armed);
}

void WindowFollowScheduleTest::linkIsNeverWritten()
{
    const QString elsewhere = m_dir->filePath(QStringLiteral("elsewhere.json"));
    {
        QFile file(elsewhere);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(validFile(Noon.toMSecsSinceEpoch()));
    }
    QDir().mkpath(QFileInfo(path()).absolutePath());
    // The state path becomes a symlink to a valid file.
    QVERIFY(QFile::link(elsewhere, path()));
    WindowFollowSchedule schedule(path());
    // A link is refused even when its target holds a valid state, and stays refused after use.
    QVERIFY(!schedule.trusted());
    QVERIFY(!run(schedule, 0, 40000));
    QVERIFY(!schedule.trusted());
    // Neither the link nor its target is replaced or rewritten.
    QVERIFY(QFileInfo(path()).isSymLink());
    QFile file(elsewhere);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), validFile(Noon.toMSecsSinceEpoch()));
}

void WindowFollowScheduleTest::fifoNeverBlocks()
{
    QDir().mkpath(QFileInfo(path()).absolutePath());
    // Opening a FIFO for reading blocks until a writer appears, so construction and each
    // consider() must return without that open hanging.
    QCOMPARE(::mkfifo(QFile::encodeName(path()).constData(), 0600), 0);
    WindowFollowSchedule schedule(path());
    QVERIFY(!schedule.trusted());
    QVERIFY(!run(schedule, 0, 40000));
    // The FIFO was not replaced by a regular file.
    QVERIFY(!QFileInfo(path()).isFile());
}

QTEST_MAIN(WindowFollowScheduleTest)
#include "tst_window_follow_schedule.moc"
