import QtQuick

// Turns one wheel detent or a clear two-finger swipe over the pet into a skill command: "stand"
// (away from the user) or "sit" (towards the user). A gesture is summed over at most 180 ms from
// its first event; after a command the handler rests for 500 ms so the inertial tail of a swipe
// sends nothing. It only emits the command; the host decides what to do with it.
WheelHandler {
    id: root

    signal command(string skill)

    property real accumulatedAngle: 0
    property real accumulatedPixels: 0
    // +1 or -1 as reported by the platform for the host window's wheel events, 0 when unknown.
    readonly property int nativeDirection: {
        const host = root.parent && root.parent.Window ? root.parent.Window.window : null
        const value = host ? host.skillWheelDirection : undefined
        return typeof value === "number" ? value : 0
    }
    // Milliseconds of a monotonic clock; tests replace it.
    property var clock: function () { return Date.now() }

    readonly property int detent: 120
    readonly property int swipePixels: 40
    readonly property int gestureWindow: 180
    readonly property int cooldown: 500

    property real gestureStartedAt: -1
    property real cooldownUntil: -1

    target: null
    acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad

    onWheel: (event) => {
        event.accepted = true
        root.handleWheel(event.angleDelta.y, event.pixelDelta.y, event.inverted, root.nativeDirection)
    }

    // One wheel event; returns the command it sent or an empty string.
    function handleWheel(angleY, pixelY, inverted, platformDirection) {
        const now = root.clock()
        if (root.cooldownUntil >= 0 && now < root.cooldownUntil)
            return ""
        // A delta that is no number (NaN, infinite) says nothing about a direction: the event is
        // dropped and leaves a running gesture as it was.
        if (!Number.isFinite(angleY) || !Number.isFinite(pixelY))
            return ""
        if (root.gestureStartedAt >= 0 && now - root.gestureStartedAt >= root.gestureWindow)
            root.resetGesture()
        const direction = platformDirection !== 0 ? platformDirection : (inverted ? -1 : 1)
        root.accumulatedAngle += angleY * direction
        root.accumulatedPixels += pixelY * direction
        if (root.gestureStartedAt < 0)
            root.gestureStartedAt = now
        if (Math.abs(root.accumulatedAngle) < root.detent && Math.abs(root.accumulatedPixels) < root.swipePixels)
            return ""
        const delta = Math.abs(root.accumulatedAngle) >= root.detent ? root.accumulatedAngle : root.accumulatedPixels
        const skill = delta > 0 ? "stand" : "sit"
        root.resetGesture()
        root.cooldownUntil = now + root.cooldown
        root.command(skill)
        return skill
    }

    function resetGesture() {
        root.accumulatedAngle = 0
        root.accumulatedPixels = 0
        root.gestureStartedAt = -1
    }
}
