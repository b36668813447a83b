import QtQuick
import QtTest
import QtMultimedia
import Pawsel.Client
import Pawsel.Application

Item {
    id: root
    width: 960
    height: 700

    Component {
        id: pageComponent
        OnboardingPage {
            width: 960
            height: 700
        }
    }

    SignalSpy {
        id: trySpy
        signalName: "tryNow"
    }
    SignalSpy {
        id: loginSpy
        signalName: "loginExisting"
    }

    TestCase {
        name: "OnboardingPage"
        when: windowShown

        function createPage(source, active) {
            AppController.splashVideoSource = source
            const page = createTemporaryObject(pageComponent, root, { playbackActive: active })
            verify(page)
            return page
        }

        function test_buttonsAskTheHost() {
            const page = createPage("", false)
            trySpy.target = page
            loginSpy.target = page
            trySpy.clear()
            loginSpy.clear()
            // The right half follows the page's height: everything moves down by (700 - 640) / 2.
            compare(page.guideVerticalOffset, 30)
            const tryButton = findChild(page, "tryNowButton")
            compare(tryButton.y, 415 + 30)
            mouseClick(tryButton)
            compare(trySpy.count, 1)
            compare(loginSpy.count, 0)
            mouseClick(findChild(page, "loginExistingLink"))
            compare(loginSpy.count, 1)
            compare(trySpy.count, 1)
        }

        function test_clipThatCannotPlayGivesWayToTheStill_data() {
            return [
                { tag: "no clip", source: "" },
                { tag: "missing file", source: "file:///nonexistent/splash_video.mp4" }
            ]
        }

        function test_clipThatCannotPlayGivesWayToTheStill(data) {
            const page = createPage(data.source, true)
            tryVerify(() => page.backgroundTransitionStarted, 10000)
            // The last frame is held before the still fades in; then the player is released.
            tryCompare(page, "videoLoaded", false, 10000)
            compare(page.stillOpacity, 1)
            compare(page.loadedPlayer, null)
        }

        function test_clipPlaysOnlyWhileActiveThenTheStillStays() {
            const page = createPage(testClip, false)
            tryVerify(() => page.loadedPlayer !== null, 5000)
            const player = page.loadedPlayer
            verify(player.playbackState !== MediaPlayer.PlayingState)
            page.playbackActive = true
            tryCompare(player, "playbackState", MediaPlayer.PlayingState, 10000)
            page.playbackActive = false
            if (!page.backgroundTransitionStarted)
                compare(player.playbackState, MediaPlayer.PausedState)
            page.playbackActive = true
            // The clip runs out: the switch begins, the still fades in, the clip is released for good.
            tryVerify(() => page.backgroundTransitionStarted, 20000)
            tryCompare(page, "videoLoaded", false, 10000)
            compare(page.stillOpacity, 1)
            page.playbackActive = false
            page.playbackActive = true
            verify(!page.videoLoaded)
            compare(page.loadedPlayer, null)
        }
    }
}
