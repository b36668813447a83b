pragma Singleton
import QtQuick

// Stand-in of `AppSettings`: the automatic wallpaper switch and frequency, the selected pet, and
// the settings page's values as a new user has them.
QtObject {
    property bool autoWallpaperEnabled: false
    property string autoWallpaperFrequency: "startup"
    property string selectedPetId: ""
    property bool startupAtLogin: false
    property real petScale: 0.5
    property bool desktopWalkEnabled: true
    property bool wellnessEnabled: true
    property int wellnessFrequencySeconds: 3600
    readonly property var wellnessFrequencyOptions: [1800, 3600, 7200, 10800]

    function reset() {
        autoWallpaperEnabled = false
        autoWallpaperFrequency = "startup"
        selectedPetId = ""
    }
}
