// Playback half of HomeSleepController: the clip of the current phase, frames, the first-frame
// watchdog, the body-bottom scan, the hit test and the desktop-restore handshake.
#include <features/HomeSleepController.h>

#include <features/ActivityMediaPlayer.h>

#include <foundation/DiagnosticLog.h>
#include <foundation/LogCategories.h>
#include <media/VideoFrameDelivery.h>
#include <media/VideoFrameImage.h>

#include <QVideoSink>

#include <cmath>

using namespace Qt::StringLiterals;

// Plays the clip of the controller's current phase. The return clip comes first, then the eat
// source for activity 2, then the first sleep source. playPhase stops any playback, rebinds frame
// delivery and arms a start timer. startStep loads the URL into the player, and tryStartPlayback
// plays it once the media status counts as loaded. Frame and attach generation counters make stale
// timer callbacks, frames and queued attaches do nothing after a stop or restart. handleFrame
// marks the presentation ready on the first valid frame, handleMediaStatus loops or finishes the
// phase at end of media, and mediaWatchdog ends or retries a stalled run.
QUrl HomeSleepController::currentPhaseUrl() const
{
    if (m_returnClipPlaying)
        return m_returnSource;
    if (m_activity == 2)
        return m_eatSource;
    return m_sleepSources.isEmpty() ? QUrl() : m_sleepSources.first();
}

void HomeSleepController::playPhase(bool retry)
{
    // Captured before stopPlayback because stopping emits changed, and a handler may start another
    // activity or delete the controller; both cases are checked right after the stop.
    const quint64 activityGeneration = m_activityGeneration;
    QPointer<HomeSleepController> self(this);
    stopPlayback();
    if (!self || activityGeneration != m_activityGeneration || !active() || !m_sink)
        return;
    // Bound after the stop, because stopPlayback resets the delivery and bumps m_frameGeneration,
    // so the new delivery captures the new generation.
    bindFrameDelivery();
    // A fresh play re-arms the single first-frame retry; a retry keeps the flag set, so a second
    // first-frame timeout in mediaWatchdog finishes the run instead of retrying again.
    if (!retry)
        m_firstFrameRetried = false;
    // Both stamps start now, so the watchdog measures both the first-frame wait and the frame gap
    // from this start.
    m_lastFrameMs = m_playStartedMs = nowMs();
    if (quillorinMediaLog().isDebugEnabled())
        qCDebug(quillorinMediaLog).noquote() << DiagnosticLog::eventMessage(
            u"home_play"_s, m_activityOpId,
            {{u"phase"_s, phase()}, {u"retry"_s, retry}, {u"generation"_s, double(m_frameGeneration)}});
    // The callback carries both generations; if a stop or another playPhase runs before StartDelay
    // elapses, startStep sees a mismatch and returns.
    const quint64 frameGeneration = m_frameGeneration;
    m_startTimer->setCallback([this, activityGeneration, frameGeneration] {
        startStep(activityGeneration, frameGeneration);
    });
    m_startTimer->start(StartDelay);
    emit changed();
}

void HomeSleepController::startStep(quint64 activityGeneration, quint64 frameGeneration)
{
    // Re-evaluated after setSource as well, since loading a source can emit player signals that
    // re-enter this controller.
    const auto current = [&] {
        return activityGeneration == m_activityGeneration && frameGeneration == m_frameGeneration && active()
               && m_sink;
    };
    if (!current())
        return;
    const QUrl url = currentPhaseUrl();
    // For example, a sleep phase with an empty m_sleepSources list ends the activity as
    // resources_missing.
    if (url.isEmpty()) {
        finish(u"resources_missing"_s, false);
        return;
    }
    QPointer<HomeSleepController> self(this);
    // Only activity 1, outside the return clip, loops without end (-1); the eat and return clips
    // play once, and handleMediaStatus counts or finishes them.
    m_player->setLoops(m_activity == 1 && !m_returnClipPlaying ? -1 : 1);
    m_player->setSource(url);
    if (!self || !current())
        return;
    m_player->setVideoSink(m_sink);
    // The start is only marked pending; it happens here if the source is already loaded, or later
    // when handleMediaStatus calls tryStartPlayback on a status change.
    m_startPending = true;
    tryStartPlayback();
}

void HomeSleepController::tryStartPlayback()
{
    const int status = m_player->mediaStatus();
    // EndOfMedia also counts as loaded, and the position is reset to 0 before play below, so an
    // ended source starts again from its beginning.
    const bool loaded = status == ActivityMediaPlayer::Loaded || status == ActivityMediaPlayer::Buffering
                        || status == ActivityMediaPlayer::Buffered || status == ActivityMediaPlayer::EndOfMedia;
    if (!m_startPending || m_stoppingPlayback || !active() || !m_sink || m_player->videoSink() != m_sink
        || !loaded)
        return;
    // Cleared before play so that a status signal raised during play cannot start the clip a
    // second time.
    m_startPending = false;
    m_player->setPosition(0);
    m_player->play();
}

void HomeSleepController::stopPlayback()
{
    // Nested calls, for example from a changed handler, return at once while the outer stop is
    // still running.
    if (m_stopping)
        return;
    m_stopping = true;
    QPointer<HomeSleepController> self(this);
    // Bumping the generation makes any pending start callback, and any frame still queued by the
    // old delivery, do nothing.
    ++m_frameGeneration;
    m_frameDelivery.reset();
    m_startPending = false;
    m_stoppingPlayback = true;
    m_presentationReady = false;
    m_lastFrame = QVideoFrame();
    m_frameImage = QImage();
    if (!m_destroying)
        emit changed();
    // A changed handler may have deleted the controller; no member may be touched after that.
    if (!self)
        return;
    // The sink is blanked only once no player feeds it any more.
    m_player->unload();
    if (m_sink)
        m_sink->setVideoFrame(QVideoFrame());
    m_stoppingPlayback = false;
    m_stopping = false;
}

void HomeSleepController::bindFrameDelivery()
{
    m_frameDelivery.reset();
    if (!m_sink)
        return;
    // Each delivery is tied to the generation current when it is bound, and handleFrame drops
    // frames from any other generation.
    const quint64 generation = m_frameGeneration;
    m_frameDelivery = std::make_unique<VideoFrameDelivery>(
        this, m_sink, [this, generation](const QVideoFrame &frame) { handleFrame(frame, generation); });
}

// Scans rows from the bottom up over the right half of the image, two columns in from the middle
// and the edge, for the first row with a run of consecutive pixels whose red exceeds 32. It stores
// that row's lower edge as a fraction of the height. The run is 0.25% of the width with a minimum
// of 3: width 1000 gives ceil(2.5)=3 and width 1920 gives ceil(4.8)=5. A hit on row 539 of 720
// stores 540/720=0.75; with no hit the stored value is left unchanged.
void HomeSleepController::measureBodyBottom(const QImage &image)
{
    const int width = image.width();
    const int height = image.height();
    if (width <= 0 || height <= 0)
        return;
    const int runLength = std::max(3, int(std::ceil(width * 0.5 * 0.005)));
    for (int row = height - 1; row >= 0; --row) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(row));
        int count = 0;
        for (int column = width / 2 + 2; column < width - 2; ++column) {
            if (qRed(line[column]) > 32) {
                if (++count >= runLength) {
                    m_sleepBodyBottom = double(row + 1) / height;
                    return;
                }
            } else {
                count = 0;
            }
        }
    }
}

void HomeSleepController::handleFrame(const QVideoFrame &frame, quint64 frameGeneration)
{
    // Frames from an older generation are dropped, as are frames that arrive while stopping,
    // returning, or in activity 0 without the return clip.
    if (frameGeneration != m_frameGeneration || m_stoppingPlayback || m_returning
        || (m_activity == 0 && !m_returnClipPlaying))
        return;
    if (m_player->source().isEmpty() || !frame.isValid())
        return;
    m_lastFrameMs = nowMs();
    // Every valid frame refreshes the watchdog stamp and the kept frame; the cached image is
    // dropped so that containsSleepBody converts the newest frame when it needs it.
    m_lastFrame = frame;
    m_frameImage = QImage();
    if (m_presentationReady)
        return;
    // Defaults to the full height, which is what remains while eating (no scan) or when the scan
    // finds no row.
    m_sleepBodyBottom = 1.0;
    if (!m_eating) {
        m_frameImage = videoFrameToImage(frame);
        measureBodyBottom(m_frameImage);
    }
    m_presentationReady = true;
    m_hasFrame = true;
    QPointer<HomeSleepController> self(this);
    // Skill-away state is saved once, on the first frame of a non-return clip; for activity 1 the
    // deadline counts from this frame, not from the play call.
    if (m_skillAway && !m_awayPersisted && !m_returnClipPlaying) {
        m_awayPersisted = true;
        if (m_activity == 1)
            m_deadlineMs = nowMs() + SkillAwaySleepLength;
        if (!persistSkillAway()) {
            diagnostic(u"skill_away_save_failed"_s, {}, true, false);
            finish(u"save_failed"_s, true);
            // finish may have deleted the controller, so unavailable is emitted only if it still
            // exists.
            if (self)
                emit unavailable();
            return;
        }
    }
    // The elapsed time is clamped to zero in case the clock reads earlier than the start stamp.
    diagnostic(u"home_first_frame"_s, {{u"elapsed_ms"_s, double(std::max<qint64>(0, nowMs() - m_playStartedMs))}},
               false, false);
    emit changed();
}

void HomeSleepController::handleMediaStatus(int status)
{
    if (m_stoppingPlayback || m_returning || (m_activity == 0 && !m_returnClipPlaying))
        return;
    // Each status change also retries a start that is still pending.
    tryStartPlayback();
    // Only an end of media after a presented frame moves the phase on; an end before any frame is
    // ignored here.
    if (status != ActivityMediaPlayer::EndOfMedia || !m_presentationReady)
        return;
    if (m_returnClipPlaying) {
        m_returnClipPlaying = false;
        finish(m_exitTrigger, true);
        return;
    }
    if (m_activity == 2) {
        // The eat clip plays until m_playCount reaches 2; that end sets activity 0 and falls
        // through to finish.
        if (++m_playCount != 2) {
            playPhase(false);
            return;
        }
        m_activity = 0;
    } else if (m_activity == 1) {
        playPhase(false);
        return;
    }
    if (m_activity == 0) {
        // Eating ends as video_complete; otherwise finish receives a copy of the pending trigger,
        // not a reference to the member.
        if (m_eating)
            finish(u"video_complete"_s, true);
        else
            finish(QString(m_pendingTrigger), true);
    }
}

void HomeSleepController::handleError(int error, const QString &text)
{
    // Errors raised while inactive or while stopping are ignored.
    if (!active() || m_stoppingPlayback)
        return;
    QPointer<HomeSleepController> self(this);
    diagnostic(u"home_media_error"_s, {{u"error"_s, error}, {u"detail"_s, text}}, true, false);
    finish(u"media_error"_s, true);
    if (self)
        emit unavailable();
}

void HomeSleepController::mediaWatchdog()
{
    QPointer<HomeSleepController> self(this);
    // dt is the time since the last frame, or since the play start if no frame has arrived yet.
    const qint64 dt = nowMs() - m_lastFrameMs;
    if (!m_sink || dt > FrameGapLimit) {
        finish(u"media_timeout"_s, true);
        if (self)
            emit unavailable();
        return;
    }
    // After the first frame only the gap limit above applies; before it, the phase waits
    // FirstFrameWait, then replays once with retry set.
    if (m_presentationReady || dt <= FirstFrameWait)
        return;
    if (m_firstFrameRetried) {
        finish(u"first_frame_timeout"_s, true);
        if (self)
            emit unavailable();
        return;
    }
    diagnostic(u"home_first_frame_retry"_s, {{u"wait_ms"_s, double(dt)}}, true, false);
    m_firstFrameRetried = true;
    playPhase(true);
}

void HomeSleepController::attachSink(QObject *object)
{
    if (m_destroying || m_exiting)
        return;
    // qobject_cast yields null for any object that is not a QVideoSink, and null is then handled
    // as detaching the sink.
    QVideoSink *sink = qobject_cast<QVideoSink *>(object);
    // Every call takes a new generation, so of several attaches queued below only the latest takes
    // effect.
    const quint64 attachGeneration = ++m_attachGeneration;
    // During a stop or finish the attach is deferred to the event loop; the QPointer turns a sink
    // destroyed in the meantime into null.
    if (m_stopping || m_finishing) {
        QPointer<QVideoSink> guarded(sink);
        QMetaObject::invokeMethod(
            this,
            [this, guarded, attachGeneration] {
                if (attachGeneration == m_attachGeneration)
                    attachSink(guarded.data());
            },
            Qt::QueuedConnection);
        return;
    }
    if (sink == m_sink.data() && sink == m_player->videoSink())
        return;
    if (sink == m_sink.data() && !sink)
        return;
    QPointer<HomeSleepController> self(this);
    m_frameDelivery.reset();
    // Replacing the sink cancels a running activity; finish can re-enter attachSink or delete the
    // controller, hence the checks that follow.
    if (active())
        finish(u"cancelled"_s, true);
    if (!self || attachGeneration != m_attachGeneration)
        return;
    // The destroyed watch on the old sink is dropped before the new sink is stored, so only the
    // current sink can clear m_sink.
    disconnect(m_sinkDestroyedConnection);
    m_sink = sink;
    if (sink)
        m_sinkDestroyedConnection = connect(sink, &QObject::destroyed, this, &HomeSleepController::sinkDestroyed);
    m_player->setVideoSink(sink);
    if (attachGeneration == m_attachGeneration && sink)
        bindFrameDelivery();
}

void HomeSleepController::sinkDestroyed()
{
    m_frameDelivery.reset();
    m_sink = nullptr;
    // While exiting, a lost sink does not trigger another finish.
    if (active() && !m_exiting)
        finish(u"cancelled"_s, true);
}

// The point is normalised to [0,1) and maps onto the right half of the frame image, with the same
// red threshold as measureBodyBottom. For a 1280x720 frame, half is 640, so x=0.5 gives column 320
// and reads pixel 960 on row int(720*y). Columns within two of either edge of that half miss. The
// image is converted from the last frame on demand and cached until the next frame.
bool HomeSleepController::containsSleepBody(const QPointF &point)
{
    if (!active() || !m_presentationReady)
        return false;
    const double x = point.x();
    const double y = point.y();
    if (!std::isfinite(x) || !std::isfinite(y) || x < 0 || x >= 1 || y < 0 || y >= 1)
        return false;
    if (m_frameImage.isNull())
        m_frameImage = videoFrameToImage(m_lastFrame);
    if (m_frameImage.isNull())
        return false;
    const int half = m_frameImage.width() / 2;
    const int column = int(half * x);
    const int row = int(m_frameImage.height() * y);
    if (!(column > 1 && column < half - 2))
        return false;
    return qRed(m_frameImage.pixel(half + column, row)) > 32;
}

void HomeSleepController::completeDesktopRestore()
{
    // Acts only while a restore is pending; clearing the flag makes later calls do nothing until
    // another restore starts.
    if (!m_restoringDesktop)
        return;
    diagnostic(u"home_desktop_restored"_s, {{u"elapsed_ms"_s, double(std::max<qint64>(0, nowMs() - m_restoreStartedMs))}},
               false, false);
    m_restoringDesktop = false;
    m_restoreStartedMs = 0;
    m_tickTimer->stop();
    emit changed();
}
