pragma Singleton
import QtQuick

// Stand-in of `AppSettings`: the automatic wallpaper switch and frequency, the selected pet.
QtObject {
    property bool autoWallpaperEnabled: false
    property string autoWallpaperFrequency: "startup"
    property string selectedPetId: ""

    function reset() {
        autoWallpaperEnabled = false
        autoWallpaperFrequency = "startup"
        selectedPetId = ""
    }
}
