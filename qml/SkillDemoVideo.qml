import QtQuick

// The skill page's pet: two SkillVideo players, so that the clip the controller announces next
// (preloadSource) is decoded ahead and shown without a blank frame when its generation comes.
// A preload made at generation G is meant for generation G + 1. Every event is re-emitted with
// the demo's current generation.
Item {
    id: root

    property url source
    property url preloadSource
    property var generation: 0
    property bool active: visible
    property bool retainFrame: false
    property bool looping: false
    property bool hitTestingEnabled: false

    property url preparedSource
    property var preparedGeneration: -1
    property bool usingPrepared: false
    property url primaryPreloadSource
    property var primaryPreloadGeneration: -1
    property url failedPreloadSource
    property var failedPreloadGeneration: -1

    readonly property bool preparedMatches: String(root.preparedSource) !== ""
                                            && String(root.preparedSource) === String(root.source)
                                            && root.generation === root.preparedGeneration + 1
    readonly property bool primaryPreloadSet: String(root.primaryPreloadSource) !== ""
    readonly property bool primaryMatches: root.primaryPreloadSet
                                           && String(root.primaryPreloadSource) === String(root.source)
                                           && root.generation === root.primaryPreloadGeneration + 1
    readonly property bool frameReady: root.usingPrepared ? second.frameReady : first.frameReady
    readonly property var inputMask: root.usingPrepared ? second.inputMask : first.inputMask

    signal decoded(var generation)
    signal boundary(var generation)
    signal failed(var generation)
    // Either player took a new frame for drawing.
    signal frameTaken()

    function forgetPrepared() {
        root.preparedSource = ""
        root.preparedGeneration = -1
    }
    function forgetPrimaryPreload() {
        root.primaryPreloadSource = ""
        root.primaryPreloadGeneration = -1
    }
    function preloadFailedNow(clip) {
        return String(root.failedPreloadSource) === String(clip) && root.failedPreloadGeneration === root.generation
    }
    function promoteFirst() {
        root.usingPrepared = false
        root.forgetPrepared()
        root.decoded(root.generation)
    }

    function synchronize() {
        if (!root.active) {
            if (!root.retainFrame) {
                root.usingPrepared = false
                root.forgetPrepared()
                root.forgetPrimaryPreload()
            } else if (!root.usingPrepared) {
                root.forgetPrepared()
            }
            return
        }
        const preload = String(root.preloadSource)
        if (root.preparedMatches) {
            if (!root.usingPrepared && second.active && second.frameReady) {
                root.usingPrepared = true
                root.decoded(root.generation)
            }
            if (root.usingPrepared) {
                if (preload === "" || preload === String(root.source))
                    root.forgetPrimaryPreload()
                else if (!root.preloadFailedNow(preload)
                         && !(String(root.primaryPreloadSource) === preload
                              && root.primaryPreloadGeneration === root.generation)) {
                    root.primaryPreloadSource = root.preloadSource
                    root.primaryPreloadGeneration = root.generation
                }
            }
            return
        }
        if (root.usingPrepared && root.primaryMatches && first.frameReady) {
            root.promoteFirst()
            if (root.usingPrepared)
                return
        }
        if (root.primaryPreloadSet && !root.primaryMatches)
            root.forgetPrimaryPreload()
        if (root.usingPrepared)
            return
        if (preload === "" || preload === String(root.source))
            root.forgetPrepared()
        else if (root.preloadFailedNow(preload)
                 || (String(root.preparedSource) === preload && root.preparedGeneration === root.generation))
            return
        else {
            root.preparedSource = root.preloadSource
            root.preparedGeneration = root.generation
        }
    }

    function scheduleSynchronize() { Qt.callLater(root.synchronize) }
    onSourceChanged: scheduleSynchronize()
    onGenerationChanged: scheduleSynchronize()
    onPreloadSourceChanged: scheduleSynchronize()
    onActiveChanged: scheduleSynchronize()
    onRetainFrameChanged: scheduleSynchronize()
    Component.onCompleted: scheduleSynchronize()

    SkillVideo {
        id: first
        objectName: "skillDemoFirstPlayer"
        onFrameTaken: root.frameTaken()
        anchors.fill: parent
        source: root.primaryPreloadSet ? root.primaryPreloadSource : root.source
        generation: root.primaryPreloadSet ? root.primaryPreloadGeneration : root.generation
        active: root.active && (!root.preparedMatches || (root.usingPrepared && root.primaryPreloadSet))
        holdAtFirstFrame: root.primaryPreloadSet && (root.usingPrepared || !root.primaryMatches)
        visible: !root.usingPrepared
        hitTestingEnabled: root.hitTestingEnabled && !root.usingPrepared
        retainFrame: root.active || root.retainFrame
        looping: root.looping
        onDecoded: (generation) => {
            if (root.primaryPreloadSet && generation === root.primaryPreloadGeneration) {
                if (root.primaryMatches)
                    root.promoteFirst()
                return
            }
            if (!root.preparedMatches && generation === root.generation) {
                root.usingPrepared = false
                root.forgetPrepared()
                root.decoded(root.generation)
                root.scheduleSynchronize()
            }
        }
        onBoundary: (generation) => {
            if (root.usingPrepared || root.preparedMatches)
                return
            if (generation === root.generation
                    || (root.primaryMatches && generation === root.primaryPreloadGeneration))
                root.boundary(root.generation)
        }
        onFailed: (generation) => {
            if (root.primaryPreloadSet && generation === root.primaryPreloadGeneration) {
                if (root.primaryMatches) {
                    root.failed(root.generation)
                } else {
                    root.failedPreloadSource = root.primaryPreloadSource
                    root.failedPreloadGeneration = root.generation
                    root.forgetPrimaryPreload()
                }
                return
            }
            if (generation === root.generation && !root.preparedMatches)
                root.failed(root.generation)
        }
    }

    SkillVideo {
        id: second
        objectName: "skillDemoSecondPlayer"
        onFrameTaken: root.frameTaken()
        anchors.fill: parent
        source: root.preparedSource
        generation: root.preparedGeneration
        active: String(root.preparedSource) !== "" && root.active && (!root.usingPrepared || root.preparedMatches)
        holdAtFirstFrame: !root.usingPrepared || !root.preparedMatches
        visible: root.usingPrepared
        hitTestingEnabled: root.hitTestingEnabled && root.usingPrepared
        retainFrame: root.active || root.retainFrame
        looping: root.looping
        onDecoded: (generation) => {
            if (generation !== root.preparedGeneration || !root.preparedMatches)
                return
            if (root.usingPrepared) {
                root.decoded(root.generation)
            } else {
                root.usingPrepared = true
                root.decoded(root.generation)
                root.scheduleSynchronize()
            }
        }
        onBoundary: (generation) => {
            if (root.usingPrepared && root.preparedMatches && generation === root.preparedGeneration)
                root.boundary(root.generation)
        }
        onFailed: (generation) => {
            if (generation !== root.preparedGeneration)
                return
            if (root.usingPrepared && root.preparedMatches) {
                root.failed(root.generation)
            } else if (!root.usingPrepared) {
                root.failedPreloadSource = root.preparedSource
                root.failedPreloadGeneration = root.preparedGeneration
                root.forgetPrepared()
            }
        }
    }
}
