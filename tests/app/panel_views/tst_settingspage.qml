import QtQuick
import QtTest
import Pawsel.Client
import Pawsel.Application

// The settings page: its texts, what its controls write and when it refreshes the platform.
TestCase {
    id: testCase
    name: "SettingsPage"
    visible: true
    when: windowShown
    width: 960
    height: 640

    Component {
        id: pageComponent
        SettingsPage { width: 960; height: 640 }
    }

    function init() {
        AppController.reset()
        Auth.authBusy = false
        Auth.signOutCalls = 0
        if (Session.signedIn)
            Session.signOut()
        AppSettings.wellnessEnabled = false
        AppSettings.startupAtLogin = false
    }

    function createPage() {
        const page = createTemporaryObject(pageComponent, testCase)
        verify(page !== null)
        return page
    }

    function test_sizeWord_data() {
        return [
            { tag: "0.3399", scale: 0.3399, word: "小" },
            { tag: "0.34", scale: 0.34, word: "中" },
            { tag: "0.6699", scale: 0.6699, word: "中" },
            { tag: "0.67", scale: 0.67, word: "大" },
        ]
    }
    function test_sizeWord(data) {
        const page = createPage()
        compare(page.sizeWord(data.scale), data.word)
    }

    function test_maskedPhone_data() {
        return [
            { tag: "+86 and eleven digits", phone: "+8613812345678", shown: "+86 138****5678" },
            { tag: "eleven digits", phone: "13812345678", shown: "+86 138****5678" },
            { tag: "five digits", phone: "12345", shown: "12345" },
            { tag: "empty", phone: "", shown: "未绑定" },
        ]
    }
    function test_maskedPhone(data) {
        const page = createPage()
        compare(page.maskedPhone(data.phone), data.shown)
    }

    function test_frequencyLabels() {
        const page = createPage()
        compare(page.frequencyLabel(30), "30 秒")
        compare(page.frequencyLabel(1800), "30 分钟")
        compare(page.frequencyLabel(7200), "2 小时")
    }

    function test_phoneTextFollowsTheSession() {
        const page = createPage()
        const phone = findChild(page, "settingsPhoneText")
        compare(phone.text, "未绑定")
        Session.signIn("u1", "+8613812345678")
        compare(phone.text, "+86 138****5678")
    }

    // The line under the title promises automatic saving only while changes are saved; otherwise
    // it says why they are not, whole on the page.
    function test_saveNoteSaysWhenChangesAreNotSaved() {
        const page = createPage()
        const note = findChild(page, "settingsSaveNote")
        compare(note.text, "更改后即时生效并自动保存")
        AppController.settingsSaveProblem = "更改未保存：设置文件格式无效：illegal value"
        compare(note.text, "更改未保存：设置文件格式无效：illegal value")
        verify(!note.truncated)
        AppController.settingsSaveProblem = ""
        compare(note.text, "更改后即时生效并自动保存")
    }

    // A refusal that names a long path wraps into a second line at the default and the minimum
    // size: what is wrong and what to do stay whole on the first, and the settings move down
    // below the note instead of under it.
    function test_saveNoteWithAFilesPathWrapsAboveTheSettings_data() {
        return [
            { tag: "960 x 640", width: 960, height: 640 },
            { tag: "768 x 512", width: 768, height: 512 },
        ]
    }
    function test_saveNoteWithAFilesPathWrapsAboveTheSettings(data) {
        const page = createPage()
        page.width = data.width
        page.height = data.height
        const note = findChild(page, "settingsSaveNote")
        const scroller = findChild(page, "settingsScroller")
        compare(scroller.y, 96)
        const remedy = "更改未保存：设置文件格式无效，请修复或删除该文件后重新启动："
        AppController.settingsSaveProblem = remedy
            + "/home/a-rather-long-user-name/.local/share/Brackenfold/quillorin/qt_client/users/u-1234567890/settings.json"
        tryCompare(note, "lineCount", 2)
        const metrics = Qt.createQmlObject('import QtQuick; TextMetrics {}', page)
        metrics.font = note.font
        metrics.text = remedy
        verify(metrics.advanceWidth < note.width, metrics.advanceWidth + " >= " + note.width)
        verify(scroller.y >= note.y + note.height, scroller.y + " < " + (note.y + note.height))
        verify(scroller.height > 0)
        AppController.settingsSaveProblem = ""
        tryCompare(scroller, "y", 96)
    }

    function test_startupSwitchAsksTheControllerAndWaitsForTheSetting() {
        const page = createPage()
        const control = findChild(page, "startupAtLoginSwitch")
        mouseClick(control)
        compare(AppController.argsOf("setStartupAtLoginFromUi"), [[true]])
        verify(!control.checked)
        AppSettings.startupAtLogin = true
        verify(control.checked)
    }

    function test_switchesWriteTheirSettings() {
        const page = createPage()
        const walk = findChild(page, "desktopWalkSwitch")
        const before = AppSettings.desktopWalkEnabled
        mouseClick(walk)
        compare(AppSettings.desktopWalkEnabled, !before)
        compare(walk.checked, !before)
        mouseClick(findChild(page, "automaticUpdateSwitch"))
        compare(Update.automaticUpdate, false)
        Update.automaticUpdate = true
    }

    function test_refreshesThePlatformOnCreationAndWhenShown() {
        const page = createPage()
        compare(AppController.count("refreshPlatformSettings"), 1)
        page.visible = false
        page.visible = true
        compare(AppController.count("refreshPlatformSettings"), 2)
    }

    function test_signOutRow() {
        const page = createPage()
        const row = findChild(page, "logoutRow")
        verify(!row.enabled)
        Session.signIn("u1", "")
        verify(row.enabled)
        Auth.authBusy = true
        verify(!row.enabled)
        Auth.authBusy = false
        row.activated()
        compare(Auth.signOutCalls, 1)
        verify(!findChild(page, "deleteAccountRow").visible)
    }

    function test_contactRows() {
        const page = createPage()
        const aboutSpy = signalSpy.createObject(testCase, { target: page, signalName: "aboutRequested" })
        findChild(page, "settingsAboutUsRow").activated()
        compare(aboutSpy.count, 1)
        findChild(page, "diagnosticRecordsRow").activated()
        compare(AppController.count("openDiagnosticRecords"), 1)
    }

    function test_wellnessOffAndOnAgainKeepsTheGroupWide() {
        AppSettings.wellnessEnabled = true
        const page = createPage()
        verify(page.wellnessGroupWide)
        verify(page.wellnessSelectorShown)
        AppSettings.wellnessEnabled = false
        verify(!page.wellnessSelectorShown)
        AppSettings.wellnessEnabled = true
        verify(page.wellnessGroupWide)
        tryCompare(page, "wellnessSelectorShown", true)
        // The selector shows 190 ms after the switch, past the 150 ms narrowing delay.
        verify(page.wellnessGroupWide)

        AppSettings.wellnessEnabled = false
        tryCompare(page, "wellnessGroupWide", false)
    }

    // The trial entry sits left of the reminder's switch and selector, in the page's font, and
    // never runs under them however wide the group grows.
    function test_wellnessTrialEntryBesideTheSwitch() {
        AppSettings.wellnessEnabled = true
        const page = createPage()
        const entry = findChild(page, "wellnessTrialEntry")
        const selector = findChild(page, "wellnessFrequencySelector")
        verify(entry && selector)
        compare(entry.designFontFamily, page.fontFamily)
        tryCompare(page, "wellnessSelectorShown", true)
        tryVerify(() => entry.mapToItem(page, entry.width, 0).x <= selector.mapToItem(page, 0, 0).x)
        verify(entry.width > 0)
        mouseClick(findChild(entry, "wellnessTrialPointer"))
        compare(AppController.count("requestWellnessTrial"), 1)
    }

    Component {
        id: signalSpy
        SignalSpy {}
    }
}
