pragma Singleton
import QtQuick

// Stand-in of the wallpaper service `Wallpaper`: the presentation lists as the test sets them, and
// a record of the calls.
QtObject {
    property var wallpaperSources: []
    property int builtinWallpaperCount: 3
    property var currentThemeItems: []
    property var ordinaryItems: []
    property var previewItems: []
    property bool currentThemeVisible: false
    property string currentThemeName: ""
    property string currentThemeDescription: ""
    property string currentThemeIntroLabel: ""
    property string currentThemeBackgroundColorTop: ""
    property string currentThemeBackgroundColorBottom: ""
    property string currentThemeForegroundTextColor: "#ffffff"
    property real currentThemeForegroundTextOpacity: 1
    property bool catalogLoading: false
    property bool catalogAvailable: true
    property string catalogError: ""
    property var selections: []
    property var mobileRequests: []
    property var applied: []
    property var exported: []
    property var autoToggles: []
    property int catalogRefreshes: 0
    signal wallpaperLibraryChanged()
    signal catalogStateChanged()
    signal mobileWallpaperReady(string wallpaperId, string source)
    signal mobileWallpaperRequestFailed(string wallpaperId)

    function reset() {
        wallpaperSources = []
        builtinWallpaperCount = 3
        currentThemeItems = []
        ordinaryItems = []
        previewItems = []
        currentThemeVisible = false
        currentThemeName = ""
        currentThemeDescription = ""
        currentThemeIntroLabel = ""
        currentThemeBackgroundColorTop = ""
        currentThemeBackgroundColorBottom = ""
        catalogLoading = false
        catalogAvailable = true
        catalogError = ""
        selections = []
        mobileRequests = []
        applied = []
        exported = []
        autoToggles = []
        catalogRefreshes = 0
    }
    function wallpaperSourceUsable(source) { return String(source).length > 0 }
    function recordPreviewSelected(id, position) { selections = selections.concat([id + "@" + position]) }
    function requestMobileWallpaperById(id) { mobileRequests = mobileRequests.concat([id]) }
    function applyWallpaper(source) {
        applied = applied.concat([String(source)])
        return true
    }
    function exportWallpaper(source, target) {
        exported = exported.concat([String(source) + ">" + String(target)])
        return true
    }
    function recordAutoToggle(enabled, frequency) { autoToggles = autoToggles.concat([enabled + ":" + frequency]) }
    function refreshCatalog() { catalogRefreshes += 1 }
}
