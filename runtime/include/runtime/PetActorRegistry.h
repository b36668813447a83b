#pragma once

#include <runtime/BubbleModel.h>
#include <runtime/PetRuntimeModel.h>

#include <media/PetMediaController.h>

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <vector>

class AppSettings;

// One pet shown on the desktop: its runtime, media controller and speech bubble, with the actor id,
// the id of the profile it shows and whether it is the primary actor. The owning constructor makes
// the three objects as its children; the wrapping constructor only watches objects owned elsewhere.
class PetActorPresentation : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString actorId READ actorId CONSTANT)
    Q_PROPERTY(QString profileId READ profileId WRITE setProfileId NOTIFY profileIdChanged)
    Q_PROPERTY(bool primary READ primary CONSTANT)
    Q_PROPERTY(PetRuntimeModel *runtime READ runtime CONSTANT)
    Q_PROPERTY(PetMediaController *media READ media CONSTANT)
    Q_PROPERTY(BubbleModel *bubble READ bubble CONSTANT)

public:
    PetActorPresentation(const QString &actorId, const QString &profileId, AppSettings *settings, bool primary,
                         QObject *parent = nullptr);
    PetActorPresentation(const QString &actorId, const QString &profileId, PetRuntimeModel *runtime,
                         PetMediaController *media, BubbleModel *bubble, bool primary, QObject *parent = nullptr);
    ~PetActorPresentation() override;

    QString actorId() const { return m_actorId; }
    QString profileId() const { return m_profileId; }
    void setProfileId(const QString &profileId);
    bool primary() const { return m_primary; }
    PetRuntimeModel *runtime() const;
    PetMediaController *media() const;
    BubbleModel *bubble() const;

signals:
    void profileIdChanged();

private:
    QString m_actorId;
    QString m_profileId;
    bool m_primary;
    QPointer<PetRuntimeModel> m_runtime;
    QPointer<PetMediaController> m_media;
    QPointer<BubbleModel> m_bubble;
};

// The list model of all pet actors (QML singleton "PetActors"). The program creates one, the
// primary actor "primary"; the model holds any number. GUI thread only.
class PetActorRegistry : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(PetActorPresentation *primaryActor READ primaryActor NOTIFY primaryActorChanged)

public:
    enum Role {
        PresentationRole = Qt::UserRole + 1,
        ActorIdRole,
        ProfileIdRole,
        PrimaryRole,
    };
    Q_ENUM(Role)

    explicit PetActorRegistry(AppSettings *settings, QObject *parent = nullptr);
    ~PetActorRegistry() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_actors.size()); }
    PetActorPresentation *primaryActor() const;
    PetActorPresentation *actor(const QString &actorId) const;
    bool canInsert(const QString &actorId) const;
    Q_INVOKABLE PetActorPresentation *spawnActor(const QString &actorId, const QString &profileId);
    PetActorPresentation *registerExistingActor(const QString &actorId, const QString &profileId,
                                                PetRuntimeModel *runtime, PetMediaController *media,
                                                BubbleModel *bubble, bool primary);
    Q_INVOKABLE bool removeActor(const QString &actorId);

signals:
    void actorAdded(PetActorPresentation *presentation);
    void actorRemoving(const QString &actorId);
    void countChanged();
    void primaryActorChanged();

private:
    PetActorPresentation *append(std::unique_ptr<PetActorPresentation> presentation);
    int rowOf(const QString &actorId) const;

    AppSettings *m_settings;
    std::vector<std::unique_ptr<PetActorPresentation>> m_actors;
};
