import QtQuick

// The pet home page's "给好友看看它" button: a tap, Return or Space while focused, or the
// accessibility press triggers it. `busy` is the share state; the button does not draw it.
FocusScope {
    id: button

    property bool busy: false

    signal triggered()

    width: 164
    height: 48
    activeFocusOnTab: true

    Accessible.role: Accessible.Button
    Accessible.name: "给好友看看它"
    Accessible.onPressAction: button.triggered()

    Keys.onPressed: event => {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
            event.accepted = true
            button.triggered()
        }
    }

    SceneActionButtonSurface {
        anchors.fill: parent
        pressed: area.pressed
        hovered: area.containsMouse
        border.color: button.activeFocus ? "#F2785C" : "transparent"
        border.width: button.activeFocus ? 2 : 0

        Row {
            anchors.centerIn: parent
            spacing: 6
            Image {
                anchors.verticalCenter: parent.verticalCenter
                width: 20
                height: 20
                sourceSize: Qt.size(20, 20)
                source: "qrc:/scene/share-pet.svg"
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "给好友看看它"
                textFormat: Text.PlainText
                color: "#212121"
                font.pixelSize: 15
                font.weight: Font.DemiBold
            }
        }
    }

    MouseArea {
        id: area
        objectName: "petShareButtonArea"
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: {
            button.forceActiveFocus()
            button.triggered()
        }
    }
}
