pragma ComponentBehavior: Bound
import QtQuick
import Pawsel.Application

// The program registers "Pawsel.Application" at run time; the linter cannot see its types.
// qmllint disable unqualified

// The generated pet is ready: its picture, the wallpaper card, home and share.
Item {
    id: view

    property var page

    Item {
        x: 350
        y: 106
        width: 260
        height: 160
        Image {
            objectName: "generatedPicture"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 112
            height: 146
            visible: view.page && view.page.displayGeneratedImage.toString() !== ""
            source: view.page ? view.page.displayGeneratedImage : ""
            cache: false
            fillMode: Image.PreserveAspectFit
        }
        Text {
            anchors.centerIn: parent
            visible: !view.page || view.page.displayGeneratedImage.toString() === ""
            text: "🐾"
            font.pixelSize: 48
            color: "#BFBFBF"
        }
        Image { anchors.fill: parent; source: "qrc:/generation/network-failure-artwork.png"; fillMode: Image.PreserveAspectFit }
    }
    Column {
        x: 0
        y: 290
        width: 960
        spacing: 8
        Text { anchors.horizontalCenter: parent.horizontalCenter; text: "🎉 宠物形象生成完成！"; font.pixelSize: 24; font.weight: Font.DemiBold }
        Text { anchors.horizontalCenter: parent.horizontalCenter; text: "你的专属数字宝贝已经在桌面上等你啦"; font.pixelSize: 14; color: "#595959" }
    }
    Rectangle {
        x: 251
        y: 392
        width: 458
        height: 90
        radius: 16
        color: "#F7F7F7"
        Image { x: 12; y: 12; width: 66; height: 66; source: "qrc:/generation/exclusive-wallpaper.png"; fillMode: Image.PreserveAspectCrop }
        Column {
            x: 92
            y: 22
            spacing: 4
            Text { text: "同步为你的爱宠生成了专属壁纸"; font.pixelSize: 14; font.weight: Font.DemiBold }
            Text { text: "可查看并设置为 电脑/手机壁纸"; font.pixelSize: 12; color: "#8C8C8C" }
        }
        GenerationPrimaryButton {
            objectName: "wallpaperButton"
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            width: 96
            height: 36
            text: "查看壁纸"
            onClicked: view.page.requestWallpaper()
        }
    }
    GenerationPrimaryButton {
        objectName: "homeButton"
        x: 322
        y: 514
        width: 156
        text: "前往小窝"
        onClicked: view.page.requestClose()
    }
    GenerationPrimaryButton {
        objectName: "shareButton"
        x: 482
        y: 514
        width: 156
        text: view.page && view.page.petShareBusy ? "生成中" : "分享给好友"
        enabled: !(view.page && view.page.petShareBusy)
        onClicked: view.page.requestPetShare()
    }
    Text { x: 480 - width / 2; y: 600; text: "* 内容由 AI 生成 *"; font.pixelSize: 12; color: "#BFBFBF" }
}
