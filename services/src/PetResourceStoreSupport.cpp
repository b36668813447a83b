/*
 * Provides the shared rules and primitives of the pet resource store: path checks, atomic JSON
 * writes, copies and removals, manifest schema checks, and a process-wide fault plan. Each write
 * primitive first passes a named fault point, which can fail it or end the process. It then opens
 * a QSaveFile through openDestination, which creates and syncs any missing parent folders, so only
 * a complete file replaces its target. All primitives share one static FaultState; setFaultPlan
 * resets its counters. PetResourceManifest::isValid combines the id, schema and path rules.
 */
#include <services/PetResourceStoreSupport.h>

#include <services/PetResourceManifest.h>

#include <foundation/LogCategories.h>
#include <foundation/DataRootPaths.h>
#include <foundation/SafeFiles.h>
#include <media/ClipVocabulary.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

#include <cerrno>
#include <unistd.h>

namespace PetResourceStoreSupport {

namespace {

// The text is static so that a reference to it can be returned.
const QString &directoryError()
{
    static const QString text = QStringLiteral("无法创建宠物资源目录");
    return text;
}

// Writing through a symbolic link would change a file outside the store (the atomic save follows
// links), so a link at a destination is refused.
const QString &linkError()
{
    static const QString text = QStringLiteral("宠物资源路径是符号链接，已拒绝写入");
    return text;
}

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// calls counts only the fault points that pass the operation filter, and log records their names
// in order.
struct FaultState
{
    FaultPlan plan;
    int calls = 0;
    QStringList log;
};

FaultState &faultState()
{
    static FaultState state;
    return state;
}

// One numbered fault point; false (with the planned text) when this call is the planned fault.
bool passFaultPoint(const char *operation, QString *error)
{
    FaultState &state = faultState();
    const QString name = QLatin1String(operation);
    if (!state.plan.onlyOperation.isEmpty() && state.plan.onlyOperation != name)
        return true;
    ++state.calls;
    state.log.append(name);
    if (state.plan.call <= 0 || state.calls < state.plan.call
        || (state.calls > state.plan.call && !state.plan.fromThenOn))
        return true;
    if (state.plan.action == FaultAction::ExitProcess)
        ::_exit(state.plan.exitCode);
    setError(error, state.plan.errorText);
    return false;
}

// Walks up from the parent and collects each missing folder, stopping at an existing entry, at a
// link, or at the root, whose absolutePath is itself.
bool makeParent(const QString &path)
{
    const QString parent = QFileInfo(path).absolutePath();
    // The folders this call creates, deepest first.
    QStringList created;
    for (QString folder = parent; !QFileInfo::exists(folder) && !QFileInfo(folder).isSymLink();) {
        created.append(folder);
        const QString above = QFileInfo(folder).absolutePath();
        if (above == folder)
            break;
        folder = above;
    }
    if (!pawsel::makeDataFolder(parent) || !QFileInfo(parent).isDir())
        return false;
    // New folders' names survive a power loss like the files published in them.
    for (auto it = created.crbegin(); it != created.crend(); ++it)
        pawsel::syncParentDirectory(*it);
    return true;
}

// Creates the destination's folder and opens its atomic save; refuses a symbolic link.
bool openDestination(QSaveFile &file, QString *error)
{
    if (!makeParent(file.fileName())) {
        setError(error, directoryError());
        return false;
    }
    const pawsel::AtomicWriteResult opened = pawsel::openSaveFile(file);
    if (!opened.ok())
        setError(error, opened.stage == pawsel::AtomicWriteStage::UnsafePath ? linkError() : opened.errorText);
    return opened.ok();
}

// Renames only a complete file over the target (see pawsel::commitSaveFile).
bool commit(QSaveFile &file, QString *error)
{
    const pawsel::AtomicWriteResult result = pawsel::commitSaveFile(file);
    if (!result.ok())
        setError(error, result.errorText);
    return result.ok();
}

} // namespace

// ---- Path rules -------------------------------------------------------------------------------

QString safePathSegment(const QString &id)
{
    // Trims the id, then percent-encodes its UTF-8 bytes, so "/" becomes %2F and cannot add a path
    // level. "." and ".." are not encoded by that step, so their dots are replaced: ".." becomes
    // "%2E%2E". An id that is empty after trimming gives an empty string.
    const QString trimmed = id.trimmed();
    if (trimmed.isEmpty())
        return {};
    QString segment = QString::fromLatin1(trimmed.toUtf8().toPercentEncoding());
    if (segment == QLatin1String(".") || segment == QLatin1String(".."))
        segment.replace(QLatin1Char('.'), QLatin1String("%2E"));
    return segment;
}

// Backslashes and colons are refused before cleaning. After cleaning, the path must not be empty,
// absolute, "..", or start with "../": "a/../../b" cleans to "../b" and fails. "." passes, so
// callers that must not name the folder itself check for it separately.
bool safeRelativePath(const QString &path)
{
    if (path.contains(QLatin1Char('\\')) || path.contains(QLatin1Char(':')))
        return false;
    const QString cleaned = QDir::cleanPath(path);
    if (cleaned.isEmpty() || cleaned.startsWith(QLatin1Char('/')))
        return false;
    return cleaned != QLatin1String("..") && !cleaned.startsWith(QLatin1String("../"));
}

// Uses NFC and case folding, so "Walk.mp4" and "walk.mp4", or composed and decomposed forms of a
// name, give one identity.
QString localPathIdentity(const QString &path)
{
    return QDir::cleanPath(path).normalized(QString::NormalizationForm_C).toCaseFolded();
}

// ---- Write primitives -------------------------------------------------------------------------

bool writeJsonAtomically(const QString &path, const QJsonObject &object, QString *error)
{
    if (!passFaultPoint("write", error))
        return false;
    QSaveFile file(path);
    if (!openDestination(file, error))
        return false;
    // A short write cancels the save, so the target keeps its old content.
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact);
    if (file.write(bytes) != bytes.size()) {
        setError(error, file.errorString());
        file.cancelWriting();
        return false;
    }
    return commit(file, error);
}

bool copyFileAtomically(const QString &source, const QString &destination, QString *error)
{
    if (!passFaultPoint("copy", error))
        return false;
    QFile in;
    // A missing source is reported with the system's "no such file" text, whichever way the read
    // helper describes it.
    if (const pawsel::FileReadResult opened = pawsel::openRegularFile(in, source); !opened.ok()) {
        setError(error, opened.status == pawsel::FileReadStatus::Missing ? qt_error_string(ENOENT) : opened.error);
        return false;
    }
    QSaveFile out(destination);
    if (!openDestination(out, error))
        return false;
    return streamIntoSaveFile(in, out, error);
}

bool streamIntoSaveFile(QFile &in, QSaveFile &out, QString *error)
{
    const pawsel::AtomicWriteResult result = pawsel::streamIntoSaveFile(in, out);
    if (!result.ok())
        setError(error, result.errorText);
    return result.ok();
}

// Unlike the other write primitives, this one creates no parent folder, so the folder must already
// exist. It writes no bytes and only commits the empty save.
bool writeEmptyFileAtomically(const QString &path, QString *error)
{
    if (!passFaultPoint("save", error))
        return false;
    QSaveFile file(path);
    const pawsel::AtomicWriteResult opened = pawsel::openSaveFile(file);
    if (!opened.ok()) {
        setError(error, opened.stage == pawsel::AtomicWriteStage::UnsafePath ? linkError() : opened.errorText);
        return false;
    }
    return commit(file, error);
}

// An absent path counts as removed. A real folder is refused, while a link, even one to a folder,
// is removed as a link.
bool removeFile(const QString &path, QString *error)
{
    if (!passFaultPoint("remove", error))
        return false;
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return true;
    if (info.isDir() && !info.isSymLink()) {
        setError(error, QStringLiteral("%1 不是文件").arg(QDir::toNativeSeparators(path)));
        return false;
    }
    // Never through a folder linked out of the data root.
    if (QString reason = pawsel::dataPathRefusal(path); !reason.isEmpty()) {
        setError(error, reason);
        return false;
    }
    QFile file(path);
    if (!file.remove()) {
        setError(error, file.errorString());
        return false;
    }
    return true;
}

// The fault text is dropped, because this primitive reports only success or failure.
bool removeTree(const QString &path)
{
    QString ignored;
    if (!passFaultPoint("removeTree", &ignored))
        return false;
    return pawsel::removeDataTree(path);
}

// ok stays false when the file is unreadable, too large, or not a JSON object. A warning is logged
// only when the read result reports damage.
QJsonObject readJsonObjectFile(const QString &path, bool *ok, qint64 maxBytes)
{
    *ok = false;
    const pawsel::FileReadResult file = pawsel::readFileCapped(path, maxBytes);
    if (!file.ok()) {
        if (file.damaged())
            qCWarning(quillorinStorageLog).noquote()
                << QStringLiteral("event=pet_store_file_unreadable file=%1 %2")
                       .arg(QFileInfo(path).fileName(), pawsel::describeReadFailure(file));
        return {};
    }
    const QJsonDocument document = QJsonDocument::fromJson(file.bytes);
    if (!document.isObject())
        return {};
    *ok = true;
    return document.object();
}

// A link is never a plain file, even when it points at a regular file.
bool isPlainFile(const QString &path)
{
    const QFileInfo info(path);
    return !info.isSymLink() && info.isFile();
}

// ---- Manifest helpers -------------------------------------------------------------------------

QString baseName(const QString &reference)
{
    return pawsel::packageFileName(reference);
}

bool usableFileName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('\\')) && !name.contains(QLatin1Char(':'));
}

bool validRemoteReference(const QJsonValue &value)
{
    if (!value.isString())
        return false;
    const QString text = value.toString().trimmed();
    return !text.isEmpty() && usableFileName(baseName(text));
}

QString normalizedAvatarStatus(const QString &status)
{
    return status.trimmed().toLower();
}

namespace {

const char *const TrackNames[] = {"rgb", "alpha", "mixed", "image"};

// For a string, a name containing "mixed" is playable and accepted, even if it also contains
// "alpha". A name containing only "alpha" is rejected, and any other name is playable. For an
// object, every present track must be a valid reference, and rgb, mixed or image must be present.
// Only rgb or mixed sets playable; an image-only entry is valid but not playable. playable is only
// ever set to true, so it accumulates across entries.
bool validVideoEntry(const QJsonValue &value, bool *playable)
{
    if (value.isString()) {
        if (!validRemoteReference(value))
            return false;
        const QString name = baseName(value.toString()).toLower();
        if (name.contains(QLatin1String("mixed"))) {
            *playable = true;
            return true;
        }
        if (name.contains(QLatin1String("alpha")))
            return false;
        *playable = true;
        return true;
    }
    if (!value.isObject())
        return false;
    const QJsonObject tracks = value.toObject();
    bool any = false;
    for (const char *track : TrackNames) {
        const QString key = QLatin1String(track);
        if (!tracks.contains(key))
            continue;
        if (!validRemoteReference(tracks.value(key)))
            return false;
        any = true;
    }
    const bool hasRgb = tracks.contains(QLatin1String("rgb"));
    const bool hasMixed = tracks.contains(QLatin1String("mixed"));
    if (!any || (!hasRgb && !hasMixed && !tracks.contains(QLatin1String("image"))))
        return false;
    if (hasRgb || hasMixed)
        *playable = true;
    return true;
}

} // namespace

// Videos must not be empty and at least one entry must be playable; keyframes may be empty, but
// each present one needs a non-blank key and a valid reference.
bool validResourceSchema(const QJsonObject &videos, const QJsonObject &keyframes)
{
    if (videos.isEmpty())
        return false;
    bool playable = false;
    for (auto it = videos.begin(); it != videos.end(); ++it) {
        if (it.key().trimmed().isEmpty() || !validVideoEntry(it.value(), &playable))
            return false;
    }
    if (!playable)
        return false;
    for (auto it = keyframes.begin(); it != keyframes.end(); ++it) {
        if (it.key().trimmed().isEmpty() || !validRemoteReference(it.value()))
            return false;
    }
    return true;
}

// Reduces each string reference, whole or per track, to baseName; other track keys and values that
// are not strings are kept as they are.
QJsonObject normalizedVideos(const QJsonObject &videos)
{
    QJsonObject result;
    for (auto it = videos.begin(); it != videos.end(); ++it) {
        QJsonValue value = it.value();
        if (value.isString()) {
            value = baseName(value.toString());
        } else if (value.isObject()) {
            QJsonObject tracks = value.toObject();
            for (const char *track : TrackNames) {
                const QString key = QLatin1String(track);
                if (tracks.value(key).isString())
                    tracks.insert(key, baseName(tracks.value(key).toString()));
            }
            value = tracks;
        }
        result.insert(it.key(), value);
    }
    return result;
}

QJsonObject normalizedKeyframes(const QJsonObject &keyframes)
{
    QJsonObject result;
    for (auto it = keyframes.begin(); it != keyframes.end(); ++it) {
        const QJsonValue value = it.value();
        result.insert(it.key(), value.isString() ? QJsonValue(baseName(value.toString())) : value);
    }
    return result;
}

// A download without logical keys is tracked under its relative path.
QStringList logicalKeysFor(const PetResourceDownload &download)
{
    if (!download.logicalKeys.isEmpty())
        return download.logicalKeys;
    return {download.relativePath};
}

// ---- Fault injection --------------------------------------------------------------------------

void setFaultPlan(const FaultPlan &plan)
{
    // Installing a plan resets the call count and the log, so call numbers count from this point.
    FaultState &state = faultState();
    state.plan = plan;
    state.calls = 0;
    state.log.clear();
}

void clearFaultPlan()
{
    setFaultPlan(FaultPlan{});
}

int faultPointCalls()
{
    return faultState().calls;
}

QStringList faultPointLog()
{
    return faultState().log;
}

} // namespace PetResourceStoreSupport

// Requires non-blank ids and at least one download, and petJson must name the same pet and user.
// Downloads whose cleaned paths share a localPathIdentity must share a remote name: "p/Walk.mp4"
// fetching a.mp4 and "p/walk.mp4" fetching b.mp4 make the manifest invalid.
bool PetResourceManifest::isValid() const
{
    using namespace PetResourceStoreSupport;
    if (userId.trimmed().isEmpty() || petId.trimmed().isEmpty() || downloads.isEmpty())
        return false;
    if (petJson.value(QLatin1String("pet_id")).toString() != petId
        || petJson.value(QLatin1String("user_id")).toString() != userId)
        return false;
    if (!validResourceSchema(petJson.value(QLatin1String("videos")).toObject(),
                             petJson.value(QLatin1String("keyframes")).toObject()))
        return false;
    QHash<QString, QString> remoteByIdentity;
    remoteByIdentity.reserve(downloads.size());
    for (const PetResourceDownload &download : downloads) {
        const QString cleaned = QDir::cleanPath(download.relativePath);
        const QString remote = download.remoteFileName.trimmed();
        if (!safeRelativePath(cleaned) || remote.isEmpty())
            return false;
        const QString identity = localPathIdentity(cleaned);
        const auto found = remoteByIdentity.constFind(identity);
        if (found != remoteByIdentity.constEnd() && found.value() != remote)
            return false;
        remoteByIdentity.insert(identity, remote);
    }
    return true;
}
