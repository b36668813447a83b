pragma ComponentBehavior: Bound
import QtQuick

// One photo slot of the upload view: empty (dashed outline, guide drawing, plus sign) or filled
// (the photo cropped to fill, with a round "×"). Drops of files reach `dropped`; a tap on an empty
// slot asks for the file dialog.
Item {
    id: card

    property url source
    property url guideSource
    property url plusSource
    property size guideSize: Qt.size(72, 82)
    property real gradientAngle: 138.9153
    readonly property bool filled: source.toString() !== ""
    readonly property bool hovered: area.containsMouse

    signal browseRequested()
    signal removeRequested()
    signal dropped(var urls)

    Rectangle {
        anchors.fill: parent
        radius: 16
        visible: !card.filled
        border.width: card.hovered ? 1.5 : 1
        border.color: card.hovered ? "#8C8C8C" : "#BFBFBF"
        gradient: Gradient {
            orientation: Gradient.Vertical
            GradientStop { position: 0.016761; color: "#FFEAF2" }
            GradientStop { position: 0.64804; color: "#FFFFFF" }
            GradientStop { position: 0.98534; color: "#E6F2FF" }
        }
        Behavior on border.width { NumberAnimation { duration: 160 } }

        Image {
            anchors.centerIn: parent
            width: card.guideSize.width
            height: card.guideSize.height
            source: card.guideSource
            fillMode: Image.PreserveAspectFit
        }
        Image {
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 8
            source: card.plusSource
        }
    }

    GenerationRoundedPhoto {
        anchors.fill: parent
        visible: card.filled
        source: card.source
        cornerRadius: 16
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: card.filled ? Qt.ArrowCursor : Qt.PointingHandCursor
        onClicked: {
            if (!card.filled)
                card.browseRequested()
        }
    }

    Rectangle {
        objectName: "removeButton"
        visible: card.filled
        width: 24
        height: 24
        radius: 12
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 6
        color: "#99000000"
        Text { anchors.centerIn: parent; text: "×"; color: "white"; font.pixelSize: 16 }
        MouseArea { anchors.fill: parent; onClicked: card.removeRequested() }
    }

    DropArea {
        anchors.fill: parent
        onDropped: (drop) => {
            if (drop.hasUrls)
                card.dropped(drop.urls)
        }
    }
}
