/*
 * Forwards scene, actor and attachment requests to a world object and keeps its surfaces in step
 * with a window topology port. synchronizeTopology takes a snapshot and skips it when its revision
 * matches the last one applied. Otherwise it upserts every surface and removes previously known
 * surfaces that this pass did not collect.
 */
#include <runtime/DesktopWorldCoordinator.h>

#include <platform/WindowPorts.h>

namespace pawsel::application {

using namespace pawsel::domain;

DesktopWorldCoordinator::DesktopWorldCoordinator(pawsel::ports::WindowTopologyPort *topology) : m_topology(topology) {}

bool DesktopWorldCoordinator::createScene(const DesktopScene &scene)
{
    return m_world.addScene(scene);
}

bool DesktopWorldCoordinator::spawnActor(const PetActor &actor)
{
    return m_world.spawnActor(actor);
}

bool DesktopWorldCoordinator::attachActor(const ActorId &actorId, const SurfaceId &surfaceId, AttachmentKind kind)
{
    return m_world.attachActor(actorId, surfaceId, kind);
}

bool DesktopWorldCoordinator::synchronizeTopology()
{
    if (!m_topology)
        return false;
    const pawsel::ports::WindowTopologySnapshot snapshot = m_topology->snapshot();
    if (m_lastRevision && *m_lastRevision == snapshot.revision)
        return false;
    QSet<SurfaceId> collected;
    for (const DesktopSurface &surface : snapshot.surfaces) {
        if (m_world.upsertSurface(surface))
            collected.insert(surface.id);
    }
    // A surface whose upsert returned false stays out of the collected set, so if it was known
    // before it is removed here.
    const QSet<SurfaceId> vanished = m_knownSurfaces - collected;
    for (const SurfaceId &id : vanished)
        m_world.removeSurface(id);
    m_knownSurfaces = collected;
    m_lastRevision = snapshot.revision;
    return true;
}

} // namespace pawsel::application
