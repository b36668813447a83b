import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Basic
import Pawsel.Application

// The program registers "Pawsel.Application" at run time; the linter cannot see its types.
// qmllint disable unqualified
// qmllint disable signal

// The control panel: one frameless window that hosts every page. Its layout follows the current
// route; it keeps the route consistent with the session and the onboarding state, shows the
// controller's status message as a toast and hosts the about and release-notes dialogs.
ApplicationWindow {
    id: panel
    objectName: "panelWindow"

    // The shared toy model of "Main"; without one the panel keeps its own.
    property FrisbeeMotionModel frisbeeModel: null
    property string sceneToyKind: "frisbee"
    property int skillWheelDirection: 0
    property bool nativeMaximizeHovered: false
    property bool nativeMaximizePressed: false
    property bool nativeHighContrast: false
    property color nativeWindowTextColor: "#212121"
    property color nativeButtonFaceColor: "#FFFFFF"
    property color nativeHighlightColor: "#0078D4"
    property color nativeHighlightTextColor: "#FFFFFF"
    // Page views that other parts of the program provide; empty: the route shows its backdrop only.
    property url generationPageSource: "qrc:/qt/qml/Pawsel/Client/PetGenerationPage.qml"
    property url petPageSource: "qrc:/qt/qml/Pawsel/Client/PetPage.qml"
    // False keeps the pages' loaders idle (views tested on their own).
    property bool hostPages: true

    readonly property FrisbeeMotionModel effectiveFrisbeeModel: frisbeeModel !== null ? frisbeeModel : ownFrisbeeModel
    readonly property int route: Navigation.currentRoute
    readonly property bool navigationAvailable: !AppController.onboardingPending && !AppController.loginRequired
    readonly property bool sceneRoute: route === Navigation.Pet || route === Navigation.Wallpaper
                                       || route === Navigation.Settings
    readonly property bool sceneShellVisible: navigationAvailable && sceneRoute
    readonly property bool fullCanvasFlowVisible: route === Navigation.Account || route === Navigation.Generation
                                                  || route === Navigation.Onboarding
                                                  || route === Navigation.AcquisitionSurvey
    readonly property bool shellNavigationVisible: navigationAvailable && !sceneRoute && !fullCanvasFlowVisible
    readonly property real referenceScale: Math.min(width / 1024, height / 640)
    readonly property bool minimized: visibility === Window.Minimized
    readonly property bool aboutVisible: aboutDialog.visible
    readonly property bool petDropAvailable: visible && active && !minimized && !aboutDialog.visible
                                             && !updateNotes.visible
    readonly property bool updateNotesSurfaceReady: visible && !minimized && navigationAvailable && Session.signedIn
                                                    && route === Navigation.Pet
                                                    && !AppController.petResourcesSyncing && !aboutDialog.visible
    readonly property alias statusToast: toast
    readonly property alias aboutPopup: aboutDialog
    readonly property alias petSharePopup: shareDialog
    readonly property var petShareData: AppController.petShare || ({})

    function navigateTo(target) {
        Navigation.navigate(target)
    }

    // Nobody signed in: the scene routes are not reachable.
    function guardSceneRoute() {
        if (!Session.signedIn && sceneRoute)
            Navigation.navigate(Navigation.Onboarding)
    }

    function synchronizeToast() {
        const message = AppController.statusMessage
        if (message && message.length > 0)
            toast.show(message)
        else
            toast.close()
    }

    function requestRoute(target) {
        if (target === Navigation.Wallpaper)
            AppController.enterWallpaperPage("settings_tab")
        else
            Navigation.navigate(target)
    }

    function updatePetDrag(point, dragging) {
        roomScene.updatePetDrag(point, dragging && petDropAvailable)
    }

    function acceptPetDrop(point) {
        if (!visible || !active || minimized || aboutDialog.visible || updateNotes.visible)
            return false
        return roomScene.acceptPetDrop(point) === true
    }

    function openAbout() {
        aboutDialog.open()
    }

    width: 960
    height: 640
    minimumWidth: 768
    minimumHeight: 512
    visible: false
    color: "#FBFAF8"
    title: "悬宠小伴"
    flags: Qt.Window | Qt.FramelessWindowHint
    palette.window: "#FBFAF8"
    palette.windowText: "#212121"
    palette.base: "#FFFFFF"
    palette.alternateBase: "#F8F8F8"
    palette.text: "#212121"
    palette.button: "#FFFFFF"
    palette.buttonText: "#212121"
    palette.highlight: "#F2785C"
    palette.highlightedText: "#FFFFFF"
    palette.placeholderText: "#999999"

    onPetDropAvailableChanged: {
        if (!petDropAvailable)
            roomScene.updatePetDrag(Qt.point(0, 0), false)
    }
    onUpdateNotesSurfaceReadyChanged: {
        if (Update.notes)
            Update.notes.setSurfaceReady(updateNotesSurfaceReady)
    }

    onClosing: close => {
        if (route === Navigation.AcquisitionSurvey && AppController.acquisitionSurvey)
            AppController.acquisitionSurvey.dismiss()
        if (AppController.trayAvailable) {
            close.accepted = false
            if (AppController.onboardingPending)
                AppController.completeOnboardingToDesktop()
            else
                panel.hide()
            return
        }
        close.accepted = true
        AppController.quit()
    }

    Component.onCompleted: {
        if (!Session.signedIn)
            Navigation.navigate(Navigation.Onboarding)
        else if (navigationAvailable)
            Navigation.navigate(Navigation.Pet)
        else
            Navigation.navigate(Navigation.Account)
        guardSceneRoute()
        Qt.callLater(synchronizeToast)
    }

    Connections {
        target: Navigation
        function onCurrentRouteChanged() {
            panel.guardSceneRoute()
            if (Navigation.currentRoute === Navigation.Settings)
                Update.checkForUpdatesAutomatically()
        }
    }
    Connections {
        target: Session
        function onSessionChanged() {
            if (!Session.signedIn) {
                Navigation.navigate(Navigation.Onboarding)
                AppController.showPanel()
            } else if (AppController.onboardingPending) {
                Navigation.navigate(Navigation.Onboarding)
            } else if (AppController.loginRequired) {
                Navigation.navigate(Navigation.Account)
            }
            panel.guardSceneRoute()
        }
    }
    Connections {
        target: AppController
        function onLifecycleChanged() {
            if (AppController.onboardingPending)
                Navigation.navigate(Navigation.Onboarding)
            else if (AppController.loginRequired)
                Navigation.navigate(Navigation.Account)
        }
        function onStatusMessageChanged() { panel.synchronizeToast() }
        function onAboutRequested() { aboutDialog.open() }
    }

    FrisbeeMotionModel {
        id: ownFrisbeeModel
        objectName: "panelFrisbeeState"
    }

    // Scene routes: the pet room at scale 1 over the whole window.
    Rectangle {
        id: sceneLayer
        objectName: "panelSceneLayer"
        anchors.fill: parent
        // The room covers the whole layer with opaque wall and floor: a colour under it would only
        // be filled again at every render for nothing.
        color: roomScene.visible ? "transparent" : "#D6EAF1"
        visible: panel.sceneShellVisible

        PetRoomScene {
            id: roomScene
            objectName: "petRoomScene"
            anchors.fill: parent
            interactive: panel.route === Navigation.Pet && !wallpaperTransition.animating
                         && !settingsTransition.animating
            homeSleep: AppController.homeSleep ? AppController.homeSleep : null
            furnitureVisible: !(AppController.skills && AppController.skills.opened)
            onBedClicked: AppController.requestHomeSleep(false)
            onBowlClicked: AppController.requestHomeEating(false)
            onBedPetDropped: AppController.requestHomeSleep(true)
            onBowlPetDropped: AppController.requestHomeEating(true)
        }

        // The toy resting in the room, on the room's canvas under the room's own cover transform;
        // above the pet page while the room is settled on it, below the pages sliding over it.
        // The skill page takes the room: the toy fades out with the furniture while it is open,
        // or it would lie over the page's pet and its training guide.
        Item {
            objectName: "panelToyDockLayer"
            anchors.fill: parent
            z: panel.route === Navigation.Pet && !wallpaperTransition.animating && !settingsTransition.animating ? 4 : 0
            opacity: AppController.skills && AppController.skills.opened ? 0 : 1
            visible: opacity > 0
            Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }

            FrisbeeDock {
                objectName: "panelFrisbeeDock"
                model: panel.effectiveFrisbeeModel
                toyKind: panel.sceneToyKind
                interactive: panel.route === Navigation.Pet && !(AppController.skills && AppController.skills.opened)
                             && !(AppController.homeSleep && AppController.homeSleep.active)
                sceneScale: roomScene.coverScale
                sceneOffsetX: roomScene.coverOffsetX
                sceneOffsetY: roomScene.coverOffsetY
            }
        }

        // The pet page over the room (provided by the pets part of the program).
        Loader {
            id: petPageLoader
            objectName: "petPageLoader"
            anchors.fill: parent
            active: panel.hostPages && panel.route === Navigation.Pet && panel.petPageSource.toString().length > 0
            source: panel.petPageSource
            Binding {
                target: petPageLoader.item
                property: "panelActive"
                value: panel.route === Navigation.Pet && panel.visible && !panel.minimized
                when: petPageLoader.status === Loader.Ready
            }
        }
        Connections {
            target: petPageLoader.item
            ignoreUnknownSignals: true
            function onRequestPetGeneration() { AppController.showPetGenerationPage(true) }
            function onRequestPetShare() {
                const page = petPageLoader.item
                AppController.createPetShare(page.profileId, page.displayPetName, "pet_home_top_right")
            }
        }

        ScenePanelTransition {
            id: wallpaperTransition
            objectName: "wallpaperPageTransition"
            anchors.fill: parent
            distance: Math.max(0, panel.width - 120)
            active: panel.sceneShellVisible && panel.route === Navigation.Wallpaper
            // Loaded by address, as the settings page: compiled when first shown, with the
            // shader effects' module they name.
            Loader {
                id: wallpaperPageLoader
                objectName: "wallpaperPageLoader"
                width: panel.width
                height: panel.height
                active: panel.hostPages && panel.sceneShellVisible && panel.route === Navigation.Wallpaper
                source: "WallpaperPage.qml"
            }
            Connections {
                target: wallpaperPageLoader.item
                ignoreUnknownSignals: true
                function onRequestPetGeneration() { AppController.showPetGenerationPage(true) }
            }
        }

        ScenePanelTransition {
            id: settingsTransition
            objectName: "settingsPageTransition"
            anchors.fill: parent
            distance: Math.max(0, panel.width - 120)
            active: panel.sceneShellVisible && panel.route === Navigation.Settings
            Loader {
                id: settingsPageLoader
                objectName: "settingsPageLoader"
                width: panel.width
                height: panel.height
                active: panel.hostPages && panel.sceneShellVisible && panel.route === Navigation.Settings
                // The room it shows blurred behind it, from its creation on.
                Component.onCompleted: setSource("SettingsPage.qml", {sceneSource: roomScene})
            }
            Connections {
                target: settingsPageLoader.item
                ignoreUnknownSignals: true
                function onAboutRequested() { aboutDialog.open() }
            }
        }

        SceneNavigation {
            objectName: "sceneNavigation"
            z: 80
            // The skills page takes the room, the pet's tail reaching where the buttons are.
            visible: !(AppController.skills && AppController.skills.opened)
            currentRoute: panel.route
            onRouteRequested: target => panel.requestRoute(target)
        }
    }

    // Every other route: a 1024 × 640 reference canvas, scaled and centred.
    Item {
        id: canvas
        objectName: "panelReferenceCanvas"
        width: 1024
        height: 640
        visible: !panel.sceneShellVisible
        scale: panel.referenceScale
        transformOrigin: Item.TopLeft
        x: (panel.width - width * scale) / 2
        y: (panel.height - height * scale) / 2

        Rectangle {
            objectName: "shellNavigationColumn"
            width: 116
            height: parent.height
            color: "white"
            border.color: "#EEEEEE"
            visible: panel.shellNavigationVisible

            Text {
                x: 16
                y: 48
                text: "悬宠小伴"
                color: "#F2785C"
                font.pixelSize: 15
                font.weight: Font.Black
            }
            Column {
                x: 12
                y: 96
                spacing: 8
                NavButton {
                    objectName: "shellNavPet"
                    text: "宠物"
                    visible: panel.navigationAvailable
                    selected: panel.route === Navigation.Pet
                    onClicked: {
                        Navigation.navigate(Navigation.Pet)
                        Update.notes.requestOpen()
                    }
                }
                NavButton {
                    objectName: "shellNavWallpaper"
                    text: "壁纸"
                    visible: panel.navigationAvailable
                    selected: panel.route === Navigation.Wallpaper
                    onClicked: AppController.enterWallpaperPage("settings_tab")
                }
                NavButton {
                    objectName: "shellNavSettings"
                    text: "设置"
                    visible: panel.navigationAvailable
                    selected: panel.route === Navigation.Settings
                    onClicked: Navigation.navigate(Navigation.Settings)
                }
            }
            NavButton {
                objectName: "shellNavAbout"
                x: 12
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 24
                text: "关于"
                selected: aboutDialog.visible
                onClicked: aboutDialog.open()
            }
        }

        // The UpdateHost slot: the page that owns the update-result popup.
        AboutPage {
            id: aboutPage
            objectName: "aboutPage"
            x: 116
            width: parent.width - 116
            height: parent.height
            visible: panel.route === Navigation.UpdateHost
        }
    }

    // Full-window pages, above the canvas so their backgrounds cover any aspect ratio.
    Item {
        id: fullPages
        anchors.fill: parent
        z: 50
        visible: panel.fullCanvasFlowVisible || panel.route === Navigation.Error

        Loader {
            objectName: "accountPageLoader"
            anchors.fill: parent
            active: panel.hostPages && panel.route === Navigation.Account
            sourceComponent: Component {
                AccountPage {
                    onRequestBack: Navigation.navigate(Navigation.Onboarding)
                }
            }
        }
        Loader {
            objectName: "onboardingPageLoader"
            anchors.fill: parent
            active: panel.hostPages && panel.route === Navigation.Onboarding
            sourceComponent: Component {
                OnboardingPage {
                    playbackActive: panel.visible && !panel.minimized
                    onTryNow: AppController.completeOnboarding(true)
                    onLoginExisting: AppController.completeOnboarding(false)
                }
            }
        }
        Loader {
            id: generationPageLoader
            objectName: "generationPageLoader"
            anchors.fill: parent
            active: panel.hostPages && panel.route === Navigation.Generation
                    && panel.generationPageSource.toString().length > 0
            source: panel.generationPageSource
            Binding {
                target: generationPageLoader.item
                property: "petShareBusy"
                value: AppController.petShareBusy === true
                when: generationPageLoader.status === Loader.Ready
            }
        }
        Connections {
            target: generationPageLoader.item
            ignoreUnknownSignals: true
            function onRequestClose() { Navigation.navigate(Navigation.Pet) }
            function onRequestWallpaper() { AppController.enterWallpaperPage("generation_success") }
            function onRequestPetShare() {
                const profile = PetProfiles.currentProfile || ({})
                const name = String(profile.name || "").trim()
                AppController.createPetShare(String(profile.id || ""), name !== "" ? name : "自定义宠物",
                                             "generation_success")
            }
        }
        Loader {
            objectName: "acquisitionSurveyPageLoader"
            anchors.fill: parent
            active: panel.hostPages && panel.route === Navigation.AcquisitionSurvey
                    && AppController.acquisitionSurvey !== null
            sourceComponent: Component {
                AcquisitionSurveyPage {
                    survey: AppController.acquisitionSurvey
                    surfaceReady: panel.visible && !panel.minimized
                }
            }
        }
        ErrorPage {
            objectName: "errorPage"
            anchors.fill: parent
            visible: panel.route === Navigation.Error
            detail: AppController.statusMessage.length > 0 ? AppController.statusMessage
                                                           : "宠物信息获取失败，请检查网络后重试"
            onRetryRequested: AppController.retryPostLoginPetFetch()
        }
    }

    PanelTitleBar {
        objectName: "panelTitleBar"
        window: panel
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        nativeMaximizeHovered: panel.nativeMaximizeHovered
        nativeMaximizePressed: panel.nativeMaximizePressed
        highContrast: panel.nativeHighContrast
        systemTextColor: panel.nativeWindowTextColor
        systemButtonFaceColor: panel.nativeButtonFaceColor
        systemHighlightColor: panel.nativeHighlightColor
        systemHighlightTextColor: panel.nativeHighlightTextColor
        onCloseRequested: panel.close()
    }

    PawselToast {
        id: toast
        objectName: "panelStatusToast"
        textObjectName: "panelStatusToastText"
        parent: Overlay.overlay
        z: 10000
        autoClose: false
        // Low in the window, clear of the page's and the dialogs' texts it speaks about.
        position: PawselToast.BottomPosition
        edgeMargin: 40
        // The message's time runs from when it is on screen, however long the first frames take.
        onPresentationIdChanged: if (presentationId.length > 0) AppController.statusMessagePresented()
    }

    Popup {
        id: aboutDialog
        objectName: "globalAboutDialog"
        readonly property real designScale: Math.min(1, (panel.width - 32) / 393, (panel.height - 32) / 434)
        parent: Overlay.overlay
        modal: true
        // Escape reaches only a popup with the focus.
        focus: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        width: 393 * designScale
        height: 434 * designScale
        x: (panel.width - width) / 2
        y: (panel.height - height) / 2
        padding: 0
        Overlay.modal: Rectangle { color: "#B3000000" }
        background: Rectangle { radius: 16 * aboutDialog.designScale; color: "white" }
        enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 160; easing.type: Easing.OutCubic } }
        exit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 160; easing.type: Easing.InCubic } }

        contentItem: Item {
            AboutContent {
                objectName: "aboutContent"
                width: 393
                height: 434
                scale: aboutDialog.designScale
                transformOrigin: Item.TopLeft
                version: Update.currentDisplayVersion
                buildId: Update.buildId
                editionLabel: AppController.buildEditionLabel
                checkingVersion: Update.busy
                updateInstallationStarted: Update.updateInstallationStarted
                onCheckVersionRequested: Update.checkForUpdates()
                onOpenUrlRequested: url => AppController.openExternalUrl(url)
            }
            DialogCloseButton {
                objectName: "aboutDialogClose"
                x: parent.width - width - 12 * aboutDialog.designScale
                y: 12 * aboutDialog.designScale
                onClicked: aboutDialog.close()
            }
        }

        UiFeedbackTrace { id: aboutTrace }
        readonly property bool presented: visible && panel.visible && !panel.minimized
        onPresentedChanged: aboutTrace.update(presented, "about")
    }

    UpdateNotesDialog {
        id: updateNotes
        controller: Update.notes
    }

    // The share dialog: the controller opens and closes it; it reports its presentation and
    // hands the message with the preview's picture back for the clipboard.
    PetShareDialog {
        id: shareDialog
        objectName: "petShareDialog"
        petName: PetProfiles.currentProfile && PetProfiles.currentProfile.name ? String(PetProfiles.currentProfile.name) : ""
        shareUrl: panel.petShareData.shareUrl ? String(panel.petShareData.shareUrl) : ""
        shareStatus: panel.petShareData.status ? String(panel.petShareData.status) : ""
        coverSource: panel.petShareData.coverUrl ? panel.petShareData.coverUrl : ""
        petPhotoSource: panel.petShareData.petPhotoUrl ? panel.petShareData.petPhotoUrl : ""
        onPopupViewed: AppController.recordPetSharePopupView()
        onSendRequested: (text, image) => AppController.copyPetShareContent(text, image)
        onVisibleChanged: AppController.setPetShareDialogOpen(visible)
    }
    Connections {
        target: AppController
        ignoreUnknownSignals: true
        function onPetShareReady() { shareDialog.open() }
        function onPetShareCloseRequested() { shareDialog.close() }
    }
}
