import QtQuick
import QtQuick.Controls
import Pawsel.Client

// The panel's dialogs over a white 960 × 640 window, for the drawn checks: the share dialog, the
// pet profile viewer, the wallpaper preview, the update check's result and the upload view of
// the generation page.
Item {
    width: 960
    height: 640

    GenerationUploadState {
        objectName: "upload"
        width: 960
        height: 640
    }
    AboutPage {
        objectName: "about"
    }
    PetShareDialog {
        objectName: "share"
        petName: "小咪"
        shareUrl: "https://share.example/s1"
        shareStatus: "generating"
    }
    PetProfileDialog {
        objectName: "viewer"
        petName: "小咪"
        birthday: "2020.01.02"
        birthdayMilliseconds: 0
        gender: "妹妹"
        personality: "温柔"
        ownerCall: "主人"
        genderOptions: ["弟弟", "妹妹"]
        personalityOptions: ["温柔"]
        busy: false
        editOpensOverlay: true
    }
    WallpaperPreviewDialog {
        objectName: "preview"
        previewIndex: 0
        previewCount: 1
    }
}
