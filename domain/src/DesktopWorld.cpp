/*
 * Keeps the desktop model: scenes, surfaces, pet actors and the relations that pin an actor to a
 * surface at a fixed offset from its top-left corner. Relations are keyed by actor id, so an actor
 * has at most one carrier at a time. Surface geometry changes move every attached actor, and
 * moving an actor rewrites its offset instead. Actors need an existing scene, and a scene cannot
 * be removed while it still holds actors. Removing a surface or an actor drops the relations that
 * use it. Mutators report rejection with false.
 */
#include <domain/DesktopWorld.h>

namespace pawsel::domain {

namespace {

// NaN fails both tests.
bool isPositive(double value) { return value > 0.0; }
bool isNonNegative(double value) { return value >= 0.0; }

// Ids made only of whitespace count as blank and are rejected everywhere.
bool isBlank(const QString &text) { return text.trimmed().isEmpty(); }

// Returns a pointer into the table's stored value, or null when the key is absent; callers here
// use it before changing that same table.
template <typename Table, typename Key>
auto lookup(const Table &table, const Key &key) -> const typename Table::mapped_type *
{
    const auto it = table.constFind(key);
    return it == table.constEnd() ? nullptr : &it.value();
}

} // namespace

const DesktopScene *DesktopWorld::scene(const SceneId &id) const { return lookup(m_scenes, id); }
const DesktopSurface *DesktopWorld::surface(const SurfaceId &id) const { return lookup(m_surfaces, id); }
const PetActor *DesktopWorld::actor(const ActorId &id) const { return lookup(m_actors, id); }

QList<PetActor> DesktopWorld::actors() const { return m_actors.values(); }

// Returns copies, so changing the result does not change the world; an unknown scene id simply
// yields an empty list.
QList<PetActor> DesktopWorld::actorsInScene(const SceneId &id) const
{
    QList<PetActor> result;
    for (const PetActor &actor : m_actors) {
        if (actor.sceneId == id)
            result.append(actor);
    }
    return result;
}

std::optional<SpatialRelation> DesktopWorld::relationFor(const ActorId &id) const
{
    if (const SpatialRelation *relation = lookup(m_relations, id))
        return *relation;
    return std::nullopt;
}

bool DesktopWorld::addScene(const DesktopScene &scene)
{
    // An existing id is never overwritten; adding the same scene twice fails the second time.
    if (isBlank(scene.id.value) || m_scenes.contains(scene.id))
        return false;
    m_scenes.insert(scene.id, scene);
    return true;
}

bool DesktopWorld::removeScene(const SceneId &id)
{
    if (!m_scenes.contains(id))
        return false;
    // Refusing while any actor still names this scene keeps every actor's scene id resolvable.
    for (const PetActor &actor : m_actors) {
        if (actor.sceneId == id)
            return false;
    }
    m_scenes.remove(id);
    return true;
}

bool DesktopWorld::upsertSurface(const DesktopSurface &surface)
{
    // A width or height of zero, negative or NaN rejects the surface, whether it is new or already
    // known.
    if (isBlank(surface.id.value) || !isPositive(surface.geometry.width()) || !isPositive(surface.geometry.height()))
        return false;
    // Existing surface: the geometry update runs first so attached actors follow the new
    // rectangle, then the insert replaces the whole record, flags included.
    if (m_surfaces.contains(surface.id))
        updateSurfaceGeometry(surface.id, surface.geometry);
    m_surfaces.insert(surface.id, surface);
    return true;
}

bool DesktopWorld::updateSurfaceGeometry(const SurfaceId &id, const QRectF &geometry)
{
    const auto it = m_surfaces.find(id);
    if (it == m_surfaces.end() || !isPositive(geometry.width()) || !isPositive(geometry.height()))
        return false;
    it->geometry = geometry;
    // Each attached actor keeps its offset: offset (10, 5) and a new top-left of (200, 100) put
    // the actor at (210, 105).
    for (const SpatialRelation &relation : std::as_const(m_relations)) {
        if (relation.surfaceId != id)
            continue;
        const auto actorIt = m_actors.find(relation.actorId);
        if (actorIt != m_actors.end())
            actorIt->position = geometry.topLeft() + relation.offset;
    }
    return true;
}

bool DesktopWorld::removeSurface(const SurfaceId &id)
{
    if (!m_surfaces.remove(id))
        return false;
    // Actors that rode this surface keep their last position but are no longer attached.
    m_relations.removeIf([&id](const auto &entry) { return entry.value().surfaceId == id; });
    return true;
}

bool DesktopWorld::spawnActor(const PetActor &actor)
{
    if (isBlank(actor.id.value) || isBlank(actor.profileId.value) || isBlank(actor.sceneId.value))
        return false;
    // A zero size is accepted here, unlike surface geometry, which must be positive.
    if (!isNonNegative(actor.size.width()) || !isNonNegative(actor.size.height()))
        return false;
    if (!m_scenes.contains(actor.sceneId) || m_actors.contains(actor.id))
        return false;
    m_actors.insert(actor.id, actor);
    return true;
}

bool DesktopWorld::removeActor(const ActorId &id)
{
    // The relation goes first, so no relation outlives its actor.
    m_relations.remove(id);
    return m_actors.remove(id);
}

bool DesktopWorld::moveActor(const ActorId &id, const QPointF &position)
{
    const auto it = m_actors.find(id);
    if (it == m_actors.end())
        return false;
    it->position = position;
    // An attached actor that is moved by hand gets a new offset from the carrier's current
    // top-left, so the next surface move keeps the new spot; if the carrier is gone the offset
    // stays as it was.
    const auto relation = m_relations.find(id);
    if (relation != m_relations.end()) {
        if (const DesktopSurface *carrier = lookup(m_surfaces, relation->surfaceId))
            relation->offset = position - carrier->geometry.topLeft();
    }
    return true;
}

bool DesktopWorld::resizeActor(const ActorId &id, const QSizeF &size)
{
    const auto it = m_actors.find(id);
    if (it == m_actors.end() || !isNonNegative(size.width()) || !isNonNegative(size.height()))
        return false;
    it->size = size;
    return true;
}

bool DesktopWorld::rebindActorProfile(const ActorId &id, const ProfileId &profileId)
{
    const auto it = m_actors.find(id);
    if (it == m_actors.end() || isBlank(profileId.value))
        return false;
    it->profileId = profileId;
    return true;
}

bool DesktopWorld::moveActorToScene(const ActorId &id, const SceneId &sceneId)
{
    const auto it = m_actors.find(id);
    // Only the target scene is checked; any surface attachment stays in place.
    if (it == m_actors.end() || !m_scenes.contains(sceneId))
        return false;
    it->sceneId = sceneId;
    return true;
}

bool DesktopWorld::attachActor(const ActorId &actorId, const SurfaceId &surfaceId, AttachmentKind kind)
{
    const PetActor *attached = lookup(m_actors, actorId);
    const DesktopSurface *carrier = lookup(m_surfaces, surfaceId);
    // Only visible, attachable surfaces can carry an actor; the offset is taken from the current
    // positions, and any earlier relation of this actor is replaced.
    if (!attached || !carrier || !carrier->visible || !carrier->attachable)
        return false;
    m_relations.insert(actorId,
                       SpatialRelation{actorId, surfaceId, kind, attached->position - carrier->geometry.topLeft()});
    return true;
}

bool DesktopWorld::detachActor(const ActorId &id)
{
    // Detaching leaves the actor where it is and returns false if it was not attached.
    return m_relations.remove(id);
}

} // namespace pawsel::domain
