import QtQuick
import Pawsel.Client
import QtQuick.Controls.Basic

// The option delegates read the page by its id; without the bound-component rule the linter
// counts that as unqualified.
// qmllint disable unqualified

// The one-time question to a new user about where they found the program. `survey` is the
// program's AcquisitionSurveyModel. (Not a bound-component file: Qt 6.4 refuses to let the loader
// of the glow create its inline shader item from a bound component.)
Item {
    id: page

    required property var survey
    property bool surfaceReady: false
    property bool exposureReported: false

    readonly property var options: [
        { code: "physical_package_card", label: "买挂件赠送（包裹卡）" },
        { code: "friend_colleague", label: "朋友/同事分享" },
        { code: "xiaohongshu", label: "小红书" },
        { code: "douyin", label: "抖音" },
        { code: "bilibili", label: "B站" },
        { code: "search", label: "网页搜索" },
        { code: "community", label: "微信群 / QQ群等社群" },
        { code: "other", label: "其他" },
        { code: "dont_remember", label: "记不清了" }
    ]
    readonly property bool otherSelected: survey && survey.selectedSource === "other"

    // The first 50 code points of a text (a character outside the basic plane counts once).
    function firstCodePoints(text, count) {
        const value = String(text)
        let end = 0
        for (let taken = 0; taken < count && end < value.length; ++taken) {
            const unit = value.charCodeAt(end)
            const next = end + 1 < value.length ? value.charCodeAt(end + 1) : 0
            end += unit >= 0xD800 && unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF ? 2 : 1
        }
        return value.slice(0, end)
    }

    function reportExposureIfDue() {
        if (surfaceReady && survey && survey.active && !exposureReported) {
            exposureReported = true
            survey.reportPresented()
        }
    }

    function otherTextEdited() {
        const cut = firstCodePoints(otherField.text, 50)
        if (cut !== otherField.text)
            otherField.text = cut
        if (cut !== survey.otherText)
            survey.setOtherText(cut)
    }

    function scrollToBottom() {
        Qt.callLater(function() {
            const flick = scroll.contentItem
            flick.contentY = Math.max(0, flick.contentHeight - flick.height)
        })
    }

    onSurfaceReadyChanged: {
        if (!surfaceReady)
            exposureReported = false
        else if (Window.window)
            Window.window.update()
    }
    onOtherSelectedChanged: if (otherSelected) scrollToBottom()

    Connections {
        target: page.Window.window
        function onFrameSwapped() { page.reportExposureIfDue() }
    }

    Rectangle {
        anchors.fill: parent
        color: "#FFFCFC"
        Loader {
            anchors.fill: parent
            active: !(GraphicsInfo.api === GraphicsInfo.Software || RenderingEnvironment.softwareRasterizer)
            sourceComponent: ShaderEffect {
                property real phase: 0
                fragmentShader: "qrc:/shaders/account_ambient.frag.qsb"
            }
        }
        Rectangle {
            anchors.fill: parent
            visible: GraphicsInfo.api === GraphicsInfo.Software || RenderingEnvironment.softwareRasterizer
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: "#70FFD1D2" }
                GradientStop { position: 0.5; color: "#00FFFCFC" }
                GradientStop { position: 1; color: "#709CCCFF" }
            }
        }
    }

    GenerationBackButton {
        objectName: "surveyBackButton"
        x: 60
        y: 60
        actionEnabled: page.survey !== null && page.survey.active
        onTriggered: page.survey.dismiss()
    }

    Rectangle {
        id: card
        anchors.centerIn: parent
        width: Math.min(426, page.width - 48)
        // The content's own height: the header, all options and the buttons (the scroll view
        // only takes what is left of it, so its height cannot size the card).
        height: Math.min(header.implicitHeight + optionList.implicitHeight + buttons.implicitHeight
                         + 2 * content.spacing + 48, page.height - 72)
        radius: 24
        color: "white"

        Column {
            id: content
            x: 24
            y: 24
            width: card.width - 48
            height: card.height - 48
            spacing: 12

            Column {
                id: header
                width: parent.width
                spacing: 6
                Text {
                    width: parent.width
                    text: "你是从哪里找到这款桌宠的？"
                    font.pixelSize: 22
                    font.weight: Font.DemiBold
                    color: "#252525"
                    wrapMode: Text.Wrap
                }
                Text {
                    text: "选一项就好，不记得也没关系"
                    font.pixelSize: 13
                    color: "#999999"
                }
            }

            ScrollView {
                id: scroll
                width: parent.width
                height: Math.max(0, content.height - header.height - buttons.height - 2 * content.spacing)
                contentWidth: availableWidth
                clip: true
                onHeightChanged: if (page.otherSelected) page.scrollToBottom()

                Column {
                    id: optionList
                    width: scroll.availableWidth
                    spacing: 10
                    onImplicitHeightChanged: if (page.otherSelected) page.scrollToBottom()

                    Grid {
                        columns: 2
                        columnSpacing: 12
                        rowSpacing: 10
                        Repeater {
                            model: page.options
                            delegate: Rectangle {
                                id: option
                                required property var modelData
                                readonly property bool selected: page.survey.selectedSource === modelData.code
                                objectName: "surveyOption_" + modelData.code
                                width: 183
                                height: 46
                                radius: 7
                                enabled: page.survey.active
                                color: selected ? "white" : "#F7F7F7"
                                border.width: selected || activeFocus ? 1 : 0
                                border.color: "#FF795D"
                                activeFocusOnTab: true
                                Accessible.role: Accessible.RadioButton
                                Accessible.name: modelData.label
                                Accessible.checked: selected
                                Keys.onSpacePressed: page.survey.selectSource(modelData.code)
                                Row {
                                    x: 12
                                    anchors.verticalCenter: parent.verticalCenter
                                    spacing: 8
                                    Item {
                                        width: 12
                                        height: 12
                                        anchors.verticalCenter: parent.verticalCenter
                                        Rectangle {
                                            anchors.fill: parent
                                            radius: 6
                                            color: "transparent"
                                            border.width: 1
                                            border.color: "#AAAAAA"
                                            visible: !option.selected
                                        }
                                        Image {
                                            anchors.fill: parent
                                            source: "qrc:/account/agreement-checked.svg"
                                            visible: option.selected
                                        }
                                    }
                                    Text {
                                        width: 183 - 44
                                        text: option.modelData.label
                                        font.pixelSize: 13
                                        color: "#454545"
                                        wrapMode: Text.Wrap
                                    }
                                }
                                MouseArea {
                                    anchors.fill: parent
                                    cursorShape: Qt.PointingHandCursor
                                    onClicked: page.survey.selectSource(option.modelData.code)
                                }
                            }
                        }
                    }

                    TextArea {
                        id: otherField
                        objectName: "surveyOtherText"
                        width: parent.width
                        height: 98
                        visible: page.otherSelected
                        placeholderText: "可以告诉我们具体是哪里（选填）"
                        placeholderTextColor: "#999999"
                        font.pixelSize: 13
                        color: "#454545"
                        padding: 12
                        wrapMode: TextEdit.Wrap
                        text: page.survey.otherText
                        background: Rectangle {
                            radius: 7
                            color: "#F7F7F7"
                        }
                        onTextChanged: if (page.otherSelected) page.otherTextEdited()
                    }
                }
            }

            Row {
                id: buttons
                anchors.right: parent.right
                topPadding: 14
                spacing: 12

                Rectangle {
                    objectName: "surveySkip"
                    width: 94
                    height: 40
                    radius: 20
                    color: "#F7F7F7"
                    border.color: "#EFEFEF"
                    enabled: page.survey.active
                    Text {
                        anchors.centerIn: parent
                        text: "稍后再说"
                        font.pixelSize: 13
                        color: "#454545"
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: page.survey.skip()
                    }
                }
                Rectangle {
                    objectName: "surveySubmit"
                    width: 68
                    height: 40
                    radius: 20
                    enabled: page.survey.canSubmit
                    color: enabled ? "#FF795D" : "#FFC5B8"
                    Text {
                        anchors.centerIn: parent
                        text: "提交"
                        font.pixelSize: 13
                        font.weight: Font.Medium
                        color: "white"
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: page.survey.submit()
                    }
                }
            }
        }
    }
}
