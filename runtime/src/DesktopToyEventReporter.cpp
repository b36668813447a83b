/*
 * Turns desktop-toy actions into analytics events and diagnostic log lines. Each action goes
 * through record(), which drops it unless a recorder is set and the context is valid, merges the
 * common fields and passes the event to the recorder. Every recorded event except
 * toy_available_view also opens or continues a log session with its own operation id, elapsed
 * clock and repeating summary timer, and runs of interaction completions with the same action id
 * are logged as one summary. The single-shot lost-check timer, armed by observePresentation(),
 * reports toy_window_lost once if the toy is still missing when it fires.
 */
#include <runtime/DesktopToyEventReporter.h>

#include <foundation/DiagnosticLog.h>
#include <foundation/LogCategories.h>

#include <algorithm>

namespace {

const QString kAvailableView = QStringLiteral("toy_available_view");
const QString kTakeOut = QStringLiteral("toy_take_out");
const QString kInteractionComplete = QStringLiteral("toy_interaction_complete");
const QString kWindowLost = QStringLiteral("toy_window_lost");

} // namespace

DesktopToyEventReporter::DesktopToyEventReporter(UserIdProvider userIdProvider, qint64 lostCheckDelayMs,
                                                 QObject *parent)
    : DesktopToyEventReporter(std::move(userIdProvider), lostCheckDelayMs, nullptr, parent)
{
}

DesktopToyEventReporter::DesktopToyEventReporter(UserIdProvider userIdProvider, qint64 lostCheckDelayMs,
                                                 RuntimeClock *clock, QObject *parent)
    : QObject(parent)
    , m_clock(RuntimeClock::orSystem(clock))
    , m_userIdProvider(std::move(userIdProvider))
    , m_lostCheckTimer(m_clock->createTimer())
    , m_summaryTimer(m_clock->createTimer())
    , m_sessionTimer(m_clock)
{
    m_lostCheckTimer->setSingleShot(true);
    // A negative delay is clamped to 0.
    m_lostCheckTimer->setInterval(std::max<qint64>(0, lostCheckDelayMs));
    m_lostCheckTimer->setCallback([this] { reportWindowLostIfStillMissing(); });
    // Repeating, so a long run of one action is flushed as a summary every SummaryIntervalMs
    // instead of only when it ends.
    m_summaryTimer->setSingleShot(false);
    m_summaryTimer->setInterval(SummaryIntervalMs);
    m_summaryTimer->setCallback([this] { flushInteractionSummary(); });
}

DesktopToyEventReporter::~DesktopToyEventReporter()
{
    finishLogSession(QStringLiteral("reporter_destroyed"));
}

void DesktopToyEventReporter::setRecorder(Recorder recorder)
{
    m_recorder = std::move(recorder);
}

QString DesktopToyEventReporter::currentUserId() const
{
    // With no provider the user id is empty, which makes every context invalid.
    return m_userIdProvider ? m_userIdProvider().trimmed() : QString();
}

bool DesktopToyEventReporter::hasValidContext() const
{
    if (!m_userIdProvider || currentUserId().isEmpty() || m_petId.isEmpty())
        return false;
    // Only these two pairs count; setContext() may store a mismatched pair such as cat with
    // frisbee, which keeps every event dropped.
    return (m_petType == QLatin1String("dog") && m_toyType == QLatin1String("frisbee"))
        || (m_petType == QLatin1String("cat") && m_toyType == QLatin1String("cat_wand"));
}

QJsonObject DesktopToyEventReporter::commonFields() const
{
    return {{QStringLiteral("uid"), currentUserId()},
            {QStringLiteral("pet_id"), m_petId},
            {QStringLiteral("pet_type"), m_petType},
            {QStringLiteral("toy_type"), m_toyType}};
}

bool DesktopToyEventReporter::lostCheckPending() const
{
    return m_lostCheckTimer->isActive();
}

void DesktopToyEventReporter::setContext(const QString &petId, const QString &petType, const QString &toyType)
{
    const QString pet = petId.trimmed();
    // Normalisation examples: " CatWand " becomes "cat_wand", "Bird" or "ball" become empty.
    QString type = petType.trimmed().toLower();
    if (type != QLatin1String("cat") && type != QLatin1String("dog"))
        type.clear();
    QString toy = toyType.trimmed().toLower();
    if (toy == QLatin1String("catwand") || toy == QLatin1String("cat_wand"))
        toy = QStringLiteral("cat_wand");
    else if (toy != QLatin1String("frisbee"))
        toy.clear();

    // Checked before the equality test so an account switch closes the session even when the pet
    // and toy are unchanged.
    if (sessionOpen() && currentUserId() != m_sessionUserId)
        finishLogSession(QStringLiteral("account_changed"));
    // An unchanged context keeps a pending lost check and the already-reported flag.
    if (pet == m_petId && type == m_petType && toy == m_toyType)
        return;
    finishLogSession(QStringLiteral("context_changed"));
    cancelLostCheck();
    m_petId = pet;
    m_petType = type;
    m_toyType = toy;
    m_windowLostReported = false;
}

void DesktopToyEventReporter::clearContext()
{
    finishLogSession(QStringLiteral("context_cleared"));
    cancelLostCheck();
    m_petId.clear();
    m_petType.clear();
    m_toyType.clear();
    m_windowLostReported = false;
}

void DesktopToyEventReporter::cancelLostCheck()
{
    m_lostCheckTimer->stop();
    m_homeVisible = false;
    m_desktopVisible = false;
    // Marks the toy as intentionally hidden, so a timeout that still arrives finds nothing to
    // report.
    m_intentionallyHidden = true;
    m_expectedLocation.clear();
}

void DesktopToyEventReporter::observePresentation(bool homeVisible, bool desktopVisible, bool intentionallyHidden,
                                                  const QString &expectedLocation)
{
    m_homeVisible = homeVisible;
    m_desktopVisible = desktopVisible;
    m_intentionallyHidden = intentionallyHidden;
    const QString location = expectedLocation.trimmed().toLower();
    m_expectedLocation = (location == QLatin1String("home") || location == QLatin1String("desktop"))
        ? location
        : QStringLiteral("unknown");

    if (homeVisible || desktopVisible) {
        // Seeing the toy again re-arms reporting, so a later disappearance can produce another
        // toy_window_lost.
        m_windowLostReported = false;
        cancelLostCheck();
        return;
    }
    if (hasValidContext() && !intentionallyHidden) {
        // An already pending check is not restarted, so the delay counts from the first time the
        // toy went missing.
        if (m_windowLostReported || m_lostCheckTimer->isActive())
            return;
        m_lostCheckTimer->start();
        return;
    }
    cancelLostCheck();
}

void DesktopToyEventReporter::reportWindowLostIfStillMissing()
{
    // The state is checked again at fire time, since presentation or context may have changed
    // during the delay.
    if (!hasValidContext() || m_homeVisible || m_desktopVisible || m_intentionallyHidden || m_windowLostReported)
        return;
    m_windowLostReported = true;
    record(kWindowLost, {{QStringLiteral("expected_location"), m_expectedLocation}});
}

void DesktopToyEventReporter::availableView()
{
    if (!m_recorder || !hasValidContext())
        return;
    // Deduplicated per user, pet and toy for the reporter's lifetime; the key is inserted only
    // after the recorder check, so an event dropped for lack of a recorder is not marked as sent.
    const QString key = currentUserId() + QLatin1Char('|') + m_petId + QLatin1Char('|') + m_toyType;
    if (m_reportedViews.contains(key))
        return;
    m_reportedViews.insert(key);
    record(kAvailableView, {});
}

void DesktopToyEventReporter::takenOut()
{
    record(kTakeOut, {});
}

void DesktopToyEventReporter::greetingTriggered(bool wakeFromSleep)
{
    record(QStringLiteral("toy_greeting_trigger"), {{QStringLiteral("wake_from_sleep"), wakeFromSleep}});
}

void DesktopToyEventReporter::interactionCompleted(const QString &actionId)
{
    const QString action = actionId.trimmed();
    if (action.isEmpty())
        return;
    record(kInteractionComplete, {{QStringLiteral("action_id"), action}});
}

void DesktopToyEventReporter::putAway()
{
    record(QStringLiteral("toy_put_away"), {});
    finishLogSession(QStringLiteral("put_away"));
}

void DesktopToyEventReporter::record(const QString &name, QJsonObject fields)
{
    if (!m_recorder || !hasValidContext())
        return;
    const QJsonObject common = commonFields();
    // Common fields overwrite any caller field with the same name.
    for (auto it = common.begin(); it != common.end(); ++it)
        fields.insert(it.key(), it.value());
    m_recorder(name, fields);

    if (name == kAvailableView) {
        qCInfo(quillorinInteractionLog).noquote() << DiagnosticLog::eventMessage(
            name, {}, {{QStringLiteral("pet_id"), m_petId}, {QStringLiteral("toy_type"), m_toyType}});
        return;
    }

    const QString userId = currentUserId();
    if (sessionOpen() && m_sessionUserId != userId)
        finishLogSession(QStringLiteral("account_changed"));
    // Sessions open lazily on the first logged event; when that event is not a take-out,
    // toy_session_resumed marks a session that began mid-interaction.
    if (!sessionOpen()) {
        m_sessionOperationId = DiagnosticLog::nextOperationId();
        m_sessionUserId = userId;
        m_sessionPetId = m_petId;
        m_sessionToyType = m_toyType;
        m_sessionTimer.start();
        m_summaryTimer->start();
        if (name != kTakeOut)
            logEvent(QStringLiteral("toy_session_resumed"), {});
    }
    fields.remove(QStringLiteral("uid"));

    if (name == kInteractionComplete) {
        const QString action = fields.value(QStringLiteral("action_id")).toString();
        // Run-length counting: completions "a", "a", "b" log a summary of 2 for "a" when "b"
        // arrives, leaving a count of 1 for "b".
        if (m_completedCount > 0 && m_lastActionId != action)
            flushInteractionSummary();
        m_lastActionId = action;
        ++m_completedCount;
        qCDebug(quillorinInteractionLog).noquote() << DiagnosticLog::eventMessage(name, m_sessionOperationId, fields);
        return;
    }
    // The pending summary is written before the window-lost line so the log keeps event order.
    if (name == kWindowLost)
        flushInteractionSummary();
    logEvent(name, fields);
}

void DesktopToyEventReporter::logEvent(const QString &name, QJsonObject fields)
{
    // Uses the pet and toy captured when the session opened, with time elapsed since then.
    fields.insert(QStringLiteral("pet_id"), m_sessionPetId);
    fields.insert(QStringLiteral("toy_type"), m_sessionToyType);
    fields.insert(QStringLiteral("elapsed_ms"), double(m_sessionTimer.isValid() ? m_sessionTimer.elapsed() : 0));
    const QString line = DiagnosticLog::eventMessage(name, m_sessionOperationId, fields);
    if (name == kWindowLost)
        qCWarning(quillorinInteractionLog).noquote() << line;
    else
        qCInfo(quillorinInteractionLog).noquote() << line;
}

void DesktopToyEventReporter::flushInteractionSummary()
{
    // Nothing is logged when no completion is pending, so the repeating timer stays quiet between
    // runs.
    if (m_completedCount <= 0)
        return;
    logEvent(QStringLiteral("toy_interaction_summary"),
             {{QStringLiteral("completed_count"), m_completedCount}, {QStringLiteral("action_id"), m_lastActionId}});
    m_completedCount = 0;
}

void DesktopToyEventReporter::finishLogSession(const QString &reason)
{
    if (!sessionOpen())
        return;
    // The pending summary goes out before the end line; clearing the operation id and invalidating
    // the clock then close the session.
    flushInteractionSummary();
    logEvent(QStringLiteral("toy_session_ended"), {{QStringLiteral("reason"), reason}});
    m_summaryTimer->stop();
    m_sessionOperationId.clear();
    m_sessionTimer.invalidate();
}
