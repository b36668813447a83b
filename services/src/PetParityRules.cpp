/*
 * Maps avatar status strings, compared trimmed and case-insensitively, to decisions about showing,
 * selecting and committing a pet's resources.
 */
#include <services/PetParityRules.h>

namespace {

QString normalized(const QString &status)
{
    return status.trimmed().toLower();
}

} // namespace

QString PetParityRules::resourceMarkerName(const QString &avatarStatus, int)
{
    // Example: " Success " picks "2.json"; "generating" or an empty status picks "1.json".
    return avatarStatus.trimmed().compare(QLatin1String("success"), Qt::CaseInsensitive) == 0
               ? QStringLiteral("2.json")
               : QStringLiteral("1.json");
}

bool PetParityRules::petWindowVisible(bool petVisibleSetting, bool petReplaced)
{
    return petVisibleSetting && !petReplaced;
}

int PetParityRules::petRuntimeTickMilliseconds()
{
    return 33;
}

bool PetParityRules::isGenerating(const QString &avatarStatus)
{
    const QString status = normalized(avatarStatus);
    return status == QLatin1String("generating") || status == QLatin1String("priority");
}

bool PetParityRules::isFailed(const QString &avatarStatus)
{
    const QString status = normalized(avatarStatus);
    // Matches "failed" and any status ending in "_failed", such as "video_failed".
    return status == QLatin1String("failed") || status.endsWith(QLatin1String("_failed"));
}

bool PetParityRules::showCustomPet(const QString &petId, const QString &avatarStatus)
{
    if (petId.trimmed().isEmpty())
        return false;
    // Shown for success, generating, priority or failed states; any other status hides the pet.
    return normalized(avatarStatus) == QLatin1String("success") || isGenerating(avatarStatus) || isFailed(avatarStatus);
}

bool PetParityRules::canCommitResourceManifest(const QString &avatarStatus)
{
    const QString status = normalized(avatarStatus);
    // Plain "generating" does not qualify, nor does any failed status.
    return status == QLatin1String("priority") || status == QLatin1String("success");
}

QString PetParityRules::selectedPetAfterFetch(const QString &petId, const QString &avatarStatus)
{
    const QString id = petId.trimmed();
    if (id.isEmpty())
        return {};
    // A failed pet keeps no selection: "failed" gives an empty id, while "success", "generating"
    // and "priority" keep the trimmed id.
    return normalized(avatarStatus) == QLatin1String("success") || isGenerating(avatarStatus) ? id : QString();
}
