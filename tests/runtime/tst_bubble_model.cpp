/*
 * Checks BubbleModel's timeline against a fake clock: text types at one UTF-16 code unit every 50
 * ms, dwells, fades for 300 ms and then hides. The fixture's clock drives every timer, so each
 * test moves time forward with at() and reads the displayed text, opacity and visibility at exact
 * instants. Countdown tests also check the revision that showCountdown returns against the one
 * countdownFinished carries, and how pause and resume keep the rest of a typing run, a dwell or a
 * hold. A test's clock ends with no timers left once the bubble is dismissed.
 */
#include <runtime/BubbleModel.h>

#include <QSignalSpy>
#include <QTest>

namespace {

// Builds the clock before the bubble and the bubble before the spy, in member order, because each
// of the later members takes the address of an earlier one.
struct Fixture
{
    FakeRuntimeClock clock;
    BubbleModel bubble{&clock};
    QSignalSpy finished{&bubble, &BubbleModel::countdownFinished};

    void at(qint64 t) { clock.advanceTo(t); }
    QString text() const { return bubble.displayText(); }
};

// The countdown sentence. Its commas are single code units, so it is 12 units long, which the
// countdown timing below counts on.
const QString kCountdown = QStringLiteral("3，2，1，我要变身啦～");

} // namespace

class TestBubbleModel : public QObject
{
    Q_OBJECT

private slots:
    void countdownTextIsTwelveCodeUnits()
    {
        QCOMPARE(BubbleModel::countdownText(), kCountdown);
        QCOMPARE(kCountdown.size(), 12);
    }

    // Trace: 'a' appears at 50 and 'b' at 100. The default dwell of 5000 ms starts after the last
    // character, so the fade starts at 5100 and the bubble hides 300 ms later, at 5400. On hiding,
    // the text clears and the opacity goes back to 1.
    void typesDwellsFadesAndDismisses()
    {
        Fixture f;
        QSignalSpy changed(&f.bubble, &BubbleModel::stateChanged);
        f.bubble.show("ab");
        QVERIFY(f.bubble.visible());
        QCOMPARE(f.bubble.opacity(), 1.0);
        f.at(49);
        QCOMPARE(f.text(), QString());
        f.at(50);
        QCOMPARE(f.text(), QString("a"));
        f.at(100);
        QCOMPARE(f.text(), QString("ab"));
        f.at(5099);
        QCOMPARE(f.bubble.opacity(), 1.0);
        f.at(5100);
        QCOMPARE(f.bubble.opacity(), 0.0);
        QVERIFY(f.bubble.visible());
        f.at(5399);
        QVERIFY(f.bubble.visible());
        f.at(5400);
        QVERIFY(!f.bubble.visible());
        QCOMPARE(f.text(), QString());
        QCOMPARE(f.bubble.opacity(), 1.0);
        QCOMPARE(changed.count(), 5); // show, two characters, fade, dismiss
        QCOMPARE(f.clock.activeTimerCount(), 0);
    }

    // The dwell runs from the end of typing. Negative and NaN values give no dwell, and 2.4996 s
    // rounds to 2500 ms. 1e300 clamps to the largest int of milliseconds. One character ends
    // typing at 50, so the fade starts at 1050.
    void dwellDuration_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<qint64>("fadeAt");
        QTest::newRow("empty text, 2 s") << QString() << 2.0 << qint64(2000);
        QTest::newRow("negative") << QString() << -3.0 << qint64(0);
        QTest::newRow("rounded") << QString() << 2.4996 << qint64(2500);
        QTest::newRow("not a number") << QString() << qQNaN() << qint64(0);
        QTest::newRow("huge") << QString() << 1e300 << qint64(2147483647);
        QTest::newRow("one char") << QString("x") << 1.0 << qint64(1050);
    }
    void dwellDuration()
    {
        QFETCH(QString, text);
        QFETCH(double, seconds);
        QFETCH(qint64, fadeAt);
        Fixture f;
        f.bubble.show(text, seconds);
        // With no dwell, the fade starts at time 0, so there is no earlier instant to check.
        if (fadeAt > 0) {
            f.at(fadeAt - 1);
            QCOMPARE(f.bubble.opacity(), 1.0);
        }
        f.at(fadeAt);
        QCOMPARE(f.bubble.opacity(), 0.0);
        f.at(fadeAt + 299);
        QVERIFY(f.bubble.visible());
        f.at(fadeAt + 300);
        QVERIFY(!f.bubble.visible());
    }

    // The dog face is a surrogate pair. At 100 ms the text ends in half of it, and the low half
    // follows at 150.
    void typesOneCodeUnitPerTick()
    {
        Fixture f;
        const QString text = QString::fromUtf8("a\xF0\x9F\x90\xB6"); // "a" and a dog face outside the BMP
        QCOMPARE(text.size(), 3);
        f.bubble.show(text);
        f.at(100);
        QCOMPARE(f.text().size(), 2);
        QVERIFY(f.text().at(1).isHighSurrogate());
        f.at(150);
        QCOMPARE(f.text(), text);
    }

    // A show made while paused stays paused at opacity 0 and types nothing. After resume at 10000,
    // the three units of "new" end at 10150.
    void showWhilePausedWaitsForResume()
    {
        Fixture f;
        f.bubble.show("hi");
        f.bubble.pause();
        f.bubble.show("new");
        QVERIFY(f.bubble.paused());
        QCOMPARE(f.bubble.opacity(), 0.0);
        f.at(10000);
        QCOMPARE(f.text(), QString());
        f.bubble.resume();
        QCOMPARE(f.bubble.opacity(), 1.0);
        f.at(10150);
        QCOMPARE(f.text(), QString("new"));
    }

    // The pause comes 2000 ms into a 5000 ms dwell, so 3000 ms are left: resuming at 60000 starts
    // the fade at 63000.
    void pauseDuringDwellKeepsTheRest()
    {
        Fixture f;
        f.bubble.show(QString(), 5.0);
        f.at(2000);
        f.bubble.pause();
        f.at(60000);
        QVERIFY(f.bubble.visible());
        f.bubble.resume();
        f.at(62999);
        QCOMPARE(f.bubble.opacity(), 1.0);
        f.at(63000);
        QCOMPARE(f.bubble.opacity(), 0.0);
    }

    // A pause during the fade restores full opacity, and resuming starts the whole 1000 ms dwell
    // again, so the fade starts at 6000 and the bubble hides at 6300.
    void pauseDuringFadeShowsAgain()
    {
        Fixture f;
        f.bubble.show(QString(), 1.0);
        f.at(1100); // fading
        QCOMPARE(f.bubble.opacity(), 0.0);
        f.bubble.pause();
        f.at(5000);
        QVERIFY(f.bubble.visible());
        f.bubble.resume();
        QCOMPARE(f.bubble.opacity(), 1.0);
        f.at(5999);
        QCOMPARE(f.bubble.opacity(), 1.0);
        f.at(6000);
        QCOMPARE(f.bubble.opacity(), 0.0);
        f.at(6300);
        QVERIFY(!f.bubble.visible());
    }

    // Each of "3", "2" and "1" appears at 50 ms after its step starts, at 0, 1050 and 2050. Each
    // comma follows 1000 ms after its digit. From 3050 the remaining six units type 50 ms apart
    // and end at 3350, which emits countdownFinished. The 800 ms hold then runs to 4150, when the
    // fade begins, the countdown stops being active and the text stays.
    void countdownTimeline()
    {
        Fixture f;
        const quint64 revision = f.bubble.showCountdown();
        QCOMPARE(revision, quint64(1));
        QVERIFY(f.bubble.countdownActive());
        const QList<QPair<qint64, QString>> expected{
            {49, ""}, {50, "3"}, {1049, "3"}, {1050, "3，"}, {1100, "3，2"}, {2050, "3，2，"},
            {2100, "3，2，1"}, {3049, "3，2，1"}, {3050, "3，2，1，"}, {3349, kCountdown.left(11)},
        };
        for (const auto &[t, text] : expected) {
            f.at(t);
            QCOMPARE(f.text(), text);
        }
        QCOMPARE(f.finished.count(), 0);
        f.at(3350);
        QCOMPARE(f.text(), kCountdown);
        QCOMPARE(f.finished.count(), 1);
        QCOMPARE(f.finished.at(0).at(0).toULongLong(), revision);
        f.at(4149);
        QCOMPARE(f.bubble.opacity(), 1.0);
        f.at(4150);
        QCOMPARE(f.bubble.opacity(), 0.0);
        QVERIFY(!f.bubble.countdownActive());
        QCOMPARE(f.text(), kCountdown);
        f.at(4450);
        QVERIFY(!f.bubble.visible());
        QCOMPARE(f.bubble.countdownRevision(), revision);
    }

    // Starting again mid-countdown bumps the revision, and only the newer countdown reports its
    // finish.
    void secondCountdownSupersedesFirst()
    {
        Fixture f;
        const quint64 first = f.bubble.showCountdown();
        f.at(500);
        const quint64 second = f.bubble.showCountdown();
        QCOMPARE(second, first + 1);
        f.at(10000);
        QCOMPARE(f.finished.count(), 1);
        QCOMPARE(f.finished.at(0).at(0).toULongLong(), second);
    }

    // At 3200, 9 of the 12 units are shown. After resume at 9000, the last three come at 9050,
    // 9100 and 9150. The second pause leaves 500 ms of the hold, so the fade starts 500 ms after
    // resume at 20000.
    void pauseDuringHoldAndStepThree()
    {
        Fixture f;
        f.bubble.showCountdown();
        f.at(3200); // step 3 typing
        const QString partial = f.text();
        f.bubble.pause();
        f.at(9000);
        QCOMPARE(f.text(), partial);
        QCOMPARE(f.finished.count(), 0);
        f.bubble.resume();
        f.at(9000 + 150);
        QCOMPARE(f.text(), kCountdown);
        QCOMPARE(f.finished.count(), 1);
        f.at(9150 + 300); // 300 ms into the 800 ms hold
        f.bubble.pause();
        f.at(20000);
        f.bubble.resume();
        f.at(20499);
        QCOMPARE(f.bubble.opacity(), 1.0);
        f.at(20500);
        QCOMPARE(f.bubble.opacity(), 0.0);
    }

    // A pause from inside the finish signal takes effect before the hold starts, so resuming at
    // 5000 runs all 800 ms and the fade starts at 5800.
    void receiverMayPauseAtFinishThenHoldRunsInFull()
    {
        Fixture f;
        connect(&f.bubble, &BubbleModel::countdownFinished, &f.bubble, [&f] { f.bubble.pause(); });
        f.bubble.showCountdown();
        f.at(3350);
        QVERIFY(f.bubble.paused());
        f.at(5000);
        f.bubble.resume();
        f.at(5799);
        QCOMPARE(f.bubble.opacity(), 1.0);
        f.at(5800);
        QCOMPARE(f.bubble.opacity(), 0.0);
    }

    // A dismiss ends the countdown without a finish signal and leaves the revision unchanged.
    void dismissEndsCountdownSilently()
    {
        Fixture f;
        const quint64 revision = f.bubble.showCountdown();
        f.at(1500);
        f.bubble.dismiss();
        QVERIFY(!f.bubble.countdownActive());
        QVERIFY(!f.bubble.visible());
        f.at(10000);
        QCOMPARE(f.finished.count(), 0);
        QCOMPARE(f.bubble.countdownRevision(), revision);
    }

    // A pause with nothing shown, and a resume while not paused, change no state.
    void pauseAndResumeOutOfPlaceDoNothing()
    {
        Fixture f;
        QSignalSpy changed(&f.bubble, &BubbleModel::stateChanged);
        f.bubble.pause();
        f.bubble.resume();
        QCOMPARE(changed.count(), 0);
        f.bubble.show("x");
        changed.clear();
        f.bubble.resume();
        QCOMPARE(changed.count(), 0);
    }
};

QTEST_GUILESS_MAIN(TestBubbleModel)
#include "tst_bubble_model.moc"
