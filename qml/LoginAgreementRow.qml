pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic

// The agreement check box of the sign-in page with its two policy links.
Item {
    id: row

    property alias checked: box.checked
    property string userAgreementUrl: "https://policy.quillorin.invalid/user-agreement.html"
    property string privacyPolicyUrl: "https://policy.quillorin.invalid/privacy-policy.html"

    signal openUrlRequested(string url)

    implicitWidth: 378
    implicitHeight: 24

    CheckBox {
        id: box
        objectName: "agreementCheckBox"
        width: 24
        height: 24
        padding: 0
        focusPolicy: Qt.StrongFocus
        Accessible.name: "阅读并同意用户协议和隐私政策"
        indicator: Item {
            width: 24
            height: 24
            Rectangle {
                anchors.centerIn: parent
                width: 20
                height: 20
                radius: 10
                color: "transparent"
                border.width: 1
                border.color: "#CCCCCC"
                visible: !box.checked
            }
            Image {
                anchors.centerIn: parent
                width: 20
                height: 20
                source: "qrc:/account/agreement-checked.svg"
                visible: box.checked
            }
            Rectangle {
                anchors.fill: parent
                radius: 12
                color: "transparent"
                border.width: 2
                border.color: "#212121"
                visible: box.visualFocus
            }
        }
        contentItem: Item {}
    }

    Row {
        x: box.width + 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8

        Text {
            text: "阅读并同意"
            font.pixelSize: 14
            color: "#999999"
        }

        Repeater {
            model: [
                { label: "《用户协议》", url: row.userAgreementUrl },
                { label: "《隐私政策》", url: row.privacyPolicyUrl }
            ]
            delegate: Text {
                id: link
                required property var modelData
                text: modelData.label
                font.pixelSize: 14
                font.weight: Font.DemiBold
                font.underline: linkArea.containsMouse || activeFocus
                color: "#212121"
                activeFocusOnTab: true
                Accessible.role: Accessible.Link
                Accessible.name: modelData.label
                Keys.onReturnPressed: row.openUrlRequested(modelData.url)
                Keys.onEnterPressed: row.openUrlRequested(modelData.url)
                MouseArea {
                    id: linkArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: row.openUrlRequested(link.modelData.url)
                }
            }
        }
    }
}
