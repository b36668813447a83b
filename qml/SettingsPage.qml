pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import Qt5Compat.GraphicalEffects
import Pawsel.Application

// The program registers "Pawsel.Application" at run time; the linter cannot see its types.
// qmllint disable unqualified
// qmllint disable signal

// The settings page (route Settings): every change takes effect at once and is saved by the
// program; there is no apply button.
Item {
    id: page

    // The pet room behind the page, shown blurred.
    property Item sceneSource: null
    property string supportEmail: "support@quillorin.invalid"
    readonly property string fontFamily: "Microsoft YaHei UI"
    readonly property bool wellnessGroupWide: wellnessGroup.wide
    readonly property bool wellnessSelectorShown: wellnessGroup.selectorShown

    signal aboutRequested()

    // "小" below 0.34, "中" below 0.67, else "大".
    function sizeWord(scale) {
        if (scale < 0.34)
            return "小"
        if (scale < 0.67)
            return "中"
        return "大"
    }

    // "+86 138****5678" for an 11-digit number; shorter numbers unchanged; "未绑定" when empty.
    function maskedPhone(phone) {
        const text = phone === undefined || phone === null ? "" : String(phone)
        const number = text.startsWith("+86") ? text.slice(3) : text
        if (text.length === 0)
            return "未绑定"
        if (number.length < 7)
            return text
        return "+86 " + number.slice(0, 3) + "****" + number.slice(number.length - 4)
    }

    function frequencyLabel(seconds) {
        const value = Number(seconds)
        if (value < 60)
            return value + " 秒"
        if (value < 3600)
            return Math.round(value / 60) + " 分钟"
        return Math.round(value / 3600) + " 小时"
    }

    onVisibleChanged: {
        if (visible)
            AppController.refreshPlatformSettings()
    }
    Component.onCompleted: AppController.refreshPlatformSettings()

    component SettingsSwitch: Item {
        id: settingsSwitch
        property bool checked: false
        signal toggleRequested(bool wanted)

        implicitWidth: 34
        implicitHeight: 17
        activeFocusOnTab: true
        Accessible.role: Accessible.CheckBox
        Accessible.checkable: true
        Accessible.checked: checked
        Accessible.onToggleAction: toggleRequested(!checked)
        Keys.onSpacePressed: toggleRequested(!checked)

        Rectangle {
            anchors.fill: parent
            radius: height / 2
            color: settingsSwitch.checked ? "#F54D00" : "#D9D9D9"
            Rectangle {
                width: 13
                height: 13
                radius: 6.5
                y: 2
                x: settingsSwitch.checked ? 19 : 2
                color: "white"
                border.width: 1
                border.color: "#E8E8E8"
                Behavior on x { NumberAnimation { duration: 130 } }
            }
        }
        TapHandler { onTapped: settingsSwitch.toggleRequested(!settingsSwitch.checked) }
        HoverHandler { cursorShape: Qt.PointingHandCursor }
    }

    component SettingsCard: Rectangle {
        id: card
        property string title: ""
        default property alias rows: cardContent.data
        width: parent ? parent.width : 0
        radius: 16
        color: "white"
        Text {
            x: 20
            y: 18
            text: card.title
            font.pixelSize: 16
            font.family: "Microsoft YaHei UI"
            font.weight: Font.DemiBold
            color: "#212121"
        }
        Column {
            id: cardContent
            x: 20
            y: 52
            width: card.width - 40
            spacing: 8
        }
    }

    component SettingsRow: Rectangle {
        id: row
        property string label: ""
        property string description: ""
        property bool interactive: false
        property color labelColor: "#212121"
        property bool labelBold: false
        property Flickable scrollView: null
        default property alias trailing: trailingItems.data
        // In place of the label and description: a view of its own at the row's left.
        property alias leading: leadingItems.data
        signal activated()

        width: parent ? parent.width : 0
        height: description.length > 0 ? 64 : 48
        radius: 12
        color: rowHover.hovered && interactive && enabled ? "#F2F2F2" : "#F8F8F8"
        Behavior on color { ColorAnimation { duration: 100 } }
        activeFocusOnTab: interactive
        Accessible.role: interactive ? Accessible.Button : Accessible.StaticText
        Accessible.name: label
        Accessible.description: description
        Accessible.onPressAction: if (interactive && enabled) activated()
        Keys.onReturnPressed: if (interactive && enabled) activated()
        Keys.onEnterPressed: if (interactive && enabled) activated()
        Keys.onSpacePressed: if (interactive && enabled) activated()

        HoverHandler { id: rowHover }
        ScrollSafeTapArea {
            anchors.fill: parent
            enabled: row.interactive && row.enabled
            flickable: row.scrollView
            onActivated: {
                row.forceActiveFocus()
                row.activated()
            }
        }
        Column {
            anchors.left: parent.left
            anchors.leftMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            visible: row.label.length > 0
            Text {
                text: row.label
                font.pixelSize: 14
                font.family: "Microsoft YaHei UI"
                font.weight: row.labelBold ? Font.DemiBold : Font.Normal
                color: row.labelColor
            }
            Text {
                visible: row.description.length > 0
                text: row.description
                font.pixelSize: 12
                font.family: "Microsoft YaHei UI"
                color: "#999999"
            }
        }
        Item {
            id: leadingItems
            anchors.left: parent.left
            anchors.leftMargin: 16
            anchors.right: trailingItems.left
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            height: childrenRect.height
        }
        Row {
            id: trailingItems
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
        }
    }

    // The pet room, blurred, right of the navigation column.
    Item {
        id: backdrop
        x: 120
        width: Math.max(0, page.width - 120)
        height: page.height
        clip: true

        // The software renderer draws no shader effects: there the room's copy, made smaller still,
        // is shown stretched in place of the blur. It is taken when the page shows: a live copy of
        // the room, whose furniture keeps pictures of its own there, would be taken again at every
        // frame, which draws the window again without end.
        ShaderEffectSource {
            id: roomTexture
            objectName: "settingsBackdropTexture"
            readonly property bool softwareRenderer: GraphicsInfo.api === GraphicsInfo.Software
            anchors.fill: parent
            sourceItem: page.sceneSource
            textureSize: softwareRenderer ? Qt.size(96, 64) : Qt.size(320, 213)
            live: page.visible && !softwareRenderer
            visible: softwareRenderer && page.sceneSource !== null
        }
        Connections {
            target: page
            enabled: roomTexture.softwareRenderer
            function onVisibleChanged() {
                if (page.visible)
                    roomTexture.scheduleUpdate()
            }
        }
        FastBlur {
            anchors.fill: parent
            source: roomTexture
            radius: 0.571875 * 32
            visible: page.sceneSource !== null && !roomTexture.softwareRenderer
        }
        Image {
            anchors.fill: parent
            source: "qrc:/scene/settings-overlay.svg"
            sourceSize: Qt.size(width, height)
        }
    }

    Text {
        x: 152
        y: 32
        text: "设置"
        color: "white"
        font.pixelSize: 22
        font.family: "Microsoft YaHei UI"
        font.weight: Font.DemiBold
    }
    // While changes cannot be saved the page says so, with the reason, instead of promising it.
    // The reason names the file and what to do before its path, so a second line cut at its end
    // loses only the path's tail; the settings move down below it.
    Text {
        id: saveNote
        objectName: "settingsSaveNote"
        readonly property string problem: AppController.settingsSaveProblem || ""
        x: 152
        y: 66
        width: Math.max(0, page.width - 152 - 32)
        text: problem.length > 0 ? problem : "更改后即时生效并自动保存"
        color: problem.length > 0 ? "#FFC9B8" : "#99FFFFFF"
        font.pixelSize: 12
        font.family: "Microsoft YaHei UI"
        font.weight: problem.length > 0 ? Font.DemiBold : Font.Normal
        wrapMode: Text.WrapAnywhere
        maximumLineCount: 2
        elide: Text.ElideRight
        textFormat: Text.PlainText
    }

    Flickable {
        id: scroller
        objectName: "settingsScroller"
        readonly property real contentTop: Math.max(96, saveNote.y + saveNote.height + 10)
        x: 152
        y: contentTop
        width: Math.max(0, page.width - 152 - 32)
        height: Math.max(0, page.height - contentTop - 32)
        clip: true
        contentWidth: width
        contentHeight: cards.height + 32
        interactive: contentHeight > height
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: cards
            width: scroller.width
            spacing: 12

            SettingsCard {
                title: "通用"
                height: 242

                SettingsRow {
                    label: "开机自动启动"
                    SettingsSwitch {
                        objectName: "startupAtLoginSwitch"
                        checked: AppSettings.startupAtLogin
                        Accessible.name: "开机自动启动"
                        onToggleRequested: wanted => AppController.setStartupAtLoginFromUi(wanted)
                    }
                }
                SettingsRow {
                    label: "自动下载并更新"
                    SettingsSwitch {
                        objectName: "automaticUpdateSwitch"
                        checked: Update.automaticUpdate
                        Accessible.name: "自动下载并更新"
                        onToggleRequested: wanted => Update.automaticUpdate = wanted
                    }
                }
                SettingsRow {
                    id: sizeRow
                    label: "宠物大小"
                    Text {
                        objectName: "petSizeWord"
                        anchors.verticalCenter: parent.verticalCenter
                        text: page.sizeWord(AppSettings.petScale)
                        color: "#F54D00"
                        font.pixelSize: 14
                        font.family: "Microsoft YaHei UI"
                    }
                    Item { width: 24; height: 1 }
                    Text { anchors.verticalCenter: parent.verticalCenter; text: "小"; font.pixelSize: 12; color: "#999999" }
                    PawselSlider {
                        objectName: "petScaleSlider"
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.min(312, Math.max(120, sizeRow.width - 240))
                        from: 0
                        to: 1
                        value: AppSettings.petScale
                        trackColor: "#D9D9D9"
                        fillColor: "#F54D00"
                        handleBorderColor: "#E7E7E7"
                        handleBorderWidth: 1
                        handleSize: 16
                        Accessible.name: "宠物大小"
                        onMoved: AppSettings.petScale = value
                        onPressedChanged: {
                            if (!pressed)
                                AppSettings.petScale = value
                        }
                    }
                    Text { anchors.verticalCenter: parent.verticalCenter; text: "大"; font.pixelSize: 12; color: "#999999" }
                }
            }

            SettingsCard {
                objectName: "interactionSettingsCard"
                title: "互动设置"
                height: 212

                SettingsRow {
                    label: "桌面行走"
                    description: "允许宠物在桌面上自主走动"
                    SettingsSwitch {
                        objectName: "desktopWalkSwitch"
                        checked: AppSettings.desktopWalkEnabled
                        Accessible.name: "桌面行走"
                        Accessible.description: "允许宠物在桌面上自主走动"
                        onToggleRequested: wanted => AppSettings.desktopWalkEnabled = wanted
                    }
                }
                SettingsRow {
                    id: wellnessRow
                    height: 64
                    leading: WellnessTrialEntry {
                        objectName: "wellnessTrialEntry"
                        width: parent ? parent.width : 0
                        designFontFamily: page.fontFamily
                    }
                    Item {
                        id: wellnessGroup
                        property bool wide: AppSettings.wellnessEnabled
                        property bool selectorShown: AppSettings.wellnessEnabled

                        anchors.verticalCenter: parent.verticalCenter
                        width: wide ? 150 : 34
                        height: 32
                        Behavior on width { NumberAnimation { duration: 180; easing.type: Easing.OutCubic } }

                        Timer {
                            id: showSelectorTimer
                            interval: 190
                            onTriggered: {
                                if (AppSettings.wellnessEnabled)
                                    wellnessGroup.selectorShown = true
                            }
                        }
                        Timer {
                            id: narrowGroupTimer
                            interval: 150
                            onTriggered: {
                                if (!AppSettings.wellnessEnabled)
                                    wellnessGroup.wide = false
                            }
                        }
                        Connections {
                            target: AppSettings
                            function onWellnessEnabledChanged() {
                                if (AppSettings.wellnessEnabled) {
                                    narrowGroupTimer.stop()
                                    wellnessGroup.wide = true
                                    showSelectorTimer.restart()
                                } else {
                                    showSelectorTimer.stop()
                                    frequencySelector.popup.close()
                                    wellnessGroup.selectorShown = false
                                    narrowGroupTimer.restart()
                                }
                            }
                        }

                        WallpaperFrequencyComboBox {
                            id: frequencySelector
                            objectName: "wellnessFrequencySelector"
                            anchors.left: parent.left
                            anchors.verticalCenter: parent.verticalCenter
                            width: 100
                            height: 32
                            visible: opacity > 0
                            opacity: wellnessGroup.selectorShown ? 1 : 0
                            scale: wellnessGroup.selectorShown ? 1 : 0.96
                            Behavior on opacity { NumberAnimation { duration: 150 } }
                            Behavior on scale { NumberAnimation { duration: 150 } }
                            Accessible.name: "健康时刻频率"
                            frequencyValues: AppSettings.wellnessFrequencyOptions.map(seconds => String(seconds))
                            frequencyLabels: AppSettings.wellnessFrequencyOptions.map(seconds => page.frequencyLabel(seconds))
                            frequency: String(AppSettings.wellnessFrequencySeconds)
                            onFrequencySelected: value => AppSettings.wellnessFrequencySeconds = Number(value)
                        }
                        SettingsSwitch {
                            objectName: "wellnessSwitch"
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            checked: AppSettings.wellnessEnabled
                            Accessible.name: "健康时刻"
                            onToggleRequested: wanted => AppSettings.wellnessEnabled = wanted
                        }
                    }
                }
            }

            SettingsCard {
                title: "账号信息"
                height: 118
                SettingsRow {
                    label: "手机号"
                    Text {
                        objectName: "settingsPhoneText"
                        anchors.verticalCenter: parent.verticalCenter
                        text: page.maskedPhone(Session.phone)
                        font.pixelSize: 14
                        color: "#666666"
                    }
                }
            }

            Loader {
                id: advancedSettings
                objectName: "windowsAdvancedSettingsLoader"
                width: parent.width
                source: "WindowsAdvancedSettings.qml"
                readonly property bool unlocked: item !== null && item.unlocked === true
                visible: unlocked
                height: unlocked ? item.implicitHeight : 0
            }

            SettingsCard {
                objectName: "settingsContactCard"
                title: "联系我们"
                height: 242

                SettingsRow {
                    label: "邮箱"
                    interactive: true
                    scrollView: scroller
                    Accessible.name: "发送邮件"
                    onActivated: AppController.openExternalUrl("mailto:" + page.supportEmail)
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: page.supportEmail
                        font.pixelSize: 14
                        color: "#666666"
                    }
                }
                SettingsRow {
                    objectName: "settingsAboutUsRow"
                    label: "关于我们"
                    interactive: true
                    scrollView: scroller
                    onActivated: page.aboutRequested()
                    Image { anchors.verticalCenter: parent.verticalCenter; source: "qrc:/scene/settings-arrow.svg" }
                }
                SettingsRow {
                    objectName: "diagnosticRecordsRow"
                    label: "诊断记录"
                    interactive: true
                    scrollView: scroller
                    onActivated: AppController.openDiagnosticRecords()
                    Image { anchors.verticalCenter: parent.verticalCenter; source: "qrc:/scene/settings-arrow.svg" }
                }
            }

            SettingsRow {
                objectName: "logoutRow"
                label: "退出登录"
                labelColor: "#F54D00"
                labelBold: true
                interactive: true
                scrollView: scroller
                enabled: Session.signedIn && !Auth.authBusy
                onActivated: Auth.signOut()
            }
            SettingsRow {
                objectName: "deleteAccountRow"
                label: "注销账号"
                labelColor: "#999999"
                visible: AppController.accountDeletionEntryVisible
            }
        }
    }
}
