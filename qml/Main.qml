import QtQuick
import QtQuick.Window
import QtQml.Models
import Pawsel.Application

// The program registers "Pawsel.Application" at run time; the linter cannot see its types.
// qmllint disable unqualified
// qmllint disable signal

// The root scene: not a window itself, it creates the program's top-level windows (the control
// panel, the desktop toy and, per pet actor, the pet, its bubble and for the primary actor the
// wellness stage) under the object names the program attaches to, and holds the glue between the
// desktop toy and the primary pet.
QtObject {
    id: appRoot

    readonly property LoggingCategory interactionLog: LoggingCategory {
        name: "quillorin.interaction"
    }

    property bool completed: false
    property var primaryPetRuntime: null
    property bool toySessionPrepared: false
    readonly property string activeToyKind: toyKindFor(AppController.homeSleep, AppSettings.selectedPetId,
                                                       PetProfiles.currentProfile)

    readonly property QtObject frisbeeModel: FrisbeeMotionModel {
        objectName: "frisbeeInteractionState"
        petExtent: appRoot.primaryPetRuntime ? appRoot.primaryPetRuntime.petExtent : 256
        catWandMode: appRoot.activeToyKind === "catWand"
    }

    readonly property Binding toyInvitationAvailabilityBinding: Binding {
        target: AppController.toyInvitation
        property: "toyAvailable"
        value: appRoot.frisbeeModel.invitationAvailable && appRoot.primaryPetRuntime !== null
               && appRoot.activeToyKind !== "hidden"
    }

    function profileSpecies(profile) {
        return profile && profile.species ? String(profile.species).trim().toLowerCase() : ""
    }

    function profileFor(profileId) {
        const profiles = PetProfiles.profiles
        for (let i = 0; i < profiles.length; ++i) {
            if (profiles[i].id === profileId)
                return profiles[i]
        }
        return null
    }

    function toyKindFor(homeSleep, selectedPetId, profile) {
        if (homeSleep && homeSleep.active)
            return "hidden"
        const petId = selectedPetId ? String(selectedPetId) : ""
        const profileId = profile && profile.id ? String(profile.id) : ""
        const species = profileSpecies(profile)
        const ready = !!(profile && profile.desktopToyReady)
        if (completed)
            console.debug(interactionLog, "event=toy_availability", "selectedPetId:", petId, "profileId:", profileId,
                          "species:", species, "desktopToyReady:", ready)
        if (petId === "" || petId !== profileId || !ready)
            return "hidden"
        if (species === "cat")
            return "catWand"
        if (species === "dog")
            return "frisbee"
        return "hidden"
    }

    function toyAndPetShareScreen() {
        const runtime = primaryPetRuntime
        if (!toyWindow || !runtime)
            return false
        const area = runtime.availableGeometry
        const cx = toyWindow.x + toyWindow.width / 2
        const cy = toyWindow.y + toyWindow.height / 2
        return cx >= area.x && cx < area.x + area.width && cy >= area.y && cy < area.y + area.height
    }

    function synchronizeToyTracking() {
        const runtime = primaryPetRuntime
        if (!runtime || runtime.suspended)
            return
        if (activeToyKind === "hidden") {
            toySessionPrepared = false
            runtime.stopToyTracking()
            return
        }
        if (toySessionPrepared && frisbeeModel.toyTrackingActive)
            runtime.trackToyAt(frisbeeModel.toyTargetCenter)
        else
            runtime.stopToyTracking()
    }

    function routeIsPet() {
        return typeof Navigation !== "undefined" && Navigation.currentRoute === Navigation.Pet
    }

    function synchronizeToyEvents() {
        const profile = PetProfiles.currentProfile
        const petId = profile && profile.id ? String(profile.id) : ""
        const toyType = activeToyKind
        if (toyType === "hidden" || toyType === "" || petId === "") {
            ToyEvents.clearContext()
            return
        }
        ToyEvents.setContext(petId, profileSpecies(profile), toyType)
        ToyEvents.observePresentation(frisbeeModel.dockVisualVisible, toyWindow.visible,
                                      !AppSettings.petVisible || frisbeeModel.phase === FrisbeeMotionModel.CaughtHidden
                                          || frisbeeModel.desktopHandoffPending,
                                      frisbeeModel.phase === FrisbeeMotionModel.Docked ? "home" : "desktop")
        if (frisbeeModel.dockVisualVisible && panel.visible && routeIsPet())
            ToyEvents.availableView()
    }

    onActiveToyKindChanged: {
        synchronizeToyTracking()
        synchronizeToyEvents()
    }
    onPrimaryPetRuntimeChanged: synchronizeToyTracking()
    Component.onCompleted: completed = true

    // The control panel.
    readonly property PanelWindow panelWindow: PanelWindow {
        id: panel
        frisbeeModel: appRoot.frisbeeModel
        sceneToyKind: appRoot.activeToyKind
        onVisibleChanged: appRoot.synchronizeToyEvents()
    }

    readonly property FrisbeeWindow frisbeeWindow: FrisbeeWindow {
        id: toyWindow
        model: appRoot.frisbeeModel
        panelWindow: panel
        petRuntime: appRoot.primaryPetRuntime
        toyKind: appRoot.activeToyKind
        onVisibleChanged: appRoot.synchronizeToyEvents()
    }

    readonly property Timer toyTrackingInactivityTimer: Timer {
        interval: 100
        repeat: true
        running: appRoot.toySessionPrepared && appRoot.frisbeeModel.toyTrackingActive
        onTriggered: appRoot.frisbeeModel.advanceToyTracking(Date.now())
    }

    readonly property Component wellnessStageComponent: Component {
        WellnessStageWindow {}
    }

    readonly property Instantiator actorWindowHost: Instantiator {
        model: PetActors
        delegate: QtObject {
            id: actor

            required property var presentation
            readonly property bool primary: presentation.primary === true
            readonly property var profile: appRoot.profileFor(presentation.profileId)
            property var wellnessStage: null

            readonly property PetWindow petWindowInstance: PetWindow {
                actorId: actor.presentation.actorId
                petSpecies: actor.profile ? (appRoot.profileSpecies(actor.profile) || "cat") : "cat"
                runtime: actor.presentation.runtime
                media: actor.presentation.media
                bubble: actor.presentation.bubble
                settings: AppSettings
                controller: AppController
                wellness: actor.primary && AppController.wellness ? AppController.wellness : null
                homeSleep: actor.primary && AppController.homeSleep ? AppController.homeSleep : null
                shellVisibility: !(actor.primary && AppController.homeSleep && AppController.homeSleep.active)
                                 && !(actor.primary && AppController.wellness && AppController.wellness.replacesDesktop
                                      && !AppController.wellness.restoringDesktop)
                opacity: AppController.petPresentationReady
                         && (!AppController.wellness || !AppController.wellness.restoringDesktop
                             || presentationFrameReady)
                         && (!AppController.homeSleep || !AppController.homeSleep.restoringDesktop
                             || presentationFrameReady) ? 1 : 0
                onPetDragHover: (globalPosition, dragging) => {
                    if (actor.primary && typeof panel.updatePetDrag === "function")
                        panel.updatePetDrag(globalPosition, dragging)
                }
                onPetDropped: globalPosition => {
                    if (actor.primary && typeof panel.acceptPetDrop === "function")
                        panel.acceptPetDrop(globalPosition)
                }
            }

            readonly property BubbleWindow bubbleWindowInstance: BubbleWindow {
                toyInvitation: actor.primary ? AppController.toyInvitation : null
                primaryActor: actor.primary
                actorId: actor.presentation.actorId
                petSpecies: appRoot.profileSpecies(actor.profile)
                petName: actor.profile && actor.profile.name ? actor.profile.name : "宠物"
                runtime: actor.presentation.runtime
                bubble: actor.presentation.bubble
                settings: AppSettings
                controller: AppController
            }

            Component.onCompleted: {
                if (primary) {
                    appRoot.primaryPetRuntime = presentation.runtime
                    if (AppController.wellness) {
                        wellnessStage = appRoot.wellnessStageComponent.createObject(appRoot, {
                            wellness: AppController.wellness,
                            runtime: presentation.runtime,
                            petWindow: petWindowInstance
                        })
                        AppController.configureWellnessWindow(wellnessStage)
                    }
                }
                AppController.registerActorWindows(presentation.actorId, petWindowInstance, bubbleWindowInstance)
            }
            Component.onDestruction: {
                if (wellnessStage)
                    wellnessStage.destroy()
                AppController.unregisterActorWindows(presentation.actorId)
                if (primary)
                    appRoot.primaryPetRuntime = null
            }
        }
    }

    // Reactions of the scene.
    readonly property Connections toyInvitationConnections: Connections {
        target: AppController.toyInvitation
        function onAccepted() {
            const runtime = appRoot.primaryPetRuntime
            if (!runtime || appRoot.activeToyKind === "hidden"
                    || !appRoot.frisbeeModel.showForInvitation(runtime.position)) {
                AppController.toyInvitation.reportSummonFailure()
                return
            }
            appRoot.frisbeeModel.clampToBounds(runtime.availableGeometry)
        }
    }

    readonly property Connections sessionConnections: Connections {
        target: Session
        function onSessionChanged() {
            if (!Session.signedIn)
                appRoot.frisbeeModel.resetDocked()
            Qt.callLater(appRoot.synchronizeToyEvents)
        }
    }

    readonly property Connections toyModelConnections: Connections {
        target: appRoot.frisbeeModel
        function onDragStarted() {
            AppController.toyInvitation.cancel("toy_drag")
            const runtime = appRoot.primaryPetRuntime
            if (runtime && runtime.prepareForToyDrag())
                ToyEvents.greetingTriggered(true)
            appRoot.toySessionPrepared = true
            appRoot.synchronizeToyTracking()
        }
        function onStateChanged() {
            if (appRoot.frisbeeModel.phase === FrisbeeMotionModel.Docked)
                appRoot.toySessionPrepared = false
            appRoot.synchronizeToyTracking()
            appRoot.synchronizeToyEvents()
        }
        function onCatchRequested(targetCenter, movingRight) {
            const runtime = appRoot.primaryPetRuntime
            if (!appRoot.toyAndPetShareScreen())
                return
            if (runtime.catchFrisbeeAt(targetCenter, movingRight)) {
                appRoot.frisbeeModel.beginPetInteraction()
                appRoot.frisbeeModel.completeCatch()
            }
        }
        function onCatWandInteractionRequested(targetCenter) {
            const runtime = appRoot.primaryPetRuntime
            if (!appRoot.toyAndPetShareScreen()) {
                appRoot.frisbeeModel.completeCatWandInteraction()
                return
            }
            if (runtime.playCatWandAt(targetCenter))
                appRoot.frisbeeModel.beginPetInteraction()
            else
                appRoot.frisbeeModel.completeCatWandInteraction()
        }
        function onCatWandInteractionRelocationRequested(targetCenter) {
            if (appRoot.primaryPetRuntime)
                appRoot.primaryPetRuntime.relocateCatWandInteractionTo(targetCenter)
        }
        function onCatWandInteractionStopRequested() {
            if (appRoot.primaryPetRuntime)
                appRoot.primaryPetRuntime.cancelCatWandInteraction()
        }
    }

    readonly property Connections primaryRuntimeConnections: Connections {
        target: appRoot.primaryPetRuntime
        ignoreUnknownSignals: true
        function onFrisbeeCatchCompleted() {
            appRoot.toySessionPrepared = false
            appRoot.frisbeeModel.showBelowPet(appRoot.primaryPetRuntime.position)
        }
        function onCatWandInteractionCompleted() {
            appRoot.frisbeeModel.completeCatWandInteraction()
        }
        function onToyInteractionCompleted(actionId) {
            ToyEvents.interactionCompleted(actionId)
        }
    }

    readonly property Connections profileConnections: Connections {
        target: PetProfiles
        function onCurrentProfileChanged() { Qt.callLater(appRoot.synchronizeToyEvents) }
    }

    readonly property Connections navigationConnections: Connections {
        target: typeof Navigation !== "undefined" ? Navigation : null
        function onCurrentRouteChanged() { appRoot.synchronizeToyEvents() }
    }

    readonly property Connections settingsConnections: Connections {
        target: AppSettings
        function onSelectedPetIdChanged() { Qt.callLater(appRoot.synchronizeToyEvents) }
        function onPetVisibleChanged() { appRoot.synchronizeToyEvents() }
    }
}
