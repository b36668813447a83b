/*
 * Declares the profile record and an in-memory registry that keeps profiles by id, a separate list
 * for their order, three capacity counts received by replaceAll, and an actor-to-profile map.
 * Reads hand out copies: profile() and profileForActor() return PetProfile by value, and the
 * QML-facing reads return variant maps and lists. All list-wide properties share profilesChanged,
 * while the account and the current profile have signals of their own.
 */
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

// One pet profile of the signed-in account, as the controller fills it from the backend's pet record.
struct PetProfile
{
    QString id;
    QString userId;
    QString name;
    QString avatarStatus;
    qint64 birthday = 0;
    QString gender;
    QString personality;
    QString ownerCall;
    QString avatarSource;
    bool presentationReady = false;
    QString species;
    bool desktopToyReady = false;

    // The twelve keys QML reads; an empty profile still yields all of them.
    QVariantMap toVariantMap() const;
};
// Registers PetProfile with Qt's meta-type system so it can travel inside a QVariant. The macro
// has to sit at global scope, outside the struct.
Q_DECLARE_METATYPE(PetProfile)

// The account's pet profiles in list order, the custom-pet capacity and which profile each actor
// shows. In memory only; GUI thread only.
class PetProfileRegistry : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantMap currentProfile READ currentProfile NOTIFY currentProfileChanged)
    Q_PROPERTY(QString activeUserId READ activeUserId NOTIFY activeAccountChanged)
    Q_PROPERTY(QVariantList profiles READ profiles NOTIFY profilesChanged)
    Q_PROPERTY(int usedCapacity READ usedCapacity NOTIFY profilesChanged)
    Q_PROPERTY(int maximumCapacity READ maximumCapacity NOTIFY profilesChanged)
    Q_PROPERTY(int availableCapacity READ availableCapacity NOTIFY profilesChanged)
    Q_PROPERTY(bool hasGeneratingProfile READ hasGeneratingProfile NOTIFY profilesChanged)
    Q_PROPERTY(bool hasCompletedProfile READ hasCompletedProfile NOTIFY profilesChanged)
    Q_PROPERTY(bool additionalCreationAvailable READ additionalCreationAvailable NOTIFY profilesChanged)

public:
    explicit PetProfileRegistry(QObject *parent = nullptr);

    void activateAccount(const QString &userId);
    bool replaceAll(const QList<PetProfile> &profiles, int usedCapacity, int maximumCapacity,
                    int availableCapacity);
    bool upsert(const PetProfile &profile);
    Q_INVOKABLE bool selectForActor(const QString &actorId, const QString &profileId);

    PetProfile profile(const QString &profileId) const;
    QString profileIdForActor(const QString &actorId) const;
    PetProfile profileForActor(const QString &actorId) const;
    Q_INVOKABLE QVariantMap profileMapForActor(const QString &actorId) const;
    QVariantMap currentProfile() const;
    QVariantList profiles() const;
    QString restoredProfileId(const QString &preferredProfileId) const;
    bool hasGeneratingProfile() const;
    bool hasCompletedProfile() const;
    bool additionalCreationAvailable() const;
    QString activeUserId() const { return m_activeUserId; }
    int usedCapacity() const { return m_usedCapacity; }
    int maximumCapacity() const { return m_maximumCapacity; }
    int availableCapacity() const { return m_availableCapacity; }
    void clear();

    // Status classes of a profile's avatar status (trimmed, case-insensitive).
    static bool isGeneratingStatus(const QString &status);
    static bool isCompletedStatus(const QString &status);
    static bool isFailedStatus(const QString &status);

signals:
    void activeAccountChanged();
    void currentProfileChanged();
    void profilesChanged();
    void actorProfileChanged(const QString &actorId, const QString &profileId);

private:
    QString m_activeUserId;
    // QHash iterates in no defined order, so the list order of the profiles is kept separately in
    // m_profileOrder.
    QHash<QString, PetProfile> m_profiles;
    QStringList m_profileOrder;
    // Maps an actor id to the id of the profile that actor shows; selectForActor and
    // profileIdForActor work on it.
    QHash<QString, QString> m_actorProfiles;
    // All three capacity counts start at 0 and are stored as separate values.
    int m_usedCapacity = 0;
    int m_maximumCapacity = 0;
    int m_availableCapacity = 0;
};
