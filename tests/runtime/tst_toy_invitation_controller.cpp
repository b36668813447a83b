/*
 * Tests ToyInvitationController by driving it with explicit wall-clock times, a FakeRuntimeClock
 * for its timeouts and a temporary folder for its day file. Each test builds a Fixture that owns
 * the controller, a spy on its event signal and a log of its prepare, finished and accepted
 * signals, then calls update with a time and a fraction that sets the due time. The tests cover
 * how the due time is drawn, showing once per day per user, timeouts and suspension, suppression,
 * forced invitations and damaged or unwritable day files. Fixture::restart builds a new controller
 * over the same folder and clock, so only what was written to the file carries over.
 */
#include <runtime/ToyInvitationController.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTest>

#include "DamagedFiles.h"

namespace {

const QDate kDay(2026, 12, 13);

// Builds a time on kDay unless another day is given; the controller reads these times only through
// update, while its timeouts run on the fake clock.
QDateTime at(int h, int m = 0, int s = 0, QDate day = kDay)
{
    return QDateTime(day, QTime(h, m, s));
}

struct Fixture
{
    QTemporaryDir dir;
    FakeRuntimeClock clock;
    std::unique_ptr<ToyInvitationController> c;
    std::unique_ptr<QSignalSpy> events;
    QStringList log;

    Fixture() { restart(); }
    // Also used mid-test: the new controller and spy replace the old ones, so the event count
    // starts again from zero, while log keeps its entries.
    void restart()
    {
        c = std::make_unique<ToyInvitationController>(dir.path(), &clock);
        events = std::make_unique<QSignalSpy>(c.get(), &ToyInvitationController::event);
        QObject::connect(c.get(), &ToyInvitationController::prepareRequested, [this] { log << "prepare"; });
        QObject::connect(c.get(), &ToyInvitationController::finished, [this] { log << "finished"; });
        QObject::connect(c.get(), &ToyInvitationController::accepted, [this] { log << "accepted"; });
    }
    // The pet id is always "p1" and the fifth argument always true; tests that need another pet
    // call c->update directly.
    void update(const QDateTime &now, double fraction = 0.5, const QString &user = "u1",
                const QString &species = "dog", bool forced = false, bool eligible = true)
    {
        c->update(user, "p1", species, eligible, true, now, fraction, forced);
    }
    QString file() const { return QDir(dir.path()).filePath("toy-invitations.ini"); }
    // Reads the file through a fresh QSettings under the group userKey(user), so it shows what was
    // saved rather than what the controller holds in memory.
    QVariant stored(const QString &user, const QString &key) const
    {
        QSettings s(file(), QSettings::IniFormat);
        return s.value(ToyInvitationController::userKey(user) + "/" + key);
    }
    QString lastEvent() const { return events->isEmpty() ? QString() : events->last().at(0).toString(); }
    // Only valid after at least one event has been recorded.
    QJsonObject lastFields() const { return events->last().at(1).toJsonObject(); }
    // Runs one invitation up to the bubble having shown it.
    void showNow(const QDateTime &now)
    {
        update(now, 0.0);
        QVERIFY(c->active());
        c->greetingStarted();
        c->presented();
    }
};

} // namespace

class TestToyInvitationController : public QObject
{
    Q_OBJECT

private slots:
    // The rows imply a window from 14:00 to 18:00: the due time is the later of now and 14:00,
    // plus fraction times what is left until 18:00. For 15:30 and 0.5, that is 15:30 plus half of
    // 2.5 hours, giving 16:45. NaN is treated as 0.5, 1.0 is held just below 1, a negative value
    // counts as 0, and from 18:00 on nothing is drawn.
    void drawsDueTime_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<double>("fraction");
        QTest::addColumn<QDateTime>("due");
        QTest::newRow("15:30, 0.5") << at(15, 30) << 0.5 << at(16, 45);
        QTest::newRow("10:00, 0.25") << at(10) << 0.25 << at(15);
        QTest::newRow("not a number") << at(10) << qQNaN() << at(16);
        QTest::newRow("above range") << at(10) << 1.0 << at(14).addMSecs(qint64(0.999999 * 4 * 3600000));
        QTest::newRow("negative") << at(10) << -0.2 << at(14);
        QTest::newRow("18:00 draws nothing") << at(18) << 0.5 << QDateTime();
    }
    // The draw is saved to the file at once, and no row's due time has arrived yet, so nothing is
    // active.
    void drawsDueTime()
    {
        QFETCH(QDateTime, now);
        QFETCH(double, fraction);
        QFETCH(QDateTime, due);
        Fixture f;
        f.update(now, fraction);
        QCOMPARE(f.c->nextDue(), due);
        QCOMPARE(f.stored("u1", "due").toDateTime(), due);
        QVERIFY(!f.c->active());
    }

    // One second before the due time nothing starts; at the due time prepare is logged exactly
    // once. The bubble only becomes visible after greetingStarted, and accept emits finished
    // before accepted.
    void fullInvitationIsShownOncePerDay()
    {
        Fixture f;
        f.update(at(15, 30), 0.5);
        f.update(at(16, 44, 59));
        QVERIFY(!f.c->active());
        QSignalSpy changed(f.c.get(), &ToyInvitationController::changed);
        f.update(at(16, 45));
        QVERIFY(f.c->active());
        QCOMPARE(f.log, QStringList{"prepare"});
        QVERIFY(!f.c->visible());
        f.c->greetingStarted();
        QVERIFY(f.c->visible());
        f.c->presented();
        f.c->presented(); // acts once
        QCOMPARE(f.events->count(), 1);
        QCOMPARE(f.lastEvent(), QString("toy_invite_show"));
        const QJsonObject expected{{"uid", "u1"}, {"pet_id", "p1"}, {"pet_type", "dog"}, {"mode", "active"},
                                   {"toy_type", "frisbee"}, {"source", "active_invite"}, {"reason", ""}};
        QCOMPARE(f.lastFields(), expected);
        QCOMPARE(f.stored("u1", "shown").toDate(), kDay);

        f.c->accept();
        QCOMPARE(f.lastEvent(), QString("toy_invite_click"));
        QCOMPARE(f.log, (QStringList{"prepare", "finished", "accepted"}));
        QVERIFY(!f.c->active());

        f.update(at(17));
        QVERIFY(!f.c->active());
        f.restart(); // the day record survives a restart
        f.update(at(17, 30));
        QVERIFY(f.c->shownToday());
        QVERIFY(!f.c->active());
        // Fraction 0.0 at 15:00 on the next day puts the due time at once.
        f.update(at(15, 0, 0, kDay.addDays(1)), 0.0); // a new day draws again
        QVERIFY(!f.c->shownToday());
        QVERIFY(f.c->active());
    }

    void catInvitationReportsTheCatWand()
    {
        Fixture f;
        f.update(at(14), 0.0, "u1", "cat");
        f.c->greetingStarted();
        f.c->presented();
        QCOMPARE(f.lastFields().value("toy_type").toString(), QString("cat_wand"));
        QCOMPARE(f.lastFields().value("pet_type").toString(), QString("cat"));
    }

    // A cancel before the bubble is shown reports nothing and moves the due time one minute later,
    // at 16:01.
    void cancelledBeforeShownRetriesAMinuteLater()
    {
        Fixture f;
        f.update(at(14), 0.5); // due 16:00
        f.update(at(16));
        QVERIFY(f.c->active());
        f.c->cancel("action_unavailable");
        QCOMPARE(f.events->count(), 0);
        QCOMPARE(f.c->nextDue(), at(16, 1));
        QCOMPARE(f.stored("u1", "due").toDateTime(), at(16)); // memory only
        f.update(at(16, 0, 59));
        QVERIFY(!f.c->active());
        f.update(at(16, 1));
        QVERIFY(f.c->active());
        f.c->cancel("x");
        f.restart(); // the stored due time applies again after a restart
        f.update(at(16, 1, 30));
        QCOMPARE(f.c->nextDue().date(), kDay);
        QVERIFY(f.c->nextDue() >= at(16, 1, 30)); // the stored 16:00 is past: a new draw
    }

    // After a restart at 15:00 with fraction 0.0, a fresh draw would give 15:00, so getting 16:00
    // shows the saved due time was used.
    void storedDueSurvivesRestartOnlyWhileAhead()
    {
        Fixture f;
        f.update(at(10), 0.5); // 16:00
        f.restart();
        f.update(at(15), 0.0);
        QCOMPARE(f.c->nextDue(), at(16));
        f.restart();
        f.update(at(17), 0.0);
        QCOMPARE(f.c->nextDue(), at(17)); // past: drawn anew from now
    }

    // An invitation that is never shown ends after 30000 ms and reports nothing; once shown, it
    // ends after 10000 more ms and reports an ignore with reason "timeout".
    void timeoutsCancelWithTheirReasons()
    {
        Fixture f;
        f.update(at(14), 0.0);
        QVERIFY(f.c->active());
        f.clock.advance(29999);
        QVERIFY(f.c->active());
        f.clock.advance(1);
        QVERIFY(!f.c->active());
        QCOMPARE(f.events->count(), 0); // never shown: not reported

        f.update(at(14, 1)); // retry a minute after the last update
        QVERIFY(f.c->active());
        f.c->greetingStarted();
        f.c->presented();
        f.clock.advance(9999);
        QVERIFY(f.c->active());
        f.clock.advance(1);
        QCOMPARE(f.lastEvent(), QString("toy_invite_ignore"));
        QCOMPARE(f.lastFields().value("reason").toString(), QString("timeout"));
    }

    // The 20000 ms before suspension count; the 100000 ms while suspended do not. After resuming,
    // 10000 ms make up the 30000 ms limit.
    void suspensionFreezesTheTimeout()
    {
        Fixture f;
        f.update(at(14), 0.0);
        f.clock.advance(20000);
        f.c->setSuspended(true);
        QVERIFY(!f.c->visible());
        f.clock.advance(100000);
        f.update(at(14, 5)); // same context while suspended: nothing happens
        QVERIFY(f.c->active());
        f.c->setSuspended(false);
        f.clock.advance(9999);
        QVERIFY(f.c->active());
        f.clock.advance(1);
        QVERIFY(!f.c->active());
    }

    // An invitation shown at 17:59:59 ends when an update arrives at 18:00, the end of the window.
    void endOfWindowSuppressesARunningInvitation()
    {
        Fixture f;
        f.showNow(at(17, 59, 59));
        QVERIFY(f.c->active());
        f.update(at(18));
        QVERIFY(!f.c->active());
        QCOMPARE(f.lastEvent(), QString("toy_invite_ignore"));
        QCOMPARE(f.lastFields().value("reason").toString(), QString("suppressed"));
    }

    void suppression_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("species");
        QTest::addColumn<bool>("eligible");
        QTest::addColumn<bool>("toyAvailable");
        QTest::newRow("not eligible") << "u1" << "dog" << false << true;
        QTest::newRow("toy busy") << "u1" << "dog" << true << false;
        QTest::newRow("signed out") << "" << "dog" << true << true;
        QTest::newRow("species case") << "u1" << "Cat" << true << true;
        QTest::newRow("other species") << "u1" << "bird" << true << true;
    }
    // Fraction 0.0 at 17:00 would put the due time at once, so staying inactive comes from the
    // row's condition alone. "Cat" is refused while "cat" is accepted elsewhere, so the species
    // match is case-sensitive.
    void suppression()
    {
        QFETCH(QString, user);
        QFETCH(QString, species);
        QFETCH(bool, eligible);
        QFETCH(bool, toyAvailable);
        Fixture f;
        f.c->setToyAvailable(toyAvailable);
        f.update(at(17), 0.0, user, species, false, eligible);
        QVERIFY(!f.c->active());
        f.update(at(17), 0.0, user, species, true, eligible); // not even forced
        QVERIFY(!f.c->active());
    }

    // A new pet id while shown cancels with "context_changed".
    void contextChangeAndToyBusyCancel()
    {
        Fixture f;
        f.showNow(at(14));
        f.c->update("u1", "p2", "dog", true, true, at(14, 0, 1), 0.5, false);
        QCOMPARE(f.lastFields().value("reason").toString(), QString("context_changed"));
        QVERIFY(!f.c->active());
        QVERIFY(f.c->shownToday()); // same user and day: the day record stays
    }

    // Forcing starts an invitation at 20:00, after the window and after today's invitation was
    // already shown. A forced run emits no events of its own, but accept still emits accepted.
    void forcedInvitationIgnoresScheduleAndReportsNothing()
    {
        Fixture f;
        f.showNow(at(15)); // today's invitation already shown
        f.c->accept();
        const int before = int(f.events->count());
        f.update(at(20), 0.5, "u1", "dog", true);
        QVERIFY(f.c->active());
        f.update(at(21)); // not forced, outside the window, but a forced one keeps running
        QVERIFY(f.c->active());
        f.c->greetingStarted();
        f.c->presented();
        f.c->accept();
        QCOMPARE(f.events->count(), before);
        QCOMPARE(f.log.last(), QString("accepted"));
    }

    // The day record is kept per user: u2 gets its own draw even though u1 was already shown
    // today. userKey is always 64 characters, even for an empty user.
    void recordsArePerUser()
    {
        Fixture f;
        f.showNow(at(14));
        f.c->accept();
        f.update(at(14, 30), 0.0, "u2");
        QVERIFY(!f.c->shownToday());
        QVERIFY(f.c->active());
        QVERIFY(f.stored("u2", "shown").isNull());
        QCOMPARE(f.stored("u1", "shown").toDate(), kDay);
        QCOMPARE(ToyInvitationController::userKey("u1"), QString("bb82030dbc2bcaba32a90bf2e207a84a856fc5f033b77c480836ab6f77f40f19"));
        QCOMPARE(ToyInvitationController::userKey("").size(), 64);
    }

    // Lines it cannot read are ignored: no shown date is found, and the due time is drawn anew
    // from 14:00 with fraction 0.0.
    void foreignOrUnwritableFile()
    {
        Fixture f;
        {
            QFile file(f.file());
            QVERIFY(file.open(QIODevice::WriteOnly));
            const QByteArray group = ToyInvitationController::userKey("u1").toLatin1();
            file.write("garbage without a group\n[" + group + "]\nshown=not a date\ndue=@Variant(\\xff\\xff)\n\x01\x02\n");
        }
        f.restart();
        f.update(at(14), 0.0);
        QVERIFY(!f.c->shownToday());
        QCOMPARE(f.c->nextDue(), at(14));
        QVERIFY(f.c->active());

        // A data root whose file is a directory: the shown date cannot be written; the invitation goes on.
        Fixture g;
        // A folder where the file should be makes saving fail; the test expects the
        // "quota_save_failed" warning, while the shown state stays in memory.
        QVERIFY(QDir(g.dir.path()).mkdir("toy-invitations.ini"));
        g.restart();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("quota_save_failed"));
        g.showNow(at(14));
        QVERIFY(g.c->active());
        QVERIFY(g.c->shownToday());
        QCOMPARE(g.lastEvent(), QString("toy_invite_show"));
    }

    // The day file replaced by a damaged entry: the invitation still runs; a link, FIFO, folder
    // or huge file is left as it is (the file a link names keeps its bytes), an empty or
    // truncated one is rewritten.
    void damagedDayFile_data() { damaged::addRows(QStringLiteral("toy-invitations.ini")); }
    // Kinds refused as entries must keep their fingerprint, other kinds must hold the new shown
    // date, and a link's outside target must keep its bytes.
    void damagedDayFile()
    {
        QFETCH(int, kind);
        Fixture f;
        QTemporaryDir outsideDir;
        const QString outside = outsideDir.filePath("precious.ini");
        // A well-formed group for u1, handed to plant for the kinds that use it.
        const QByteArray valid = "[" + ToyInvitationController::userKey("u1").toLatin1() + "]\nnext=1\n";
        QVERIFY(damaged::plant(f.file(), damaged::Kind(kind), valid, outside));
        const QByteArray before = damaged::fingerprint(f.file());
        f.restart();
        f.showNow(at(14));
        QVERIFY(f.c->active());
        QCOMPARE(f.lastEvent(), QString("toy_invite_show"));
        if (damaged::refusedAsEntry(damaged::Kind(kind)))
            QCOMPARE(damaged::fingerprint(f.file()), before);
        else
            QCOMPARE(f.stored("u1", "shown").toDate(), kDay);
        if (damaged::Kind(kind) == damaged::Kind::OutsideLink)
            QCOMPARE(damaged::readBytes(outside), damaged::outsideBytes());
    }

    // failOnWarning fails the test on any "quota_save_failed" warning, so replacing the damaged
    // file must go through without one, and both shown and due must then be readable.
    void damagedFileIsRewrittenWithoutAFalseAlarm()
    {
        Fixture f;
        {
            QFile file(f.file());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("\x01\x02 not a settings file\n[");
        }
        f.restart();
        QTest::failOnWarning(QRegularExpression("quota_save_failed"));
        f.showNow(at(15));
        QCOMPARE(f.stored("u1", "shown").toDate(), kDay);
        QVERIFY(f.stored("u1", "due").toDateTime().isValid());
    }

    // accept does nothing while suspended, and once the toy is unavailable the shown invitation
    // reports the cancel reason "toy_busy". reportSummonFailure emits summonFailed exactly once.
    void acceptNeedsTheToy()
    {
        Fixture f;
        f.showNow(at(14));
        f.c->setSuspended(true);
        f.c->accept();
        QVERIFY(f.c->active());
        f.c->setSuspended(false);
        f.c->setToyAvailable(false); // cancels with "toy_busy"
        QCOMPARE(f.lastFields().value("reason").toString(), QString("toy_busy"));
        QSignalSpy failed(f.c.get(), &ToyInvitationController::summonFailed);
        f.c->reportSummonFailure();
        QCOMPARE(failed.count(), 1);
    }
};

QTEST_GUILESS_MAIN(TestToyInvitationController)
#include "tst_toy_invitation_controller.moc"
