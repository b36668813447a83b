import QtQuick
import QtTest
import Pawsel.Client

Item {
    id: root
    width: 960
    height: 640

    QtObject {
        id: fakeSurvey
        property bool active: true
        property string selectedSource: ""
        property string otherText: ""
        property bool canSubmit: active && selectedSource.length > 0
        property int presented: 0
        function selectSource(code) { selectedSource = code; otherText = "" }
        function setOtherText(text) { otherText = text }
        function reportPresented() { presented += 1 }
        property var outcomes: []
        function submit() { outcomes = outcomes.concat(["submit"]) }
        function skip() { outcomes = outcomes.concat(["skip"]) }
        function dismiss() { outcomes = outcomes.concat(["dismiss"]) }
    }

    Component {
        id: surveyComponent
        AcquisitionSurveyPage {
            width: 960
            height: 640
            survey: fakeSurvey
        }
    }

    TestCase {
        name: "AcquisitionSurveyPage"
        when: windowShown

        function test_otherTextIsCutAtFiftyCodePoints() {
            const page = createTemporaryObject(surveyComponent, root)
            fakeSurvey.selectSource("other")
            let emoji = ""
            for (let i = 0; i < 60; ++i)
                emoji += "🐱"
            const field = findChild(page, "surveyOtherText")
            field.text = emoji
            // Each cat face is one code point written as two UTF-16 units.
            compare(fakeSurvey.otherText.length, 100)
            compare(fakeSurvey.otherText, emoji.slice(0, 100))
            compare(page.firstCodePoints("a🐱b", 2), "a🐱")
            compare(page.firstCodePoints("abc", 2), "ab")
        }

        function test_backDismissesOnlyWhileActive() {
            fakeSurvey.active = true
            fakeSurvey.outcomes = []
            const page = createTemporaryObject(surveyComponent, root)
            const back = findChild(page, "surveyBackButton")
            compare(Qt.point(back.x, back.y), Qt.point(60, 60))
            mouseClick(back)
            compare(fakeSurvey.outcomes, ["dismiss"])
            fakeSurvey.active = false
            mouseClick(back)
            compare(fakeSurvey.outcomes, ["dismiss"])
            fakeSurvey.active = true
        }
    }

    QtObject {
        id: fakeUpdater
        property bool updateReminderAvailable: true
        property bool reminderVisible: false
        property bool packageReady: true
        property bool automaticUpdate: true
        function showUpdateReminder() { reminderVisible = true }
        function dismissUpdateReminder() { reminderVisible = false }
        function installOnNextLaunch() { return true }
        function downloadAndInstall() { return true }
    }

    Component {
        id: reminderComponent
        UpdateReminder { updater: fakeUpdater }
    }

    TestCase {
        name: "UpdateReminder"
        when: windowShown

        function test_activationIsDebounced() {
            let now = 10000
            const reminder = createTemporaryObject(reminderComponent, root, { clock: function() { return now } })
            verify(reminder.buttonShown)
            fakeUpdater.reminderVisible = false
            verify(reminder.activate())
            verify(fakeUpdater.reminderVisible)
            now += 399
            verify(!reminder.activate())
            verify(fakeUpdater.reminderVisible)
            now += 1
            verify(reminder.activate())
            verify(!fakeUpdater.reminderVisible)
            now -= 5000 // a clock that went backwards does not block
            verify(reminder.activate())
            fakeUpdater.updateReminderAvailable = false
            now += 1000
            verify(!reminder.activate())
            fakeUpdater.updateReminderAvailable = true
        }
    }
}
