/*
 * Tests the profile registry, which holds the profiles of one active account, remembers which
 * profile each actor selected, and reports changes through four signals. The helpers build
 * profiles with a given id, user and avatar status, record the emitted signal names in order, and
 * list profile ids in registry order. The tests check that a bulk replace is all or nothing, that
 * ids and user ids are compared trimmed, and that selections of vanished profiles are dropped.
 * They also check which status words count as generating, completed or failed, and the exact
 * signal order for each change.
 */
#include <runtime/PetProfileRegistry.h>

#include <QSignalSpy>
#include <QTest>

namespace {

// Defaults to user "u1" and status "success". The name comes from the trimmed id, so both "a" and
// " a " get "name-a".
PetProfile makeProfile(const QString &id, const QString &user = QStringLiteral("u1"),
                       const QString &status = QStringLiteral("success"))
{
    PetProfile p;
    p.id = id;
    p.userId = user;
    p.name = QStringLiteral("name-") + id.trimmed();
    p.avatarStatus = status;
    p.species = QStringLiteral("dog");
    return p;
}

// Records the registry's signals in emission order.
struct SignalLog
{
    // Each entry is a short signal name. Actor changes are written as "actor:<actor>=<profile>",
    // so an empty selection reads "actor:primary=".
    explicit SignalLog(PetProfileRegistry &r)
    {
        QObject::connect(&r, &PetProfileRegistry::activeAccountChanged, [this] { names << "account"; });
        QObject::connect(&r, &PetProfileRegistry::currentProfileChanged, [this] { names << "current"; });
        QObject::connect(&r, &PetProfileRegistry::profilesChanged, [this] { names << "profiles"; });
        QObject::connect(&r, &PetProfileRegistry::actorProfileChanged,
                         [this](const QString &a, const QString &p) { names << "actor:" + a + "=" + p; });
    }
    QStringList names;
};

// profiles() returns one QVariantMap per profile. Only the "id" key is read, in registry order.
QStringList ids(const PetProfileRegistry &r)
{
    QStringList out;
    for (const QVariant &v : r.profiles())
        out << v.toMap().value("id").toString();
    return out;
}

} // namespace

class TestPetProfileRegistry : public QObject
{
    Q_OBJECT

private slots:
    // With nothing selected, the current-profile map still carries all twelve keys, holding zero,
    // false or empty values.
    void emptyProfileMapHasAllTwelveKeys()
    {
        PetProfileRegistry r;
        const QVariantMap m = r.currentProfile();
        const QStringList keys{"id", "userId", "name", "avatarStatus", "birthday", "gender", "personality",
                               "ownerCall", "avatarSource", "presentationReady", "species", "desktopToyReady"};
        QCOMPARE(m.size(), 12);
        for (const QString &k : keys)
            QVERIFY2(m.contains(k), qPrintable(k));
        QCOMPARE(m.value("birthday").toLongLong(), 0);
        QCOMPARE(m.value("presentationReady").toBool(), false);
        QCOMPARE(m.value("desktopToyReady").toBool(), false);
        QCOMPARE(m.value("id").toString(), QString());
    }

    void sparseProfileStillShowsEveryKey()
    {
        PetProfileRegistry r;
        r.activateAccount("u1");
        PetProfile sparse;
        sparse.id = "p";
        sparse.userId = "u1";
        // A profile with only an id and a user id is accepted.
        QVERIFY(r.upsert(sparse));
        QVERIFY(r.selectForActor("primary", "p"));
        const QVariantMap m = r.currentProfile();
        QCOMPARE(m.size(), 12);
        QCOMPARE(m.value("id").toString(), QString("p"));
        QCOMPARE(m.value("species").toString(), QString());
        // Without an avatar status the profile is neither generating nor completed.
        QVERIFY(!r.hasGeneratingProfile() && !r.hasCompletedProfile());
        QCOMPARE(r.restoredProfileId(QString()), QString("p")); // no status is not a failure
    }

    void activateAccountResetsAndIgnoresSameTrimmedId()
    {
        PetProfileRegistry r;
        SignalLog log(r);
        // The user id is stored trimmed. Activation resets the list and emits account, profiles
        // and current, in that order.
        r.activateAccount(" u1 ");
        QCOMPARE(r.activeUserId(), QString("u1"));
        QCOMPARE(log.names, (QStringList{"account", "profiles", "current"}));
        // The middle number reads back as maximumCapacity and the last one drives
        // availableCapacity, as the capacity tests below show.
        QVERIFY(r.replaceAll({makeProfile("p1")}, 1, 3, 2));
        log.names.clear();
        // "  u1" trims to the active id, so nothing is reset and no signal fires.
        r.activateAccount("  u1");
        QVERIFY(log.names.isEmpty());
        QCOMPARE(r.profiles().size(), 1);
        // An empty id drops the profiles and leaves no available capacity.
        r.activateAccount(QString());
        QCOMPARE(r.profiles().size(), 0);
        QCOMPARE(r.availableCapacity(), 0);
    }

    void replaceAllRefusesWholeList_data()
    {
        QTest::addColumn<QList<PetProfile>>("list");
        // Each row pairs a valid profile with one bad one: a foreign user, a blank id, or an id
        // equal to another after trimming.
        QTest::newRow("other user") << QList<PetProfile>{makeProfile("a"), makeProfile("b", "u2")};
        QTest::newRow("blank id") << QList<PetProfile>{makeProfile("a"), makeProfile("   ")};
        QTest::newRow("duplicate after trim") << QList<PetProfile>{makeProfile("a"), makeProfile(" a ")};
    }
    void replaceAllRefusesWholeList()
    {
        QFETCH(QList<PetProfile>, list);
        PetProfileRegistry r;
        r.activateAccount("u1");
        QVERIFY(r.replaceAll({makeProfile("old")}, 1, 2, 1));
        QVERIFY(r.selectForActor("primary", "old"));
        SignalLog log(r);
        // One bad entry refuses the whole list: no signal fires, and the old list, capacity and
        // selection all stay.
        QVERIFY(!r.replaceAll(list, 7, 7, 7));
        QVERIFY(log.names.isEmpty());
        QCOMPARE(ids(r), QStringList{"old"});
        QCOMPARE(r.usedCapacity(), 1);
        QCOMPARE(r.profileIdForActor("primary"), QString("old"));
    }

    void replaceAllWithoutAccount()
    {
        PetProfileRegistry r;
        // Without an active account even a profile with an empty user id is refused.
        QVERIFY(!r.replaceAll({makeProfile("a", "")}, 0, 0, 0)); // no account: any profile is refused
        QVERIFY(r.replaceAll({}, -1, 3, -2));                    // an empty list passes
        QCOMPARE(r.usedCapacity(), 0);
        // Negative used and available counts read back as 0, while the maximum 3 is kept.
        QCOMPARE(r.maximumCapacity(), 3);
        QCOMPARE(r.availableCapacity(), 0);
    }

    void replaceAllDropsSelectionsOfVanishedProfiles()
    {
        PetProfileRegistry r;
        r.activateAccount("u1");
        QVERIFY(r.replaceAll({makeProfile("a"), makeProfile("b")}, 0, 0, 0));
        QVERIFY(r.selectForActor("primary", "a"));
        QVERIFY(r.selectForActor("other", "b"));
        SignalLog log(r);
        // Profile "a" vanished, so the primary actor's selection is dropped and the current
        // profile changes, which emits both signals. The other actor keeps "b".
        QVERIFY(r.replaceAll({makeProfile("b")}, 0, 0, 0));
        QCOMPARE(log.names, (QStringList{"profiles", "current"}));
        QCOMPARE(r.currentProfile().value("id").toString(), QString());
        QCOMPARE(r.profileIdForActor("other"), QString("b"));

        // Same content again: the current profile did not change, so only profilesChanged.
        QVERIFY(r.selectForActor("primary", "b"));
        log.names.clear();
        QVERIFY(r.replaceAll({makeProfile("b")}, 0, 0, 0));
        QCOMPARE(log.names, QStringList{"profiles"});
    }

    void upsertOrderAndCurrentProfile()
    {
        PetProfileRegistry r;
        r.activateAccount("u1");
        QVERIFY(r.replaceAll({makeProfile("a"), makeProfile("b")}, 0, 0, 0));
        // The user id "  u1  " matches once trimmed. A new profile goes to the front, giving the
        // order c, a, b.
        QVERIFY(r.upsert(makeProfile("c", "  u1  ")));
        QCOMPARE(ids(r), (QStringList{"c", "a", "b"}));
        PetProfile changed = makeProfile("b");
        changed.name = "renamed";
        // Upserting an existing id replaces it in place without moving it.
        QVERIFY(r.upsert(changed));
        QCOMPARE(ids(r), (QStringList{"c", "a", "b"}));
        // Lookup trims the id.
        QCOMPARE(r.profile(" b ").name, QString("renamed"));

        QVERIFY(r.selectForActor("primary", "a"));
        SignalLog log(r);
        QVERIFY(r.upsert(makeProfile("a")));
        // Upserting the selected profile announces the current profile even with equal content,
        // unlike the unchanged replaceAll above, which emits only profilesChanged.
        QCOMPARE(log.names, (QStringList{"profiles", "current"}));
        log.names.clear();
        // A foreign user and a blank id are both refused silently.
        QVERIFY(!r.upsert(makeProfile("x", "u2")));
        QVERIFY(!r.upsert(makeProfile(" ")));
        QVERIFY(log.names.isEmpty());
    }

    void selectForActor()
    {
        PetProfileRegistry r;
        r.activateAccount("u1");
        QVERIFY(r.replaceAll({makeProfile("a")}, 0, 0, 0));
        SignalLog log(r);
        // Actor and profile ids are trimmed. Selecting for "primary" also announces the current
        // profile, after the actor change.
        QVERIFY(r.selectForActor(" primary ", " a "));
        QCOMPARE(log.names, (QStringList{"actor:primary=a", "current"}));
        log.names.clear();
        // Repeating a selection, naming an unknown profile or giving a blank actor id returns
        // false.
        QVERIFY(!r.selectForActor("primary", "a"));
        QVERIFY(!r.selectForActor("primary", "missing"));
        QVERIFY(!r.selectForActor("  ", "a"));
        QVERIFY(log.names.isEmpty());
        QCOMPARE(r.currentProfile().value("name").toString(), QString("name-a"));
        QCOMPARE(r.profileMapForActor("primary"), r.currentProfile());

        // An empty profile id clears the selection. Clearing again returns false.
        QVERIFY(r.selectForActor("primary", ""));
        QCOMPARE(log.names, (QStringList{"actor:primary=", "current"}));
        QVERIFY(!r.selectForActor("primary", ""));
        log.names.clear();
        QVERIFY(r.selectForActor("second", "a")); // other actors do not announce the current profile
        QCOMPARE(log.names, QStringList{"actor:second=a"});
    }

    void statusClasses_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("generating");
        QTest::addColumn<bool>("completed");
        QTest::addColumn<bool>("failed");
        // Case and surrounding blanks are ignored. "priority" counts as generating, any word
        // ending in "failed" counts as failed, and an unknown word like "queued" is in no class.
        QTest::newRow("generating") << " GENERATING " << true << false << false;
        QTest::newRow("priority") << "priority" << true << false << false;
        QTest::newRow("success") << "Success" << false << true << false;
        QTest::newRow("failed") << "FAILED" << false << false << true;
        QTest::newRow("suffix") << "upload_failed" << false << false << true;
        QTest::newRow("other") << "queued" << false << false << false;
    }
    void statusClasses()
    {
        QFETCH(QString, status);
        QFETCH(bool, generating);
        QFETCH(bool, completed);
        QFETCH(bool, failed);
        QCOMPARE(PetProfileRegistry::isGeneratingStatus(status), generating);
        QCOMPARE(PetProfileRegistry::isCompletedStatus(status), completed);
        QCOMPARE(PetProfileRegistry::isFailedStatus(status), failed);
        PetProfileRegistry r;
        r.activateAccount("u1");
        QVERIFY(r.replaceAll({makeProfile("a", "u1", status)}, 0, 0, 5));
        QCOMPARE(r.hasGeneratingProfile(), generating);
        QCOMPARE(r.hasCompletedProfile(), completed);
        // With five slots available, another profile can be created unless one is generating.
        QCOMPARE(r.additionalCreationAvailable(), !generating);
    }

    void restoredProfileId()
    {
        PetProfileRegistry r;
        r.activateAccount("u1");
        QVERIFY(r.replaceAll({makeProfile("bad", "u1", "failed"), makeProfile("good")}, 0, 0, 0));
        // A failed profile is skipped in favour of the first profile that has not failed. A
        // trimmed or unknown id ends the same way.
        QCOMPARE(r.restoredProfileId("bad"), QString("good"));
        QCOMPARE(r.restoredProfileId(" good "), QString("good"));
        QCOMPARE(r.restoredProfileId("unknown"), QString("good"));
        QVERIFY(r.replaceAll({makeProfile("bad", "u1", "failed"), makeProfile("x", "u1", "x_failed")}, 0, 0, 0));
        // When every profile has failed, including "x_failed" by its suffix, no id is restored.
        QCOMPARE(r.restoredProfileId("bad"), QString());
        QVERIFY(!r.additionalCreationAvailable()); // no free slot
    }

    void clearKeepsAccount()
    {
        PetProfileRegistry r;
        r.activateAccount("u1");
        QVERIFY(r.replaceAll({makeProfile("a")}, 1, 2, 1));
        QVERIFY(r.selectForActor("primary", "a"));
        SignalLog log(r);
        // clear drops the profiles and every actor selection but keeps the account, emitting
        // profiles then current.
        r.clear();
        QCOMPARE(log.names, (QStringList{"profiles", "current"}));
        QCOMPARE(r.activeUserId(), QString("u1"));
        QCOMPARE(r.profiles().size(), 0);
        QCOMPARE(r.profileIdForActor("primary"), QString());
    }
};

// Uses only a QCoreApplication; none of these tests needs a GUI.
QTEST_GUILESS_MAIN(TestPetProfileRegistry)
#include "tst_pet_profile_registry.moc"
