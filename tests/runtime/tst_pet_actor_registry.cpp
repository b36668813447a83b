/*
 * Tests the actor registry, a list model of actor presentations. Each test builds a registry over
 * the shared settings object, registers or spawns actors, and checks the rows, role data, signal
 * order and the lifetime of the objects each presentation points to. Registered actors wrap
 * objects that the caller keeps alive (the Owned fixture), so removing them leaves those objects
 * untouched. Spawned actors own a runtime, media controller and bubble of their own and take them
 * along on removal. A presentation handed to a script must stay owned by C++.
 */
#include <runtime/BubbleModel.h>
#include <runtime/PetActorRegistry.h>
#include <runtime/PetRuntimeModel.h>

#include <foundation/AppSettings.h>
#include <media/PetMediaController.h>

#include <QAbstractItemModelTester>
#include <QJSEngine>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Objects owned elsewhere, as the controller owns those of the primary actor.
struct Owned
{
    // The runtime needs the settings; the media controller and bubble are built bare.
    explicit Owned(AppSettings *settings) : runtime(settings), bubble() {}
    PetRuntimeModel runtime;
    PetMediaController media;
    BubbleModel bubble;
};

} // namespace

class TestPetActorRegistry : public QObject
{
    Q_OBJECT

private:
    // The directory lives as long as the test object, so every test's AppSettings is rooted in the
    // same place.
    QTemporaryDir m_dir;
    std::unique_ptr<AppSettings> m_settings;

private slots:
    // Qt Test calls init before each test slot and cleanup after it, so each test gets a new
    // AppSettings object.
    void init() { m_settings = std::make_unique<AppSettings>(m_dir.path()); }
    void cleanup() { m_settings.reset(); }

    void registersThePrimaryActor()
    {
        PetActorRegistry registry(m_settings.get());
        // The tester checks the model's invariants on every change and reports a broken one as a
        // QtTest failure.
        QAbstractItemModelTester tester(&registry, QAbstractItemModelTester::FailureReportingMode::QtTest);
        Owned owned(m_settings.get());
        QStringList log;
        connect(&registry, &PetActorRegistry::actorAdded, this,
                [&log](PetActorPresentation *p) { log << "added:" + p->actorId(); });
        connect(&registry, &PetActorRegistry::rowsInserted, this, [&log] { log << "rows"; });
        connect(&registry, &PetActorRegistry::countChanged, this, [&log] { log << "count"; });
        connect(&registry, &PetActorRegistry::primaryActorChanged, this, [&log] { log << "primary"; });

        PetActorPresentation *p =
            registry.registerExistingActor("primary", "pet-1", &owned.runtime, &owned.media, &owned.bubble, true);
        QVERIFY(p);
        // rowsInserted comes before actorAdded, so a listener to actorAdded already finds the new
        // row. countChanged and primaryActorChanged come last.
        QCOMPARE(log, (QStringList{"rows", "added:primary", "count", "primary"}));
        QCOMPARE(registry.primaryActor(), p);
        QCOMPARE(p->runtime(), &owned.runtime);
        QCOMPARE(p->media(), &owned.media);
        QCOMPARE(p->bubble(), &owned.bubble);

        const QModelIndex index = registry.index(0);
        QCOMPARE(registry.data(index, PetActorRegistry::PresentationRole).value<QObject *>(), p);
        QCOMPARE(registry.data(index, PetActorRegistry::ActorIdRole).toString(), QString("primary"));
        QCOMPARE(registry.data(index, PetActorRegistry::ProfileIdRole).toString(), QString("pet-1"));
        QCOMPARE(registry.data(index, PetActorRegistry::PrimaryRole).toBool(), true);
        // 300 is not one of the registry's roles, so the variant is invalid.
        QVERIFY(!registry.data(index, 300).isValid());
        // Row 1 does not exist with a single actor, so no data comes back.
        QVERIFY(!registry.data(registry.index(1), PetActorRegistry::ActorIdRole).isValid());
        // The role numbers are fixed: 257 maps to "presentation" and 260 to "primary". Renumbering
        // the roles breaks this check.
        QCOMPARE(registry.roleNames().value(257), QByteArray("presentation"));
        QCOMPARE(registry.roleNames().value(260), QByteArray("primary"));
        // A flat list has no children, so a valid parent index has no rows.
        QCOMPARE(registry.rowCount(index), 0);
    }

    void registrationRefusals()
    {
        PetActorRegistry registry(m_settings.get());
        Owned owned(m_settings.get());
        // An id of blanks only is refused.
        QVERIFY(!registry.registerExistingActor("  ", "", &owned.runtime, &owned.media, &owned.bubble, false));
        // A null runtime is refused.
        QVERIFY(!registry.registerExistingActor("a", "", nullptr, &owned.media, &owned.bubble, false));
        QVERIFY(registry.registerExistingActor("primary", "", &owned.runtime, &owned.media, &owned.bubble, true));
        // A second registration under an id already present is refused.
        QVERIFY(!registry.registerExistingActor("primary", "", &owned.runtime, &owned.media, &owned.bubble, false));
        // Only one primary actor is allowed at a time.
        QVERIFY(!registry.registerExistingActor("second", "", &owned.runtime, &owned.media, &owned.bubble, true));
        // Ids are compared untrimmed.
        QVERIFY(registry.registerExistingActor(" primary", "", &owned.runtime, &owned.media, &owned.bubble, false));
        QCOMPARE(registry.count(), 2);
        QCOMPARE(registry.actor(" primary")->primary(), false);
        // canInsert applies the same duplicate rule without registering anything.
        QVERIFY(!registry.canInsert("primary"));
        QVERIFY(registry.canInsert("primary "));
    }

    void spawnActorOwnsItsObjects()
    {
        PetActorRegistry none(nullptr);
        // Without settings, spawnActor cannot build a runtime and returns null.
        QVERIFY(!none.spawnActor("a", "p"));

        PetActorRegistry registry(m_settings.get());
        QAbstractItemModelTester tester(&registry, QAbstractItemModelTester::FailureReportingMode::QtTest);
        PetActorPresentation *first = registry.spawnActor("a", "p");
        PetActorPresentation *second = registry.spawnActor("b", "p");
        QVERIFY(first && second);
        // The first spawned actor becomes primary because none exists yet. The second does not.
        QVERIFY(first->primary());
        QVERIFY(!second->primary());
        QVERIFY(first->runtime() && first->media() && first->bubble());
        // The runtime is parented to its presentation, so Qt deletes it along with the
        // presentation.
        QCOMPARE(first->runtime()->parent(), first);
        QPointer<PetRuntimeModel> runtime = second->runtime();
        QVERIFY(registry.removeActor("b"));
        QVERIFY(runtime.isNull()); // an owning presentation takes its objects with it
    }

    void actorsSpawnedFromScriptStayWithTheRegistry()
    {
        PetActorRegistry registry(m_settings.get());
        QJSEngine engine;
        // Script code reaches the registry through the global name "actors".
        engine.globalObject().setProperty("actors", engine.newQObject(&registry));
        // The registry itself must survive the engine's garbage collection.
        QJSEngine::setObjectOwnership(&registry, QJSEngine::CppOwnership);
        // An object returned to a script without a parent would normally come under JavaScript
        // ownership. The later checks require the registry to keep it under C++ ownership.
        const QJSValue result = engine.evaluate("actors.spawnActor('a', 'p') !== null");
        QVERIFY2(result.toBool(), qPrintable(result.toString()));
        QPointer<PetActorPresentation> spawned = registry.actor("a");
        QVERIFY(spawned);
        // The script dropped its reference: collecting it must not delete what the registry owns.
        engine.collectGarbage();
        // Objects collected by the engine are deleted through deferred deletion, so pending
        // deletes are flushed before the check.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(spawned);
        QCOMPARE(QJSEngine::objectOwnership(spawned), QJSEngine::CppOwnership);
        QVERIFY(registry.removeActor("a"));
        QVERIFY(spawned.isNull());
    }

    void removingThePrimaryActor()
    {
        PetActorRegistry registry(m_settings.get());
        QAbstractItemModelTester tester(&registry, QAbstractItemModelTester::FailureReportingMode::QtTest);
        Owned owned(m_settings.get());
        QVERIFY(registry.registerExistingActor("primary", "", &owned.runtime, &owned.media, &owned.bubble, true));
        QStringList log;
        // Records whether the actor can still be looked up at the moment actorRemoving fires.
        connect(&registry, &PetActorRegistry::actorRemoving, this, [&log, &registry](const QString &id) {
            log << "removing:" + id + (registry.actor(id) ? ":alive" : ":gone");
        });
        connect(&registry, &PetActorRegistry::rowsRemoved, this, [&log] { log << "rows"; });
        connect(&registry, &PetActorRegistry::countChanged, this, [&log] { log << "count"; });
        connect(&registry, &PetActorRegistry::primaryActorChanged, this, [&log] { log << "primary"; });
        // An unknown id returns false and emits nothing.
        QVERIFY(!registry.removeActor("unknown"));
        QVERIFY(log.isEmpty());
        QVERIFY(registry.removeActor("primary"));
        // actorRemoving fires while the actor is still registered. The row removal, count and
        // primary change follow in that order.
        QCOMPARE(log, (QStringList{"removing:primary:alive", "rows", "count", "primary"}));
        // With the only actor gone, no primary remains.
        QVERIFY(!registry.primaryActor());
        QCOMPARE(owned.runtime.parent(), nullptr); // a wrapping presentation leaves the objects alone
    }

    void watchedObjectsReadNullOnceGone()
    {
        PetActorRegistry registry(m_settings.get());
        PetRuntimeModel runtime(m_settings.get());
        PetMediaController media;
        auto *bubble = new BubbleModel;
        // The bubble is heap-allocated so it can be deleted while the presentation still refers to
        // it.
        PetActorPresentation *p = registry.registerExistingActor("primary", "", &runtime, &media, bubble, true);
        delete bubble;
        // The presentation reads null for a deleted object, and the actor stays registered.
        QCOMPARE(p->bubble(), nullptr);
        QCOMPARE(registry.count(), 1);
    }

    void profileIdChanges()
    {
        PetActorPresentation p("a", "x", m_settings.get(), false);
        QSignalSpy spy(&p, &PetActorPresentation::profileIdChanged);
        // Setting the same profile id emits nothing.
        p.setProfileId("x");
        // " x " differs from "x" because the id is stored untrimmed, so exactly one signal is
        // counted.
        p.setProfileId(" x ");
        QCOMPARE(spy.count(), 1);
        QCOMPARE(p.profileId(), QString(" x "));
    }
};

// The generated moc file holds the meta-object code for the Q_OBJECT test class defined in this
// source file.
QTEST_MAIN(TestPetActorRegistry)
#include "tst_pet_actor_registry.moc"
