import QtQuick

// A left-button tap area inside a Flickable: a click activates it unless the pointer moved the
// platform's start-drag distance since the press; a drag scrolls the flickable instead (and a
// fast release flicks it), so rows that react to clicks never block scrolling.
MouseArea {
    id: area

    property Flickable flickable: null
    property real dragThreshold: Qt.styleHints.startDragDistance
    property real minimumFlickVelocity: 80

    property real pressY: 0
    property real pressContentY: 0
    property bool scrolling: false
    property real lastY: 0
    property double lastTime: 0
    property real velocity: 0

    signal activated()

    acceptedButtons: Qt.LeftButton
    preventStealing: true

    function clampedContentY(value) {
        if (!flickable)
            return value
        const top = flickable.originY - flickable.topMargin
        const bottom = flickable.originY + Math.max(0, flickable.contentHeight + flickable.bottomMargin - flickable.height)
        return Math.max(top, Math.min(bottom, value))
    }

    onPressed: mouse => {
        if (flickable)
            flickable.cancelFlick()
        pressY = mapToItem(null, mouse.x, mouse.y).y
        pressContentY = flickable ? flickable.contentY : 0
        scrolling = false
        lastY = pressY
        lastTime = Date.now()
        velocity = 0
    }
    onPositionChanged: mouse => {
        const y = mapToItem(null, mouse.x, mouse.y).y
        if (!scrolling && Math.abs(y - pressY) >= dragThreshold)
            scrolling = true
        if (!scrolling)
            return
        const now = Date.now()
        const step = Math.max(1, now - lastTime)
        velocity = (y - lastY) * 1000 / step
        lastY = y
        lastTime = now
        if (flickable)
            flickable.contentY = clampedContentY(pressContentY - (y - pressY))
    }
    onReleased: {
        if (scrolling) {
            if (flickable && Math.abs(velocity) >= minimumFlickVelocity)
                flickable.flick(0, velocity)
        } else if (containsMouse) {
            activated()
        }
        scrolling = false
    }
    onCanceled: scrolling = false
}
