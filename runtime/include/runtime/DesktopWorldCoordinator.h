#pragma once

#include <domain/DesktopWorld.h>

#include <QSet>

#include <optional>

namespace pawsel::ports {
class WindowTopologyPort;
}

namespace pawsel::application {

// Owns the program's one desktop world and keeps its surfaces in step with the program's own
// windows, read through the window topology port. A plain class on the GUI thread.
class DesktopWorldCoordinator
{
public:
    explicit DesktopWorldCoordinator(pawsel::ports::WindowTopologyPort *topology);

    pawsel::domain::DesktopWorld &world() { return m_world; }
    const pawsel::domain::DesktopWorld &world() const { return m_world; }

    bool createScene(const pawsel::domain::DesktopScene &scene);
    bool spawnActor(const pawsel::domain::PetActor &actor);
    bool attachActor(const pawsel::domain::ActorId &actorId, const pawsel::domain::SurfaceId &surfaceId,
                     pawsel::domain::AttachmentKind kind);
    // True when the world was brought up to a new snapshot of the port; false when nothing was done.
    bool synchronizeTopology();

    std::optional<quint64> lastRevision() const { return m_lastRevision; }

private:
    pawsel::ports::WindowTopologyPort *m_topology;
    pawsel::domain::DesktopWorld m_world;
    QSet<pawsel::domain::SurfaceId> m_knownSurfaces;
    std::optional<quint64> m_lastRevision;
};

} // namespace pawsel::application
