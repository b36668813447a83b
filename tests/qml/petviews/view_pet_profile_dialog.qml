import QtQuick
import QtTest
import Pawsel.Client
import Pawsel.Application 1.0

// The profile dialog (viewing, editing, the draft and its save), its combo options, the birthday
// picker's calendar rules, and the presentation policy of the pet home page.
Item {
    id: root
    width: 960
    height: 720

    Component {
        id: dialogComponent
        PetProfileDialog {
            petName: "Mimi"
            birthday: "2020.05.06"
            birthdayMilliseconds: new Date(2020, 4, 6).getTime()
            gender: "弟弟"
            personality: "活泼"
            ownerCall: "未填写"
            genderOptions: ["弟弟", "妹妹"]
            personalityOptions: [{ name: "活泼", code: "lively" }, "高冷", "活泼"]
            busy: false
        }
    }
    Component {
        id: policyComponent
        PetProfilePresentationPolicy {}
    }
    Component {
        id: signalSpy
        SignalSpy {}
    }

    TestCase {
        name: "PetProfileDialog"
        when: windowShown

        property var dialog: null
        property var saved: null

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
            return findNamed(dialog.contentItem, name) || findNamed(dialog.birthdayPicker.contentItem, name)
        }

        function init() {
            dialog = createTemporaryObject(dialogComponent, root)
            verify(dialog)
            saved = signalSpy.createObject(dialog, { target: dialog, signalName: "saveRequested" })
        }

        function test_viewing() {
            dialog.openForView()
            tryCompare(dialog, "opened", true)
            compare(named("profileDialogTitle").text, "宠物资料")
            compare(named("profileNameValue").text, "Mimi")
            compare(named("profileBirthdayValue").text, "2020.05.06")
            compare(named("profileGenderValue").text, "弟弟")
            compare(named("profilePersonalityValue").text, "活泼")
            compare(named("profileOwnerCallValue").text, "未填写")
            compare(named("profileActionButton").text, "编辑资料")
            compare(dialog.height, 386)
            // The action begins editing in place in a dialog that does not hand editing over.
            mouseClick(named("profileActionButton"))
            verify(dialog.editing)
            compare(named("profileDialogTitle").text, "编辑宠物资料")
            compare(named("profileActionButton").text, "保存")
            compare(dialog.height, 560)
        }

        function test_editOpensOverlay() {
            dialog.editOpensOverlay = true
            const requested = signalSpy.createObject(dialog, { target: dialog, signalName: "editRequested" })
            dialog.openForView()
            tryCompare(dialog, "opened", true)
            mouseClick(named("profileActionButton"))
            compare(requested.count, 1)
            verify(!dialog.editing)
        }

        function test_beginEditingFillsTheDraft() {
            dialog.openForEdit()
            tryCompare(dialog, "opened", true)
            compare(dialog.nameField.text, "Mimi")
            compare(dialog.ownerCallField.text, "")
            compare(dialog.draftBirthdayTimestamp, new Date(2020, 4, 6).getTime())
            compare(named("profileBirthdayText").text, "2020.05.06")
            compare(dialog.genderCombo.currentText, "弟弟")
            compare(dialog.personalityCombo.currentText, "活泼")
            // Options without repeats, in order.
            compare(dialog.personalityChoices, ["活泼", "高冷"])
        }

        function test_comboOptionsKeepTheCurrentValue() {
            compare(dialog.comboOptions(["a", { name: "b" }, "a"], "c"), ["a", "b", "c"])
            compare(dialog.comboOptions(["a"], "未填写"), ["a"])
            compare(dialog.comboOptions(["a"], " a "), ["a"])
        }

        function test_saveDraft_data() {
            return [
                { tag: "unchanged", name: "Mimi", closes: false, signal: false },
                { tag: "unchanged, closing", name: "Mimi", closes: true, signal: false },
                { tag: "renamed", name: "  小咪 ", closes: false, signal: true },
                { tag: "empty name", name: "  ", closes: false, signal: true }
            ]
        }

        function test_saveDraft(data) {
            dialog.closeOnUnchangedSave = data.closes
            dialog.openForEdit()
            tryCompare(dialog, "opened", true)
            dialog.nameField.text = data.name
            mouseClick(named("profileActionButton"))
            compare(saved.count, data.signal ? 1 : 0)
            if (data.signal) {
                verify(dialog.editing)
                const args = Array.prototype.slice.call(saved.signalArguments[0])
                if (data.name.trim() === "")
                    compare(args, ["", 0, "", "", ""])
                else
                    compare(args, ["小咪", new Date(2020, 4, 6).getTime(), "弟弟", "活泼", ""])
            } else {
                verify(!dialog.editing)
                if (data.closes)
                    tryCompare(dialog, "visible", false)
                else
                    verify(dialog.visible)
            }
        }

        function test_busyDisablesSave() {
            dialog.busy = true
            dialog.openForView()
            tryCompare(dialog, "opened", true)
            verify(named("profileActionButton").enabled)
            dialog.beginEditing()
            verify(!named("profileActionButton").enabled)
        }

        function test_closingDiscardsTheDraft() {
            dialog.openForEdit()
            tryCompare(dialog, "opened", true)
            keyClick(Qt.Key_Escape)
            tryCompare(dialog, "visible", false)
            verify(!dialog.editing)
        }

        // Today is 2024-05-15 for the picker.
        function openPicker(draft) {
            dialog.birthdayPicker.clock = () => new Date(2024, 4, 15, 13, 30)
            dialog.openForEdit()
            tryCompare(dialog, "opened", true)
            dialog.draftBirthdayTimestamp = draft
            dialog.openBirthdayPicker()
            tryCompare(dialog.birthdayPicker, "opened", true)
            return dialog.birthdayPicker
        }

        // Over the editor, the picker takes Escape; the next one closes the editor.
        function test_escapeClosesThePickerFirst() {
            const picker = openPicker(0)
            keyClick(Qt.Key_Escape)
            tryCompare(picker, "visible", false)
            verify(dialog.visible)
            verify(dialog.editing)
            keyClick(Qt.Key_Escape)
            tryCompare(dialog, "visible", false)
        }

        function test_pickerShowsTheDraftMonth() {
            const picker = openPicker(new Date(2023, 1, 10).getTime())
            compare(named("pickerTitle").text, "2023 年 2 月")
            const cells = picker.cells
            compare(cells.length, 42)
            compare(cells[0].date.getDay(), 0)
            // February 2023 starts on a Wednesday: three leading January days.
            compare(cells[0].day, 29)
            verify(!cells[0].selectable)
            verify(cells[3].selectable)
            compare(cells[3].day, 1)
        }

        function test_pickerNeverOffersTheFuture() {
            const picker = openPicker(0)
            compare(named("pickerTitle").text, "2024 年 5 月")
            const cells = picker.cells
            for (let i = 0; i < cells.length; ++i) {
                const date = cells[i].date
                const future = date.getTime() > new Date(2024, 4, 15).getTime()
                if (future || !cells[i].inMonth)
                    verify(!cells[i].selectable, "cell " + i)
            }
            verify(!picker.canMove(1))
            verify(!picker.canMove(12))
            verify(picker.canMove(-1))
            picker.move(-12)
            verify(picker.canMove(12))
            picker.move(-1)
            verify(picker.canMove(12))
            picker.move(12)
            verify(!picker.canMove(12))
            verify(picker.canMove(1))
        }

        function test_choosingADaySetsLocalMidnight() {
            const picker = openPicker(0)
            const cells = picker.cells
            let index = -1
            for (let i = 0; i < cells.length; ++i) {
                if (cells[i].inMonth && cells[i].day === 9)
                    index = i
            }
            const day = named("pickerDay" + index)
            // May 2024 starts on a Wednesday: the 9th is on the second row, fifth column.
            compare(index, 11)
            tryVerify(() => day.x === 4 * 41 && day.y === 36)
            mouseClick(day)
            compare(dialog.draftBirthdayTimestamp, new Date(2024, 4, 9).getTime())
            tryCompare(picker, "visible", false)
            compare(named("profileBirthdayText").text, "2024.05.09")
        }

        function test_policy_data() {
            return [
                { tag: "ready flag", profile: { id: "a", avatarStatus: "generating", presentationReady: true }, ready: true },
                { tag: "not ready flag", profile: { id: "a", avatarStatus: "failed", presentationReady: false }, ready: false },
                { tag: "failed without flag", profile: { id: "a", avatarStatus: " Avatar_Failed " }, ready: true },
                { tag: "success without flag", profile: { id: "a", avatarStatus: "success" }, ready: false },
                { tag: "missing", profile: null, ready: false }
            ]
        }

        function test_policy(data) {
            const policy = createTemporaryObject(policyComponent, root)
            compare(policy.isReady(data.profile), data.ready)
        }

        function test_policyLists() {
            const policy = createTemporaryObject(policyComponent, root)
            const list = [
                { id: "a", name: "A", avatarStatus: "success", presentationReady: false },
                { id: "", name: "X", avatarStatus: "generating", presentationReady: false },
                { id: "b", name: " B ", avatarStatus: "Priority_Ready", presentationReady: false },
                { id: "c", name: "C", avatarStatus: "success", presentationReady: true },
                { id: "d", name: "D", avatarStatus: "failed" }
            ]
            compare(policy.firstReady(list, {}).id, "c")
            compare(policy.firstReady([], { id: "z", avatarStatus: "failed" }).id, "z")
            compare(Object.keys(policy.firstReady([], { id: "z", avatarStatus: "success" })).length, 0)
            compare(policy.firstPendingGeneration(list).id, "b")
            verify(policy.hasPendingGeneration(list))
            compare(policy.pendingGenerationName(list, "自定义宠物"), "B")
            compare(policy.pendingGenerationName([], "自定义宠物"), "自定义宠物")
            compare(policy.choices(list, "c", 5).map(p => p.id), ["d"])
            compare(policy.choices(list, "", 1).map(p => p.id), ["c"])
        }
    }
}
