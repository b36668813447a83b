import QtQuick
import QtTest
import Pawsel.Client
import Pawsel.Application
import Pawsel.Test

// The bubble window: what it shows, where, the rest-session panel and its fade, the countdown
// text, the invitation clicks, and the input flag switched on its own.
TestCase {
    id: testCase
    name: "BubbleWindow"
    when: windowShown

    property var settings
    property var runtime
    property var bubble

    QtObject {
        id: toyInvitationStandIn
        property bool visible: false
        property int presentedCount: 0
        property int acceptCount: 0
        function presented() { presentedCount += 1 }
        function accept() { acceptCount += 1 }
    }

    Component {
        id: windowComponent
        BubbleWindow {
            runtime: testCase.runtime
            bubble: testCase.bubble
            settings: testCase.settings
            controller: AppController
            petName: "团团"
            petSpecies: "cat"
        }
    }

    function init() {
        settings = Fixtures.createSettings()
        settings.petVisible = true
        runtime = Fixtures.createRuntime(settings)
        bubble = Fixtures.createBubble()
        AppController.petPresentationReady = true
        const wellness = AppController.wellness
        wellness.phase = ""
        wellness.invitation = false
        wellness.trialActive = false
        wellness.secondsRemaining = 30
        wellness.clearCalls()
        toyInvitationStandIn.visible = false
        toyInvitationStandIn.presentedCount = 0
        toyInvitationStandIn.acceptCount = 0
    }

    function test_text_card_placement() {
        const win = createTemporaryObject(windowComponent, testCase)
        runtime.setPosition(Qt.point(1800, 30))
        bubble.show("你好呀", 5)
        tryVerify(function() { return win.visible && win.textCardShown })
        compare(win.width, 300)
        // Too close to the top: below the pet; too far right: moved left to fit.
        compare(win.y, runtime.position.y + runtime.petExtent + 12)
        compare(win.x, 1920 - 300)
        runtime.setPosition(Qt.point(800, 500))
        compare(win.y, 500 - win.height - 12)
        compare(win.x, 800 + 128 - 150)
        // A text bubble never takes the mouse.
        verify(win.flags & Qt.WindowTransparentForInput)
    }

    function test_invitation_after_text_and_single_flag_switch() {
        const win = createTemporaryObject(windowComponent, testCase, { toyInvitation: toyInvitationStandIn })
        // A flag the platform added stays when the view switches input on and off.
        win.flags = win.flags | Qt.WindowDoesNotAcceptFocus
        bubble.show("先说句话", 5)
        toyInvitationStandIn.visible = true
        tryVerify(function() { return win.textCardShown })
        verify(!win.invitationPresented)
        bubble.dismiss()
        tryVerify(function() { return win.invitationShown }, 3000)
        compare(win.width, 103)
        compare(win.height, 93)
        verify(!(win.flags & Qt.WindowTransparentForInput))
        verify(win.flags & Qt.WindowDoesNotAcceptFocus)
        tryVerify(function() { return toyInvitationStandIn.presentedCount > 0 }, 3000)
        const click = findChild(win.contentItem, "wellnessInvitationClick")
        verify(click)
        mouseClick(click)
        compare(toyInvitationStandIn.acceptCount, 1)
        toyInvitationStandIn.visible = false
        verify(win.flags & Qt.WindowTransparentForInput)
        verify(win.flags & Qt.WindowDoesNotAcceptFocus)
    }

    function test_rest_invitation_click_starts_session() {
        const win = createTemporaryObject(windowComponent, testCase)
        AppController.wellness.invitation = true
        tryVerify(function() { return win.invitationShown })
        tryVerify(function() { return AppController.wellness.count("invitationPresented") > 0 }, 3000)
        mouseClick(findChild(win.contentItem, "wellnessInvitationClick"))
        compare(AppController.wellness.count("start"), 1)
        compare(findChild(win.contentItem, "bubbleMergeAnimation").imageSource, "qrc:/scene/wellness-cat.png")
    }

    function test_panel_countdown_and_fade() {
        const win = createTemporaryObject(windowComponent, testCase)
        const wellness = AppController.wellness
        wellness.secondsRemaining = 75
        wellness.phase = "countdown"
        tryVerify(function() { return win.panelPresented && win.visible })
        compare(win.width, 384)
        compare(win.height, 188)
        compare(win.x, 1920 - 384 - 23)
        compare(win.y, 15)
        compare(findChild(win.contentItem, "wellnessTime").text, "01:15")
        wellness.secondsRemaining = 5
        compare(findChild(win.contentItem, "wellnessTime").text, "00:05")
        compare(String(findChild(win.contentItem, "wellnessPanel").color), String(Qt.color("#6675808C")))
        tryCompare(win, "panelOpacity", 1, 2000)
        // The session ends: the panel fades out still showing its last phase and time.
        wellness.phase = ""
        verify(win.panelPresented)
        compare(win.panelPhase, "countdown")
        compare(findChild(win.contentItem, "wellnessTime").text, "00:05")
        tryVerify(function() { return !win.panelPresented }, 2000)
        mouseClick(findChild(win.contentItem, "wellnessClose"))
        compare(wellness.count("cancel"), 0)
    }

    function test_escape_cancels_even_when_the_panel_is_not_requested() {
        const win = createTemporaryObject(windowComponent, testCase)
        const wellness = AppController.wellness
        AppController.petPresentationReady = false
        wellness.phase = "replay"
        verify(!win.sessionRequested)
        win.requestActivate()
        keyClick(Qt.Key_Escape)
        compare(wellness.argsOf("cancel").length, 1)
        compare(wellness.argsOf("cancel")[0][0], "escape")
        wellness.phase = ""
    }

    function test_close_and_replay_buttons() {
        const win = createTemporaryObject(windowComponent, testCase)
        const wellness = AppController.wellness
        wellness.phase = "replay"
        tryVerify(function() { return win.panelPresented && win.visible })
        tryCompare(win, "panelOpacity", 1, 2000)
        verify(findChild(win.contentItem, "wellnessReplay").visible)
        compare(findChild(win.contentItem, "wellnessReplayLabel").text, "再休息会儿")
        mouseClick(findChild(win.contentItem, "wellnessReplay"))
        compare(wellness.count("start"), 1)
        mouseClick(findChild(win.contentItem, "wellnessClose"))
        compare(wellness.argsOf("cancel")[0][0], "close")
        wellness.phase = ""
    }

    function test_secondary_actor_has_no_panel() {
        const win = createTemporaryObject(windowComponent, testCase, { primaryActor: false, actorId: "second" })
        compare(win.objectName, "bubbleWindow-second")
        AppController.wellness.phase = "countdown"
        AppController.wellness.invitation = true
        verify(!win.panelLayoutActive)
        verify(!win.visible)
        AppController.wellness.phase = ""
        AppController.wellness.invitation = false
    }

    function test_countdown_font_loaded() {
        const win = createTemporaryObject(windowComponent, testCase)
        const loader = findChild(win, "wellnessCountdownFont")
        verify(loader)
        tryCompare(loader, "status", FontLoader.Ready)
        verify(loader.name.length > 0)
    }
}
