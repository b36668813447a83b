// Requests, the activity state machine and its analytics of HomeSleepController.
#include <features/HomeSleepController.h>

#include <features/ActivityMediaPlayer.h>

#include "ActivityFiles.h"

#include <foundation/DiagnosticLog.h>
#include <foundation/LogCategories.h>
#include <media/PetInfo.h>
#include <media/PetMediaController.h>
#include <media/VideoFrameDelivery.h>

#include <QFileInfo>
#include <QVideoSink>

using namespace Qt::StringLiterals;

using pawsel::activity::playableFile;
using pawsel::activity::resolveSideBySideClip;

// An injected player is used when one is given, otherwise the Qt-backed one from
// ActivityMediaPlayer::create(). The ActivityTime timer factory supplies three timers: a repeating
// tick, a single-shot return limit that completes the return, and a single-shot start delay that
// gets no callback here.
HomeSleepController::HomeSleepController(QObject *parent, ActivityTime time,
                                         std::unique_ptr<ActivityMediaPlayer> player)
    : QObject(parent), m_time(std::move(time)), m_player(player ? std::move(player) : ActivityMediaPlayer::create())
{
    m_tickTimer = m_time.timers()->createTimer();
    m_tickTimer->setSingleShot(false);
    m_tickTimer->setInterval(TickInterval);
    m_tickTimer->setCallback([this] { tick(); });
    m_returnTimer = m_time.timers()->createTimer();
    m_returnTimer->setSingleShot(true);
    m_returnTimer->setInterval(ReturnFadeLimit);
    m_returnTimer->setCallback([this] { completeReturn(); });
    m_startTimer = m_time.timers()->createTimer();
    m_startTimer->setSingleShot(true);
    m_startTimer->setInterval(StartDelay);
    connect(m_player.get(), &ActivityMediaPlayer::mediaStatusChanged, this, &HomeSleepController::handleMediaStatus);
    connect(m_player.get(), &ActivityMediaPlayer::errorOccurred, this, &HomeSleepController::handleError);
}

HomeSleepController::~HomeSleepController()
{
    // The generation is bumped first so that any re-entrant path bails out. The sink and player
    // signals are cut before stopPlayback, so no media handler can run from it.
    ++m_activityGeneration;
    m_destroying = true;
    m_frameDelivery.reset();
    disconnect(m_sinkDestroyedConnection);
    disconnect(m_player.get(), nullptr, this, nullptr);
    m_startTimer->stop();
    m_tickTimer->stop();
    m_returnTimer->stop();
    m_exitPending = false;
    // Activity is forced to 0 without calling finish(), so no end events are recorded during
    // destruction.
    m_activity = 0;
    stopPlayback();
}

QString HomeSleepController::phase() const
{
    // The return clip always reads as sleeping; during the return fade the phase follows m_eating.
    if (m_returnClipPlaying)
        return u"sleeping"_s;
    if (m_returning)
        return m_eating ? u"eating"_s : u"sleeping"_s;
    // m_activity is 0 for the desktop, 1 for sleeping and 2 for eating.
    switch (m_activity) {
    case 1:
        return u"sleeping"_s;
    case 2:
        return u"eating"_s;
    default:
        return u"desktop"_s;
    }
}

QString HomeSleepController::locationState() const
{
    if (!active())
        return u"desktop"_s;
    return m_eating ? u"home_eating"_s : u"home_sleeping"_s;
}

void HomeSleepController::recordEvent(const QString &name, QJsonObject fields)
{
    // Before an activity starts, and for object clicks, the ids come from the current pet and
    // user. Otherwise they come from the ids captured at activity start, so events after a pet
    // switch keep the right owner.
    const bool current = m_activityStartedMs < 1 || name == u"pet_home_object_click"_s;
    fields.insert(u"pet_id"_s, current ? m_petId : m_activityPetId);
    fields.insert(u"uid"_s, current ? m_userId : m_activityUserId);
    emit eventRecorded(name, fields);
}

void HomeSleepController::recordStateEnd(const QString &trigger)
{
    // Duration is clamped at 0 and given in seconds, so 2500 ms becomes 2.5. play_count is
    // reported only for eating.
    recordEvent(u"pet_home_state_end"_s,
                {{u"state"_s, m_eating ? u"home_eating"_s : u"home_sleeping"_s},
                 {u"duration_sec"_s, double(std::max<qint64>(0, nowMs() - m_activityStartedMs)) / 1000.0},
                 {u"play_count"_s, m_eating ? m_playCount : 0},
                 {u"exit_trigger"_s, trigger}});
}

void HomeSleepController::diagnostic(const QString &name, QJsonObject fields, bool warn, bool forRequest)
{
    // Request diagnostics and idle states use the current pet and the request op id; active
    // diagnostics use the activity's pet and op id.
    const bool useCurrent = forRequest || !active();
    const QString petId = useCurrent ? m_petId : m_activityPetId;
    fields.insert(u"pet_id"_s, petId);
    fields.insert(u"builtin"_s, petId.isEmpty());
    fields.insert(u"phase"_s, phase());
    fields.insert(u"generation"_s, double(m_frameGeneration));
    fields.insert(u"frame_ready"_s, m_presentationReady);
    fields.insert(u"status"_s, m_player->mediaStatus());
    fields.insert(u"position_ms"_s, double(m_player->position()));
    if (forRequest && active())
        fields.insert(u"activity_op_id"_s, m_activityOpId);
    const QString line = DiagnosticLog::eventMessage(name, forRequest ? m_requestOpId : m_activityOpId, fields);
    if (warn)
        qCWarning(quillorinMediaLog).noquote() << line;
    else
        qCInfo(quillorinMediaLog).noquote() << line;
}

bool HomeSleepController::activityResourceReady(bool eat) const
{
    if (eat)
        return !m_eatSource.isEmpty() && playableFile(m_eatSource);
    return m_sleepSources.size() == 1 && playableFile(m_sleepSources.first());
}

void HomeSleepController::start(RequestSource source)
{
    requestActivity(false, source);
}

void HomeSleepController::eat(RequestSource source)
{
    requestActivity(true, source);
}

void HomeSleepController::requestActivity(bool eat, RequestSource source)
{
    // The QPointer guards against deletion by handlers of the signals that startActivity or finish
    // emit.
    QPointer<HomeSleepController> self(this);
    m_requestOpId = DiagnosticLog::nextOperationId();
    diagnostic(u"home_request"_s, {{u"target"_s, eat ? u"eating"_s : u"sleeping"_s}}, false, true);
    QJsonObject fields{{u"object_type"_s, eat ? u"bowl"_s : u"bed"_s},
                       {u"action_type"_s, eat ? u"eat"_s : u"sleep"_s},
                       {u"from_state"_s, locationState()},
                       {u"resource_ready"_s, activityResourceReady(eat)},
                       {u"pet_id"_s, m_petId},
                       {u"uid"_s, m_userId},
                       {u"event_time"_s, double(nowMs())}};
    QString result;
    // Eating requests, and sleep requests while idle or eating, go through startActivity, and its
    // return value indexes the result names.
    if (eat || !active() || m_eating) {
        // The order must match startActivity's codes: 0 accepted, 1 already in that state, 2
        // resource not ready, 3 busy or deferred.
        static const char *const results[] = {"accepted", "ignored_same_state", "resource_unavailable", "busy"};
        result = QString::fromLatin1(results[startActivity(eat, source)]);
    } else if (m_finishing || m_returning || m_exitPending) {
        result = u"busy"_s;
    } else {
        // A sleep request while sleeping works as a toggle: it ends the sleep and is logged as
        // ignored_same_state.
        m_pendingTrigger = source == RequestSource::PetDrop ? u"bed_drop"_s : u"bed_click"_s;
        if (m_activity != 0 && !m_exitPending) {
            m_exitPending = true;
            m_activity = 0;
        }
        finish(m_pendingTrigger, true);
        result = u"ignored_same_state"_s;
    }
    if (!self)
        return;
    // Only object clicks emit the click event, using the fields captured before the state changed.
    if (source == RequestSource::ObjectClick) {
        fields.insert(u"click_result"_s, result);
        emit eventRecorded(u"pet_home_object_click"_s, fields);
    }
}

int HomeSleepController::startActivity(bool eat, RequestSource source)
{
    const QString trigger = source == RequestSource::SkillAway ? u"skill_away"_s
                            : source == RequestSource::PetDrop ? (eat ? u"bowl_drop"_s : u"bed_drop"_s)
                                                               : (eat ? u"bowl_click"_s : u"bed_click"_s);
    // Any teardown or exit in progress rejects the request with 3.
    if (m_destroying || m_stopping || m_finishing || m_returning || m_exitPending) {
        diagnostic(u"home_rejected"_s, {{u"reason"_s, u"return_in_progress"_s}}, false, true);
        return 3;
    }
    quint64 generation = m_activityGeneration;
    QPointer<HomeSleepController> self(this);
    // A pending desktop restore is completed at once, so the new activity starts from a settled
    // desktop; handlers run there can invalidate this call.
    if (m_restoringDesktop)
        completeDesktopRestore();
    if (!self || generation != m_activityGeneration)
        return 3;
    // m_activity == 2 is the eating test, so asking for the state that is already running returns
    // 1.
    if (active() && (m_activity == 2) == eat) {
        diagnostic(u"home_rejected"_s, {{u"reason"_s, u"already_active"_s}}, false, true);
        return 1;
    }
    m_deferred = false;
    // A missing clip, an unplayable file or a missing sink fails with 2 and emits unavailable.
    if (!activityResourceReady(eat) || !m_sink) {
        diagnostic(u"home_rejected"_s,
                   {{u"reason"_s, u"resource_not_ready"_s},
                    {u"target"_s, eat ? u"eating"_s : u"sleeping"_s},
                    {u"sink"_s, !m_sink.isNull()},
                    {u"resource_ready"_s, eat ? !m_eatSource.isEmpty() : m_sleepSources.size() == 1}},
                   true, true);
        recordEvent(u"pet_location_change"_s,
                    {{u"from_state"_s, locationState()},
                     {u"to_state"_s, eat ? u"home_eating"_s : u"home_sleeping"_s},
                     {u"trigger"_s, trigger},
                     {u"result"_s, u"failed"_s},
                     {u"error_code"_s, u"resource_not_ready"_s}});
        if (self)
            emit unavailable();
        return 2;
    }
    // While blocked and idle, the request is stored, later ones overwriting earlier ones, and
    // setBlocked(false) replays it.
    if (m_blocked && m_activity == 0 && !m_returning && !m_returnClipPlaying) {
        m_deferred = true;
        m_deferredEat = eat;
        m_deferredSource = source;
        diagnostic(u"home_deferred"_s, {{u"reason"_s, u"desktop_busy"_s}}, false, true);
        return 3;
    }
    // From here the request is committed, and the new generation invalidates stale callbacks of
    // the previous activity.
    generation = ++m_activityGeneration;
    m_deferred = false;
    const bool isSwitch = active();
    const QString fromState = locationState();
    // A switch between eating and sleeping closes the previous state first.
    if (isSwitch)
        recordStateEnd(u"state_switch"_s);
    if (!self || generation != m_activityGeneration)
        return 3;
    if (isSwitch)
        diagnostic(u"home_finished"_s, {{u"reason"_s, u"state_switch"_s}}, false, false);
    // Any earlier skill-away record is dropped, then marked again only for a skill-away sleep.
    clearSkillAway();
    m_skillAway = source == RequestSource::SkillAway && !eat;
    m_activityOpId = m_requestOpId;
    // entering is emitted only when coming from the desktop.
    if (!isSwitch) {
        m_hasFrame = false;
        emit entering();
    }
    if (!self || generation != m_activityGeneration)
        return 3;
    const qint64 now = nowMs();
    m_eating = eat;
    m_activityStartedMs = now;
    m_activityPetId = m_petId;
    m_activityUserId = m_userId;
    m_pendingTrigger.clear();
    // Eating has no deadline (0). A sleep runs for SleepLength, or SkillAwaySleepLength for a
    // skill-away, from now. Entering either state resets the play count.
    if (eat) {
        if (m_activity != 2 && !m_exitPending) {
            m_activity = 2;
            m_playCount = 0;
            m_deadlineMs = 0;
        }
    } else if (m_activity == 0 || m_activity == 2) {
        m_activity = 1;
        m_playCount = 0;
        m_exitPending = false;
        m_deadlineMs = now + (m_skillAway ? SkillAwaySleepLength : SleepLength);
    }
    // Resetting the tick baseline keeps the gap check in tick() from firing on the first tick.
    m_lastTickMs = now;
    m_tickTimer->start();
    diagnostic(u"home_started"_s, {{u"from"_s, fromState}}, false, false);
    recordEvent(u"pet_location_change"_s, {{u"from_state"_s, fromState},
                                           {u"to_state"_s, locationState()},
                                           {u"trigger"_s, trigger},
                                           {u"result"_s, u"success"_s},
                                           {u"error_code"_s, QString()}});
    if (!self || generation != m_activityGeneration)
        return 3;
    playPhase(false);
    return 0;
}

void HomeSleepController::setBlocked(bool blocked)
{
    m_blocked = blocked;
    // Unblocking replays a deferred request once, and its result is not reported.
    if (!blocked && m_deferred) {
        m_deferred = false;
        startActivity(m_deferredEat, m_deferredSource);
    }
}

void HomeSleepController::wake()
{
    // Wake is ignored during an exit. Otherwise it acts while an activity runs, or while the
    // return clip plays after the activity has ended.
    if (m_exitPending)
        return;
    const bool running = m_activity != 0 && !m_returning;
    const bool returnClip = m_activity == 0 && !m_returning && m_returnClipPlaying;
    if (!running && !returnClip)
        return;
    QPointer<HomeSleepController> self(this);
    diagnostic(u"home_wake_requested"_s, {{u"trigger"_s, u"pet_click"_s}}, false, false);
    recordEvent(u"pet_home_object_click"_s,
                {{u"object_type"_s, m_eating ? u"eating_pet"_s : u"sleeping_pet"_s},
                 {u"action_type"_s, u"return_desktop"_s},
                 {u"click_result"_s, u"accepted"_s},
                 {u"from_state"_s, locationState()},
                 {u"resource_ready"_s, m_eating ? !m_eatSource.isEmpty() : m_sleepSources.size() == 1}});
    if (!self)
        return;
    m_pendingTrigger = u"pet_click"_s;
    // Setting activity to 0 with the exit marked pending, before finish(), makes tick and request
    // paths treat the activity as leaving.
    if (m_activity != 0 && !m_exitPending) {
        m_exitPending = true;
        m_activity = 0;
    }
    finish(m_pendingTrigger, true);
}

void HomeSleepController::finish(const QString &trigger, bool allowReturnClip)
{
    // Re-entry is ignored while a finish is in progress. There are three outcomes: play the return
    // clip once for a skill-away, start a fade limited by m_returnTimer when a frame is shown, or
    // end at once.
    if (m_finishing)
        return;
    static const QStringList returnClipTriggers{u"bed_click"_s, u"sleep_timeout"_s, u"video_complete"_s};
    static const QStringList fadeTriggers{u"pet_click"_s, u"bed_click"_s, u"sleep_timeout"_s, u"video_complete"_s};
    // The return clip plays at most once per skill-away, and only for the listed triggers; a later
    // finish then takes the fade or the immediate path.
    if (allowReturnClip && returnClipTriggers.contains(trigger) && m_skillAway && !m_returnClipPlayed
        && !m_returnSource.isEmpty()) {
        m_returnClipPlaying = true;
        m_returnClipPlayed = true;
        m_exitTrigger = trigger;
        if (m_activity != 0 && !m_exitPending) {
            m_exitPending = true;
            m_activity = 0;
        }
        playPhase(false);
        m_tickTimer->start();
        emit changed();
        return;
    }
    // A fade needs a ready frame and a sink. It stops the tick and frame delivery and waits for
    // m_returnTimer, whose callback re-enters with allowReturnClip false.
    if (allowReturnClip && fadeTriggers.contains(trigger) && m_presentationReady && m_sink) {
        // A second fade request while already returning is dropped.
        if (m_returning)
            return;
        m_returning = true;
        m_exitTrigger = trigger;
        m_tickTimer->stop();
        m_startPending = false;
        ++m_frameGeneration;
        m_frameDelivery.reset();
        m_returnTimer->start();
        emit changed();
        return;
    }
    // m_finishing stays set through the emits below, so re-entrant finish calls return early; it
    // is restored at the end if the object still exists.
    const bool wasFinishing = m_finishing;
    m_finishing = true;
    QPointer<HomeSleepController> self(this);
    ++m_activityGeneration;
    m_returnTimer->stop();
    m_returning = false;
    // A media error warns, and so does any timeout other than the normal sleep end.
    const bool warn = trigger == u"media_error"_s
                      || (trigger.contains(u"timeout"_s) && trigger != u"sleep_timeout"_s);
    diagnostic(u"home_finished"_s, {{u"reason"_s, trigger}}, warn, false);
    m_tickTimer->stop();
    m_deferred = false;
    recordStateEnd(trigger);
    if (!self)
        return;
    recordEvent(u"pet_location_change"_s, {{u"from_state"_s, m_eating ? u"home_eating"_s : u"home_sleeping"_s},
                                           {u"to_state"_s, u"desktop"_s},
                                           {u"trigger"_s, trigger},
                                           {u"result"_s, u"success"_s},
                                           {u"error_code"_s, QString()}});
    if (!self)
        return;
    m_activityStartedMs = 0;
    // A cancel skips the desktop restore wait. Other triggers start it and keep ticking until
    // completeDesktopRestore runs or RestoreTimeout passes.
    if (trigger == u"cancelled"_s) {
        m_restoringDesktop = false;
        m_restoreStartedMs = 0;
    } else {
        m_restoringDesktop = true;
        m_restoreStartedMs = nowMs();
        m_tickTimer->start();
    }
    m_activity = 0;
    m_exitPending = false;
    m_hasFrame = false;
    stopPlayback();
    clearSkillAway();
    diagnostic(u"home_desktop_restore_requested"_s, {}, false, false);
    emit desktopRestoreRequested();
    if (!self)
        return;
    emit changed();
    if (self)
        m_finishing = wasFinishing;
}

void HomeSleepController::completeReturn()
{
    // m_returnTimer calls this at the fade limit. Passing false forces the immediate path, so the
    // fade cannot start again.
    if (m_returning)
        finish(m_exitTrigger, false);
}

void HomeSleepController::tick()
{
    const qint64 now = nowMs();
    if (m_lastTickMs > 0 && now < m_lastTickMs) {
        // The wall clock went back: keep the remaining sleep, restore wait and frame gap as they
        // were, instead of holding the pet at home for as long as the clock jumped.
        const qint64 back = m_lastTickMs - now;
        // For example, with the last tick at 100000 and now at 95000, back is 5000. A deadline of
        // 160000 becomes 155000, which is still 60000 ahead.
        if (m_deadlineMs > 0)
            m_deadlineMs -= back;
        if (m_restoreStartedMs > 0)
            m_restoreStartedMs -= back;
        if (m_lastFrameMs > now)
            m_lastFrameMs -= back;
        m_lastTickMs = now;
    }
    // During a desktop restore only the timeout is watched. A restore started at 10000 ms is
    // forced once now passes 10000 + RestoreTimeout.
    if (m_restoringDesktop) {
        if (now - m_restoreStartedMs > RestoreTimeout) {
            diagnostic(u"home_desktop_restore_timeout"_s, {{u"elapsed_ms"_s, double(now - m_restoreStartedMs)}},
                       true, false);
            completeDesktopRestore();
        }
        return;
    }
    // A pause between ticks longer than TickGapLimit also moves the frame time to now, so the gap
    // is not taken as missing frames.
    if (active() && m_lastTickMs > 0 && now - m_lastTickMs > TickGapLimit) {
        m_lastFrameMs = now;
        m_lastTickMs = now;
    } else {
        m_lastTickMs = now;
    }
    // When the sleep deadline is reached, playPhase runs if the return clip is already playing;
    // otherwise the activity finishes with sleep_timeout.
    if (m_activity == 1 && !m_exitPending && now >= m_deadlineMs) {
        m_exitPending = true;
        m_activity = 0;
        m_pendingTrigger = u"sleep_timeout"_s;
        if (m_returnClipPlaying)
            playPhase(false);
        else
            finish(m_pendingTrigger, true);
        return;
    }
    // An exit marked while returning is completed here.
    if (m_activity == 0 && m_returning && !m_returnClipPlaying) {
        finish(m_pendingTrigger, true);
        return;
    }
    // There is nothing to watch while idle; mediaWatchdog runs only while an activity or its
    // return clip plays.
    if (m_activity == 0 && !m_returning && !m_returnClipPlaying)
        return;
    mediaWatchdog();
}

void HomeSleepController::refresh(const PetInfo &pet, const QString &packageDirectory)
{
    QPointer<HomeSleepController> self(this);
    // A different pet or user drops everything, including a running activity, before the new ids
    // are taken.
    if (pet.id != m_petId || pet.userId != m_userId) {
        clear();
        if (!self)
            return;
        m_petId = pet.id;
        m_userId = pet.userId;
    }
    // Clip sources are never swapped under a running activity.
    if (active())
        return;
    QList<QUrl> sleep;
    QUrl eatSource;
    QUrl returnSource;
    // Without a pet id all sources stay empty. Eating needs a non-empty mixed entry, while the
    // sleep and return clips are used whenever they resolve.
    if (!m_petId.isEmpty()) {
        const QUrl sleepUrl = resolveSideBySideClip(packageDirectory, pet, u"Daily_2_sleep_in_bed"_s);
        if (!sleepUrl.isEmpty())
            sleep.append(sleepUrl);
        const QJsonObject eatEntry = pet.videos.value(u"Daily_1_eat_back"_s).toObject();
        if (!eatEntry.value(u"mixed"_s).toString().trimmed().isEmpty())
            eatSource = resolveSideBySideClip(packageDirectory, pet, u"Daily_1_eat_back"_s);
        returnSource = resolveSideBySideClip(packageDirectory, pet, u"Connect_7"_s);
    }
    // Unchanged sources skip the changed signal, but a saved skill-away is still tried.
    if (sleep == m_sleepSources && eatSource == m_eatSource && returnSource == m_returnSource) {
        restoreSkillAway();
        return;
    }
    // New sources invalidate callbacks tied to the old ones.
    ++m_activityGeneration;
    m_sleepSources = sleep;
    m_eatSource = eatSource;
    m_returnSource = returnSource;
    diagnostic(u"home_resources_changed"_s, {{u"sleep_ready"_s, ready()}, {u"eat_ready"_s, eatingReady()}}, false,
               false);
    emit changed();
    if (self)
        restoreSkillAway();
}

void HomeSleepController::clear()
{
    QPointer<HomeSleepController> self(this);
    ++m_activityGeneration;
    m_deferred = false;
    // A pending desktop restore is abandoned without completing it.
    if (m_restoringDesktop) {
        m_restoringDesktop = false;
        m_restoreStartedMs = 0;
        m_tickTimer->stop();
    }
    clearSkillAway();
    m_sleepSources.clear();
    m_eatSource.clear();
    m_returnSource.clear();
    m_petId.clear();
    m_userId.clear();
    // The ids are already cleared, so the cancel's end events use the ids captured at activity
    // start.
    if (active())
        finish(u"cancelled"_s, true);
    if (!self)
        return;
    m_activityOpId.clear();
    emit changed();
}
