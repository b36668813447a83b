import QtQuick
import QtQuick.Window

// The small desktop window that shows the breath fog. It stays where the fog first appeared,
// even when the pet moves on, and never takes input or focus.
Window {
    id: fogWindow
    title: "悬宠小伴"

    property rect sourceGeometry: Qt.rect(0, 0, 1, 1)
    property rect frozenGeometry: Qt.rect(0, 0, 1, 1)
    property bool anchorCaptured: false
    property alias effectActive: fog.active
    property alias retentionAllowed: fog.retentionAllowed
    property alias playbackId: fog.playbackId
    property alias contextKey: fog.contextKey
    property alias positionMs: fog.positionMs
    property alias durationMs: fog.durationMs
    readonly property alias effect: fog

    readonly property rect shownGeometry: anchorCaptured ? frozenGeometry : sourceGeometry

    function cancel() {
        fog.cancel()
    }

    function geometryUsable(rect) {
        return isFinite(rect.x) && isFinite(rect.y) && isFinite(rect.width) && isFinite(rect.height)
                && rect.width > 0 && rect.height > 0
    }

    function captureAnchor() {
        if (anchorCaptured || fog.opacity <= 0)
            return
        if (!geometryUsable(sourceGeometry)) {
            // Not from inside the opacity change that asked for the anchor.
            Qt.callLater(fog.cancel)
            return
        }
        frozenGeometry = sourceGeometry
        anchorCaptured = true
    }

    function rebindPosition() {
        x = Qt.binding(function() { return isFinite(fogWindow.shownGeometry.x) ? fogWindow.shownGeometry.x : 0 })
        y = Qt.binding(function() { return isFinite(fogWindow.shownGeometry.y) ? fogWindow.shownGeometry.y : 0 })
    }

    objectName: "screenApproachFogWindow"
    flags: Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.Tool | Qt.WindowDoesNotAcceptFocus
           | Qt.WindowTransparentForInput | Qt.NoDropShadowWindowHint
    color: "transparent"
    transientParent: null
    x: isFinite(shownGeometry.x) ? shownGeometry.x : 0
    y: isFinite(shownGeometry.y) ? shownGeometry.y : 0
    width: Math.max(1, isFinite(shownGeometry.width) ? shownGeometry.width : 1)
    height: Math.max(1, isFinite(shownGeometry.height) ? shownGeometry.height : 1)
    visible: anchorCaptured && fog.opacity > 0

    onVisibleChanged: {
        if (visible) {
            raise()
            Qt.callLater(rebindPosition)
        }
    }

    ScreenApproachFog {
        id: fog
        anchors.fill: parent
        onOpacityChanged: fogWindow.captureAnchor()
        onPhaseChanged: if (phase === "idle") fogWindow.anchorCaptured = false
    }
}
