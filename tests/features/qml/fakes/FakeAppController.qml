pragma Singleton
import QtQuick

// Stand-in of `AppController`: the splash clip's address and the outside links asked for.
QtObject {
    property url splashVideoSource: ""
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
}
