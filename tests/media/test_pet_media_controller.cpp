/*
 * Exercises PetMediaController and its helpers against throwaway packages built in temporary
 * folders. Each test lays out metadata documents and media files with writeTree, then loads a clip
 * by key and checks the resolved kind, sources, track lists, failure reason, error text and
 * emitted signals. Data-driven tests pair a _data slot that fills named columns with a body slot
 * that fetches them, so every row is an independent package. Other tests cover frame-generation
 * bookkeeping, reset counting, the clip-availability probe and its warnings, symbolic links, the
 * default package lookup and the forwarding of missing keys to a prioritizer. Tests that count
 * warnings install a message handler backed by function-static state and put the previous handler
 * back afterwards.
 */
#include <media/AnimationVisibleBounds.h>
#include <media/DefaultPetDirectory.h>
#include <media/PetMediaController.h>
#include <media/PetResourcePrioritizer.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Lays out a package: "path" makes a 1-byte file, "path=" an empty file, "path=text" a file
// with that text, "path/" a directory.
void writeTree(const QString &root, const QStringList &entries)
{
    for (const QString &entry : entries) {
        // Only the first '=' splits the name from the content, so JSON content that itself
        // contains '=' is written whole.
        const qsizetype eq = entry.indexOf(u'=');
        const QString path = root + u'/' + (eq < 0 ? entry : entry.left(eq));
        // A trailing slash makes a directory and no file. Rows use this to put a folder where the
        // controller expects a file or a metadata document.
        if (path.endsWith(u'/')) {
            QVERIFY(QDir().mkpath(path));
            continue;
        }
        // Parent folders are created first, so nested names such as "mixed/a.mp4" work without a
        // separate "mixed/" entry.
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        // A failing QVERIFY here marks the test as failed but returns only from writeTree. The
        // calling test keeps running.
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Bare names get a single byte so the file is not empty. "path=" writes nothing, which
        // gives the zero-byte files the controller must treat as absent.
        file.write(eq < 0 ? QByteArray("x") : entry.mid(eq + 1).toUtf8());
    }
}

// Expected paths go through QDir::cleanPath so they compare equal to the controller's reported
// paths, which drop doubled separators and dot segments.
QString clean(const QString &path)
{
    return QDir::cleanPath(path);
}

// Stores each key list it is given, one entry per call, so a test can check both what was
// forwarded and how often.
class RecordingPrioritizer : public PetResourcePrioritizer
{
public:
    void prioritize(const QStringList &keys) override { calls.append(keys); }
    QList<QStringList> calls;
};

} // namespace

// QTest runs each private slot as a test. A slot ending in _data supplies the rows for the slot
// with the same name minus that suffix.
class PetMediaControllerTest : public QObject
{
    Q_OBJECT

private slots:
    void resolution_data();
    void resolution();
    void hugeMetadataIsRefused();
    void signalsAndPreviousMedia();
    void fallbackImage_data();
    void fallbackImage();
    void keyframesFromMetadata_data();
    void keyframesFromMetadata();
    void frameGenerations();
    void resetCounts();
    void availableClipsAndWalk_data();
    void availableClipsAndWalk();
    void availableClipsMatchSingleLoads();
    void manyDeclaredClips();
    void unavailableClipsReportedOnChange();
    void packageCompletedAfterAFirstBatch();
    void symbolicLinks_data();
    void symbolicLinks();
    void demoPackage();
    void defaultDirectory();
    void prioritizeMissingKeys();
};

void PetMediaControllerTest::resolution_data()
{
    // The first two columns build the package and choose the key. The rest are every observable
    // the controller must report after loadPackage.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("reason");
    QTest::addColumn<QString>("error"); // "%D" stands for the package directory
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("source"); // primary or atlas, relative to the package
    // Track names and logical keys of the form "videos/<clip>/<track>" are compared as ordered
    // lists, in the order the controller reports them.
    QTest::addColumn<QStringList>("declared");
    QTest::addColumn<QStringList>("available");
    QTest::addColumn<QStringList>("missing");

    using C = PetMediaController;
    // A valid document that declares the walk clip under data.videos, reused by rows that need a
    // well-formed document in another file.
    const QString walk = R"({"data":{"videos":{"Base_2_R":{"mixed":"w.mp4"}}}})";
    // A clip map with no "videos" wrapper is still read. The joined lowercase key "standby1sit"
    // resolves to Standby_1, whose file is found under the mixed track folder.
    QTest::newRow("videos.json only, clip map at top level")
        << QStringList{R"(videos.json={"Standby_1":{"mixed":"s.mp4"}})", "mixed/s.mp4"} << "standby1sit"
        << true << int(C::None) << "" << int(C::MixedSideBySide) << "mixed/s.mp4"
        << QStringList{"mixed"} << QStringList{"mixed"} << QStringList{};
    // The committed document declares Walk_1_right, while the live snapshot declares no videos at
    // all. The row expects the committed declaration to be used.
    QTest::newRow("committed clip found when the live snapshot lacks it")
        << QStringList{"api_v1_pets.json=" + walk, R"(api_v1_pets.live.json={"videos":{}})", "mixed/w.mp4"}
        << "Walk_1_right" << true << int(C::None) << "" << int(C::MixedSideBySide) << "mixed/w.mp4"
        << QStringList{"mixed"} << QStringList{"mixed"} << QStringList{};
    // When data.videos and the top-level videos both declare Base_1, the data entry wins, so a.mp4
    // at the package root is chosen over b.mp4.
    QTest::newRow("data videos before top-level videos")
        << QStringList{R"(videos.json={"data":{"videos":{"Base_1":{"mixed":"a.mp4"}}},"videos":{"Base_1":{"mixed":"b.mp4"}}})",
                       "a.mp4", "b.mp4"}
        << "Base_1" << true << int(C::None) << "" << int(C::MixedSideBySide) << "a.mp4"
        << QStringList{"mixed"} << QStringList{"mixed"} << QStringList{};
    QTest::newRow("relative path name under the package")
        << QStringList{R"(videos.json={"Base_1":{"mixed":"clips/b1.mp4"}})", "clips/b1.mp4"} << "Base_1"
        << true << int(C::None) << "" << int(C::MixedSideBySide) << "clips/b1.mp4"
        << QStringList{"mixed"} << QStringList{"mixed"} << QStringList{};
    // The backend's remote names carry folders; the store keeps each file under its file name in
    // its track's folder.
    QTest::newRow("remote name with folders, stored under its file name")
        << QStringList{R"(videos.json={"Standby_1":{"rgb":"pets/p1/Standby_1_v1_rgb.mp4","mixed":"pets/p1/Standby_1_v1_mixed.mp4"}})",
                       "mixed/Standby_1_v1_mixed.mp4"}
        << "Standby_1" << true << int(C::None) << "" << int(C::MixedSideBySide) << "mixed/Standby_1_v1_mixed.mp4"
        << QStringList{"mixed", "rgb"} << QStringList{"mixed"} << QStringList{"videos/Standby_1/rgb"};
    // The handshake needs all three tracks, each found under its own track folder by file name
    // alone.
    QTest::newRow("handshake tracks with folders")
        << QStringList{R"(videos.json={"Interaction_2_handshake":{"rgb":"pets/p1/h_rgb.mp4","alpha":"pets/p1/h_alpha.mp4","mixed":"pets/p1/h_mixed.mp4"}})",
                       "rgb/h_rgb.mp4", "alpha/h_alpha.mp4", "mixed/h_mixed.mp4"}
        << "Interaction_2_handshake" << true << int(C::None) << "" << int(C::MixedSideBySide)
        << "mixed/h_mixed.mp4" << QStringList{"mixed", "rgb", "alpha"} << QStringList{"mixed", "rgb", "alpha"}
        << QStringList{};
    // An image track resolves into mouse_follow_atlas/ and yields MouseAtlas. resolution() then
    // compares mouseAtlasSource instead of primarySource.
    QTest::newRow("atlas image with folders")
        << QStringList{R"(videos.json={"mouse_follow":{"image":"pets/p1/gaze.png"}})", "mouse_follow_atlas/gaze.png"}
        << "mouse_follow" << true << int(C::None) << "" << int(C::MouseAtlas) << "mouse_follow_atlas/gaze.png"
        << QStringList{"image"} << QStringList{"image"} << QStringList{};
    // The "../" part does not climb out of the package: the lookup finds mixed/outside.mp4 inside
    // it, not the real outside.mp4 that resolution() writes beside the package.
    QTest::newRow("climbing name finds only the package's own copy")
        << QStringList{R"(videos.json={"Base_1":{"mixed":"../outside.mp4"}})", "mixed/outside.mp4"} << "Base_1"
        << true << int(C::None) << "" << int(C::MixedSideBySide) << "mixed/outside.mp4"
        << QStringList{"mixed"} << QStringList{"mixed"} << QStringList{};
    // A folder at api_v1_pets.json makes the load fail as MetadataUnavailable, naming that path,
    // even though videos.json beside it is valid.
    QTest::newRow("directory named like the metadata is not skipped")
        << QStringList{"api_v1_pets.json/", "videos.json=" + walk} << "Base_2_R" << false
        << int(C::MetadataUnavailable) << "无法读取宠物资源描述：%D/api_v1_pets.json"
        << int(C::StaticFallback) << "" << QStringList{} << QStringList{} << QStringList{};
    // With no metadata file at all, the error names videos.json, the last name tried.
    QTest::newRow("no metadata reports the last name")
        << QStringList{"mixed/w.mp4"} << "Base_2_R" << false << int(C::MetadataUnavailable)
        << "无法读取宠物资源描述：%D/videos.json" << int(C::StaticFallback) << "" << QStringList{}
        << QStringList{} << QStringList{};
    // The parser's own error string is appended to the error text, here the message for an
    // unterminated object.
    QTest::newRow("not json") << QStringList{"videos.json={oops"} << "Base_1" << false
                              << int(C::InvalidMetadata) << "宠物资源描述格式无效：unterminated object"
                              << int(C::StaticFallback) << "" << QStringList{} << QStringList{}
                              << QStringList{};
    // A valid JSON array is refused as well. Because the parser reported no error, its "no error
    // occurred" string ends up in the message.
    QTest::newRow("json but not an object")
        << QStringList{"videos.json=[1,2]"} << "Base_1" << false << int(C::InvalidMetadata)
        << "宠物资源描述格式无效：no error occurred" << int(C::StaticFallback) << "" << QStringList{}
        << QStringList{} << QStringList{};
    // A zero-byte document fails to parse, and the parser's "illegal value" message is reported.
    QTest::newRow("empty metadata file")
        << QStringList{"videos.json="} << "Base_1" << false << int(C::InvalidMetadata)
        << "宠物资源描述格式无效：illegal value" << int(C::StaticFallback) << "" << QStringList{}
        << QStringList{} << QStringList{};
    // A left-facing walk key is refused as UnsupportedAction even though its file exists. Its
    // declared tracks are still reported, but none count as available.
    QTest::newRow("left walk refused, diagnostics kept")
        << QStringList{R"(videos.json={"Base_2_L":{"mixed":"l.mp4","rgb":"l.mp4"}})", "mixed/l.mp4"}
        << "base2lwalk" << false << int(C::UnsupportedAction) << "当前版本不支持左向漫步动画：base2lwalk"
        << int(C::StaticFallback) << "" << QStringList{"mixed", "rgb"} << QStringList{} << QStringList{};
    // Connect_5_L is refused by its spelling alone; the document declares nothing.
    QTest::newRow("walk start left refused even undeclared")
        << QStringList{R"(videos.json={})"} << "Connect_5_L" << false << int(C::UnsupportedAction)
        << "当前版本不支持左向漫步动画：Connect_5_L" << int(C::StaticFallback) << "" << QStringList{}
        << QStringList{} << QStringList{};
    // All three files exist, yet only mixed is listed as available and the other two appear as
    // missing keys, because an ordinary clip checks only its mixed track.
    QTest::newRow("ordinary clip checks only the mixed track")
        << QStringList{R"(videos.json={"Base_4":{"rgb":"r.mp4","alpha":"a.mp4","mixed":"m.mp4"}})",
                       "rgb/r.mp4", "alpha/a.mp4", "mixed/m.mp4"}
        << "Base_4" << true << int(C::None) << "" << int(C::MixedSideBySide) << "mixed/m.mp4"
        << QStringList{"mixed", "rgb", "alpha"} << QStringList{"mixed"}
        << QStringList{"videos/Base_4/rgb", "videos/Base_4/alpha"};
    // The zero-byte alpha file counts as absent. The handshake needs all three tracks, so the load
    // fails while rgb and mixed are still reported available.
    QTest::newRow("handshake with an empty alpha track")
        << QStringList{R"(videos.json={"Interaction_2_handshake":{"rgb":"r.mp4","alpha":"a.mp4","mixed":"m.mp4"}})",
                       "rgb/r.mp4", "alpha/a.mp4=", "mixed/m.mp4"}
        << "Interaction_2_handshake" << false << int(C::DeclaredResourceMissing)
        << "握手动作三轨尚未就绪：Interaction_2_handshake" << int(C::StaticFallback) << ""
        << QStringList{"mixed", "rgb", "alpha"} << QStringList{"mixed", "rgb"}
        << QStringList{"videos/Interaction_2_handshake/alpha"};
    QTest::newRow("handshake with three tracks")
        << QStringList{R"(videos.json={"Interaction_2_handshake":{"rgb":"r.mp4","alpha":"a.mp4","mixed":"m.mp4"}})",
                       "rgb/r.mp4", "alpha/a.mp4", "mixed/m.mp4"}
        << "Interaction_2_handshake" << true << int(C::None) << "" << int(C::MixedSideBySide)
        << "mixed/m.mp4" << QStringList{"mixed", "rgb", "alpha"} << QStringList{"mixed", "rgb", "alpha"}
        << QStringList{};
    // rgb and alpha are required for the handshake even though they are undeclared, so both are
    // listed as missing.
    QTest::newRow("handshake declaring only mixed needs all three")
        << QStringList{R"(videos.json={"Interaction_2_handshake":{"mixed":"m.mp4"}})", "mixed/m.mp4"}
        << "Interaction_2_handshake" << false << int(C::DeclaredResourceMissing)
        << "握手动作三轨尚未就绪：Interaction_2_handshake" << int(C::StaticFallback) << ""
        << QStringList{"mixed"} << QStringList{"mixed"}
        << QStringList{"videos/Interaction_2_handshake/rgb", "videos/Interaction_2_handshake/alpha"};
    // mouse_follow needs no declaration when the atlas sits at
    // mouse_follow_atlas/mouse_follow_atlas.png. It then has an available image track but no
    // declared ones.
    QTest::newRow("undeclared atlas at its default place")
        << QStringList{R"(videos.json={"Base_1":{"mixed":"b.mp4"}})", "mouse_follow_atlas/mouse_follow_atlas.png"}
        << "mouse_follow" << true << int(C::None) << "" << int(C::MouseAtlas)
        << "mouse_follow_atlas/mouse_follow_atlas.png" << QStringList{} << QStringList{"image"} << QStringList{};
    // Without that default file the reason is ActionNotDeclared, and the error names the default
    // atlas path.
    QTest::newRow("undeclared atlas missing")
        << QStringList{R"(videos.json={})"} << "mouse_follow" << false << int(C::ActionNotDeclared)
        << "宠物视线跟随图集不存在：%D/mouse_follow_atlas/mouse_follow_atlas.png" << int(C::StaticFallback)
        << "" << QStringList{} << QStringList{} << QStringList{};
    // A declared atlas image is also looked up under keyframes/.
    QTest::newRow("declared atlas image in keyframes")
        << QStringList{R"(videos.json={"mouse_follow":{"image":"gaze.png"}})", "keyframes/gaze.png"}
        << "mouse_follow" << true << int(C::None) << "" << int(C::MouseAtlas) << "keyframes/gaze.png"
        << QStringList{"image"} << QStringList{"image"} << QStringList{};
    // When a declared image is found nowhere, the error text stops after the colon, with no path.
    QTest::newRow("declared atlas image found nowhere")
        << QStringList{R"(videos.json={"mouse_follow":{"image":"gaze.png"}})"} << "mouse_follow" << false
        << int(C::DeclaredResourceMissing) << "宠物视线跟随图集不存在：" << int(C::StaticFallback) << ""
        << QStringList{"image"} << QStringList{} << QStringList{"videos/mouse_follow/image"};
    QTest::newRow("not declared") << QStringList{R"(videos.json={"Base_1":{"mixed":"b.mp4"}})", "b.mp4"}
                                  << "Health_1_exit" << false << int(C::ActionNotDeclared)
                                  << "宠物动画不存在：Health_1_exit" << int(C::StaticFallback) << ""
                                  << QStringList{} << QStringList{} << QStringList{};
    // The declared mixed track has no file, so the load fails and that track's logical key is
    // listed as missing.
    QTest::newRow("declared but file missing")
        << QStringList{R"(videos.json={"Base_1":{"mixed":"b.mp4"}})"} << "Base_1" << false
        << int(C::DeclaredResourceMissing) << "宠物动画文件不存在：Base_1" << int(C::StaticFallback) << ""
        << QStringList{"mixed"} << QStringList{} << QStringList{"videos/Base_1/mixed"};
    // A folder at the file's place does not count as the file.
    QTest::newRow("file name is a directory")
        << QStringList{R"(videos.json={"Base_1":{"mixed":"b.mp4"}})", "mixed/b.mp4/"} << "Base_1" << false
        << int(C::DeclaredResourceMissing) << "宠物动画文件不存在：Base_1" << int(C::StaticFallback) << ""
        << QStringList{"mixed"} << QStringList{} << QStringList{"videos/Base_1/mixed"};
    // Here the package has no mixed/outside.mp4, only an unrelated mixed/x/ folder. The stripped
    // name finds nothing, and the real file outside the package is never used.
    QTest::newRow("dot-dot escape refused")
        << QStringList{R"(videos.json={"Base_1":{"mixed":"../outside.mp4"}})", "mixed/x/"} << "Base_1"
        << false << int(C::DeclaredResourceMissing) << "宠物动画文件不存在：Base_1" << int(C::StaticFallback)
        << "" << QStringList{"mixed"} << QStringList{} << QStringList{"videos/Base_1/mixed"};
    QTest::newRow("hidden dot-dot escape refused")
        << QStringList{R"(videos.json={"Base_1":{"mixed":"a/../../../outside.mp4"}})"} << "Base_1" << false
        << int(C::DeclaredResourceMissing) << "宠物动画文件不存在：Base_1" << int(C::StaticFallback) << ""
        << QStringList{"mixed"} << QStringList{} << QStringList{"videos/Base_1/mixed"};
    // resolution() replaces %O with the absolute path of an existing file outside the package, so
    // this row checks that an absolute name is refused even when its target exists.
    QTest::newRow("absolute name refused")
        << QStringList{R"(videos.json={"Base_1":{"mixed":"%O"}})"} << "Base_1" << false
        << int(C::DeclaredResourceMissing) << "宠物动画文件不存在：Base_1" << int(C::StaticFallback) << ""
        << QStringList{"mixed"} << QStringList{} << QStringList{"videos/Base_1/mixed"};
    // data.videos as an array, videos as a string and Base_1 as a number leave no usable
    // declaration. The reason is still DeclaredResourceMissing, with no tracks declared.
    QTest::newRow("metadata of the wrong types")
        << QStringList{R"(videos.json={"data":{"videos":[1]},"videos":"x","Base_1":7})"} << "Base_1" << false
        << int(C::DeclaredResourceMissing) << "宠物动画文件不存在：Base_1" << int(C::StaticFallback) << ""
        << QStringList{} << QStringList{} << QStringList{};
}

void PetMediaControllerTest::resolution()
{
    QFETCH(QStringList, files);
    QFETCH(QString, key);
    QFETCH(bool, ok);
    QFETCH(int, reason);
    QFETCH(QString, error);
    QFETCH(int, kind);
    QFETCH(QString, source);
    QFETCH(QStringList, declared);
    QFETCH(QStringList, available);
    QFETCH(QStringList, missing);

    // The package goes into a "pkg" subfolder so that the temporary root can hold a real file
    // beside it for the escape rows to aim at.
    QTemporaryDir base;
    const QString dir = base.filePath("pkg");
    QVERIFY(QDir().mkpath(dir));
    // An existing file outside the package that metadata may try to reach.
    writeTree(base.path(), {"outside.mp4"});
    // Only the absolute-name row uses %O; the other entries pass through unchanged.
    for (QString &f : files)
        f.replace("%O", base.filePath("outside.mp4"));
    writeTree(dir, files);

    PetMediaController media;
    QSignalSpy diagnostics(&media, &PetMediaController::diagnosticsChanged);
    QCOMPARE(media.loadPackage(dir, key), ok);
    QCOMPARE(int(media.failureReason()), reason);
    // %D is replaced with the cleaned package path, so rows need not know the temporary folder's
    // name.
    QCOMPARE(media.lastError(), QString(error).replace("%D", clean(dir)));
    QCOMPARE(int(media.kind()), kind);
    // A failing row expects an empty URL; otherwise the expected source is the local-file URL of
    // the cleaned absolute path.
    const QUrl expected = source.isEmpty() ? QUrl() : QUrl::fromLocalFile(clean(dir + u'/' + source));
    QCOMPARE(kind == PetMediaController::MouseAtlas ? media.mouseAtlasSource() : media.primarySource(),
             expected);
    // Only MixedSideBySide is playable; MouseAtlas and StaticFallback are not.
    QCOMPARE(media.playable(), kind == PetMediaController::MixedSideBySide);
    QCOMPARE(media.declaredTracks(), declared);
    QCOMPARE(media.availableTracks(), available);
    QCOMPARE(media.missingLogicalKeys(), missing);
    // requiredLogicalKeys can add keys beyond the declared ones, as in the handshake rows, so only
    // a lower bound is checked.
    QVERIFY(media.requiredLogicalKeys().size() >= declared.size());
    // Metadata failures need not emit diagnosticsChanged. Every other row must emit it at least
    // once.
    if (reason != PetMediaController::MetadataUnavailable && reason != PetMediaController::InvalidMetadata)
        QVERIFY(diagnostics.count() >= 1);
}

// The document is valid JSON that declares a clip whose file exists. The only reason it fails is
// its size.
void PetMediaControllerTest::hugeMetadataIsRefused()
{
    QTemporaryDir dir;
    QFile file(dir.filePath("videos.json"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    const QByteArray head = R"({"Base_1":{"mixed":"b.mp4"},"pad":")";
    file.write(head);
    // The padding alone equals MaxMetadataBytes, so the head and closing bytes push the file over
    // the limit. It must be reported as MetadataUnavailable rather than read.
    file.write(QByteArray(PetMediaController::MaxMetadataBytes, 'a'));
    file.write("\"}");
    file.close();
    writeTree(dir.path(), {"b.mp4"});
    PetMediaController media;
    QVERIFY(!media.loadPackage(dir.path(), "Base_1"));
    QCOMPARE(media.failureReason(), PetMediaController::MetadataUnavailable);
    // The availability probe refuses the same document, so it reports no clips.
    QVERIFY(media.availableAnimationClips(dir.path()).isEmpty());
}

void PetMediaControllerTest::signalsAndPreviousMedia()
{
    QTemporaryDir dir;
    writeTree(dir.path(), {R"(videos.json={"Base_1":{"mixed":"a.mp4"},"Base_3":{"mixed":"b.mp4"},"Connect_5_R":{"mixed":"s.mp4"},"Walk_1_right":{"mixed":"w.mp4"}})",
                           "mixed/a.mp4", "mixed/b.mp4", "mixed/s.mp4", "mixed/w.mp4"});
    PetMediaController media;
    QSignalSpy mediaSpy(&media, &PetMediaController::mediaChanged);
    QSignalSpy frameSpy(&media, &PetMediaController::frameReadyChanged);
    QSignalSpy errorSpy(&media, &PetMediaController::errorChanged);

    QVERIFY(media.loadPackage(dir.path(), "Base_1"));
    QCOMPARE(mediaSpy.count(), 1);
    // Base_1 is not a walk start, so nothing is preloaded.
    QVERIFY(media.preloadSource().isEmpty());
    // A frame reported for the generation just started makes the frame ready, giving the later
    // steps a ready state to keep or clear.
    const quint64 g = media.startFrameGeneration();
    QVERIFY(media.noteVideoFrame(true, g));
    QVERIFY(media.frameReady());
    frameSpy.clear();

    // The same clip again: nothing changes, the frame stays ready.
    QVERIFY(media.loadPackage(dir.path(), "Base_1"));
    // Reloading the same clip emits no mediaChanged and no frameReadyChanged.
    QCOMPARE(mediaSpy.count(), 1);
    QVERIFY(media.frameReady());
    QCOMPARE(frameSpy.count(), 0);

    // A failure keeps the clip on screen and reports only the error.
    QVERIFY(!media.loadPackage(dir.path(), "Base_5"));
    QCOMPARE(mediaSpy.count(), 1);
    QCOMPARE(errorSpy.count(), 1);
    QCOMPARE(media.primarySource(), QUrl::fromLocalFile(dir.filePath("mixed/a.mp4")));
    QVERIFY(media.frameReady());
    QCOMPARE(media.lastError(), QStringLiteral("宠物动画不存在：Base_5"));

    // Another clip clears the frame flag; the walk start preloads the walk loop.
    QVERIFY(media.loadPackage(dir.path(), "Connect_5_R"));
    QCOMPARE(mediaSpy.count(), 2);
    QCOMPARE(frameSpy.count(), 1);
    QVERIFY(!media.frameReady());
    QVERIFY(media.lastError().isEmpty());
    // Connect_5_R is the walk start, so the Walk_1_right loop file is named as the preload source.
    QCOMPARE(media.preloadSource(), QUrl::fromLocalFile(dir.filePath("mixed/w.mp4")));

    // A failure on a fresh controller announces the (empty) media.
    PetMediaController fresh;
    QSignalSpy freshMedia(&fresh, &PetMediaController::mediaChanged);
    QVERIFY(!fresh.loadPackage(dir.path(), "Base_5"));
    QCOMPARE(freshMedia.count(), 1);
    // No photo exists in this package, so the fallback stays empty after the failure.
    QVERIFY(fresh.fallbackSource().isEmpty());

    // The pet record's declarations come first; a clip the record does not declare is found as
    // the package's own document declares it, and one that neither declares fails as the record
    // has it.
    PetInfo pet = PetInfo::fromJson(QJsonDocument::fromJson(R"({"videos":{"Base_3":{"mixed":"b.mp4"}}})").object());
    // "base3sleep" resolves through the record's declarations to Base_3.
    QVERIFY(fresh.loadPet(dir.path(), pet, "base3sleep"));
    QCOMPARE(fresh.declaredAnimationKey(), QStringLiteral("Base_3"));
    // Base_1 is missing from the record but declared in videos.json, so it loads from the
    // package's own document.
    QVERIFY(fresh.loadPet(dir.path(), pet, "Base_1"));
    QCOMPARE(fresh.primarySource(), QUrl::fromLocalFile(dir.filePath("mixed/a.mp4")));
    // Base_5 is in neither, and the failure reason is the one the record gives.
    QVERIFY(!fresh.loadPet(dir.path(), pet, "Base_5"));
    QCOMPARE(int(fresh.failureReason()), int(PetMediaController::ActionNotDeclared));
}

void PetMediaControllerTest::fallbackImage_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("keyframes");
    QTest::addColumn<QString>("expected");
    // With an empty keyframes object, the default pet_photo.png is found under keyframes/.
    QTest::newRow("default name in keyframes") << QStringList{"keyframes/pet_photo.png"} << "{}"
                                               << "keyframes/pet_photo.png";
    // Only the file name of the remote address is used, looked up under keyframes/. It is
    // preferred to the default photo that also exists in keyframe/.
    QTest::newRow("remote photo name")
        << QStringList{"keyframe/pet_photo.png", "keyframes/cat.jpg"}
        << R"({"pet_photo":"https://cdn.example.invalid/a/cat.jpg"})" << "keyframes/cat.jpg";
    // The store saves a declared file under its trimmed name: the photo is found by that name.
    QTest::newRow("photo name with surrounding blanks")
        << QStringList{"keyframe/pet_photo.png", "keyframe/cat.jpg"} << R"({"pet_photo":" pets/p1/cat.jpg "})"
        << "keyframe/cat.jpg";
    // When the named photo is absent, the default name at the package root is used.
    QTest::newRow("named photo missing falls back")
        << QStringList{"pet_photo.png"} << R"({"pet_photo":"dog.jpg"})" << "pet_photo.png";
    // A folder at the default name yields no photo and an empty URL.
    QTest::newRow("directory is no photo") << QStringList{"keyframe/pet_photo.png/"} << "{}" << "";
    // A climbing name gives an empty URL rather than any file outside the package.
    QTest::newRow("escape refused") << QStringList{} << R"({"pet_photo":"../../etc/passwd"})" << "";
}

void PetMediaControllerTest::fallbackImage()
{
    QFETCH(QStringList, files);
    QFETCH(QString, keyframes);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    writeTree(dir.path(), files);
    // findFallback is called statically with only the package path and a keyframes object, so no
    // loaded clip is involved.
    const QUrl url = PetMediaController::findFallback(
        dir.path(), QJsonDocument::fromJson(keyframes.toUtf8()).object());
    QCOMPARE(url, expected.isEmpty() ? QUrl() : QUrl::fromLocalFile(dir.filePath(expected)));
}

void PetMediaControllerTest::keyframesFromMetadata_data()
{
    QTest::addColumn<QString>("metadata");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    const QString videos = R"("videos":{"Base_1":{"mixed":"a.mp4"}})";
    // data.keyframes names cat.jpg and the top-level keyframes names dog.jpg. Both files exist, so
    // the choice alone decides the result.
    const QString named = R"({"data":{)" + videos + R"(,"keyframes":{"pet_photo":"cat.jpg"}},)"
                                                    R"("keyframes":{"pet_photo":"dog.jpg"}})";
    // The keyframes inside data win.
    QTest::newRow("inside data") << named << "Base_1" << "keyframe/cat.jpg";
    // An empty keyframes object inside data falls through to the top-level one.
    QTest::newRow("empty inside data, top level used")
        << R"({"data":{)" + videos + R"(,"keyframes":{}},"keyframes":{"pet_photo":"dog.jpg"}})" << "Base_1"
        << "keyframe/dog.jpg";
    // A string where the object should be also falls through to the top level.
    QTest::newRow("not an object inside data") << R"({"data":{)" + videos + R"(,"keyframes":"cat.jpg"},)"
                                                  R"("keyframes":{"pet_photo":"dog.jpg"}})"
                                               << "Base_1" << "keyframe/dog.jpg";
    // With no keyframes anywhere, the default pet_photo.png at the package root is used.
    QTest::newRow("none: default photo") << R"({)" + videos + R"(})" << "Base_1" << "pet_photo.png";
    // A clip the package does not declare shows only a photo under a default name.
    QTest::newRow("undeclared clip: default names only") << named << "Base_3" << "pet_photo.png";
}

void PetMediaControllerTest::keyframesFromMetadata()
{
    QFETCH(QString, metadata);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    // Every candidate photo exists, so only the controller's choice of name decides the expected
    // URL.
    writeTree(dir.path(), {"videos.json=" + metadata, "mixed/a.mp4", "keyframe/cat.jpg", "keyframe/dog.jpg",
                           "pet_photo.png"});
    PetMediaController media;
    // Only Base_1 is declared, so any other key fails to load, yet fallbackSource must still be
    // set.
    QCOMPARE(media.loadPackage(dir.path(), key), key == QLatin1String("Base_1"));
    QCOMPARE(media.fallbackSource(), QUrl::fromLocalFile(dir.filePath(expected)));
}

void PetMediaControllerTest::frameGenerations()
{
    QTemporaryDir dir;
    writeTree(dir.path(), {R"(videos.json={"Base_1":{"mixed":"a.mp4"}})", "mixed/a.mp4"});
    PetMediaController media;
    QVERIFY(media.loadPackage(dir.path(), "Base_1"));
    QSignalSpy frameSpy(&media, &PetMediaController::frameReadyChanged);

    // Generations on a fresh controller start at 1.
    const quint64 g1 = media.startFrameGeneration();
    QCOMPARE(g1, quint64(1));
    const quint64 g2 = media.startFrameGeneration();
    // A frame reported for a superseded generation is ignored and returns false.
    QVERIFY(!media.noteVideoFrame(true, g1));
    QVERIFY(!media.frameReady());
    QVERIFY(media.noteVideoFrame(true, g2));
    QVERIFY(media.frameReady());
    // Only the accepted frame emitted frameReadyChanged.
    QCOMPARE(frameSpy.count(), 1);
    // beginFrameGeneration refuses an older generation, accepts the current one without clearing
    // readiness, and adopts a newer one while clearing the ready flag.
    QVERIFY(!media.beginFrameGeneration(g1));
    QVERIFY(media.beginFrameGeneration(g2));
    QVERIFY(media.frameReady());
    QVERIFY(media.beginFrameGeneration(g2 + 5));
    // Jumping ahead by 5 sets the generation to exactly that value, not to the next one.
    QCOMPARE(media.frameGeneration(), g2 + 5);
    QVERIFY(!media.frameReady());
    // The second change signal comes from the ready flag being cleared by the jump.
    QCOMPARE(frameSpy.count(), 2);
    // A report without a frame is accepted for the current generation but leaves readiness off.
    QVERIFY(media.noteVideoFrame(false, g2 + 5));
    QVERIFY(!media.frameReady());
    QVERIFY(media.noteVideoFrame(true, g2 + 5));
    // resetFrameState clears the ready flag that the frame just before it set.
    media.resetFrameState();
    QVERIFY(!media.frameReady());
}

void PetMediaControllerTest::resetCounts()
{
    PetMediaController media;
    QSignalSpy mediaSpy(&media, &PetMediaController::mediaChanged);
    QSignalSpy resetSpy(&media, &PetMediaController::presentationResetGenerationChanged);
    // Each reset, even on a controller that never loaded anything, emits mediaChanged and advances
    // the presentation reset generation. Two resets give generation 2 and two of each signal.
    media.reset();
    media.reset();
    QCOMPARE(media.presentationResetGeneration(), quint64(2));
    QCOMPARE(mediaSpy.count(), 2);
    QCOMPARE(resetSpy.count(), 2);
}

void PetMediaControllerTest::availableClipsAndWalk_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("clips");
    QTest::addColumn<bool>("walk");
    // Without metadata there are no clips, and there is no atlas file either.
    QTest::newRow("no metadata") << QStringList{"mixed/a.mp4"} << QStringList{} << false;
    // QJsonObject keeps its keys sorted, so the clips come out as Health_3_bend, Standby_1, then
    // Base_2_R for Walk_1_right. Base_1 is dropped because gone.mp4 is absent, Base_2_L because it
    // walks left, and the undeclared atlas comes last.
    QTest::newRow("declared order, atlas last")
        << QStringList{R"(videos.json={"Standby_1":{"mixed":"s.mp4"},"Walk_1_right":{"mixed":"w.mp4"},"Health_3_bend":{"mixed":"h.mp4"},"Base_1":{"mixed":"gone.mp4"},"Base_2_L":{"mixed":"l.mp4"}})",
                       "mixed/s.mp4", "mixed/w.mp4", "mixed/h.mp4", "mixed/l.mp4",
                       "mouse_follow_atlas/mouse_follow_atlas.png"}
        << QStringList{"Health_3_bend", "Standby_1", "Base_2_R", "mouse_follow"} << false;
    // Walk_1_right_start is reported as Connect_5_R. Without an end clip, the package does not
    // support walking.
    QTest::newRow("walk without end")
        << QStringList{R"(videos.json={"Walk_1_right":{"mixed":"w.mp4"},"Walk_1_right_start":{"mixed":"s.mp4"}})",
                       "mixed/w.mp4", "mixed/s.mp4"}
        << QStringList{"Base_2_R", "Connect_5_R"} << false;
    // The lowercase "walk1rightend" is matched and reported as Connect_4_R. With loop, start and
    // end all present, walking is supported.
    QTest::newRow("walk with all three")
        << QStringList{R"(videos.json={"Walk_1_right":{"mixed":"w.mp4"},"Walk_1_right_start":{"mixed":"s.mp4"},"walk1rightend":{"mixed":"e.mp4"}})",
                       "mixed/w.mp4", "mixed/s.mp4", "mixed/e.mp4"}
        << QStringList{"Base_2_R", "Connect_5_R", "Connect_4_R"} << true;
}

void PetMediaControllerTest::availableClipsAndWalk()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, clips);
    QFETCH(bool, walk);
    QTemporaryDir dir;
    writeTree(dir.path(), files);
    PetMediaController media;
    QCOMPARE(media.availableAnimationClips(dir.path()), clips);
    QCOMPARE(media.packageSupportsWalk(dir.path()), walk);
    // The probes leave the controller they are called on untouched.
    QCOMPARE(media.kind(), PetMediaController::StaticFallback);
    QVERIFY(media.declaredAnimationKey().isEmpty());
}

void PetMediaControllerTest::availableClipsMatchSingleLoads()
{
    // Spellings that compete for one clip: the first key in key order wins, whether it matches by
    // spelling ("BASE_1" sorts before "base1greet") or by canonical name ("A_standby_2_extra"
    // before "Standby_2"), and that key's file decides. " Odd " is matched by no trimmed name.
    QTemporaryDir dir;
    // Trace: Base_1 goes to BASE_1, whose gone.mp4 is absent, so it fails although base1greet's
    // a.mp4 exists. Health_3 sorts before health_3 and also names a missing file. The handshake
    // lacks its alpha track. Standby_2 takes x.mp4 from A_standby_2_extra.
    writeTree(dir.path(),
              {R"(videos.json={"BASE_1":{"mixed":"gone.mp4"},"base1greet":{"mixed":"a.mp4"},)"
               R"("Standby_2":"gone_mixed.mp4","A_standby_2_extra":{"mixed":"x.mp4"},"health_3":{"mixed":"h.mp4"},)"
               R"("Health_3":{"mixed":"gone.mp4"}," Odd ":{"mixed":"o.mp4"},"Walk_1_right_start":{"mixed":"ws.mp4"},)"
               R"("walk_1_right":{"mixed":"w.mp4"},"Interaction_2_handshake":{"mixed":"m.mp4","rgb":"r.mp4"}})",
               "mixed/a.mp4", "mixed/x.mp4", "mixed/h.mp4", "mixed/o.mp4", "mixed/ws.mp4", "mixed/w.mp4",
               "mixed/m.mp4", "rgb/r.mp4"});
    PetMediaController media;
    QStringList expected;
    // The candidates are every clip the document declares, plus mouse_follow, which can exist
    // undeclared.
    QStringList candidates = media.declaredAnimationClips(
        QJsonDocument::fromJson([&] {
            QFile f(dir.filePath("videos.json"));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }()).object());
    candidates.append("mouse_follow");
    for (const QString &clip : std::as_const(candidates)) {
        // A fresh controller per clip keeps one load's state from affecting the next.
        PetMediaController single;
        if (single.loadPackage(dir.path(), clip))
            expected.append(clip);
    }
    QCOMPARE(expected, (QStringList{"Standby_2", "Connect_5_R", "Base_2_R"}));
    // The probe must report exactly the clips that load one by one, in the same order.
    QCOMPARE(media.availableAnimationClips(dir.path()), expected);
}

void PetMediaControllerTest::manyDeclaredClips()
{
    // A hostile package declaring thousands of clips, almost none present: the probe stays linear
    // and writes one summary instead of a warning per refused clip.
    constexpr int Count = 20000;
    QTemporaryDir dir;
    // Clips that name no file fail without touching the file system, so the time measured is
    // the matching alone: linear, it stays far below the bound even on a loaded machine.
    QString json = QStringLiteral(R"({"Base_1":{"mixed":"a.mp4"},"Clip_7":{"mixed":"c7.mp4"})");
    // Clip_7 is skipped in the loop so that the document declares it only once, with its real
    // file.
    for (int i = 0; i < Count; ++i) {
        if (i != 7)
            json += QStringLiteral(R"(,"Clip_%1":{"mixed":""})").arg(i);
    }
    // The closing brace is appended here because the loop left the object open.
    writeTree(dir.path(), {"videos.json=" + json + u'}', "mixed/a.mp4", "mixed/c7.mp4"});

    // The handler is a lambda without captures, so that it can convert to a QtMessageHandler
    // function pointer. It therefore keeps its state in function statics.
    static int warnings = 0;
    static QString summary;
    // Statics keep their values across runs of this slot, so the count is reset before each run.
    warnings = 0;
    // The installed handler replaces the previous one, so warnings are counted here instead of
    // being printed.
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &,
                                                                const QString &text) {
        if (type == QtWarningMsg) {
            ++warnings;
            summary = text;
        }
    });
    QElapsedTimer timer;
    timer.start();
    PetMediaController media;
    const QStringList clips = media.availableAnimationClips(dir.path());
    const qint64 elapsed = timer.elapsed();
    // The previous handler is restored before any check, so a failing QCOMPARE does not return
    // with this handler still installed.
    qInstallMessageHandler(previous);

    QCOMPARE(clips, (QStringList{"Base_1", "Clip_7"}));
    // One summary warning is expected, not one per refused clip.
    QCOMPARE(warnings, 1);
    QVERIFY2(summary.contains("media_clips_unavailable") && summary.contains(QString::number(Count)),
             qPrintable(summary));
    // Linear matching takes about a second here under the sanitizers; the scan of every key per
    // clip took minutes.
    QVERIFY2(elapsed < 60000, qPrintable(QString::number(elapsed)));
}

void PetMediaControllerTest::unavailableClipsReportedOnChange()
{
    // A package as the backend declares it and the download plan fills it: "Feed_1_eat_back" is
    // declared but never fetched. The package is probed again on every refresh; the missing clip
    // is reported once, and again only when what is missing changes.
    QTemporaryDir dir;
    writeTree(dir.path(),
              {R"(videos.json={"Base_1":{"rgb":"Base_1_rgb.mp4","alpha":"Base_1_alpha.mp4","mixed":"Base_1_mixed.mp4"},)"
               R"("Standby_1":{"mixed":"Standby_1_mixed.mp4"},)"
               R"("Feed_1_eat_back":{"rgb":"Feed_1_eat_back_rgb.mp4","alpha":"Feed_1_eat_back_alpha.mp4","mixed":"Feed_1_eat_back_mixed.mp4"}})",
               "mixed/Base_1_mixed.mp4", "mixed/Standby_1_mixed.mp4"});
    // The list is static for the same reason as the counters in manyDeclaredClips: the handler
    // cannot capture locals.
    static QStringList lines;
    lines.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &,
                                                                const QString &text) {
        // Only the availability summaries are kept, so other warnings do not shift the counts.
        if (type == QtWarningMsg && text.contains("media_clips_unavailable"))
            lines.append(text);
    });
    PetMediaController media;
    const auto probe = [&] { return media.availableAnimationClips(dir.path()); };
    // Three identical probes must produce a single report.
    for (int refresh = 0; refresh < 3; ++refresh)
        QCOMPARE(probe(), (QStringList{"Base_1", "Standby_1"}));
    const int afterRefreshes = lines.size();
    // Deleting Standby_1's only file changes what is missing, which must bring a new report.
    QVERIFY(QFile::remove(dir.filePath("mixed/Standby_1_mixed.mp4")));
    QCOMPARE(probe(), QStringList{"Base_1"});
    const int afterLoss = lines.size();
    // Repeating the probe with the same loss must add no line.
    probe();
    const int afterSameLoss = lines.size();
    // Another controller reports for itself.
    PetMediaController other;
    other.availableAnimationClips(dir.path());
    qInstallMessageHandler(previous);

    QCOMPARE(afterRefreshes, 1);
    QVERIFY2(lines.first().contains("Feed_1_eat_back"), qPrintable(lines.first()));
    QCOMPARE(afterLoss, 2);
    QVERIFY2(lines.at(1).contains("\"unavailable\":3"), qPrintable(lines.at(1)));
    QCOMPARE(afterSameLoss, 2);
    // The other controller adds its own first report, so what was already reported is tracked per
    // controller.
    QCOMPARE(lines.size(), 3);
}

// A pet's package after its first batch, completed since by a sync that has put every file in
// place but not committed yet: the committed document still names the first batch's files (the
// clips generated later under names that never arrived), the sync's own document names the files
// on disk, and the record the program holds is the first batch's. Switched away to another
// package and back, every clip on disk plays, whichever declaration is asked, with no missing-clip
// error; a clip that no declaration finds on disk fails as the record names it, reported once.
void PetMediaControllerTest::packageCompletedAfterAFirstBatch()
{
    // The first batch's clip keeps its file; the later clips' files are those of the second batch.
    const auto document = [](const QString &tag) {
        // Base_1 keeps its b1 name in both documents. Connect_3, Base_3 and the three handshake
        // tracks carry the tag, so the two documents differ only in those names.
        QJsonObject videos{{"Base_1", QJsonObject{{"mixed", "pets/p1/Base_1_b1_mixed.mp4"}}}};
        for (const char *clip : {"Connect_3", "Base_3"})
            videos.insert(clip, QJsonObject{{"mixed", QString("pets/p1/%1_%2_mixed.mp4").arg(clip, tag)}});
        QJsonObject handshake;
        for (const char *track : {"rgb", "alpha", "mixed"})
            handshake.insert(track, QString("pets/p1/Interaction_2_handshake_%1_%2.mp4").arg(tag, track));
        videos.insert("Interaction_2_handshake", handshake);
        return QJsonObject{{"pet_id", "p1"}, {"videos", videos}};
    };
    const QJsonObject firstBatch = document("b1");
    const QJsonObject completed = document("b2");
    QTemporaryDir dir;
    // The committed file wraps the first batch and the live file the completed one. On disk are
    // b1's Base_1 and b2's Connect_3 and handshake files, and no Base_3 file at all.
    writeTree(dir.path(),
              {"api_v1_pets.json=" + QJsonDocument(QJsonObject{{"code", 0}, {"data", firstBatch}}).toJson(QJsonDocument::Compact),
               "api_v1_pets.live.json=" + QJsonDocument(QJsonObject{{"code", 0}, {"data", completed}}).toJson(QJsonDocument::Compact),
               "mixed/Base_1_b1_mixed.mp4", "mixed/Connect_3_b2_mixed.mp4", "rgb/Interaction_2_handshake_b2_rgb.mp4",
               "alpha/Interaction_2_handshake_b2_alpha.mp4", "mixed/Interaction_2_handshake_b2_mixed.mp4"});
    QTemporaryDir other;
    writeTree(other.path(), {R"(videos.json={"Base_1":{"mixed":"b.mp4"}})", "mixed/b.mp4"});
    const PetInfo record = PetInfo::fromJson(firstBatch);
    // The record declares four clips: Base_1, Connect_3, Base_3 and the handshake.
    QCOMPARE(record.videos.size(), 4);

    static QStringList errors;
    errors.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &,
                                                                const QString &text) {
        if (type == QtWarningMsg && text.contains("media_error"))
            errors.append(text);
    });
    // The guard restores the previous handler however the slot returns, including on an early
    // return from a failed check.
    const auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });

    PetMediaController media;
    QVERIFY(media.loadPet(dir.path(), record, "Base_1"));
    // Switching to another package forces the following loads to resolve the first package anew.
    QVERIFY(media.loadPackage(other.path(), "Base_1"));
    const QString livePath = QDir(dir.path()).filePath("mixed/%1_b2_mixed.mp4");
    // Each clip must resolve to its b2 file twice: once through the record that names b1 files,
    // and once through the package's own documents.
    for (const QString &clip : {QString("Connect_3"), QString("Interaction_2_handshake")}) {
        const QUrl expected = QUrl::fromLocalFile(clean(livePath.arg(clip)));
        QVERIFY2(media.loadPet(dir.path(), record, clip), qPrintable(clip + ": " + media.lastError()));
        QVERIFY(media.playable());
        QCOMPARE(media.primarySource(), expected);
        QVERIFY(media.missingLogicalKeys().isEmpty());
        QVERIFY2(media.loadPackage(dir.path(), clip), qPrintable(clip + ": " + media.lastError()));
        QCOMPARE(media.primarySource(), expected);
    }
    // Base_3 is missing from the probe because no declaration finds its file on disk.
    QCOMPARE(media.availableAnimationClips(dir.path()),
             (QStringList{"Base_1", "Connect_3", "Interaction_2_handshake"}));
    // No media_error warning may be logged while the clips on disk are loaded.
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));

    // Nowhere on disk: the record's file is the one reported missing.
    QVERIFY(!media.loadPet(dir.path(), record, "Base_3"));
    QCOMPARE(int(media.failureReason()), int(PetMediaController::DeclaredResourceMissing));
    QCOMPARE(media.lastError(), QString("宠物动画文件不存在：Base_3"));
    QCOMPARE(media.missingLogicalKeys(), QStringList{"videos/Base_3/mixed"});
    // The single failure produced exactly one media_error line.
    QCOMPARE(errors.size(), 1);
}

void PetMediaControllerTest::symbolicLinks_data()
{
    QTest::addColumn<QString>("layout"); // how the package's "mixed/b.mp4" (or "videos.json") is reached
    QTest::addColumn<bool>("accepted");
    // Expected outcomes: real files and a linked package root are accepted, a linked folder only
    // when it stays inside the package, and a linked file or linked metadata never, wherever it
    // points.
    QTest::newRow("plain file") << "plain" << true;
    QTest::newRow("file linked outside") << "file-out" << false;
    QTest::newRow("folder linked outside") << "folder-out" << false;
    QTest::newRow("file linked inside") << "file-in" << false;
    QTest::newRow("folder linked inside") << "folder-in" << true;
    QTest::newRow("package reached through a link") << "root-link" << true;
    QTest::newRow("metadata linked outside") << "metadata-out" << false;
    QTest::newRow("metadata linked inside") << "metadata-in" << false;
}

void PetMediaControllerTest::symbolicLinks()
{
    QFETCH(QString, layout);
    QFETCH(bool, accepted);
    QTemporaryDir base;
    const QString real = base.filePath("real");
    // The outside folder holds both the clip and an atlas image, so folder links pointing at it
    // would find both names if they were followed.
    writeTree(base.path(), {"outside/b.mp4", "outside/mouse_follow_atlas.png",
                            R"(real/videos.json={"Base_1":{"mixed":"b.mp4"}})", "real/store/b.mp4"});
    QString dir = real;
    // A failing QVERIFY inside the lambda returns only from the lambda, so a layout that cannot be
    // built still lets the test continue and fail later.
    auto link = [&](const QString &target, const QString &at) { QVERIFY(QFile::link(target, at)); };
    if (layout == "plain") {
        writeTree(real, {"mixed/b.mp4", "mouse_follow_atlas/mouse_follow_atlas.png"});
    } else if (layout == "file-out") {
        writeTree(real, {"mixed/", "mouse_follow_atlas/"});
        link(base.filePath("outside/b.mp4"), real + "/mixed/b.mp4");
        link(base.filePath("outside/mouse_follow_atlas.png"), real + "/mouse_follow_atlas/mouse_follow_atlas.png");
    } else if (layout == "folder-out") {
        link(base.filePath("outside"), real + "/mixed");
        link(base.filePath("outside"), real + "/mouse_follow_atlas");
    } else if (layout == "file-in") {
        writeTree(real, {"mixed/", "mouse_follow_atlas/"});
        link(real + "/store/b.mp4", real + "/mixed/b.mp4");
        link(real + "/store/b.mp4", real + "/mouse_follow_atlas/mouse_follow_atlas.png");
    } else if (layout == "folder-in") {
        // store already holds b.mp4. Adding the atlas image there lets both linked folders inside
        // the package find their file.
        writeTree(real, {"store/mouse_follow_atlas.png"});
        link(real + "/store", real + "/mixed");
        link(real + "/store", real + "/mouse_follow_atlas");
    } else if (layout.startsWith("metadata")) {
        writeTree(real, {"mixed/b.mp4", "mouse_follow_atlas/mouse_follow_atlas.png"});
        // The metadata is moved to its target and a link is left in its place, so only the
        // document itself is reached through a link.
        const QString metadata = layout == "metadata-out" ? base.filePath("outside/videos.json")
                                                          : real + "/store/videos.json";
        QVERIFY(QFile::rename(real + "/videos.json", metadata));
        link(metadata, real + "/videos.json");
    } else {
        writeTree(real, {"mixed/b.mp4", "mouse_follow_atlas/mouse_follow_atlas.png"});
        // The package is loaded through a link to the real folder rather than through the folder
        // itself.
        dir = base.filePath("linked");
        link(real, dir);
    }

    PetMediaController media;
    QCOMPARE(media.loadPackage(dir, "Base_1"), accepted);
    if (accepted) {
        const QString clip = media.primarySource().toLocalFile();
        // The reported source keeps the path as it was given, through any link, cleaned but not
        // resolved to the real folder.
        QCOMPARE(clip, clean(dir + "/mixed/b.mp4"));
        // What the controller plays, the visible-bounds analysis accepts.
        QVERIFY(!AnimationVisibleBounds::fileIdentity({clip}).isEmpty());
    } else {
        // A refused metadata link reads as MetadataUnavailable, while a refused media link reads
        // as DeclaredResourceMissing.
        QCOMPARE(media.failureReason(), layout.startsWith("metadata") ? PetMediaController::MetadataUnavailable
                                                                      : PetMediaController::DeclaredResourceMissing);
    }
    // The atlas is checked on a separate controller so that the clip load above does not affect
    // it.
    PetMediaController gaze;
    QCOMPARE(gaze.loadPackage(dir, "mouse_follow"), accepted);
    QCOMPARE(media.availableAnimationClips(dir), (accepted ? QStringList{"Base_1", "mouse_follow"} : QStringList{}));
}

void PetMediaControllerTest::demoPackage()
{
    // The demo package is located from the application directory and the built-in resource root.
    // An empty result means the package was not generated.
    const QString dir = pawsel::defaultPetDirectory(QCoreApplication::applicationDirPath(),
                                                    pawsel::builtInResourceRoot(), true);
    QVERIFY2(!dir.isEmpty(), "the demo pet package was not generated");
    QFile file(dir + "/videos.json");
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    const QJsonObject videos = root.value("videos").toObject();
    QVERIFY(!videos.isEmpty());
    PetMediaController media;
    // The demo declares its clips under "videos". The probe must report all of them, plus
    // mouse_follow when it is not declared.
    QStringList expected = media.declaredAnimationClips(videos);
    if (!expected.contains("mouse_follow"))
        expected.append("mouse_follow");
    QCOMPARE(media.availableAnimationClips(dir), expected);
    for (const char *clip : {"Standby_1", "Standby_2", "Standby_3", "Base_1", "Base_3", "Base_4", "Base_5",
                             "Connect_1", "Connect_2", "Connect_3", "Connect_6", "Connect_7", "Connect_8",
                             "Pick_up_2", "Pick_up_3", "Interaction_1_catch_frisbee",
                             "Interaction_2_handshake", "Interaction_3_approach", "Base_2_R",
                             "Connect_4_R", "Connect_5_R", "Health_1_exit", "Daily_2_sleep_in_bed"})
        QVERIFY2(expected.contains(clip), clip);
    QVERIFY(media.packageSupportsWalk(dir));
    QVERIFY(media.loadPackage(dir, "Base_1"));
    // The demo package must also provide a fallback photo.
    QVERIFY(!media.fallbackSource().isEmpty());
}

void PetMediaControllerTest::defaultDirectory()
{
    QTemporaryDir base;
    // Four candidate copies: one under the given root, one with only a live document in
    // App/Resources, one with a committed document in App/bin/resources, and one whose videos.json
    // is a folder.
    writeTree(base.path(), {"root/pet_dovoro/videos.json={}", "App/Resources/pet_dovoro/api_v1_pets.live.json={}",
                            "App/bin/resources/pet_dovoro/api_v1_pets.json={}",
                            "other/pet_dovoro/videos.json/", "App/bin/"});
    const QString appDir = base.filePath("App/bin");
    // With the third argument true, the copy under the given root is found first.
    QCOMPARE(pawsel::defaultPetDirectory(appDir, base.filePath("root"), true), base.filePath("root/pet_dovoro"));
    // With false, the root copy is passed over and the copy in App/Resources, next to the
    // application folder, is found.
    QCOMPARE(pawsel::defaultPetDirectory(appDir, base.filePath("root"), false),
             base.filePath("App/Resources/pet_dovoro"));
    // A root whose metadata is a folder is skipped, and the App/Resources copy is found.
    QCOMPARE(pawsel::defaultPetDirectory(appDir, base.filePath("other"), true),
             base.filePath("App/Resources/pet_dovoro"));
    QVERIFY(QFile::remove(base.filePath("App/Resources/pet_dovoro/api_v1_pets.live.json")));
    // Once the live document is removed, the App/Resources copy no longer counts and the
    // bin/resources copy is found.
    QCOMPARE(pawsel::defaultPetDirectory(appDir, QString(), false), base.filePath("App/bin/resources/pet_dovoro"));
    // When no candidate qualifies, the result is an empty string.
    QCOMPARE(pawsel::defaultPetDirectory(base.filePath("nowhere"), base.filePath("other"), true), QString());
}

void PetMediaControllerTest::prioritizeMissingKeys()
{
    QTemporaryDir dir;
    // Base_4 declares an rgb track that is not on disk, while Base_1 has everything it needs.
    writeTree(dir.path(), {R"(videos.json={"Base_4":{"rgb":"r.mp4","mixed":"m.mp4"},"Base_1":{"mixed":"a.mp4"}})",
                           "mixed/m.mp4", "mixed/a.mp4"});
    PetMediaController media;
    RecordingPrioritizer queue;
    QVERIFY(media.loadPackage(dir.path(), "Base_4"));
    // prioritizeClipResources returns the loaded clip's missing keys and hands them to the queue.
    // For Base_4 that is its absent rgb track.
    QCOMPARE(prioritizeClipResources(media, queue), QStringList{"videos/Base_4/rgb"});
    QVERIFY(media.loadPackage(dir.path(), "Base_1"));
    // Base_1's only declared file, a.mp4, exists at the package root, not under mixed/. Its mixed
    // key is therefore still reported as missing.
    QCOMPARE(prioritizeClipResources(media, queue), QStringList{"videos/Base_1/mixed"});
    // The queue was called once per prioritizeClipResources call.
    QCOMPARE(queue.calls.size(), 2);
}

// The test runs with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(PetMediaControllerTest)
#include "test_pet_media_controller.moc"
