/*
 * Decides when an automatic wallpaper change is due and wakes the app for it. AutoWallpaperPolicy
 * holds the stateless rules. For a frequency string and a last change time, it says whether a
 * change is due and when the next deadline falls: hourly is one hour after the last change, daily
 * is 09:00, and weekly is Monday 09:00, both in the time zone of the current time. It also says
 * what to do on first attach. AutoWallpaperScheduler keeps the frequency, last change time and
 * active flag, arms a single-shot precise timer for the next deadline, and emits rotationDue when
 * the timer fires and the policy agrees. configure() and the session hooks return either an
 * apply-now flag or the time they rebaselined to.
 */
#include <features/AutoWallpaperScheduler.h>

#include <QTimeZone>

#include <foundation/AppSettings.h>

#include <algorithm>
#include <limits>

namespace {

constexpr qint64 HourMs = 3600000;

// The boundary keeps the time zone of the reference time, so 09:00 is local to now.
QDateTime atNine(const QDate &date, const QDateTime &reference)
{
    return QDateTime(date, QTime(9, 0), reference.timeZone());
}

bool hasLastChange(qint64 lastChangeMs)
{
    // Zero or a negative value means no change was recorded.
    return lastChangeMs > 0;
}

} // namespace

QDateTime AutoWallpaperPolicy::dailyBoundary(const QDateTime &now)
{
    return atNine(now.date(), now);
}

QDateTime AutoWallpaperPolicy::weeklyBoundary(const QDateTime &now)
{
    const QDate date = now.date();
    // dayOfWeek is 1 for Monday, so a Thursday steps back 3 days to Monday.
    return atNine(date.addDays(-(date.dayOfWeek() - 1)), now);
}

bool AutoWallpaperPolicy::isDue(const QString &frequency, qint64 lastChangeMs, const QDateTime &now)
{
    if (!now.isValid())
        return false;
    const auto parsed = parseAutoWallpaperFrequency(frequency);
    if (!parsed)
        return false;
    const qint64 nowMs = now.toMSecsSinceEpoch();
    switch (*parsed) {
    case AutoWallpaperFrequency::Startup:
        return false;
    case AutoWallpaperFrequency::Hourly:
        // An hourly change is due at once when there is no record, otherwise after at least one
        // full hour. A change at 10:00:00.000 is due from 11:00:00.000.
        return !hasLastChange(lastChangeMs) || nowMs - lastChangeMs > HourMs - 1;
    case AutoWallpaperFrequency::Daily:
    case AutoWallpaperFrequency::Weekly: {
        const QDateTime boundary =
            *parsed == AutoWallpaperFrequency::Daily ? dailyBoundary(now) : weeklyBoundary(now);
        const qint64 boundaryMs = boundary.toMSecsSinceEpoch();
        // A daily or weekly change is due only once now has reached this period's boundary and the
        // last change lies before it. At 08:30 a daily change is not due even with no record, and
        // at 09:10 it is not due if the last change was at 09:05.
        return nowMs >= boundaryMs && (!hasLastChange(lastChangeMs) || lastChangeMs < boundaryMs);
    }
    }
    return false;
}

std::optional<QDateTime> AutoWallpaperPolicy::nextDeadline(const QString &frequency, qint64 lastChangeMs,
                                                           const QDateTime &now)
{
    if (!now.isValid())
        return std::nullopt;
    const auto parsed = parseAutoWallpaperFrequency(frequency);
    if (!parsed || *parsed == AutoWallpaperFrequency::Startup)
        return std::nullopt;
    if (*parsed == AutoWallpaperFrequency::Hourly) {
        // No record means the deadline is now, which matches isDue.
        if (!hasLastChange(lastChangeMs))
            return now;
        // Saturating: a stored time near the end of the range must not wrap around.
        const qint64 deadline =
            lastChangeMs > std::numeric_limits<qint64>::max() - HourMs ? std::numeric_limits<qint64>::max()
                                                                      : lastChangeMs + HourMs;
        return QDateTime::fromMSecsSinceEpoch(deadline, now.timeZone());
    }
    const bool daily = *parsed == AutoWallpaperFrequency::Daily;
    const QDateTime boundary = daily ? dailyBoundary(now) : weeklyBoundary(now);
    // If the change already happened in this period, the next deadline is 09:00 one or seven days
    // after the boundary. Otherwise the wait ends at the boundary, or immediately if the boundary
    // has passed.
    if (hasLastChange(lastChangeMs) && lastChangeMs >= boundary.toMSecsSinceEpoch())
        return atNine(boundary.date().addDays(daily ? 1 : 7), now);
    return now < boundary ? boundary : now;
}

// Hourly and weekly start counting again from attach time. Daily keeps its stored time. Startup
// applies at once unless startedAtLogin is set.
AutoWallpaperFirstAttachAction AutoWallpaperPolicy::firstAttachAction(const QString &frequency, bool startedAtLogin)
{
    const auto parsed = parseAutoWallpaperFrequency(frequency);
    if (!parsed)
        return AutoWallpaperFirstAttachAction::None;
    switch (*parsed) {
    case AutoWallpaperFrequency::Hourly:
    case AutoWallpaperFrequency::Weekly:
        return AutoWallpaperFirstAttachAction::Rebaseline;
    case AutoWallpaperFrequency::Daily:
        return AutoWallpaperFirstAttachAction::None;
    case AutoWallpaperFrequency::Startup:
        return startedAtLogin ? AutoWallpaperFirstAttachAction::None : AutoWallpaperFirstAttachAction::ApplyNow;
    }
    return AutoWallpaperFirstAttachAction::None;
}

bool AutoWallpaperPolicy::shouldRebaselineOnSignIn(bool wasSignedIn, bool isSignedIn, bool windowsAttached)
{
    return !wasSignedIn && isSignedIn && windowsAttached;
}

AutoWallpaperScheduler::AutoWallpaperScheduler(QObject *parent, Clock clock)
    : QObject(parent)
    , m_clock(std::move(clock))
{
    // The timer is single-shot, and each wake reschedules it through scheduleNextWake.
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &AutoWallpaperScheduler::onTimeout);
}

QDateTime AutoWallpaperScheduler::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

void AutoWallpaperScheduler::scheduleNextWake()
{
    // Any earlier wake is dropped first, so an inactive state or one with no deadline leaves no
    // timer running.
    m_timer.stop();
    if (!m_active)
        return;
    const QDateTime current = now();
    const auto deadline = AutoWallpaperPolicy::nextDeadline(m_frequency, m_lastChangeMs, current);
    if (!deadline)
        return;
    // An invalid deadline time counts as far away and waits MaxWaitMs. A wait of zero or below
    // means the deadline has already passed and is retried after OverdueRetryMs.
    const qint64 wait =
        deadline->isValid() ? deadline->toMSecsSinceEpoch() - current.toMSecsSinceEpoch() : MaxWaitMs;
    // A far deadline (a last change stored in the future) is approached in capped steps; each
    // wake looks at the calendar again.
    m_timer.start(wait > 0 ? int(std::min(wait, MaxWaitMs)) : OverdueRetryMs);
}

void AutoWallpaperScheduler::onTimeout()
{
    // The policy is asked again at wake time, because the timer can fire early or late relative to
    // the calendar.
    if (m_active && AutoWallpaperPolicy::isDue(m_frequency, m_lastChangeMs, now()))
        emit rotationDue();
    // The timer is rescheduled whether or not a rotation was emitted.
    scheduleNextWake();
}

qint64 AutoWallpaperScheduler::rebaselineAndSchedule()
{
    const qint64 at = rebaseline();
    scheduleNextWake();
    return at;
}

AutoWallpaperConfigureResult AutoWallpaperScheduler::configure(bool sessionAvailable, bool enabled,
                                                               const QString &frequency, qint64 storedLastChangeMs,
                                                               bool startedAtLogin)
{
    AutoWallpaperConfigureResult result;
    // A change counts only when the new string parses and differs from the old one, so an
    // unparsable string never triggers a rebaseline.
    const bool frequencyChanged = parseAutoWallpaperFrequency(frequency).has_value() && frequency != m_frequency;
    // A switch from an empty frequency, as on the first configuration, is not treated as a change.
    const bool previousFrequencyEmpty = m_frequency.isEmpty();
    const bool wasConfigured = m_configured;
    const bool wasSessionAvailable = m_sessionAvailable;
    const bool wasEnabled = m_enabled;

    m_frequency = frequency;
    m_enabled = enabled;
    // A negative stored time is treated as no record.
    m_lastChangeMs = storedLastChangeMs >= 0 ? storedLastChangeMs : 0;
    m_configured = true;
    m_sessionAvailable = sessionAvailable;
    m_active = enabled && sessionAvailable;

    // When inactive there is no timer. If a session is present, the first attach is consumed here,
    // so a later enable follows the re-enable rule instead.
    if (!m_active) {
        m_timer.stop();
        if (sessionAvailable && !m_firstAttachHandled)
            m_firstAttachHandled = true;
        return result;
    }
    // On a re-enable inside an available session with no stored time, counting starts from now
    // instead of firing at once.
    if (wasConfigured && wasSessionAvailable && !wasEnabled && storedLastChangeMs <= 0) {
        result.rebaselinedAt = rebaselineAndSchedule();
        return result;
    }
    if (frequencyChanged && !previousFrequencyEmpty) {
        result.rebaselinedAt = rebaselineAndSchedule();
        return result;
    }
    // Only the first active configure call consults firstAttachAction.
    if (!m_firstAttachHandled) {
        m_firstAttachHandled = true;
        switch (AutoWallpaperPolicy::firstAttachAction(m_frequency, startedAtLogin)) {
        case AutoWallpaperFirstAttachAction::Rebaseline:
            result.rebaselinedAt = rebaselineAndSchedule();
            return result;
        case AutoWallpaperFirstAttachAction::ApplyNow:
            result.applyNow = true;
            return result;
        case AutoWallpaperFirstAttachAction::None:
            break;
        }
    }
    // If a change is due, the caller applies it and the timer stays off until recordAttempt or
    // another configure reschedules. Otherwise the timer waits for the deadline.
    result.applyNow = AutoWallpaperPolicy::isDue(m_frequency, m_lastChangeMs, now());
    if (result.applyNow)
        m_timer.stop();
    else
        scheduleNextWake();
    return result;
}

std::optional<qint64> AutoWallpaperScheduler::handleSessionTransition(bool wasSignedIn, bool isSignedIn,
                                                                      bool windowsAttached, bool enabled)
{
    // Sign-out deactivates the scheduler and stops the timer, but keeps m_enabled and m_frequency;
    // only configure sets m_active again.
    if (!isSignedIn) {
        m_sessionAvailable = false;
        m_active = false;
        m_timer.stop();
        return std::nullopt;
    }
    // A fresh sign-in with windows attached rebaselines and marks first attach as handled. The
    // timer is armed only if the scheduler is already active.
    if (enabled && AutoWallpaperPolicy::shouldRebaselineOnSignIn(wasSignedIn, true, windowsAttached)) {
        m_firstAttachHandled = true;
        return rebaselineAndSchedule();
    }
    return std::nullopt;
}

std::optional<qint64> AutoWallpaperScheduler::handleSystemUnlock(bool sessionAvailable, bool enabled,
                                                                 const QString &frequency)
{
    // Only the hourly frequency restarts counting after an unlock; the returned value is the new
    // baseline.
    if (sessionAvailable && enabled && parseAutoWallpaperFrequency(frequency) == AutoWallpaperFrequency::Hourly)
        return rebaselineAndSchedule();
    return std::nullopt;
}

qint64 AutoWallpaperScheduler::recordAttempt()
{
    // The attempt counts as the last change whatever its outcome, and the next wake is scheduled
    // from it.
    m_lastChangeMs = now().toMSecsSinceEpoch();
    scheduleNextWake();
    return m_lastChangeMs;
}

qint64 AutoWallpaperScheduler::rebaseline()
{
    // Unlike recordAttempt, this does not touch the timer.
    m_lastChangeMs = now().toMSecsSinceEpoch();
    return m_lastChangeMs;
}

bool AutoWallpaperScheduler::due() const
{
    return m_active && AutoWallpaperPolicy::isDue(m_frequency, m_lastChangeMs, now());
}
