// The visible-bounds cache file: identity of a clip set, the key that names its file, the
// checksummed content of versions 3 (envelope) and 4 (support line), and its validation.

#include <media/AnimationVisibleBounds.h>

#include <foundation/DataRootPaths.h>
#include <foundation/SafeFiles.h>

#include <QCryptographicHash>
#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace {

// Stream format of the identity, key and version-3 checksum: big-endian, version 22 layout
// (32-bit lengths, UTF-16 strings, 64-bit doubles). Files written by one build are read by the next.
constexpr int StreamVersion = 22;

// The labels keep the two policies' keys apart, even for the same key and identity.
const QByteArray SupportLineLabel = QByteArrayLiteral("mixed-envelope-v4-support-line-v1");
const QByteArray EnvelopeLabel = QByteArrayLiteral("mixed-envelope-v3");

// Milliseconds since the epoch; a time the file system does not provide counts as 0, so the
// identity stays the same from one call to the next.
qint64 msecs(const QDateTime &time)
{
    return time.isValid() ? time.toMSecsSinceEpoch() : 0;
}

QDataStream &prepare(QDataStream &stream)
{
    stream.setVersion(StreamVersion);
    stream.setByteOrder(QDataStream::BigEndian);
    stream.setFloatingPointPrecision(QDataStream::DoublePrecision);
    return stream;
}

double numberOr(const QJsonValue &value, double fallback)
{
    // readRect passes -1, so missing or non-numeric fields fail validRect.
    return value.isDouble() ? value.toDouble() : fallback;
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

QByteArray AnimationVisibleBounds::fileIdentity(const QStringList &paths)
{
    // Returns empty for no paths or too many paths. It also returns empty if any path is a
    // symlink, not a regular file, empty, or larger than MaxClipBytes.
    if (paths.isEmpty() || paths.size() > MaxPaths)
        return {};
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    prepare(stream);
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (info.isSymLink() || !info.isFile() || info.size() < 1 || info.size() > MaxClipBytes)
            return {};
        // Path, size and three timestamps for each file, in the given order. Any change to a clip,
        // or a reordering of paths, changes the identity.
        stream << info.canonicalFilePath() << qint64(info.size())
               << msecs(info.lastModified()) << msecs(info.birthTime())
               << msecs(info.metadataChangeTime());
    }
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

QByteArray AnimationVisibleBounds::cacheKey(Policy policy, const QByteArray &key, const QByteArray &identity)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    prepare(stream);
    stream << (policy == SupportLine ? SupportLineLabel : EnvelopeLabel) << qint32(policy) << key << identity;
    // Hex output of 64 characters also serves as the cache file name.
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

QJsonObject AnimationVisibleBounds::rectObject(const QRectF &rect)
{
    return QJsonObject{{QStringLiteral("x"), rect.x()},
                       {QStringLiteral("y"), rect.y()},
                       {QStringLiteral("width"), rect.width()},
                       {QStringLiteral("height"), rect.height()}};
}

// QJsonObject keeps keys sorted, so the compact text is the same each time and can be checksummed.
QJsonObject AnimationVisibleBounds::analysisObject(const Analysis &analysis)
{
    QJsonObject object = rectObject(analysis.rect);
    QJsonArray frames;
    for (const FrameAnalysis &frame : analysis.frames) {
        QJsonObject entry = rectObject(frame.rect);
        entry.insert(QStringLiteral("support_line"),
                     frame.supportLine ? QJsonValue(*frame.supportLine) : QJsonValue(QJsonValue::Null));
        entry.insert(QStringLiteral("confidence"), frame.confidence);
        entry.insert(QStringLiteral("analyzed"), frame.analyzed);
        frames.append(entry);
    }
    object.insert(QStringLiteral("frames"), frames);
    return object;
}

QByteArray AnimationVisibleBounds::checksum(const QByteArray &cacheKey, const QRectF &rect)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    prepare(stream);
    stream << cacheKey << rect.x() << rect.y() << rect.width() << rect.height();
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

QByteArray AnimationVisibleBounds::analysisChecksum(const QByteArray &cacheKey, const Analysis &analysis)
{
    // The version-4 checksum covers the key followed by the compact JSON of the whole analysis.
    return QCryptographicHash::hash(cacheKey + compact(analysisObject(analysis)), QCryptographicHash::Sha256)
        .toHex();
}

QRectF AnimationVisibleBounds::readRect(const QJsonObject &object)
{
    return QRectF(numberOr(object.value(QLatin1String("x")), -1), numberOr(object.value(QLatin1String("y")), -1),
                  numberOr(object.value(QLatin1String("width")), -1),
                  numberOr(object.value(QLatin1String("height")), -1));
}

bool AnimationVisibleBounds::validRect(const QRectF &r)
{
    const double x = r.x(), y = r.y(), w = r.width(), h = r.height();
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h))
        return false;
    // Coordinates are fractions of the frame. For example, x 0.2 with width 0.9 reaches 1.1 and is
    // rejected.
    return w > 0 && h > 0 && x >= 0 && y >= 0 && x + w <= 1 && y + h <= 1;
}

std::optional<AnimationVisibleBounds::Analysis>
AnimationVisibleBounds::readCacheFile(const QString &directory, const QByteArray &cacheKey, Policy policy,
                                      int pathCount)
{
    const QString path = QDir(directory).filePath(QString::fromLatin1(cacheKey) + QStringLiteral(".json"));
    const pawsel::FileReadResult file = pawsel::readFileCapped(path, MaxCacheFileBytes);
    if (!file.ok())
        return std::nullopt;
    // Text that is not a JSON object gives an empty object, whose version 0 then fails.
    const QJsonObject root = QJsonDocument::fromJson(file.bytes).object();

    const int version = root.value(QLatin1String("version")).toInt();
    if (version != (policy == SupportLine ? 4 : 3))
        return std::nullopt;
    // Guards against a file whose name does not match the key stored inside it.
    if (root.value(QLatin1String("key")).toString().toLatin1() != cacheKey)
        return std::nullopt;
    Analysis analysis;
    analysis.rect = readRect(root);
    if (!validRect(analysis.rect))
        return std::nullopt;
    const QByteArray stored = root.value(QLatin1String("checksum")).toString().toLatin1();

    if (policy == Envelope) {
        if (stored != checksum(cacheKey, analysis.rect))
            return std::nullopt;
        analysis.complete = true;
        return analysis;
    }

    const QJsonValue framesValue = root.value(QLatin1String("frames"));
    // One frame is expected per clip path.
    if (!framesValue.isArray() || framesValue.toArray().size() != pathCount)
        return std::nullopt;
    for (const QJsonValue &value : framesValue.toArray()) {
        const QJsonObject entry = value.toObject();
        FrameAnalysis frame;
        frame.rect = readRect(entry);
        // analyzed must be exactly true.
        if (!validRect(frame.rect) || entry.value(QLatin1String("analyzed")) != QJsonValue(true))
            return std::nullopt;
        frame.analyzed = true;
        // A missing confidence becomes -1 and is rejected.
        frame.confidence = numberOr(entry.value(QLatin1String("confidence")), -1);
        if (!std::isfinite(frame.confidence) || frame.confidence < 0 || frame.confidence > 1)
            return std::nullopt;
        if (!entry.contains(QLatin1String("support_line")))
            return std::nullopt;
        const QJsonValue line = entry.value(QLatin1String("support_line"));
        if (line.isDouble()) {
            const double v = line.toDouble();
            // The line must lie strictly within (0, 1), have confidence of at least 0.65, and fall
            // within the frame's vertical span. For example, y 0.2 and height 0.5 allow 0.2 to
            // 0.7.
            if (!std::isfinite(v) || v <= 0 || v >= 1 || frame.confidence < 0.65 || v < frame.rect.y()
                || v > frame.rect.y() + frame.rect.height())
                return std::nullopt;
            frame.supportLine = v;
        } else if (line.isNull()) {
            // A null line is accepted only with a confidence of exactly 0.
            if (frame.confidence != 0)
                return std::nullopt;
        } else {
            return std::nullopt;
        }
        analysis.frames.append(frame);
    }
    // The checksum is recomputed from the parsed values, so any edited field fails it.
    if (stored != analysisChecksum(cacheKey, analysis))
        return std::nullopt;
    analysis.complete = true;
    return analysis;
}

bool AnimationVisibleBounds::writeCacheFile(const QString &directory, const QByteArray &cacheKey, Policy policy,
                                            const Analysis &analysis)
{
    // An analysis with any frame not yet analyzed is never written.
    for (const FrameAnalysis &frame : analysis.frames) {
        if (!frame.analyzed)
            return false;
    }
    if (!pawsel::makeScratchFolder(directory))
        return false;
    const QString path = QDir(directory).filePath(QString::fromLatin1(cacheKey) + QStringLiteral(".json"));
    // A symlink in place of the cache file is refused rather than written through.
    if (QFileInfo(path).isSymLink())
        return false;
    // Version 3 stores only the envelope rect. Version 4 adds the per-frame entries.
    QJsonObject object = policy == SupportLine ? analysisObject(analysis) : rectObject(analysis.rect);
    object.insert(QStringLiteral("version"), policy == SupportLine ? 4 : 3);
    object.insert(QStringLiteral("key"), QString::fromLatin1(cacheKey));
    object.insert(QStringLiteral("checksum"),
                  QString::fromLatin1(policy == SupportLine ? analysisChecksum(cacheKey, analysis)
                                                            : checksum(cacheKey, analysis.rect)));
    const QByteArray text = compact(object);
    return pawsel::writeFileAtomically(path, text);
}
