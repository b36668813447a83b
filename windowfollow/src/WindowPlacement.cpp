/*
 * Decides where a pet of a given extent may sit on the top edge of another application's window,
 * and explains the refusal when it cannot. request stores the extent, display rect and geometry
 * and arms a single-shot timer. When it fires, handleRequest asks the target provider for a
 * Target, keeps its observation, runs calculate and emits finished with a position or a zero
 * point. calculate depends only on its arguments: it rejects unusable targets, places the pet
 * towards the right of the frame's top edge, then rejects on occluding windows or lack of room.
 * Failure reasons reach the log verbatim only if knownFailure lists them.
 */
#include <windowfollow/WindowPlacement.h>

#include <windowfollow/FuzzyGeometry.h>
#include <windowfollow/WindowObservation.h>

#include <QSet>
#include <QStringList>

#include <algorithm>
#include <cmath>

Q_LOGGING_CATEGORY(quillorinWindowFollowLog, "quillorin.windowfollow", QtInfoMsg)

namespace {

const QString GenericRejection = QStringLiteral(
    "未定位：请切换到其他软件的主窗口，桌面、Dock／任务栏、菜单、弹窗及悬宠自身窗口不支持");

// At most one decimal and no trailing .0: 12.0 gives 12, and -0.04 rounds to -0.0, becomes -0
// after the chop, then 0.
QString oneDecimal(double value)
{
    QString text = QString::number(value, 'f', 1);
    if (text.endsWith(QLatin1String(".0")))
        text.chop(2);
    if (text == QLatin1String("-0"))
        text = QStringLiteral("0");
    return text;
}

// The display rect is in normalized pet coordinates and must lie within the unit square.
bool insideUnitSquare(const QRectF &rect)
{
    return QRectF(0, 0, 1, 1).contains(rect);
}

WindowPlacement::Result reject(const QString &reason, const QString &message)
{
    WindowPlacement::Result result;
    result.reason = reason;
    result.message = message;
    return result;
}

} // namespace

WindowPlacement::WindowPlacement(TargetProvider targetProvider, QObject *parent)
    : QObject(parent)
    , m_targetProvider(std::move(targetProvider))
{
    // Single shot, so one request yields at most one handleRequest call; isActive doubles as the
    // pending flag for request and cancel.
    m_requestTimer.setSingleShot(true);
    connect(&m_requestTimer, &QTimer::timeout, this, &WindowPlacement::handleRequest);
}

WindowPlacement::~WindowPlacement()
{
    // Stops a pending timer so handleRequest cannot run during destruction, and logs
    // owner_destroyed only if a request was pending.
    cancel(QStringLiteral("owner_destroyed"));
}

bool WindowPlacement::request(double extent, int delay, const QRectF &displayRect, const WindowPerchGeometry &geometry)
{
    // Only one request at a time; a second one while the timer runs is refused and logged, leaving
    // the first intact.
    if (m_requestTimer.isActive()) {
        logFailure(QStringLiteral("already_pending"));
        return false;
    }
    // NaN or infinite extents, non-positive extents and negative delays are refused before any
    // state changes.
    if (!std::isfinite(extent) || extent <= 0 || delay < 0) {
        logFailure(QStringLiteral("invalid_request"));
        return false;
    }
    m_extent = extent;
    m_displayRect = displayRect;
    m_geometry = geometry;
    m_requestTimer.start(delay);
    return true;
}

void WindowPlacement::cancel(const QString &reason)
{
    const bool wasPending = m_requestTimer.isActive();
    m_requestTimer.stop();
    // Dropped on every cancel, pending or not.
    m_observation.reset();
    if (wasPending)
        logFailure(reason);
}

void WindowPlacement::handleRequest()
{
    Target target;
    // Without a provider the observation is cleared and a default-constructed Target is evaluated.
    if (m_targetProvider) {
        target = m_targetProvider();
        m_observation = target.observation;
    } else {
        m_observation.reset();
    }
    // keepInside is false here, so x is not clamped to the available area; a display box that
    // spills out fails the final containment test instead.
    const Result result = calculate(target, m_extent, m_displayRect, false, m_geometry);
    if (result.accepted) {
        emit finished(true, result.position, result.message);
        return;
    }
    logFailure(result.reason);
    emit finished(false, QPointF(0, 0), result.message);
}

// Maps each capture failure to a log reason and a user message; None and unlisted values fall back
// to target_unavailable.
WindowPlacement::Rejection WindowPlacement::captureRejection(CaptureFailure failure)
{
    switch (failure) {
    case CaptureFailure::ForegroundUnavailable:
        return {QStringLiteral("foreground_unavailable"), QStringLiteral("未定位：当前前台应用不可用，请点击目标主窗口后重试")};
    case CaptureFailure::WindowListUnavailable:
        return {QStringLiteral("window_list_unavailable"), QStringLiteral("未定位：未能读取系统窗口列表，请稍后重试")};
    case CaptureFailure::WindowMetadataIncomplete:
        return {QStringLiteral("window_metadata_incomplete"),
                QStringLiteral("未定位：系统返回的窗口信息缺少必要字段，暂无法识别，请切回目标主窗口后重试")};
    case CaptureFailure::WindowMetadataInvalid:
        return {QStringLiteral("window_metadata_invalid"),
                QStringLiteral("未定位：系统返回的窗口编号、位置、尺寸或透明度无效，请稍后重试")};
    case CaptureFailure::FocusedGeometryInvalid:
        return {QStringLiteral("focused_geometry_invalid"),
                QStringLiteral("未定位：无法可靠获取聚焦窗口的位置或尺寸，请停止移动或缩放窗口后重试")};
    case CaptureFailure::ForegroundWindowMismatch:
        return {QStringLiteral("foreground_window_mismatch"),
                QStringLiteral("未定位：系统前台应用与最前普通窗口不一致，请点击目标主窗口后重试")};
    case CaptureFailure::SameAppFloatingWindow:
        return {QStringLiteral("same_app_floating_window"),
                QStringLiteral("未定位：只检测到同一应用的浮窗，未找到可确认的主窗口，请打开并点击目标主窗口后重试")};
    case CaptureFailure::MultipleWindowCandidates:
        return {QStringLiteral("multiple_window_candidates"),
                QStringLiteral("未定位：检测到同一应用的多个候选窗口，无法唯一确认主窗口，请关闭独立聊天或预览窗口后重试")};
    case CaptureFailure::FocusedWindowUnmatched:
        return {QStringLiteral("focused_window_unmatched"),
                QStringLiteral("未定位：系统聚焦窗口与窗口列表中的位置或尺寸不匹配，请停止移动或缩放窗口，点击目标主窗口后重试")};
    case CaptureFailure::NoVisibleWindow:
        return {QStringLiteral("no_visible_window"),
                QStringLiteral("未定位：未找到前台应用的可见普通窗口，请打开并点击目标主窗口后重试")};
    case CaptureFailure::OcclusionMetadataUnavailable:
        return {QStringLiteral("occlusion_metadata_unavailable"),
                QStringLiteral("未定位：已找到目标窗口，但无法完整确认上层窗口信息，请稍后重试")};
    case CaptureFailure::InsufficientWidth:
        return {QStringLiteral("insufficient_width"), QStringLiteral("未定位：目标窗口上沿宽度不足")};
    case CaptureFailure::None:
    default:
        return {QStringLiteral("target_unavailable"), QStringLiteral("未定位：未能确认目标主窗口，请点击目标主窗口后重试")};
    }
}

WindowPlacement::Target WindowPlacement::captureFailed(CaptureFailure failure)
{
    Target target;
    target.kind = TargetKind::Unavailable;
    target.failure = failure;
    // Only the message is stored; calculate derives the reason again from failure.
    target.message = captureRejection(failure).message;
    return target;
}

QString WindowPlacement::describeRect(const QRectF &rect)
{
    return QStringLiteral("左上角 (%1, %2)，尺寸 %3 × %4")
        .arg(oneDecimal(rect.x()), oneDecimal(rect.y()), oneDecimal(rect.width()), oneDecimal(rect.height()));
}

QString WindowPlacement::applicationDisplayName(const QString &name)
{
    // Caps the work at 256 characters, strips control and format characters, collapses whitespace
    // and keeps at most 80; an empty result gets a placeholder name.
    const QString head = name.left(256);
    QString kept;
    kept.reserve(head.size());
    for (const QChar c : head) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Other_Format)
            continue;
        kept.append(c);
    }
    QString display = kept.simplified().left(80);
    if (display.isEmpty())
        display = QStringLiteral("名称暂不可用的应用窗口");
    return display;
}

QRectF WindowPlacement::displayBounds(const QPointF &position, double extent, const QRectF &rect,
                                      const WindowPerchGeometry &geometry)
{
    // Scales the normalized envelope by extent and shifts it to position: envelope (0.1, 0.2, 0.5,
    // 0.6) at extent 200 from (10, 20) gives (30, 60, 100, 120).
    const QRectF e = geometry.envelope(rect, extent);
    return QRectF(position.x() + extent * e.x(), position.y() + extent * e.y(), extent * e.width(),
                  extent * e.height());
}

WindowPlacement::Result WindowPlacement::calculate(const Target &target, double extent, const QRectF &displayRect,
                                                   bool keepInside, const WindowPerchGeometry &geometry)
{
    // Only TargetKind::Window continues; every other kind rejects with its own reason and the
    // target's message, or the generic one when that is empty.
    switch (target.kind) {
    case TargetKind::Window:
        break;
    case TargetKind::OwnWindow:
        return reject(QStringLiteral("own_window"), target.message.isEmpty() ? GenericRejection : target.message);
    case TargetKind::Desktop:
        return reject(QStringLiteral("desktop"), target.message.isEmpty() ? GenericRejection : target.message);
    case TargetKind::Shell:
        return reject(QStringLiteral("shell"), target.message.isEmpty() ? GenericRejection : target.message);
    case TargetKind::Popup:
        return reject(QStringLiteral("popup"), target.message.isEmpty() ? GenericRejection : target.message);
    case TargetKind::Unavailable:
    default:
        // An Unavailable target with a recorded failure takes that failure's reason and message
        // instead of target_unavailable.
        if (target.kind == TargetKind::Unavailable && target.failure != CaptureFailure::None) {
            const Rejection rejection = captureRejection(target.failure);
            return reject(rejection.reason, rejection.message);
        }
        return reject(QStringLiteral("target_unavailable"),
                      target.message.isEmpty() ? GenericRejection : target.message);
    }

    const QRectF frame = target.frame;
    const QRectF available = target.available;
    // Frames, the display rect, the geometry and the extent are all checked before any arithmetic,
    // so NaN or empty rects cannot reach the placement maths.
    if (!windowfollow::validRect(frame) || !windowfollow::validRect(available)
        || !windowfollow::validRect(displayRect) || !insideUnitSquare(displayRect) || !geometry.valid()
        || !std::isfinite(extent) || extent <= 0) {
        return reject(QStringLiteral("invalid_geometry"), QStringLiteral("未定位：无法可靠获取窗口或屏幕坐标"));
    }
    if (target.fullscreen || target.maximized)
        return reject(QStringLiteral("window_state_changed"), QStringLiteral("未定位：目标窗口处于全屏或最大化状态"));
    // The pet must fit along the frame's top edge, so an extent wider than the frame is refused.
    if (extent > frame.width())
        return reject(QStringLiteral("insufficient_width"), QStringLiteral("未定位：目标窗口上沿宽度不足"));

    const QRectF envelope = geometry.envelope(displayRect, extent);
    // shownPerchOffset is added to y below, lowering the pet from the point where its box would
    // rest exactly on the frame top.
    const double offset = geometry.shownPerchOffset(extent);
    const double xMax = frame.left() + frame.width() - extent;
    // Aims the pet's centre at 80% of the frame width and clamps its left edge to [frame.left,
    // xMax]; frame left 100, width 1000 and extent 200 give 100 + 800 - 100 = 800, within xMax
    // 900.
    double x = std::min(xMax, std::max(frame.left(), frame.left() + 0.8 * frame.width() - 0.5 * extent));
    const double y = frame.top() - extent + offset;
    // With keepInside, x is clamped further so the visible envelope stays within the available
    // area's horizontal span without leaving the frame; if those ranges do not overlap, x stays as
    // computed.
    if (keepInside) {
        const double lo = std::max(available.left() - extent * envelope.x(), frame.left());
        const double hi = std::min(available.left() + available.width() - extent * (envelope.x() + envelope.width()), xMax);
        if (lo <= hi)
            x = std::min(std::max(x, lo), hi);
    }

    // The visible part of the pet in desktop coordinates; this box, not the full extent square, is
    // tested against occluders and the available area.
    const QRectF display(x + extent * envelope.x(), y + extent * envelope.y(), extent * envelope.width(),
                         extent * envelope.height());
    // The negated comparisons also reject NaN sizes.
    if (!(display.width() > 0) || !(display.height() > 0))
        return reject(QStringLiteral("insufficient_space"), QStringLiteral("未定位：宠物可见区域为空"));

    int overlapping = 0;
    QStringList lines;
    for (const Occluder &occluder : target.occluders) {
        // One occluder with an invalid frame rejects the whole placement at once, naming that
        // window.
        if (!windowfollow::validRect(occluder.frame)) {
            return reject(QStringLiteral("display_occluded"),
                          QStringLiteral("未定位：遮挡窗口坐标无效，无法确认是否真正遮挡。\n展示区域：%1\n待核对窗口：%2\n"
                                         "请移开该窗口或重新定位后重试。")
                              .arg(describeRect(display), applicationDisplayName(occluder.applicationName)));
        }
        const QRectF overlap = occluder.frame & display;
        if (!(overlap.width() > 0) || !(overlap.height() > 0))
            continue;
        // A clearsOverlap callback may declare a rectangle overlap harmless; only overlaps it does
        // not clear are counted.
        if (occluder.clearsOverlap && occluder.clearsOverlap(overlap))
            continue;
        ++overlapping;
        // Detailed lines are kept for the first three overlapping windows only (lines holds 0, 1
        // or 2 entries before each append).
        if (lines.size() <= 2) {
            QString line = QStringLiteral("遮挡窗口 %1：%2\n窗口区域：%3；重叠区域：%4")
                               .arg(QString::number(overlapping), applicationDisplayName(occluder.applicationName),
                                    describeRect(occluder.frame), describeRect(overlap));
            if (occluder.clearsOverlap)
                line += QStringLiteral("\n该系统通知窗口使用有限局部命中检查；本次已确认命中展示区域。");
            lines.append(line);
        }
    }
    if (overlapping > 0) {
        // Five overlaps, for example, give three detailed lines plus one line counting the
        // remaining 2.
        if (overlapping > lines.size())
            lines.append(QStringLiteral("另有 %1 个重叠窗口未展开。").arg(overlapping - lines.size()));
        return reject(QStringLiteral("display_occluded"),
                      QStringLiteral("未定位：展示区域与 %1 个上层窗口的范围重叠，暂不能显示宠物。\n展示区域：%2\n"
                                     "目标窗口：%3；%4\n%5\n以上为桌面逻辑坐标，不是物理像素；多屏时坐标可以为负。\n"
                                     "请移开上述窗口，或调整目标窗口位置后重试。\n"
                                     "注：名称为窗口所属应用；按矩形范围保守判断，透明或圆角区域也可能被判为重叠。")
                          .arg(QString::number(overlapping), describeRect(display),
                               applicationDisplayName(target.applicationName), describeRect(frame),
                               lines.join(QLatin1Char('\n'))));
    }

    // Accepted only when the whole visible box lies inside the available area.
    if (available.contains(display)) {
        Result result;
        result.position = QPointF(x, y);
        result.accepted = true;
        result.message = QStringLiteral("已定位到目标窗口上沿偏右");
        return result;
    }
    return reject(QStringLiteral("insufficient_space"),
                  QStringLiteral("未定位：窗口上沿偏右空间不足，请把目标窗口向下移动后重试"));
}

bool WindowPlacement::knownFailure(const QString &reason)
{
    // Closed list of reasons allowed into the log verbatim; anything else is logged as
    // unknown_failure, so a new reason must be added here to appear by name.
    static const QSet<QString> known = {
        QStringLiteral("already_following"), QStringLiteral("context_unavailable"), QStringLiteral("already_pending"),
        QStringLiteral("invalid_request"), QStringLiteral("own_window"), QStringLiteral("desktop"),
        QStringLiteral("shell"), QStringLiteral("popup"), QStringLiteral("target_unavailable"),
        QStringLiteral("invalid_geometry"), QStringLiteral("window_state_changed"),
        QStringLiteral("insufficient_width"), QStringLiteral("insufficient_space"), QStringLiteral("context_changed"),
        QStringLiteral("screen_changed"), QStringLiteral("missing_observation"), QStringLiteral("request_cancelled"),
        QStringLiteral("application_exit"), QStringLiteral("owner_destroyed"), QStringLiteral("no_observation"),
        QStringLiteral("animation_unavailable"), QStringLiteral("animation_failed"),
        QStringLiteral("preparation_timeout"), QStringLiteral("schedule_unavailable"),
        QStringLiteral("display_occluded"), QStringLiteral("process_monitor_unavailable"),
        QStringLiteral("window_identity_changed"), QStringLiteral("process_exited"), QStringLiteral("window_closed"),
        QStringLiteral("window_minimized"), QStringLiteral("window_disappeared"), QStringLiteral("window_unavailable"),
        QStringLiteral("focus_lost"), QStringLiteral("permission_lost"), QStringLiteral("screen_unavailable"),
        QStringLiteral("app_hidden"), QStringLiteral("window_fullscreen"), QStringLiteral("window_maximized"),
        QStringLiteral("geometry_pending"), QStringLiteral("screenshot_active"),
        QStringLiteral("foreground_unavailable"), QStringLiteral("window_list_unavailable"),
        QStringLiteral("window_metadata_incomplete"), QStringLiteral("window_metadata_invalid"),
        QStringLiteral("focused_geometry_invalid"), QStringLiteral("foreground_window_mismatch"),
        QStringLiteral("same_app_floating_window"), QStringLiteral("multiple_window_candidates"),
        QStringLiteral("focused_window_unmatched"), QStringLiteral("no_visible_window"),
        QStringLiteral("occlusion_metadata_unavailable")};
    return known.contains(reason);
}

void WindowPlacement::logFailure(const QString &reason)
{
    // Skips the set lookup and formatting when info logging is off for this category.
    if (!quillorinWindowFollowLog().isInfoEnabled())
        return;
    const QString shown = knownFailure(reason) ? reason : QStringLiteral("unknown_failure");
    qCInfo(quillorinWindowFollowLog) << QStringLiteral("window_follow_failed reason=%1").arg(shown);
}
