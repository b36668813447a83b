#pragma once

#include <QString>

// Pure rules on a pet record's avatar status ("avatar_status") and on the pet window. The
// status is trimmed and compared without regard to case: "generating" and "priority" count as
// still generating, "success" as complete, "failed" and anything ending in "_failed" as failed.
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
};
