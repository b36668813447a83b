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
    property real arrowCenterX: 0
    property var clock: function () { return Date.now() }
    // Paced previews draw their new frames when presentPreviews() asks (the page calls it when
    // its pet draws a frame) or, without such a call, every 50 ms: the looping previews then share
    // the window's renders with the pet instead of each asking for renders of its own. The
    // touchpad's swipe steps with them: an animation of its own would make the window draw at
    // every display frame (about 60 a second besides the pet's 25) for a dot that moves 12 pixels
    // in 1.2 s. So does the click illustration's press.
    property bool previewsPaced: false
    property real swipeStartedAt: -1

    function stepSwipe() {
        if (!touchpad.visible) {
            root.swipeStartedAt = -1
            return
        }
        const now = root.clock()
        if (root.swipeStartedAt < 0 || now < root.swipeStartedAt)
            root.swipeStartedAt = now
        touchpad.swipe = ((now - root.swipeStartedAt) % 1200) / 1200
    }

    function presentPreviews() {
        root.stepSwipe()
        clickFeedback.step(root.clock())
        for (let i = 0; i < cardGrid.children.length; ++i) {
            const card = cardGrid.children[i]
            if (card.takeLatestFrame)
                card.takeLatestFrame()
        }
        detailPreview.takeLatestFrame()
        previewClock.restart()
    }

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
            root.feedbackSkill = skillName
            root.feedbackSeed += 1
            root.feedbackVisible = true
            feedbackTimer.restart()
        }
    }

    function skillEntry(index) {
        const list = root.controller.skills || []
        return index < list.length ? list[index] : ({ id: "", name: "", available: false, resourceState: "" })
    }

    function endFeedback() {
        feedbackTimer.stop()
        root.feedbackVisible = false
    }

    Timer {
        id: feedbackTimer
        interval: 3000
        onTriggered: root.feedbackVisible = false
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

    Item {
        id: closeButton
        objectName: "skillPanelClose"
        width: 28; height: 28
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 16
        Text { anchors.centerIn: parent; text: "✕"; color: "#8C8C8C"; font.pixelSize: 16 }
        TapHandler { onTapped: root.controller.close("close") }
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

        Text {
            objectName: "skillPanelSummary"
            text: root.summaryText
            color: "#8C6A4A"
            font.pixelSize: 13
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

        Row {
            id: gesture
            anchors.top: detailPreview.bottom
            anchors.topMargin: 8
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 8
            SkillClickFeedback {
                id: clickFeedback
                objectName: "skillPanelClickFeedback"
                paced: root.previewsPaced
                visible: root.selectedId === "belly" || root.selectedId === "hands" || root.selectedId === "away"
                leftClick: root.selectedId === "belly"
                rightClick: root.selectedId === "hands" || root.selectedId === "away"
            }
            SkillScrollArrow {
                visible: root.selectedId === "sit" || root.selectedId === "stand"
                pointDown: root.selectedId === "sit"
            }
            Rectangle {
                id: touchpad
                objectName: "skillPanelTouchpad"
                visible: root.selectedId === "sit" || root.selectedId === "stand"
                width: 56; height: 40; radius: 6
                color: "#F0F0F0"
                property real swipe
                Rectangle {
                    width: 8; height: 8; radius: 4; color: "#D9822B"
                    x: parent.width / 2 - 4
                    y: parent.height / 2 - 4 + (root.selectedId === "sit" ? 12 : -12) * touchpad.swipe
                    opacity: touchpad.swipe < 0.15 ? touchpad.swipe / 0.15
                             : touchpad.swipe > 0.85 ? (1 - touchpad.swipe) / 0.15 : 1
                }
                NumberAnimation on swipe {
                    running: !root.previewsPaced && touchpad.visible && root.visible && root.WindowExposure.shown
                    from: 0; to: 1; duration: 1200
                    loops: Animation.Infinite
                }
            }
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

        Rectangle {
            id: trainButton
            objectName: "skillPanelTrain"
            anchors.bottom: parent.bottom
            anchors.horizontalCenter: parent.horizontalCenter
            width: 200; height: 40; radius: 20
            enabled: root.trainEnabled
            color: enabled ? "#FF8A3D" : "#E0E0E0"
            property string label: root.trainText
            Text { anchors.centerIn: parent; text: trainButton.label; color: "#FFFFFF"; font.pixelSize: 14 }
            TapHandler { enabled: trainButton.enabled; onTapped: root.controller.train() }
        }
    }

    Item {
        id: feedback
        objectName: "skillPanelFeedback"
        anchors.fill: parent
        visible: root.feedbackVisible

        // 42 pieces from both lower corners; each piece's randomness is a fixed function of its
        // index and the burst's seed.
        Canvas {
            id: confetti
            anchors.fill: parent
            property int seed: root.feedbackSeed
            onSeedChanged: confetti.requestPaint()
            function unit(index, salt) {
                const v = Math.sin((index + 1) * 12.9898 + confetti.seed * 78.233 + salt * 37.719) * 43758.5453
                return v - Math.floor(v)
            }
            onPaint: {
                const ctx = confetti.getContext("2d")
                ctx.reset()
                const colours = ["#FF8A3D", "#FF4D4F", "#FFC53D", "#73D13D", "#40A9FF"]
                for (let i = 0; i < 42; ++i) {
                    const size = 4 + confetti.unit(i, 2) * 8
                    const spread = confetti.unit(i, 3) * confetti.width * 0.4
                    const x = i % 2 === 0 ? spread : confetti.width - spread
                    const y = confetti.height * (0.4 + confetti.unit(i, 4) * 0.6)
                    ctx.fillStyle = colours[Math.floor(confetti.unit(i, 1) * 5) % 5]
                    ctx.beginPath()
                    if (i % 3 === 0)
                        ctx.arc(x, y, size / 2, 0, 2 * Math.PI)
                    else
                        ctx.rect(x, y, size, size * 0.6)
                    ctx.fill()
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
