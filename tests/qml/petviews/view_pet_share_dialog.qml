import QtQuick
import QtTest
import Pawsel.Client
import Pawsel.Application 1.0

// The share button and the share dialog: texts, the generating and ready looks, sending with and
// without a picture, a share that changes while the preview is grabbed, the popup view once per
// opening, and the dialog's scale.
Item {
    id: root
    width: 960
    height: 640

    Component {
        id: dialogComponent
        PetShareDialog {}
    }
    Component {
        id: buttonComponent
        PetShareButton {}
    }
    Component {
        id: signalSpy
        SignalSpy {}
    }

    TestCase {
        name: "PetShareDialog"
        when: windowShown

        property var dialog: null
        property var sent: null
        property var viewed: null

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

        function named(name) {
            return findNamed(dialog.contentItem, name)
        }

        function init() {
            dialog = createTemporaryObject(dialogComponent, root, {
                petName: "Mimi", shareUrl: "https://share.example/s/abc", shareStatus: "ready",
                coverSource: "qrc:/scene/share-pet-computer.png", petPhotoSource: "qrc:/legacy/pet_default_avatar.png"
            })
            verify(dialog)
            sent = signalSpy.createObject(dialog, { target: dialog, signalName: "sendRequested" })
            viewed = signalSpy.createObject(dialog, { target: dialog, signalName: "popupViewed" })
            dialog.open()
            tryCompare(dialog, "opened", true)
        }

        function test_texts_data() {
            return [
                { tag: "named", name: "Mimi", shown: "Mimi" },
                { tag: "nameless", name: "", shown: "它" }
            ]
        }

        function test_texts(data) {
            dialog.petName = data.name
            compare(named("shareDialogTitle").text, "给好友看看它")
            compare(named("shareHeadline").text, "我让" + data.shown + "来电脑桌面陪我了")
            compare(named("sharePhotoCaption").text, "真实的" + data.shown)
            compare(named("shareMessage").text, "我把" + data.shown + "带到电脑桌面啦，给你看看：https://share.example/s/abc")
            compare(named("shareSubline").text, "超可爱，你也试试")
        }

        function test_generatingLook() {
            dialog.shareStatus = "generating"
            compare(named("shareSubline").text, "正在生成桌面预览")
            verify(!named("shareSendButton").enabled)
            verify(named("shareCoverSpinner").visible)
            verify(!named("shareCover").visible)
            verify(!named("sharePhotoCard").visible)
            verify(!named("shareArrow").visible)
            dialog.send()
            compare(sent.count, 0)
        }

        function test_sendNeedsALink() {
            dialog.shareUrl = "  "
            verify(!named("shareSendButton").enabled)
        }

        // A cover that does not load: "加载失败", and the message goes without a picture.
        function test_coverFailureSendsTextOnly() {
            dialog.coverSource = "qrc:/scene/no-such-cover.png"
            tryVerify(() => named("shareCoverFailed").visible)
            verify(!dialog.shareImagesReady)
            mouseClick(named("shareSendButton"))
            compare(sent.count, 1)
            compare(sent.signalArguments[0][0], "我把Mimi带到电脑桌面啦，给你看看：https://share.example/s/abc")
            compare(sent.signalArguments[0][1], null)
        }

        // Every picture loaded: the preview is grabbed and sent with the message.
        function test_sendWithPicture() {
            tryVerify(() => dialog.shareImagesReady, 5000)
            mouseClick(named("shareSendButton"))
            verify(dialog.copying)
            verify(!named("shareSendButton").enabled)
            tryCompare(sent, "count", 1, 5000)
            verify(!dialog.copying)
            verify(sent.signalArguments[0][1] !== null)
        }

        function test_changedShareWhileGrabbingSendsNothing() {
            tryVerify(() => dialog.shareImagesReady, 5000)
            dialog.send()
            verify(dialog.copying)
            dialog.shareUrl = "https://share.example/s/other"
            tryCompare(dialog, "copying", false, 5000)
            wait(50)
            compare(sent.count, 0)
        }

        // Reported once per opening; closing re-arms it. Outside clicks and Escape do not close.
        function test_popupViewOncePerOpening() {
            tryCompare(viewed, "count", 1)
            keyClick(Qt.Key_Escape)
            mouseClick(root, 5, 5)
            verify(dialog.visible)
            compare(viewed.count, 1)
            mouseClick(named("shareDialogClose"))
            tryCompare(dialog, "visible", false)
            dialog.open()
            tryCompare(viewed, "count", 2)
        }

        function test_scaleFitsTheParent() {
            const host = dialog.parent
            compare(dialog.designScale, Math.min(1, (host.width - 32) / 498, (host.height - 32) / 502))
            const small = Qt.createQmlObject("import QtQuick; Item { width: 400; height: 300 }", root)
            dialog.parent = small
            compare(dialog.designScale, Math.min(1, 368 / 498, 268 / 502))
            compare(dialog.width, 498 * dialog.designScale)
            compare(dialog.height, 502 * dialog.designScale)
            dialog.parent = host
            small.destroy()
        }

        function test_button() {
            dialog.close()
            tryCompare(dialog, "visible", false)
            const button = createTemporaryObject(buttonComponent, root)
            const triggered = signalSpy.createObject(button, { target: button, signalName: "triggered" })
            compare(button.width, 164)
            compare(button.height, 48)
            compare(button.Accessible.name, "给好友看看它")
            mouseClick(button)
            compare(triggered.count, 1)
            button.forceActiveFocus()
            keyClick(Qt.Key_Return)
            keyClick(Qt.Key_Space)
            compare(triggered.count, 3)
        }
    }
}
