import QtQuick
import QtQuick.Window
import Pawsel.Application

// The program registers "Pawsel.Application" at run time; the linter cannot see its types.
// qmllint disable unqualified

// A transient text bubble over whatever the toast fills. `show` puts a message up (an empty one
// closes instead); while automatic closing is on the bubble closes itself after the given or the
// default duration (0: on the next turn of the event loop). A new message while one is shown
// replaces the text without fading out. `close` fades the bubble out and then emits `closed`.
Item {
    id: toast

    enum Position { TopPosition, CenterPosition, BottomPosition }

    property int position: PawselToast.CenterPosition
    property real edgeMargin: 24
    property real verticalOffset: 0
    property int duration: 2000
    property int fadeDuration: 200
    property bool autoClose: true
    // Fill the width (minus the edge margins) instead of growing up to 300 with the text.
    property bool fillWidth: false
    property string textObjectName: "pawselToastText"
    property string text: ""
    // A message is up (also while it fades in); false from `close` on.
    readonly property bool shown: showing
    readonly property alias bubbleOpacity: bubble.opacity
    // The trace's id of the current presentation (empty while nothing is presented).
    readonly property string presentationId: trace.operationId

    property bool showing: false

    // What the presentation trace reports: the bubble is drawn in a visible, not minimised window.
    readonly property bool presented: bubble.opacity > 0 && toast.Window.window !== null
                                      && toast.Window.window.visible
                                      && toast.Window.window.visibility !== Window.Minimized

    signal closed()

    anchors.fill: parent
    // The toast fills what it covers, often a window's overlay above its dialogs, yet only its
    // bubble, while it shows, lies under the pointer: where an item outside a modal dialog covers
    // the dialog, the overlay takes the wheel for one turned outside the dialog and swallows it,
    // and the dialog's content would never scroll.
    containmentMask: bubble.visible ? bubble : noPointerArea

    function show(message, customDuration) {
        const next = message === undefined || message === null ? "" : String(message)
        if (next.length === 0) {
            close()
            return
        }
        text = next
        closeTimer.stop()
        if (!showing) {
            showing = true
            fadeOut.stop()
            fadeIn.from = bubble.opacity
            fadeIn.restart()
        }
        if (autoClose) {
            const wanted = customDuration === undefined || customDuration === null ? duration : Number(customDuration)
            closeTimer.interval = Math.max(0, isNaN(wanted) ? duration : wanted)
            closeTimer.restart()
        }
    }

    function close() {
        closeTimer.stop()
        if (!showing)
            return
        showing = false
        fadeIn.stop()
        fadeOut.from = bubble.opacity
        fadeOut.restart()
    }

    function reportPresentation() {
        trace.update(presented, objectName.length > 0 ? objectName : "toast", text)
    }

    onPresentedChanged: reportPresentation()
    onTextChanged: if (presented) reportPresentation()

    Timer {
        id: closeTimer
        onTriggered: toast.close()
    }

    NumberAnimation {
        id: fadeIn
        target: bubble
        property: "opacity"
        to: 1
        duration: toast.fadeDuration
    }
    NumberAnimation {
        id: fadeOut
        target: bubble
        property: "opacity"
        to: 0
        duration: toast.fadeDuration
        onFinished: toast.closed()
    }

    UiFeedbackTrace {
        id: trace
    }

    Item {
        id: noPointerArea
    }

    Rectangle {
        id: bubble
        objectName: "pawselToastBubble"
        readonly property real maxWidth: toast.fillWidth ? Math.max(0, toast.width - 2 * toast.edgeMargin) : 300
        width: toast.fillWidth ? maxWidth : Math.min(maxWidth, label.implicitWidth + 48)
        height: label.height + 24
        x: (toast.width - width) / 2
        y: (toast.position === PawselToast.TopPosition ? toast.edgeMargin
            : toast.position === PawselToast.BottomPosition ? toast.height - height - toast.edgeMargin
            : (toast.height - height) / 2) + toast.verticalOffset
        radius: 6
        color: "#D9212121"
        opacity: 0
        visible: opacity > 0

        Text {
            id: label
            objectName: toast.textObjectName
            x: 24
            y: 12
            width: bubble.width - 48
            text: toast.text
            color: "white"
            font.pixelSize: 14
            lineHeight: 1.3
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
        }
    }
}
