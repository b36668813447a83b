/*
 * Builds the analytics events for one window peek. begin() resets everything and fills the shared
 * base fields. presented() returns the start event once, then at most one interaction event per
 * request. ended() returns a single end event carrying a mapped reason and the accumulated visible
 * time. hidden() closes a visible period, and every event is a copy of the base fields with its
 * own additions.
 */
#include <windowfollow/WindowPeekEvents.h>

#include <QHash>
#include <QUuid>

#include <algorithm>

// Resetting the whole object discards any earlier peek. When recording is off or an id is missing,
// m_base stays empty, and that empty base suppresses every later event.
void WindowPeekEvents::begin(const QString &petId, const QString &userId, int activityMode, bool record)
{
    *this = WindowPeekEvents();
    if (!record || petId.isEmpty() || userId.isEmpty())
        return;
    m_base.insert(QLatin1String("pet_id"), petId);
    m_base.insert(QLatin1String("uid"), userId);
    m_base.insert(QLatin1String("peek_id"), QUuid::createUuid().toString(QUuid::WithoutBraces));
    // Only mode 1 counts as active; every other value is reported as quiet.
    m_base.insert(QLatin1String("activity_mode"), activityMode == 1 ? QStringLiteral("active") : QStringLiteral("quiet"));
    m_base.insert(QLatin1String("trigger_type"), QStringLiteral("auto"));
}

std::optional<WindowPeekEvents::Event> WindowPeekEvents::presented(qint64 now, quint64 generation, bool responding)
{
    if (m_base.isEmpty() || m_endReported || now < 0)
        return std::nullopt;
    // The first presentation after a hide starts a new visible period.
    if (m_visibleSince < 0)
        m_visibleSince = now;
    // The start event takes precedence, so an interaction cannot be reported in the same call as
    // the start.
    if (!m_startReported) {
        m_startReported = true;
        QJsonObject fields = m_base;
        fields.insert(QLatin1String("phase"), QStringLiteral("start"));
        return Event{QStringLiteral("window_peek"), fields};
    }
    // An interaction is reported only if it was requested for the same presentation generation,
    // and it is consumed so it is sent once.
    if (responding && m_pendingInteraction != 0 && m_pendingInteraction == generation) {
        m_pendingInteraction = 0;
        QJsonObject fields = m_base;
        fields.insert(QLatin1String("trigger_type"), QStringLiteral("user"));
        fields.insert(QLatin1String("interaction_type"), QStringLiteral("window_peek_click"));
        fields.insert(QLatin1String("action_id"), QStringLiteral("window_peek_react"));
        return Event{QStringLiteral("pet_interaction"), fields};
    }
    return std::nullopt;
}

std::optional<WindowPeekEvents::Event> WindowPeekEvents::ended(const QString &reason, qint64 now)
{
    if (m_endReported)
        return std::nullopt;
    // Ending closes any open visible period first. A peek whose start was never sent produces no
    // end event, but is still marked ended.
    hidden(now);
    m_endReported = true;
    if (!m_startReported)
        return std::nullopt;
    QJsonObject fields = m_base;
    fields.insert(QLatin1String("phase"), QStringLiteral("end"));
    fields.insert(QLatin1String("end_reason"), endReason(reason));
    fields.insert(QLatin1String("visible_duration_ms"), QJsonValue(m_visibleTotal));
    return Event{QStringLiteral("window_peek"), fields};
}

void WindowPeekEvents::requestInteraction(quint64 generation)
{
    // Requests outside a started, unended peek are ignored.
    if (m_startReported && !m_endReported)
        m_pendingInteraction = generation;
}

void WindowPeekEvents::hidden(qint64 now)
{
    // A clock that steps backward adds zero rather than a negative span. For example, from 1000 to
    // 1500 the total grows by 500.
    if (m_visibleSince >= 0)
        m_visibleTotal += std::max<qint64>(0, now - m_visibleSince);
    m_visibleSince = -1;
    // Hiding drops any pending interaction, so a request never carries over into the next visible
    // period.
    m_pendingInteraction = 0;
}

QString WindowPeekEvents::endReason(const QString &reason)
{
    // Translates internal end reasons into the smaller set of analytics reasons. Several internal
    // reasons share one value.
    static const QHash<QString, QString> table = {
        {QStringLiteral("expired"), QStringLiteral("timeout")},
        {QStringLiteral("window_closed"), QStringLiteral("window_closed")},
        {QStringLiteral("process_exited"), QStringLiteral("window_closed")},
        {QStringLiteral("window_minimized"), QStringLiteral("window_minimized")},
        {QStringLiteral("window_fullscreen"), QStringLiteral("window_fullscreen")},
        {QStringLiteral("window_maximized"), QStringLiteral("window_maximized")},
        {QStringLiteral("focus_lost"), QStringLiteral("focus_lost")},
        {QStringLiteral("space_lost"), QStringLiteral("space_lost")},
        {QStringLiteral("screen_changed"), QStringLiteral("display_changed")},
        {QStringLiteral("screen_unavailable"), QStringLiteral("display_changed")},
        {QStringLiteral("animation_unavailable"), QStringLiteral("asset_failed")},
        {QStringLiteral("animation_failed"), QStringLiteral("asset_failed")},
        {QStringLiteral("screen_locked"), QStringLiteral("screen_locked")},
        {QStringLiteral("system_sleep"), QStringLiteral("system_sleep")},
        {QStringLiteral("user_hidden"), QStringLiteral("user_hidden")},
        {QStringLiteral("application_exit"), QStringLiteral("app_exit")},
    };
    // Empty and unknown reasons alike are a tracking failure.
    return table.value(reason, QStringLiteral("tracking_failed"));
}
