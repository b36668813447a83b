pragma Singleton
import QtQuick

// The update service and its release-notes controller.
QtObject {
    id: update

    property bool automaticUpdate: true
    property bool busy: false
    property bool updateInstallationStarted: false
    property bool updateAvailable: false
    property bool updateRequired: false
    property string currentDisplayVersion: "1.7.3"
    property int buildId: 277
    property string displayVersion: ""
    property string latestVersion: ""
    property int latestBuildId: -1
    property string changelog: ""
    property string downloadUrl: ""
    property bool downloadAndInstallAnswer: true
    property int automaticChecks: 0
    property int manualChecks: 0
    property int installRequests: 0

    property QtObject notes: QtObject {
        property bool visible: false
        property string text: ""
        property string targetVersion: ""
        property bool surfaceReady: false
        property int presentedCount: 0
        property int openRequests: 0
        property var dismissals: []
        signal changed()
        function requestOpen() { openRequests += 1 }
        function setSurfaceReady(ready) { surfaceReady = ready }
        function presented() { presentedCount += 1 }
        function dismiss(closeType) {
            dismissals = dismissals.concat([closeType])
            visible = false
            changed()
        }
    }

    signal updateCheckCompleted()
    signal configChanged()
    signal updateStateChanged()

    function checkForUpdatesAutomatically() { automaticChecks += 1; return true }
    function checkForUpdates() { manualChecks += 1; return true }
    function downloadAndInstall() { installRequests += 1; return downloadAndInstallAnswer }
}
