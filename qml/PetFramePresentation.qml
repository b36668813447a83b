import QtQml

// What the pet window shows: the gaze atlas, the live video, the last presented frame (held
// between clips) or nothing. A desktop pet stays transparent while no frame is ready; the still
// photo is never shown since it may have an opaque background.
QtObject {
    property bool playable: false
    property bool frameReady: false
    property bool playbackFailed: false
    property bool mouseAtlas: false
    // Whether the atlas picture has been decoded (or failed to be): until then the last presented
    // frame stays on screen rather than an empty window.
    property bool mouseAtlasLoaded: true
    property bool staticFallbackAvailable: false
    property var resetGeneration: 0
    property bool hasPresentedVideoFrame: false

    readonly property bool showMouseAtlas: mouseAtlas && mouseAtlasLoaded
    readonly property bool showLiveVideo: !mouseAtlas && playable && frameReady && !playbackFailed
    readonly property bool showHeldVideo: !showMouseAtlas && !showLiveVideo && hasPresentedVideoFrame
    readonly property bool showStaticFallback: false

    function rememberPresentedFrame() {
        if (showLiveVideo)
            hasPresentedVideoFrame = true
    }

    onShowLiveVideoChanged: rememberPresentedFrame()
    onResetGenerationChanged: hasPresentedVideoFrame = false
    Component.onCompleted: rememberPresentedFrame()
}
