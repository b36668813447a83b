/*
 * Presents pet actors as a list model for views that look up roles by name, with one row per actor
 * and roles for the presentation object, its ids and its primary flag. Each presentation bundles a
 * runtime model, a media controller and a bubble model; it either creates these as its own
 * children or takes them from the caller. The registry owns presentations through unique pointers
 * and refuses blank or duplicate ids. It keeps at most one primary actor and brackets inserts and
 * removals with model notifications before emitting its own signals.
 */
#include <runtime/PetActorRegistry.h>

#include <runtime/BubbleModel.h>
#include <runtime/PetRuntimeModel.h>

#include <media/PetMediaController.h>

#include <QJSEngine>

PetActorPresentation::PetActorPresentation(const QString &actorId, const QString &profileId, AppSettings *settings,
                                           bool primary, QObject *parent)
    : QObject(parent)
    , m_actorId(actorId)
    , m_profileId(profileId)
    , m_primary(primary)
{
    // The three parts are children of the presentation, so they are destroyed with it.
    m_runtime = new PetRuntimeModel(settings, this);
    m_media = new PetMediaController(this);
    m_bubble = new BubbleModel(this);
}

// Here the parts are supplied and not made children, so their lifetime stays with whoever created
// them.
PetActorPresentation::PetActorPresentation(const QString &actorId, const QString &profileId,
                                           PetRuntimeModel *runtime, PetMediaController *media, BubbleModel *bubble,
                                           bool primary, QObject *parent)
    : QObject(parent)
    , m_actorId(actorId)
    , m_profileId(profileId)
    , m_primary(primary)
    , m_runtime(runtime)
    , m_media(media)
    , m_bubble(bubble)
{
}

PetActorPresentation::~PetActorPresentation() = default;

void PetActorPresentation::setProfileId(const QString &profileId)
{
    if (profileId == m_profileId)
        return;
    m_profileId = profileId;
    emit profileIdChanged();
}

PetRuntimeModel *PetActorPresentation::runtime() const
{
    return m_runtime.data();
}

PetMediaController *PetActorPresentation::media() const
{
    return m_media.data();
}

BubbleModel *PetActorPresentation::bubble() const
{
    return m_bubble.data();
}

PetActorRegistry::PetActorRegistry(AppSettings *settings, QObject *parent)
    : QAbstractListModel(parent)
    , m_settings(settings)
{
}

PetActorRegistry::~PetActorRegistry()
{
    // Presentations die without announcements; they are deleted before the model's base.
    m_actors.clear();
}

int PetActorRegistry::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant PetActorRegistry::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= count() || index.column() != 0)
        return {};
    const PetActorPresentation *actor = m_actors[std::size_t(index.row())].get();
    switch (role) {
    case PresentationRole:
        // The view receives the presentation as a QObject, while the registry keeps ownership.
        return QVariant::fromValue(static_cast<QObject *>(const_cast<PetActorPresentation *>(actor)));
    case ActorIdRole:
        return actor->actorId();
    case ProfileIdRole:
        return actor->profileId();
    case PrimaryRole:
        return actor->primary();
    default:
        return {};
    }
}

QHash<int, QByteArray> PetActorRegistry::roleNames() const
{
    return {{PresentationRole, "presentation"},
            {ActorIdRole, "actorId"},
            {ProfileIdRole, "profileId"},
            {PrimaryRole, "primary"}};
}

PetActorPresentation *PetActorRegistry::primaryActor() const
{
    for (const auto &actor : m_actors)
        if (actor->primary())
            return actor.get();
    return nullptr;
}

PetActorPresentation *PetActorRegistry::actor(const QString &actorId) const
{
    const int row = rowOf(actorId);
    return row < 0 ? nullptr : m_actors[std::size_t(row)].get();
}

bool PetActorRegistry::canInsert(const QString &actorId) const
{
    // Ids that are empty or only whitespace, and ids already present, are refused.
    return !actorId.trimmed().isEmpty() && !actor(actorId);
}

PetActorPresentation *PetActorRegistry::spawnActor(const QString &actorId, const QString &profileId)
{
    if (!m_settings || !canInsert(actorId))
        return nullptr;
    // The first actor spawned into an empty registry becomes the primary one.
    return append(std::make_unique<PetActorPresentation>(actorId, profileId, m_settings, m_actors.empty()));
}

PetActorPresentation *PetActorRegistry::registerExistingActor(const QString &actorId, const QString &profileId,
                                                              PetRuntimeModel *runtime, PetMediaController *media,
                                                              BubbleModel *bubble, bool primary)
{
    if (!canInsert(actorId))
        return nullptr;
    if (!runtime || !media || !bubble)
        return nullptr;
    // A second primary is refused, so primaryActor has only one candidate.
    if (primary && primaryActor())
        return nullptr;
    return append(std::make_unique<PetActorPresentation>(actorId, profileId, runtime, media, bubble, primary));
}

PetActorPresentation *PetActorRegistry::append(std::unique_ptr<PetActorPresentation> presentation)
{
    PetActorPresentation *added = presentation.get();
    // The registry alone deletes its presentations: a script that receives one from spawnActor
    // must not take it over and collect it.
    QJSEngine::setObjectOwnership(added, QJSEngine::CppOwnership);
    const int row = count();
    beginInsertRows(QModelIndex(), row, row);
    m_actors.push_back(std::move(presentation));
    endInsertRows();
    emit actorAdded(added);
    emit countChanged();
    if (added->primary())
        emit primaryActorChanged();
    return added;
}

int PetActorRegistry::rowOf(const QString &actorId) const
{
    for (int i = 0; i < count(); ++i) {
        if (m_actors[std::size_t(i)]->actorId() == actorId)
            return i;
    }
    return -1;
}

bool PetActorRegistry::removeActor(const QString &actorId)
{
    int row = rowOf(actorId);
    if (row < 0)
        return false;
    // The primary flag is read before the signal, because the presentation may be gone afterwards.
    const bool wasPrimary = m_actors[std::size_t(row)]->primary();
    emit actorRemoving(actorId);
    row = rowOf(actorId); // a receiver of actorRemoving may have changed the list
    // If a receiver already removed the actor, the removal counts as done.
    if (row < 0)
        return true;
    beginRemoveRows(QModelIndex(), row, row);
    std::unique_ptr<PetActorPresentation> removed = std::move(m_actors[std::size_t(row)]);
    m_actors.erase(m_actors.begin() + row);
    // The presentation is deleted inside the removal bracket, before endRemoveRows.
    removed.reset();
    endRemoveRows();
    emit countChanged();
    if (wasPrimary)
        emit primaryActorChanged();
    return true;
}
