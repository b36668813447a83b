#pragma once

#include <QJsonObject>
#include <QMetaType>
#include <QObject>
#include <QString>

// The one record of a pet: what the backend returns for a pet, what the pet API service keeps
// as the current pet, what the resource store plans downloads from and what a committed pet
// package keeps under "data". Media resolution reads "videos" and "keyframes".
//
// Reading is lenient: every key is optional and a value of the wrong JSON type gives the field's
// default. Nothing is trimmed or validated here; users of the record judge the values.
struct PetInfo
{
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString userId MEMBER userId)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(qint64 birthday MEMBER birthday)
    Q_PROPERTY(QString gender MEMBER gender)
    Q_PROPERTY(QString species MEMBER species)
    Q_PROPERTY(QString personality MEMBER personality)
    Q_PROPERTY(QString ownerCall MEMBER ownerCall)
    Q_PROPERTY(QString photoUrl MEMBER photoUrl)
    Q_PROPERTY(int status MEMBER status)
    Q_PROPERTY(int profileStatus MEMBER profileStatus)
    Q_PROPERTY(QString avatarStatus MEMBER avatarStatus)
    Q_PROPERTY(qint64 version MEMBER version)
    Q_PROPERTY(qint64 createTime MEMBER createTime)
    Q_PROPERTY(qint64 updateTime MEMBER updateTime)
    Q_PROPERTY(QJsonObject videos MEMBER videos)
    Q_PROPERTY(QJsonObject keyframes MEMBER keyframes)
    Q_PROPERTY(QString resourceDirectory MEMBER resourceDirectory)
    Q_PROPERTY(bool custom MEMBER custom)

public:
    QString id;                // "pet_id"
    QString userId;            // "user_id"
    QString name;              // "pet_name"
    qint64 birthday = 0;       // "birthday"
    QString gender;            // "gender"
    QString species;           // "species"
    QString personality;       // "personality"
    QString ownerCall;         // "owner_call"
    QString photoUrl;          // "pet_photo_url"
    qint32 status = 0;         // "status"
    qint32 profileStatus = 0;  // "profile_status"
    QString avatarStatus;      // "avatar_status"
    qint64 version = 0;        // "version"
    qint64 createTime = 0;     // "create_time"
    qint64 updateTime = 0;     // "update_time"
    QJsonObject videos;        // "videos": clip key to track object, kept as received
    QJsonObject keyframes;     // "keyframes": key-frame name to file, kept as received
    QString resourceDirectory; // "resource_directory": read, never written
    bool custom = false;       // "custom": read, never written

    // Never fails; an empty object gives the default record.
    static PetInfo fromJson(const QJsonObject &json);
    // The backend's pet object: always exactly 17 keys ("resource_directory" and "custom" are
    // never written).
    QJsonObject toJson() const;

    bool operator==(const PetInfo &other) const = default;
};

Q_DECLARE_METATYPE(PetInfo)

// Lenient readers of backend and file JSON shared by every record.
namespace PetJson {
// The value if it is a JSON string, verbatim; else empty.
QString string(const QJsonValue &value);
// A whole JSON number within the signed 32-bit range; else 0 (numeric strings too).
qint32 int32(const QJsonValue &value);
// A number (fractions rounded half away from zero, range-checked), a decimal integer string, or
// a boolean (1/0); else 0.
qint64 int64(const QJsonValue &value);
} // namespace PetJson
