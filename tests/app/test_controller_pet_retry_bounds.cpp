// Retries that the backend could otherwise keep going for ever, on a real controller against the
// local fake backend: the 3000 ms catalog requests while a generated pet waits for the catalog,
// and the automatic refetches of a pet whose sync keeps failing.
#include "PetBackendScenario.h"

using namespace petfixture;

class ControllerPetRetryBoundsTest : public QObject
{
    Q_OBJECT

    Scenario m_s;

    ApplicationController &controller() { return *m_s.controller; }

    static PetListResult catalogWith(const PetInfo &pet)
    {
        PetListResult result;
        result.pets.append(pet);
        result.capacity.used = 1;
        result.capacity.max = 1;
        return result;
    }

private slots:
    void initTestCase() { QVERIFY(m_s.startBackend()); }
    void init() { m_s.reset(); }
    void cleanup() { m_s.finish(); }

    // A generated pet waits for the catalog's "success": the catalog is asked every 3000 ms for
    // a while, then at the usual 30000 ms; a new wait is fast again.
    void catalogWaitSlowsDown()
    {
        QVERIFY(m_s.start());
        ApplicationController &c = controller();
        const PetInfo generating = petRecord(QStringLiteral("p1"), 2, QStringLiteral("priority"));
        c.m_gen.m_generationTargetPetId = QStringLiteral("p1");
        c.m_gen.m_awaitingGenerationCatalogAuthorization = true;
        for (int i = 1; i <= ApplicationController::CatalogAuthorizationFastRetries; ++i) {
            c.reconcileCatalogGenerationCompletion(catalogWith(generating));
            QVERIFY(c.m_petCatalogRetryTimer.isActive());
            QCOMPARE(c.m_petCatalogRetryTimer.interval(), 3000);
        }
        c.reconcileCatalogGenerationCompletion(catalogWith(generating));
        QCOMPARE(c.m_petCatalogRetryTimer.interval(), ApplicationController::PetCatalogRetryDelayMs);
        c.reconcileCatalogGenerationCompletion(catalogWith(generating));
        QCOMPARE(c.m_petCatalogRetryTimer.interval(), ApplicationController::PetCatalogRetryDelayMs);

        c.requestGenerationCatalogAuthorization();
        c.reconcileCatalogGenerationCompletion(catalogWith(generating));
        QCOMPARE(c.m_petCatalogRetryTimer.interval(), 3000);
    }

    // A sync that keeps failing refetches its pet record a few times in a row, then waits for
    // the user; the user's retry allows the refetches again.
    void failedSyncRefetchesAreBounded()
    {
        QVERIFY(m_s.start());
        ApplicationController &c = controller();
        const PetInfo pet = petRecord(QStringLiteral("p1"));
        QCOMPARE(c.m_petResourceSync.begin(PetResourceStore::manifestForPet(pet, User, false)),
                 PetResourceSyncCoordinator::Started);
        c.m_petResourceSyncPet = pet;
        for (int i = 1; i <= ApplicationController::MaxFailedSyncRefetches; ++i) {
            c.m_petResourceRefetchTimer.stop();
            c.failPetResourceSync(QStringLiteral("同步失败，请检查网络后重试"));
            QVERIFY2(c.m_petResourceRefetchTimer.isActive(), qPrintable(QString::number(i)));
        }
        c.m_petResourceRefetchTimer.stop();
        c.failPetResourceSync(QStringLiteral("同步失败，请检查网络后重试"));
        QVERIFY(!c.m_petResourceRefetchTimer.isActive());
        QCOMPARE(c.statusMessage(), QStringLiteral("同步失败，请检查网络后重试"));

        // The user's retry counts anew.
        c.retryPetResourceSync();
        c.m_petResourceRefetchTimer.stop();
        c.failPetResourceSync(QStringLiteral("同步失败，请检查网络后重试"));
        QVERIFY(c.m_petResourceRefetchTimer.isActive());
    }
};

QTEST_MAIN(ControllerPetRetryBoundsTest)
#include "test_controller_pet_retry_bounds.moc"
