/*
 * Table-driven QtTest checks of PetParityRules: each row of statuses_data pairs a status string
 * with the expected marker name, generating and failed flags, manifest committability and
 * custom-pet visibility, and a second test covers the selected pet after a fetch, pet window
 * visibility and the runtime tick. The rows show statuses are trimmed and compared without case,
 * and that a longer word such as "successful" or "priority_x" matches nothing.
 */
#include <QTest>

#include <services/PetParityRules.h>

class TestPetParityRules : public QObject
{
    Q_OBJECT

private slots:
    void statuses_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("marker");
        QTest::addColumn<bool>("generating");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<bool>("committable");
        QTest::addColumn<bool>("shown");
        // Only the success row gets "2.json"; every other row expects "1.json" for the same second
        // argument of 3.
        QTest::newRow("success") << " SUCCESS " << "2.json" << false << false << true << true;
        QTest::newRow("success prefix") << "successful" << "1.json" << false << false << false << false;
        QTest::newRow("empty") << "" << "1.json" << false << false << false << false;
        // Priority counts as generating and is also committable, while plain "generating" below is
        // not committable.
        QTest::newRow("priority") << "Priority " << "1.json" << true << false << true << true;
        QTest::newRow("priority suffix") << "priority_x" << "1.json" << false << false << false << false;
        QTest::newRow("generating") << " generating" << "1.json" << true << false << false << true;
        QTest::newRow("failed") << "FAILED" << "1.json" << false << true << false << true;
        // In these rows a status ending in "_Failed" reads as failed, while one merely starting
        // with "failed" does not.
        QTest::newRow("stage failed") << "video_Failed" << "1.json" << false << true << false << true;
        QTest::newRow("failed prefix") << "failed_soon" << "1.json" << false << false << false << false;
    }

    void statuses()
    {
        QFETCH(QString, status);
        QFETCH(QString, marker);
        QFETCH(bool, generating);
        QFETCH(bool, failed);
        QFETCH(bool, committable);
        QFETCH(bool, shown);
        QCOMPARE(PetParityRules::resourceMarkerName(status, 3), marker);
        QCOMPARE(PetParityRules::isGenerating(status), generating);
        QCOMPARE(PetParityRules::isFailed(status), failed);
        QCOMPARE(PetParityRules::canCommitResourceManifest(status), committable);
        QCOMPARE(PetParityRules::showCustomPet(" p1 ", status), shown);
        // A blank pet id hides the custom pet for every status, so visibility needs a non-blank id
        // as well as a recognised status.
        QVERIFY(!PetParityRules::showCustomPet("   ", status));
    }

    void selectionAndWindow()
    {
        // The id comes back trimmed for a non-failed status; a failed status or a blank id yields
        // an empty string.
        QCOMPARE(PetParityRules::selectedPetAfterFetch("  p1 ", "priority"), QStringLiteral("p1"));
        QCOMPARE(PetParityRules::selectedPetAfterFetch("p1", "failed"), QString());
        QCOMPARE(PetParityRules::selectedPetAfterFetch("  ", "success"), QString());
        // Of the three combinations tried, only (true, false) shows the window.
        QVERIFY(PetParityRules::petWindowVisible(true, false));
        QVERIFY(!PetParityRules::petWindowVisible(true, true));
        QVERIFY(!PetParityRules::petWindowVisible(false, false));
        QCOMPARE(PetParityRules::petRuntimeTickMilliseconds(), 33);
    }
};

QTEST_GUILESS_MAIN(TestPetParityRules)
#include "tst_pet_parity_rules.moc"
