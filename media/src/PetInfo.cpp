/*
 * Converts a pet record between JSON and PetInfo. The PetJson helpers are lenient: a wrong type, a
 * fractional value where a whole one is needed, or an out-of-range number becomes an empty string
 * or zero instead of an error, so fromJson always yields a PetInfo.
 */
#include <media/PetInfo.h>

#include <QJsonValue>

#include <cmath>

namespace PetJson {

QString string(const QJsonValue &value)
{
    return value.isString() ? value.toString() : QString();
}

qint32 int32(const QJsonValue &value)
{
    // Only JSON numbers count here, unlike int64; 3.5, 2147483648 and the string "7" all give 0.
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::trunc(number) != number || number < -2147483648.0 || number > 2147483647.0)
        return 0;
    return static_cast<qint32>(number);
}

qint64 int64(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool() ? 1 : 0;
    case QJsonValue::Double: {
        // Rounds rather than truncates, so 2.5 becomes 3; the lower bound -2^63 is exact too, so
        // it is still accepted.
        const double number = std::round(value.toDouble());
        // 2^63 is exactly representable; anything at or beyond it does not fit.
        if (!std::isfinite(number) || number < -9223372036854775808.0 || number >= 9223372036854775808.0)
            return 0;
        return static_cast<qint64>(number);
    }
    case QJsonValue::String: {
        bool ok = false;
        // Surrounding spaces are trimmed, so " 42 " gives 42, but "4.2" fails to parse and gives
        // 0.
        const qint64 number = value.toString().trimmed().toLongLong(&ok);
        return ok ? number : 0;
    }
    default:
        return 0;
    }
}

} // namespace PetJson

PetInfo PetInfo::fromJson(const QJsonObject &json)
{
    // Missing keys leave strings empty and numbers 0; a videos or keyframes value that is not an
    // object becomes an empty object.
    PetInfo pet;
    pet.id = PetJson::string(json.value(QLatin1String("pet_id")));
    pet.userId = PetJson::string(json.value(QLatin1String("user_id")));
    pet.name = PetJson::string(json.value(QLatin1String("pet_name")));
    pet.birthday = PetJson::int64(json.value(QLatin1String("birthday")));
    pet.gender = PetJson::string(json.value(QLatin1String("gender")));
    pet.species = PetJson::string(json.value(QLatin1String("species")));
    pet.personality = PetJson::string(json.value(QLatin1String("personality")));
    pet.ownerCall = PetJson::string(json.value(QLatin1String("owner_call")));
    pet.photoUrl = PetJson::string(json.value(QLatin1String("pet_photo_url")));
    pet.status = PetJson::int32(json.value(QLatin1String("status")));
    pet.profileStatus = PetJson::int32(json.value(QLatin1String("profile_status")));
    pet.avatarStatus = PetJson::string(json.value(QLatin1String("avatar_status")));
    pet.version = PetJson::int64(json.value(QLatin1String("version")));
    pet.createTime = PetJson::int64(json.value(QLatin1String("create_time")));
    pet.updateTime = PetJson::int64(json.value(QLatin1String("update_time")));
    pet.videos = json.value(QLatin1String("videos")).toObject();
    pet.keyframes = json.value(QLatin1String("keyframes")).toObject();
    pet.resourceDirectory = PetJson::string(json.value(QLatin1String("resource_directory")));
    // Only the JSON boolean true sets custom; "true" or 1 leave it false.
    pet.custom = json.value(QLatin1String("custom")) == QJsonValue(true);
    return pet;
}

QJsonObject PetInfo::toJson() const
{
    // The 64-bit fields are written as doubles, so values beyond 2^53 lose precision.
    // resource_directory and custom are not written, so a round trip through fromJson gives an
    // empty directory and custom false.
    return QJsonObject{
        {QStringLiteral("pet_id"), id},
        {QStringLiteral("user_id"), userId},
        {QStringLiteral("pet_name"), name},
        {QStringLiteral("birthday"), static_cast<double>(birthday)},
        {QStringLiteral("gender"), gender},
        {QStringLiteral("species"), species},
        {QStringLiteral("personality"), personality},
        {QStringLiteral("owner_call"), ownerCall},
        {QStringLiteral("pet_photo_url"), photoUrl},
        {QStringLiteral("status"), status},
        {QStringLiteral("profile_status"), profileStatus},
        {QStringLiteral("avatar_status"), avatarStatus},
        {QStringLiteral("version"), static_cast<double>(version)},
        {QStringLiteral("create_time"), static_cast<double>(createTime)},
        {QStringLiteral("update_time"), static_cast<double>(updateTime)},
        {QStringLiteral("videos"), videos},
        {QStringLiteral("keyframes"), keyframes},
    };
}
