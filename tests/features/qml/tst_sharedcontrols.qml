import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Pawsel.Client

Item {
    id: root
    width: 480
    height: 320

    Component {
        id: toastComponent
        PawselToast {
            anchors.fill: parent
        }
    }

    SignalSpy {
        id: closedSpy
        signalName: "closed"
    }

    TestCase {
        name: "PawselToast"
        when: windowShown

        function createToast(properties) {
            const toast = createTemporaryObject(toastComponent, root, properties || {})
            closedSpy.target = toast
            closedSpy.clear()
            return toast
        }

        function test_showsThenClosesItselfWithAFade() {
            const toast = createToast({ objectName: "accountAuthToast" })
            toast.show("验证码错误", 700)
            verify(toast.shown)
            const text = findChild(toast, "pawselToastText")
            compare(text.text, "验证码错误")
            tryVerify(() => toast.bubbleOpacity === 1)
            verify(toast.presented)
            verify(toast.presentationId.length > 0)
            // Closed after its duration, then `closed` once the fade has run.
            closedSpy.wait(5000)
            compare(closedSpy.count, 1)
            verify(!toast.shown)
            compare(toast.bubbleOpacity, 0)
            compare(toast.presentationId, "")
        }

        function test_newMessageReplacesTheTextWithoutFading() {
            const toast = createToast()
            toast.show("第一条")
            tryVerify(() => toast.bubbleOpacity === 1)
            const id = toast.presentationId
            toast.show("第二条")
            compare(toast.bubbleOpacity, 1)
            compare(findChild(toast, "pawselToastText").text, "第二条")
            // One presentation whose text changed.
            compare(toast.presentationId, id)
            compare(closedSpy.count, 0)
        }

        function test_emptyMessageAndZeroDurationClose_data() {
            return [
                { tag: "empty message", second: "", duration: undefined },
                { tag: "zero duration", second: "马上关闭", duration: 0 }
            ]
        }

        function test_emptyMessageAndZeroDurationClose(data) {
            const toast = createToast()
            toast.show("提示")
            toast.show(data.second, data.duration)
            closedSpy.wait(5000)
            verify(!toast.shown)
        }

        function test_withoutAutomaticClosingTheToastStays() {
            const toast = createToast({ autoClose: false, duration: 50 })
            toast.show("状态消息")
            tryVerify(() => toast.bubbleOpacity === 1)
            wait(300)
            verify(toast.shown)
            toast.close()
            closedSpy.wait(5000)
            compare(closedSpy.count, 1)
            toast.close()
            wait(0)
            compare(closedSpy.count, 1)
        }

        function test_bubbleWidthAndPlacement() {
            const toast = createToast({ position: PawselToast.TopPosition })
            toast.show("短")
            const bubble = findChild(toast, "pawselToastBubble")
            compare(bubble.y, 24)
            verify(bubble.width < 300)
            toast.show("很长的一段提示文字，会换行显示，而气泡的宽度最多三百像素，不会更宽也不会超出边距")
            compare(bubble.width, 300)
            toast.position = PawselToast.BottomPosition
            compare(bubble.y, toast.height - bubble.height - 24)
            toast.fillWidth = true
            compare(bubble.width, toast.width - 48)
        }
    }

    Component {
        id: backComponent
        GenerationBackButton {}
    }

    SignalSpy {
        id: triggeredSpy
        signalName: "triggered"
    }

    TestCase {
        name: "GenerationBackButton"
        when: windowShown

        function test_triggersOnlyWhileEnabled() {
            const button = createTemporaryObject(backComponent, root)
            triggeredSpy.target = button
            triggeredSpy.clear()
            compare(button.width, 44)
            mouseClick(button)
            button.forceActiveFocus()
            keyClick(Qt.Key_Return)
            keyClick(Qt.Key_Space)
            compare(triggeredSpy.count, 3)
            button.actionEnabled = false
            mouseClick(button)
            keyClick(Qt.Key_Space)
            compare(triggeredSpy.count, 3)
        }
    }

    Component {
        id: editorComponent
        TextField {
            id: field
            width: 200
            property alias contextMenu: menu
            NativeTextContextMenu {
                id: menu
                editor: field
            }
        }
    }

    TestCase {
        name: "NativeTextContextMenu"
        when: windowShown

        function labels(menu) {
            const result = {}
            for (let i = 0; i < menu.count; ++i) {
                const item = menu.itemAt(i)
                if (item && item.text)
                    result[item.text] = item.enabled
            }
            return result
        }

        function test_entriesFollowTheEditor() {
            const field = createTemporaryObject(editorComponent, root)
            const area = field.contextMenu
            let entries = labels(area.menu)
            compare(Object.keys(entries), ["撤销", "重做", "剪切", "复制", "粘贴", "全选"])
            verify(!entries["全选"] && !entries["复制"] && !entries["剪切"])

            field.text = "13800138000"
            field.select(0, 3)
            entries = labels(area.menu)
            verify(entries["全选"] && entries["复制"] && entries["剪切"])

            field.readOnly = true
            field.select(0, 3)
            entries = labels(area.menu)
            verify(entries["复制"] && entries["全选"])
            verify(!entries["剪切"] && !entries["粘贴"] && !entries["撤销"] && !entries["重做"])
        }

        function test_rightClickFocusesAndOpens() {
            const field = createTemporaryObject(editorComponent, root)
            field.text = "abc"
            verify(!field.activeFocus)
            let focusedWhenShown = false
            field.contextMenu.menu.aboutToShow.connect(() => focusedWhenShown = field.activeFocus)
            mouseClick(field, 10, 10, Qt.RightButton)
            // The editor takes the focus first; the open menu holds it until it closes.
            verify(focusedWhenShown)
            tryVerify(() => field.contextMenu.menu.opened)
            // Select all acts on the editor.
            field.contextMenu.menu.itemAt(7).triggered()
            compare(field.selectedText, "abc")
            field.contextMenu.menu.close()
            tryVerify(() => field.activeFocus)
        }
    }
}
