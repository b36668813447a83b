import QtQuick
import Pawsel.Windows 1.0

// The program registers "Pawsel.Windows" at run time; the linter cannot see its singleton.
// qmllint disable unqualified

// The hidden way to the software decoding switch: seven left clicks on the about page's version
// text, no two of them 1.5 s or more apart, unlock the advanced settings card for the rest of the
// run. The click area is placed into the version text itself. Leaving the about page (the view
// turns invisible) starts the count over.
Item {
    id: view

    property Item versionTarget: null
    property int versionClickCount: 0
    property bool revealed: false
    readonly property bool advancedSettingsUnlocked: VideoCompatibility.advancedSettingsUnlocked

    readonly property int clicksToReveal: 7

    function countClick() {
        versionClickCount += 1
        if (versionClickCount >= clicksToReveal) {
            revealed = true
            VideoCompatibility.advancedSettingsUnlocked = true
            clickReset.stop()
        } else {
            clickReset.restart()
        }
    }

    onVisibleChanged: {
        if (visible)
            return
        versionClickCount = 0
        revealed = false
        clickReset.stop()
    }

    Timer {
        id: clickReset
        objectName: "clickReset"
        interval: 1500
        onTriggered: view.versionClickCount = 0
    }

    MouseArea {
        objectName: "windowsVideoVersionClickArea"
        parent: view.versionTarget
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton
        enabled: view.versionTarget !== null && !view.revealed
        onClicked: view.countClick()
    }
}
