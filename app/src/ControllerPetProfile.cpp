// Editing the shown pet's profile: the fields of one update request and the displayed gender.
// The answer comes back through the pet-updated slot (selection) and the failure table.
#include "app/ApplicationController.h"

void ApplicationController::savePetProfile(const QString &petName, qint64 birthday, const QString &gender,
                                           const QString &personality, const QString &ownerCall)
{
    // Only a pet of the last accepted catalog has a profile to edit.
    const PetInfo pet = m_petApi.currentPet();
    if (pet.id.trimmed().isEmpty() || !m_catalogPetIds.contains(pet.id.trimmed()))
        return;
    const QString name = petName.trimmed();
    if (name.isEmpty()) {
        setStatusMessage(QStringLiteral("请填写宠物昵称"));
        return;
    }
    // A value left out stays as the backend has it: an update never clears a field.
    QVariantMap fields{{QStringLiteral("pet_name"), name}};
    const QString shownGender = gender.trimmed();
    if (shownGender == QStringLiteral("弟弟"))
        fields.insert(QStringLiteral("gender"), QStringLiteral("male"));
    else if (shownGender == QStringLiteral("妹妹"))
        fields.insert(QStringLiteral("gender"), QStringLiteral("female"));
    const QString personalityCode = m_update.normalizePersonality(personality);
    if (!personalityCode.isEmpty())
        fields.insert(QStringLiteral("personality"), personalityCode);
    const QString call = ownerCall.trimmed();
    if (!call.isEmpty())
        fields.insert(QStringLiteral("owner_call"), call);
    if (birthday > 0)
        fields.insert(QStringLiteral("birthday"), birthday);
    m_petApi.updatePet(pet.id, fields);
}

QString ApplicationController::displayGender(const QString &gender) const
{
    const QString trimmed = gender.trimmed();
    const QString lower = trimmed.toLower();
    if (lower == QLatin1String("male"))
        return QStringLiteral("弟弟");
    if (lower == QLatin1String("female"))
        return QStringLiteral("妹妹");
    return trimmed;
}
