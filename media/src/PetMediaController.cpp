/*
 * Works out which media a pet window should show for one animation of a package directory, and
 * publishes the result as a kind, sources, an error and diagnostics through signals. Every load
 * runs through loadPackageData. It snapshots the current presentation, clears it, and matches the
 * clip's declared tracks against files on disk. On failure it restores the snapshot and records
 * only the reason and error. loadFromPackage and availableAnimationClips first try declarations on
 * a throwaway probe controller, so the real controller loads only once. Frame readiness is tied to
 * a generation counter, so frames from an older player are ignored.
 */
#include <media/PetMediaController.h>

#include <media/ClipVocabulary.h>
#include <media/PetResourcePrioritizer.h>

#include "MediaHelpers.h"
#include "MediaLog.h"
#include "PackageMetadata.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonValue>
#include <QSet>

#include <utility>
#include <vector>

using namespace pawsel;
using namespace pawsel::media_detail;

namespace {

// Track names serve as keys in a clip's declared tracks. For mixed, rgb and alpha they are also
// the package folder that findExistingMedia searches.
const QString kMixed = QStringLiteral("mixed");
const QString kRgb = QStringLiteral("rgb");
const QString kAlpha = QStringLiteral("alpha");
const QString kImage = QStringLiteral("image");

// For example, declared key "walk_right" and track "mixed" give "videos/walk_right/mixed". These
// keys fill the required and missing lists that prioritizeClipResources passes to the queue.
QString logicalKey(const QString &declaredKey, const QString &track)
{
    return QStringLiteral("videos/%1/%2").arg(declaredKey, track);
}

// The handshake branch and the declared-track loop can both add the same key, so lists are kept
// free of duplicates.
void appendOnce(QStringList &list, const QString &value)
{
    if (!list.contains(value))
        list.append(value);
}

bool isNonEmptyRegularFile(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    // A zero-byte file counts as absent, as does a directory or a missing path.
    return info.isFile() && info.size() >= 1;
}

} // namespace

PetMediaController::PetMediaController(QObject *parent)
    : QObject(parent)
{
}

bool PetMediaController::loadPackage(const QString &resourceDirectory, const QString &animationKey)
{
    // No record is given, so the package's own documents are tried in turn.
    return loadFromPackage(resourceDirectory, animationKey, nullptr);
}

bool PetMediaController::loadPackage(const QString &resourceDirectory, const QString &animationKey,
                                     const QJsonObject &videos, const QJsonObject &keyframes)
{
    // Loads straight from the given declarations, with no probing of other documents.
    return loadPackageData(resourceDirectory, animationKey, videos, keyframes);
}

bool PetMediaController::loadPet(const QString &resourceDirectory, const PetInfo &pet,
                                 const QString &animationKey)
{
    // The record's declarations are tried first, before the package documents.
    return loadFromPackage(resourceDirectory, animationKey, &pet);
}

// A package changes under the program: a sync puts each file in place as it arrives and writes
// its own document at once, while the committed document keeps the state of the last commit
// (a first batch, perhaps hours old) until the sync commits; a record held in memory may be older
// or newer than either. A clip is shown from the first of these declarations whose files are in
// place, so that a file on disk is never reported missing because one of them is behind. When
// none resolves it, the failure reported is the record's, else the package metadata's, as a
// single load from them reports it.
bool PetMediaController::loadFromPackage(const QString &resourceDirectory, const QString &animationKey,
                                         const PetInfo *record)
{
    // A probe finds the declaration that resolves, so that this controller loads once and its
    // signals and error tell of that one load.
    PetMediaController probe;
    // A probe logs no errors and skips the still-image lookup. Only the return value of its loads
    // is used.
    probe.m_probe = true;
    if (record && probe.loadPackageData(resourceDirectory, animationKey, record->videos, record->keyframes))
        return loadPackageData(resourceDirectory, animationKey, record->videos, record->keyframes);
    // Documents are tried in the order readPackageDocuments returns them.
    const QList<PackageMetadata> documents = readPackageDocuments(resourceDirectory, MaxMetadataBytes);
    // A single declaration: its load says it all.
    if (!record && documents.size() == 1)
        return loadPackageData(resourceDirectory, animationKey, documents.first().videos, documents.first().keyframes);
    for (const PackageMetadata &document : documents) {
        // Each attempt starts from an empty presentation and a cleared frame flag.
        probe.clearMedia(true);
        if (probe.loadPackageData(resourceDirectory, animationKey, document.videos, document.keyframes))
            return loadPackageData(resourceDirectory, animationKey, document.videos, document.keyframes);
    }
    // Nothing resolved, so one failing load runs on this controller to set its error. Passing no
    // videos makes loadPackageData read the package metadata itself, and report it as unavailable
    // or invalid.
    return record ? loadPackageData(resourceDirectory, animationKey, record->videos, record->keyframes)
                  : loadPackageData(resourceDirectory, animationKey, std::nullopt, QJsonObject());
}

// Looks in three places and returns the first regular file found. First it tries the stored file
// name inside the folder. Next it tries the name as given inside the folder, if that differs and
// stays confined. Last it tries the name relative to the root. An empty folder skips the first
// two. A blank name returns empty.
QString PetMediaController::findExistingMedia(const QString &root, const QString &folder,
                                              const QString &name)
{
    if (name.trimmed().isEmpty())
        return {};
    const QDir dir(root);
    if (!folder.isEmpty()) {
        // Where the store keeps a declared file: its file name in the folder, whatever folders
        // the backend's remote name carries.
        const QString stored = packageFileName(name);
        if (!stored.isEmpty()) {
            const QString inFolder = regularFileInside(dir, folder + u'/' + stored);
            if (!inFolder.isEmpty())
                return inFolder;
        }
        if (stored != name && isConfinedRelativeName(name)) {
            const QString nested = regularFileInside(dir, folder + u'/' + name);
            if (!nested.isEmpty())
                return nested;
        }
    }
    return regularFileInside(dir, name);
}

QUrl PetMediaController::findFallback(const QString &resourceDirectory, const QJsonObject &keyframes)
{
    // Candidates in order: the declared pet_photo file name under keyframe/ and keyframes/, then
    // the default pet_photo.png in those folders, then at the root. If none exists, the result is
    // an empty URL.
    const QString photo = packageFileName(keyframes.value(QLatin1String("pet_photo")).toString());
    QStringList candidates;
    if (!photo.isEmpty())
        candidates << QStringLiteral("keyframe/") + photo << QStringLiteral("keyframes/") + photo;
    candidates << QStringLiteral("keyframe/pet_photo.png") << QStringLiteral("keyframes/pet_photo.png")
               << QStringLiteral("pet_photo.png");
    const QDir dir(resourceDirectory);
    for (const QString &candidate : std::as_const(candidates)) {
        const QString path = regularFileInside(dir, candidate);
        if (!path.isEmpty())
            return QUrl::fromLocalFile(path);
    }
    return {};
}

bool PetMediaController::loadPackageData(const QString &resourceDirectory, const QString &animationKey,
                                         const std::optional<QJsonObject> &givenVideos,
                                         QJsonObject keyframes, const AnimationIndex *index)
{
    qCDebug(mediaLog()).noquote() << QStringLiteral("event=media_load action=") + u' '
                                         + sanitizeForLog(animationKey);

    // The snapshot lets a failed load put back what was showing. It also lets a successful load
    // tell whether anything changed.
    const Kind previousKind = m_kind;
    const QUrl previousPrimary = m_primarySource;
    const QUrl previousPreload = m_preloadSource;
    const QUrl previousFallback = m_fallbackSource;
    const QUrl previousAtlas = m_mouseAtlasSource;
    const bool previousMirror = m_mirrorHorizontally;
    const bool previousFrameFlag = m_frameReady;
    const bool previousPresent =
        !previousPrimary.isEmpty() || !previousFallback.isEmpty() || !previousAtlas.isEmpty();
    // Taken before clearMedia, so a frameReadyChanged can be emitted later if the load replaces
    // ready media.
    const bool previousFrameReady = frameReady();

    // The frame flag is kept here. Diagnostics and the error are cleared, each with its signal if
    // it was set.
    clearMedia(false);

    // With earlier media present, that media is restored and only the error changes. Without it,
    // mediaChanged announces the empty state, which may carry the fallback still found above.
    // Diagnostics gathered by the failed load stay in place either way.
    auto fail = [&](FailureReason reason, const QString &text) {
        setFailureReason(reason);
        if (previousPresent) {
            m_kind = previousKind;
            m_primarySource = previousPrimary;
            m_preloadSource = previousPreload;
            m_fallbackSource = previousFallback;
            m_mouseAtlasSource = previousAtlas;
            m_mirrorHorizontally = previousMirror;
            m_frameReady = previousFrameFlag;
            setError(text);
        } else {
            setError(text);
            emit mediaChanged();
        }
        return false;
    };

    QJsonObject videos;
    if (givenVideos) {
        videos = *givenVideos;
    } else {
        // Read metadata replaces the given keyframes. The caller's index is dropped, since it
        // describes other declarations.
        const PackageMetadata meta = readPackageMetadata(resourceDirectory, MaxMetadataBytes);
        if (meta.status == PackageMetadata::Unavailable)
            return fail(MetadataUnavailable, QStringLiteral("无法读取宠物资源描述：%1").arg(meta.path));
        if (meta.status == PackageMetadata::Invalid)
            return fail(InvalidMetadata, QStringLiteral("宠物资源描述格式无效：%1").arg(meta.detail));
        videos = meta.videos;
        keyframes = meta.keyframes;
        index = nullptr;
    }
    auto findDeclared = [&](const QString &key) {
        // A prebuilt index spares a search of the videos object on each lookup.
        return index ? index->find(key) : findAnimation(videos, key);
    };

    // A probe only asks whether the clip resolves: the still image takes no part in that.
    if (!m_probe)
        m_fallbackSource = findFallback(resourceDirectory, keyframes);

    // canonical selects special handling, while animationKey is what the declarations are searched
    // with.
    const QString canonical = canonicalAnimationName(animationKey);
    const AnimationMatch match = findDeclared(animationKey);
    const QString &declared = match.declaredKey;
    m_actionDeclared = !declared.isEmpty();
    m_declaredAnimationKey = declared;

    auto entry = [&](const QString &track) {
        return match.tracks.value(track).toString().trimmed();
    };
    // Example: tracks {mixed: "a.webm", image: ""} give declared tracks [mixed] and one required
    // key for mixed. Blank entries count as undeclared.
    for (const QString &track : {kMixed, kRgb, kAlpha, kImage}) {
        if (!entry(track).isEmpty()) {
            m_declaredTracks.append(track);
            m_requiredLogicalKeys.append(logicalKey(declared, track));
        }
    }
    // Emitted once the declaration is known. It is emitted again after file checks.
    emit diagnosticsChanged();

    // These clips fail before any file is checked.
    if (disabledLeftWalkClips().contains(canonical))
        return fail(UnsupportedAction, QStringLiteral("当前版本不支持左向漫步动画：%1").arg(animationKey));

    const QString mixedPath =
        findExistingMedia(resourceDirectory, kMixed, match.tracks.value(kMixed).toString());
    if (!mixedPath.isEmpty())
        m_availableTracks.append(kMixed);

    const bool handshake = canonical == QLatin1String(clips::Handshake) && !declared.isEmpty();
    if (handshake) {
        for (const QString &track : {kRgb, kAlpha, kMixed}) {
            const QString key = logicalKey(declared, track);
            appendOnce(m_requiredLogicalKeys, key);
            const QString path =
                findExistingMedia(resourceDirectory, track, match.tracks.value(track).toString());
            if (!isNonEmptyRegularFile(path)) {
                m_availableTracks.removeAll(track);
                appendOnce(m_missingLogicalKeys, key);
            } else {
                appendOnce(m_availableTracks, track);
            }
        }
    }

    const bool mouseFollow = canonical == QLatin1String(clips::MouseFollow);
    QString atlasPath;
    bool atlasFound = false;
    // Mouse follow shows an image atlas instead of a video. With no image declared, it uses the
    // fixed atlas path. If that is absent, atlasPath holds the expected absolute path for the
    // error text.
    if (mouseFollow) {
        const QString image = entry(kImage);
        if (image.isEmpty()) {
            atlasPath = regularFileInside(QDir(resourceDirectory), QLatin1String(clips::MouseFollowAtlasPath));
            atlasFound = !atlasPath.isEmpty();
            if (!atlasFound)
                atlasPath = QDir::cleanPath(
                    QDir(resourceDirectory).absoluteFilePath(QLatin1String(clips::MouseFollowAtlasPath)));
        } else {
            const QString name = match.tracks.value(kImage).toString();
            // The empty folder last means the name is looked up relative to the package root only.
            for (const QString &folder : {QStringLiteral("mouse_follow_atlas"), QStringLiteral("keyframe"),
                                          QStringLiteral("keyframes"), QString()}) {
                atlasPath = findExistingMedia(resourceDirectory, folder, name);
                if (!atlasPath.isEmpty())
                    break;
            }
            atlasFound = !atlasPath.isEmpty();
        }
        if (atlasFound)
            appendOnce(m_availableTracks, kImage);
    }

    // Availability is checked for mixed on every clip, rgb and alpha only for the handshake, and
    // image only for mouse follow. Any other declared track is recorded here as missing.
    for (const QString &track : std::as_const(m_declaredTracks)) {
        if (!m_availableTracks.contains(track))
            appendOnce(m_missingLogicalKeys, logicalKey(declared, track));
    }
    emit diagnosticsChanged();

    // Any missing key fails the handshake, whichever track it belongs to.
    if (handshake && !m_missingLogicalKeys.isEmpty())
        return fail(DeclaredResourceMissing, QStringLiteral("握手动作三轨尚未就绪：%1").arg(animationKey));

    if (mouseFollow) {
        // An undeclared mouse-follow clip still loads if the fixed atlas file exists.
        if (!atlasFound)
            return fail(declared.isEmpty() ? ActionNotDeclared : DeclaredResourceMissing,
                        QStringLiteral("宠物视线跟随图集不存在：%1").arg(atlasPath));
        m_kind = MouseAtlas;
        m_mouseAtlasSource = QUrl::fromLocalFile(atlasPath);
    } else {
        if (declared.isEmpty()) {
            if (!m_probe)
                m_fallbackSource = findFallback(resourceDirectory, QJsonObject());
            return fail(ActionNotDeclared, QStringLiteral("宠物动画不存在：%1").arg(animationKey));
        }
        if (mixedPath.isEmpty())
            return fail(DeclaredResourceMissing, QStringLiteral("宠物动画文件不存在：%1").arg(animationKey));
        m_kind = MixedSideBySide;
        m_primarySource = QUrl::fromLocalFile(mixedPath);
        // The walk-right loop's mixed file is preloaded only when that loop is declared and its
        // file is non-empty. Otherwise the preload stays empty.
        if (canonical == QLatin1String(clips::WalkStartRight)) {
            const AnimationMatch loop = findDeclared(QLatin1String(clips::WalkRight));
            const QString loopPath =
                findExistingMedia(resourceDirectory, kMixed, loop.tracks.value(kMixed).toString());
            if (!loop.declaredKey.isEmpty() && isNonEmptyRegularFile(loopPath))
                m_preloadSource = QUrl::fromLocalFile(loopPath);
        }
    }

    // The preload source is not compared, so a change to it alone emits nothing. Reloading the
    // same media keeps frame readiness.
    const bool unchanged = m_kind == previousKind && m_primarySource == previousPrimary
        && m_fallbackSource == previousFallback && m_mouseAtlasSource == previousAtlas
        && m_mirrorHorizontally == previousMirror;
    if (!unchanged) {
        m_frameReady = false;
        if (previousFrameReady)
            emit frameReadyChanged();
        emit mediaChanged();
    }
    return true;
}

void PetMediaController::clearDiagnostics()
{
    // diagnosticsChanged is emitted only if something was actually set.
    const bool any = m_failureReason != None || m_actionDeclared || !m_declaredAnimationKey.isEmpty()
        || !m_declaredTracks.isEmpty() || !m_availableTracks.isEmpty()
        || !m_requiredLogicalKeys.isEmpty() || !m_missingLogicalKeys.isEmpty();
    m_failureReason = None;
    m_actionDeclared = false;
    m_declaredAnimationKey.clear();
    m_declaredTracks.clear();
    m_availableTracks.clear();
    m_requiredLogicalKeys.clear();
    m_missingLogicalKeys.clear();
    if (any)
        emit diagnosticsChanged();
}

// Leaves a StaticFallback with no sources. The frame flag is cleared only on request.
void PetMediaController::clearMedia(bool resetFrameFlag)
{
    clearDiagnostics();
    if (resetFrameFlag)
        setFrameFlag(false);
    m_kind = StaticFallback;
    m_primarySource.clear();
    m_preloadSource.clear();
    m_fallbackSource.clear();
    m_mouseAtlasSource.clear();
    m_mirrorHorizontally = false;
    setError(QString());
}

void PetMediaController::setFailureReason(FailureReason reason)
{
    if (m_failureReason == reason)
        return;
    m_failureReason = reason;
    emit diagnosticsChanged();
}

void PetMediaController::setError(const QString &text)
{
    if (m_lastError == text)
        return;
    m_lastError = text;
    // Probes never log, though their signals still fire.
    if (!text.isEmpty() && !m_probe)
        qCWarning(mediaLog()).noquote() << QStringLiteral("event=media_error ") + sanitizeForLog(text);
    emit errorChanged();
}

void PetMediaController::setFrameFlag(bool ready)
{
    // Compares frameReady() rather than m_frameReady, and emits only when that result changes.
    const bool before = frameReady();
    m_frameReady = ready;
    if (frameReady() != before)
        emit frameReadyChanged();
}

void PetMediaController::reset()
{
    const QJsonObject fields{{QStringLiteral("generation"), static_cast<qint64>(m_frameGeneration)}};
    qCInfo(mediaLog()).noquote() << eventLine(QStringLiteral("media_reset_begin"), fields);
    clearMedia(true);
    // mediaChanged is emitted even when nothing was loaded, so listeners always see the reset.
    ++m_presentationResetGeneration;
    emit presentationResetGenerationChanged();
    emit mediaChanged();
    qCInfo(mediaLog()).noquote() << eventLine(QStringLiteral("media_reset_returned"), fields);
}

void PetMediaController::resetFrameState()
{
    setFrameFlag(false);
}

quint64 PetMediaController::startFrameGeneration()
{
    // Each new player takes a fresh generation. noteVideoFrame then rejects frames tagged with
    // older ones.
    ++m_frameGeneration;
    setFrameFlag(false);
    return m_frameGeneration;
}

// With the current generation at 5: 4 is refused; 5 is accepted with the flag kept; 7 is adopted
// with the flag cleared.
bool PetMediaController::beginFrameGeneration(quint64 generation)
{
    if (generation < m_frameGeneration)
        return false;
    if (generation > m_frameGeneration) {
        m_frameGeneration = generation;
        setFrameFlag(false);
    }
    return true;
}

bool PetMediaController::noteVideoFrame(bool valid, quint64 generation)
{
    // Frames from any other generation are ignored. An invalid frame clears readiness.
    if (generation != m_frameGeneration)
        return false;
    setFrameFlag(valid);
    return true;
}

QStringList PetMediaController::declaredAnimationClips(const QJsonObject &videos) const
{
    return pawsel::declaredAnimationClips(videos);
}

QString PetMediaController::resolveDeclaredAnimationKey(const QJsonObject &videos, const QString &key)
{
    return findAnimation(videos, key).declaredKey;
}

QStringList PetMediaController::availableAnimationClips(const QString &resourceDirectory) const
{
    // The package's documents are read once and indexed once; every candidate is resolved
    // through the full load path from those declarations, newest first as a load resolves it, so
    // the answer matches what a pet window could play.
    const QList<PackageMetadata> documents = readPackageDocuments(resourceDirectory, MaxMetadataBytes);
    if (documents.isEmpty())
        return {};
    // One index per document, built once and reused for every candidate.
    std::vector<AnimationIndex> indexes;
    indexes.reserve(std::size_t(documents.size()));
    QStringList candidates;
    QSet<QString> seen;
    const auto addCandidate = [&](const QString &clip) {
        if (!seen.contains(clip)) {
            seen.insert(clip);
            candidates.append(clip);
        }
    };
    for (const PackageMetadata &document : documents) {
        indexes.emplace_back(document.videos);
        for (const QString &clip : pawsel::declaredAnimationClips(document.videos))
            addCandidate(clip);
    }
    // Always a candidate, since mouse follow can load from the fixed atlas path without a
    // declaration.
    addCandidate(QLatin1String(clips::MouseFollow));
    QStringList available;
    // The directory at the head ties the comparison to the package. The same clips refused in
    // another package are logged again.
    QStringList refused{resourceDirectory};
    PetMediaController probe;
    probe.m_probe = true;
    for (const QString &clip : std::as_const(candidates)) {
        bool loaded = false;
        // Stops at the first document that loads the clip.
        for (qsizetype i = 0; i < documents.size() && !loaded; ++i) {
            probe.clearMedia(true);
            loaded = probe.loadPackageData(resourceDirectory, clip, documents.at(i).videos, documents.at(i).keyframes,
                                           &indexes.at(std::size_t(i)));
        }
        if (loaded)
            available.append(clip);
        else
            refused.append(clip);
    }
    // One line for the whole package (a package may declare thousands of clips), and only when
    // what is missing changed since the last line.
    if (refused.size() > 1 && refused != m_reportedUnavailable) {
        qCWarning(mediaLog()).noquote() << eventLine(
            QStringLiteral("media_clips_unavailable"),
            QJsonObject{{QStringLiteral("candidates"), qint64(candidates.size())},
                        {QStringLiteral("unavailable"), qint64(refused.size() - 1)},
                        {QStringLiteral("first"), sanitizeForLog(refused.at(1))}});
    }
    // Cleared when nothing is refused, so a later refusal is logged again.
    m_reportedUnavailable = refused.size() > 1 ? refused : QStringList();
    return available;
}

bool PetMediaController::packageSupportsWalk(const QString &resourceDirectory) const
{
    // Walking is supported only if all three right-walk clips load through the package documents.
    PetMediaController probe;
    probe.m_probe = true;
    for (const char *clip : {clips::WalkRight, clips::WalkStartRight, clips::WalkEndRight}) {
        if (!probe.loadPackage(resourceDirectory, QLatin1String(clip)))
            return false;
    }
    return true;
}

// Missing keys are queued first. If none are missing, the clip's required keys are queued. The
// keys queued are returned, and an empty list means nothing was queued.
QStringList prioritizeClipResources(const PetMediaController &media, PetResourcePrioritizer &queue)
{
    QStringList keys = media.missingLogicalKeys();
    if (keys.isEmpty())
        keys = media.requiredLogicalKeys();
    if (!keys.isEmpty())
        queue.prioritize(keys);
    return keys;
}
