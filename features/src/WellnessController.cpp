/*
 * Runs the periodic stretch reminder. A repeating timer calls tick, which measures monotonic time
 * since construction, shifts reminder times across pauses and sleep gaps, credits visible time
 * toward the first invitation, runs session timing and raises an invitation when one is due.
 * Settings, pause and desktop visibility arrive through setters. An invitation closes through
 * endInvitation, and cancel tears down an invitation, a session or a desktop restore together.
 * Analytics leave through the event signal and diagnostics through the media log. Receivers of
 * changed or event may delete the controller, so a QPointer to this is checked after each call
 * that can emit.
 */
#include <features/WellnessController.h>

#include <features/ActivityMediaPlayer.h>

#include <foundation/DiagnosticLog.h>
#include <foundation/LogCategories.h>
#include <media/VideoFrameDelivery.h>

#include <QVideoSink>

using namespace Qt::StringLiterals;

// refresh builds m_clips in this order, and WellnessSession::actions values are used as indexes
// into m_clips, so reordering the names changes which clip each step plays.
const std::array<const char *, 5> WellnessController::clipNames{
    "Health_1_exit", "Health_2_enter", "Health_3_bend", "Health_4_stretch_loop", "Health_5_stand_up"};

WellnessController::WellnessController(QObject *parent, ActivityTime time,
                                       std::unique_ptr<ActivityMediaPlayer> player)
    : QObject(parent), m_time(std::move(time)), m_player(player ? std::move(player) : ActivityMediaPlayer::create())
{
    // The start time is taken before the timer runs, so now() counts milliseconds from
    // construction.
    m_clockStart = m_time.monotonic();
    m_tickTimer = m_time.timers()->createTimer();
    m_tickTimer->setSingleShot(false);
    m_tickTimer->setInterval(TickInterval);
    m_tickTimer->setCallback([this] { tick(); });
    connect(m_player.get(), &ActivityMediaPlayer::mediaStatusChanged, this, &WellnessController::handleMediaStatus);
    connect(m_player.get(), &ActivityMediaPlayer::errorOccurred, this, &WellnessController::handleError);
    // The timer starts only after the player signals are connected.
    m_tickTimer->start();
}

qint64 WellnessController::now() const
{
    return m_time.monotonic() - m_clockStart;
}

QString WellnessController::phase() const
{
    switch (m_state) {
    case WellnessSessionState::Starting:
        return u"preparing"_s;
    case WellnessSessionState::Playing:
        // A session that is playing but has not reached the countdown, such as during the entry
        // clip, still reports "preparing".
        return m_countdownStarted ? u"countdown"_s : u"preparing"_s;
    case WellnessSessionState::ReplayOffer:
        return u"replay"_s;
    case WellnessSessionState::Idle:
        break;
    }
    return QString();
}

int WellnessController::secondsRemaining() const
{
    // Outside a running countdown the full 30 seconds is reported.
    if (m_state != WellnessSessionState::Playing || !m_countdownStarted)
        return 30;
    const qint64 left = std::max<qint64>(0, m_deadline - now());
    // The remaining time rounds up to whole seconds. For example, 1 ms left shows 1, 29,001 ms
    // shows 30, and 0 shows 0.
    return int((left + 999) / 1000);
}

void WellnessController::resetReminder()
{
    const qint64 t = now();
    m_lastReminderAt = t;
    // While paused, the pause start moves to now as well, so the span added on resume only covers
    // time after this reset.
    if (m_pausedAt >= 0)
        m_pausedAt = t;
    // For example, a frequency of 1800 s at t = 5000 ms sets the next due time to 1,805,000 ms.
    m_nextDueAt = t + qint64(m_frequencySeconds) * 1000;
}

void WellnessController::report(const QString &name, QJsonObject fields)
{
    // m_triggerSource's integer value indexes this table, so the enum order must match these
    // strings.
    static const char *const sources[] = {"auto", "first_invite", "settings_trial"};
    fields.insert(u"uid"_s, m_userId);
    fields.insert(u"pet_id"_s, m_petId);
    fields.insert(u"activity_type"_s, u"stretch"_s);
    fields.insert(u"trigger_source"_s, QString::fromLatin1(sources[int(m_triggerSource)]));
    emit event(name, fields);
}

void WellnessController::diagnostic(const QString &name, QJsonObject fields, bool warning)
{
    fields.insert(u"pet_id"_s, m_petId);
    fields.insert(u"phase"_s, phase());
    // m_step reaches 9 once the last clip ends, so it is clamped to 8 to keep the actions index in
    // range.
    fields.insert(u"action"_s, WellnessSession::actions[size_t(std::min(m_step, 8))]);
    fields.insert(u"small_pet"_s, smallPet());
    fields.insert(u"frame_ready"_s, m_presentationReady);
    fields.insert(u"status"_s, m_player->mediaStatus());
    fields.insert(u"position_ms"_s, double(m_player->position()));
    const QString line = DiagnosticLog::eventMessage(name, m_operationId, fields);
    if (warning)
        qCWarning(quillorinMediaLog).noquote() << line;
    else
        qCInfo(quillorinMediaLog).noquote() << line;
}

void WellnessController::setEnvironment(bool enabled, int frequencySeconds, bool suppressed)
{
    QPointer<WellnessController> self(this);
    if (enabled != m_enabled || frequencySeconds != m_frequencySeconds) {
        // A running trial survives a settings change and does not get cancelled here.
        if (!m_trialActive)
            cancel(u"settings_changed"_s);
        if (!self)
            return;
        m_enabled = enabled;
        // A non-positive frequency is clamped to 1 second.
        m_frequencySeconds = frequencySeconds <= 0 ? 1 : frequencySeconds;
        resetReminder();
    }
    // Only the change from not suppressed to suppressed acts. It cancels a session, restore or
    // trial, or otherwise ends a pending invitation with "suppressed".
    if (suppressed && !m_suppressed) {
        m_suppressed = true;
        if (sessionActive() || m_restoringDesktop || m_trialActive)
            cancel(u"system_interruption"_s);
        else if (m_invitation)
            endInvitation(u"suppressed"_s);
        if (!self)
            return;
    }
    m_suppressed = suppressed;
}

void WellnessController::setReminderPaused(bool paused)
{
    if (paused == reminderPaused())
        return;
    const qint64 t = now();
    if (paused) {
        m_pausedAt = t;
        return;
    }
    // On resume, the paused span moves both reminder times later, so paused time never counts. For
    // example, pausing from 10 s to 70 s delays the due time by 60 s. Setting m_lastTickAt stops
    // the next tick from treating the pause as a sleep gap.
    const qint64 span = t - m_pausedAt;
    m_lastReminderAt += span;
    m_nextDueAt += span;
    m_pausedAt = -1;
    m_lastTickAt = t;
}

void WellnessController::setDesktopNormallyVisible(bool visible)
{
    if (visible == m_desktopNormallyVisible)
        return;
    m_desktopNormallyVisible = visible;
    // The sample clock restarts on each change, so the time since the last sample is dropped
    // instead of being credited to the first invitation.
    m_lastVisibleSample = now();
}

void WellnessController::initializeFirstInvitation(const QString &dataRoot)
{
    // On a failed load the controller keeps running. The invite state then stays unloaded, which
    // blocks automatic invitations whenever a path was set.
    if (!m_firstInvite.load(dataRoot))
        qCWarning(quillorinMediaLog).noquote()
            << DiagnosticLog::eventMessage(u"wellness_first_invite_state_unavailable"_s, QString());
    m_lastVisibleSample = now();
}

void WellnessController::sampleFirstInvitation()
{
    const qint64 t = now();
    const qint64 delta = t - m_lastVisibleSample;
    m_lastVisibleSample = t;
    // A delta longer than GapLimit, such as after sleep, is never credited. Shorter deltas count
    // only while an enabled, visible, unsuppressed, unpaused desktop sits idle with no invitation,
    // trial or restore.
    if (delta <= GapLimit && m_enabled && m_desktopNormallyVisible && !m_suppressed && !reminderPaused()
        && !m_invitation && !m_trialActive && m_state == WellnessSessionState::Idle && !m_restoringDesktop)
        m_firstInvite.advanceVisibleTime(delta);
}

void WellnessController::tick()
{
    QPointer<WellnessController> self(this);
    const qint64 t = now();
    // A gap longer than GapLimit since the last tick is treated as a stall or sleep. Idle reminder
    // times shift by the gap, and any restore, session or invitation is cancelled. The first tick
    // is skipped because m_lastTickAt is still 0.
    if (m_lastTickAt > 0 && t - m_lastTickAt > GapLimit) {
        sampleFirstInvitation();
        if (!reminderPaused() && m_state == WellnessSessionState::Idle && !m_invitation) {
            const qint64 gap = t - m_lastTickAt;
            m_lastReminderAt += gap;
            m_nextDueAt += gap;
        }
        m_lastTickAt = t;
        if (m_restoringDesktop) {
            cancel(u"desktop_restore_timeout"_s);
            return;
        }
        if (sessionActive() || m_invitation) {
            cancel(u"system_interruption"_s);
            return;
        }
    } else {
        sampleFirstInvitation();
        m_lastTickAt = t;
        if (m_restoringDesktop) {
            // A desktop restore waits at most RestoreTimeout after the request, and no reminder
            // logic runs meanwhile.
            if (t - m_restoreRequestedAt >= RestoreTimeout)
                cancel(u"desktop_restore_timeout"_s);
            return;
        }
    }

    // While the feature is enabled but the clips are not ready, a refresh is requested at most
    // once per RefreshInterval.
    if (m_enabled && !m_ready && m_healthClipsPending && t >= m_nextRefreshAt) {
        m_nextRefreshAt = t + RefreshInterval;
        emit refreshRequested();
        if (!self)
            return;
    }

    const WellnessSessionState before = m_state;
    bool cancelled = false;
    // runSessionTiming reports a cancel through the flag, because cancel has already emitted
    // changed and reset the state.
    runSessionTiming(&cancelled);
    if (!self || cancelled)
        return;

    // The invitation timeout depends on the trigger and only runs once invitationPresented has
    // restarted m_presentedAt.
    const qint64 limit = m_triggerSource == WellnessTriggerSource::FirstInvite ? FirstInvitationTimeout
                                                                                : AutoInvitationTimeout;
    if (m_invitation && m_invitationPresented && now() - m_presentedAt >= limit) {
        endInvitation(u"timeout"_s);
        if (!self)
            return;
    } else if (m_trialActive && !m_invitation && m_state == WellnessSessionState::Idle) {
        m_trialActive = false;
        resetReminder();
        emit changed();
        return;
    }

    if (m_enabled && m_ready && !m_suppressed && !m_invitation && !m_trialActive && !reminderPaused()
        && m_state == WellnessSessionState::Idle) {
        // The first invitation takes priority. While blocksAutomatic holds, periodic invitations
        // wait until the first one has been shown or entered.
        if (m_firstInvite.due() && m_desktopNormallyVisible && resourcesAvailable())
            createInvitation(WellnessTriggerSource::FirstInvite);
        else if (!m_firstInvite.blocksAutomatic() && now() >= m_nextDueAt)
            createInvitation(WellnessTriggerSource::Auto);
    }

    // changed fires on every tick while a session or invitation is active, so countdown displays
    // refresh.
    if (m_state != before || sessionActive() || m_invitation)
        emit changed();
}

void WellnessController::createInvitation(WellnessTriggerSource source)
{
    m_invitation = true;
    m_triggerSource = source;
    m_presentedAt = now();
    m_invitationPresented = false;
}

void WellnessController::invitationPresented()
{
    if (!m_invitation || m_invitationPresented)
        return;
    // A first invitation only counts as shown once that fact is saved. If the save fails, the
    // invitation ends with "local_state_error" instead of showing.
    if (m_triggerSource == WellnessTriggerSource::FirstInvite && !m_firstInvite.markShown()) {
        qCWarning(quillorinMediaLog).noquote()
            << DiagnosticLog::eventMessage(u"wellness_first_invite_exposure_save_failed"_s, m_operationId);
        endInvitation(u"local_state_error"_s);
        return;
    }
    m_invitationPresented = true;
    m_operationId = DiagnosticLog::nextOperationId();
    diagnostic(u"wellness_invitation_shown"_s, {}, false);
    m_presentedAt = now();
    report(u"rest_prompt_show"_s,
           {{u"active_work_sec"_s, double(std::max<qint64>(0, now() - m_lastReminderAt) / 1000)}});
}

void WellnessController::endInvitation(const QString &reason)
{
    if (!m_invitation)
        return;
    QPointer<WellnessController> self(this);
    // Only an invitation that was actually presented is logged and reported, and an unpresented
    // one ends silently.
    if (m_invitationPresented) {
        diagnostic(u"wellness_invitation_ended"_s, {{u"reason"_s, reason}}, false);
        report(u"rest_prompt_end"_s,
               {{u"result"_s, reason}, {u"visible_sec"_s, double((now() - m_presentedAt) / 1000)}});
        if (!self)
            return;
    }
    m_invitation = false;
    m_invitationPresented = false;
    resetReminder();
    // A click keeps the trial flag, so the session started from a trial invitation still counts as
    // a trial.
    if (reason != u"clicked"_s)
        m_trialActive = false;
    emit changed();
}

bool WellnessController::requestTrial()
{
    if (m_suppressed || reminderPaused() || m_state != WellnessSessionState::Idle || m_restoringDesktop)
        return false;
    if (!resourcesAvailable())
        return false;
    // An existing invitation is reused and keeps its trigger source.
    if (!m_invitation)
        createInvitation(WellnessTriggerSource::SettingsTrial);
    m_trialActive = true;
    QPointer<WellnessController> self(this);
    emit event(u"rest_experience_click"_s,
               {{u"uid"_s, m_userId}, {u"pet_id"_s, m_petId}, {u"source"_s, u"settings_trial"_s}});
    if (self)
        emit changed();
    return true;
}

void WellnessController::cancel(const QString &reason)
{
    // The generation bumps happen even on a re-entrant call, so stale playback work and frame
    // callbacks are ignored from here on.
    ++m_playbackGeneration;
    ++m_frameDeliveryGeneration;
    m_frameDelivery.reset();
    // m_cancelling stops nested cancels triggered by the signals emitted below.
    if (m_destroying || m_cancelling)
        return;
    m_cancelling = true;
    QPointer<WellnessController> self(this);
    if (sessionActive() || m_restoringDesktop || m_invitation) {
        // Timeouts, media errors and missing resources are logged as warnings, and other reasons
        // as info.
        const bool warn = reason.contains(u"timeout"_s) || reason == u"media_error"_s
                          || reason == u"resources_missing"_s;
        diagnostic(u"wellness_cancelled"_s, {{u"reason"_s, reason}}, warn);
    }
    endInvitation(reason);
    if (!self)
        return;
    // reportExit sends at most one exit per session, guarded by m_exitReported.
    if (sessionActive() || m_restoringDesktop) {
        reportExit(reason, false);
        if (!self)
            return;
    }
    m_trialActive = false;
    m_frameReady = false;
    m_restoringDesktop = false;
    m_state = WellnessSessionState::Idle;
    stopPlayback();
    if (!self)
        return;
    m_heldImage = QImage();
    resetReminder();
    emit changed();
    // m_cancelling is only cleared when this still exists, and it stays set during changed so that
    // nested cancels are ignored.
    if (self)
        m_cancelling = false;
}

void WellnessController::clear()
{
    QPointer<WellnessController> self(this);
    cancel(u"context_changed"_s);
    if (!self)
        return;
    m_ready = false;
    m_clips.clear();
    m_resourceSignature.clear();
    m_petId.clear();
    m_userId.clear();
    emit changed();
    // Marking the clips pending lets tick request a refresh on its next RefreshInterval.
    if (self)
        m_healthClipsPending = true;
}
