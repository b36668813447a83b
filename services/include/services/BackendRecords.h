#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QUrl>

#include <media/PetInfo.h>

// Small value records read from the "data" of backend replies. Reading never fails: every key
// is optional and a value of the wrong JSON type gives the field's default (the rules of
// PetJson). Nothing is trimmed or validated; callers judge what an empty field means.

// The token pair of a refresh reply.
struct TokenPair
{
    QString accessToken;              // "access_token"
    QString refreshToken;             // "refresh_token"
    qint64 accessTokenExpiresAt = 0;  // "access_token_expires_at"
    qint64 refreshTokenExpiresAt = 0; // "refresh_token_expires_at"

    static TokenPair fromJson(const QJsonObject &json);
    // Both tokens are non-empty after trimming; the expiry times are not consulted.
    bool isValid() const;
};

// A photo recognition reply.
struct RecognitionResult
{
    Q_GADGET
    Q_PROPERTY(QString scene MEMBER scene)
    Q_PROPERTY(QString imageKey MEMBER imageKey)
    Q_PROPERTY(QString originalImageUrl MEMBER originalImageUrl)
    Q_PROPERTY(QString detectedType MEMBER detectedType)
    Q_PROPERTY(QString detectedBreedName MEMBER detectedBreedName)

public:
    QString scene;             // "scene"
    QString imageKey;          // "image_key"
    QString originalImageUrl;  // "original_image_url"
    QString detectedType;      // "recognize_result"."detected_type"
    QString detectedBreedName; // "recognize_result"."detected_breed_name"

    static RecognitionResult fromJson(const QJsonObject &json);
};

// The reply that starts an avatar generation.
struct AvatarStartResult
{
    Q_GADGET
    Q_PROPERTY(QString generationId MEMBER generationId)
    Q_PROPERTY(int estimatedTime MEMBER estimatedTime)
    Q_PROPERTY(QString petId MEMBER petId)

public:
    QString generationId;  // "avatar_generation_id"
    int estimatedTime = 0; // "estimated_time"
    QString petId;         // "pet_id"

    static AvatarStartResult fromJson(const QJsonObject &json);
};

// A pet share as created or looked up; the two URLs are filled by the share requests.
struct PetShareView
{
    Q_GADGET
    Q_PROPERTY(QString coverFileName MEMBER coverFileName)
    Q_PROPERTY(QUrl coverUrl MEMBER coverUrl)
    Q_PROPERTY(QString petName MEMBER petName)
    Q_PROPERTY(QString petPhotoFileName MEMBER petPhotoFileName)
    Q_PROPERTY(QUrl petPhotoUrl MEMBER petPhotoUrl)
    Q_PROPERTY(QString shareId MEMBER shareId)
    Q_PROPERTY(QString shareUrl MEMBER shareUrl)
    Q_PROPERTY(QString status MEMBER status)
    Q_PROPERTY(QString videoFileName MEMBER videoFileName)

public:
    QString coverFileName;    // "cover_file_name"
    QUrl coverUrl;            // not read from JSON
    QString petName;          // "pet_name"
    QString petPhotoFileName; // "pet_photo_file_name"
    QUrl petPhotoUrl;         // not read from JSON
    QString shareId;          // "share_id"
    QString shareUrl;         // "share_url"
    QString status;           // "status"
    QString videoFileName;    // "video_file_name"

    static PetShareView fromJson(const QJsonObject &json);
};

// The account's pet capacity from the pet list reply.
struct PetCapacity
{
    Q_GADGET
    Q_PROPERTY(int used MEMBER used)
    Q_PROPERTY(int max READ maximumCount)
    Q_PROPERTY(int available MEMBER available)

public:
    int used = 0;      // "used"
    int max = 0;       // "max"
    int available = 0; // "available"

    static PetCapacity fromJson(const QJsonObject &json);
    int maximumCount() const { return max; }
};

// The pet list reply.
struct PetListResult
{
    QList<PetInfo> pets;  // "pets": object elements only, in array order
    PetCapacity capacity; // "capacity"

    static PetListResult fromJson(const QJsonObject &json);
};

// One personality of the cold-start configuration.
struct PersonalityItem
{
    QString code;      // "code"
    QString name;      // "name"
    int sortOrder = 0; // "sort_order"

    static PersonalityItem fromJson(const QJsonObject &json);
};

// The cold-start configuration of "/api/v1/config".
struct ColdStartConfig
{
    QString latestVersion;       // "app_version"."latest"
    QString displayVersion;      // "app_version"."display_version"
    QString minSupportedVersion; // "app_version"."min_supported"
    QString downloadUrl;         // "app_version"."download_url"
    QString changelog;           // "app_version"."changelog"
    QString feedbackUrl;         // "feedback_url"
    QString splashVideoUrl;      // "onboarding"."splash_video_url"
    QString betaWecomQrUrl;      // "beta_wecom_qr_url"
    QJsonObject featureFlags;    // "feature_flags"
    QList<PersonalityItem> personalities; // "personalities"

    static ColdStartConfig fromJson(const QJsonObject &json);
};

Q_DECLARE_METATYPE(TokenPair)
Q_DECLARE_METATYPE(RecognitionResult)
Q_DECLARE_METATYPE(AvatarStartResult)
Q_DECLARE_METATYPE(PetShareView)
Q_DECLARE_METATYPE(PetCapacity)
Q_DECLARE_METATYPE(PetListResult)

// Registers the records (and PetInfo) by name for queued signals and QML values. Runs once per
// process, before main, in every program that uses the header.
int registerBackendRecordMetaTypes();
inline const int backendRecordMetaTypesRegistered = registerBackendRecordMetaTypes();
