import QtQuick
import QtTest
import Pawsel.Client
import Pawsel.Application
import Pawsel.Test

// The wellness stage: shown while a session plays or the desktop is restored, sized from the
// frame's aspect, cancelled when the display changes or the window is closed.
TestCase {
    id: testCase
    name: "WellnessStageWindow"
    when: windowShown

    property var settings
    property var runtime

    Component {
        id: stageComponent
        WellnessStageWindow {
            wellness: AppController.wellness
            runtime: testCase.runtime
        }
    }

    function init() {
        settings = Fixtures.createSettings()
        runtime = Fixtures.createRuntime(settings)
        const wellness = AppController.wellness
        wellness.playbackActive = false
        wellness.restoringDesktop = false
        wellness.trialActive = false
        wellness.replacesDesktop = false
        wellness.smallPet = false
        wellness.presentationVisible = false
        wellness.clearCalls()
    }

    function test_sink_handed_over_and_visibility() {
        const stage = createTemporaryObject(stageComponent, testCase)
        const wellness = AppController.wellness
        verify(wellness.sink !== null)
        verify(!stage.visible)
        wellness.playbackActive = true
        verify(stage.visible)
        compare(stage.width, 1920)
        compare(stage.height, 1080)
        wellness.playbackActive = false
        wellness.restoringDesktop = true
        verify(stage.visible)
        wellness.restoringDesktop = false
        verify(!stage.visible)
    }

    function test_enlarged_and_small_pet() {
        runtime.availableGeometry = Qt.rect(0, 0, 1920, 1040)
        const stage = createTemporaryObject(stageComponent, testCase)
        const wellness = AppController.wellness
        wellness.playbackActive = true
        wellness.replacesDesktop = true
        const visual = findChild(stage.contentItem, "wellnessPetVisual")
        verify(visual)
        // A 1080 x 960 side-by-side frame.
        visual.aspect = 1080 / (2 * 960)
        fuzzyCompare(visual.height, 936, 1e-6)
        fuzzyCompare(visual.width, 526.5, 1e-6)
        wellness.smallPet = true
        compare(visual.height, runtime.petExtent)
        compare(visual.x, runtime.position.x - stage.x)
        wellness.playbackActive = false
        wellness.replacesDesktop = false
    }

    function test_display_change_and_close_cancel() {
        const stage = createTemporaryObject(stageComponent, testCase)
        const wellness = AppController.wellness
        // Hidden and no trial: a geometry change cancels nothing.
        runtime.availableGeometry = Qt.rect(0, 0, 1600, 900)
        compare(wellness.count("cancel"), 0)
        wellness.playbackActive = true
        runtime.availableGeometry = Qt.rect(0, 0, 1920, 1080)
        compare(wellness.argsOf("cancel")[0][0], "display_changed")
        stage.close()
        compare(wellness.argsOf("cancel")[1][0], "close")
        wellness.playbackActive = false
    }

    function test_pet_input_swallows_only_while_presented() {
        const stage = createTemporaryObject(stageComponent, testCase)
        const input = findChild(stage.contentItem, "wellnessPetInput")
        verify(!input.enabled)
        AppController.wellness.presentationVisible = true
        verify(input.enabled)
        AppController.wellness.presentationVisible = false
    }
}
