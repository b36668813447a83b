// The interaction state machine: every operation from every state.

#include <domain/PetStateMachine.h>

#include <QSignalSpy>
#include <QtTest>

using S = PetStateMachine::State;

class TestPetStateMachine : public QObject {
    Q_OBJECT

private slots:
    // Builds 24 rows, one per operation and starting state, named like "endDrag from Walk". Each
    // int is cast to S, so the names order must match the enum's values; endDrag from Walk, for
    // example, expects 3, which is Walk.
    void transitions_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("to");
        // One row per operation and starting state; unchanged rows must emit nothing.
        const QList<std::pair<QString, QList<int>>> table{
            // operation, resulting state from Idle, Interact, Drag, Walk
            {"beginDrag", {2, 2, 2, 2}},
            {"endDrag", {0, 1, 0, 3}},
            {"interact", {1, 1, 2, 1}},
            {"startWalk", {3, 1, 2, 3}},
            {"finishCurrentAnimation", {0, 0, 2, 0}},
            {"reset", {0, 0, 0, 0}},
        };
        const char *names[] = {"Idle", "Interact", "Drag", "Walk"};
        for (const auto &[operation, results] : table)
            for (int from = 0; from < 4; ++from)
                QTest::addRow("%s from %s", qPrintable(operation), names[from]) << from << operation << results.at(from);
    }

    void transitions()
    {
        QFETCH(int, from);
        QFETCH(QString, operation);
        QFETCH(int, to);
        PetStateMachine machine;
        // The spy is created only after this setup step, so any stateChanged emitted while
        // reaching the start state is not counted.
        machine.transitionTo(S(from));
        QCOMPARE(machine.state(), S(from));
        QSignalSpy changed(&machine, &PetStateMachine::stateChanged);
        // The operation is called by name through the meta-object, so each one must be invokable;
        // QVERIFY fails if the name is not found.
        QVERIFY(QMetaObject::invokeMethod(&machine, operation.toLatin1().constData()));
        QCOMPARE(machine.state(), S(to));
        // A real change must emit exactly once. interact from Interact stays at 1, so it expects
        // no emission.
        QCOMPARE(changed.count(), from == to ? 0 : 1);
    }

    void transitionToAndProperty()
    {
        PetStateMachine machine;
        QCOMPARE(machine.state(), S::Idle);
        QSignalSpy changed(&machine, &PetStateMachine::stateChanged);
        // Moving to the state already held emits nothing.
        machine.transitionTo(S::Idle);
        QCOMPARE(changed.count(), 0);
        machine.transitionTo(S::Walk);
        QCOMPARE(changed.count(), 1);
        // Reads the value through the "state" property rather than state(), checking that both
        // report Walk.
        QCOMPARE(machine.property("state").value<S>(), S::Walk);
    }
};

QTEST_GUILESS_MAIN(TestPetStateMachine)
#include "tst_petstatemachine.moc"
