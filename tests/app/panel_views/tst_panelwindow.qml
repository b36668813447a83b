import QtQuick
import QtTest
import Pawsel.Client
import Pawsel.Application

// The panel's route rules, its close handling, the status toast and the about dialog.
TestCase {
    id: testCase
    name: "PanelWindow"
    visible: true
    when: windowShown

    Component {
        id: panelComponent
        PanelWindow { hostPages: false }
    }

    property var panel: null

    function init() {
        AppController.reset()
        Update.automaticChecks = 0
        Update.notes.surfaceReady = false
        if (Session.signedIn)
            Session.signOut()
    }

    function cleanup() {
        if (panel) {
            panel.destroy()
            panel = null
        }
    }

    function createPanel() {
        panel = createTemporaryObject(panelComponent, testCase)
        verify(panel !== null)
        return panel
    }

    function test_signedOutStartShowsOnboardingEvenAfterASceneRoute() {
        Navigation.navigate(Navigation.Settings)
        createPanel()
        compare(Navigation.currentRoute, Navigation.Onboarding)
        verify(panel.fullCanvasFlowVisible)
        verify(!panel.sceneShellVisible)
    }

    function test_signedInStartShowsTheRoom() {
        Session.signIn("u1", "")
        Navigation.navigate(Navigation.Onboarding)
        createPanel()
        compare(Navigation.currentRoute, Navigation.Pet)
        verify(panel.sceneShellVisible)
        verify(!panel.shellNavigationVisible)
    }

    function test_signedInWithLoginRequiredStartsOnAccount() {
        Session.signIn("u1", "")
        AppController.loginRequired = true
        createPanel()
        compare(Navigation.currentRoute, Navigation.Account)
    }

    function test_sceneRoutesNeedASignedInUser() {
        createPanel()
        Navigation.navigate(Navigation.Wallpaper)
        compare(Navigation.currentRoute, Navigation.Onboarding)
        Navigation.navigate(Navigation.Error)
        compare(Navigation.currentRoute, Navigation.Error)
    }

    function test_sessionChanges() {
        Session.signIn("u1", "")
        createPanel()
        Navigation.navigate(Navigation.Settings)
        Session.signOut()
        compare(Navigation.currentRoute, Navigation.Onboarding)
        compare(AppController.count("showPanel"), 1)

        AppController.onboardingPending = true
        Session.signIn("u2", "")
        compare(Navigation.currentRoute, Navigation.Onboarding)
        AppController.onboardingPending = false
        AppController.loginRequired = true
        Session.signIn("u2", "")
        compare(Navigation.currentRoute, Navigation.Account)
    }

    function test_lifecycleChanges() {
        Session.signIn("u1", "")
        createPanel()
        compare(Navigation.currentRoute, Navigation.Pet)
        AppController.loginRequired = true
        AppController.lifecycleChanged()
        compare(Navigation.currentRoute, Navigation.Account)
        AppController.onboardingPending = true
        AppController.lifecycleChanged()
        compare(Navigation.currentRoute, Navigation.Onboarding)
    }

    function test_enteringSettingsChecksForUpdatesEachTime() {
        Session.signIn("u1", "")
        createPanel()
        Navigation.navigate(Navigation.Settings)
        Navigation.navigate(Navigation.Pet)
        Navigation.navigate(Navigation.Settings)
        compare(Update.automaticChecks, 2)
    }

    function test_sceneNavigationRoutes() {
        Session.signIn("u1", "")
        createPanel()
        panel.requestRoute(Navigation.Wallpaper)
        compare(AppController.argsOf("enterWallpaperPage"), [["settings_tab"]])
        compare(Navigation.currentRoute, Navigation.Pet)
        panel.requestRoute(Navigation.Settings)
        compare(Navigation.currentRoute, Navigation.Settings)
    }

    Component {
        id: skillsComponent
        QtObject { property bool opened: false }
    }

    function findNamed(item, name) {
        if (!item)
            return null
        if (item.objectName === name)
            return item
        const children = item.children || []
        for (let i = 0; i < children.length; ++i) {
            const found = findNamed(children[i], name)
            if (found)
                return found
        }
        return null
    }

    // The room's page switcher gives way to the skills page while it is open.
    function test_sceneNavigationHidesWhileTheSkillsPageIsOpen() {
        Session.signIn("u1", "")
        const skills = createTemporaryObject(skillsComponent, testCase)
        AppController.skills = skills
        createPanel()
        panel.show()
        const navigation = findNamed(panel.contentItem, "sceneNavigation")
        verify(navigation !== null)
        verify(navigation.visible)
        skills.opened = true
        verify(!navigation.visible)
        skills.opened = false
        verify(navigation.visible)
        AppController.skills = null
        verify(navigation.visible)
    }

    function test_closeWithTrayDuringOnboardingFinishesOnboarding() {
        createPanel()
        panel.show()
        AppController.trayAvailable = true
        AppController.onboardingPending = true
        panel.close()
        compare(AppController.count("completeOnboardingToDesktop"), 1)
        compare(AppController.count("quit"), 0)
        verify(panel.visible)
    }

    function test_closeWithTrayHides() {
        Session.signIn("u1", "")
        createPanel()
        panel.show()
        AppController.trayAvailable = true
        panel.close()
        verify(!panel.visible)
        compare(AppController.count("completeOnboardingToDesktop"), 0)
        compare(AppController.count("quit"), 0)
    }

    function test_closeWithoutTrayQuits() {
        createPanel()
        panel.show()
        panel.close()
        compare(AppController.count("quit"), 1)
    }

    function test_statusToastFollowsTheMessageOnly() {
        AppController.statusMessage = "启动时的消息"
        createPanel()
        panel.show()
        tryCompare(panel.statusToast, "shown", true)
        compare(panel.statusToast.text, "启动时的消息")
        verify(!panel.statusToast.autoClose)
        // The controller hears when the message is on screen, once for each time the toast comes up.
        tryCompare(panel.statusToast, "presented", true)
        compare(AppController.count("statusMessagePresented"), 1)
        AppController.statusMessage = "另一条"
        compare(panel.statusToast.text, "另一条")
        AppController.statusMessage = ""
        tryCompare(panel.statusToast, "shown", false)
        tryCompare(panel.statusToast, "presented", false)
        AppController.statusMessage = "第三条"
        tryCompare(panel.statusToast, "presented", true)
        compare(AppController.count("statusMessagePresented"), 2)
    }

    function test_aboutDialogShrinksInANarrowWindow() {
        createPanel()
        panel.show()
        AppController.aboutRequested()
        tryCompare(panel.aboutPopup, "opened", true)
        compare(panel.aboutPopup.width, 393)
        panel.minimumWidth = 0
        panel.width = 400
        tryVerify(() => Math.abs(panel.aboutPopup.width - (400 - 32)) < 0.001)
        verify(!panel.acceptPetDrop(Qt.point(10, 10)))
        verify(!panel.petDropAvailable)
        panel.aboutPopup.close()
    }

    function test_updateNotesSurface() {
        Session.signIn("u1", "")
        createPanel()
        verify(!Update.notes.surfaceReady)
        panel.show()
        tryCompare(Update.notes, "surfaceReady", true)
        AppController.petResourcesSyncing = true
        compare(Update.notes.surfaceReady, false)
    }
}
