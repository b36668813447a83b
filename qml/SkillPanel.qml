pragma ComponentBehavior: Bound
import QtQuick
import Pawsel.Client

// The white panel of the skill page: the list of skills, or one skill's detail with its preview,
// gesture illustration, instruction, hint and train button; and the success feedback.
Item {
    id: root

    required property var controller
    property string petName: ""
    property string petSpecies: "dog"
    property bool retainClosedDetail: false
    // The point the arrow under or beside the panel points at (the entry button's centre), in the
    // panel's own units: beside the panel it stands on that side at the point's height, else under
    // the panel at its x; either way short of the rounded corners.
    property real arrowCenterX: 0
    property real arrowCenterY: root.height
    property var clock: function () { return Date.now() }
    // Paced previews draw their new frames when presentPreviews() asks (the page calls it when
    // its pet draws a frame) or, without such a call, every 50 ms: the looping previews then share
    // the window's renders with the pet instead of each asking for renders of its own. The
    // touchpad's swipe steps with them: an animation of its own would make the window draw at
    // every display frame (about 60 a second besides the pet's 25) for a dot that moves 12 pixels
    // in 1.2 s. So do the click illustration's press and the success feedback's confetti.
    property bool previewsPaced: false
    function presentPreviews() {
        gesture.step(root.clock())
        root.stepFeedback(root.clock())
        for (let i = 0; i < cardGrid.children.length; ++i) {
            const card = cardGrid.children[i]
            if (card.takeLatestFrame)
                card.takeLatestFrame()
        }
        detailPreview.takeLatestFrame()
        previewClock.restart()
        root.previewsPresented(root.clock())
    }
    // After each paced presentation: the page moves its own illustrations on at the same beat.
    signal previewsPresented(real now)

    property string lastOpenSelection: ""
    readonly property bool opened: root.controller.opened === true
    readonly property string selectedId: root.opened ? root.controller.selectedSkill
                                          : (root.retainClosedDetail ? root.lastOpenSelection : "")
    readonly property string displayName: String(root.petName).trim() !== "" ? String(root.petName).trim() : "它"
    readonly property var selectedEntry: {
        const list = root.controller.skills || []
        for (let i = 0; i < list.length; ++i)
            if (list[i].id === root.selectedId)
                return list[i]
        return null
    }
    property bool feedbackVisible: false
    property string feedbackSkill: ""
    property int feedbackSeed: 0
    property real feedbackStartedAt: -1
    // How far the success burst has come, 0 at its start to 1 at its end (3000 ms).
    property real confettiProgress: 0
    readonly property int confettiPieceCount: 42
    readonly property int feedbackDuration: 3000

    readonly property string summaryText: {
        const list = root.controller.skills || []
        let fetching = false
        for (let i = 0; i < list.length; ++i) {
            if (list[i].available)
                continue
            if (list[i].resourceState === "generating" || list[i].resourceState === "preparing")
                return "正在生成本领，完成后即可体验"
            if (list[i].resourceState === "unknown")
                fetching = true
        }
        return fetching ? "正在获取本领状态" : "已学会 %1/5".arg(root.controller.learnedCount)
    }
    readonly property string instructionText: {
        const texts = {
            belly: "想看%1翻肚皮吗？鼠标左键轻轻点它一下就好。",
            sit: "想让%1坐下吗？把光标移到它身上，两指向下轻扫，或向下滚动鼠标滚轮。",
            stand: "想让%1站起来吗？把光标移到它身上，两指向上轻扫，或向上滚动鼠标滚轮。",
            hands: "想和%1握个手吗？右键点它，选「握手」就好。",
            away: "让%1去睡会儿吧。右键点它，选「去睡会」，它就会回小窝休息，15 分钟后再回来陪你。"
        }
        return texts[root.selectedId] ? texts[root.selectedId].arg(root.displayName) : ""
    }
    readonly property bool trainEnabled: root.selectedId !== "" && root.controller.available(root.selectedId)
                                         && root.controller.phase !== "action"
    readonly property string trainText: {
        if (root.selectedId === "" || !root.controller.available(root.selectedId))
            return "暂不可用"
        if (root.selectedEntry && (root.selectedEntry.learned || root.selectedEntry.practiced))
            return "再练一次"
        return "学习该本领"
    }
    readonly property string feedbackText: "%1 学会了%2本领".arg(root.displayName).arg(root.feedbackSkill)

    onSelectedIdChanged: root.endFeedback()
    onOpenedChanged: if (!root.opened) root.endFeedback()
    onVisibleChanged: if (!root.visible) root.endFeedback()

    Connections {
        target: root.controller
        function onChanged() {
            if (root.opened && root.controller.selectedSkill !== "")
                root.lastOpenSelection = root.controller.selectedSkill
            if (root.controller.phase === "waiting")
                root.endFeedback()
        }
        function onTrainingSucceeded(skillName) {
            if (!root.visible || !root.opened)
                return
            root.startFeedback(skillName)
        }
    }

    function skillEntry(index) {
        const list = root.controller.skills || []
        return index < list.length ? list[index] : ({ id: "", name: "", available: false, resourceState: "" })
    }

    // The success feedback: the toast and a burst of confetti with a seed of its own, for 3000 ms.
    function startFeedback(skillName) {
        let seed = Math.floor(Math.random() * 0x7FFFFFFF)
        if (seed === root.feedbackSeed)
            seed = (seed + 1) % 0x7FFFFFFF
        root.feedbackSkill = skillName
        root.feedbackSeed = seed
        root.feedbackStartedAt = root.clock()
        root.confettiProgress = 0
        root.feedbackVisible = true
    }

    function endFeedback() {
        root.feedbackVisible = false
        root.feedbackStartedAt = -1
        root.confettiProgress = 0
    }

    // Moves the burst on to `now` (ms); it ends once 3000 ms have passed since its start.
    function stepFeedback(now) {
        if (!root.feedbackVisible)
            return
        if (now < root.feedbackStartedAt)
            root.feedbackStartedAt = now
        const progress = (now - root.feedbackStartedAt) / root.feedbackDuration
        if (progress >= 1)
            root.endFeedback()
        else
            root.confettiProgress = progress
    }

    // Piece `index` of the burst `seed`: its corner, kind, colour and size and how it flies. Every
    // draw is a hash of the index, the seed and the draw's number, so that a piece keeps its looks
    // and its path for the whole burst and a new seed gives a new burst.
    function confettiPiece(index, seed) {
        const draw = function (n) {
            let h = Math.imul(index + 1, 0x9E3779B1) ^ Math.imul((seed | 0) + 0x632BE5AB, 0x85EBCA77)
                    ^ Math.imul(n + 1, 0xC2B2AE3D)
            h = Math.imul(h ^ (h >>> 16), 0x7FEB352D)
            h = Math.imul(h ^ (h >>> 15), 0x846CA68B)
            h ^= h >>> 16
            return (h >>> 0) / 4294967296
        }
        const kinds = ["star", "heart", "square", "circle", "strip"]
        const colours = ["#FF8A3D", "#FF4D4F", "#FFC53D", "#73D13D", "#40A9FF"]
        return {
            fromRight: index % 2 === 1,
            kind: kinds[Math.floor(draw(0) * kinds.length)],
            colour: colours[Math.floor(draw(1) * colours.length)],
            size: 8 + 8 * draw(2),
            delay: 0.1 * draw(3),          // part of the burst before it leaves its corner
            rise: 0.45 + 0.45 * draw(4),   // peak height, part of the panel's height
            reach: 0.15 + 0.5 * draw(5),   // sideways travel, part of the panel's width
            fall: 0.5 + 0.6 * draw(6),     // drop from the peak by the burst's end, part of the rise
            sway: 4 + 8 * draw(7),         // pixels either way while it falls
            turn: 360 * draw(8),           // degrees at the start
            spin: 720 * (draw(9) - 0.5)    // degrees over the burst
        }
    }

    // Where `piece` is at `progress` of the burst in a panel of `width` by `height`: it leaves its
    // lower corner upwards and inwards, peaks a quarter of the burst later, then flutters down and
    // fades over the last 15 %.
    function confettiPlace(piece, progress, width, height) {
        const flight = Math.max(0, progress - piece.delay)
        const rising = Math.min(1, flight / 0.25)
        const falling = Math.max(0, flight - 0.25) / 0.75
        const side = Math.min(1, flight / 0.6)
        const drift = piece.reach * width * (1 - (1 - side) * (1 - side))
        const sway = piece.sway * Math.sin(falling * 3 * Math.PI)
        const lift = piece.rise * height * (2 * rising - rising * rising) * (1 - piece.fall * falling)
        return {
            x: piece.fromRight ? width - drift - sway : drift + sway,
            y: height - lift,
            rotation: piece.turn + piece.spin * progress,
            opacity: progress > 0.85 ? Math.max(0, (1 - progress) / 0.15) : 1
        }
    }

    // Without a page that paces the previews, the burst moves in steps of 40 ms of its own.
    Timer {
        id: feedbackClock
        objectName: "skillPanelFeedbackClock"
        interval: 40
        repeat: true
        running: root.feedbackVisible && !root.previewsPaced && root.visible && root.WindowExposure.shown
        onTriggered: root.stepFeedback(root.clock())
    }

    opacity: root.opened ? 1 : 0
    Behavior on opacity { NumberAnimation { duration: 200 } }
    enabled: root.opened

    // The panel swallows every click on itself.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onWheel: (wheel) => { wheel.accepted = true }
    }

    // The arrow that points at the entry button, on the side of the panel that faces it.
    Rectangle {
        objectName: "skillPanelArrow"
        readonly property string side: root.arrowCenterX < 0 ? "left" : (root.arrowCenterX > root.width ? "right" : "bottom")
        readonly property real centerX: Math.max(16 + 12, Math.min(root.width - 16 - 12, root.arrowCenterX))
        readonly property real centerY: Math.max(16 + 12, Math.min(root.height - 16 - 12, root.arrowCenterY))
        width: 16; height: 16
        x: side === "left" ? -width / 2 + 1 : (side === "right" ? root.width - width / 2 - 1 : centerX - width / 2)
        y: side === "bottom" ? root.height - height / 2 - 1 : centerY - height / 2
        rotation: 45
        color: "#FFFFFF"
    }

    Rectangle {
        anchors.fill: parent
        radius: 16
        color: "#FFFFFF"
    }

    Text {
        objectName: "skillPanelTitle"
        x: 24; y: 20
        text: root.selectedId === "" ? "它的小本领" : (root.selectedEntry ? root.selectedEntry.name : "")
        font.pixelSize: 18
        font.weight: Font.DemiBold
        color: "#3D2A18"
    }

    DialogCloseButton {
        objectName: "skillPanelClose"
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 14
        onClicked: root.controller.close("close")
    }

    Timer {
        id: previewClock
        interval: 50
        repeat: true
        running: root.previewsPaced && root.visible && root.WindowExposure.shown
        onTriggered: root.presentPreviews()
    }

    Item {
        id: skillList
        objectName: "skillPanelList"
        visible: root.selectedId === ""
        anchors.fill: parent
        anchors.topMargin: 56
        anchors.margins: 24

        Row {
            spacing: 6
            Image {
                objectName: "skillPanelSpeciesIcon"
                anchors.verticalCenter: parent.verticalCenter
                width: 20
                height: 20
                sourceSize: Qt.size(40, 40)
                source: String(root.petSpecies).trim().toLowerCase() === "dog" ? "qrc:/scene/wellness-dog.png"
                                                                               : "qrc:/scene/wellness-cat.png"
            }
            Text {
                objectName: "skillPanelSummary"
                anchors.verticalCenter: parent.verticalCenter
                text: root.summaryText
                color: "#8C6A4A"
                font.pixelSize: 13
            }
        }
        Grid {
            id: cardGrid
            y: 28
            columns: 3
            spacing: 12
            SkillCard {
                skill: root.skillEntry(0)
                playing: skillList.visible
                paced: root.previewsPaced
                onTriggered: root.controller.select(root.skillEntry(0).id)
            }
            SkillCard {
                skill: root.skillEntry(1)
                playing: skillList.visible
                paced: root.previewsPaced
                onTriggered: root.controller.select(root.skillEntry(1).id)
            }
            SkillCard {
                skill: root.skillEntry(2)
                playing: skillList.visible
                paced: root.previewsPaced
                onTriggered: root.controller.select(root.skillEntry(2).id)
            }
            SkillCard {
                skill: root.skillEntry(3)
                playing: skillList.visible
                paced: root.previewsPaced
                onTriggered: root.controller.select(root.skillEntry(3).id)
            }
            SkillCard {
                skill: root.skillEntry(4)
                playing: skillList.visible
                paced: root.previewsPaced
                onTriggered: root.controller.select(root.skillEntry(4).id)
            }
            Rectangle {
                width: 120; height: 150; radius: 12
                color: "#FAFAFA"
                Text { anchors.centerIn: parent; text: "更多敬请期待"; color: "#BFBFBF"; font.pixelSize: 12 }
            }
        }
    }

    Item {
        id: detail
        objectName: "skillPanelDetail"
        visible: root.selectedId !== ""
        anchors.fill: parent
        anchors.topMargin: 56
        anchors.margins: 24

        Item {
            objectName: "skillPanelBack"
            width: 28; height: 28
            activeFocusOnTab: true
            Accessible.role: Accessible.Button
            Accessible.name: "返回本领列表"
            Keys.onReturnPressed: root.controller.back()
            Keys.onSpacePressed: root.controller.back()
            Text { anchors.centerIn: parent; text: "‹"; font.pixelSize: 22; color: "#5B3A1E" }
            TapHandler { onTapped: root.controller.back() }
        }

        SkillVideo {
            id: detailPreview
            y: 36
            width: 200; height: 200
            anchors.horizontalCenter: parent.horizontalCenter
            looping: true
            paced: root.previewsPaced
            active: detail.visible && root.selectedEntry !== null
            source: root.selectedEntry ? (root.selectedId === "away" ? root.selectedEntry.cardSource
                                                                     : root.selectedEntry.source) : ""
        }

        SkillGestureIllustration {
            id: gesture
            namePrefix: "skillPanel"
            skill: root.selectedId
            paced: root.previewsPaced
            anchors.top: detailPreview.bottom
            anchors.topMargin: 8
            anchors.horizontalCenter: parent.horizontalCenter
        }

        Text {
            objectName: "skillPanelInstruction"
            anchors.top: gesture.bottom
            anchors.topMargin: 12
            width: parent.width
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            text: root.instructionText
            color: "#5B3A1E"
            font.pixelSize: 13
        }

        Text {
            objectName: "skillPanelHint"
            anchors.bottom: trainButton.top
            anchors.bottomMargin: 8
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.controller.hint
            color: "#D9822B"
            font.pixelSize: 12
        }

        GenerationPrimaryButton {
            id: trainButton
            objectName: "skillPanelTrain"
            anchors.bottom: parent.bottom
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.trainText
            enabled: root.trainEnabled
            onClicked: root.controller.train()
        }
    }

    Item {
        id: feedback
        objectName: "skillPanelFeedback"
        anchors.fill: parent
        visible: root.feedbackVisible

        // The burst: pieces exist only while it lasts.
        Item {
            anchors.fill: parent
            clip: true
            Repeater {
                id: confettiPieces
                objectName: "skillPanelConfetti"
                model: root.feedbackVisible ? root.confettiPieceCount : 0
                delegate: Item {
                    id: confettiPiece
                    required property int index
                    readonly property var piece: root.confettiPiece(confettiPiece.index, root.feedbackSeed)
                    readonly property var place: root.confettiPlace(confettiPiece.piece, root.confettiProgress,
                                                                    feedback.width, feedback.height)
                    readonly property bool glyph: confettiPiece.piece.kind === "star" || confettiPiece.piece.kind === "heart"
                    width: confettiPiece.piece.size
                    height: confettiPiece.piece.size
                    x: confettiPiece.place.x - width / 2
                    y: confettiPiece.place.y - height / 2
                    rotation: confettiPiece.place.rotation
                    opacity: confettiPiece.place.opacity
                    Text {
                        visible: confettiPiece.glyph
                        anchors.centerIn: parent
                        text: confettiPiece.piece.kind === "star" ? "★" : "♥"
                        color: confettiPiece.piece.colour
                        font.pixelSize: Math.round(confettiPiece.piece.size * 1.5)
                    }
                    Rectangle {
                        visible: !confettiPiece.glyph
                        anchors.centerIn: parent
                        width: confettiPiece.piece.kind === "strip" ? parent.width * 0.35 : parent.width * 0.8
                        height: parent.height * 0.8
                        radius: confettiPiece.piece.kind === "circle" ? width / 2 : 1.5
                        color: confettiPiece.piece.colour
                    }
                }
            }
        }

        Rectangle {
            anchors.centerIn: parent
            width: 220; height: 64; radius: 12
            color: "#CC3D2A18"
            Column {
                anchors.centerIn: parent
                Text { text: "真棒！👍"; color: "#FFFFFF"; font.pixelSize: 16; anchors.horizontalCenter: parent.horizontalCenter }
                Text {
                    objectName: "skillPanelFeedbackText"
                    text: root.feedbackText
                    color: "#FFFFFF"
                    font.pixelSize: 13
                    anchors.horizontalCenter: parent.horizontalCenter
                }
            }
        }
    }
}
