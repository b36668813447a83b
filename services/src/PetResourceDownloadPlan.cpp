#include <services/PetParityRules.h>
#include <services/PetResourceStore.h>
#include <services/PetResourceStoreSupport.h>

#include <media/ClipVocabulary.h>

#include <QHash>
#include <QSet>

using namespace PetResourceStoreSupport;

namespace {

// A download counts as ready only at or above these sizes: 10240 bytes for a video track, 1 byte
// for an image.
constexpr qint64 VideoMinimumSize = 10240;
constexpr qint64 ImageMinimumSize = 1;

// Plan order: all rgb files first, then alpha, mixed and image, each pass going through the clips
// in map order.
const char *const TrackOrder[] = {"rgb", "alpha", "mixed", "image"};

struct PlanBuilder
{
    QString segment;
    QList<PetResourceDownload> plan;
    // Maps "remote|relativePath" to the position of its download in plan.
    QHash<QString, qsizetype> index;

    void append(const QString &folder, const QString &logicalKey, const QString &remoteName, qint64 minimumSize)
    {
        const QString remote = remoteName.trimmed();
        const QString fileName = baseName(remote);
        // Names that would not stay one file in the folder ("." / "..", a backslash or a ":",
        // which a Windows build reads as another folder or a drive) are left out everywhere.
        if (remote.isEmpty() || !usableFileName(fileName))
            return;
        const QString relativePath = segment + QLatin1Char('/') + folder + QLatin1Char('/') + fileName;
        const QString identity = remote + QLatin1Char('|') + relativePath;
        const auto found = index.constFind(identity);
        // A second reference to the same remote at the same path adds its logical key to the
        // existing download: two clips sharing one rgb file give a single download with both
        // "videos/<clip>/rgb" keys.
        if (found != index.constEnd()) {
            QStringList &keys = plan[found.value()].logicalKeys;
            if (!keys.contains(logicalKey))
                keys.append(logicalKey);
            return;
        }
        index.insert(identity, plan.size());
        PetResourceDownload download;
        download.remoteFileName = remote;
        download.relativePath = relativePath;
        download.minimumSize = minimumSize;
        download.logicalKeys = {logicalKey};
        plan.append(download);
    }
};

} // namespace

QList<PetResourceDownload> PetParityRules::resourceDownloads(const PetInfo &pet, bool includeOptional)
{
    PlanBuilder builder;
    builder.segment = safePathSegment(pet.id);
    // A pet id with no usable path segment yields an empty plan.
    if (builder.segment.isEmpty())
        return {};

    static const QSet<QString> requiredLeavesOutKeyframes{
        QStringLiteral("stretch"), QStringLiteral("eat_back"), QStringLiteral("sleep_in_bed"),
        QStringLiteral("window_perch")};

    for (const char *trackName : TrackOrder) {
        const QString track = QLatin1String(trackName);
        const bool image = track == QLatin1String("image");
        for (auto it = pet.videos.begin(); it != pet.videos.end(); ++it) {
            const QString clip = it.key();
            // Feed_1_eat_back is never downloaded, and the two daily clips below only through
            // their mixed track.
            if (clip == QLatin1String("Feed_1_eat_back"))
                continue;
            if ((clip == QLatin1String("Daily_1_eat_back") || clip == QLatin1String("Daily_2_sleep_in_bed"))
                && track != QLatin1String("mixed"))
                continue;
            if (!includeOptional && isOptionalVideoKey(clip))
                continue;
            const QJsonValue value = it.value();
            // An object holds one file per track; the image track goes to the keyframe folder
            // under "videos/<clip>/image", and a missing track reads as an empty name, which
            // append drops.
            if (value.isObject()) {
                builder.append(image ? QStringLiteral("keyframe") : track,
                               QStringLiteral("videos/%1/%2").arg(clip, track),
                               value.toObject().value(track).toString(),
                               image ? ImageMinimumSize : VideoMinimumSize);
            } else if (value.isString() && track == QLatin1String("rgb")) {
                // A plain string is a single file, added once on the rgb pass, with its folder
                // taken from the track name its file name implies.
                builder.append(pawsel::trackNameForFile(baseName(value.toString())), QStringLiteral("videos/%1/rgb").arg(clip),
                               value.toString(), VideoMinimumSize);
            }
        }
    }
    for (auto it = pet.keyframes.begin(); it != pet.keyframes.end(); ++it) {
        // These four keyframes count as optional and are kept only when includeOptional is set.
        if (!includeOptional && requiredLeavesOutKeyframes.contains(it.key()))
            continue;
        builder.append(QStringLiteral("keyframe"), QStringLiteral("keyframes/%1").arg(it.key()),
                       it.value().toString(), ImageMinimumSize);
    }
    return builder.plan;
}

bool PetParityRules::isOptionalVideoKey(const QString &key)
{
    static const QSet<QString> optionalKeys{
        QStringLiteral("interaction2handshake"), QStringLiteral("interaction3approach"),
        QStringLiteral("interaction4windowlook"), QStringLiteral("interaction5windowreach"),
        QStringLiteral("feed1eatback"), QStringLiteral("daily1eatback"), QStringLiteral("daily2sleepinbed"),
        QStringLiteral("health1exit"), QStringLiteral("health2enter"), QStringLiteral("health3bend"),
        QStringLiteral("health4stretchloop"), QStringLiteral("health5standup"), QStringLiteral("walk1right"),
        QStringLiteral("walk1rightstart"), QStringLiteral("walk1rightend"), QStringLiteral("base2r"),
        QStringLiteral("base2rwalk"), QStringLiteral("connect4r"), QStringLiteral("connect4rturnside2front"),
        QStringLiteral("connect5r"), QStringLiteral("connect5rturnfront2side")};
    // Keys are compared after pawsel::normalizedAnimationName, so the set lists names in that
    // normalized form.
    return optionalKeys.contains(pawsel::normalizedAnimationName(key));
}

bool PetParityRules::hasCompleteDesktopToyVideos(const PetInfo &pet)
{
    const QString species = pet.species.trimmed().toLower();
    QString clip;
    if (species == QLatin1String("cat"))
        clip = QStringLiteral("Interaction_1_wave_paw");
    else if (species == QLatin1String("dog"))
        clip = QStringLiteral("Interaction_1_catch_frisbee");
    else
        return false;
    for (auto it = pet.videos.begin(); it != pet.videos.end(); ++it) {
        // The first case-insensitive match that is an object decides; its "mixed" entry must be
        // non-empty.
        if (it.key().compare(clip, Qt::CaseInsensitive) != 0 || !it.value().isObject())
            continue;
        return !it.value().toObject().value(QLatin1String("mixed")).toString().trimmed().isEmpty();
    }
    return false;
}

bool PetParityRules::canShowDesktopToy(const PetInfo &pet, bool packageReady)
{
    if (!packageReady || pet.avatarStatus.trimmed().compare(QLatin1String("success"), Qt::CaseInsensitive) != 0)
        return false;
    const QString species = pet.species.trimmed().toLower();
    if (species != QLatin1String("cat") && species != QLatin1String("dog"))
        return false;
    return hasCompleteDesktopToyVideos(pet);
}

PetResourceManifest PetResourceStore::manifestForPet(const PetInfo &pet, const QString &userId, bool includeOptional)
{
    PetResourceManifest manifest;
    manifest.userId = userId.trimmed();
    manifest.petId = pet.id.trimmed();
    manifest.avatarStatus = normalizedAvatarStatus(pet.avatarStatus);
    // Each early return keeps the ids and status but has no downloads or petJson; a pet whose own
    // userId differs from the caller's is treated the same way.
    if (manifest.userId.isEmpty() || manifest.petId.isEmpty())
        return manifest;
    if (pet.userId.trimmed() != manifest.userId)
        return manifest;
    if (!validResourceSchema(pet.videos, pet.keyframes))
        return manifest;
    manifest.downloads = PetParityRules::resourceDownloads(pet, includeOptional);
    // The stored JSON carries the trimmed ids, the normalized status and the normalized tables in
    // place of the pet's own values.
    QJsonObject json = pet.toJson();
    json.insert(QStringLiteral("pet_id"), manifest.petId);
    json.insert(QStringLiteral("user_id"), manifest.userId);
    json.insert(QStringLiteral("avatar_status"), manifest.avatarStatus);
    json.insert(QStringLiteral("videos"), normalizedVideos(pet.videos));
    json.insert(QStringLiteral("keyframes"), normalizedKeyframes(pet.keyframes));
    manifest.petJson = json;
    return manifest;
}
