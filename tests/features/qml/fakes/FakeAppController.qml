pragma Singleton
import QtQuick

// Stand-in of `AppController`: the splash clip's address, the outside links asked for and what
// the settings page reads as it shows.
QtObject {
    property url splashVideoSource: ""
    property bool wellnessTrialAvailable: true
    property bool accountDeletionEntryVisible: false
    property var openedUrls: []
    property bool openAnswer: true

    function reset() {
        openedUrls = []
        openAnswer = true
    }
    function openExternalUrl(url) {
        openedUrls = openedUrls.concat([String(url)])
        return openAnswer
    }
    function refreshPlatformSettings() {}
}
