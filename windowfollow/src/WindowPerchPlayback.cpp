/*
 * Resolves and fingerprints the video files behind the two window-perch clips, and turns
 * support-line analysis into perch geometry and a readable summary. Every clip must declare an
 * rgb, alpha and mixed entry in the videos object. resolve maps each declaration to a regular file
 * under <directory>/<kind>/ and gives up on the whole set at the first failure. mixedPaths keeps
 * only the mixed files from resolve, and resourceSnapshot hashes every resolved file's identity,
 * so any change on disk yields a different snapshot. The windowperch helpers do not touch the file
 * checks.
 */
#include <windowfollow/WindowPerchPlayback.h>

#include <media/ClipVocabulary.h>

#include <QCryptographicHash>
#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QIODevice>

const QString WindowPerchPlayback::LookClip = QStringLiteral("Interaction_4_window_look");
const QString WindowPerchPlayback::ReachClip = QStringLiteral("Interaction_5_window_reach");

namespace {

// Fixed order of kinds: resolve emits files clip by clip in this order, so both the snapshot hash
// and the mixedPaths order depend on it.
const QStringList Kinds = {QStringLiteral("rgb"), QStringLiteral("alpha"), QStringLiteral("mixed")};

QStringList perchClips()
{
    return {WindowPerchPlayback::LookClip, WindowPerchPlayback::ReachClip};
}

qint64 epochMs(const QDateTime &time)
{
    return time.isValid() ? time.toMSecsSinceEpoch() : QDateTime().toMSecsSinceEpoch();
}

// True only if every listed clip has a non-blank string for every kind; an empty clip list passes,
// which is why resolve checks for that separately.
bool declared(const QJsonObject &videos, const QStringList &clips)
{
    for (const QString &clip : clips) {
        const QJsonObject entry = videos.value(clip).toObject();
        for (const QString &kind : Kinds) {
            if (entry.value(kind).toString().trimmed().isEmpty())
                return false;
        }
    }
    return true;
}

} // namespace

bool WindowPerchPlayback::declaredComplete(const QJsonObject &videos)
{
    return declared(videos, perchClips());
}

std::optional<QList<WindowPerchPlayback::ResolvedFile>>
WindowPerchPlayback::resolve(const QString &directory, const QJsonObject &videos, const QStringList &clips)
{
    // All-or-nothing: any missing declaration rejects before the disk is touched.
    if (directory.isEmpty() || clips.isEmpty() || !declared(videos, clips))
        return std::nullopt;
    // The canonical path is empty when the directory does not exist, and it resolves links so the
    // prefix test below compares real paths.
    const QString root = QFileInfo(directory).canonicalFilePath();
    if (root.isEmpty())
        return std::nullopt;
    const QDir rootDir(root);
    QList<ResolvedFile> files;
    for (const QString &clip : clips) {
        const QJsonObject entry = videos.value(clip).toObject();
        for (const QString &kind : Kinds) {
            const QString declaration = entry.value(kind).toString().trimmed();
            // packageFileName reduces the declaration to a file name; an empty result rejects the
            // whole set.
            const QString name = pawsel::packageFileName(declaration);
            if (name.isEmpty())
                return std::nullopt;
            const QFileInfo info(rootDir.filePath(kind + QLatin1Char('/') + name));
            // A symlink is refused even if it points inside the root, and files smaller than
            // MinimumFileBytes count as unusable.
            if (info.isSymLink() || !info.isFile() || info.size() < MinimumFileBytes)
                return std::nullopt;
            const QString canonical = info.canonicalFilePath();
            // The trailing separator keeps a sibling such as <root>-old/... from passing as inside
            // <root>.
            if (!canonical.startsWith(root + QLatin1Char('/')))
                return std::nullopt;
            ResolvedFile file;
            file.clip = clip;
            file.kind = kind;
            file.declared = declaration;
            file.canonicalPath = canonical;
            file.size = info.size();
            // Modification and birth times are part of the snapshot, so replacing a file with one
            // of identical size still changes the hash.
            file.modified = epochMs(info.lastModified());
            file.born = epochMs(info.birthTime());
            files.append(file);
        }
    }
    return files;
}

QStringList WindowPerchPlayback::mixedPaths(const QString &directory, const QJsonObject &videos)
{
    // Yields one path per perch clip, Look before Reach, or an empty list if any file of either
    // clip fails to resolve.
    const auto files = resolve(directory, videos, perchClips());
    if (!files)
        return {};
    QStringList paths;
    for (const ResolvedFile &file : *files) {
        if (file.kind == QLatin1String("mixed"))
            paths.append(file.canonicalPath);
    }
    return paths;
}

QByteArray WindowPerchPlayback::resourceSnapshot(const QString &directory, const QJsonObject &videos)
{
    return resourceSnapshot(directory, videos, perchClips());
}

QByteArray WindowPerchPlayback::resourceSnapshot(const QString &directory, const QJsonObject &videos,
                                                 const QStringList &clips)
{
    // An unresolvable set returns an empty array rather than a hash, which callers can tell apart
    // from any real 32-byte digest.
    const auto files = resolve(directory, videos, clips);
    if (!files)
        return {};
    QByteArray buffer;
    {
        QDataStream stream(&buffer, QIODevice::WriteOnly);
        for (const ResolvedFile &file : *files) {
            stream << file.clip << file.kind << file.declared << file.canonicalPath << file.size << file.modified
                   << file.born;
        }
    }
    return QCryptographicHash::hash(buffer, QCryptographicHash::Sha256);
}

namespace windowperch {

// Expects exactly two frames, look then reach; any other count returns a geometry marked present
// with default poses.
WindowPerchGeometry geometryFromAnalysis(const QList<WindowPerchAnalysisFrame> &frames, bool analyzed, bool mirrored)
{
    WindowPerchGeometry geometry;
    geometry.present = true;
    geometry.analyzed = analyzed;
    if (frames.size() != 2)
        return geometry;
    auto pose = [mirrored](const WindowPerchAnalysisFrame &frame) {
        WindowPerchGeometry::Pose p;
        p.bounds = frame.rect;
        if (mirrored)
            p.bounds.moveLeft(1 - (frame.rect.x() + frame.rect.width()));
        p.supportLine = frame.supportLine;
        p.supportScore = frame.supportScore;
        return p;
    };
    geometry.look = pose(frames.at(0));
    geometry.reach = pose(frames.at(1));
    return geometry;
}

QString geometryDescription(const WindowPerchGeometry &geometry, double extent)
{
    auto describe = [&](const WindowPerchGeometry::Pose &pose) {
        QString source;
        const QString pending = QStringLiteral("本轮缺省65：启动时分析未完成");
        // With a score that reliableSupport accepts, the text gives the measured height and score
        // as percentages; otherwise it reports no reliable line or a failed analysis when analyzed
        // is set, and the pending text when it is not.
        if (pose.supportScore) {
            if (WindowPerchGeometry::reliableSupport(pose)) {
                source = QStringLiteral("自动识别，高度%1%，匹配分数%2%")
                             .arg(QString::number(*pose.supportLine * 100, 'f', 1),
                                  QString::number(*pose.supportScore * 100, 'f', 0));
            } else {
                source = geometry.analyzed ? QStringLiteral("未识别到可靠横线，缺省65") : pending;
            }
        } else {
            source = geometry.analyzed ? QStringLiteral("分析失败，缺省65") : pending;
        }
        // Each pose's text ends with the downward shift from perchOffset for this extent, to one
        // decimal.
        return QStringLiteral("%1；下移%2逻辑单位").arg(source, QString::number(geometry.perchOffset(pose, extent), 'f', 1));
    };
    return QStringLiteral("承托线：观察〔%1〕；伸手〔%2〕").arg(describe(geometry.look), describe(geometry.reach));
}

} // namespace windowperch
