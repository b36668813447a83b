import QtQuick
import QtQuick.Controls.Basic

// The update reminder of the pet page: a round button with a red dot and, while open, a bubble
// offering to install the prepared package (or to retry a failed one).
Item {
    id: reminder

    property var updater: null
    property bool panelActive: true
    property bool presentationReady: false
    property real lastActivationAt: 0
    property var clock: function() { return Date.now() }

    readonly property bool buttonShown: presentationReady && panelActive && updater !== null
                                        && updater.updateReminderAvailable
    readonly property bool bubbleShown: buttonShown && updater.reminderVisible
    readonly property bool packageReady: updater !== null && updater.packageReady

    width: 336
    height: 280

    function activate() {
        if (!enabled || !visible || !buttonShown)
            return false
        const now = clock()
        // A clock that went backwards does not block.
        if (now >= lastActivationAt && now - lastActivationAt < 400)
            return false
        lastActivationAt = now
        if (updater.reminderVisible)
            updater.dismissUpdateReminder()
        else
            updater.showUpdateReminder()
        return true
    }

    Component.onCompleted: presentationReady = true

    Rectangle {
        id: button
        objectName: "updateReminderButton"
        anchors.right: parent.right
        width: 48
        height: 48
        radius: 24
        color: "white"
        scale: buttonArea.pressed ? 0.9733 : (buttonArea.containsMouse ? 1.02 : 1)
        opacity: reminder.buttonShown ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 180; easing.type: Easing.OutCubic } }
        Accessible.role: Accessible.Button
        Accessible.name: "打开更新提醒"
        Image {
            anchors.centerIn: parent
            width: 24
            height: 24
            source: "qrc:/scene/update.svg"
        }
        Rectangle {
            objectName: "updateReminderDot"
            x: parent.width * 0.77 - 3
            y: parent.height * 0.25 - 3
            width: 6
            height: 6
            radius: 3
            color: "#FF4B31"
            opacity: reminder.bubbleShown ? 0 : 1
            Behavior on opacity { NumberAnimation { duration: 180; easing.type: Easing.OutCubic } }
        }
        MouseArea {
            id: buttonArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: reminder.activate()
        }
    }

    Item {
        id: bubble
        objectName: "updateReminderBubble"
        y: button.height + 12
        width: parent.width
        height: body.implicitHeight + 20
        opacity: reminder.bubbleShown ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 180; easing.type: Easing.OutCubic } }

        // The bubble covers the page's controls beneath it: a press on it never reaches them.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
        }
        Rectangle {
            width: 12
            height: 12
            radius: 2
            rotation: 45
            color: "white"
            x: parent.width - button.width / 2 - 6
            y: -5
        }
        Rectangle {
            anchors.fill: parent
            radius: 12
            color: "white"
        }

        Column {
            id: body
            width: parent.width

            Item {
                width: parent.width
                height: 44
                Text {
                    x: 18
                    anchors.verticalCenter: parent.verticalCenter
                    text: reminder.packageReady ? "新版本已准备好" : "更新未完成"
                    font.pixelSize: 16
                    font.weight: Font.DemiBold
                    color: "#161616"
                }
                Image {
                    objectName: "updateReminderClose"
                    anchors.right: parent.right
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    width: 30
                    height: 30
                    fillMode: Image.Pad
                    sourceSize: Qt.size(20, 20)
                    source: "qrc:/scene/share-dialog-close.svg"
                    opacity: closeArea.containsMouse ? 0.85 : 1
                    Accessible.role: Accessible.Button
                    Accessible.name: "稍后提醒"
                    MouseArea {
                        id: closeArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: reminder.updater.dismissUpdateReminder()
                    }
                }
            }
            Rectangle {
                width: parent.width
                height: 1
                color: "#F3F3F3"
            }
            Column {
                x: 18
                width: parent.width - 36
                topPadding: 20
                spacing: 6
                Text {
                    width: parent.width
                    text: reminder.packageReady ? "新版本安装包已下载完成，更新后即可体验最新功能。"
                                                : "更新准备失败，可重试下载并校验更新包。"
                    font.pixelSize: 12
                    color: "#212121"
                    wrapMode: Text.Wrap
                }
                CheckBox {
                    id: automaticBox
                    objectName: "automaticUpdateCheck"
                    padding: 0
                    checked: reminder.updater !== null && reminder.updater.automaticUpdate
                    onToggled: reminder.updater.automaticUpdate = checked
                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                    indicator: Item {
                        width: 12
                        height: 12
                        anchors.verticalCenter: parent.verticalCenter
                        Rectangle {
                            anchors.fill: parent
                            radius: 6
                            color: "transparent"
                            border.color: "#CCCCCC"
                            visible: !automaticBox.checked
                        }
                        Image {
                            anchors.fill: parent
                            source: "qrc:/account/agreement-checked.svg"
                            visible: automaticBox.checked
                        }
                        Rectangle {
                            anchors.fill: parent
                            anchors.margins: -2
                            radius: 8
                            color: "transparent"
                            border.width: 2
                            border.color: "#212121"
                            visible: automaticBox.visualFocus
                        }
                    }
                    contentItem: Text {
                        leftPadding: 18
                        text: "以后自动下载并安装更新"
                        font.pixelSize: 12
                        color: "#666666"
                    }
                }
                Row {
                    width: parent.width
                    topPadding: 10
                    spacing: 10
                    Rectangle {
                        objectName: "installNextLaunchButton"
                        width: 120
                        height: 36
                        radius: 18
                        enabled: reminder.packageReady
                        opacity: enabled ? 1 : 0.5
                        color: "#F7F7F7"
                        border.color: "#F0F0F0"
                        Text {
                            anchors.centerIn: parent
                            text: "下次启动时更新"
                            font.pixelSize: 12
                            color: "#333333"
                        }
                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: reminder.updater.installOnNextLaunch()
                        }
                    }
                    Rectangle {
                        objectName: "installNowButton"
                        width: parent.width - 130
                        height: 36
                        radius: 18
                        gradient: Gradient {
                            orientation: Gradient.Horizontal
                            GradientStop { position: 0; color: "#FF9655" }
                            GradientStop { position: 1; color: "#FF665D" }
                        }
                        Text {
                            anchors.centerIn: parent
                            text: reminder.packageReady ? "立即更新" : "重试更新"
                            font.pixelSize: 12
                            font.bold: true
                            color: "white"
                        }
                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: reminder.updater.downloadAndInstall()
                        }
                    }
                }
                Text {
                    topPadding: 6
                    bottomPadding: 0
                    text: "立即更新将安装并重启应用"
                    font.pixelSize: 11
                    color: "#999999"
                }
            }
        }
    }
}
