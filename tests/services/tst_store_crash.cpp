/*
 * Checks that a commit of v2 over v1 leaves the pet directory either as it was before or holding
 * the new package. It first makes each fault-point call of a full commit fail, then ends a child
 * process at each call in turn. committedView supplies the expected "after" state. After each
 * failure or crash, a new store must recover the directory before verifyBeforeOrAfter checks it.
 */
#include "CommitScenario.h"

#include <QtTest>

#include <cerrno>
#include <cstring>

using namespace PetResourceStoreSupport;
using namespace storefixtures;

// A commit that fails, or a process that ends, at each of its mutating steps in turn leaves the
// pet directory as it was when the commit began or holding the new package, never a mix.
class StoreCrashTest : public CommitScenarioBase
{
    Q_OBJECT

private slots:
    void cleanup() { clearFaultPlan(); }

    void failAtEveryStep()
    {
        const int steps = stepsOfFullCommit();
        const QStringList names = m_steps;
        const QMap<QString, QString> after = committedView();
        // The injected error is the system's text for a full disk.
        const QString noSpace = QString::fromLocal8Bit(std::strerror(ENOSPC));
        for (int n = 1; n <= steps; ++n) {
            const Scenario s = prepare(root());
            const QMap<QString, QString> before = snapshot(s.petDir, WorkFolders);
            PetResourceStore store(s.root);
            // Only call n fails. Every earlier call runs normally.
            setFaultPlan({n, FaultAction::Fail, noSpace});
            const bool committed = store.commit(s.v2, QStringLiteral("2.json"));
            clearFaultPlan();
            const QString context = QStringLiteral("fault at call %1 (%2): ").arg(n).arg(names.at(n - 1));
            if (!committed) {
                QVERIFY2(!store.lastError().isEmpty(), qPrintable(context));
                // A failed commit reports either the injected error or one of two fixed messages,
                // and the directory must match its snapshot exactly.
                QVERIFY2(store.lastError() == noSpace || store.lastError() == "无法切换宠物资源完成标记"
                             || store.lastError() == "无法完成宠物资源事务",
                         qPrintable(context + store.lastError()));
                QCOMPARE(snapshot(s.petDir, WorkFolders), before);
            }
            verifyBeforeOrAfter(s, before, after, context);
        }
    }

    void crashAtEveryStep()
    {
        const int steps = stepsOfFullCommit();
        const QStringList names = m_steps;
        const QMap<QString, QString> after = committedView();
        // The extra round, steps+1, lets the commit run to the end, so the child exits 0.
        for (int n = 1; n <= steps + 1; ++n) {
            const Scenario s = prepare(root());
            const QMap<QString, QString> before = snapshot(s.petDir, WorkFolders);
            QCOMPARE(commitInChild(s.root, n), n <= steps ? 86 : 0);
            const QString context = QStringLiteral("crash at call %1 (%2): ")
                                        .arg(n).arg(n <= steps ? names.at(n - 1) : QStringLiteral("none"));
            verifyBeforeOrAfter(s, before, after, context);   // a new store recovers first
        }
    }

};

COMMIT_SCENARIO_TEST_MAIN(StoreCrashTest)
#include "tst_store_crash.moc"
