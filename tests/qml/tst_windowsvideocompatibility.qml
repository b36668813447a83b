import QtQuick
import QtTest
import Pawsel.Client
import Pawsel.Windows 1.0

// The hidden software decoding switch: the seven-click series on the version text and the card
// with its switch and feedback.
TestCase {
    id: testCase
    name: "WindowsVideoCompatibility"
    when: windowShown
    visible: true
    width: 480
    height: 320

    Component {
        id: counterComponent
        Item {
            property alias counter: counter
            property alias version: version
            width: 200
            height: 40
            Text {
                id: version
                width: 120
                height: 20
                text: "版本 1.7.3"
            }
            WindowsVideoCompatibility {
                id: counter
                versionTarget: version
            }
        }
    }

    Component {
        id: cardComponent
        WindowsAdvancedSettings { width: 400 }
    }

    function init() {
        VideoCompatibility.advancedSettingsUnlocked = false
        VideoCompatibility.failSaves = false
        VideoCompatibility.setSoftwareDecodingEnabled(false)
    }

    function clickVersion(host) {
        mouseClick(host.version)
    }

    function test_sevenQuickClicksUnlock() {
        const host = createTemporaryObject(counterComponent, testCase)
        for (let i = 0; i < 6; ++i)
            clickVersion(host)
        compare(host.counter.versionClickCount, 6)
        verify(!VideoCompatibility.advancedSettingsUnlocked)
        // A gap shorter than 1.5 s keeps the series.
        wait(1000)
        clickVersion(host)
        verify(host.counter.revealed)
        verify(VideoCompatibility.advancedSettingsUnlocked)
        verify(host.counter.advancedSettingsUnlocked)
        // Revealed: further clicks are not counted.
        clickVersion(host)
        compare(host.counter.versionClickCount, 7)
    }

    function test_pauseStartsTheSeriesOver() {
        const host = createTemporaryObject(counterComponent, testCase)
        for (let i = 0; i < 6; ++i)
            clickVersion(host)
        tryCompare(host.counter, "versionClickCount", 0, 4000)
        clickVersion(host)
        compare(host.counter.versionClickCount, 1)
        verify(!VideoCompatibility.advancedSettingsUnlocked)
    }

    function test_leavingTheAboutPageResetsTheCount() {
        const host = createTemporaryObject(counterComponent, testCase)
        for (let i = 0; i < 5; ++i)
            clickVersion(host)
        host.visible = false
        compare(host.counter.versionClickCount, 0)
        host.visible = true
        clickVersion(host)
        compare(host.counter.versionClickCount, 1)
    }

    function test_cardFollowsTheUnlock() {
        const card = createTemporaryObject(cardComponent, testCase)
        verify(!card.visible)
        VideoCompatibility.advancedSettingsUnlocked = true
        verify(card.visible)
        compare(card.implicitHeight, 118)
        compare(findChild(card, "windowsAdvancedSettingsTitle").text, "高级设置")
    }

    function test_switchSavesAndReports_data() {
        return [
            { tag: "saved", fail: false, checked: true, message: "重启应用后生效" },
            { tag: "failed", fail: true, checked: false, message: "设置保存失败，请重试" },
        ]
    }

    function test_switchSavesAndReports(data) {
        VideoCompatibility.advancedSettingsUnlocked = true
        VideoCompatibility.failSaves = data.fail
        const card = createTemporaryObject(cardComponent, testCase)
        const toggle = findChild(card, "windowsVideoCompatibilitySwitch")
        verify(!toggle.checked)
        mouseClick(toggle)
        compare(VideoCompatibility.softwareDecodingEnabled, data.checked)
        compare(toggle.checked, data.checked)
        tryCompare(findChild(card, "pawselToastText"), "text", data.message)
        // The switch stays bound to the stored value.
        VideoCompatibility.failSaves = false
        VideoCompatibility.setSoftwareDecodingEnabled(!data.checked)
        compare(toggle.checked, !data.checked)
    }
}
