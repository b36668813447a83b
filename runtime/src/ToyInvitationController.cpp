/*
 * Decides when a daily toy invitation is offered for a user's cat or dog, keeping per-user "shown"
 * and "due" records in an ini file under the data root. update() checks context, eligibility and
 * the 14:00–18:00 window and calls start(), which requests preparation. greetingStarted() then
 * presented() mark the invitation shown, and accept(), cancel() or the timeout end it. One
 * single-shot timer bounds first the preparation and then the display; setSuspended pauses it and
 * keeps the remaining time. Forced invitations skip the window and the daily quota and send no
 * analytics events.
 */
#include <runtime/ToyInvitationController.h>

#include <foundation/DiagnosticLog.h>

#include <QCryptographicHash>
#include <QDir>
#include <foundation/SafeIniSettings.h>
#include <QTime>
#include <QTimeZone>

#include <cmath>

Q_LOGGING_CATEGORY(toyInviteLog, "quillorin.toy.invitation")

namespace {

const QString kShownKey = QStringLiteral("shown");
const QString kDueKey = QStringLiteral("due");
// The window starts inclusively at 14:00 and ends exclusively at 18:00, in the time zone of the
// given time.
const QTime kWindowStart(14, 0);
const QTime kWindowEnd(18, 0);

QDateTime atTime(const QDateTime &reference, QDate day, QTime time)
{
    // The reference's time zone is kept; only its date and time of day are replaced.
    QDateTime result = reference;
    result.setDate(day);
    result.setTime(time);
    return result;
}

QDate storedDate(const QVariant &value)
{
    // Both a stored date and an ISO string are read; anything else gives an invalid date, which
    // never equals today.
    if (value.metaType().id() == QMetaType::QDate)
        return value.toDate();
    if (value.metaType().id() == QMetaType::QString)
        return QDate::fromString(value.toString(), Qt::ISODate);
    return {};
}

QDateTime storedDateTime(const QVariant &value)
{
    if (value.metaType().id() == QMetaType::QDateTime)
        return value.toDateTime();
    if (value.metaType().id() == QMetaType::QString)
        return QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    return {};
}

} // namespace

QString ToyInvitationController::userKey(const QString &userId)
{
    // Settings groups are named by the lowercase hex SHA-256 of the UTF-8 user id, so the same id
    // always reaches the same group.
    return QString::fromLatin1(QCryptographicHash::hash(userId.toUtf8(), QCryptographicHash::Sha256).toHex());
}

ToyInvitationController::ToyInvitationController(const QString &dataRoot, QObject *parent)
    : ToyInvitationController(dataRoot, nullptr, parent)
{
}

ToyInvitationController::ToyInvitationController(const QString &dataRoot, RuntimeClock *clock, QObject *parent)
    : QObject(parent)
    , m_settings(std::make_unique<pawsel::SafeIniSettings>(QDir(dataRoot).filePath(fileName())))
    , m_timeoutTimer(RuntimeClock::orSystem(clock)->createTimer())
{
    // The same single-shot timer serves both the preparation and the display timeouts.
    m_timeoutTimer->setSingleShot(true);
    m_timeoutTimer->setCallback([this] { onTimeout(); });
}

ToyInvitationController::~ToyInvitationController() = default;

void ToyInvitationController::setToyAvailable(bool available)
{
    m_toyAvailable = available;
    // Losing the toy cancels with "toy_busy"; regaining it starts nothing by itself.
    if (!available)
        cancel(QStringLiteral("toy_busy"));
}

void ToyInvitationController::loadDayRecord(const QDateTime &now, double randomFraction)
{
    m_day = now.date();
    m_userKey = userKey(m_userId);
    m_settings->beginGroup(m_userKey);
    m_shownToday = storedDate(m_settings->value(kShownKey)) == m_day;
    m_nextDue = storedDateTime(m_settings->value(kDueKey));
    m_settings->endGroup();

    const QDateTime windowStart = atTime(now, m_day, kWindowStart);
    const QDateTime windowEnd = atTime(now, m_day, kWindowEnd);
    // For an empty user, an invitation already shown today or a time past the window, the stored
    // due time is left untouched.
    if (m_userId.isEmpty() || m_shownToday || now >= windowEnd)
        return;
    if (m_nextDue.isValid()) {
        const QDateTime due = m_nextDue.toTimeZone(now.timeZone());
        // A stored due time is kept when it is today, not yet past and before the window ends.
        if (due.date() == m_day && due >= now && due < windowEnd)
            return;
    }
    // A new due time is drawn in [max(now, 14:00), 18:00). Non-finite fractions give 0.5, and
    // others are clamped to [0, 0.999999]. For example, now 15:00 and fraction 0.25 give a span of
    // 10800000 ms, so the due time is 15:45.
    const QDateTime base = std::max(now, windowStart);
    double fraction = randomFraction;
    if (!std::isfinite(fraction))
        fraction = 0.5;
    else if (fraction > 0.999999)
        fraction = 0.999999;
    else if (!(fraction > 0))
        fraction = 0;
    const qint64 span = base.msecsTo(windowEnd);
    m_nextDue = base.addMSecs(qint64(std::trunc(fraction * double(span))));
    m_settings->beginGroup(m_userKey);
    m_settings->setValue(kDueKey, m_nextDue);
    m_settings->endGroup();
    m_settings->sync();
}

void ToyInvitationController::update(const QString &userId, const QString &petId, const QString &species,
                                     bool eligible, bool idle, const QDateTime &now, double randomFraction,
                                     bool forced)
{
    const bool sameContext = userId == m_userId && petId == m_petId && species == m_petType;
    // While suspended, updates for the same context are ignored; a changed context is still taken
    // and then suppressed below.
    if (m_suspended && sameContext)
        return;
    if (!now.isValid()) {
        cancel(QStringLiteral("suppressed"));
        return;
    }

    // A new user or a new day reloads the day record; a changed pet alone only cancels.
    if (userId != m_userId || now.date() != m_day) {
        cancel(QStringLiteral("context_changed"));
        m_userId = userId;
        m_petId = petId;
        m_petType = species;
        m_lastUpdate = now;
        loadDayRecord(now, randomFraction);
    } else {
        if (petId != m_petId || species != m_petType)
            cancel(QStringLiteral("context_changed"));
        m_petId = petId;
        m_petType = species;
        m_lastUpdate = now;
    }

    if (m_suspended || !eligible || !m_toyAvailable || userId.isEmpty() || petId.isEmpty()
        || (species != QLatin1String("cat") && species != QLatin1String("dog"))) {
        cancel(QStringLiteral("suppressed"));
        return;
    }

    // A forced start skips the window, quota and due time, and it needs idle with nothing active.
    if (forced) {
        if (!m_active && idle)
            start(true);
        return;
    }
    // Unforced updates leave a running forced invitation alone.
    if (m_active && m_forced)
        return;

    const QTime time = now.time();
    if (time < kWindowStart || time >= kWindowEnd) {
        cancel(QStringLiteral("suppressed"));
        return;
    }
    // Otherwise the invitation starts once idle, when not shown today and when the due time has
    // been reached.
    if (m_active || !idle || m_shownToday || !m_nextDue.isValid() || now < m_nextDue)
        return;
    start(false);
}

void ToyInvitationController::start(bool forced)
{
    m_active = true;
    m_presented = false;
    m_forced = forced;
    // If the invitation is not presented in time, onTimeout cancels it with
    // "presentation_timeout".
    m_timeoutTimer->start(PreparationTimeoutMs);
    emit changed();
    emit prepareRequested();
}

void ToyInvitationController::greetingStarted()
{
    if (!m_active || m_greetingStarted)
        return;
    m_greetingStarted = true;
    emit changed();
}

void ToyInvitationController::presented()
{
    // Presentation requires a started greeting. Only unforced invitations use up the day's quota.
    if (m_suspended || !m_active || !m_greetingStarted || m_presented)
        return;
    m_presented = true;
    if (!m_forced) {
        m_shownToday = true;
        m_settings->beginGroup(m_userKey);
        m_settings->setValue(kShownKey, m_day);
        m_settings->endGroup();
        m_settings->sync();
        // Only a refused write counts: a damaged file reports a format error from reading it,
        // which the toolkit keeps although the write has replaced the file.
        if (m_settings->status() == QSettings::AccessError)
            qCWarning(toyInviteLog).noquote() << DiagnosticLog::eventMessage(QStringLiteral("quota_save_failed"), {});
    }
    // Restarting the timer replaces whatever preparation time was left with the display timeout.
    m_timeoutTimer->start(DisplayTimeoutMs);
    report(QStringLiteral("toy_invite_show"), QString());
}

void ToyInvitationController::accept()
{
    // Acceptance needs a presented invitation and an available toy; the click is reported before
    // the state is cleared.
    if (m_suspended || !m_greetingStarted || !m_presented || !m_toyAvailable)
        return;
    report(QStringLiteral("toy_invite_click"), QString());
    m_presented = false;
    m_active = false;
    m_greetingStarted = false;
    m_timeoutTimer->stop();
    emit changed();
    emit finished();
    emit accepted();
}

void ToyInvitationController::cancel(const QString &reason)
{
    if (!m_active)
        return;
    // An unpresented, unforced invitation is retried RetryDelayMs after the last update. That new
    // due time lives only in memory.
    if (m_presented) {
        report(QStringLiteral("toy_invite_ignore"), reason);
    } else {
        qCInfo(toyInviteLog).noquote() << DiagnosticLog::eventMessage(
            QStringLiteral("preparation_cancelled"), {}, {{QStringLiteral("reason"), reason}});
        if (!m_forced && m_lastUpdate.isValid())
            m_nextDue = m_lastUpdate.addMSecs(RetryDelayMs);
    }
    m_presented = false;
    m_active = false;
    m_greetingStarted = false;
    m_timeoutTimer->stop();
    // A paused remaining time is dropped, so a later resume does not restart the timer.
    m_remainingMs = -1;
    emit changed();
    emit finished();
}

void ToyInvitationController::onTimeout()
{
    if (m_suspended)
        return;
    cancel(m_presented ? QStringLiteral("timeout") : QStringLiteral("presentation_timeout"));
}

void ToyInvitationController::setSuspended(bool suspended)
{
    if (suspended == m_suspended)
        return;
    m_suspended = suspended;
    if (suspended) {
        // Suspending saves the remaining time, which is -1 if the timer was idle. Resuming
        // restarts an active invitation with at least 1 ms, so a saved 0 becomes 1.
        m_remainingMs = m_timeoutTimer->remainingTime();
        m_timeoutTimer->stop();
    } else if (m_active && m_remainingMs >= 0) {
        m_timeoutTimer->start(std::max<qint64>(1, m_remainingMs));
        m_remainingMs = -1;
    }
    emit changed();
}

void ToyInvitationController::reportSummonFailure()
{
    qCWarning(toyInviteLog).noquote() << DiagnosticLog::eventMessage(QStringLiteral("summon_failed"), {});
    emit summonFailed();
}

void ToyInvitationController::report(const QString &name, const QString &reason)
{
    qCInfo(toyInviteLog).noquote() << DiagnosticLog::eventMessage(name, {}, {{QStringLiteral("reason"), reason}});
    // Forced invitations are logged only. Others emit an event whose toy type is "cat_wand" for
    // cats and "frisbee" otherwise.
    if (m_forced)
        return;
    const QJsonObject fields{
        {QStringLiteral("uid"), m_userId},
        {QStringLiteral("pet_id"), m_petId},
        {QStringLiteral("pet_type"), m_petType},
        {QStringLiteral("mode"), QStringLiteral("active")},
        {QStringLiteral("toy_type"),
         m_petType == QLatin1String("cat") ? QStringLiteral("cat_wand") : QStringLiteral("frisbee")},
        {QStringLiteral("source"), QStringLiteral("active_invite")},
        {QStringLiteral("reason"), reason},
    };
    emit event(name, fields);
}
