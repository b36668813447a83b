/*
 * Covers the resource checks of WindowPerchPlayback, the geometry helpers in windowperch and
 * WindowFollowStartCheck::rejection. init rebuilds a temporary package before every test function,
 * with rgb, alpha and mixed folders that each hold a 10240-byte look.mp4 and a 20000-byte
 * reach.mp4. Each test then changes one file or the declaration, and expects resourceSnapshot and
 * mixedPaths to return empty results whenever anything is unusable. The geometry, description and
 * start-check tests use plain values and touch no files.
 */
#include <windowfollow/WindowFollowStartCheck.h>
#include <windowfollow/WindowPerchPlayback.h>

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using State = WindowObservation::State;

namespace {

// Declares the two clips under LookClip and ReachClip with rgb, alpha and mixed file names. Only
// the look clip's mixed name can be overridden, which is how the tests inject blank or path-like
// names.
QJsonObject videos(const QString &lookMixed = QStringLiteral("look.mp4"))
{
    auto clip = [](const QString &base, const QString &mixed) {
        return QJsonObject{{"rgb", base + ".mp4"}, {"alpha", base + ".mp4"}, {"mixed", mixed}};
    };
    return QJsonObject{{WindowPerchPlayback::LookClip, clip("look", lookMixed)},
                       {WindowPerchPlayback::ReachClip, clip("reach", "reach.mp4")}};
}

WindowObservation::Sample sample(State state, const QString &reason = {}, const QString &tool = {})
{
    WindowObservation::Sample s;
    s.state = state;
    s.reason = reason;
    s.captureTool = tool;
    return s;
}

WindowPlacement::Result result(bool accepted, const QString &reason = {})
{
    WindowPlacement::Result r;
    r.accepted = accepted;
    r.reason = reason;
    return r;
}

} // namespace

class PerchResourcesTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void declarations();
    void fingerprintAndPlaybackShareOnePath();
    void unusableFiles_data();
    void unusableFiles();
    void touchingAFileChangesTheFingerprint();
    void geometryFromAnalysis();
    void description();
    void startCheck_data();
    void startCheck();

private:
    // Creates missing parent folders and gives the file its exact size through resize, with no
    // real content. QVERIFY inside this helper returns only from the helper, so a failure is
    // recorded but the calling test keeps running.
    void writeFile(const QString &relative, qint64 size)
    {
        const QString path = m_dir->filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(file.resize(size));
    }
    void writePackage()
    {
        // 10240 is the exact size of each look file; the short row in unusableFiles shows that one
        // byte less makes the package unusable.
        for (const QString kind : {"rgb", "alpha", "mixed"}) {
            writeFile(kind + "/look.mp4", 10240);
            writeFile(kind + "/reach.mp4", 20000);
        }
    }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void PerchResourcesTest::init()
{
    // Replacing the pointer deletes the previous temporary folder, so no test sees files changed
    // by another.
    m_dir = std::make_unique<QTemporaryDir>();
    writePackage();
}

void PerchResourcesTest::declarations()
{
    QVERIFY(WindowPerchPlayback::declaredComplete(videos()));
    // A mixed name made only of blanks counts as not declared.
    QVERIFY(!WindowPerchPlayback::declaredComplete(videos("  ")));
    QJsonObject missing = videos();
    missing.remove(WindowPerchPlayback::ReachClip);
    QVERIFY(!WindowPerchPlayback::declaredComplete(missing));
    // An incomplete declaration, an empty root and a root that does not exist all give empty
    // results rather than partial ones.
    QVERIFY(WindowPerchPlayback::resourceSnapshot(m_dir->path(), missing).isEmpty());
    QVERIFY(WindowPerchPlayback::mixedPaths(m_dir->path(), missing).isEmpty());
    QVERIFY(WindowPerchPlayback::resourceSnapshot(QString(), videos()).isEmpty());
    QVERIFY(WindowPerchPlayback::resourceSnapshot(m_dir->filePath("absent"), videos()).isEmpty());
}

void PerchResourcesTest::fingerprintAndPlaybackShareOnePath()
{
    // Blanks around a name and a folder part are dropped by both the fingerprint and playback.
    const QJsonObject declared = videos(QStringLiteral("  ../../elsewhere/look.mp4 "));
    const QByteArray snapshot = WindowPerchPlayback::resourceSnapshot(m_dir->path(), declared);
    // The fingerprint has a fixed length of 32 bytes.
    QCOMPARE(snapshot.size(), 32);
    const QStringList paths = WindowPerchPlayback::mixedPaths(m_dir->path(), declared);
    // mixedPaths returns canonical paths, so the expected values are built from the canonical form
    // of the temporary folder.
    const QString root = QFileInfo(m_dir->path()).canonicalFilePath();
    QCOMPARE(paths, (QStringList{root + "/mixed/look.mp4", root + "/mixed/reach.mp4"}));
    // The declaration itself is part of the fingerprint.
    QVERIFY(WindowPerchPlayback::resourceSnapshot(m_dir->path(), videos()) != snapshot);
}

void PerchResourcesTest::unusableFiles_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("10239 bytes") << "short";
    QTest::newRow("symbolic link") << "link";
    QTest::newRow("directory") << "directory";
    QTest::newRow("missing") << "missing";
    QTest::newRow("linked folder leaving the package") << "escape";
}

// Each row spoils only the mixed look file or its folder, yet both results must be empty, so a
// single unusable file voids the whole set.
void PerchResourcesTest::unusableFiles()
{
    QFETCH(QString, change);
    const QString target = m_dir->filePath("mixed/look.mp4");
    // Declared outside the branches so that the folder the link points to still exists when the
    // checks run.
    QTemporaryDir outside;
    if (change == "short") {
        writeFile("mixed/look.mp4", 10239);
    } else if (change == "link") {
        QFile::remove(target);
        // The link target is a valid file inside the package, so it is the link itself that is
        // refused.
        QVERIFY(QFile::link(m_dir->filePath("mixed/reach.mp4"), target));
    } else if (change == "directory") {
        QFile::remove(target);
        QVERIFY(QDir().mkpath(target));
    } else if (change == "missing") {
        QFile::remove(target);
    } else {
        // Replaces the mixed folder with a link to an outside folder whose files are large enough,
        // so only leaving the package can explain the rejection.
        QVERIFY(QDir(m_dir->filePath("mixed")).removeRecursively());
        QFile big(outside.filePath("look.mp4"));
        QVERIFY(big.open(QIODevice::WriteOnly));
        QVERIFY(big.resize(50000));
        big.close();
        QFile reach(outside.filePath("reach.mp4"));
        QVERIFY(reach.open(QIODevice::WriteOnly));
        QVERIFY(reach.resize(50000));
        reach.close();
        QVERIFY(QFile::link(outside.path(), m_dir->filePath("mixed")));
    }
    QVERIFY(WindowPerchPlayback::resourceSnapshot(m_dir->path(), videos()).isEmpty());
    QVERIFY(WindowPerchPlayback::mixedPaths(m_dir->path(), videos()).isEmpty());
}

void PerchResourcesTest::touchingAFileChangesTheFingerprint()
{
    const QByteArray before = WindowPerchPlayback::resourceSnapshot(m_dir->path(), videos());
    // The same files and declaration give the same bytes, so a later difference can only come from
    // the time change.
    QCOMPARE(before, WindowPerchPlayback::resourceSnapshot(m_dir->path(), videos()));
    QFile file(m_dir->filePath("alpha/reach.mp4"));
    QVERIFY(file.open(QIODevice::ReadWrite));
    // Only the modification time changes while the size stays 20000, and that alone must change
    // the fingerprint.
    QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    file.close();
    QVERIFY(WindowPerchPlayback::resourceSnapshot(m_dir->path(), videos()) != before);
}

void PerchResourcesTest::geometryFromAnalysis()
{
    // The first frame has bounds, a support line of 0.8 and a score of 0.9; the second covers the
    // whole frame and has neither. With these two frames, look takes the first frame and reach the
    // second.
    const QList<WindowPerchAnalysisFrame> frames = {{QRectF(0.1, 0, 0.3, 1), 0.8, 0.9}, {QRectF(0, 0, 1, 1), {}, {}}};
    const auto plain = windowperch::geometryFromAnalysis(frames, true, false);
    QVERIFY(plain.present);
    QVERIFY(plain.analyzed);
    QCOMPARE(plain.look.bounds, QRectF(0.1, 0, 0.3, 1));
    QCOMPARE(plain.look.supportLine, std::optional<double>(0.8));
    QVERIFY(!plain.reach.supportScore);
    // Mirroring reflects x across the frame: 1 − 0.1 − 0.3 = 0.6, and the width is kept. The check
    // allows a tiny tolerance because that subtraction is not exact in floating point.
    const auto mirrored = windowperch::geometryFromAnalysis(frames, true, true);
    QVERIFY(qAbs(mirrored.look.bounds.x() - 0.6) < 1e-12);
    QCOMPARE(mirrored.look.bounds.width(), 0.3);
    // With the first frame appended to make three frames, and the second argument false, look
    // takes the second frame's full bounds and no support line, while present stays true.
    const auto three = windowperch::geometryFromAnalysis(frames + frames.mid(0, 1), false, false);
    QCOMPARE(three.look.bounds, QRectF(0, 0, 1, 1));
    QVERIFY(!three.look.supportLine);
    QVERIFY(three.present);
}

void PerchResourcesTest::description()
{
    WindowPerchGeometry geometry;
    geometry.present = true;
    geometry.analyzed = true;
    geometry.look.supportLine = 0.8;
    geometry.look.supportScore = 0.9;
    geometry.reach.supportLine = 0.8;
    geometry.reach.supportScore = 0.5;
    // With height 200, a support line of 0.8 gives 200 × (1 − 0.8) = 40.0 units down. The reach
    // score of 0.5 is not used, so its line falls back to the default 65.
    QCOMPARE(windowperch::geometryDescription(geometry, 200),
             QStringLiteral("承托线：观察〔自动识别，高度80.0%，匹配分数90%；下移40.0逻辑单位〕；"
                            "伸手〔未识别到可靠横线，缺省65；下移65.0逻辑单位〕"));
    // With no score, the reach text depends on analyzed: false says the start-up analysis had not
    // finished, true says analysis failed.
    geometry.analyzed = false;
    geometry.reach.supportScore.reset();
    QVERIFY(windowperch::geometryDescription(geometry, 200).endsWith(
        QStringLiteral("伸手〔本轮缺省65：启动时分析未完成；下移65.0逻辑单位〕")));
    geometry.analyzed = true;
    QVERIFY(windowperch::geometryDescription(geometry, 200).endsWith(QStringLiteral("伸手〔分析失败，缺省65；下移65.0逻辑单位〕")));
}

// The rows show the order of checks in rejection. Not ready beats every other cause, and a pending
// state beats a capture tool. An ended state keeps window_closed and app_hidden but maps an empty
// or other reason to target_unavailable. A capture tool beats an accepted placement. A rejected
// placement keeps insufficient_space and maps other reasons to target_unavailable. An accepted
// placement gives an empty string whatever its reason.
void PerchResourcesTest::startCheck_data()
{
    QTest::addColumn<bool>("ready");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("tool");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("placementReason");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no transition clips win") << false << 2 << "window_closed" << QString() << true << QString()
                                             << "animation_unavailable";
    QTest::newRow("pending with overlay") << true << 1 << QString() << "qq_screenshot" << true << QString()
                                          << "geometry_pending";
    QTest::newRow("ended known") << true << 2 << "window_closed" << QString() << true << QString() << "window_closed";
    QTest::newRow("ended empty") << true << 2 << QString() << QString() << true << QString() << "target_unavailable";
    QTest::newRow("ended unknown") << true << 2 << "window_lost" << QString() << true << QString()
                                   << "target_unavailable";
    QTest::newRow("ended app_hidden") << true << 2 << "app_hidden" << QString() << true << QString() << "app_hidden";
    QTest::newRow("overlay over accepted") << true << 0 << QString() << "system_screenshot" << true << QString()
                                           << "screenshot_active";
    QTest::newRow("placement rejected known") << true << 0 << QString() << QString() << false << "insufficient_space"
                                              << "insufficient_space";
    QTest::newRow("placement rejected unknown") << true << 0 << QString() << QString() << false
                                                << "focused_geometry_invalid" << "target_unavailable";
    QTest::newRow("allowed") << true << 0 << QString() << QString() << true << "whatever" << QString();
    // State 7 is outside the named states, yet it is handled like the ended state 2.
    QTest::newRow("state out of range") << true << 7 << "window_closed" << QString() << true << QString()
                                        << "window_closed";
}

void PerchResourcesTest::startCheck()
{
    QFETCH(bool, ready);
    QFETCH(int, state);
    QFETCH(QString, reason);
    QFETCH(QString, tool);
    QFETCH(bool, accepted);
    QFETCH(QString, placementReason);
    QFETCH(QString, expected);
    QCOMPARE(WindowFollowStartCheck::rejection(ready, sample(State(state), reason, tool),
                                               result(accepted, placementReason)),
             expected);
}

QTEST_MAIN(PerchResourcesTest)
#include "tst_perch_resources.moc"
