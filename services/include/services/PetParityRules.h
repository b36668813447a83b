#pragma once

#include <QList>
#include <QString>

#include <media/PetInfo.h>
#include <services/PetResourceManifest.h>

// Pure rules on a pet record's avatar status ("avatar_status") and on the pet window. The
// status is trimmed and compared without regard to case: "generating" and "priority" count as
// still generating, "success" as complete, "failed" and anything ending in "_failed" as failed.
// Also the download plan of a pet record and the desktop-toy checks.
class PetParityRules
{
public:
    PetParityRules() = delete;

    // "2.json" for a committed package of a pet whose status is "success", else "1.json".
    static QString resourceMarkerName(const QString &avatarStatus, int videoCount);
    static bool petWindowVisible(bool petVisibleSetting, bool petReplaced);
    static int petRuntimeTickMilliseconds();
    static bool isGenerating(const QString &avatarStatus);
    static bool isFailed(const QString &avatarStatus);
    static bool showCustomPet(const QString &petId, const QString &avatarStatus);
    static bool canCommitResourceManifest(const QString &avatarStatus);
    // The trimmed id of a candidate that is complete or still generating, else empty.
    static QString selectedPetAfterFetch(const QString &petId, const QString &avatarStatus);

    // The download plan of a pet: the required set (includeOptional false) leaves out the
    // optional action clips and four key frames; the full set keeps them.
    static QList<PetResourceDownload> resourceDownloads(const PetInfo &pet, bool includeOptional);
    // Whether a clip key is one of the optional action clips (compared trimmed, lower case,
    // without "_").
    static bool isOptionalVideoKey(const QString &key);
    // Whether the species' desktop-toy clip has a "mixed" video.
    static bool hasCompleteDesktopToyVideos(const PetInfo &pet);
    static bool canShowDesktopToy(const PetInfo &pet, bool packageReady);
};
