/*
 * The desktop model is kept in four hash tables keyed by typed string ids: scenes, surfaces,
 * actors, and the relations that attach actors to surfaces. Lookups by id return pointers into
 * those tables, while the list queries and relationFor return values. Every mutator reports with a
 * bool whether it applied the change.
 */
#pragma once

// The plain value model of the desktop: scenes, surfaces (windows), pet actors and the
// attachment of actors to surfaces. Every change keeps the model consistent or is refused.

#include <QHash>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

namespace pawsel::domain {

// Each id type wraps a QString and has defaulted equality. It also gets a qHash overload in this
// namespace, which argument-dependent lookup finds so that QHash can key on it. That overload
// forwards to Qt's string hash with the given seed.
#define PAWSEL_DOMAIN_ID_TYPE(Name)                                                                                    \
    struct Name {                                                                                                      \
        QString value;                                                                                                 \
        bool operator==(const Name &) const = default;                                                                 \
    };                                                                                                                 \
    inline size_t qHash(const Name &id, size_t seed = 0) noexcept { return ::qHash(id.value, seed); }

// These are four distinct types, so passing a SurfaceId where an ActorId is expected fails to
// compile even though each holds only a string. The #undef below keeps the macro from leaking out
// of this header.
PAWSEL_DOMAIN_ID_TYPE(SceneId)
PAWSEL_DOMAIN_ID_TYPE(SurfaceId)
PAWSEL_DOMAIN_ID_TYPE(ActorId)
PAWSEL_DOMAIN_ID_TYPE(ProfileId)

#undef PAWSEL_DOMAIN_ID_TYPE

// Stored and returned unchanged; the world never interprets the kinds.
enum class SurfaceKind : qint32 { Unknown = 0, ForeignWindow = 1, OwnedWindow = 2 };
enum class AttachmentKind : qint32 { Unspecified = 0, TopEdge = 1 };

struct DesktopScene {
    SceneId id;
    QString name;
    bool operator==(const DesktopScene &) const = default;
};

struct DesktopSurface {
    SurfaceId id;
    SurfaceKind kind = SurfaceKind::Unknown;
    QRectF geometry;
    bool capability1 = false;
    bool capability2 = false;
    bool capability3 = false;
    bool attachable = false;
    bool visible = false;
    bool operator==(const DesktopSurface &) const = default;
};

// The actor names its scene and profile only by id; nothing in this struct ties sceneId to an
// existing DesktopScene.
struct PetActor {
    ActorId id;
    ProfileId profileId;
    SceneId sceneId;
    QPointF position;
    QSizeF size;
    bool active = false;
    bool operator==(const PetActor &) const = default;
};

struct SpatialRelation {
    ActorId actorId;
    SurfaceId surfaceId;
    AttachmentKind kind = AttachmentKind::Unspecified;
    QPointF offset;
    bool operator==(const SpatialRelation &) const = default;
};

class DesktopWorld {
public:
    // Pointers stay valid until the next change of the world.
    const DesktopScene *scene(const SceneId &id) const;
    // The returned pointers point into QHash storage, which an insert or removal can rehash and
    // move. That is why they last only until the next change.
    const DesktopSurface *surface(const SurfaceId &id) const;
    const PetActor *actor(const ActorId &id) const;
    QList<PetActor> actors() const;
    QList<PetActor> actorsInScene(const SceneId &id) const;
    // An actor with no relation yields an empty optional rather than a default relation.
    std::optional<SpatialRelation> relationFor(const ActorId &id) const;

    bool addScene(const DesktopScene &scene);
    bool removeScene(const SceneId &id);
    bool upsertSurface(const DesktopSurface &surface);
    bool updateSurfaceGeometry(const SurfaceId &id, const QRectF &geometry);
    bool removeSurface(const SurfaceId &id);
    bool spawnActor(const PetActor &actor);
    bool removeActor(const ActorId &id);
    bool moveActor(const ActorId &id, const QPointF &position);
    bool resizeActor(const ActorId &id, const QSizeF &size);
    bool rebindActorProfile(const ActorId &id, const ProfileId &profileId);
    bool moveActorToScene(const ActorId &id, const SceneId &sceneId);
    bool attachActor(const ActorId &actorId, const SurfaceId &surfaceId, AttachmentKind kind);
    bool detachActor(const ActorId &id);

private:
    // Each id is stored twice, once as the hash key and once inside the stored value.
    QHash<SceneId, DesktopScene> m_scenes;
    QHash<SurfaceId, DesktopSurface> m_surfaces;
    QHash<ActorId, PetActor> m_actors;
    // Keyed by ActorId, so an actor holds at most one relation at a time; QHash keys are unique.
    QHash<ActorId, SpatialRelation> m_relations;
};

} // namespace pawsel::domain
