/*
 * Turns the start conditions for a window follow into one rejection code, or an empty string when
 * following may begin. The checks run in a fixed priority: animation readiness, pending geometry,
 * observation state, an active screenshot tool, then the placement result. Reasons from the
 * observation or placement pass through only if they belong to a known set; anything else becomes
 * target_unavailable.
 */
#include <windowfollow/WindowFollowStartCheck.h>

#include <QSet>

QString WindowFollowStartCheck::rejection(bool transitionReady, const WindowObservation::Sample &sample,
                                          const WindowPlacement::Result &result)
{
    // Whitelists the observation reasons that pass through unchanged. Any other non-ready reason,
    // including an empty one, is reported as target_unavailable.
    static const QSet<QString> observationReasons = {
        QStringLiteral("process_monitor_unavailable"), QStringLiteral("window_identity_changed"),
        QStringLiteral("process_exited"), QStringLiteral("window_closed"), QStringLiteral("window_minimized"),
        QStringLiteral("window_disappeared"), QStringLiteral("window_unavailable"), QStringLiteral("focus_lost"),
        QStringLiteral("permission_lost"), QStringLiteral("screen_unavailable"), QStringLiteral("app_hidden"),
        QStringLiteral("window_fullscreen"), QStringLiteral("window_maximized")};
    static const QSet<QString> placementReasons = {
        QStringLiteral("invalid_geometry"), QStringLiteral("window_state_changed"),
        QStringLiteral("insufficient_width"), QStringLiteral("insufficient_space"),
        QStringLiteral("display_occluded"), QStringLiteral("target_unavailable"), QStringLiteral("own_window"),
        QStringLiteral("desktop"), QStringLiteral("shell"), QStringLiteral("popup")};
    const QString unavailable = QStringLiteral("target_unavailable");

    if (!transitionReady)
        return QStringLiteral("animation_unavailable");
    if (sample.state == WindowObservation::State::Pending)
        return QStringLiteral("geometry_pending");
    if (sample.state != WindowObservation::State::Ready)
        return observationReasons.contains(sample.reason) ? sample.reason : unavailable;
    // A detected capture tool blocks the start even when the placement was accepted.
    if (!sample.captureTool.isEmpty())
        return QStringLiteral("screenshot_active");
    // The empty string is the single signal for "may start".
    if (result.accepted)
        return {};
    // An unknown or empty placement reason is also collapsed to target_unavailable.
    return placementReasons.contains(result.reason) ? result.reason : unavailable;
}
