pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic

// The about dialog's content (design size 393 × 434): logo, name, version, the version check
// button and the policy links.
Item {
    id: content

    property string version: ""
    property int buildId: 0
    property string editionLabel: ""
    property bool checkingVersion: false
    property bool updateInstallationStarted: false
    property url logoSource: "qrc:/legacy/app_icon.png"
    // Addresses of the policy pages (deployment configuration).
    property var policyLinks: [
        { label: "用户协议", url: "https://www.quillorin.invalid/legal/terms" },
        { label: "隐私政策", url: "https://www.quillorin.invalid/legal/privacy" },
        { label: "第三方信息共享", url: "https://www.quillorin.invalid/legal/third-party-sharing" },
        { label: "儿童隐私政策", url: "https://www.quillorin.invalid/legal/children-privacy" }
    ]
    property string legalNotice: "© Brackenfold. 保留所有权利。"
    // The version text item, for views that add to it (video decoding compatibility).
    readonly property Item versionTarget: versionText
    readonly property string versionLine: version.length > 0 && buildId > 0
                                          ? version + " (Build " + buildId + ")" : version

    signal checkVersionRequested()
    signal openUrlRequested(string url)

    implicitWidth: 393
    implicitHeight: 434

    Image {
        x: 162.5
        y: 63
        width: 68
        height: 68
        source: content.logoSource
        sourceSize: Qt.size(68, 68)
        fillMode: Image.PreserveAspectFit
    }
    Text {
        anchors.horizontalCenter: parent.horizontalCenter
        y: 155
        text: "悬宠小伴"
        font.pixelSize: 20
        font.weight: Font.DemiBold
        font.family: "Microsoft YaHei UI"
        color: "#212121"
    }

    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        y: 185
        spacing: 8
        visible: content.versionLine.length > 0 || content.editionLabel.length > 0

        Text {
            id: versionText
            objectName: "aboutDisplayVersion"
            text: content.versionLine
            visible: text.length > 0
            font.pixelSize: 12
            color: "#666666"
            textFormat: Text.PlainText
        }
        Rectangle {
            visible: versionText.visible && environmentLabel.visible
            width: 1
            height: 10
            anchors.verticalCenter: parent.verticalCenter
            color: "#DDDDDD"
        }
        Text {
            id: environmentLabel
            objectName: "aboutEnvironmentLabel"
            text: content.editionLabel
            visible: text.length > 0
            font.pixelSize: 12
            color: "#999999"
            textFormat: Text.PlainText
        }
    }

    Button {
        id: checkButton
        objectName: "aboutCheckVersionButton"
        x: 123.5
        y: 222
        width: 146
        height: 40
        enabled: !content.checkingVersion && !content.updateInstallationStarted
        opacity: enabled ? 1.0 : 0.55
        hoverEnabled: true
        text: content.checkingVersion ? "正在检查..."
              : content.updateInstallationStarted ? "正在下载..." : "检查新版本"
        onClicked: content.checkVersionRequested()
        background: Rectangle { radius: 20; color: checkButton.hovered ? "#E94800" : "#F54D00" }
        contentItem: Text {
            text: checkButton.text
            color: "white"
            font.pixelSize: 14
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }

    Loader {
        id: compatibilityLoader
        objectName: "windowsVideoCompatibilityLoader"
        // The seven-click counter of the video decoding compatibility switch.
        source: "WindowsVideoCompatibility.qml"
        onLoaded: {
            if (item && item.hasOwnProperty("versionTarget"))
                item.versionTarget = versionText
        }
    }

    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        y: 326
        spacing: 8

        Repeater {
            model: content.policyLinks
            delegate: Row {
                id: linkItem
                required property var modelData
                required property int index
                spacing: 8
                Rectangle {
                    visible: linkItem.index > 0
                    width: 1
                    height: 10
                    anchors.verticalCenter: parent.verticalCenter
                    color: "#DDDDDD"
                }
                Text {
                    objectName: "aboutPolicyLink" + linkItem.index
                    text: linkItem.modelData.label
                    font.pixelSize: 12
                    color: "#666666"
                    TapHandler { onTapped: content.openUrlRequested(linkItem.modelData.url) }
                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                }
            }
        }
    }

    Text {
        anchors.horizontalCenter: parent.horizontalCenter
        y: 356
        text: content.legalNotice
        font.pixelSize: 11
        color: "#999999"
        elide: Text.ElideRight
        width: Math.min(implicitWidth, parent.width - 32)
        textFormat: Text.PlainText
    }
}
