import QtQuick
import QtTest
import Pawsel.Client
import Pawsel.Application

// The wellness trial entry of the settings page: its looks follow the controller's availability
// and the pointer, and a click always reaches the controller (which explains a refusal itself).
TestCase {
    id: testCase
    name: "WellnessTrialEntry"
    visible: true
    when: windowShown
    width: 400
    height: 100

    Component {
        id: entryComponent
        WellnessTrialEntry { width: 300; designFontFamily: "Test Sans" }
    }

    function init() {
        AppController.reset()
    }

    function createEntry() {
        const entry = createTemporaryObject(entryComponent, testCase)
        verify(entry !== null)
        return entry
    }

    function test_looks_data() {
        return [
            { tag: "available", available: true, accent: "#229fff", idle: "#ffffff", hovered: "#f0f8ff",
              pressed: "#e1f0ff", cursor: Qt.PointingHandCursor },
            { tag: "unavailable", available: false, accent: "#bdbdbd", idle: "#ffffff", hovered: "#ffffff",
              pressed: "#ffffff", cursor: Qt.ArrowCursor },
        ]
    }
    function test_looks(data) {
        AppController.wellnessTrialAvailable = data.available
        const entry = createEntry()
        const button = findChild(entry, "wellnessTrialButton")
        const label = findChild(entry, "wellnessTrialLabel")
        const outline = findChild(entry, "wellnessTrialPlayOutline")
        const pointer = findChild(entry, "wellnessTrialPointer")
        verify(button && label && outline && pointer && findChild(entry, "wellnessTrialPlayIcon"))
        compare(label.text, "体验健康时刻")
        compare(button.height, 18)
        compare(String(label.color), data.accent)
        compare(String(button.border.color), data.accent)
        compare(String(outline.strokeColor), data.accent)
        compare(String(outline.fillColor), data.accent)
        compare(pointer.cursorShape, data.cursor)
        compare(String(button.color), data.idle)

        mouseMove(pointer, pointer.width / 2, pointer.height / 2)
        tryCompare(entry, "hovered", true)
        compare(String(button.color), data.hovered)
        mousePress(pointer, pointer.width / 2, pointer.height / 2)
        compare(String(button.color), data.pressed)
        mouseRelease(pointer, pointer.width / 2, pointer.height / 2)
        compare(String(button.color), data.hovered)
    }

    // Grey or not, a click asks the controller: a blocked trial is explained by its toast.
    function test_clickAlwaysAsksTheController() {
        const entry = createEntry()
        const pointer = findChild(entry, "wellnessTrialPointer")
        mouseClick(pointer)
        compare(AppController.count("requestWellnessTrial"), 1)
        AppController.wellnessTrialAvailable = false
        compare(findChild(entry, "wellnessTrialLabel").color, Qt.color("#BDBDBD"))
        mouseClick(pointer)
        mouseClick(pointer)
        compare(AppController.count("requestWellnessTrial"), 3)
    }

    function test_descriptionAndFont() {
        const entry = createEntry()
        const description = findChild(entry, "wellnessTrialDescription")
        compare(description.text, "宠物偶尔会邀请你伸展身体、休息片刻")
        compare(description.font.family, "Test Sans")
        compare(findChild(entry, "wellnessTrialLabel").font.family, "Test Sans")
        verify(!description.truncated)
        // Too narrow for the line: cut at the right, on one line.
        entry.width = 60
        verify(description.truncated)
        compare(description.lineCount, 1)
    }
}
