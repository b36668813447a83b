import QtQuick
import QtQuick.Dialogs
import Pawsel.Client

// A file dialog that opens only where one can be shown. `openChecked` opens it and returns true,
// or leaves it closed, emits `unavailable` with the user's message and returns false.
// `openInStartFolder` does the same in the folder where dialogs of its `folderKind` start.
FileDialog {
    id: dialog

    // "photo" or "save": the folder an accepted file is in becomes where dialogs of this kind
    // start for the rest of the run (FileDialogSupport.startFolder).
    property string folderKind: ""

    signal unavailable(string message)

    function openChecked() {
        const reason = FileDialogSupport.unavailableReason()
        if (reason.length > 0) {
            dialog.unavailable("无法打开文件选择窗口：" + reason)
            return false
        }
        // The list shows the folder the path bar names: a missing one is made for a save, and an
        // open starts in the nearest one that exists. A save's folder follows its selected file.
        const shown = FileDialogSupport.shownFolder(dialog.currentFolder, dialog.fileMode === FileDialog.SaveFile)
        if (String(shown) !== String(dialog.currentFolder)) {
            const file = String(dialog.selectedFile)
            dialog.currentFolder = shown
            if (file.length > 0)
                dialog.selectedFile = String(shown).replace(/\/$/, "") + "/" + file.substring(file.lastIndexOf("/") + 1)
        }
        dialog.open()
        FileDialogSupport.keepFileDetailsApart(dialog.parentWindow)
        return true
    }

    function openInStartFolder() {
        dialog.currentFolder = FileDialogSupport.startFolder(dialog.folderKind)
        return dialog.openChecked()
    }

    onAccepted: if (folderKind.length > 0) FileDialogSupport.rememberFolder(folderKind, selectedFile)
}
