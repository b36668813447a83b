import QtQuick
import Pawsel.Client
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QtQuick.Dialogs
import Qt5Compat.GraphicalEffects
import Pawsel.Application

// The program registers "Pawsel.Application" at run time; the linter cannot see its types.
// qmllint disable unqualified

// The wallpaper page: the current theme's weekly drop, the library grid, the preview and the
// automatic-wallpaper switch, over the blurred room of the pet home. It reads `Wallpaper`,
// `AppSettings`, `Session` and `PetProfiles`.
Item {
    id: page

    property int previewIndex: -1
    property string previewWallpaperId: ""
    property string previewPresentationState: "desktop"
    property url previewMobileWallpaperSource: ""
    property bool previewMobileRequestPending: false
    property url exportSource: ""

    readonly property bool hasCustomPet: {
        const profile = PetProfiles.currentProfile
        if (profile && String(profile.id || "").length > 0
                && String(profile.avatarStatus || "").toLowerCase() === "success")
            return true
        return String(Session.currentPetId || "").length > 0
    }
    readonly property bool autoEnabled: AppSettings.autoWallpaperEnabled
    readonly property string autoFrequency: AppSettings.autoWallpaperFrequency
    readonly property bool backendThemePresent: Wallpaper.currentThemeVisible || Wallpaper.currentThemeItems.length > 0
                                                 || Wallpaper.currentThemeName.length > 0
    readonly property bool weeklyDropVisible: hasCustomPet && backendThemePresent
    readonly property int libraryCardCount: hasCustomPet ? Wallpaper.ordinaryItems.length
                                                         : Math.min(Wallpaper.builtinWallpaperCount,
                                                                    Wallpaper.ordinaryItems.length)
    readonly property var displayedPreviewItems: {
        const items = []
        if (weeklyDropVisible) {
            for (const item of Wallpaper.currentThemeItems)
                if (isPreviewable(item))
                    items.push(item)
        }
        const ordinary = Wallpaper.ordinaryItems
        for (let i = 0; i < libraryCardCount && i < ordinary.length; ++i)
            if (isPreviewable(ordinary[i]))
                items.push(ordinary[i])
        return items
    }
    readonly property var currentPreviewItem: previewIndex >= 0 && previewIndex < displayedPreviewItems.length
                                              ? displayedPreviewItems[previewIndex] : null
    readonly property string currentPreviewSource: currentPreviewItem ? currentPreviewItem.source : ""
    readonly property string currentMobileStatus: currentPreviewItem && currentPreviewItem.mobileStatus
                                                  ? currentPreviewItem.mobileStatus : "not_generated"
    readonly property real bodyWidth: Math.max(0, width - 152 - 35)
    readonly property alias previewOpen: preview.opened

    signal requestPetGeneration()

    function isPreviewable(item) {
        if (!item)
            return false
        const status = item.status ? item.status : "ready"
        return status === "ready" && Wallpaper.wallpaperSourceUsable(item.source || "")
    }

    // The position of a card among the displayed preview items, or -1 when it cannot be opened.
    function displayedPreviewIndexFor(group, index) {
        let count = 0
        if (weeklyDropVisible) {
            const theme = Wallpaper.currentThemeItems
            for (let i = 0; i < theme.length; ++i) {
                const ok = isPreviewable(theme[i])
                if (group === "theme" && i === index)
                    return ok ? count : -1
                if (ok)
                    ++count
            }
        }
        const ordinary = Wallpaper.ordinaryItems
        for (let j = 0; j < libraryCardCount && j < ordinary.length; ++j) {
            const ok = isPreviewable(ordinary[j])
            if (group === "ordinary" && j === index)
                return ok ? count : -1
            if (ok)
                ++count
        }
        return -1
    }

    function selectPreviewIndex(index) {
        previewIndex = index
        const item = displayedPreviewItems[index]
        previewWallpaperId = item ? String(item.id) : ""
        if (item && item.mobileStatus === "ready" && String(item.mobileSource || "").length > 0) {
            previewPresentationState = "mobile-generated"
            previewMobileWallpaperSource = item.mobileSource
        } else {
            previewPresentationState = "desktop"
            previewMobileWallpaperSource = ""
        }
        previewMobileRequestPending = false
    }

    function openPreview(index) {
        if (index < 0 || index >= displayedPreviewItems.length
                || !Wallpaper.wallpaperSourceUsable(displayedPreviewItems[index].source))
            return false
        selectPreviewIndex(index)
        preview.open()
        Wallpaper.recordPreviewSelected(String(displayedPreviewItems[index].id), index + 1)
        return true
    }

    function requestPreviewIndex(index) {
        if (!preview.visible || index === previewIndex || index < 0 || index >= displayedPreviewItems.length)
            return
        selectPreviewIndex(index)
        Wallpaper.recordPreviewSelected(previewWallpaperId, index + 1)
    }

    function closePreview() {
        if (preview.opened)
            preview.close()
        resetPreview()
    }

    function resetPreview() {
        previewIndex = -1
        previewWallpaperId = ""
        previewPresentationState = "desktop"
        previewMobileWallpaperSource = ""
        previewMobileRequestPending = false
        exportSource = ""
    }

    function pad(number) {
        return number < 10 ? "0" + number : String(number)
    }

    // The name the save dialog suggests for an item's desktop or phone image.
    function suggestedSaveName(item, phone, now) {
        let identity = item ? String(item.wallpaperId || "") : ""
        if (identity.length === 0 && item)
            identity = String(item.id || "")
        identity = identity.replace(/[^A-Za-z0-9._-]+/g, "_").replace(/^_+|_+$/g, "")
        const when = now || new Date()
        let name = identity.length > 0
                ? "wallpaper_" + identity
                : "悬宠壁纸_" + when.getFullYear() + pad(when.getMonth() + 1) + pad(when.getDate()) + "_"
                  + pad(when.getHours()) + pad(when.getMinutes()) + pad(when.getSeconds())
        if (phone)
            name += "_mobile"
        return name + ".png"
    }

    function openSaveDialog(source, phone) {
        exportSource = source
        const startFolder = FileDialogSupport.startFolder("save")
        let folder = String(startFolder)
        saveDialogLoader.active = true
        const dialog = saveDialogLoader.item
        if (!dialog)
            return
        dialog.currentFolder = startFolder
        if (!folder.endsWith("/"))
            folder += "/"
        dialog.selectedFile = folder + suggestedSaveName(currentPreviewItem, phone)
        dialog.openChecked()
    }

    function libraryChanged() {
        if (!preview.visible)
            return
        const items = displayedPreviewItems
        let found = -1
        for (let i = 0; i < items.length; ++i) {
            if (String(items[i].id) === previewWallpaperId) {
                found = i
                break
            }
        }
        if (found < 0) {
            closePreview()
            return
        }
        previewIndex = found
        const item = items[found]
        if (item.mobileStatus === "ready" && String(item.mobileSource || "").length > 0) {
            previewMobileWallpaperSource = item.mobileSource
            previewMobileRequestPending = false
            if (previewPresentationState === "desktop")
                previewPresentationState = "mobile-generated"
        }
        if (item.mobileStatus === "generating" || item.mobileStatus === "downloading")
            previewMobileRequestPending = true
    }

    Connections {
        target: Wallpaper
        function onWallpaperLibraryChanged() { page.libraryChanged() }
        function onMobileWallpaperReady(wallpaperId, source) {
            if (wallpaperId !== page.previewWallpaperId)
                return
            page.previewMobileWallpaperSource = source
            page.previewMobileRequestPending = false
            page.previewPresentationState = "mobile-generated"
        }
        function onMobileWallpaperRequestFailed(wallpaperId) {
            if (wallpaperId === page.previewWallpaperId)
                page.previewMobileRequestPending = false
        }
    }
    Connections {
        target: Session
        function onAccountChanged() { page.closePreview() }
    }
    Connections {
        target: AppSettings
        function onSelectedPetIdChanged() { page.closePreview() }
    }

    Rectangle {
        id: backdropShape
        x: 120
        width: Math.max(0, parent.width - 120)
        height: parent.height
        radius: 24
        visible: false
    }

    // The pet's room behind the page: rendered into a 96 x 64 texture, blurred, under a dark veil.
    Item {
        id: backdrop
        objectName: "wallpaperBackdrop"
        x: 120
        width: Math.max(0, parent.width - 120)
        height: parent.height
        clip: true
        // Rounded like the veil over it.
        layer.enabled: !(GraphicsInfo.api === GraphicsInfo.Software || RenderingEnvironment.softwareRasterizer)
        layer.effect: OpacityMask {
            maskSource: backdropShape
        }

        PetRoomScene {
            id: backdropRoom
            x: -177
            y: -10
            width: Math.max(1073, backdrop.width + 177)
            height: 715
            interactive: false
            crop: false
            // Qt Quick's software renderer takes no copy of a room whose furniture keeps pictures
            // of its own (the copy stays empty); this room stands still, so nothing is lost.
            furnitureCached: RenderingEnvironment.softwareRasterizer && GraphicsInfo.api !== GraphicsInfo.Software
        }
        ShaderEffectSource {
            id: backdropTexture
            objectName: "wallpaperBackdropTexture"
            x: backdropRoom.x
            y: backdropRoom.y
            width: backdropRoom.width
            height: backdropRoom.height
            sourceItem: backdropRoom
            hideSource: true
            textureSize: Qt.size(96, 64)
            smooth: true
            // The software renderer draws no shader effects: the stretched small texture stands in.
            visible: GraphicsInfo.api === GraphicsInfo.Software || RenderingEnvironment.softwareRasterizer
        }
        FastBlur {
            objectName: "wallpaperBackdropBlur"
            anchors.fill: backdropTexture
            source: backdropTexture
            radius: 32
            visible: !(GraphicsInfo.api === GraphicsInfo.Software || RenderingEnvironment.softwareRasterizer)
        }
        Rectangle {
            anchors.fill: parent
            radius: 24
            color: "#80000000"
        }
    }

    Item {
        x: 152
        y: 32
        width: page.bodyWidth
        height: 48
        Text {
            text: "专属萌宠壁纸"
            font.pixelSize: 22
            font.weight: Font.DemiBold
            color: "white"
        }
        Row {
            y: 30
            spacing: 8
            Text { text: "点击任意壁纸放大预览"; font.pixelSize: 12; color: "#99FFFFFF" }
            Text { text: "*内容由 AI 生成"; font.pixelSize: 12; color: "#99FFFFFF" }
        }
        AutoWallpaperControls {
            anchors.right: parent.right
            autoEnabled: page.autoEnabled
            frequency: page.autoFrequency
            onAutoToggled: enabled => {
                AppSettings.autoWallpaperEnabled = enabled
                Wallpaper.recordAutoToggle(enabled, page.autoFrequency)
            }
            onFrequencySelected: value => AppSettings.autoWallpaperFrequency = value
        }
    }

    Component {
        id: weeklyDrop
        Rectangle {
            readonly property bool hasDescription: Wallpaper.currentThemeDescription.length > 0
            readonly property real gridTop: hasDescription ? 116 : 94
            readonly property real cardWidth: (page.bodyWidth - 2 * 24 - 2 * 16) / 3
            readonly property real cardHeight: cardWidth * 9 / 16
            readonly property int rows: Math.ceil(Wallpaper.currentThemeItems.length / 3)
            readonly property bool customColours: Wallpaper.currentThemeBackgroundColorTop.length > 0
                                                  || Wallpaper.currentThemeBackgroundColorBottom.length > 0
            width: page.bodyWidth
            height: gridTop + rows * cardHeight + Math.max(0, rows - 1) * 16 + 24
            radius: 16
            property Gradient themeGradient: Gradient {
                GradientStop {
                    position: 0
                    color: Wallpaper.currentThemeBackgroundColorTop.length > 0
                           ? Wallpaper.currentThemeBackgroundColorTop : "#FFAFA2"
                }
                GradientStop {
                    position: 1
                    color: Wallpaper.currentThemeBackgroundColorBottom.length > 0
                           ? Wallpaper.currentThemeBackgroundColorBottom : "#FFFFFF"
                }
            }
            property Gradient defaultGradient: Gradient {
                GradientStop { position: 0.13953; color: "#FFAFA2" }
                GradientStop { position: 0.29352; color: "#FFE0D2" }
                GradientStop { position: 1; color: "#FFFFFF" }
            }
            gradient: customColours ? themeGradient : defaultGradient
            Text {
                x: 24; y: 24
                text: Wallpaper.currentThemeIntroLabel.length > 0 ? Wallpaper.currentThemeIntroLabel : "加载中..."
                font.pixelSize: 12; font.weight: Font.DemiBold
                color: Wallpaper.currentThemeForegroundTextColor
            }
            Text {
                x: 24; y: 50
                text: Wallpaper.currentThemeName
                font.pixelSize: 24; font.weight: Font.DemiBold
                color: Wallpaper.currentThemeForegroundTextColor
            }
            Text {
                x: 24; y: 82
                visible: parent.hasDescription
                text: Wallpaper.currentThemeDescription
                font.pixelSize: 12
                opacity: Wallpaper.currentThemeForegroundTextOpacity
                color: Wallpaper.currentThemeForegroundTextColor
            }
            Repeater {
                model: Wallpaper.currentThemeItems
                delegate: WallpaperCard {
                    required property var modelData
                    required property int index
                    x: 24 + (index % 3) * (parent.cardWidth + 16)
                    y: parent.gridTop + Math.floor(index / 3) * (parent.cardHeight + 16)
                    width: parent.cardWidth
                    height: parent.cardHeight
                    cardRadius: 8
                    cardColor: "#E1D0CC"
                    wallpaperItem: modelData
                    sourceIndex: page.displayedPreviewIndexFor("theme", index)
                    onPreviewRequested: position => page.openPreview(position)
                }
            }
        }
    }

    Component {
        id: libraryHeader
        Item {
            objectName: "weeklyDropHeader"
            width: page.bodyWidth
            height: dropLoader.item ? dropLoader.item.height + 24 : 0
            Loader {
                id: dropLoader
                active: page.weeklyDropVisible
                sourceComponent: weeklyDrop
            }
        }
    }

    Component {
        id: libraryFooter
        Item { height: 24 }
    }

    ListView {
        id: library
        objectName: "wallpaperLibrary"
        x: 152
        y: 100
        width: page.bodyWidth
        height: page.height - 100
        clip: true
        visible: page.hasCustomPet && !Wallpaper.catalogLoading
                 && (Wallpaper.catalogAvailable || Wallpaper.catalogError.length === 0)
        readonly property real cardWidth: (page.bodyWidth - 32) / 3
        readonly property real cardHeight: cardWidth * 9 / 16
        cacheBuffer: cardHeight + 16
        spacing: 16
        header: libraryHeader
        footer: libraryFooter
        model: Math.ceil(page.libraryCardCount / 3)
        delegate: Row {
            id: libraryRow
            required property int index
            spacing: 16
            Repeater {
                model: Math.min(3, page.libraryCardCount - libraryRow.index * 3)
                delegate: WallpaperCard {
                    required property int index
                    readonly property int itemIndex: libraryRow.index * 3 + index
                    width: library.cardWidth
                    height: library.cardHeight
                    wallpaperItem: Wallpaper.ordinaryItems[itemIndex]
                    sourceIndex: page.displayedPreviewIndexFor("ordinary", itemIndex)
                    onPreviewRequested: position => page.openPreview(position)
                }
            }
        }
        // In the page's margin, 12 px from its right edge, clear of the cards.
        ScrollBar.vertical: ScrollBar {
            objectName: "wallpaperLibraryScrollBar"
            parent: page
            x: page.width - 12 - width
            y: library.y
            width: 6
            height: library.height
            padding: 0
            minimumSize: 0.12
            policy: ScrollBar.AsNeeded
            // Its handle is always drawn: with nothing to scroll it would be a line down the edge.
            visible: library.visible && library.contentHeight > library.height
            contentItem: Rectangle {
                radius: 3
                color: parent.pressed ? "#D9FFFFFF" : (parent.hovered ? "#B3FFFFFF" : "#80FFFFFF")
                Behavior on color { ColorAnimation { duration: 120 } }
            }
        }
    }

    Item {
        visible: !page.hasCustomPet
        Rectangle {
            objectName: "petGenerationInvite"
            x: 152
            y: 100
            width: page.bodyWidth
            height: 94
            radius: 16
            color: "#FFB60A"
            Text {
                x: 24; y: 24
                text: "生成数字宠物，让它拥有自己的专属壁纸"
                font.pixelSize: 24; font.weight: Font.DemiBold; color: "white"
            }
            Text {
                x: 24; y: 56
                text: "完成宠物数字形象生成后，我们会为它生成专属壁纸"
                font.pixelSize: 12; color: "white"
            }
            Rectangle {
                objectName: "petGenerationButton"
                anchors.right: parent.right
                anchors.rightMargin: 24
                y: 27
                width: 146
                height: 40
                radius: 20
                color: inviteArea.containsMouse ? "#FFF5EF" : "white"
                scale: inviteArea.containsMouse ? 1.02 : 1
                Behavior on color { ColorAnimation { duration: 120 } }
                Behavior on scale { NumberAnimation { duration: 140 } }
                Text {
                    anchors.centerIn: parent
                    text: "生成数字宠物"
                    font.pixelSize: 16; font.weight: Font.DemiBold; color: "#B16F36"
                }
                MouseArea {
                    id: inviteArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: page.requestPetGeneration()
                }
            }
        }
        Row {
            x: 152
            y: 218
            spacing: 16
            Repeater {
                model: page.libraryCardCount
                delegate: WallpaperCard {
                    required property int index
                    width: (page.bodyWidth - 32) / 3
                    height: width * 9 / 16
                    wallpaperItem: Wallpaper.ordinaryItems[index]
                    sourceIndex: page.displayedPreviewIndexFor("ordinary", index)
                    onPreviewRequested: position => page.openPreview(position)
                }
            }
        }
    }

    Item {
        objectName: "catalogOverlay"
        anchors.fill: parent
        visible: page.hasCustomPet && (Wallpaper.catalogLoading
                                       || (!Wallpaper.catalogAvailable && Wallpaper.catalogError.length > 0))
        // Busy indicator: an orange arc turning once a second.
        Item {
            objectName: "catalogBusy"
            anchors.centerIn: parent
            width: 40
            height: 40
            visible: Wallpaper.catalogLoading
            Rectangle {
                anchors.fill: parent
                radius: 20
                color: "transparent"
                border.width: 4
                border.color: "#40FF4A00"
            }
            Rectangle {
                width: 8
                height: 8
                radius: 4
                x: 16
                y: 0
                color: "#FF4A00"
            }
            RotationAnimation on rotation {
                from: 0
                to: 360
                duration: 1000
                loops: Animation.Infinite
                running: Wallpaper.catalogLoading && page.visible && page.WindowExposure.shown
            }
        }
        Column {
            anchors.centerIn: parent
            spacing: 16
            visible: !Wallpaper.catalogLoading
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: Wallpaper.catalogError
                font.pixelSize: 14
                color: "white"
            }
            Rectangle {
                objectName: "catalogRetry"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 104
                height: 36
                radius: 18
                color: retryArea.containsMouse ? "#FF6728" : "#FF4A00"
                Text {
                    anchors.centerIn: parent
                    text: "重新加载"
                    font.pixelSize: 14; font.weight: Font.DemiBold; color: "white"
                }
                MouseArea {
                    id: retryArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: Wallpaper.refreshCatalog()
                }
            }
        }
    }

    WallpaperPreviewDialog {
        id: preview
        previewIndex: page.previewIndex
        previewCount: page.displayedPreviewItems.length
        presentationState: page.previewPresentationState
        desktopSource: page.currentPreviewSource
        mobileSource: String(page.previewMobileWallpaperSource)
        mobileStatus: page.currentMobileStatus
        mobileRequestPending: page.previewMobileRequestPending
        onPreviewIndexRequested: index => page.requestPreviewIndex(index)
        onResetRequested: page.resetPreview()
        onApplyDesktopRequested: Wallpaper.applyWallpaper(page.currentPreviewSource)
        onDownloadDesktopRequested: page.openSaveDialog(page.currentPreviewSource, false)
        onMobileActionRequested: {
            page.previewMobileRequestPending = true
            Wallpaper.requestMobileWallpaperById(page.previewWallpaperId)
        }
        onShowMobileRequested: page.previewPresentationState = "mobile"
        onShowDesktopRequested: page.previewPresentationState = "mobile-generated"
        onDownloadMobileRequested: page.openSaveDialog(String(page.previewMobileWallpaperSource), true)
    }

    // The system save dialog, created the first time it is needed.
    Loader {
        id: saveDialogLoader
        active: false
        sourceComponent: saveDialogComponent
    }

    Component {
        id: saveDialogComponent
        PawselFileDialog {
        title: "保存壁纸"
        folderKind: "save"
        fileMode: FileDialog.SaveFile
        acceptLabel: "保存"
        rejectLabel: "取消"
        defaultSuffix: "png"
        nameFilters: ["PNG 图片 (*.png)", "JPEG 图片 (*.jpg *.jpeg)"]
        onAccepted: Wallpaper.exportWallpaper(String(page.exportSource), String(selectedFile))
        onUnavailable: message => saveDialogToast.show(message, 4000)
        }
    }

    // Above the preview, which lives in the window's overlay.
    PawselToast {
        id: saveDialogToast
        objectName: "saveDialogToast"
        textObjectName: "saveDialogToastText"
        parent: T.Overlay.overlay
        z: 10000
    }
}
