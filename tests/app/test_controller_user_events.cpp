// Ready user events on the desktop pet: the bucket follows the signed-in user and the selected pet,
// the most important ready event plays when the pet is free and is acknowledged, priority-2 events
// wait for an animation boundary, and a played event whose acknowledgement could not be saved is
// only acknowledged later. A real controller (see ControllerActivityFixture.h).
#include "ControllerActivityFixture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QSignalSpy>

using namespace activityfixture;

namespace {

// 06:00 on a Tuesday: the early-riser greeting (priority 2) becomes ready.
QDateTime earlyMorning()
{
    return QDateTime(QDate(2026, 12, 8), QTime(6, 0));
}

bool ready(const UserEventService &service, const QString &name)
{
    for (const UserEventBucketItem &item : service.bucket())
        if (item.eventName == name)
            return item.ready;
    return false;
}

} // namespace

class ControllerActivitiesTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Rig> m_rig;

    ApplicationController &controller() { return *m_rig->controller; }
    UserEventService &events() { return controller().m_userEvents; }
    PetRuntimeModel &runtime() { return controller().runtime(); }

    // The daily greeting (priority 0, clip "Base_1") is ready for the selected pet.
    void greetingReady()
    {
        controller().activateUserEventContext();
        events().checkEnterEvents(QDateTime::currentDateTime());
        QVERIFY(ready(events(), QStringLiteral("P0_每日问好")));
    }

    // The bucket file of the current context can no longer be replaced (the store refuses to
    // write through a symbolic link); its content stays, kept aside behind the link.
    static void breakBucketFile(const QString &path)
    {
        QVERIFY(QFile::rename(path, path + QStringLiteral(".kept")));
        QVERIFY(QFile::link(path + QStringLiteral(".kept"), path));
    }

    static void repairBucketFile(const QString &path)
    {
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::rename(path + QStringLiteral(".kept"), path));
    }

private slots:
    void init()
    {
        m_rig = std::make_unique<Rig>();
        QVERIFY(m_rig->start());
    }

    void cleanup() { m_rig.reset(); }

    // The greeting plays on the pet and is acknowledged: recorded once, no longer ready, and a
    // second call plays nothing.
    void readyEventPlaysAndIsAcknowledged()
    {
        greetingReady();
        QSignalSpy played(&runtime(), &PetRuntimeModel::animationChanged);
        QVERIFY(controller().consumeReadyUserEvent(false));
        QCOMPARE(runtime().animationClip(), QStringLiteral("Base_1"));
        QVERIFY(!ready(events(), QStringLiteral("P0_每日问好")));
        QCOMPARE(events().recordedEventCount(), 1);
        QVERIFY(!controller().consumeReadyUserEvent(false));
        QCOMPARE(events().recordedEventCount(), 1);
        // The acknowledgement is in the pet's file: nothing is pending there any more.
        QFile file(events().storageFilePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("pendingEvents")).toArray().isEmpty());
    }

    // The entry check when the windows are attached marks the greeting and plays it at once.
    void entryCheckPlaysTheGreeting()
    {
        controller().checkEnterUserEvents();
        QCOMPARE(events().recordedEventCount(), 1);
        QVERIFY(!ready(events(), QStringLiteral("P0_每日问好")));
    }

    // Priority 2 waits for the pet's next animation boundary; the environment tick and the entry
    // check play nothing of it. (The environment tick reads the real clock: on a weekday evening
    // it readies the overtime or Friday greeting beside the early one, and either may go first.)
    void priorityTwoPlaysOnlyAtABoundary()
    {
        const auto readyNames = [this] {
            QStringList names;
            for (const QString &name : {QStringLiteral("P2_早起"), QStringLiteral("P2_你加班了"), QStringLiteral("P2_周五下班")}) {
                if (ready(events(), name))
                    names.append(name);
            }
            return names;
        };
        controller().activateUserEventContext();
        events().checkCurrentEvents(true, earlyMorning());
        QVERIFY(ready(events(), QStringLiteral("P2_早起")));
        QVERIFY(!controller().consumeReadyUserEvent(false));
        controller().checkEnvironment();
        const QStringList waiting = readyNames();
        QVERIFY(waiting.contains(QStringLiteral("P2_早起")));
        QCOMPARE(events().recordedEventCount(), 0);
        emit runtime().animationBoundaryReached();
        QCOMPARE(events().recordedEventCount(), 1);
        QCOMPARE(readyNames().size(), waiting.size() - 1);
    }

    // What keeps a ready event waiting, unplayed and unacknowledged.
    void refusals_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("session locked") << "locked";
        QTest::newRow("signed out") << "signed out";
        QTest::newRow("no pet selected") << "no pet";
        QTest::newRow("clip assets blocked") << "blocked";
    }

    void refusals()
    {
        QFETCH(QString, change);
        greetingReady();
        if (change == QLatin1String("locked")) {
            m_rig->facts.locked = true;
            controller().checkEnvironment();
            QVERIFY(controller().m_sessionLocked);
        } else if (change == QLatin1String("signed out")) {
            controller().session().clear();
        } else if (change == QLatin1String("no pet")) {
            controller().settings().setSelectedPetId(QString());
        } else if (change == QLatin1String("blocked")) {
            runtime().setAssetBlocked(true);
        }
        QVERIFY(!controller().consumeReadyUserEvent(true));
        if (change == QLatin1String("blocked")) {
            // The event stays ready and plays once the pet can.
            QVERIFY(ready(events(), QStringLiteral("P0_每日问好")));
            runtime().setAssetBlocked(false);
            QVERIFY(controller().consumeReadyUserEvent(false));
        }
        QVERIFY(events().recordedEventCount() <= 1);
    }

    // Unlocking with a ready event plays it in place of the pet's state from before the lock.
    void unlockPlaysAReadyEvent()
    {
        m_rig->facts.locked = true;
        controller().checkEnvironment();
        greetingReady();
        m_rig->facts.locked = false;
        controller().checkEnvironment();
        QVERIFY(!controller().m_sessionLocked);
        QCOMPARE(events().recordedEventCount(), 1);
        QVERIFY(!ready(events(), QStringLiteral("P0_每日问好")));
    }

    // A played event whose acknowledgement was not saved: the next calls only acknowledge it,
    // even with another event ready, and it is never played twice.
    void failedAcknowledgementIsRetriedBeforeAnythingElse()
    {
        greetingReady();
        const QString file = events().storageFilePath();
        breakBucketFile(file);
        QVERIFY(controller().consumeReadyUserEvent(false));
        QVERIFY(controller().m_userEventPlayback.awaitingAcknowledgement());
        QVERIFY(ready(events(), QStringLiteral("P0_每日问好")));

        // Still failing: nothing plays, the event is still held.
        runtime().restoreAfterWellness();
        const QString clip = runtime().animationClip();
        QVERIFY(!controller().consumeReadyUserEvent(true));
        QCOMPARE(runtime().animationClip(), clip);

        repairBucketFile(file);
        QVERIFY(controller().consumeReadyUserEvent(false));
        QCOMPARE(runtime().animationClip(), clip);
        QVERIFY(!controller().m_userEventPlayback.awaitingAcknowledgement());
        QVERIFY(!ready(events(), QStringLiteral("P0_每日问好")));
        QVERIFY(!controller().consumeReadyUserEvent(false));
    }

    // Intended: "played at most once" gives way to a change of pet. The held acknowledgement is
    // dropped with the old pet's context; the event stays ready in that pet's file and plays again
    // when the pet is shown again. Keep this behaviour.
    void petSwitchReplaysAnUnacknowledgedEvent_intended()
    {
        greetingReady();
        const QString firstPetFile = events().storageFilePath();
        breakBucketFile(firstPetFile);
        QVERIFY(controller().consumeReadyUserEvent(false));
        QVERIFY(controller().m_userEventPlayback.awaitingAcknowledgement());

        controller().settings().setSelectedPetId(QStringLiteral("p-2"));
        controller().activateUserEventContext();
        QVERIFY(!controller().m_userEventPlayback.awaitingAcknowledgement());
        QVERIFY(events().storageFilePath() != firstPetFile);
        QVERIFY(!ready(events(), QStringLiteral("P0_每日问好")));

        // The first pet's file still holds the greeting ready.
        repairBucketFile(firstPetFile);
        controller().settings().setSelectedPetId(QStringLiteral("p-1"));
        controller().activateUserEventContext();
        QVERIFY(ready(events(), QStringLiteral("P0_每日问好")));
        // The package of the pet shown again (the test has none on disk) is complete.
        m_rig->settle();
        runtime().restoreAfterWellness();
        QVERIFY(controller().consumeReadyUserEvent(false));
        QCOMPARE(runtime().animationClip(), QStringLiteral("Base_1"));
    }

    // Signed out, the bucket is the shared "user_events.json" and nothing plays.
    void signedOutContext()
    {
        controller().session().clear();
        controller().activateUserEventContext();
        QCOMPARE(QFileInfo(events().storageFilePath()).fileName(), QStringLiteral("user_events.json"));
        QCOMPARE(controller().m_userEventPlayback.userId(), QString());
        QVERIFY(!controller().consumeReadyUserEvent(true));
    }
};

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    ControllerActivitiesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_controller_user_events.moc"
