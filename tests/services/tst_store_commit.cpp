/*
 * Tests the commit path of PetResourceStore against a scenario built by prepare(), where pet p1
 * has version 1 committed and version 2 staged. Each test runs commit with a marker name and then
 * checks the package JSON, the marker file, the transaction log and rollback copy, the removal of
 * stale clips, and the recovery that a newly built store runs on any log it finds. Failures are
 * injected through a fault plan that counts the store's fault-point calls by name. commitInChild
 * stops a child process at a chosen call with exit code 86. That leaves a real interrupted commit
 * on disk for the next store to recover.
 */
#include "CommitScenario.h"
#include "DamagedFiles.h"
#include "FileSizeLimit.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

#include <services/PetParityRules.h>

#include <cerrno>
#include <cstring>

using namespace PetResourceStoreSupport;
using namespace storefixtures;


class StoreCommitTest : public CommitScenarioBase
{
    Q_OBJECT

private slots:
    // Runs after every test function, so a plan left by a failing test cannot make calls fail in
    // the next one.
    void cleanup() { clearFaultPlan(); }

    void commitWritesPackageAndMarker()
    {
        const Scenario s = prepare(root());
        PetResourceStore store(s.root);
        QVERIFY(store.commit(s.v2, QStringLiteral("2.json")));
        QVERIFY(store.lastError().isEmpty());
        const QJsonObject package = readJson(store.manifestPath("p1"));
        // The package is code 0 with v2's pet record as data, plus the sync state the store
        // derives from the same manifest. Comparing the whole object means that any extra key also
        // fails the test.
        QCOMPARE(package, (QJsonObject{{"code", 0}, {"data", s.v2.petJson},
                                       {"_qt_resource_sync", PetResourceStore::stateToJson(store.stateForManifest(s.v2, {}), false)}}));
        QVERIFY(!package.value("_qt_resource_sync").toObject().contains("ready"));
        QVERIFY(isPlainFile(s.petDir + "/2.json"));
        // The marker carries no content; only its name and its being a plain file matter.
        QCOMPARE(QFileInfo(s.petDir + "/2.json").size(), 0);
        QVERIFY(!QFileInfo::exists(s.petDir + "/1.json"));
        for (const QString &gone : SyncFiles + QStringList{".resource-sync.transaction.json"})
            QVERIFY2(!QFileInfo::exists(s.petDir + "/" + gone), qPrintable(gone));
        // The second clip of version 1 is stale and gone; the shared first clip stays.
        for (const PetResourceDownload &d : s.v1.downloads) {
            // Version 1 and version 2 share the Standby_1 clip, so it must survive; every other v1
            // clip is stale once v2 is committed.
            const bool kept = d.relativePath.contains("Standby_1");
            QCOMPARE(QFileInfo::exists(store.absoluteResourcePath(d.relativePath)), kept);
        }
        // Blanks around the user id do not stop the package from matching its owner.
        QVERIFY(store.committedPackageBelongsTo(" u1 ", "p1"));
        QVERIFY(store.committedPackageMatches(s.v2));
        QVERIFY(!store.committedPackageMatches(s.v1));

        // The same marker again replaces it; the other one stays absent.
        QVERIFY(syncAll(store, s.v2, m_dir.filePath("tmp")));
        QVERIFY(store.commit(s.v2, QStringLiteral("2.json")));
        QVERIFY(!QFileInfo::exists(s.petDir + "/1.json"));
        QVERIFY(store.committedPackageMatches(s.v2));
    }

    void transactionLogFormat()
    {
        const Scenario s = prepare(root());
        // Runs one full commit to count its fault-point calls; m_steps then holds their names in
        // call order.
        const int steps = stepsOfFullCommit();
        QVERIFY(steps > 0);
        // m_steps is zero-based and the fault calls are one-based. So index+1 is the log write
        // itself and index+2 is the call after it. For example, with "write" at index 4 the child
        // stops at call 6.
        const int firstCopyIn = m_steps.indexOf("write") + 2;   // the call after the log write
        // Exit code 86 means the child stopped at that call, so the log is already on disk but no
        // file has been copied in yet.
        QCOMPARE(commitInChild(s.root, firstCopyIn), 86);

        const QByteArray text = readAll(s.petDir + "/.resource-sync.transaction.json");
        // The log is written as compact JSON.
        QVERIFY(!text.contains(' '));
        const QString fingerprint = PetResourceStore::targetFingerprint(s.v2);
        QVERIFY(QRegularExpression("^[0-9a-f]{24}$").match(fingerprint).hasMatch());
        QJsonArray entries;
        for (const PetResourceDownload &d : s.v2.downloads) {
            if (!d.relativePath.contains("Standby_1"))   // the unchanged clip was never staged
                entries.append(QJsonObject{{"path", QDir::cleanPath(d.relativePath).mid(3)}, {"existed", true}});
        }
        entries.append(QJsonObject{{"path", "api_v1_pets.json"}, {"existed", true}});
        entries.append(QJsonObject{{"path", "1.json"}, {"existed", true}});
        // The new marker is logged as not existing, so a rollback deletes it instead of restoring
        // it.
        entries.append(QJsonObject{{"path", "2.json"}, {"existed", false}});
        QCOMPARE(QJsonDocument::fromJson(text).object(),
                 (QJsonObject{{"version", 1}, {"backup", ".resource-sync.backup/" + fingerprint}, {"entries", entries}}));
        // Before anything is overwritten, the old package is copied into the backup folder named
        // by the fingerprint.
        QVERIFY(isPlainFile(s.petDir + "/.resource-sync.backup/" + fingerprint + "/api_v1_pets.json"));
        // While the log exists the package does not count.
        QVERIFY(!QFileInfo::exists(s.petDir + "/2.json"));
    }

    void markerNamesAreExact_data()
    {
        QTest::addColumn<QString>("marker");
        // Each row is a marker name other than "2.json" as given, and every one must be refused
        // without touching a file.
        QTest::newRow("empty") << QString();
        QTest::newRow("upper case") << QStringLiteral("2.JSON");
        QTest::newRow("blank around") << QStringLiteral(" 2.json");
        QTest::newRow("other number") << QStringLiteral("3.json");
    }
    void markerNamesAreExact()
    {
        QFETCH(QString, marker);
        const Scenario s = prepare(root());
        const QMap<QString, QString> before = snapshot(s.petDir);
        PetResourceStore store(s.root);
        QVERIFY(!store.commit(s.v2, marker));
        QCOMPARE(store.lastError(), QStringLiteral("宠物资源完成标记无效"));
        // Comparing snapshots shows that the refusal happens before any write.
        QCOMPARE(snapshot(s.petDir), before);
    }

    void refusedBeforeAnyWrite()
    {
        Scenario s = prepare(root());
        PetResourceStore store(s.root);
        const QMap<QString, QString> before = snapshot(s.petDir);

        // Both the staged copy and the published copy of the last clip are removed, so the
        // resource is found nowhere.
        QVERIFY(QFile::remove(store.stagedResourcePath(s.v2, s.v2.downloads.last())));
        QVERIFY(QFile::remove(store.absoluteResourcePath(s.v2.downloads.last().relativePath)));
        clearFaultPlan();
        QVERIFY(!store.commit(s.v2, QStringLiteral("2.json")));
        QCOMPARE(store.lastError(), QStringLiteral("宠物资源尚未全部下载完成"));
        // No fault-point call was reached, which means the check ran before any mutating step.
        QCOMPARE(faultPointCalls(), 0);

        // s is rebuilt under the same root, so the existing store still sees it.
        s = prepare(root());
        QVERIFY(QFile::remove(s.petDir + "/api_v1_pets.json"));
        // A folder now stands where the package file should be, so the target path cannot be
        // written.
        QVERIFY(QDir().mkpath(s.petDir + "/api_v1_pets.json"));
        const QMap<QString, QString> withFolder = snapshot(s.petDir);
        QVERIFY(!store.commit(s.v2, QStringLiteral("2.json")));
        QCOMPARE(store.lastError(), QStringLiteral("宠物资源目标路径不可写"));
        QCOMPARE(snapshot(s.petDir), withFolder);
        // Guards against an empty snapshot, which would make the comparisons above pass trivially.
        QVERIFY(!before.isEmpty());
    }

    void linkAtTargetIsRefused()
    {
        const Scenario s = prepare(root());
        const QString outside = writeFile(m_dir.filePath("outside-marker"), 3, 'o');
        // The new marker's path is occupied by a link to a file outside the pet directory.
        QVERIFY(QFile::link(outside, s.petDir + "/2.json"));
        PetResourceStore store(s.root);
        QVERIFY(!store.commit(s.v2, QStringLiteral("2.json")));
        QCOMPARE(store.lastError(), QStringLiteral("宠物资源目标路径不可写"));
        // The linked file keeps its three bytes, so nothing was written through the link.
        QCOMPARE(readAll(outside), QByteArray(3, 'o'));
        QVERIFY(store.committedPackageMatches(s.v1));
    }

    void handBuiltLogIsRolledBack()
    {
        const QString pets = root() + "/qv_pet";
        QDir(root()).removeRecursively();
        const QString dir = pets + "/p9";
        writeFile(dir + "/rgb/kept.mp4", 20, 'n');          // replaced by the commit
        writeFile(dir + "/rgb/created.mp4", 20, 'n');       // created by the commit
        writeFile(dir + "/2.json", 0);
        writeFile(dir + "/odd.mp4", 4, 'n');                // "existed" given as a string
        writeFile(dir + "/foreign.txt", 4, 'f');            // not in the log
        writeFile(dir + "/.resource-sync.backup/abc/rgb/kept.mp4", 10, 'o');
        writeFile(dir + "/.resource-sync.backup/abc/1.json", 0);
        // The backup path is written in a non-normalized form, "./" plus a doubled slash, and must
        // still resolve to .resource-sync.backup/abc.
        const QJsonObject log{{"version", 1}, {"backup", "./.resource-sync.backup//abc"},
                              {"entries", QJsonArray{QJsonObject{{"path", "rgb/kept.mp4"}, {"existed", true}},
                                                     QJsonObject{{"path", "rgb/created.mp4"}, {"existed", false}},
                                                     QJsonObject{{"path", "odd.mp4"}, {"existed", "true"}},
                                                     QJsonObject{{"path", "missing.mp4"}, {"existed", false}},
                                                     QJsonObject{{"path", "1.json"}, {"existed", true}},
                                                     QJsonObject{{"path", "2.json"}, {"existed", false}}}}};
        QVERIFY(writeJsonAtomically(dir + "/.resource-sync.transaction.json", log));
        // Recovery runs inside the constructor. Entries that existed are restored from the backup,
        // and entries that did not exist are deleted. An "existed" given as the string "true" does
        // not count as true, so odd.mp4 is deleted. A missing file logged as not existing raises
        // no error.
        PetResourceStore store(root());
        QVERIFY(store.lastError().isEmpty());
        QCOMPARE(readAll(dir + "/rgb/kept.mp4"), QByteArray(10, 'o'));
        QVERIFY(!QFileInfo::exists(dir + "/rgb/created.mp4"));
        QVERIFY(!QFileInfo::exists(dir + "/odd.mp4"));
        QVERIFY(isPlainFile(dir + "/1.json"));
        QVERIFY(!QFileInfo::exists(dir + "/2.json"));
        // A file that is not named in the log is left alone.
        QCOMPARE(readAll(dir + "/foreign.txt"), QByteArray(4, 'f'));
        QVERIFY(!QFileInfo::exists(dir + "/.resource-sync.transaction.json"));
        // After a successful rollback, both the log and its backup folder are removed.
        QVERIFY(!QFileInfo::exists(dir + "/.resource-sync.backup/abc"));
    }

    void invalidLogs_data()
    {
        QTest::addColumn<QByteArray>("log");
        QTest::addColumn<QString>("error");
        QTest::newRow("not json") << QByteArray("{oops") << "宠物资源回滚日志无效";
        // A log with no entries is refused as a whole.
        QTest::newRow("no entries") << QByteArray(R"({"backup":".resource-sync.backup/x","entries":[]})") << "宠物资源回滚日志无效";
        // The backup folder must lie under .resource-sync.backup; a path that climbs out, or
        // points to another folder, makes the log invalid.
        QTest::newRow("backup climbs") << QByteArray(R"({"backup":"../x","entries":[{"path":"a","existed":false}]})") << "宠物资源回滚日志无效";
        QTest::newRow("backup elsewhere") << QByteArray(R"({"backup":"rgb/x","entries":[{"path":"a","existed":false}]})") << "宠物资源回滚日志无效";
        // An entry that climbs out of the pet directory gets its own, separate error.
        QTest::newRow("entry climbs") << QByteArray(R"({"backup":".resource-sync.backup/x","entries":[{"path":"../../p2/a","existed":false}]})") << "宠物资源回滚路径无效";
        // An entry marked as existing has no copy in the backup folder, so it cannot be restored.
        QTest::newRow("backup missing") << QByteArray(R"({"backup":".resource-sync.backup/x","entries":[{"path":"api_v1_pets.json","existed":true}]})") << "宠物资源回滚文件缺失";
        // An entry logged as created names a folder, and rollback cannot remove it as a file.
        QTest::newRow("folder created") << QByteArray(R"({"backup":".resource-sync.backup/x","entries":[{"path":"rgb","existed":false}]})") << "无法回滚宠物资源文件";
    }
    void invalidLogs()
    {
        QFETCH(QByteArray, log);
        QFETCH(QString, error);
        Scenario s = prepare(root());
        QFile file(s.petDir + "/.resource-sync.transaction.json");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(log);
        file.close();
        // Another pet of the store is still recovered, and the first failure is what is reported.
        writeFile(s.root + "/qv_pet/p2/rgb/new.mp4", 3);
        // The p2 log has no "version" key and is still rolled back. This shows that one pet's bad
        // log does not stop recovery of the others.
        QVERIFY(writeJsonAtomically(s.root + "/qv_pet/p2/.resource-sync.transaction.json",
                                    QJsonObject{{"backup", ".resource-sync.backup/y"},
                                                {"entries", QJsonArray{QJsonObject{{"path", "rgb/new.mp4"}, {"existed", false}}}}}));
        PetResourceStore store(s.root);
        // Only the first failure is kept as lastError, and p1's failure is the one expected here.
        QCOMPARE(store.lastError(), error);
        QVERIFY(!QFileInfo::exists(s.root + "/qv_pet/p2/rgb/new.mp4"));
        QVERIFY(store.hasInterruptedTransaction("p1"));
        QVERIFY(!store.committedPackageBelongsTo("u1", "p1"));
        // While the log is unusable, both commit and beginSync are refused, and each reports the
        // same recovery error.
        QVERIFY(!store.commit(s.v2, QStringLiteral("2.json")));
        QCOMPARE(store.lastError(), error);
        QVERIFY(!store.beginSync(s.v2));
        QCOMPARE(store.lastError(), error);

        // The transaction is given up: the package stops counting and a new sync starts afresh.
        QVERIFY(store.discardInterruptedTransaction("p1"));
        QVERIFY(!store.hasInterruptedTransaction("p1"));
        QVERIFY(!QFileInfo::exists(s.petDir + "/api_v1_pets.json"));
        QVERIFY(!QFileInfo::exists(s.petDir + "/1.json"));
        QVERIFY(store.beginSync(s.v2));
        QCOMPARE(store.pendingDownloads(s.v2), s.v2.downloads);
        QVERIFY(syncAll(store, s.v2, m_dir.filePath("tmp")));
        QVERIFY(store.commit(s.v2, QStringLiteral("2.json")));
        QVERIFY(store.committedPackageMatches(s.v2));
    }

    // The store's own documents replaced by damaged entries, read when the store opens (before
    // any window exists): nothing blocks or is read past the cap, and the entry stays as it was
    // (the file a link names keeps its bytes). A damaged transaction log holds every commit of
    // the pet back, like any log that cannot be used.
    void damagedStoreDocuments_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("kind");
        // Crosses the two store documents with every kind of damaged entry, giving one row for
        // each pair.
        for (const QString &file : {QStringLiteral(".resource-sync.transaction.json"), QStringLiteral("api_v1_pets.json")})
            for (damaged::Kind kind : damaged::allKinds())
                QTest::newRow(qPrintable(file + ": " + damaged::name(kind))) << file << int(kind);
    }
    void damagedStoreDocuments()
    {
        QFETCH(QString, file);
        QFETCH(int, kind);
        const Scenario s = prepare(root());
        PetResourceStore first(s.root);
        // A real commit runs first, so the damaged document replaces a valid one.
        QVERIFY(first.commit(s.v2, QStringLiteral("2.json")));
        const QString path = s.petDir + "/" + file;
        QFile::remove(path);
        // The well-formed log content that plant uses for the kinds that need a readable body.
        const QByteArray valid = R"({"backup":".resource-sync.backup/x","entries":[{"path":"rgb","existed":false}]})";
        const QString outside = m_dir.filePath("outside/precious");
        QVERIFY(damaged::plant(path, damaged::Kind(kind), valid, outside));
        const QByteArray before = damaged::fingerprint(path);

        QElapsedTimer timer;
        timer.start();
        PetResourceStore store(s.root);
        // Only the log's file name starts with a dot, so this separates the two rows.
        const bool log = file.startsWith(".");
        if (log) {
            QVERIFY(!store.lastError().isEmpty());
            QVERIFY(store.hasInterruptedTransaction("p1"));
            QVERIFY(!store.commit(s.v2, QStringLiteral("2.json")));
        }
        QVERIFY(!store.committedPackageBelongsTo("u1", "p1"));
        QVERIFY(!store.committedPackageMatches(s.v2));
        // Opening the store must finish within five seconds. A read that blocks, or an oversized
        // read, would exceed that limit.
        QVERIFY2(timer.elapsed() < 5000, "the store blocked");
        // Entries the store refuses as entries, and every damaged log, must keep their exact
        // on-disk state.
        if (log || damaged::refusedAsEntry(damaged::Kind(kind)))
            QCOMPARE(damaged::fingerprint(path), before);
        if (damaged::Kind(kind) == damaged::Kind::OutsideLink)
            QCOMPARE(damaged::readBytes(outside), damaged::outsideBytes());
    }

    // The rollback folder planted as a link to a folder outside the data root: the commit removes
    // the link (never what it names), makes a real folder and goes through, and so do the later
    // commits; the outside folder keeps its listing and bytes.
    void rollbackFolderLinkedOutside()
    {
        const Scenario s = prepare(root());
        const damaged::SettledDataRoot settled(s.root);
        const QString outside = m_dir.filePath("outside/precious");
        QVERIFY(damaged::writeBytes(damaged::outsideFolder(outside) + "/kept.json", damaged::outsideBytes()));
        // The pet's rollback folder is a link to a folder that holds a file.
        QVERIFY(QFile::link(damaged::outsideFolder(outside), s.petDir + "/.resource-sync.backup"));
        const QByteArray outsideBefore = damaged::outsideState(outside);

        PetResourceStore store(s.root);
        QVERIFY2(store.commit(s.v2, QStringLiteral("2.json")), qPrintable(store.lastError()));
        QVERIFY(store.committedPackageMatches(s.v2));
        QVERIFY(syncAll(store, s.v2, m_dir.filePath("tmp")));
        // A second commit also goes through with a real backup folder already in place.
        QVERIFY2(store.commit(s.v2, QStringLiteral("2.json")), qPrintable(store.lastError()));
        QCOMPARE(damaged::outsideState(outside), outsideBefore);
        // After the commits, the link has been replaced by a real folder.
        QVERIFY(!QFileInfo(s.petDir + "/.resource-sync.backup").isSymLink());
    }

    // An interrupted commit's log found at start while the store, or only the pet's rollback
    // folder, is linked to a folder outside the data root: the recovery never removes the log,
    // the rollback copy or anything else through the link.
    void recoveryNeverRemovesThroughLinks_data()
    {
        QTest::addColumn<bool>("storeLinked");
        QTest::newRow("qv_pet linked outside") << true;
        QTest::newRow("rollback folder linked outside") << false;
    }

    void recoveryNeverRemovesThroughLinks()
    {
        QFETCH(bool, storeLinked);
        // Each row gets its own data root, so the two layouts cannot affect each other.
        const QString data = root(storeLinked ? QStringLiteral("linked-store") : QStringLiteral("linked-rollback"));
        const damaged::SettledDataRoot settled(data);
        const QString outside = m_dir.filePath(storeLinked ? "outside/store" : "outside/rollback");
        const QString folder = damaged::outsideFolder(outside);
        // What the link names: the store (with the pet's log and rollback copy) or the rollback
        // folder alone.
        const QString pet = storeLinked ? folder + "/p1" : data + "/qv_pet/p1";
        const QString backup = storeLinked ? pet + "/.resource-sync.backup" : folder;
        writeFile(backup + "/fp1/keep.txt", 4, 'k');
        writeFile(pet + "/1.json", 0);
        // Entries that pass their own checks (a file the commit would have created, never made):
        // what is left is removing the log and the rollback copy.
        const QJsonObject log{{"version", 1}, {"backup", ".resource-sync.backup/fp1"},
                              {"entries", QJsonArray{QJsonObject{{"path", "2.json"}, {"existed", false}}}}};
        QVERIFY(writeJsonAtomically(pet + "/.resource-sync.transaction.json", log));
        QVERIFY(QDir().mkpath(data + "/qv_pet"));
        if (storeLinked)
            QVERIFY(QDir(data).rmdir("qv_pet") && QFile::link(folder, data + "/qv_pet"));
        else
            QVERIFY(QFile::link(folder, pet + "/.resource-sync.backup"));
        const QByteArray outsideBefore = damaged::outsideState(outside);
        // Guards that the outside state captures the file that must survive.
        QVERIFY(outsideBefore.contains("keep.txt"));

        PetResourceStore store(data);
        // Nothing outside the data root changed, whichever link was planted.
        QCOMPARE(damaged::outsideState(outside), outsideBefore);
        if (storeLinked) {
            // When the whole store is reached through a link, the log cannot be cleared, and a
            // fixed message is reported.
            QCOMPARE(store.lastError(), QStringLiteral("无法清理宠物资源回滚日志"));
        } else {
            // The pet folder itself is real: the log goes, the rollback copy behind the link
            // stays where it is (the next commit replaces the link with a folder of its own).
            QVERIFY2(store.lastError().isEmpty(), qPrintable(store.lastError()));
            QVERIFY(!store.hasInterruptedTransaction("p1"));
            QVERIFY(isPlainFile(pet + "/1.json"));
            // The link itself stays; the recovery does not remove it.
            QVERIFY(QFileInfo(pet + "/.resource-sync.backup").isSymLink());
        }
    }

    void interruptedRecoveryCompletesLater()
    {
        const Scenario s = prepare(root());
        const QMap<QString, QString> before = snapshot(s.petDir, WorkFolders);
        // The child stops at its first "save" call, leaving an interrupted commit behind.
        QCOMPARE(commitInChild(s.root, 1, QStringLiteral("save")), 86);   // ends at the marker
        // The first recovery fails at its third restore; the log and the backups stay.
        setFaultPlan({3, FaultAction::Fail, QStringLiteral("disk gone"), QStringLiteral("copy")});
        PetResourceStore first(s.root);
        QCOMPARE(first.lastError(), QStringLiteral("disk gone"));
        QVERIFY(first.hasInterruptedTransaction("p1"));
        clearFaultPlan();
        PetResourceStore second(s.root);
        QVERIFY(second.lastError().isEmpty());
        // Once the plan is cleared, a second store completes the rollback. The pet directory then
        // matches the pre-commit snapshot, taken with the WorkFolders option.
        QCOMPARE(snapshot(s.petDir, WorkFolders), before);
    }

    void firstCommitRollsBackToPublishedFiles()
    {
        QDir(root()).removeRecursively();
        PetResourceStore store(root());
        const PetResourceManifest m = manifest(pet());
        QVERIFY(syncAll(store, m, m_dir.filePath("tmp")));
        const QMap<QString, QString> before = snapshot(store.petDirectory("p1"), WorkFolders);
        // The second "write" call fails during a first commit, when no earlier package exists to
        // fall back on.
        setFaultPlan({2, FaultAction::Fail, QStringLiteral("full"), QStringLiteral("write")});   // the package
        QVERIFY(!store.commit(m, QStringLiteral("1.json")));
        QCOMPARE(store.lastError(), QStringLiteral("full"));
        QCOMPARE(snapshot(store.petDirectory("p1"), WorkFolders), before);
        QVERIFY(!QFileInfo::exists(store.manifestPath("p1")));
        // Rolling back leaves the clips that were already published still ready.
        QVERIFY(store.resourceReady(m.downloads.at(0)));
        clearFaultPlan();
        // With the plan cleared, the same commit succeeds, so the failed attempt left nothing in
        // its way.
        QVERIFY(store.commit(m, QStringLiteral("1.json")));
    }

    // A write cut short (here by a file-size limit, as a full disk or a quota cuts it) fails the
    // whole commit: the package directory stays as it was, staged copies included, and the same
    // commit goes through once there is room.
    void shortWriteFailsTheCommit_data()
    {
        QTest::addColumn<bool>("overCommitted");
        QTest::newRow("over a committed package") << true;
        QTest::newRow("first package") << false;
    }

    void shortWriteFailsTheCommit()
    {
        QFETCH(bool, overCommitted);
        QDir(root()).removeRecursively();
        PetResourceManifest target = manifest(pet());
        if (overCommitted) {
            // In this row, v2 is staged over a committed v1. The other row syncs a pet that has
            // never been committed.
            target = prepare(root()).v2;
        } else {
            PetResourceStore first(root());
            QVERIFY(syncAll(first, target, m_dir.filePath("tmp")));
        }
        PetResourceStore store(root());
        const QString petDir = store.petDirectory("p1");
        const bool hadPackage = QFileInfo::exists(store.manifestPath("p1"));
        QCOMPARE(hadPackage, overCommitted);
        const QMap<QString, QString> before = snapshot(petDir, WorkFolders);
        // The snapshot must include the staged copies, so the test can show that they also survive
        // the failure.
        QVERIFY(before.keys().filter(".resource-sync.stage/").size() > 2);
        bool committed = true;
        {
            // The limit applies only inside this block, so the retry below runs without it.
            FileSizeLimit limit(4096); // below a clip's minimum size
            QVERIFY(limit.active());
            committed = store.commit(target, QStringLiteral("2.json"));
        }
        QVERIFY2(!committed, "a commit of files cut short was reported as success");
        QVERIFY(!store.lastError().isEmpty());
        // A cut-short write leaves the directory exactly as it was, and no log remains to recover.
        QCOMPARE(snapshot(petDir, WorkFolders), before);
        QVERIFY(!store.hasInterruptedTransaction("p1"));
        QVERIFY(!store.committedPackageMatches(target));
        // Once the limit is lifted, the same commit succeeds with the same staged copies.
        QVERIFY(store.commit(target, QStringLiteral("2.json")));
        QVERIFY(store.committedPackageMatches(target));
    }

    void failedMarkerSwitchAndFailedRollback()
    {
        Scenario s = prepare(root());
        PetResourceStore store(s.root);
        // The first "remove" call fails, which is the point where the marker is switched.
        setFaultPlan({1, FaultAction::Fail, QStringLiteral("busy"), QStringLiteral("remove")});
        QVERIFY(!store.commit(s.v2, QStringLiteral("2.json")));
        QCOMPARE(store.lastError(), QStringLiteral("无法切换宠物资源完成标记"));
        // The failed switch is rolled back, so v1 is still the committed package.
        QVERIFY(store.committedPackageMatches(s.v1));

        // The rollback itself fails too: both reasons, and the log stays for a later recovery.
        s = prepare(root());
        stepsOfFullCommit();
        // Counts the "copy" calls made before the log write; these copies are the backups.
        const int backups = m_steps.mid(0, m_steps.indexOf("write")).count("copy");
        // The first copy after the backups fails. The fifth field of the plan makes the rollback's
        // copy fail as well.
        setFaultPlan({backups + 1, FaultAction::Fail, QStringLiteral("gone"), QStringLiteral("copy"), true});
        PetResourceStore again(s.root);
        QVERIFY(!again.commit(s.v2, QStringLiteral("2.json")));
        // The message joins the commit's failure and the rollback's failure, in that order.
        QCOMPARE(again.lastError(), QStringLiteral("gone；自动回滚失败：gone"));
        QVERIFY(again.hasInterruptedTransaction("p1"));
        // While the log remains, the package does not count for any user.
        QVERIFY(!again.committedPackageBelongsTo("u1", "p1"));
        clearFaultPlan();
        PetResourceStore later(s.root);
        QVERIFY(later.lastError().isEmpty());
        // Once the fault is gone, a new store's recovery brings back v1.
        QVERIFY(later.committedPackageMatches(s.v1));
    }

    void staleResources()
    {
        QDir(root()).removeRecursively();
        PetResourceStore store(root());
        // Builds a valid SyncState for a pet. Each path is stored under a key k0, k1 and so on.
        auto state = [](const QString &pet, const QStringList &paths) {
            PetResourceStore::SyncState st;
            st.userId = "u1";
            st.petId = pet;
            for (int i = 0; i < paths.size(); ++i)
                st.resources.insert(QStringLiteral("k%1").arg(i), QJsonObject{{"relative_path", paths.at(i)}});
            st.valid = true;
            return st;
        };
        // One name holds a precomposed é. The "keep" list below spells it with a combining accent.
        const QStringList files{"p1/rgb/old.mp4", "p1/rgb/Caf\u00e9.mp4", "p2/rgb/x.mp4", "p1/rgb/keep.mp4"};
        for (const QString &f : files)
            writeFile(store.absoluteResourcePath(f), 2);
        writeFile(root() + "/outside.mp4", 2);
        // Two paths that climb out of the data root; these must never be deleted.
        const auto previous = state("p1", files + QStringList{"p1/../../outside.mp4", "../outside.mp4"});
        PetResourceStore::SyncState invalid = previous;
        invalid.valid = false;
        // An invalid previous state deletes nothing.
        store.removeStaleResources(invalid, state("p1", {}));
        // When the next state belongs to another pet, nothing is deleted.
        store.removeStaleResources(previous, state("p2", {}));
        for (const QString &f : files)
            QVERIFY(QFileInfo::exists(store.absoluteResourcePath(f)));
        store.removeStaleResources(previous, state("p1", {"p1/RGB/KEEP.mp4", QString::fromUtf8("p1/rgb/cafe\u0301.mp4")}));
        QVERIFY(!QFileInfo::exists(store.absoluteResourcePath("p1/rgb/old.mp4")));
        QVERIFY(QFileInfo::exists(store.absoluteResourcePath("p1/rgb/keep.mp4")));
        QVERIFY(QFileInfo::exists(store.absoluteResourcePath("p1/rgb/Caf\u00e9.mp4")));
        // p2's file is kept even though the previous state listed it for p1.
        QVERIFY(QFileInfo::exists(store.absoluteResourcePath("p2/rgb/x.mp4")));
        QVERIFY(QFileInfo::exists(root() + "/outside.mp4"));
        // The folder stays after its stale clip is removed.
        QVERIFY(QFileInfo::exists(store.absoluteResourcePath("p1/rgb")));
    }

    void committedPackageReaders()
    {
        const Scenario s = prepare(root());
        PetResourceStore store(s.root);
        // A package that carries only the pet record reads as its required-set target.
        PetInfo record = pet(QStringLiteral("p1"), 2, QStringLiteral("priority"), QStringLiteral("v1"));
        // The package holds only the pet record, with no sync state of its own.
        QVERIFY(writeJsonAtomically(store.manifestPath("p1"), QJsonObject{{"code", 0}, {"data", record.toJson()}}));
        const PetResourceStore::SyncState state = store.readCommitted("p1");
        QVERIFY(state.valid);
        // The resources are rebuilt from the record, and they equal those of v1's manifest.
        QCOMPARE(state.resources, store.stateForManifest(s.v1, {}).resources);
        QVERIFY(store.committedPackageBelongsTo("u1", "p1"));

        PetResourceStore::SyncState zero = state;
        QJsonObject entry = zero.resources.begin().value().toObject();
        // A minimum size of zero marks the resource not ready.
        entry.insert("minimum_size", 0);
        zero.resources.insert(zero.resources.begin().key(), entry);
        QVERIFY(!store.committedResourcesReady(zero));
        // The string "1" is accepted as a minimum size, while a missing value is not.
        entry.insert("minimum_size", "1");
        zero.resources.insert(zero.resources.begin().key(), entry);
        QVERIFY(store.committedResourcesReady(zero));
        entry.remove("minimum_size");
        zero.resources.insert(zero.resources.begin().key(), entry);
        QVERIFY(!store.committedResourcesReady(zero));

        QVERIFY(QFile::remove(s.petDir + "/1.json"));
        // Without its marker, the package no longer belongs to anyone.
        QVERIFY(!store.committedPackageBelongsTo("u1", "p1"));
        QVERIFY(writeJsonAtomically(store.manifestPath("p1"), QJsonObject{{"code", "x"}}));
        // A non-numeric code makes the package unreadable.
        QVERIFY(!store.readCommitted("p1").valid);
    }

    void foreignEntriesInTheStore()
    {
        const Scenario s = prepare(root());
        writeFile(s.root + "/qv_pet/stray.txt", 3);                      // a file beside the pets
        // The hidden folder holds a three-byte log, and the store opens without reporting it.
        writeFile(s.root + "/qv_pet/.hidden/.resource-sync.transaction.json", 3);
        QDir().mkpath(m_dir.filePath("linked-pet"));
        writeFile(m_dir.filePath("linked-pet/.resource-sync.transaction.json"), 3);
        // The pet folder is linked from outside, and its log must not be recovered through the
        // link.
        QVERIFY(QFile::link(m_dir.filePath("linked-pet"), s.root + "/qv_pet/linked"));
        PetResourceStore store(s.root);
        QVERIFY2(store.lastError().isEmpty(), qPrintable(store.lastError()));
        QVERIFY(QFileInfo::exists(m_dir.filePath("linked-pet/.resource-sync.transaction.json")));
        QVERIFY(store.commit(s.v2, QStringLiteral("2.json")));
        QVERIFY(QFileInfo::exists(s.root + "/qv_pet/stray.txt"));
    }

    void requiredCommitOverFullPackageDropsOptionalClips()
    {
        QDir(root()).removeRecursively();
        PetInfo info = pet();
        info.videos.insert("Walk_1_right", QJsonObject{{"rgb", "x/walk_rgb.mp4"}});
        PetResourceStore store(root());
        const PetResourceManifest full = manifest(info, true);
        const PetResourceManifest required = manifest(info, false);
        // The full manifest adds exactly one download, the Walk clip.
        QVERIFY(full.downloads.size() == required.downloads.size() + 1);
        QVERIFY(syncAll(store, full, m_dir.filePath("tmp")));
        QVERIFY(store.commit(full, QStringLiteral("2.json")));
        // A committed full package also satisfies the required set.
        QVERIFY(store.committedPackageMatches(required));   // the controller checks this and skips
        QVERIFY(syncAll(store, required, m_dir.filePath("tmp")));
        QVERIFY(store.commit(required, QStringLiteral("2.json")));
        // Committing the required set over the full package deletes the optional clip.
        QVERIFY(!QFileInfo::exists(store.absoluteResourcePath("p1/rgb/walk_rgb.mp4")));
        QVERIFY(!store.committedPackageMatches(full));
    }
};

COMMIT_SCENARIO_TEST_MAIN(StoreCommitTest)
#include "tst_store_commit.moc"
