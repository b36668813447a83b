// The stretch session of WellnessController: clips, steps, frames, countdown, replay offer and
// the desktop-restore handshake.
#include <features/WellnessController.h>

#include <features/ActivityMediaPlayer.h>

#include "ActivityFiles.h"

#include <foundation/DiagnosticLog.h>
#include <foundation/LogCategories.h>
#include <media/PetFrameHitTest.h>
#include <media/PetInfo.h>
#include <media/PetMediaController.h>
#include <media/VideoFrameDelivery.h>
#include <media/VideoFrameImage.h>

#include <QFileInfo>
#include <QJsonDocument>
#include <QVideoSink>

#include <cmath>

using namespace Qt::StringLiterals;

using pawsel::activity::playableFile;

// m_destroying is set first so that start, cancel and the sink handlers return early. The signal
// blocker keeps stopPlayback's changed from reaching receivers during destruction.
WellnessController::~WellnessController()
{
    m_destroying = true;
    m_tickTimer->stop();
    m_frameDelivery.reset();
    disconnect(m_sinkDestroyedConnection);
    disconnect(m_player.get(), nullptr, this, nullptr);
    const QSignalBlocker blocker(this);
    m_state = WellnessSessionState::Idle;
    stopPlayback();
}

bool WellnessController::presentationVisible() const
{
    // A frame counts as visible only while its small/large mode matches the pet's current mode.
    return (playbackActive() || m_restoringDesktop) && m_frameReady && m_frameSmall == smallPet();
}

bool WellnessController::resourcesAvailable() const
{
    if (!m_ready || m_clips.size() != int(clipNames.size()))
        return false;
    // Every clip file must still be playable, not just present in the list.
    return std::all_of(m_clips.begin(), m_clips.end(), playableFile);
}

void WellnessController::refresh(const PetInfo &pet, const QString &packageDirectory)
{
    QPointer<WellnessController> self(this);
    // A pet or user change clears all clips and state before the new ids are taken.
    if (pet.id != m_petId || pet.userId != m_userId) {
        clear();
        if (!self)
            return;
        m_petId = pet.id;
        m_userId = pet.userId;
    }
    // Clips are never swapped during a session or a desktop restore.
    if (sessionActive() || m_restoringDesktop || m_petId.isEmpty() || m_userId.isEmpty())
        return;
    QJsonObject signatureEntries;
    QList<QUrl> clips;
    for (const char *name : clipNames) {
        const QString clip = QString::fromLatin1(name);
        const QJsonObject entry = pet.videos.value(clip).toObject();
        bool ok = true;
        // A clip needs non-empty "rgb", "alpha" and "mixed" entries. One missing or unresolvable
        // clip makes the whole set unready and cancels.
        for (const char *key : {"rgb", "alpha", "mixed"})
            ok = ok && !entry.value(QLatin1String(key)).toString().trimmed().isEmpty();
        const QUrl source = ok ? pawsel::activity::resolveSideBySideClip(packageDirectory, pet, clip) : QUrl();
        if (source.isEmpty()) {
            m_ready = false;
            m_clips.clear();
            m_resourceSignature.clear();
            cancel(u"resources_missing"_s);
            return;
        }
        signatureEntries.insert(clip, entry);
        clips.append(source);
    }
    // The signature is the package path plus the compact JSON of the entries. When it is unchanged
    // and the clips are ready, there is nothing to do.
    const QByteArray signature =
        packageDirectory.toUtf8() + QJsonDocument(signatureEntries).toJson(QJsonDocument::Compact);
    if (signature == m_resourceSignature && m_ready)
        return;
    const quint64 generation = m_playbackGeneration;
    cancel(u"resources_changed"_s);
    // cancel bumps m_playbackGeneration exactly once. A different value means a nested call ran
    // during the cancel, and this call yields to it.
    if (!self || m_playbackGeneration != generation + 1)
        return;
    m_resourceSignature = signature;
    m_clips = clips;
    m_ready = true;
    resetReminder();
    emit changed();
}

bool WellnessController::stillCurrent(const QPointer<WellnessController> &self, quint64 generation) const
{
    // Each playback step rechecks these conditions after any emit, because a receiver may cancel,
    // detach the sink or start another generation.
    return self && m_playbackGeneration == generation && m_ready && m_sink
           && m_state != WellnessSessionState::Idle && m_step <= 8;
}

void WellnessController::giveSinkEmptyFrame()
{
    if (m_sink)
        m_sink->setVideoFrame(QVideoFrame());
}

void WellnessController::start()
{
    if (m_destroying || m_cancelling || m_stopping)
        return;
    const QString operationId = DiagnosticLog::nextOperationId();
    const bool replayOffer = m_state == WellnessSessionState::ReplayOffer;
    // A session starts only with a sink, ready clips, no restore and no suppression. It needs the
    // feature enabled or a trial running, and either a pending invitation while idle or an open
    // replay offer.
    const bool accepted = m_sink && !m_restoringDesktop && (m_enabled || m_trialActive) && !m_suppressed
                          && (m_invitation || replayOffer) && m_ready
                          && (m_state == WellnessSessionState::Idle || replayOffer);
    if (!accepted) {
        qCInfo(quillorinInteractionLog).noquote() << DiagnosticLog::eventMessage(
            u"wellness_rejected"_s, operationId,
            {{u"sink"_s, !m_sink.isNull()}, {u"ready"_s, m_ready}, {u"restoring"_s, m_restoringDesktop},
             {u"enabled"_s, m_enabled}, {u"suppressed"_s, m_suppressed}, {u"invitation"_s, m_invitation},
             {u"phase"_s, phase()}});
        return;
    }
    m_state = WellnessSessionState::Starting;
    m_step = 0;
    // If no frame arrives before StartDeadline, runSessionTiming returns a Starting session to
    // idle.
    m_deadline = now() + StartDeadline;
    m_presentationStarted = false;
    m_countdownStarted = false;
    const quint64 generation = ++m_playbackGeneration;
    m_operationId = operationId;
    diagnostic(u"wellness_started"_s, {{u"replay"_s, replayOffer}}, false);
    m_exitReported = false;
    m_countdownStartedAt = 0;
    m_frameReady = false;
    // The sink is blanked so that the previous session's last frame does not show.
    giveSinkEmptyFrame();

    QPointer<WellnessController> self(this);
    if (!stillCurrent(self, generation))
        return;
    if (replayOffer) {
        // A replay counts up the repeat index. A fresh start resets it and closes the invitation
        // as "clicked", which keeps any trial flag.
        ++m_repeatIndex;
        report(u"rest_session_extend"_s, {{u"repeat_index"_s, m_repeatIndex}});
    } else {
        m_repeatIndex = 0;
        report(u"rest_prompt_click"_s);
        if (stillCurrent(self, generation))
            endInvitation(u"clicked"_s);
    }
    if (!stillCurrent(self, generation))
        return;
    // Clip files are checked on disk again, since they may have gone since refresh.
    for (const QUrl &clip : std::as_const(m_clips)) {
        if (!QFileInfo::exists(clip.toLocalFile())) {
            m_ready = false;
            m_resourceSignature.clear();
            cancel(u"resources_missing"_s);
            return;
        }
    }
    m_lastFrameAt = now();
    emit changed();
    if (stillCurrent(self, generation))
        playAction();
}

void WellnessController::playAction()
{
    if (m_destroying || m_cancelling || m_stopping || !m_ready || !m_sink
        || m_state == WellnessSessionState::Idle || m_step > 8)
        return;
    const quint64 generation = m_playbackGeneration;
    // Steps 0 to 8 map through actions to indexes into m_clips.
    const int index = WellnessSession::actions[size_t(m_step)];
    if (index < 0 || index >= m_clips.size()) {
        m_ready = false;
        m_resourceSignature.clear();
        cancel(u"resources_missing"_s);
        return;
    }
    m_lastFrameAt = m_stepStartedAt = now();
    // Stopping converts the last frame into a held image, which keeps hit testing working until
    // the new clip's first frame replaces it.
    stopPlayback();
    QPointer<WellnessController> self(this);
    const int step = m_step;
    // current() also requires the same step, so playback stops if a nested handler has already
    // advanced it.
    const auto current = [&] { return stillCurrent(self, generation) && m_step == step; };
    if (!current())
        return;
    if (quillorinMediaLog().isDebugEnabled())
        qCDebug(quillorinMediaLog).noquote() << DiagnosticLog::eventMessage(
            u"wellness_play"_s, m_operationId, {{u"action"_s, index}, {u"small_pet"_s, smallPet()}});
    emit changed();
    if (!current())
        return;
    m_player->setSource(m_clips.at(index));
    if (!current())
        return;
    m_player->setVideoSink(m_sink);
    if (!current())
        return;
    // Frame delivery is bound before play so the first frame of the clip is observed.
    bindFrameDelivery();
    m_player->play();
}

void WellnessController::bindFrameDelivery()
{
    if (!m_sink || m_destroying)
        return;
    const quint64 generation = ++m_frameDeliveryGeneration;
    m_frameDelivery.reset();
    // A callback from a replaced or reset delivery carries an old generation and is ignored.
    m_frameDelivery = std::make_unique<VideoFrameDelivery>(this, m_sink, [this, generation](const QVideoFrame &frame) {
        if (generation == m_frameDeliveryGeneration)
            observeFrame(frame);
    });
}

void WellnessController::observeFrame(const QVideoFrame &frame)
{
    if (m_destroying || m_cancelling || m_stopping || !frame.isValid() || m_state == WellnessSessionState::Idle
        || m_step > 8)
        return;
    // stopPlayback clears m_presentationReady, so this marks the first frame of each step.
    const bool firstOfStep = !m_presentationReady;
    m_lastFrame = frame;
    m_heldImage = QImage();
    m_presentationReady = true;
    m_frameReady = true;
    m_frameSmall = smallPet();
    m_lastFrameAt = now();
    if (firstOfStep)
        diagnostic(u"wellness_first_frame"_s, {{u"elapsed_ms"_s, double(now() - m_stepStartedAt)}}, false);
    m_presentationStarted = true;
    if (m_state == WellnessSessionState::Starting)
        m_state = WellnessSessionState::Playing;
    QPointer<WellnessController> self(this);
    // The countdown starts on the first frame of any step from 1 to 7, once per session. Entering
    // the stretch also records the first-invite entry.
    if (m_step >= 1 && m_step <= 7 && !m_countdownStarted) {
        m_countdownStarted = true;
        m_deadline = now() + CountdownLength;
        m_countdownStartedAt = now();
        if (!m_firstInvite.path().isEmpty() && !m_firstInvite.markEntered())
            qCWarning(quillorinMediaLog).noquote()
                << DiagnosticLog::eventMessage(u"wellness_first_invite_entry_save_failed"_s, m_operationId);
        report(u"rest_session_start"_s, {{u"duration_sec"_s, 30}});
        if (!self)
            return;
    }
    emit changed();
}

void WellnessController::handleMediaStatus(int status)
{
    if (status != ActivityMediaPlayer::EndOfMedia || m_stopping || m_state == WellnessSessionState::Idle
        || m_step > 8)
        return;
    // Each finished clip advances one step. After the ninth clip, step 9 hands the screen back by
    // requesting a desktop restore.
    ++m_step;
    if (m_step <= 8) {
        playAction();
    } else {
        m_restoringDesktop = true;
        m_restoreRequestedAt = now();
        diagnostic(u"wellness_desktop_restore_requested"_s, {}, false);
        QPointer<WellnessController> self(this);
        emit desktopRestoreRequested();
        if (!self)
            return;
        stopPlayback();
        if (!self)
            return;
    }
    emit changed();
}

void WellnessController::handleError(int error, const QString &text)
{
    if (m_destroying || m_stopping)
        return;
    diagnostic(u"wellness_media_error"_s, {{u"error"_s, error}, {u"detail"_s, text}}, true);
    m_ready = false;
    cancel(u"media_error"_s);
}

void WellnessController::stopPlayback()
{
    // Frame delivery is dropped even on a re-entrant call, so no frame arrives after playback
    // stops.
    ++m_frameDeliveryGeneration;
    m_frameDelivery.reset();
    if (m_stopping)
        return;
    m_stopping = true;
    QPointer<WellnessController> self(this);
    if (m_lastFrame.isValid())
        m_heldImage = videoFrameToImage(m_lastFrame);
    m_lastFrame = QVideoFrame();
    m_presentationReady = false;
    emit changed();
    if (!self)
        return;
    // The sink is blanked only once no player feeds it any more.
    m_player->unload();
    giveSinkEmptyFrame();
    m_stopping = false;
}

void WellnessController::completeDesktopRestore()
{
    if (!m_restoringDesktop)
        return;
    diagnostic(u"wellness_desktop_restored"_s, {{u"elapsed_ms"_s, double(now() - m_restoreRequestedAt)}}, false);
    m_restoringDesktop = false;
    m_frameReady = false;
    m_heldImage = QImage();
    emit changed();
}

void WellnessController::beginReplayOffer()
{
    m_state = WellnessSessionState::ReplayOffer;
    // The replay offer lasts ReplayOfferLength, and the session is reported as completed when it
    // opens.
    m_deadline = now() + ReplayOfferLength;
    reportExit(u"completed"_s, true);
}

void WellnessController::runSessionTiming(bool *cancelled)
{
    if (m_state == WellnessSessionState::Idle)
        return;
    const qint64 t = now();
    if (m_step <= 8) {
        // No frame for longer than FrameStallLimit cancels the session as a playback timeout.
        if (t - m_lastFrameAt > FrameStallLimit) {
            cancel(u"playback_timeout"_s);
            *cancelled = true;
            return;
        }
        if (t >= m_deadline) {
            // At step 8 with the countdown running, the deadline opens the replay offer. A
            // Starting session past its deadline simply returns to idle.
            if (m_state == WellnessSessionState::Playing && m_countdownStarted && m_step == 8) {
                beginReplayOffer();
            } else if (m_state == WellnessSessionState::Starting) {
                m_state = WellnessSessionState::Idle;
                resetReminder();
            }
        }
        return;
    }
    // Past step 8 the desktop is being restored, and the deadline decides whether to offer a
    // replay.
    if (t < m_deadline)
        return;
    if (m_state == WellnessSessionState::Playing && m_countdownStarted) {
        beginReplayOffer();
    } else if (m_state == WellnessSessionState::Playing) {
        // Every clip ended without showing a frame of the stretch: no countdown ever started and
        // no deadline would end the session, so end it here rather than hold the pet for ever.
        cancel(u"playback_incomplete"_s);
        *cancelled = true;
    } else {
        // An expired replay offer, or a session still starting, returns to idle and restarts the
        // reminder.
        m_state = WellnessSessionState::Idle;
        resetReminder();
    }
}

void WellnessController::reportExit(const QString &trigger, bool completed)
{
    if (m_exitReported)
        return;
    m_exitReported = true;
    // Elapsed time is whole seconds since the countdown started, and 0 if it never began.
    const qint64 elapsed = m_countdownStarted || m_countdownStartedAt > 0
                               ? std::max<qint64>(0, now() - m_countdownStartedAt) / 1000
                               : 0;
    report(u"rest_session_exit"_s,
           {{u"exit_trigger"_s, trigger}, {u"elapsed_sec"_s, double(elapsed)}, {u"completed"_s, completed}});
}

void WellnessController::attachSink(QObject *object)
{
    if (m_destroying)
        return;
    QVideoSink *sink = qobject_cast<QVideoSink *>(object);
    // Each attach takes a new generation, so only the latest request, queued or not, is applied.
    attachSinkNow(sink, ++m_sinkAttachGeneration);
}

void WellnessController::attachSinkNow(QVideoSink *sink, quint64 attachGeneration)
{
    if (sink == m_sink.data())
        return;
    ++m_playbackGeneration;
    ++m_frameDeliveryGeneration;
    m_frameDelivery.reset();
    // While stopping or cancelling, the attach is deferred to the event loop. It is dropped if a
    // newer attach arrives, the controller is being destroyed, or a non-null sink is destroyed in
    // the meantime.
    if (m_stopping || m_cancelling) {
        QPointer<QVideoSink> guarded(sink);
        const bool wasNull = sink == nullptr;
        QMetaObject::invokeMethod(
            this,
            [this, guarded, wasNull, attachGeneration] {
                if (attachGeneration != m_sinkAttachGeneration || m_destroying)
                    return;
                if (!wasNull && !guarded)
                    return;
                attachSinkNow(guarded.data(), attachGeneration);
            },
            Qt::QueuedConnection);
        return;
    }
    disconnect(m_sinkDestroyedConnection);
    QPointer<WellnessController> self(this);
    // Changing the surface cancels a running session or restore, and otherwise just stops
    // playback.
    if (sessionActive() || m_restoringDesktop)
        cancel(u"surface_changed"_s);
    else
        stopPlayback();
    // An attach made during the cancel has a newer generation and wins.
    if (!self || attachGeneration != m_sinkAttachGeneration)
        return;
    m_sink = sink;
    if (sink) {
        m_sinkDestroyedConnection = connect(sink, &QObject::destroyed, this, [this](QObject *destroyed) {
            // Losing the current sink clears it, drops frame delivery and cancels any session.
            if (destroyed == static_cast<QObject *>(m_sink.data()) || m_sink.isNull()) {
                m_sink = nullptr;
                ++m_frameDeliveryGeneration;
                m_frameDelivery.reset();
                cancel(u"surface_destroyed"_s);
            }
        });
    }
    bindFrameDelivery();
    m_player->setVideoSink(sink);
}

bool WellnessController::opaqueAt(const QPointF &point, const QSizeF &itemSize) const
{
    bool expectSmall = true;
    if (!m_restoringDesktop) {
        if (m_state == WellnessSessionState::Idle || m_step > 8 || !m_presentationStarted)
            return false;
        // Steps 0 and 8, and the desktop restore, expect a small-pet frame, and steps 1 to 7
        // expect a large one.
        expectSmall = m_step == 0 || m_step == 8;
    }
    if (!m_frameReady || m_frameSmall != expectSmall || !(itemSize.width() > 0) || !(itemSize.height() > 0))
        return false;
    if (!(point.x() >= 0 && point.x() < itemSize.width() && point.y() >= 0 && point.y() < itemSize.height()))
        return false;
    // The live frame is tested first and the held image second, so the result has no gap while
    // clips change.
    if (m_lastFrame.isValid())
        return PetFrameHitTest::mixedVideoFrameOpaqueAt(m_lastFrame, point, itemSize, false, true);
    if (!m_heldImage.isNull())
        return PetFrameHitTest::mixedFrameOpaqueAt(m_heldImage, point, itemSize);
    return false;
}
