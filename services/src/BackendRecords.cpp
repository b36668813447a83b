/*
 * Builds the backend's reply records from JSON objects, each fromJson reading fixed keys through
 * the PetJson converters, so a missing or mistyped key gives whatever those converters return for
 * it, never an error. Nested objects such as recognize_result, app_version, onboarding and
 * capacity are read with toObject, so an absent one leaves its fields at those same converter
 * results. objectList turns arrays into record lists. registerBackendRecordMetaTypes registers the
 * record types with Qt's meta-type system once per process.
 */
#include <services/BackendRecords.h>

#include <QJsonValue>

#include <services/AvatarGenerationView.h>

namespace {

// Looks up by a plain C-string key; an absent key gives an undefined QJsonValue, which is passed
// on to the converters unchanged.
QJsonValue at(const QJsonObject &json, const char *key)
{
    return json.value(QLatin1String(key));
}

QString text(const QJsonObject &json, const char *key)
{
    return PetJson::string(at(json, key));
}

int number(const QJsonObject &json, const char *key)
{
    return PetJson::int32(at(json, key));
}

// Record must offer a static fromJson taking a QJsonObject. A non-array value yields an empty
// list, and non-object elements are skipped, so [{...}, 3, {...}] gives two records.
template<typename Record>
QList<Record> objectList(const QJsonValue &value)
{
    const QJsonArray array = value.toArray();
    QList<Record> list;
    list.reserve(array.size());
    for (const QJsonValue &element : array) {
        if (element.isObject())
            list.append(Record::fromJson(element.toObject()));
    }
    return list;
}

} // namespace

TokenPair TokenPair::fromJson(const QJsonObject &json)
{
    TokenPair pair;
    pair.accessToken = text(json, "access_token");
    pair.refreshToken = text(json, "refresh_token");
    pair.accessTokenExpiresAt = PetJson::int64(at(json, "access_token_expires_at"));
    pair.refreshTokenExpiresAt = PetJson::int64(at(json, "refresh_token_expires_at"));
    return pair;
}

// Both tokens must hold something besides whitespace; the expiry times play no part.
bool TokenPair::isValid() const
{
    return !accessToken.trimmed().isEmpty() && !refreshToken.trimmed().isEmpty();
}

RecognitionResult RecognitionResult::fromJson(const QJsonObject &json)
{
    RecognitionResult result;
    result.scene = text(json, "scene");
    result.imageKey = text(json, "image_key");
    result.originalImageUrl = text(json, "original_image_url");
    // If recognize_result is absent or not an object, the detected type and breed are read from an
    // empty object.
    const QJsonObject recognized = at(json, "recognize_result").toObject();
    result.detectedType = text(recognized, "detected_type");
    result.detectedBreedName = text(recognized, "detected_breed_name");
    return result;
}

AvatarStartResult AvatarStartResult::fromJson(const QJsonObject &json)
{
    AvatarStartResult result;
    result.generationId = text(json, "avatar_generation_id");
    result.estimatedTime = number(json, "estimated_time");
    result.petId = text(json, "pet_id");
    return result;
}

PetShareView PetShareView::fromJson(const QJsonObject &json)
{
    PetShareView view;
    view.coverFileName = text(json, "cover_file_name");
    view.petName = text(json, "pet_name");
    view.petPhotoFileName = text(json, "pet_photo_file_name");
    view.shareId = text(json, "share_id");
    view.shareUrl = text(json, "share_url");
    view.status = text(json, "status");
    view.videoFileName = text(json, "video_file_name");
    return view;
}

PetCapacity PetCapacity::fromJson(const QJsonObject &json)
{
    PetCapacity capacity;
    capacity.used = number(json, "used");
    capacity.max = number(json, "max");
    capacity.available = number(json, "available");
    return capacity;
}

PetListResult PetListResult::fromJson(const QJsonObject &json)
{
    PetListResult result;
    result.pets = objectList<PetInfo>(at(json, "pets"));
    // A missing capacity object leaves used, max and available at the converter's result for
    // absent keys.
    result.capacity = PetCapacity::fromJson(at(json, "capacity").toObject());
    return result;
}

PersonalityItem PersonalityItem::fromJson(const QJsonObject &json)
{
    PersonalityItem item;
    item.code = text(json, "code");
    item.name = text(json, "name");
    item.sortOrder = number(json, "sort_order");
    return item;
}

ColdStartConfig ColdStartConfig::fromJson(const QJsonObject &json)
{
    ColdStartConfig config;
    // The version fields live under app_version, while the feedback and QR addresses sit at the
    // top level and the splash video under onboarding.
    const QJsonObject version = at(json, "app_version").toObject();
    config.latestVersion = text(version, "latest");
    config.displayVersion = text(version, "display_version");
    config.minSupportedVersion = text(version, "min_supported");
    config.downloadUrl = text(version, "download_url");
    config.changelog = text(version, "changelog");
    config.feedbackUrl = text(json, "feedback_url");
    config.splashVideoUrl = text(at(json, "onboarding").toObject(), "splash_video_url");
    config.betaWecomQrUrl = text(json, "beta_wecom_qr_url");
    // Feature flags are kept as the raw object, so flags this code doesn't name still reach the
    // caller.
    config.featureFlags = at(json, "feature_flags").toObject();
    config.personalities = objectList<PersonalityItem>(at(json, "personalities"));
    return config;
}

int registerBackendRecordMetaTypes()
{
    // The function-local static runs the lambda once, with C++11 guaranteeing thread-safe
    // initialization, so later calls register nothing again and return 1.
    static const int registered = [] {
        qRegisterMetaType<TokenPair>("TokenPair");
        qRegisterMetaType<RecognitionResult>("RecognitionResult");
        qRegisterMetaType<AvatarStartResult>("AvatarStartResult");
        qRegisterMetaType<PetShareView>("PetShareView");
        qRegisterMetaType<PetCapacity>("PetCapacity");
        qRegisterMetaType<PetListResult>("PetListResult");
        qRegisterMetaType<PetInfo>("PetInfo");
        qRegisterMetaType<AvatarGenerationView>("AvatarGenerationView");
        qRegisterMetaType<ActionGenerationStatus>("ActionGenerationStatus");
        return 1;
    }();
    return registered;
}
