#pragma once

// The commit scenario shared by the commit and crash tests.

#include "ResourceStoreFixtures.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace storefixtures {

using namespace PetResourceStoreSupport;

const QStringList WorkFolders{QStringLiteral(".resource-sync.backup")};
const QStringList SyncFiles{QStringLiteral(".resource-sync.backup"), QStringLiteral(".resource-sync.stage"),
                            QStringLiteral(".resource-sync.pending.json"), QStringLiteral("api_v1_pets.live.json")};

// Version 1 of pet p1 ("priority", two clips), committed; version 2 ("success", two clips, the
// first one unchanged) synchronised and ready to commit.
struct Scenario
{
    QString root;
    PetResourceManifest v1;
    PetResourceManifest v2;
    QString petDir;
};

inline PetInfo version2()
{
    PetInfo info = pet(QStringLiteral("p1"), 2, QStringLiteral("success"), QStringLiteral("v2"));
    info.videos.insert(QStringLiteral("Standby_1"),
                       pet(QStringLiteral("p1"), 1, QStringLiteral("priority"), QStringLiteral("v1")).videos.value("Standby_1"));
    return info;
}

// Copies a folder tree (files and folders only).
inline bool copyTree(const QString &from, const QString &to)
{
    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    QDir().mkpath(to);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = QDir(to).filePath(QDir(from).relativeFilePath(path));
        if (it.fileInfo().isDir() ? !QDir().mkpath(target) : !QFile::copy(path, target))
            return false;
    }
    return true;
}

// Builds the scenario under `root`. The synchronisations run once per process; later calls copy
// the result, which holds no absolute paths.
inline Scenario prepare(const QString &root)
{
    static QTemporaryDir templateDir;
    static bool built = false;
    const QString templateRoot = templateDir.filePath(QStringLiteral("root"));
    Scenario s;
    s.v1 = manifest(pet(QStringLiteral("p1"), 2, QStringLiteral("priority"), QStringLiteral("v1")));
    s.v2 = manifest(version2());
    if (!built) {
        PetResourceStore store(templateRoot);
        const QString tmp = templateDir.filePath(QStringLiteral("tmp"));
        if (!syncAll(store, s.v1, tmp, 'a') || !store.commit(s.v1, QStringLiteral("1.json"))
            || !syncAll(store, s.v2, tmp, 'b'))
            qFatal("scenario setup failed: %s", qPrintable(store.lastError()));
        built = true;
    }
    QDir(root).removeRecursively();
    if (!copyTree(templateRoot, root))
        qFatal("scenario copy failed");
    s.root = root;
    s.petDir = root + QStringLiteral("/qv_pet/p1");
    return s;
}

inline bool isStaleOf(const QMap<QString, QString> &before, const QString &path, const QString &digest)
{
    return before.value(path) == digest;
}


// Commits version 2 of the scenario under `root` in a child process (this test program started
// again) that ends itself at fault point `call` (counting only `operation` when given). Returns
// the child's exit code: 86 when it ended at the fault point, 0 when the commit went through.
// A fresh process rather than fork(): copy-on-write faults of a sanitised process cost seconds.
inline int commitInChild(const QString &root, int call, const QString &operation = {})
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOVERKIN_COMMIT_CHILD_ROOT"), root);
    env.insert(QStringLiteral("HOVERKIN_COMMIT_CHILD_CALL"), QString::number(call));
    env.insert(QStringLiteral("HOVERKIN_COMMIT_CHILD_OPERATION"), operation);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {});
    if (!child.waitForFinished(120000) || child.exitStatus() != QProcess::NormalExit)
        return -1;
    return child.exitCode();
}

// The child side of commitInChild; runs instead of the tests when the variables are set.
inline int runCommitChild()
{
    PetResourceStore store(qEnvironmentVariable("HOVERKIN_COMMIT_CHILD_ROOT"));
    FaultPlan plan;
    plan.call = qEnvironmentVariableIntValue("HOVERKIN_COMMIT_CHILD_CALL");
    plan.action = FaultAction::ExitProcess;
    plan.onlyOperation = qEnvironmentVariable("HOVERKIN_COMMIT_CHILD_OPERATION");
    setFaultPlan(plan);
    ::_exit(store.commit(manifest(version2()), QStringLiteral("2.json")) ? 0 : 1);
}

#define COMMIT_SCENARIO_TEST_MAIN(TestClass)                                                       \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        if (qEnvironmentVariableIsSet("HOVERKIN_COMMIT_CHILD_ROOT"))                               \
            return storefixtures::runCommitChild();                                                \
        QCoreApplication app(argc, argv);                                                          \
        TestClass test;                                                                            \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&test, argc, argv);                                                    \
    }

// Test-class helpers over one temporary folder.
class CommitScenarioBase : public QObject
{
protected:
    QTemporaryDir m_dir;
    QStringList m_steps;
    QString root(const QString &name = QStringLiteral("root")) const { return m_dir.filePath(name); }

    // What a clean commit of the scenario leaves, without the sync's own files.
    QMap<QString, QString> committedView()
    {
        const Scenario s = prepare(root(QStringLiteral("reference")));
        PetResourceStore store(s.root);
        if (!store.commit(s.v2, QStringLiteral("2.json")))
            qFatal("reference commit failed");
        return snapshot(s.petDir, SyncFiles);
    }

    // The directory after an interrupted or failed commit must be either the directory as the
    // commit began or the new package (stale files of the old one may stay), never a mix.
    void verifyBeforeOrAfter(const Scenario &s, const QMap<QString, QString> &before,
                             const QMap<QString, QString> &after, const QString &context)
    {
        PetResourceStore store(s.root);
        QVERIFY2(!store.hasInterruptedTransaction("p1"), qPrintable(context));
        const QMap<QString, QString> now = snapshot(s.petDir, WorkFolders);
        if (now == before) {
            QVERIFY2(store.committedPackageMatches(s.v1), qPrintable(context));
            QVERIFY2(!store.committedPackageMatches(s.v2), qPrintable(context));
            QVERIFY2(store.commit(s.v2, QStringLiteral("2.json")), qPrintable(context + store.lastError()));
        } else {
            const QMap<QString, QString> view = snapshot(s.petDir, SyncFiles);
            for (auto it = after.begin(); it != after.end(); ++it)
                QVERIFY2(view.value(it.key()) == it.value(), qPrintable(context + " differs at " + it.key()));
            for (auto it = view.begin(); it != view.end(); ++it)
                QVERIFY2(after.contains(it.key()) || isStaleOf(before, it.key(), it.value()),
                         qPrintable(context + " unexpected " + it.key()));
            QVERIFY2(store.committedPackageMatches(s.v2), qPrintable(context));
        }
        QVERIFY(store.committedPackageMatches(s.v2));
    }

    int stepsOfFullCommit()
    {
        const Scenario s = prepare(root(QStringLiteral("count")));
        PetResourceStore store(s.root);
        clearFaultPlan();
        if (!store.commit(s.v2, QStringLiteral("2.json")))
            qFatal("count commit failed");
        const int steps = faultPointCalls();
        m_steps = faultPointLog();
        return steps;
    }

};

} // namespace storefixtures
