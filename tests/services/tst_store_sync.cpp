/*
 * Exercises PetResourceStore on a real folder tree. It covers where the store keeps each pet's
 * manifests, pending state and staged files, and how it fingerprints a download target. It follows
 * a sync from beginSync through publishing downloaded files and markReady to allReady and commit.
 * The pending file and streaming snapshot written by beginSync are the shared state: later calls,
 * including those of a second store on the same root, read readiness from them, and a target with
 * a different fingerprint restarts the sync. Further cases cover malformed pending files, unusual
 * pet ids and symbolic links inside the store, which are never counted as resources or written
 * through.
 */
#include "ResourceStoreFixtures.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

using namespace PetResourceStoreSupport;
using namespace storefixtures;

namespace {

// Builds a download from a remote name, relative path, minimum size and logical keys; other fields
// keep their defaults.
PetResourceDownload download(const QString &remote, const QString &path, qint64 minimum, const QStringList &keys)
{
    PetResourceDownload d;
    d.remoteFileName = remote;
    d.relativePath = path;
    d.minimumSize = minimum;
    d.logicalKeys = keys;
    return d;
}

} // namespace

// m_dir lives as long as the test object, so files under its tmp folder persist across tests,
// while init empties root before each one.
class StoreSyncTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString root() const { return m_dir.filePath(QStringLiteral("root")); }
    // Writes a size-byte file under tmp filled with seed and returns its path, standing in for a
    // finished download.
    QString temp(const QString &name, qint64 size, char seed = 't') const
    {
        return writeFile(m_dir.filePath(QStringLiteral("tmp/") + name), size, seed);
    }

private slots:
    // Removing root and clearing the fault plan before each test gives every case an empty store
    // with no armed failures.
    void init()
    {
        QDir(root()).removeRecursively();
        clearFaultPlan();
    }

    void layout()
    {
        PetResourceStore store(root());
        const QString pets = root() + QStringLiteral("/qv_pet/");
        // The id is trimmed and its slash percent-encoded, the same as in the support tests.
        QCOMPARE(store.petDirectory(QStringLiteral(" a/b ")), pets + QStringLiteral("a%2Fb"));
        QCOMPARE(store.manifestPath(QStringLiteral("p1")), pets + QStringLiteral("p1/api_v1_pets.json"));
        QCOMPARE(store.streamingManifestPath(QStringLiteral("p1")), pets + QStringLiteral("p1/api_v1_pets.live.json"));
        QCOMPARE(store.pendingPath(QStringLiteral("p1")), pets + QStringLiteral("p1/.resource-sync.pending.json"));
        // Dot steps and doubled slashes are cleaned out of the resolved absolute path.
        QCOMPARE(store.absoluteResourcePath(QStringLiteral("p1/./rgb//a.mp4")), pets + QStringLiteral("p1/rgb/a.mp4"));
        const PetResourceManifest m = manifest(pet());
        // Staging sits in a pet subfolder named by the target fingerprint, so the files of each
        // target are staged apart.
        QCOMPARE(store.stagingDirectory(m),
                 pets + QStringLiteral("p1/.resource-sync.stage/") + PetResourceStore::targetFingerprint(m));
        QCOMPARE(store.stagedResourcePath(m, m.downloads.at(0)),
                 store.stagingDirectory(m) + QLatin1Char('/') + store.resourcePathWithinPet(m, m.downloads.at(0)));
    }

    // A path counts as inside the pet only if, once cleaned, its first segment equals the pet id
    // exactly, case included, and something follows. Otherwise the result is empty.
    void pathWithinPet_data()
    {
        QTest::addColumn<QString>("relativePath");
        QTest::addColumn<QString>("within");
        QTest::newRow("inside") << "p1/rgb/a.mp4" << "rgb/a.mp4";
        QTest::newRow("cleaned") << "p1/x/../rgb/./a.mp4" << "rgb/a.mp4";
        QTest::newRow("other pet") << "p2/rgb/a.mp4" << QString();
        QTest::newRow("other case") << "P1/rgb/a.mp4" << QString();
        QTest::newRow("pet itself") << "p1" << QString();
        // The trailing slash still names the pet folder itself, not a file inside it.
        QTest::newRow("pet with slash") << "p1/" << QString();
        // It starts with p1 but climbs into p2, so it is refused.
        QTest::newRow("climbing") << "p1/../p2/a" << QString();
    }
    void pathWithinPet()
    {
        QFETCH(QString, relativePath);
        QFETCH(QString, within);
        PetResourceStore store(root());
        const PetResourceManifest m = manifest(pet());
        const PetResourceDownload d = download(QStringLiteral("r"), relativePath, 1, {});
        QCOMPARE(store.resourcePathWithinPet(m, d), within);
        // A staged path exists exactly when the resource lies inside the pet.
        QCOMPARE(store.stagedResourcePath(m, d).isEmpty(), within.isEmpty());
    }

    void fingerprintAndStateFormat()
    {
        PetResourceManifest m;
        m.userId = QStringLiteral("u1");
        m.petId = QStringLiteral("p1");
        m.avatarStatus = QStringLiteral(" Success ");
        m.downloads = {download(QString::fromUtf8("r/猫\"a.mp4"), QStringLiteral("p1/rgb/a.mp4"), 10240,
                                {QStringLiteral("videos/S/rgb")})};
        // The exact fingerprint text is fixed here, so any change to its inputs or format fails
        // this line. The remote name holds a non-ASCII character and a quote to pin how they are
        // handled.
        QCOMPARE(PetResourceStore::targetFingerprint(m), QStringLiteral("867270422990dda7d0418c73"));

        PetResourceStore store(root());
        // The avatar status is trimmed and lower-cased when the state is built.
        PetResourceStore::SyncState state = store.stateForManifest(m, {QStringLiteral("videos/S/rgb")});
        QVERIFY(state.valid);
        QCOMPARE(state.avatarStatus, QStringLiteral("success"));
        // Resources are keyed by logical key; each records its remote name, relative path and
        // minimum size, under version 1.
        const QJsonObject expected{
            {"version", 1}, {"user_id", "u1"}, {"pet_id", "p1"}, {"avatar_status", "success"},
            {"resources", QJsonObject{{"videos/S/rgb", QJsonObject{{"remote_file_name", QString::fromUtf8("r/猫\"a.mp4")},
                                                                   {"relative_path", "p1/rgb/a.mp4"},
                                                                   {"minimum_size", 10240}}}}}};
        QCOMPARE(PetResourceStore::stateToJson(state, false), expected);
        QJsonObject withReady = expected;
        withReady.insert("ready", QJsonArray{"videos/S/rgb"});
        // Passing true adds the ready list; passing false leaves that key out entirely.
        QCOMPARE(PetResourceStore::stateToJson(state, true), withReady);

        // A download order change keeps the target; any entry change moves it.
        PetResourceManifest two = m;
        two.downloads.append(download("r/b", "p1/rgb/b.mp4", 1, {"k2"}));
        PetResourceManifest swapped = two;
        std::swap(swapped.downloads[0], swapped.downloads[1]);
        // Swapping the two downloads gives the same fingerprint, while changing one minimum size
        // or the status gives another.
        QCOMPARE(PetResourceStore::targetFingerprint(swapped), PetResourceStore::targetFingerprint(two));
        PetResourceManifest bigger = two;
        bigger.downloads[1].minimumSize = 2;
        QVERIFY(PetResourceStore::targetFingerprint(bigger) != PetResourceStore::targetFingerprint(two));
        PetResourceManifest status = two;
        status.avatarStatus = QStringLiteral("priority");
        QVERIFY(PetResourceStore::targetFingerprint(status) != PetResourceStore::targetFingerprint(two));
    }

    void laterDownloadOwnsSharedKey()
    {
        PetResourceManifest m = manifest(pet());
        // The appended download reuses the key videos/Standby_1/rgb, and in the built state that
        // key points to the later download's path.
        m.downloads.append(download("r/x", "p1/rgb/x.mp4", 5, {"videos/Standby_1/rgb"}));
        PetResourceStore store(root());
        const PetResourceStore::SyncState state = store.stateForManifest(m, {});
        QCOMPARE(state.resources.value("videos/Standby_1/rgb").toObject().value("relative_path").toString(),
                 QStringLiteral("p1/rgb/x.mp4"));
    }

    void stateFromJsonIsLenient()
    {
        const QJsonObject json{{"user_id", " u1"}, {"pet_id", "p1"}, {"avatar_status", " PRIORITY "},
                               {"resources", QJsonObject{{"k1", QJsonObject()}}},
                               {"ready", QJsonArray{"k1", "", "k1", 5}}};
        const PetResourceStore::SyncState state = PetResourceStore::stateFromJson(json);
        // From k1, an empty string, k1 again and the number 5, a single k1 survives: empty,
        // duplicate and non-string entries are dropped.
        QCOMPARE(state.ready, QStringList{"k1"});
        QCOMPARE(state.avatarStatus, QStringLiteral("priority"));
        // The user id is kept untrimmed, unlike the status.
        QCOMPARE(state.userId, QStringLiteral(" u1"));
        QVERIFY(state.valid);
        const PetResourceManifest m = manifest(pet());
        PetResourceStore store(root());
        PetResourceStore::SyncState target = store.stateForManifest(m, {});
        target.userId = QStringLiteral(" u1");
        // sameTarget compares the user id exactly, so a leading space makes a different target.
        QVERIFY(!PetResourceStore::sameTarget(target, m));
        target.userId = QStringLiteral("u1");
        target.avatarStatus = QStringLiteral("success");
        QVERIFY(PetResourceStore::sameTarget(target, m));
        // A resources value that is not an object makes the state invalid.
        QVERIFY(!PetResourceStore::stateFromJson(QJsonObject{{"user_id", "u"}, {"pet_id", "p"}, {"resources", 3}}).valid);
    }

    void beginSyncWritesPendingAndSnapshot()
    {
        PetResourceStore store(root());
        const PetResourceManifest m = manifest(pet());
        QVERIFY(store.beginSync(m));
        const QJsonObject pending = readJson(store.pendingPath("p1"));
        // The pending file is the state with an empty ready list, written with the ready key
        // present.
        QCOMPARE(pending, PetResourceStore::stateToJson(store.stateForManifest(m, {}), true));
        const QJsonObject live = readJson(store.streamingManifestPath("p1"));
        // The snapshot wraps petJson as data with code 0 and embeds the pending state under
        // _qt_resource_sync.
        QCOMPARE(live.value("code").toInt(-1), 0);
        QCOMPARE(live.value("data").toObject(), m.petJson);
        QCOMPARE(live.value("_qt_resource_sync").toObject(), pending);
        // The ids are trimmed before comparison, and a different user id does not match.
        QVERIFY(store.streamingSnapshotBelongsTo(QStringLiteral(" u1 "), QStringLiteral(" p1")));
        QVERIFY(!store.streamingSnapshotBelongsTo(QStringLiteral("u2"), QStringLiteral("p1")));
        // Right after beginSync nothing is ready, so every download is still pending.
        QCOMPARE(store.pendingDownloads(m), m.downloads);
        QVERIFY(!readAll(store.pendingPath("p1")).contains(' '));   // compact
    }

    void publishAndResume()
    {
        PetResourceStore store(root());
        const PetResourceManifest m = manifest(pet(QStringLiteral("p1"), 2));
        QVERIFY(store.beginSync(m));
        const PetResourceDownload first = m.downloads.at(0);
        const QString file = temp("a.part", first.minimumSize);
        // Publishing moves the file into staging, so the source is gone afterwards.
        QVERIFY(store.publishDownloadedFile(m, first, file));
        QVERIFY(!QFileInfo::exists(file));
        QVERIFY(QFileInfo(store.stagedResourcePath(m, first)).isFile());
        QVERIFY(store.resourceReady(first));
        QVERIFY(store.markReady(m, first));
        // Marking the same download twice succeeds and records its keys only once.
        QVERIFY(store.markReady(m, first));
        QCOMPARE(store.readPending("p1").ready, first.logicalKeys);
        QCOMPARE(store.pendingDownloads(m).size(), m.downloads.size() - 1);

        // A second store on the same root resumes; a ready key whose live and staged copies are
        // gone is pending again.
        PetResourceStore again(root());
        // The target is the same, so beginSync keeps the ready list and the staging folder instead
        // of restarting.
        QVERIFY(again.beginSync(m));
        QCOMPARE(again.readPending("p1").ready, first.logicalKeys);
        QVERIFY(QFileInfo::exists(again.stagingDirectory(m)));
        QFile::remove(again.absoluteResourcePath(first.relativePath));
        QCOMPARE(again.pendingDownloads(m).size(), m.downloads.size() - 1);   // staged copy still counts
        QFile::remove(again.stagedResourcePath(m, first));
        QCOMPARE(again.pendingDownloads(m).size(), m.downloads.size());
        // beginSync drops the ready key whose files are gone, which leaves the list empty here.
        QVERIFY(again.beginSync(m));
        QVERIFY(again.readPending("p1").ready.isEmpty());
    }

    void publishAndMarkErrors()
    {
        PetResourceStore store(root());
        const PetResourceManifest m = manifest(pet());
        const PetResourceDownload d = m.downloads.at(0);
        const QString file = temp("b.part", d.minimumSize);
        // With no pending state yet, publishing fails with the same message as a malformed pending
        // file, and the source file is kept.
        QVERIFY(!store.publishDownloadedFile(m, d, file));
        QCOMPARE(store.lastError(), QStringLiteral("宠物资源同步任务已失效"));
        QVERIFY(QFileInfo::exists(file));
        QVERIFY(store.beginSync(m));
        // A successful beginSync clears the earlier error.
        QVERIFY(store.lastError().isEmpty());
        // One byte under the minimum is refused, and the source stays where it was.
        const QString shortFile = temp("c.part", d.minimumSize - 1);
        QVERIFY(!store.stageDownloadedFile(m, d, shortFile));
        QCOMPARE(store.lastError(), QStringLiteral("宠物资源文件不完整"));
        QVERIFY(QFileInfo::exists(shortFile));
        PetResourceDownload foreign = d;
        foreign.relativePath = QStringLiteral("p2/rgb/a.mp4");
        // A path inside another pet is rejected before anything is moved.
        QVERIFY(!store.publishDownloadedFile(m, foreign, file));
        QCOMPARE(store.lastError(), QStringLiteral("宠物资源缓存路径无效"));
        // Nothing complete was staged for d, so marking it ready fails with the same message as
        // the short file.
        QVERIFY(!store.markReady(m, d));
        QCOMPARE(store.lastError(), QStringLiteral("宠物资源文件不完整"));

        // A complete file that the target does not list changes nothing.
        PetResourceDownload stranger = download("r/s.mp4", "p1/rgb/s.mp4", 1, {"videos/Other/rgb"});
        // Four bytes meet the minimum of 1, so the file is placed even though the target does not
        // list it.
        QVERIFY(store.publishDownloadedFile(m, stranger, temp("s.part", 4)));
        const QByteArray before = readAll(store.pendingPath("p1"));
        QVERIFY(!store.markReady(m, stranger));
        QCOMPARE(store.lastError(), QStringLiteral("宠物资源同步项已变化"));
        QCOMPARE(readAll(store.pendingPath("p1")), before);
        QVERIFY(!store.allReady(m));
    }

    void statusChangeRestartsAndKeepsCommittedFiles()
    {
        PetResourceStore store(root());
        const PetResourceManifest m = manifest(pet());
        QVERIFY(syncAll(store, m, m_dir.filePath("tmp")));
        QVERIFY(store.commit(m, QStringLiteral("2.json")));
        const PetResourceManifest priority = manifest(pet(QStringLiteral("p1"), 2, QStringLiteral("priority")));
        // Only the avatar status differs, so the fingerprint changes and the sync restarts. Every
        // resource is already in place, so all are marked ready at once.
        QVERIFY(store.beginSync(priority));
        QCOMPARE(store.readPending("p1").ready.size(), store.stateForManifest(priority, {}).resources.size());
        QVERIFY(store.allReady(priority));

        // A leftover staging folder of another target goes on restart.
        writeFile(store.petDirectory("p1") + "/.resource-sync.stage/old/rgb/x.mp4", 3);
        const PetResourceManifest changed = manifest(pet(QStringLiteral("p1"), 3));
        // Starting a new target deletes the staging folder that does not belong to it.
        QVERIFY(store.beginSync(changed));
        QVERIFY(!QFileInfo::exists(store.petDirectory("p1") + "/.resource-sync.stage/old"));
        QCOMPARE(store.pendingDownloads(changed).size(), 2);   // only the third clip's two files
        // The pending file now describes the changed target, so the earlier manifest no longer
        // counts as ready.
        QVERIFY(store.allReady(priority) == false);
        // Without its pending file a sync is not ready, even with every file in place.
        QVERIFY(store.beginSync(priority));
        QVERIFY(store.allReady(priority));
        QVERIFY(QFile::remove(store.pendingPath("p1")));
        QVERIFY(!store.allReady(priority));
    }

    void badIds_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("slash") << "a/b" << "a%2Fb" << true;
        QTest::newRow("dot dot") << ".." << "%2E%2E" << true;
        QTest::newRow("nul") << QString::fromUtf16(u"x\0y", 3) << "x%00y" << true;
        // A 300-character id is not encoded, but beginSync cannot create its folder and fails with
        // the same message as an uncreatable parent folder.
        QTest::newRow("300 characters") << QString(300, QLatin1Char('p')) << QString(300, QLatin1Char('p')) << false;
    }
    void badIds()
    {
        QFETCH(QString, id);
        QFETCH(QString, folder);
        QFETCH(bool, accepted);
        PetResourceStore store(root());
        PetInfo info = pet(QStringLiteral("x"));
        info.id = id;
        const PetResourceManifest m = manifest(info);
        QVERIFY(m.isValid());
        // The folder name is the encoded id even when the store later refuses it.
        QCOMPARE(QFileInfo(store.petDirectory(id)).fileName(), folder);
        QCOMPARE(store.beginSync(m), accepted);
        if (!accepted) {
            QCOMPARE(store.lastError(), QStringLiteral("无法创建宠物资源目录"));
            return;
        }
        // Exactly one pet folder exists after beginSync and again after the sync and commit, so
        // the same encoded name is used throughout.
        QCOMPARE(QDir(root() + "/qv_pet").entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{folder});
        QVERIFY(syncAll(store, m, m_dir.filePath("tmp")));
        QVERIFY(store.commit(m, QStringLiteral("1.json")));
        QVERIFY(store.committedPackageMatches(m));
        QCOMPARE(QDir(root() + "/qv_pet").entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{folder});
    }

    void malformedPendingFiles_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not json") << QByteArray("{\"user_id\":");
        QTest::newRow("array") << QByteArray("[1,2]");
        QTest::newRow("wrong types") << QByteArray("{\"user_id\":1,\"pet_id\":[],\"resources\":\"x\",\"ready\":{}}");
    }
    void malformedPendingFiles()
    {
        QFETCH(QByteArray, content);
        PetResourceStore store(root());
        const PetResourceManifest m = manifest(pet());
        QDir().mkpath(store.petDirectory("p1"));
        QFile file(store.pendingPath("p1"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        // Empty, truncated, non-object or mistyped content all read as an invalid pending state.
        QVERIFY(!store.readPending("p1").valid);
        // An invalid pending file leaves every download pending and makes markReady fail.
        QCOMPARE(store.pendingDownloads(m), m.downloads);
        QVERIFY(!store.markReady(m, m.downloads.at(0)));
        QCOMPARE(store.lastError(), QStringLiteral("宠物资源同步任务已失效"));
        // beginSync replaces the bad file with a valid one.
        QVERIFY(store.beginSync(m));   // restarts over it
        QVERIFY(store.readPending("p1").valid);
    }

    void linksInsideTheStoreNeverCount()
    {
        PetResourceStore store(root());
        const PetResourceManifest m = manifest(pet());
        QVERIFY(store.beginSync(m));
        const PetResourceDownload d = m.downloads.at(0);
        // The outside file holds twice the minimum size, so the link alone is what keeps it from
        // counting.
        const QString outside = writeFile(m_dir.filePath("outside.bin"), d.minimumSize * 2, 'o');
        const QString live = store.absoluteResourcePath(d.relativePath);
        QDir().mkpath(QFileInfo(live).path());
        QVERIFY(QFile::link(outside, live));
        QVERIFY(!store.resourceReady(d));
        QVERIFY(!store.publishDownloadedFile(m, d, temp("l.part", d.minimumSize)));
        // Publishing refuses to write through the link and leaves the outside file untouched.
        QCOMPARE(store.lastError(), QStringLiteral("宠物资源目标路径不可写"));
        QCOMPARE(readAll(outside), QByteArray(d.minimumSize * 2, 'o'));

        // A linked folder on the way counts the same.
        const PetResourceDownload alpha = m.downloads.at(2);
        QVERIFY(alpha.relativePath.contains("/alpha/"));
        QDir().mkpath(m_dir.filePath("elsewhere"));
        // The pet's alpha folder is linked to an outside folder that receives a file of the full
        // minimum size.
        QVERIFY(QFile::link(m_dir.filePath("elsewhere"), store.petDirectory("p1") + "/alpha"));
        writeFile(m_dir.filePath("elsewhere/") + QFileInfo(alpha.relativePath).fileName(), alpha.minimumSize);
        QVERIFY(!store.resourceReady(alpha));
        QVERIFY(!store.publishDownloadedFile(m, alpha, temp("m.part", alpha.minimumSize)));
        // No resource counts, so localPaths lists nothing.
        QCOMPARE(store.localPaths(m), QStringList());
    }

    // A pet folder that is a link to elsewhere takes no sync: nothing is written, read or removed
    // through it (the media files were already refused; the sync's own files likewise).
    void linkedPetFolderTakesNoSync()
    {
        PetResourceStore store(root());
        const PetResourceManifest m = manifest(pet());
        const QString elsewhere = m_dir.filePath("elsewhere-pet");
        // beginSync clears leftover staging folders in a real pet folder, so this file shows
        // whether the link was followed.
        const QString kept = writeFile(elsewhere + "/.resource-sync.stage/old/keep.bin", 4, 'k');
        QDir().mkpath(QFileInfo(store.petDirectory("p1")).path());
        QVERIFY(QFile::link(elsewhere, store.petDirectory("p1")));
        // The pet folder itself is a link, so beginSync fails with the same message as a linked
        // resource path.
        QVERIFY(!store.beginSync(m));
        QCOMPARE(store.lastError(), QStringLiteral("宠物资源目标路径不可写"));
        const PetResourceStore::SyncState state = store.stateForManifest(m, {});
        QVERIFY(!store.writePending(state));
        QVERIFY(!store.writeStreamingSnapshot(m, state));
        // No pending file or snapshot appears in the linked folder.
        QCOMPARE(QDir(elsewhere).entryList(QDir::Files | QDir::Hidden), QStringList());
        QCOMPARE(readAll(kept), QByteArray(4, 'k'));
    }

    void localPathsListSharedFilesOnce()
    {
        PetResourceStore store(root());
        PetResourceManifest m = manifest(pet());
        QVERIFY(syncAll(store, m, m_dir.filePath("tmp")));
        PetResourceDownload twin = m.downloads.at(0);
        twin.logicalKeys = {QStringLiteral("videos/Twin/rgb")};
        // twin repeats the first download's path under another logical key.
        m.downloads.append(twin);
        // Each path is listed once, so the duplicate adds nothing and the shared path stays first.
        QCOMPARE(store.localPaths(m).size(), m.downloads.size() - 1);
        QCOMPARE(store.localPaths(m).at(0), store.absoluteResourcePath(twin.relativePath));
    }
};

QTEST_GUILESS_MAIN(StoreSyncTest)
#include "tst_store_sync.moc"
