import QtQuick

// The breath fog of a screen approach: fades in with the approach clip's progress, lingers, then
// fades out by itself even when the clip stops early. One fog per playback (context + playback id).
// After the clip the opacity moves in steps the eye can tell apart (a 255th by default), each at
// its time on a timer: the fog draws once per step, not at every display refresh.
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
    // The smallest change of opacity worth drawing, and the ramp the steps follow.
    property real opacityStep: 1 / 255
    property real rampFrom: 0
    property real rampTo: 0
    property real rampDurationMs: 0
    property real rampStartedAt: 0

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
        if (from < 1 && remainingAppearMs > 0) {
            phase = "settling"
            startRamp(from, 1, remainingAppearMs)
        } else {
            heldOpacity = 1
            startHold()
        }
    }

    function startHold() {
        phase = "holding"
        linger.interval = Math.max(1, holdDurationMs)
        linger.restart()
    }

    // A ramp of heldOpacity from one value to another over durationMs, one step per tick.
    function startRamp(from, to, durationMs) {
        rampFrom = from
        rampTo = to
        rampDurationMs = durationMs
        rampStartedAt = Date.now()
        const steps = Math.max(1, Math.abs(to - from) / Math.max(opacityStep, 1e-6))
        linger.interval = Math.max(16, Math.round(durationMs / steps))
        linger.restart()
    }

    function advanceTail() {
        if (phase === "holding") {
            phase = "fading"
            if (fadeDurationMs > 0) {
                startRamp(1, 0, fadeDurationMs)
                return
            }
        } else if (phase === "settling" || phase === "fading") {
            const elapsed = Date.now() - rampStartedAt
            if (elapsed < rampDurationMs) {
                const value = rampFrom + (rampTo - rampFrom) * elapsed / rampDurationMs
                const step = Math.max(opacityStep, 1e-6)
                heldOpacity = Math.min(Math.max(Math.round(value / step) * step, Math.min(rampFrom, rampTo)),
                                       Math.max(rampFrom, rampTo))
                return
            }
            if (phase === "settling") {
                heldOpacity = 1
                startHold()
                return
            }
        } else {
            linger.stop()
            return
        }
        linger.stop()
        heldOpacity = 0
        phase = "spent"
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

    Timer {
        id: linger
        repeat: true
        onTriggered: fog.advanceTail()
    }

    Image {
        objectName: "screenApproachFogPicture"
        anchors.fill: parent
        // Held in memory only from the start of an approach until its fog is spent; it loads
        // while the approach clip plays, long before the fog begins to appear.
        source: fog.phase === "idle" || fog.phase === "spent" ? "" : "qrc:/scene/screen-approach-fog.png"
        // Decoded at the size it is drawn (fitted, as shown): each frame of the fog then takes one
        // filtered sample of a small picture per pixel instead of mipmapped samples of the full one.
        sourceSize: Qt.size(Math.ceil(width), Math.ceil(height))
        fillMode: Image.PreserveAspectFit
        asynchronous: true
        cache: true
        smooth: true
    }
}
