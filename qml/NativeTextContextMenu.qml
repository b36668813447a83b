import QtQuick
import QtQuick.Controls.Basic

// The edit menu of a text field: lies over the `editor` (place it inside the editor, or anywhere
// with the editor's geometry) and opens on a right click, after focusing the editor. Left clicks
// go through to the editor. Each entry is enabled as the editor allows: undo, redo, cut and paste
// not on read-only editors; cut and copy need a selection; select all needs text.
MouseArea {
    id: area

    // A TextInput, TextEdit, TextField or TextArea.
    property Item editor: null
    readonly property alias menu: menu

    readonly property bool editable: editor !== null && !editor.readOnly
    readonly property bool hasSelection: editor !== null && String(editor.selectedText).length > 0
    readonly property bool canUndo: editable && editor.canUndo
    readonly property bool canRedo: editable && editor.canRedo
    readonly property bool canCut: editable && hasSelection
    readonly property bool canCopy: hasSelection
    readonly property bool canPaste: editable && editor.canPaste
    readonly property bool canSelectAll: editor !== null && String(editor.text).length > 0

    function openAt(x, y) {
        if (!editor)
            return
        editor.forceActiveFocus()
        menu.popup(area, x, y)
    }

    anchors.fill: parent
    z: 1000
    acceptedButtons: Qt.RightButton
    cursorShape: Qt.IBeamCursor
    onClicked: mouse => area.openAt(mouse.x, mouse.y)

    Menu {
        id: menu
        objectName: "nativeTextContextMenu"
        // As with a system menu, the editor keeps the keyboard once the menu is gone.
        onClosed: {
            if (area.editor)
                area.editor.forceActiveFocus()
        }
        MenuItem { text: "撤销"; enabled: area.canUndo; onTriggered: area.editor.undo() }
        MenuItem { text: "重做"; enabled: area.canRedo; onTriggered: area.editor.redo() }
        MenuSeparator {}
        MenuItem { text: "剪切"; enabled: area.canCut; onTriggered: area.editor.cut() }
        MenuItem { text: "复制"; enabled: area.canCopy; onTriggered: area.editor.copy() }
        MenuItem { text: "粘贴"; enabled: area.canPaste; onTriggered: area.editor.paste() }
        MenuSeparator {}
        MenuItem { text: "全选"; enabled: area.canSelectAll; onTriggered: area.editor.selectAll() }
    }
}
