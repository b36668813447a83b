import QtQuick
import QtQuick.Window

// The window beside one pet that shows, one at a time: the rest-session panel (primary actor),
// the typed text bubble, or the invitation bubble (toy or rest invitation) that the user clicks.
Window {
    id: bubbleWindow
    title: "悬宠小伴"

    required property var runtime
    required property var bubble
    required property var settings
    required property var controller
    property string petName: "宠物"
    property string petSpecies: ""
    property var toyInvitation: null
    property bool primaryActor: true
    property string actorId: "primary"

    readonly property bool toyInvitationVisible: toyInvitation !== null && toyInvitation.visible === true
    readonly property var wellness: primaryActor && controller ? controller.wellness : null
    readonly property string wellnessPhase: wellness ? wellness.phase : ""
    readonly property int wellnessSecondsRemaining: wellness ? wellness.secondsRemaining : 0
    readonly property bool wellnessInvitationVisible: wellness ? wellness.invitation === true : false
    readonly property bool wellnessSessionVisible: wellnessPhase === "countdown" || wellnessPhase === "replay"
    readonly property bool petShown: (settings && settings.petVisible === true)
                                     || (wellness !== null && wellness.trialActive === true)
    readonly property bool sessionRequested: wellnessSessionVisible && petShown
                                             && controller.petPresentationReady === true
    readonly property bool panelLayoutActive: sessionRequested || panelPresented
    readonly property bool backdropRequested: panelLayoutActive && visible
    readonly property bool bubbleContentVisible: bubble.visible === true && bubble.opacity > 0
    readonly property bool invitationPresented: (wellnessInvitationVisible || toyInvitationVisible)
                                                && !bubbleContentVisible && !panelLayoutActive
    readonly property bool textCardShown: !panelLayoutActive && bubbleContentVisible
    readonly property bool invitationShown: !panelLayoutActive && !bubbleContentVisible && invitationPresented

    property bool panelPresented: false
    property real panelOpacity: 0
    property string panelPhase: ""
    property int panelSeconds: 30
    property bool nativeBackdropActive: false

    readonly property real bubbleScale: 4 / 9
    readonly property real wellnessPanelScale: 2
    readonly property real backdropCornerRadius: 26

    readonly property size contentSize: panelLayoutActive ? Qt.size(384, 188)
                                        : bubbleContentVisible ? Qt.size(300, Math.max(48, card.height))
                                        : Qt.size(Math.ceil(mergeAnimation.width * bubbleScale),
                                                  Math.ceil(mergeAnimation.height * bubbleScale))

    readonly property point placement: {
        const P = runtime.position
        const E = runtime.petExtent
        const A = runtime.availableGeometry
        const W = contentSize.width
        const H = contentSize.height
        if (panelLayoutActive)
            return Qt.point(A.x + A.width - W - 23, A.y + 15)
        if (bubbleContentVisible) {
            const cardX = Math.max(A.x, Math.min(P.x + E / 2 - W / 2, A.x + A.width - W))
            const cardY = P.y >= A.y + H + 12 ? P.y - H - 12 : P.y + E + 12
            return Qt.point(cardX, cardY)
        }
        return Qt.point(Math.max(A.x, Math.min(P.x + 0.20 * E - W, A.x + A.width - W)),
                        Math.max(A.y, Math.min(P.y + 0.25 * E - H, A.y + A.height - H)))
    }

    readonly property bool takesInput: panelLayoutActive || invitationShown

    objectName: primaryActor ? "bubbleWindow" : "bubbleWindow-" + actorId
    color: "transparent"
    // Set once; later changes add or clear single flags so that the flags the platform adds stay.
    flags: Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.Tool | Qt.WindowTransparentForInput
    width: contentSize.width
    height: contentSize.height
    minimumWidth: contentSize.width
    maximumWidth: contentSize.width
    minimumHeight: contentSize.height
    maximumHeight: contentSize.height
    x: placement.x
    y: placement.y
    visible: panelPresented || ((wellnessInvitationVisible || toyInvitationVisible || bubble.visible === true)
                                && petShown && controller.petPresentationReady === true)
    opacity: panelPresented ? panelOpacity
             : controller.petPresentationReady !== true ? 0
             : textCardShown ? bubble.opacity : 1

    function setWindowFlag(flag, on) {
        const current = flags
        const wanted = on ? (current | flag) : (current & ~flag)
        if (wanted === current)
            return
        flags = wanted
        // The window system may move a tool window whose flags change while it shows.
        if (visible)
            Qt.callLater(rebindPosition)
    }

    function rebindPosition() {
        x = Qt.binding(function() { return bubbleWindow.placement.x })
        y = Qt.binding(function() { return bubbleWindow.placement.y })
    }

    function updateSessionPresentation() {
        panelFade.stop()
        if (sessionRequested) {
            panelPhase = wellnessPhase
            panelSeconds = wellnessSecondsRemaining
            if (!panelPresented) {
                panelOpacity = 0
                panelPresented = true
            }
        }
        panelFade.to = sessionRequested ? 1 : 0
        panelFade.duration = sessionRequested ? 220 : 160
        panelFade.start()
    }

    function twoDigits(value) {
        return (value < 10 ? "0" : "") + value
    }

    function timeText(seconds) {
        const s = Math.max(0, Math.floor(seconds))
        return twoDigits(Math.floor(s / 60)) + ":" + twoDigits(s % 60)
    }

    function acceptInvitation() {
        if (toyInvitationVisible) {
            toyInvitation.accept()
        } else if (wellness) {
            wellness.start()
            requestActivate()
        }
    }

    onTakesInputChanged: setWindowFlag(Qt.WindowTransparentForInput, !takesInput)
    onVisibleChanged: {
        if (visible)
            Qt.callLater(rebindPosition)
    }
    onSessionRequestedChanged: updateSessionPresentation()
    onWellnessPhaseChanged: {
        if (wellnessPhase === "countdown" || wellnessPhase === "replay")
            panelPhase = wellnessPhase
    }
    onWellnessSecondsRemainingChanged: {
        if (wellnessPhase === "countdown" || wellnessPhase === "replay")
            panelSeconds = wellnessSecondsRemaining
    }

    onFrameSwapped: {
        if (!visible || !(opacity > 0))
            return
        if (invitationPresented && toyInvitationVisible)
            toyInvitation.presented()
        if (!panelLayoutActive && wellnessInvitationVisible && !bubbleContentVisible)
            wellness.invitationPresented()
    }

    Component.onCompleted: {
        setWindowFlag(Qt.WindowTransparentForInput, !takesInput)
        updateSessionPresentation()
    }

    NumberAnimation {
        id: panelFade
        target: bubbleWindow
        property: "panelOpacity"
        easing.type: Easing.InOutQuad
        onFinished: {
            if (!bubbleWindow.sessionRequested)
                bubbleWindow.panelPresented = false
        }
    }

    FontLoader {
        id: countdownFont
        objectName: "wellnessCountdownFont"
        source: "qrc:/fonts/DaysOne-Regular.ttf"
    }

    Shortcut {
        objectName: "wellnessEscape"
        sequence: "Esc"
        context: Qt.ApplicationShortcut
        enabled: bubbleWindow.wellnessSessionVisible
        onActivated: bubbleWindow.wellness.cancel("escape")
    }

    // The text bubble.
    Rectangle {
        id: card
        objectName: "legacyBubbleCard"
        visible: bubbleWindow.textCardShown
        width: bubbleWindow.width
        height: cardText.height + 24
        radius: 16
        color: "#FFFFFF"
        border.width: 1
        border.color: "#1A000000"

        Text {
            id: cardText
            objectName: "legacyBubbleText"
            x: 16
            y: 16
            width: 300 - 32
            text: bubbleWindow.bubble.displayText
            color: "#333333"
            font.pixelSize: 14
            lineHeight: 1.3
            wrapMode: Text.Wrap
        }
    }

    // The invitation bubble.
    BubbleMergeAnimation {
        id: mergeAnimation
        objectName: "bubbleMergeAnimation"
        visible: bubbleWindow.invitationShown
        text: ""
        sourceAtBottom: true
        active: bubbleWindow.visible && bubbleWindow.invitationPresented
        looping: bubbleWindow.invitationPresented
        imageSource: bubbleWindow.toyInvitationVisible
                     ? (bubbleWindow.petSpecies === "cat" ? "qrc:/scene/cat-wand-no-shadow.png"
                                                          : "qrc:/scene/frisbee-no-shadow.png")
                     : bubbleWindow.petSpecies === "cat" ? "qrc:/scene/wellness-cat.png"
                     : bubbleWindow.petSpecies === "dog" ? "qrc:/scene/wellness-dog.png"
                     : "qrc:/scene/frisbee-no-shadow.png"
        imageScale: bubbleWindow.toyInvitationVisible ? 0.8 : 1
        transform: Scale { xScale: bubbleWindow.bubbleScale; yScale: bubbleWindow.bubbleScale }
    }

    MouseArea {
        objectName: "wellnessInvitationClick"
        x: (98 - 84) * bubbleWindow.bubbleScale
        y: (92 - 84) * bubbleWindow.bubbleScale
        width: 168 * bubbleWindow.bubbleScale
        height: width
        visible: !bubbleWindow.panelLayoutActive
        enabled: bubbleWindow.invitationPresented
        cursorShape: Qt.PointingHandCursor
        onClicked: bubbleWindow.acceptInvitation()
    }

    // The rest-session panel, laid out at half size.
    Rectangle {
        id: panel
        objectName: "wellnessPanel"
        visible: bubbleWindow.panelLayoutActive
        enabled: bubbleWindow.sessionRequested
        width: 192
        height: 94
        radius: 13
        color: bubbleWindow.nativeBackdropActive ? "#3375808C" : "#6675808C"
        transform: Scale { xScale: bubbleWindow.wellnessPanelScale; yScale: bubbleWindow.wellnessPanelScale }

        Column {
            objectName: "wellnessPanelContent"
            y: 14
            width: panel.width - 46
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: bubbleWindow.panelPhase === "replay" ? 23 : 3

            Row {
                id: titleRow
                objectName: "wellnessTitle"
                spacing: 3
                anchors.horizontalCenter: parent.horizontalCenter

                Text {
                    id: titlePrefix
                    objectName: "wellnessTitlePrefix"
                    text: "和"
                    color: "white"
                    font.pixelSize: 11
                    font.bold: true
                }
                Text {
                    objectName: "wellnessPetName"
                    text: bubbleWindow.petName
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    width: Math.min(implicitWidth, Math.max(0, panel.width - 46 - titlePrefix.width
                                                             - titleSuffix.width - 2 * titleRow.spacing))
                    color: "white"
                    font.pixelSize: 11
                    font.bold: true
                }
                Text {
                    id: titleSuffix
                    objectName: "wellnessTitleSuffix"
                    text: "一起伸展一下"
                    color: "white"
                    font.pixelSize: 11
                    font.bold: true
                }
            }

            Text {
                objectName: "wellnessTime"
                visible: bubbleWindow.panelPhase === "countdown"
                anchors.horizontalCenter: parent.horizontalCenter
                text: bubbleWindow.timeText(bubbleWindow.panelSeconds)
                color: "white"
                font.pixelSize: 40
                font.family: countdownFont.name
                font.bold: false
            }

            Rectangle {
                id: replayButton
                objectName: "wellnessReplay"
                visible: bubbleWindow.panelPhase === "replay"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 73
                height: 28
                radius: 14
                border.color: "white"
                border.width: 1
                color: replayArea.containsMouse ? "white" : "transparent"

                Text {
                    objectName: "wellnessReplayLabel"
                    anchors.centerIn: parent
                    text: "再休息会儿"
                    font.pixelSize: 10
                    color: replayArea.containsMouse ? "#4b5563" : "white"
                }

                MouseArea {
                    id: replayArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: {
                        bubbleWindow.wellness.start()
                        bubbleWindow.requestActivate()
                    }
                }
            }
        }

        MouseArea {
            objectName: "wellnessClose"
            anchors.top: parent.top
            anchors.right: parent.right
            width: 26
            height: 26
            cursorShape: Qt.PointingHandCursor
            onClicked: bubbleWindow.wellness.cancel("close")

            Image {
                objectName: "wellnessCloseIcon"
                anchors.centerIn: parent
                width: 16
                height: 16
                source: "qrc:/scene/share-dialog-close.svg"
                sourceSize: Qt.size(32, 32)
                fillMode: Image.PreserveAspectFit
            }
        }
    }
}
