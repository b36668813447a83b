import QtQuick
import QtTest
import Pawsel.Client
import Pawsel.Application

// The about dialog's content, the update-result popup and the release notes.
TestCase {
    id: testCase
    name: "AboutViews"
    visible: true
    when: windowShown
    width: 800
    height: 600

    Component { id: contentComponent; AboutContent {} }
    Component { id: pageComponent; AboutPage { width: 800; height: 600 } }
    Component { id: notesComponent; UpdateNotesDialog {} }
    Component { id: plainText; Text { textFormat: Text.PlainText; font.pixelSize: 12 } }
    Component { id: spyComponent; SignalSpy {} }

    function init() {
        Update.updateAvailable = false
        Update.updateInstallationStarted = false
        Update.changelog = ""
        Update.displayVersion = ""
        Update.latestBuildId = -1
        Update.installRequests = 0
        Update.notes.visible = false
        Update.notes.dismissals = []
    }

    function test_versionLine_data() {
        return [
            { tag: "version and build", version: "1.7.3", build: 277, line: "1.7.3 (Build 277)" },
            { tag: "no build", version: "1.7.3", build: 0, line: "1.7.3" },
            { tag: "no version", version: "", build: 277, line: "" },
        ]
    }
    function test_versionLine(data) {
        const content = createTemporaryObject(contentComponent, testCase, { version: data.version, buildId: data.build })
        compare(findChild(content, "aboutDisplayVersion").text, data.line)
    }

    function test_checkButtonStates() {
        const content = createTemporaryObject(contentComponent, testCase)
        const button = findChild(content, "aboutCheckVersionButton")
        const spy = spyComponent.createObject(testCase, { target: content, signalName: "checkVersionRequested" })
        compare(button.text, "检查新版本")
        mouseClick(button)
        compare(spy.count, 1)
        content.checkingVersion = true
        compare(button.text, "正在检查...")
        verify(!button.enabled)
        content.checkingVersion = false
        content.updateInstallationStarted = true
        compare(button.text, "正在下载...")
        verify(!button.enabled)
    }

    function test_policyLinksAskToOpen() {
        const content = createTemporaryObject(contentComponent, testCase)
        const spy = spyComponent.createObject(testCase, { target: content, signalName: "openUrlRequested" })
        mouseClick(findChild(content, "aboutPolicyLink1"))
        compare(spy.count, 1)
        compare(spy.signalArguments[0][0], content.policyLinks[1].url)
    }

    function test_resultPopupOpensOnlyWithoutAnUpdate() {
        const page = createTemporaryObject(pageComponent, testCase)
        Update.updateInstallationStarted = true
        Update.updateCheckCompleted()
        verify(!page.dialog.visible)
        Update.updateInstallationStarted = false
        Update.updateCheckCompleted()
        tryCompare(page.dialog, "opened", true)
        compare(findChild(page.dialog.contentItem, "updateResultTitle").text, "已是最新版本")
        compare(findChild(page.dialog.contentItem, "updateResultCurrentVersion").text, "当前版本 1.7.3 (Build 277)")
        compare(findChild(page.dialog.contentItem, "updateResultDetail").text, "你的悬宠小伴已经是最新版本，无需更新。")
        Update.updateAvailable = true
        Update.configChanged()
        tryCompare(page.dialog, "visible", false)
    }

    function test_resultTitles() {
        const page = createTemporaryObject(pageComponent, testCase)
        Update.updateAvailable = true
        compare(page.titleText(), "发现新版本")
        Update.displayVersion = "1.8.0"
        compare(page.titleText(), "发现新版本 1.8.0")
        Update.latestBuildId = 300
        compare(page.titleText(), "发现新版本 1.8.0 (Build 300)")
        compare(page.detailText(), "· 体验优化与问题修复")
    }

    // The change log comes from the backend: markup in it is shown as text.
    function test_changeLogIsPlainText() {
        const page = createTemporaryObject(pageComponent, testCase)
        Update.updateAvailable = true
        Update.changelog = "<b>粗体</b> <img src=\"file:///etc/passwd\"> <a href=\"https://x.invalid\">链接</a>"
        page.dialog.open()
        tryCompare(page.dialog, "opened", true)
        const detail = findChild(page.dialog.contentItem, "updateResultDetail")
        const reference = createTemporaryObject(plainText, testCase, { text: Update.changelog })
        compare(detail.text, Update.changelog)
        // Laid out like the same characters as plain text (markup would shrink it to "粗体 链接").
        fuzzyCompare(detail.implicitWidth, reference.implicitWidth, 4)
        const install = findChild(page.dialog.contentItem, "updateResultInstallButton")
        mouseClick(install)
        compare(Update.installRequests, 1)
        tryCompare(page.dialog, "visible", false)
    }

    function test_notesFormatting() {
        const dialog = createTemporaryObject(notesComponent, testCase)
        compare(dialog.formatNotes("<b>x</b> & y"),
                "<p style=\"margin-top:0px; margin-bottom:0px;\">&lt;b&gt;x&lt;/b&gt; &amp; y</p>")
        const three = dialog.formatNotes("a\n\nc")
        compare(three.split("<p ").length - 1, 3)
        compare(three.split("margin-bottom:8px").length - 1, 2)
        compare(dialog.targetVersionText("v1.8.0"), "v1.8.0")
        compare(dialog.targetVersionText("1.8.0"), "V1.8.0")
    }

    function test_notesFollowTheController() {
        Update.notes.visible = true
        Update.notes.text = "修复<i>问题</i>"
        Update.notes.targetVersion = "1.8.0"
        const dialog = createTemporaryObject(notesComponent, testCase, { controller: Update.notes })
        tryCompare(dialog, "opened", true)
        compare(findChild(dialog.contentItem, "updateNotesVersion").text, "已更新至 V1.8.0")
        verify(findChild(dialog.contentItem, "updateNotesText").getText(0, 100).indexOf("<i>") >= 0)
        tryVerify(() => Update.notes.presentedCount > 0)
        mouseClick(findChild(dialog.contentItem, "updateNotesAckButton"))
        compare(Update.notes.dismissals, ["ack"])
        tryCompare(dialog, "visible", false)
    }
}
