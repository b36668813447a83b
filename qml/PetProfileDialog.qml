pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Basic

// The pet's profile in a modal dialog: five rows while viewing; a name field, a birthday with
// its date picker, gender and personality choices and the owner call while editing. A save hands
// the draft to the page; unchanged values send nothing. "未填写" stands for an empty value and is
// never kept in a draft.
Popup {
    id: dialog

    required property string petName
    required property string birthday
    required property var birthdayMilliseconds
    required property string gender
    required property string personality
    required property string ownerCall
    required property var genderOptions
    required property var personalityOptions
    required property bool busy
    property bool editOpensOverlay: false
    property bool overlayDimmed: true
    property bool closeOnUnchangedSave: false

    property bool editing: false
    property real draftBirthdayTimestamp: 0

    readonly property string placeholder: "未填写"
    readonly property font interfaceFont: Qt.font({ family: "Microsoft YaHei", pixelSize: 14 })
    readonly property var genderChoices: comboOptions(genderOptions, gender)
    readonly property var personalityChoices: comboOptions(personalityOptions, personality)
    readonly property alias birthdayPicker: picker
    readonly property alias nameField: nameInput
    readonly property alias ownerCallField: ownerCallInput
    readonly property alias genderCombo: genderBox
    readonly property alias personalityCombo: personalityBox

    signal saveRequested(string petName, var birthdayTimestamp, string gender, string personality, string ownerCall)
    signal editRequested()

    // A value as the draft keeps it: the placeholder reads as empty.
    function clean(value) {
        const text = String(value === undefined || value === null ? "" : value).trim()
        return text === placeholder ? "" : text
    }

    function shown(value) {
        const text = clean(value)
        return text === "" ? placeholder : text
    }

    // The options' texts (strings or objects with a "name"), without repeats, in order, plus the
    // current value when it is missing and not the placeholder.
    function comboOptions(options, current) {
        const result = []
        const list = options || []
        for (let i = 0; i < list.length; ++i) {
            const entry = list[i]
            const text = String(entry !== null && typeof entry === "object" ? (entry.name || "") : entry)
            if (text !== "" && result.indexOf(text) < 0)
                result.push(text)
        }
        const value = clean(current)
        if (value !== "" && result.indexOf(value) < 0)
            result.push(value)
        return result
    }

    function dateText(milliseconds) {
        const value = Number(milliseconds)
        if (!(value > 0))
            return ""
        const date = new Date(value)
        const pad = n => (n < 10 ? "0" : "") + n
        return date.getFullYear() + "." + pad(date.getMonth() + 1) + "." + pad(date.getDate())
    }

    function beginEditing() {
        nameInput.text = clean(petName)
        const milliseconds = Number(birthdayMilliseconds)
        draftBirthdayTimestamp = milliseconds > 0 ? milliseconds : 0
        genderBox.currentIndex = genderChoices.indexOf(clean(gender))
        personalityBox.currentIndex = personalityChoices.indexOf(clean(personality))
        ownerCallInput.text = clean(ownerCall)
        editing = true
    }

    function showDetails() {
        picker.close()
        genderBox.popup.close()
        personalityBox.popup.close()
        editing = false
    }

    function finishEditing() {
        showDetails()
    }

    function openForView() {
        showDetails()
        open()
    }

    function openForEdit() {
        beginEditing()
        open()
    }

    function openBirthdayPicker() {
        if (!editing)
            beginEditing()
        picker.openBelow(birthdayInput)
    }

    function saveCurrentDraft() {
        const name = nameInput.text.trim()
        if (name === "") {
            saveRequested("", 0, "", "", "")
            return
        }
        const current = Number(birthdayMilliseconds) > 0 ? Number(birthdayMilliseconds) : 0
        const call = ownerCallInput.text.trim()
        if (name === clean(petName) && draftBirthdayTimestamp === current && genderBox.currentText === clean(gender)
                && personalityBox.currentText === clean(personality) && call === clean(ownerCall)) {
            showDetails()
            if (closeOnUnchangedSave)
                close()
            return
        }
        saveRequested(name, draftBirthdayTimestamp, genderBox.currentText, personalityBox.currentText, call)
    }

    parent: Overlay.overlay
    modal: true
    focus: true
    dim: overlayDimmed
    closePolicy: Popup.CloseOnEscape
    padding: 0
    width: 375
    height: parent ? Math.min(editing ? 560 : 386, parent.height - 32) : (editing ? 560 : 386)
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? Math.max(16, Math.min(parent.height - height - 16,
                                      (parent.height - height) / 2 + (editing ? 3 : -8))) : 0

    Overlay.modal: Rectangle { color: "#B3000000" }
    enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 160; easing.type: Easing.OutCubic } }
    exit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 160; easing.type: Easing.InCubic } }
    background: Rectangle { radius: 20; color: "white" }

    onClosed: showDetails()
    // Each opening starts at the first row, wherever the rows were left when it last closed.
    onAboutToShow: {
        flick.cancelFlick()
        flick.contentY = 0
    }

    Text {
        objectName: "profileDialogTitle"
        x: 36
        y: 28
        text: dialog.editing ? "编辑宠物资料" : "宠物资料"
        textFormat: Text.PlainText
        color: "#212121"
        font.family: dialog.interfaceFont.family
        font.pixelSize: 18
        font.weight: Font.Bold
    }
    AbstractButton {
        id: closeButton
        objectName: "profileDialogClose"
        x: dialog.width - width - 16
        y: 18
        width: 36
        height: 36
        hoverEnabled: true
        Accessible.name: "关闭"
        background: Item {}
        contentItem: Item {
            Image {
                anchors.centerIn: parent
                width: 20
                height: 20
                sourceSize: Qt.size(20, 20)
                source: "qrc:/scene/share-dialog-close.svg"
                opacity: closeButton.hovered ? 0.85 : 1
            }
        }
        onClicked: dialog.close()
    }

    // Only the rows or fields scroll, between the title and the action button, which both stay.
    Flickable {
        id: flick
        objectName: "profileScroll"
        anchors.fill: parent
        anchors.topMargin: 64
        anchors.bottomMargin: actionButton.height + 28 + 12
        clip: true
        contentWidth: width
        contentHeight: content.height
        boundsBehavior: Flickable.StopAtBounds
        interactive: contentHeight > height

        Item {
            id: content
            width: flick.width
            height: Math.max(flick.height,
                             (dialog.editing ? editorFields.y + editorFields.height : detailRows.y + detailRows.height) + 12)

            // Viewing: the five rows.
            Column {
                id: detailRows
                objectName: "profileRows"
                x: 36
                y: 12
                spacing: 12
                visible: !dialog.editing

                ProfileDetailRow {
                    width: 303
                    labelText: "昵称"
                    valueText: dialog.shown(dialog.petName)
                    valueObjectName: "profileNameValue"
                    interfaceFont: dialog.interfaceFont
                }
                ProfileDetailRow {
                    width: 303
                    labelText: "生日"
                    valueText: dialog.shown(dialog.birthday)
                    valueObjectName: "profileBirthdayValue"
                    interfaceFont: dialog.interfaceFont
                }
                ProfileDetailRow {
                    width: 303
                    labelText: "性别"
                    valueText: dialog.shown(dialog.gender)
                    valueObjectName: "profileGenderValue"
                    interfaceFont: dialog.interfaceFont
                }
                ProfileDetailRow {
                    width: 303
                    labelText: "性格"
                    valueText: dialog.shown(dialog.personality)
                    valueObjectName: "profilePersonalityValue"
                    interfaceFont: dialog.interfaceFont
                }
                ProfileDetailRow {
                    width: 303
                    labelText: "对主人的称呼"
                    valueText: dialog.shown(dialog.ownerCall)
                    valueObjectName: "profileOwnerCallValue"
                    interfaceFont: dialog.interfaceFont
                }
            }

            // Editing: the fields.
            Column {
                id: editorFields
                objectName: "profileEditor"
                x: 36
                y: 12
                spacing: 8
                visible: dialog.editing

                Text { text: "昵称"; color: "#999999"; font.pixelSize: 12; textFormat: Text.PlainText }
                TextField {
                    id: nameInput
                    objectName: "profileNameField"
                    width: 303
                    height: 44
                    font.family: dialog.interfaceFont.family
                    font.pixelSize: 14
                    background: Rectangle { radius: 10; border.color: nameInput.activeFocus ? "#212121" : "#E5E5E5" }
                    NativeTextContextMenu { editor: nameInput; anchors.fill: parent }
                }
                Text { text: "生日"; color: "#999999"; font.pixelSize: 12; textFormat: Text.PlainText }
                Rectangle {
                    id: birthdayInput
                    objectName: "profileBirthdayField"
                    width: 303
                    height: 44
                    radius: 10
                    border.color: picker.visible ? "#212121" : "#E5E5E5"
                    Text {
                        objectName: "profileBirthdayText"
                        anchors.fill: parent
                        anchors.leftMargin: 12
                        verticalAlignment: Text.AlignVCenter
                        text: dialog.dateText(dialog.draftBirthdayTimestamp)
                        textFormat: Text.PlainText
                        color: "#212121"
                        font.pixelSize: 14
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: dialog.openBirthdayPicker()
                    }
                }
                Text { text: "性别"; color: "#999999"; font.pixelSize: 12; textFormat: Text.PlainText }
                ProfileComboBox {
                    id: genderBox
                    controlObjectName: "profileGenderCombo"
                    interfaceFont: dialog.interfaceFont
                    model: dialog.genderChoices
                }
                Text { text: "性格"; color: "#999999"; font.pixelSize: 12; textFormat: Text.PlainText }
                ProfileComboBox {
                    id: personalityBox
                    controlObjectName: "profilePersonalityCombo"
                    interfaceFont: dialog.interfaceFont
                    model: dialog.personalityChoices
                }
                Text { text: "对主人的称呼"; color: "#999999"; font.pixelSize: 12; textFormat: Text.PlainText }
                TextField {
                    id: ownerCallInput
                    objectName: "profileOwnerCallField"
                    width: 303
                    height: 44
                    font.family: dialog.interfaceFont.family
                    font.pixelSize: 14
                    background: Rectangle { radius: 10; border.color: ownerCallInput.activeFocus ? "#212121" : "#E5E5E5" }
                    NativeTextContextMenu { editor: ownerCallInput; anchors.fill: parent }
                }
            }
        }
    }

    AbstractButton {
        id: actionButton
        objectName: "profileActionButton"
        x: 36
        y: dialog.height - height - 28
        width: 303
        height: 44
        enabled: !(dialog.editing && dialog.busy)
        hoverEnabled: true
        text: dialog.editing ? "保存" : "编辑资料"
        background: Rectangle {
            radius: 22
            color: !actionButton.enabled ? "#F8BFB1" : (actionButton.pressed ? "#E0644A" : "#F2785C")
        }
        contentItem: Text {
            text: actionButton.text
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: "white"
            font.pixelSize: 15
            font.weight: Font.DemiBold
        }
        onClicked: {
            if (dialog.editing)
                dialog.saveCurrentDraft()
            else if (dialog.editOpensOverlay)
                dialog.editRequested()
            else
                dialog.beginEditing()
        }
    }

    // The birthday picker: a month of days, never a day after today nor a month after this one.
    Popup {
        id: picker
        objectName: "birthdayPicker"

        property int shownYear: 2000
        property int shownMonth: 0
        // Replaceable by tests: the current time.
        property var clock: function () { return new Date() }

        readonly property var today: {
            const now = picker.clock()
            return picker.makeDate(now.getFullYear(), now.getMonth(), now.getDate())
        }
        readonly property var cells: {
            const first = makeDate(shownYear, shownMonth, 1)
            const result = []
            for (let i = 0; i < 42; ++i) {
                const date = makeDate(shownYear, shownMonth, 1 - first.getDay() + i)
                result.push({ date: date, day: date.getDate(), inMonth: date.getMonth() === shownMonth,
                              selectable: date.getMonth() === shownMonth && date.getTime() <= today.getTime() })
            }
            return result
        }

        function makeDate(year, month, day) {
            const date = new Date(2000, 0, 1)
            date.setFullYear(year, month, day)
            date.setHours(0, 0, 0, 0)
            return date
        }

        function canMove(delta) {
            const index = shownYear * 12 + shownMonth + delta
            const year = Math.floor(index / 12)
            return year >= 1 && index <= today.getFullYear() * 12 + today.getMonth()
        }

        function move(delta) {
            if (!canMove(delta))
                return
            const index = shownYear * 12 + shownMonth + delta
            shownYear = Math.floor(index / 12)
            shownMonth = index - shownYear * 12
        }

        function selectDay(cell) {
            if (!cell.selectable)
                return
            dialog.draftBirthdayTimestamp = cell.date.getTime()
            close()
        }

        function openBelow(field) {
            const draft = dialog.draftBirthdayTimestamp > 0 ? new Date(dialog.draftBirthdayTimestamp) : null
            const start = draft && draft.getTime() <= today.getTime() + 86400000 - 1 ? draft : today
            shownYear = start.getFullYear()
            shownMonth = start.getMonth()
            const host = parent
            const origin = field.mapToItem(host, 0, 0)
            const margin = 16
            let top = origin.y + field.height + 8
            if (top + height > host.height - margin) {
                const above = origin.y - 8 - height
                top = above >= margin ? above : Math.max(margin, Math.min(host.height - margin - height, top))
            }
            x = Math.max(margin, Math.min(host.width - margin - width, origin.x - 20))
            y = top
            open()
        }

        parent: Overlay.overlay
        modal: true
        dim: false
        // Over the editor: with the focus, Escape closes the picker and leaves the editor open.
        focus: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        width: 323
        height: 342
        padding: 16
        background: Rectangle { radius: 14; color: "white"; border.color: "#EEEEEE" }

        Item {
            anchors.fill: parent
            Row {
                id: header
                width: parent.width
                height: 28
                spacing: 4
                Repeater {
                    model: [{ delta: -12, text: "«", name: "pickerPreviousYear" },
                            { delta: -1, text: "‹", name: "pickerPreviousMonth" }]
                    delegate: AbstractButton {
                        id: monthButton
                        required property var modelData
                        objectName: modelData.name
                        width: 28
                        height: 28
                        enabled: picker.canMove(modelData.delta)
                        contentItem: Text {
                            text: monthButton.modelData.text
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            color: monthButton.enabled ? "#212121" : "#CCCCCC"
                        }
                        onClicked: picker.move(modelData.delta)
                    }
                }
                Text {
                    objectName: "pickerTitle"
                    width: header.width - 4 * 28 - 16
                    height: 28
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    text: picker.shownYear + " 年 " + (picker.shownMonth + 1) + " 月"
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    font.weight: Font.Bold
                }
                Repeater {
                    model: [{ delta: 1, text: "›", name: "pickerNextMonth" },
                            { delta: 12, text: "»", name: "pickerNextYear" }]
                    delegate: AbstractButton {
                        id: monthButtonAhead
                        required property var modelData
                        objectName: modelData.name
                        width: 28
                        height: 28
                        enabled: picker.canMove(modelData.delta)
                        contentItem: Text {
                            text: monthButtonAhead.modelData.text
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            color: monthButtonAhead.enabled ? "#212121" : "#CCCCCC"
                        }
                        onClicked: picker.move(modelData.delta)
                    }
                }
            }
            Row {
                id: weekdays
                y: header.height + 8
                Repeater {
                    model: ["日", "一", "二", "三", "四", "五", "六"]
                    delegate: Text {
                        required property string modelData
                        width: 41
                        height: 24
                        horizontalAlignment: Text.AlignHCenter
                        text: modelData
                        color: "#999999"
                        font.pixelSize: 12
                    }
                }
            }
            Grid {
                objectName: "pickerDays"
                y: weekdays.y + 28
                columns: 7
                Repeater {
                    model: picker.cells
                    delegate: Rectangle {
                        id: cell
                        required property var modelData
                        required property int index
                        readonly property bool selected: picker.visible && dialog.draftBirthdayTimestamp > 0
                                                         && modelData.inMonth
                                                         && modelData.date.getTime() === picker.makeDate(
                                                             new Date(dialog.draftBirthdayTimestamp).getFullYear(),
                                                             new Date(dialog.draftBirthdayTimestamp).getMonth(),
                                                             new Date(dialog.draftBirthdayTimestamp).getDate()).getTime()
                        readonly property bool isToday: modelData.date.getTime() === picker.today.getTime()
                        objectName: "pickerDay" + index
                        width: 41
                        height: 36
                        radius: 18
                        color: selected ? "#F2785C" : (dayArea.containsMouse && modelData.selectable ? "#F5F5F5" : "transparent")
                        border.color: isToday && !selected && modelData.inMonth ? "#F2785C" : "transparent"
                        Text {
                            anchors.centerIn: parent
                            text: cell.modelData.day
                            color: cell.selected ? "white" : (cell.modelData.selectable ? "#212121" : "#CCCCCC")
                            font.pixelSize: 13
                        }
                        MouseArea {
                            id: dayArea
                            anchors.fill: parent
                            hoverEnabled: true
                            enabled: cell.modelData.selectable
                            cursorShape: cell.modelData.selectable ? Qt.PointingHandCursor : Qt.ArrowCursor
                            onClicked: picker.selectDay(cell.modelData)
                        }
                    }
                }
            }
        }
    }
}
