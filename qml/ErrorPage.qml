import QtQuick
import QtQuick.Controls.Basic

// A full-window failure page with a retry button.
Rectangle {
    id: page

    property string title: "暂时无法完成"
    property string detail: ""

    signal retryRequested()

    color: "#FBFAF8"

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 64, 420)
        spacing: 12

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "!"
            color: "#D8653A"
            font.pixelSize: 42
            font.bold: true
        }
        Text {
            objectName: "errorPageTitle"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: page.title
            color: "#463A34"
            font.pixelSize: 20
            textFormat: Text.PlainText
        }
        Text {
            objectName: "errorPageDetail"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: page.detail
            color: "#8E827A"
            font.pixelSize: 13
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
        }
        Item { width: 1; height: 12 }
        Button {
            objectName: "errorRetryButton"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 180
            height: 48
            text: "重试"
            onClicked: page.retryRequested()
            background: Rectangle { radius: 24; color: "black" }
            contentItem: Text {
                text: "重试"
                color: "white"
                font.pixelSize: 15
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
        }
    }
}
