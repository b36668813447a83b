import QtQml

// Decides what a clip's end, an error or a stall of the pet window's playback leads to: a replay,
// an advance to the next clip, a retry (at most `maxRetryCount` per source) or a failure report.
QtObject {
    id: policy

    property bool looping: false
    property bool dragging: false
    property int maxRetryCount: 2
    property int retryCount: 0
    property bool attemptFailed: false
    property var sourceRevision: 0
    property var readyFrameRevision: -1
    property bool rawFrameReady: false
    property real progressWindowMs: 0
    property real minimumPosition: 0
    property real maximumPosition: 0

    readonly property bool frameReadyForCurrentSource: rawFrameReady && readyFrameRevision === sourceRevision

    signal replayRequested()
    signal retryRequested()
    signal advanceRequested()
    signal failureRequested()

    onSourceRevisionChanged: {
        retryCount = 0
        attemptFailed = false
    }

    function handleEndOfMedia() {
        if (looping && dragging)
            replayRequested()
        else
            advanceRequested()
    }

    function beginAttempt() {
        attemptFailed = false
        resetProgress()
    }

    function resetProgress() {
        progressWindowMs = 0
        minimumPosition = 0
        maximumPosition = 0
    }

    // True means "no stall seen": a verdict is given once per timeout window of samples.
    function observePositionProgress(position, duration, intervalMs, timeoutMs) {
        if (!(duration > 2 * intervalMs) || !isFinite(position))
            return true
        if (progressWindowMs === 0) {
            minimumPosition = position
            maximumPosition = position
        } else {
            minimumPosition = Math.min(minimumPosition, position)
            maximumPosition = Math.max(maximumPosition, position)
        }
        progressWindowMs += intervalMs
        if (progressWindowMs < timeoutMs)
            return true
        const span = maximumPosition - minimumPosition
        const required = Math.min(1000, 0.4 * duration)
        resetProgress()
        return span >= required
    }

    // Returns the log line of a counted failure, or "" when this attempt had failed already.
    function handlePlaybackError() {
        if (attemptFailed)
            return ""
        attemptFailed = true
        const line = "media_playback_failed revision=" + sourceRevision + " retry=" + retryCount
        console.warn(line)
        if (retryCount < maxRetryCount) {
            retryCount += 1
            retryRequested()
        } else {
            failureRequested()
        }
        return line
    }
}
