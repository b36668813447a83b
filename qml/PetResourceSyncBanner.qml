import QtQuick
import Pawsel.Application

// The program registers "Pawsel.Application" at run time; the linter cannot see its types.
// qmllint disable unqualified

// A slim banner over the pet page while the shown pet's package is downloading, or after its
// download failed, then with a retry.
Rectangle {
    id: banner

    property bool syncing: AppController.petResourcesSyncing
    property bool failed: AppController.petResourceSyncFailed
    property string fontFamily: ""
    readonly property string message: failed ? "同步失败，请检查网络后重试" : "正在加载宠物信息…"

    visible: syncing || failed
    implicitWidth: 320
    implicitHeight: 40
    radius: 20
    color: failed ? "#FFF1EE" : "#F4F1EF"
    border.width: 1
    border.color: failed ? "#F2785C" : "#E6E0DC"

    Text {
        objectName: "petResourceSyncMessage"
        anchors.left: parent.left
        anchors.leftMargin: 16
        anchors.right: retry.visible ? retry.left : parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        text: banner.message
        elide: Text.ElideRight
        font.family: banner.fontFamily
        font.pixelSize: 12
        color: banner.failed ? "#D8653A" : "#777777"
    }

    Rectangle {
        id: retry
        objectName: "petResourceSyncRetry"
        visible: banner.failed
        anchors.right: parent.right
        anchors.rightMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        width: 64
        height: 28
        radius: 14
        color: retryArea.pressed ? "#D8653A" : "#F2785C"

        Text {
            anchors.centerIn: parent
            text: "重试"
            font.family: banner.fontFamily
            font.pixelSize: 12
            font.bold: true
            color: "#FFFFFF"
        }
        MouseArea {
            id: retryArea
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: AppController.retryPetResourceSync()
        }
    }
}
