/*
 * Lays out a pet's resource files under "<root>/qv_pet/<pet segment>" and describes a download
 * target as a sync state that can be stored as JSON and fingerprinted. stateForManifest turns a
 * manifest into a map from logical key to file entry; stateToJson and stateFromJson convert it,
 * and sameTarget compares it with a manifest. targetFingerprint hashes a canonical JSON text of
 * that state, so each target gets its own staging folder. Readiness checks accept only regular
 * files of the minimum size reached without symbolic links.
 */
#include <services/PetResourceStore.h>

#include <services/PetResourceStoreSupport.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QSet>

#include <algorithm>

using namespace PetResourceStoreSupport;

namespace {

const QString StoreFolder = QStringLiteral("qv_pet");

// Canonical JSON text for the fingerprint: members sorted by their UTF-16 keys, no whitespace,
// integers as plain digits, only the quote, the backslash and control characters escaped.
void appendCanonical(QByteArray &out, const QJsonValue &value);

void appendString(QByteArray &out, const QString &text)
{
    out.append('"');
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'"': out.append("\\\""); break;
        case u'\\': out.append("\\\\"); break;
        case u'\b': out.append("\\b"); break;
        case u'\f': out.append("\\f"); break;
        case u'\n': out.append("\\n"); break;
        case u'\r': out.append("\\r"); break;
        case u'\t': out.append("\\t"); break;
        default:
            if (u < 0x20)
                out.append(QByteArray("\\u00") + QByteArray::number(u, 16).rightJustified(2, '0'));
            else
                out.append(QString(c).toUtf8());
        }
    }
    out.append('"');
}

void appendCanonical(QByteArray &out, const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        QStringList keys = object.keys();
        // Sorting compares raw UTF-16 code units, not locale order, so "B" comes before "a" and
        // the text does not depend on machine settings.
        std::sort(keys.begin(), keys.end(), [](const QString &a, const QString &b) {
            return std::lexicographical_compare(a.utf16(), a.utf16() + a.size(), b.utf16(),
                                                b.utf16() + b.size());
        });
        out.append('{');
        for (qsizetype i = 0; i < keys.size(); ++i) {
            if (i)
                out.append(',');
            appendString(out, keys.at(i));
            out.append(':');
            appendCanonical(out, object.value(keys.at(i)));
        }
        out.append('}');
        break;
    }
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        out.append('[');
        for (qsizetype i = 0; i < array.size(); ++i) {
            if (i)
                out.append(',');
            appendCanonical(out, array.at(i));
        }
        out.append(']');
        break;
    }
    case QJsonValue::String:
        appendString(out, value.toString());
        break;
    case QJsonValue::Double: {
        const double d = value.toDouble();
        // Whole numbers below 9e15 in size print as digits: 3.0 gives "3" and -0.0 gives "0";
        // anything else, such as 0.5, uses the shortest form that reads back to the same double.
        if (d == static_cast<double>(static_cast<qint64>(d)) && std::abs(d) < 9.0e15)
            out.append(QByteArray::number(static_cast<qint64>(d)));
        else
            out.append(QByteArray::number(d, 'g', QLocale::FloatingPointShortest));
        break;
    }
    case QJsonValue::Bool:
        out.append(value.toBool() ? "true" : "false");
        break;
    // Null and undefined both print as "null".
    default:
        out.append("null");
    }
}

QJsonObject resourceEntry(const PetResourceDownload &download)
{
    return QJsonObject{{QStringLiteral("remote_file_name"), download.remoteFileName},
                       {QStringLiteral("relative_path"), download.relativePath},
                       {QStringLiteral("minimum_size"), static_cast<double>(download.minimumSize)}};
}

} // namespace

PetResourceStore::PetResourceStore(QString rootPath)
    : m_rootPath(std::move(rootPath))
{
    // An empty root skips recovery, so the rootless instances in targetFingerprint and sameTarget
    // never touch the filesystem.
    if (!m_rootPath.trimmed().isEmpty())
        recoverInterruptedTransactions();
}

// Always returns false, so callers can write return fail(...).
bool PetResourceStore::fail(const QString &text)
{
    m_lastError = text;
    return false;
}

// ---- Layout ---------------------------------------------------------------------------------------

QString PetResourceStore::petDirectory(const QString &petId) const
{
    return QDir(m_rootPath).filePath(StoreFolder + QLatin1Char('/') + safePathSegment(petId));
}

QString PetResourceStore::manifestPath(const QString &petId) const
{
    return QDir(petDirectory(petId)).filePath(QStringLiteral("api_v1_pets.json"));
}

QString PetResourceStore::streamingManifestPath(const QString &petId) const
{
    return QDir(petDirectory(petId)).filePath(QStringLiteral("api_v1_pets.live.json"));
}

// One pending file per pet directory: the required-set and the full-set coordinators of the
// application write the same file for the same pet, so a sync of one target replaces the
// other's (and its restart removes the other's staging). The controller keeps the two apart and
// never runs both on one pet at once.
QString PetResourceStore::pendingPath(const QString &petId) const
{
    return QDir(petDirectory(petId)).filePath(QStringLiteral(".resource-sync.pending.json"));
}

QString PetResourceStore::absoluteResourcePath(const QString &relativePath) const
{
    // Relative paths begin with the pet's segment, so they resolve below the store folder rather
    // than below the pet folder.
    return QDir(m_rootPath).filePath(StoreFolder + QLatin1Char('/') + QDir::cleanPath(relativePath));
}

QString PetResourceStore::resourcePathWithinPet(const PetResourceManifest &manifest,
                                                const PetResourceDownload &download) const
{
    const QString cleaned = QDir::cleanPath(download.relativePath);
    const QString segment = safePathSegment(manifest.petId);
    if (segment.isEmpty())
        return {};
    const QString prefix = segment + QLatin1Char('/');
    if (!safeRelativePath(cleaned) || !cleaned.startsWith(prefix))
        return {};
    // Example: segment "p1" and relative path "p1/rgb/a.mp4" give "rgb/a.mp4", while
    // "p2/rgb/a.mp4" gives an empty string.
    const QString rest = cleaned.mid(prefix.size());
    return safeRelativePath(rest) ? rest : QString();
}

QString PetResourceStore::targetFingerprint(const PetResourceManifest &manifest)
{
    PetResourceStore noRoot{QString()};
    // The ready list is left out, so progress on a target never changes its fingerprint.
    const QJsonObject json = stateToJson(noRoot.stateForManifest(manifest, {}), false);
    QByteArray text;
    appendCanonical(text, json);
    // The first 24 hex digits of the SHA-256 digest, 96 bits, name the target's staging folder.
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex().left(24));
}

QString PetResourceStore::stagingDirectory(const PetResourceManifest &manifest) const
{
    // The fingerprint keeps staging for different targets of one pet apart, and the same target
    // always maps to the same folder.
    return QDir(petDirectory(manifest.petId))
        .filePath(QStringLiteral("%1/%2").arg(QStringLiteral(".resource-sync.stage"), targetFingerprint(manifest)));
}

QString PetResourceStore::stagedResourcePath(const PetResourceManifest &manifest,
                                             const PetResourceDownload &download) const
{
    const QString within = resourcePathWithinPet(manifest, download);
    // A download outside the pet's folder has no staged path and gets an empty string.
    if (within.isEmpty())
        return {};
    return QDir(stagingDirectory(manifest)).filePath(within);
}

bool PetResourceStore::crossesLink(const QString &absolutePath) const
{
    const QString store = QDir::cleanPath(QDir(m_rootPath).filePath(StoreFolder));
    QString path = QDir::cleanPath(absolutePath);
    // Walks up from the path, testing each component below the store for a link, then the store
    // folder itself; a path outside the store has only the store tested. Example:
    // store/p1/rgb/a.mp4 tests a.mp4, rgb and p1, then store.
    while (path.size() > store.size() && path.startsWith(store + QLatin1Char('/'))) {
        if (QFileInfo(path).isSymLink())
            return true;
        path = QFileInfo(path).path();
    }
    return QFileInfo(store).isSymLink();
}

// A file counts only as a regular file reached without symbolic links, so a link planted in the
// store never stands in for a download, and nothing is written through one.
bool PetResourceStore::readyFile(const QString &path, qint64 minimumSize) const
{
    const QFileInfo info(path);
    return isPlainFile(path) && info.size() >= minimumSize && !crossesLink(path);
}

bool PetResourceStore::resourceReady(const PetResourceDownload &download) const
{
    return readyFile(absoluteResourcePath(download.relativePath), download.minimumSize);
}

QStringList PetResourceStore::localPaths(const PetResourceManifest &manifest) const
{
    QStringList paths;
    for (const PetResourceDownload &download : manifest.downloads) {
        if (!resourceReady(download))
            continue;
        const QString path = absoluteResourcePath(download.relativePath);
        // Two downloads at the same path list it once.
        if (!paths.contains(path))
            paths.append(path);
    }
    return paths;
}

// ---- Sync state -----------------------------------------------------------------------------------

PetResourceStore::SyncState PetResourceStore::stateForManifest(const PetResourceManifest &manifest,
                                                               const QStringList &ready) const
{
    SyncState state;
    state.userId = manifest.userId;
    state.petId = manifest.petId;
    state.avatarStatus = normalizedAvatarStatus(manifest.avatarStatus);
    state.ready = ready;
    for (const PetResourceDownload &download : manifest.downloads) {
        const QJsonObject entry = resourceEntry(download);
        // Each logical key of a download maps to the same entry, so one shared file appears under
        // several keys.
        for (const QString &key : logicalKeysFor(download))
            state.resources.insert(key, entry);
    }
    // A state is valid only with both ids and at least one resource.
    state.valid = !state.userId.isEmpty() && !state.petId.isEmpty() && !state.resources.isEmpty();
    return state;
}

QJsonObject PetResourceStore::stateToJson(const SyncState &state, bool includeReady)
{
    // The version field is fixed at 1 and is part of the fingerprint text.
    QJsonObject json{{QStringLiteral("version"), 1},
                     {QStringLiteral("user_id"), state.userId},
                     {QStringLiteral("pet_id"), state.petId},
                     {QStringLiteral("avatar_status"), state.avatarStatus},
                     {QStringLiteral("resources"), state.resources}};
    // Left out of the fingerprint text but written when progress must be stored.
    if (includeReady)
        json.insert(QStringLiteral("ready"), QJsonArray::fromStringList(state.ready));
    return json;
}

PetResourceStore::SyncState PetResourceStore::stateFromJson(const QJsonObject &json)
{
    SyncState state;
    state.userId = json.value(QLatin1String("user_id")).toString();
    state.petId = json.value(QLatin1String("pet_id")).toString();
    state.avatarStatus = normalizedAvatarStatus(json.value(QLatin1String("avatar_status")).toString());
    state.resources = json.value(QLatin1String("resources")).toObject();
    const QJsonArray ready = json.value(QLatin1String("ready")).toArray();
    for (const QJsonValue &value : ready) {
        const QString key = value.toString();
        // Empty and repeated ready keys are dropped, and the first occurrence keeps its place.
        if (!key.isEmpty() && !state.ready.contains(key))
            state.ready.append(key);
    }
    state.valid = !state.userId.isEmpty() && !state.petId.isEmpty() && !state.resources.isEmpty();
    return state;
}

bool PetResourceStore::sameTarget(const SyncState &state, const PetResourceManifest &manifest)
{
    // Differing ids or normalized status rule the target out before any resource map is built.
    if (!state.valid || state.userId != manifest.userId || state.petId != manifest.petId)
        return false;
    if (state.avatarStatus != normalizedAvatarStatus(manifest.avatarStatus))
        return false;
    PetResourceStore noRoot{QString()};
    // Resource maps must be exactly equal, so, unlike committedPackageMatches, an extra or missing
    // key counts as a different target.
    return state.resources == noRoot.stateForManifest(manifest, {}).resources;
}
