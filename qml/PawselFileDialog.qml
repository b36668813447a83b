import QtQuick
import QtQuick.Dialogs
import Pawsel.Client

// A file dialog that opens only where one can be shown. `openChecked` opens it and returns true,
// or leaves it closed, emits `unavailable` with the user's message and returns false.
FileDialog {
    id: dialog

    signal unavailable(string message)

    function openChecked() {
        const reason = FileDialogSupport.unavailableReason()
        if (reason.length > 0) {
            dialog.unavailable("无法打开文件选择窗口：" + reason)
            return false
        }
        dialog.open()
        return true
    }
}
