import QtQuick
import QtQuick.Shapes
import Pawsel.Application

// The program registers "Pawsel.Application" at run time; the linter cannot see its types.
// qmllint disable unqualified

// The settings page's entry to the rest reminder: its title, a pill button that starts a trial
// right away, and one line on what the reminder does. The button greys out while the controller
// reports a reason against a trial; a click still asks the controller, which then shows that
// reason as a toast.
Item {
    id: entry

    property string designFontFamily: "Microsoft YaHei UI"
    readonly property bool available: AppController.wellnessTrialAvailable
    readonly property bool hovered: pointer.containsMouse
    readonly property bool pressed: pointer.pressed
    readonly property color accentColor: available ? "#229FFF" : "#BDBDBD"
    readonly property color buttonColor: !available ? "#FFFFFF" : pressed ? "#E1F0FF" : hovered ? "#F0F8FF" : "#FFFFFF"

    implicitWidth: Math.max(titleRow.implicitWidth, description.implicitWidth)
    implicitHeight: titleRow.height + 4 + description.implicitHeight

    function requestTrial() {
        AppController.requestWellnessTrial()
    }

    Row {
        id: titleRow
        spacing: 8
        height: Math.max(title.implicitHeight, buttonSlot.height)

        Text {
            id: title
            anchors.verticalCenter: parent.verticalCenter
            text: "健康时刻"
            color: "#212121"
            font.family: entry.designFontFamily
            font.pixelSize: 14
            font.weight: Font.DemiBold
        }

        Item {
            id: buttonSlot
            anchors.verticalCenter: parent.verticalCenter
            width: button.width
            height: button.height

            Rectangle {
                id: button
                objectName: "wellnessTrialButton"
                width: buttonContent.implicitWidth + 16
                height: 18
                radius: height / 2
                color: entry.buttonColor
                border.width: 1
                border.color: entry.accentColor
                Accessible.role: Accessible.Button
                Accessible.name: label.text
                Accessible.onPressAction: entry.requestTrial()

                Row {
                    id: buttonContent
                    anchors.centerIn: parent
                    spacing: 3

                    // A play triangle whose corners the round stroke joins soften.
                    Shape {
                        objectName: "wellnessTrialPlayIcon"
                        anchors.verticalCenter: parent.verticalCenter
                        width: 8
                        height: 8
                        // Qt Quick's software renderer paints a shape past every clip around it:
                        // scrolled out of the settings page's list, the triangle was drawn over
                        // the page's title. As a layer it is drawn as a picture, which the list
                        // clips like any other.
                        layer.enabled: GraphicsInfo.api === GraphicsInfo.Software
                        ShapePath {
                            objectName: "wellnessTrialPlayOutline"
                            strokeColor: entry.accentColor
                            fillColor: entry.accentColor
                            strokeWidth: 1.5
                            joinStyle: ShapePath.RoundJoin
                            capStyle: ShapePath.RoundCap
                            startX: 1.5; startY: 1
                            PathLine { x: 7; y: 4 }
                            PathLine { x: 1.5; y: 7 }
                            PathLine { x: 1.5; y: 1 }
                        }
                    }
                    Text {
                        id: label
                        objectName: "wellnessTrialLabel"
                        anchors.verticalCenter: parent.verticalCenter
                        text: "体验健康时刻"
                        color: entry.accentColor
                        font.family: entry.designFontFamily
                        font.pixelSize: 11
                    }
                }
            }

            MouseArea {
                id: pointer
                objectName: "wellnessTrialPointer"
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: entry.available ? Qt.PointingHandCursor : Qt.ArrowCursor
                onClicked: entry.requestTrial()
            }
        }
    }

    Text {
        id: description
        objectName: "wellnessTrialDescription"
        y: titleRow.height + 4
        width: entry.width
        text: "宠物偶尔会邀请你伸展身体、休息片刻"
        color: "#888888"
        font.family: entry.designFontFamily
        font.pixelSize: 12
        elide: Text.ElideRight
        maximumLineCount: 1
    }
}
