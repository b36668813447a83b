import QtQuick

// The breath fog of a screen approach: fades in with the approach clip's progress, lingers, then
// fades out by itself even when the clip stops early. One fog per playback (context + playback id).
Item {
    id: fog

    property bool active: false
    property real positionMs: 0
    property real durationMs: 0
    property real appearAt: 0.38
    property real fullyVisibleAt: 0.58
    property int holdDurationMs: 2000
    property int fadeDurationMs: 10000
    property bool retentionAllowed: true
    property var playbackId: 0
    property string contextKey: ""
    property string phase: "idle"
    property string lastPlaybackToken: ""
    property real heldOpacity: 0
    property real lastAppearanceOpacity: 0
    property int remainingAppearMs: 0
    property real appearDurationMs: 0
    property bool componentReady: false

    readonly property real fogOpacity: {
        if (phase === "appearing" && retentionAllowed)
            return active ? opacityAt(positionMs, durationMs) : lastAppearanceOpacity
        if (phase === "settling" || phase === "holding" || phase === "fading")
            return heldOpacity
        return 0
    }

    opacity: fogOpacity
    visible: opacity > 0
    enabled: false

    function opacityAt(position, duration) {
        if (!isFinite(position) || !isFinite(duration) || duration <= 0 || position < 0)
            return 0
        const progress = position / duration
        if (progress <= appearAt)
            return 0
        if (progress >= fullyVisibleAt)
            return 1
        return (progress - appearAt) / (fullyVisibleAt - appearAt)
    }

    function cancel() {
        linger.stop()
        phase = "idle"
        heldOpacity = 0
        lastAppearanceOpacity = 0
    }

    function beginTail(from) {
        remainingAppearMs = Math.round(appearDurationMs * (1 - from))
        heldOpacity = from
        phase = from < 1 ? "settling" : "holding"
        linger.restart()
    }

    function observeProgress() {
        if (!componentReady || !active || !retentionAllowed)
            return
        const token = contextKey + "|" + playbackId
        if (token !== lastPlaybackToken) {
            cancel()
            lastPlaybackToken = token
            phase = "appearing"
        }
        if (isFinite(durationMs) && durationMs > 0)
            appearDurationMs = durationMs * (fullyVisibleAt - appearAt)
        if (phase !== "appearing")
            return
        const current = opacityAt(positionMs, durationMs)
        if (current > 0)
            lastAppearanceOpacity = current
        if (current >= 1)
            beginTail(1)
    }

    onPositionMsChanged: observeProgress()
    onDurationMsChanged: observeProgress()
    onPlaybackIdChanged: observeProgress()
    onActiveChanged: {
        if (active) {
            observeProgress()
        } else if (phase === "appearing" && retentionAllowed && lastAppearanceOpacity > 0) {
            beginTail(lastAppearanceOpacity)
        }
    }
    onContextKeyChanged: cancel()
    onRetentionAllowedChanged: if (!retentionAllowed) cancel()

    Component.onCompleted: {
        componentReady = true
        observeProgress()
    }

    SequentialAnimation {
        id: linger
        NumberAnimation {
            target: fog
            property: "heldOpacity"
            to: 1
            duration: fog.remainingAppearMs
        }
        PropertyAction { target: fog; property: "phase"; value: "holding" }
        PauseAnimation { duration: fog.holdDurationMs }
        PropertyAction { target: fog; property: "phase"; value: "fading" }
        NumberAnimation {
            target: fog
            property: "heldOpacity"
            to: 0
            duration: fog.fadeDurationMs
        }
        PropertyAction { target: fog; property: "phase"; value: "spent" }
    }

    Image {
        anchors.fill: parent
        source: "qrc:/scene/screen-approach-fog.png"
        fillMode: Image.PreserveAspectFit
        asynchronous: true
        cache: true
        smooth: true
        mipmap: true
    }
}
