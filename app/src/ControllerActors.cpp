// The controller's pet actors: each actor of the registry in the desktop world, its windows in the
// owned-window registry with their platform styles, and the binding of its pet window's video sink
// to its media controller (the path by which decoded frames reach the hit test).
#include "app/ApplicationController.h"

#include <foundation/DiagnosticLog.h>
#include <foundation/LogCategories.h>
#include <media/PetMediaController.h>
#include <media/VideoFrameDelivery.h>
#include <platform/PlatformService.h>
#include <runtime/PetActorRegistry.h>
#include <runtime/PetRuntimeModel.h>
#include <services/AnalyticsService.h>

#include <QJsonObject>
#include <QPointer>
#include <QVideoSink>
#include <QWindow>

#include <memory>

namespace {

using pawsel::domain::ActorId;
using pawsel::domain::ProfileId;
using pawsel::domain::SurfaceId;
using pawsel::domain::SurfaceKind;

const QString DesktopSceneId = QStringLiteral("desktop:default");
const QString PrimaryActorId = QStringLiteral("primary");

// Trims the id and falls back to "profile:default" when nothing is left. For example, " a " gives
// "a", and "  " gives "profile:default". An actor without a profile still joins the world under
// that id.
ProfileId worldProfileId(const QString &profileId)
{
    const QString trimmed = profileId.trimmed();
    return ProfileId{trimmed.isEmpty() ? QStringLiteral("profile:default") : trimmed};
}

// Builds an owned-surface id from a kind and an actor id; for example, ("pet", "primary") gives
// "owned:pet:primary". Registration and unregistration must pass the same pair to name the same
// surface.
SurfaceId ownedSurface(const char *kind, const QString &actorId)
{
    return SurfaceId{QStringLiteral("owned:%1:%2").arg(QLatin1StringView(kind), actorId)};
}

// The message is built only when info logging is enabled for the media category.
void logMediaEvent(const QString &event, const QJsonObject &fields = {})
{
    if (quillorinMediaLog().isInfoEnabled())
        qCInfo(quillorinMediaLog).noquote() << DiagnosticLog::eventMessage(event, {}, fields);
}

// The generation is logged as a decimal string, e.g. 7 becomes {"generation": "7"}, keeping every
// digit of a 64-bit value, which a JSON number (a double) may not.
QJsonObject generationField(quint64 generation)
{
    return {{QStringLiteral("generation"), QString::number(generation)}};
}

// One sink binding: what the frame callback must find unchanged before it counts a frame.
struct SinkBinding
{
    // Weak pointers: the frame callback may outlive any of these objects, and a null one makes the
    // guard fail instead of dangling.
    QPointer<ApplicationController> controller;
    QPointer<PetActorPresentation> presentation;
    QPointer<PetMediaController> media;
    QPointer<QVideoSink> sink;
    QString actorId;
    // Taken from m_sinkBindSerial. A later bind for the same actor stores a new serial in
    // m_actorSinkSerials and so retires this binding.
    quint64 serial = 0;
    // The frame generation the bind was made for; frames count only while the media controller
    // still reports it.
    quint64 generation = 0;
    // Set from the media controller after beginFrameGeneration succeeds. A later presentation
    // reset changes the controller's value and so silences this binding.
    quint64 resetGeneration = 0;
    // Shared count of the frames this binding has seen. The callback compares it after
    // noteVideoFrame to learn whether a newer frame arrived meanwhile.
    std::shared_ptr<quint64> frameCounter = std::make_shared<quint64>(0);
};

} // namespace

// Spawns the presentation's actor in the desktop world at the runtime's position, as a square with
// the pet extent as its side. It then keeps the world in step with the runtime's position, extent
// and profile, and records its interactions. When spawnActor refuses the actor, nothing is
// connected.
void ApplicationController::registerActorInDesktopWorld(PetActorPresentation *presentation)
{
    if (!presentation || !presentation->runtime())
        return;
    PetRuntimeModel *runtime = presentation->runtime();
    const ActorId actorId{presentation->actorId()};
    const double extent = runtime->petExtent();
    pawsel::domain::PetActor actor;
    actor.id = actorId;
    actor.profileId = worldProfileId(presentation->profileId());
    actor.sceneId = pawsel::domain::SceneId{DesktopSceneId};
    actor.position = runtime->position();
    actor.size = QSizeF(extent, extent);
    actor.active = true;
    if (!m_desktopWorld.spawnActor(actor))
        return;

    QPointer<PetActorPresentation> guarded(presentation);
    if (PetMediaController *media = presentation->media()) {
        // A presentation reset drops the actor's sink binding only while this presentation is
        // still the registry's actor for its id, so a replaced presentation cannot clear its
        // successor's binding.
        connect(media, &PetMediaController::presentationResetGenerationChanged, this, [this, guarded] {
            if (guarded && m_actors.actor(guarded->actorId()) == guarded.data())
                clearActorVideoSink(guarded->actorId());
        });
    }
    // The raw runtime captured here is also the sender, so the connection ends when the runtime is
    // destroyed.
    connect(runtime, &PetRuntimeModel::positionChanged, this, [this, actorId, runtime] {
        m_desktopWorld.world().moveActor(actorId, runtime->position());
    });
    connect(runtime, &PetRuntimeModel::interactionAccepted, this,
            [this, guarded](const QString &interactionType, const QString &actionId) {
                // Interactions are recorded under the presentation's current profile id, read at
                // the moment of the interaction.
                if (guarded)
                    m_analytics.recordInteraction(guarded->profileId(), interactionType, actionId);
            });
    connect(runtime, &PetRuntimeModel::petExtentChanged, this, [this, actorId, runtime] {
        const double size = runtime->petExtent();
        m_desktopWorld.world().resizeActor(actorId, QSizeF(size, size));
    });
    connect(presentation, &PetActorPresentation::profileIdChanged, this, [this, actorId, guarded] {
        if (guarded)
            m_desktopWorld.world().rebindActorProfile(actorId, worldProfileId(guarded->profileId()));
    });
}

void ApplicationController::removeActorFromDesktopWorld(const QString &actorId)
{
    m_desktopWorld.world().removeActor(ActorId{actorId});
}

// Registers the actor's pet window, bubble window and optional fog window as owned surfaces, then
// lets the platform style them. It returns false, with none of them left registered, when the
// actor is unknown, an object is not a QWindow, a registration fails or a platform call leaves an
// error.
bool ApplicationController::registerActorWindows(const QString &actorId, QObject *petWindowObject,
                                                 QObject *bubbleWindowObject)
{
    auto *petWindow = qobject_cast<QWindow *>(petWindowObject);
    auto *bubbleWindow = qobject_cast<QWindow *>(bubbleWindowObject);
    if (!m_actors.actor(actorId) || !petWindow || !bubbleWindow)
        return false;

    const SurfaceId petSurface = ownedSurface("pet", actorId);
    const SurfaceId bubbleSurface = ownedSurface("bubble", actorId);
    const SurfaceId fogSurface = ownedSurface("fog", actorId);
    if (!m_windowRegistry.registerWindow(petSurface, petWindow, SurfaceKind::OwnedWindow))
        return false;
    // Each failed registration undoes the ones made before it, in reverse order.
    if (!m_windowRegistry.registerWindow(bubbleSurface, bubbleWindow, SurfaceKind::OwnedWindow)) {
        m_windowRegistry.unregisterWindow(petSurface);
        return false;
    }
    // The fog is a child window found by object name. When it is absent, the actor goes on without
    // it and no fog surface is registered.
    QWindow *fogWindow = petWindow->findChild<QWindow *>(QStringLiteral("screenApproachFogWindow"));
    if (fogWindow && !m_windowRegistry.registerWindow(fogSurface, fogWindow, SurfaceKind::OwnedWindow)) {
        m_windowRegistry.unregisterWindow(bubbleSurface);
        m_windowRegistry.unregisterWindow(petSurface);
        return false;
    }
    // The topology is synchronized once all surfaces are in, before the platform calls that may
    // roll them back.
    m_desktopWorld.synchronizeTopology();

    // actorId is captured by reference and used only within this call. A non-empty lastError after
    // a platform call unregisters all of the actor's windows and shows the error.
    auto platformFailed = [this, &actorId] {
        const QString error = m_platform->lastError();
        if (error.isEmpty())
            return false;
        unregisterActorWindows(actorId);
        setStatusMessage(error);
        return true;
    };
    m_platform->configurePetWindow(petWindow);
    if (platformFailed())
        return false;
    m_platform->configurePetWindow(bubbleWindow);
    if (platformFailed())
        return false;
    if (fogWindow) {
        // The fog is styled as an overlay tied to the pet window.
        m_platform->configurePetOverlayWindow(fogWindow, petWindow);
        if (platformFailed())
            return false;
    }
    m_platform->observeWindowBackdrop(bubbleWindow);
    // The bubble and the approach fog show now and then; the fog's window is as large as its
    // picture, and its buffers would stay after its first approach.
    releaseGraphicsWhileAway(bubbleWindow);
    releaseGraphicsWhileAway(fogWindow);

    // Only the primary actor's windows become the controller's pet and bubble windows, whose
    // visibility drives the desktop timers. UniqueConnection keeps a repeated registration from
    // connecting twice.
    if (actorId == PrimaryActorId) {
        m_petWindow = petWindow;
        m_bubbleWindow = bubbleWindow;
        connect(petWindow, &QWindow::visibleChanged, this, &ApplicationController::updateDesktopTimers,
                Qt::UniqueConnection);
        updateDesktopTimers();
    }
    return true;
}

void ApplicationController::releaseFreedMemorySoon()
{
    m_allocatorTrim.request();
}

// Reverses registerActorWindows: the sink binding goes first, then the three surfaces, then the
// topology. The fog surface is unregistered whether or not one was registered. For the primary
// actor, the controller's window pointers and its last frame are cleared.
void ApplicationController::unregisterActorWindows(const QString &actorId)
{
    clearActorVideoSink(actorId);
    m_windowRegistry.unregisterWindow(ownedSurface("fog", actorId));
    m_windowRegistry.unregisterWindow(ownedSurface("pet", actorId));
    m_windowRegistry.unregisterWindow(ownedSurface("bubble", actorId));
    m_desktopWorld.synchronizeTopology();
    if (actorId == PrimaryActorId) {
        m_petWindow.clear();
        m_bubbleWindow.clear();
        setLastPetFrame(QVideoFrame());
    }
}

// Binds an actor's video sink so that its frames reach the media controller and, for the primary
// actor, the window shape. A bind for a frame generation older than the controller's current one
// is ignored: with current 5, a request for 4 returns at once, while 5 or 6 go on.
void ApplicationController::attachPetVideoSink(const QString &actorId, QObject *sinkObject, quint64 frameGeneration,
                                               const QVideoFrame &shownFrame)
{
    auto *sink = qobject_cast<QVideoSink *>(sinkObject);
    PetActorPresentation *presentation = m_actors.actor(actorId);
    PetMediaController *media = presentation ? presentation->media() : nullptr;
    if (!sink || !media)
        return;
    if (media->frameGeneration() > frameGeneration)
        return;

    logMediaEvent(QStringLiteral("media_output_bind_begin"), generationField(frameGeneration));
    // The earlier binding is dropped first, so its serial, destroyed handler and delivery cannot
    // be taken for this one.
    clearActorVideoSink(actorId);
    // The serial only grows, so each bind gets a distinct value. The destroyed handler clears the
    // actor's binding only while that binding is still this one.
    const quint64 serial = ++m_sinkBindSerial;
    m_actorSinkSerials.insert(actorId, serial);
    m_actorSinkConnections.insert(actorId, connect(sink, &QObject::destroyed, this, [this, actorId, serial] {
        if (m_actorSinkSerials.value(actorId) == serial)
            clearActorVideoSink(actorId);
    }));

    auto binding = std::make_shared<SinkBinding>();
    binding->controller = this;
    binding->presentation = presentation;
    binding->media = media;
    binding->sink = sink;
    binding->actorId = actorId;
    binding->serial = serial;
    binding->generation = frameGeneration;

    // True while the binding is still the actor's current one and all its objects live.
    auto guardHolds = [binding] {
        ApplicationController *controller = binding->controller;
        return controller && binding->presentation && binding->media && binding->sink
               && binding->presentation->media() == binding->media.data()
               && controller->m_actors.actor(binding->actorId) == binding->presentation.data()
               && controller->m_actorSinkSerials.value(binding->actorId) == binding->serial;
    };
    auto generationsHold = [binding] {
        return binding->media->frameGeneration() == binding->generation
               && binding->media->presentationResetGeneration() == binding->resetGeneration;
    };

    // Nothing is delivered when the media controller refuses the generation or the binding is no
    // longer current afterwards.
    if (!media->beginFrameGeneration(frameGeneration) || !guardHolds())
        return;
    m_actorFrameDeliveries.remove(actorId);
    // The reset generation is read after beginFrameGeneration, so a reset made by that call does
    // not silence this binding.
    binding->resetGeneration = media->presentationResetGeneration();
    // The guards are checked both before and after noteVideoFrame. The frame becomes the last pet
    // frame only for a primary presentation and only if no other frame was counted meanwhile. For
    // example, with overlapping frames A and B, A counts 1 and B counts 2; A then finds the
    // counter at 2 and leaves B's frame in place.
    auto callback = [binding, guardHolds, generationsHold](const QVideoFrame &frame) {
        if (!guardHolds() || !generationsHold())
            return;
        const quint64 counted = ++*binding->frameCounter;
        if (!binding->media->noteVideoFrame(frame.isValid(), binding->generation))
            return;
        if (!guardHolds() || !generationsHold())
            return;
        if (binding->presentation->primary() && *binding->frameCounter == counted) {
            binding->controller->setLastPetFrame(frame);
            binding->controller->updatePetWindowShape();
        }
    };
    m_actorFrameDeliveries.insert(actorId, std::make_shared<VideoFrameDelivery>(this, sink, callback));
    // A frame already on screen goes through the same callback at once, so the window shape need
    // not wait for the next decoded frame.
    if (shownFrame.isValid())
        callback(shownFrame);
    logMediaEvent(QStringLiteral("media_output_bind_returned"), generationField(frameGeneration));
}

// For an actor without a delivery, this still removes any serial and connection and, for the
// primary actor, clears the last frame, but it logs nothing.
void ApplicationController::clearActorVideoSink(const QString &actorId)
{
    const bool bound = m_actorFrameDeliveries.contains(actorId);
    if (bound)
        logMediaEvent(QStringLiteral("media_output_release_begin"));
    m_actorSinkSerials.remove(actorId);
    // take removes the stored connection; when none is stored, the default connection it returns
    // disconnects nothing.
    disconnect(m_actorSinkConnections.take(actorId));
    // Destroying the delivery stops the old sink's frames and drops its pending one.
    m_actorFrameDeliveries.remove(actorId);
    if (actorId == PrimaryActorId)
        setLastPetFrame(QVideoFrame());
    if (bound)
        logMediaEvent(QStringLiteral("media_output_release_complete"));
}

// Drops every actor's binding at once, without the per-actor logging or the last-frame clearing
// done by clearActorVideoSink. The destroyed connections go first, so no sink's handler runs for
// these bindings later.
void ApplicationController::releaseActorVideoSinks()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_actorSinkConnections))
        disconnect(connection);
    m_actorSinkConnections.clear();
    m_actorSinkSerials.clear();
    // Destroying a delivery cancels it under its lock: a frame arriving on another thread from
    // now on is dropped there, and one already handed over finds its binding gone.
    m_actorFrameDeliveries.clear();
}
