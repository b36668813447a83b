/*
 * Runs one window-follow session at a time. begin() takes a WindowObservation, a poll timer
 * samples it, each sample is placed with WindowPlacement, and frameChanged carries either a
 * position or a hidden state. A generation counter, bumped on every begin and detach, lets the
 * code notice when an emitted signal's slot ended or restarted the session, and it silences stale
 * observation callbacks. A target that stays hidden or unplaceable longer than HiddenLimit, or a
 * session that reaches its deadline, ends through cancel(), which emits finished with a known
 * reason. After a hide, the target must hold still for SettleTime before it is shown again.
 */
#include <windowfollow/WindowFollower.h>

#include <windowfollow/FuzzyGeometry.h>
#include <windowfollow/WindowPlacement.h>

#include <QHash>
#include <QLocale>
#include <QPointer>
#include <QSet>
#include <QUuid>

#include <cmath>

namespace {

// Both the frame and the available area must match within tolerance; either changing counts as
// movement.
bool sameGeometry(const QRectF &frameA, const QRectF &availableA, const QRectF &frameB, const QRectF &availableB)
{
    return windowfollow::fuzzyEqual(frameA, frameB) && windowfollow::fuzzyEqual(availableA, availableB);
}

} // namespace

WindowFollower::WindowFollower(Clock clock, QObject *parent)
    : QObject(parent)
    , m_clock(std::move(clock))
{
    // Started at construction so the fallback clock is already running when no clock is injected.
    m_elapsed.start();
    m_pollTimer.setInterval(PollInterval);
    m_pollTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_pollTimer, &QTimer::timeout, this, &WindowFollower::poll);
    // A zero-interval single shot defers handling of an ended observation to the event loop,
    // outside the observation's own callback.
    m_lostCheckTimer.setSingleShot(true);
    m_lostCheckTimer.setInterval(0);
    connect(&m_lostCheckTimer, &QTimer::timeout, this, &WindowFollower::lostCheck);
}

WindowFollower::~WindowFollower()
{
    // Detaching first ensures no further signals are emitted. The destructor only logs and stops
    // the observation; it never emits finished.
    if (const std::shared_ptr<WindowObservation> observation = detach()) {
        logEnd(QStringLiteral("owner_destroyed"));
        observation->stop();
    }
}

std::shared_ptr<WindowObservation> WindowFollower::detach()
{
    if (!m_observation)
        return nullptr;
    // Bumping the generation makes any poll in progress or any queued subscription callback see a
    // mismatch and return.
    ++m_generation;
    m_pollTimer.stop();
    m_lostCheckTimer.stop();
    // Ownership passes to the caller, which is responsible for stopping the observation.
    return std::exchange(m_observation, nullptr);
}

qint64 WindowFollower::now() const
{
    // An injected clock takes precedence, so time can be controlled from outside. Otherwise
    // monotonic elapsed milliseconds are used.
    return m_clock ? m_clock() : m_elapsed.elapsed();
}

bool WindowFollower::begin(std::shared_ptr<WindowObservation> observation, double extent, const QRectF &displayRect,
                           const WindowPerchGeometry &geometry)
{
    if (m_observation) {
        WindowPlacement::logFailure(QStringLiteral("already_following"));
        return false;
    }
    if (!observation) {
        WindowPlacement::logFailure(QStringLiteral("no_observation"));
        return false;
    }
    // Rejects NaN, infinity, zero and negative extents before any state is touched.
    if (!std::isfinite(extent) || extent <= 0) {
        WindowPlacement::logFailure(QStringLiteral("invalid_request"));
        return false;
    }
    m_observation = std::move(observation);
    m_observation->setMinimumTargetWidth(extent);
    m_extent = extent;
    m_displayRect = displayRect;
    m_geometry = geometry;
    const qint64 started = now();
    m_startedAt = started;
    m_deadline = started + FollowCap;
    m_followId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_stillSince = m_hiddenSince = m_stableSince = -1;
    m_hidden = m_presented = m_placed = false;
    const quint64 generation = ++m_generation;

    QPointer<WindowFollower> self(this);
    // The QPointer guards against a destroyed follower, and the generation guards against a later
    // session. Only end notifications matter, and the timer is started only if it is not already
    // pending, so many notifications produce one check.
    m_observation->subscribe(this, [self, generation](bool ended) {
        if (!self || self->m_generation != generation || !self->m_observation || !ended)
            return;
        if (!self->m_lostCheckTimer.isActive())
            self->m_lostCheckTimer.start();
    });
    if (quillorinWindowFollowLog().isInfoEnabled()) {
        qCInfo(quillorinWindowFollowLog).noquote()
            << QStringLiteral("window_follow_started follow_id=%1 pet_extent=%2")
                   .arg(m_followId, QString::number(extent, 'g', QLocale::FloatingPointShortest));
    }
    emit stateChanged();
    // A slot connected to stateChanged may end or restart following, so the generation is
    // rechecked before the timer starts.
    if (!current(generation))
        return false;
    m_pollTimer.start();
    poll();
    // The first poll runs immediately and may already cancel, so the result reflects the state
    // after that poll.
    return active();
}

void WindowFollower::poll()
{
    if (!m_observation)
        return;
    const quint64 generation = m_generation;
    // The local copy keeps the observation alive even if sampling leads to cancel(), which
    // releases the member.
    const std::shared_ptr<WindowObservation> observation = m_observation;
    const WindowObservation::Sample sample = observation->sample();
    if (!current(generation))
        return;
    if (sample.state == WindowObservation::State::Ended) {
        cancel(sample.reason.isEmpty() ? QStringLiteral("window_lost") : sample.reason);
        return;
    }
    const qint64 t = now();
    // The deadline is FollowCap after begin() until markPresented() moves it.
    if (t >= m_deadline) {
        cancel(QStringLiteral("expired"));
        return;
    }
    if (sample.target.fullscreen) {
        cancel(QStringLiteral("window_fullscreen"));
        return;
    }
    if (sample.target.maximized) {
        cancel(QStringLiteral("window_maximized"));
        return;
    }
    // A change in capture tool restarts the stillness timer.
    setCaptureTool(sample.captureTool);
    // m_placed tells the calculation whether this is the first placement of the session or a later
    // one.
    const WindowPlacement::Result result =
        WindowPlacement::calculate(sample.target, m_extent, m_displayRect, m_placed, m_geometry);
    const QRectF &frame = sample.target.frame;
    const QRectF &available = sample.target.available;

    if (sample.state == WindowObservation::State::Ready && result.accepted) {
        if (m_stillSince == -1 || !sameGeometry(frame, available, m_lastFrame, m_lastAvailable)) {
            m_lastFrame = frame;
            m_lastAvailable = available;
            m_stillSince = t;
        }
        // While recovering from a hide, the geometry must stay unchanged for longer than
        // SettleTime. The total time since the hide began is still capped by HiddenLimit, whether
        // or not the geometry keeps moving.
        if (m_hiddenSince != -1) {
            if (m_stableSince == -1 || !sameGeometry(frame, available, m_stableFrame, m_stableAvailable)) {
                m_stableFrame = frame;
                m_stableAvailable = available;
                m_stableSince = t;
                if (t - m_hiddenSince > HiddenLimit) {
                    cancel(QStringLiteral("geometry_timeout"));
                    return;
                }
            } else if (t - m_hiddenSince > HiddenLimit) {
                cancel(QStringLiteral("geometry_timeout"));
                return;
            } else if (t - m_stableSince > SettleTime) {
                m_hidden = false;
                m_hiddenSince = m_stableSince = -1;
                emit stateChanged();
            }
        }
        // A frame is emitted only if no slot of stateChanged ended the session and the target is
        // not still hidden.
        if (current(generation) && !m_hidden) {
            m_placed = true;
            emit frameChanged(true, result.position, available);
        }
        return;
    }

    // A non-ready sample or a rejected placement hides the pet, but only the first such sample
    // records the hide start, so the hidden time keeps accumulating.
    m_stillSince = -1;
    if (m_hiddenSince == -1)
        m_hiddenSince = t;
    m_stableSince = -1;
    // On the first transition to hidden, stateChanged is emitted and then frameChanged(false); the
    // generation is checked after each because either slot may cancel.
    if (!m_hidden) {
        m_hidden = true;
        emit stateChanged();
        if (!current(generation))
            return;
        emit frameChanged(false, QPointF(0, 0), QRectF());
        if (!current(generation))
            return;
    }
    // After HiddenLimit, a ready sample means the placement kept failing (space_lost); otherwise
    // the geometry never became ready.
    if (t - m_hiddenSince > HiddenLimit) {
        cancel(sample.state == WindowObservation::State::Ready ? QStringLiteral("space_lost")
                                                               : QStringLiteral("geometry_timeout"));
    }
}

void WindowFollower::lostCheck()
{
    if (!m_observation)
        return;
    const std::shared_ptr<WindowObservation> observation = m_observation;
    const quint64 generation = m_generation;
    const WindowObservation::Sample sample = observation->sample();
    if (!current(generation))
        return;
    // The observation is sampled once more only for its reason. An empty reason becomes
    // window_disappeared.
    cancel(sample.reason.isEmpty() ? QStringLiteral("window_disappeared") : sample.reason);
}

bool WindowFollower::commitPose(bool reach)
{
    if (!m_observation)
        return false;
    // Changing the reach pose polls immediately, so the new offset is emitted without waiting for
    // the timer.
    if (reach != m_geometry.reaching) {
        m_geometry.reaching = reach;
        poll();
    }
    return active();
}

// A one-time extension: once shown, the session gets a full FollowCap counted from the moment of
// presentation. It is ignored while hidden.
void WindowFollower::markPresented()
{
    if (!m_observation || m_hidden || m_presented)
        return;
    m_presented = true;
    m_deadline = now() + FollowCap;
}

void WindowFollower::setCaptureTool(const QString &tool)
{
    static const QSet<QString> known = {QStringLiteral("system_screenshot"), QStringLiteral("wechat_screenshot"),
                                        QStringLiteral("wecom_screenshot"), QStringLiteral("qq_screenshot"),
                                        QStringLiteral("lark_screenshot"), QStringLiteral("dingtalk_screenshot")};
    // Unknown tool names are treated as no tool, so only the listed tools ever block or get
    // logged.
    const QString name = known.contains(tool) ? tool : QString();
    if (name == m_captureTool)
        return;
    const bool info = quillorinWindowFollowLog().isInfoEnabled();
    if (!m_captureTool.isEmpty() && info) {
        qCInfo(quillorinWindowFollowLog).noquote()
            << QStringLiteral("window_follow_capture_ended follow_id=%1 tool=%2").arg(m_followId, m_captureTool);
    }
    m_captureTool = name;
    m_stillSince = -1;
    if (!name.isEmpty() && info) {
        qCInfo(quillorinWindowFollowLog).noquote()
            << QStringLiteral("window_follow_capture_started follow_id=%1 tool=%2").arg(m_followId, name);
    }
}

// Detaching first makes reentrant or repeated calls return early, so finished is emitted at most
// once per session.
void WindowFollower::cancel(const QString &reason)
{
    std::shared_ptr<WindowObservation> observation = detach();
    if (!observation)
        return;
    // An end always carries a reason the rest of the system knows.
    const QString effective = reason.isEmpty() ? QStringLiteral("window_lost") : reason;
    logEnd(effective);
    observation->stop();
    // Cleared before the signals are emitted, so slots see a follower that is no longer hidden.
    m_hidden = false;
    emit stateChanged();
    emit finished(effective);
    observation.reset();
}

void WindowFollower::logEnd(const QString &reason)
{
    // Clearing the tool logs the end of any capture still in progress before the session end is
    // logged.
    setCaptureTool(QString());
    // Taking the id clears it, so a session's end is logged at most once.
    const QString id = std::exchange(m_followId, QString());
    if (id.isEmpty() || !quillorinWindowFollowLog().isInfoEnabled())
        return;
    qCInfo(quillorinWindowFollowLog).noquote()
        << QStringLiteral("window_follow_ended follow_id=%1 elapsed_ms=%2 %3")
               .arg(id, QString::number(std::max<qint64>(0, now() - m_startedAt)), endMessage(reason));
}

QString WindowFollower::endMessage(const QString &reason)
{
    // Maps each end reason to a user-readable message. A reason missing from the table gets a
    // generic text tagged unknown_reason. The result always has the form "text (reason)".
    static const QHash<QString, QString> table = {
        {QStringLiteral("focus_lost"), QStringLiteral("目标前台窗口已切换")},
        {QStringLiteral("window_disappeared"), QStringLiteral("目标窗口关闭、隐藏或最小化")},
        {QStringLiteral("window_minimized"), QStringLiteral("目标窗口已最小化")},
        {QStringLiteral("window_closed"), QStringLiteral("目标窗口已关闭")},
        {QStringLiteral("window_fullscreen"), QStringLiteral("目标窗口进入全屏")},
        {QStringLiteral("window_maximized"), QStringLiteral("目标窗口已最大化")},
        {QStringLiteral("space_lost"), QStringLiteral("展示区域持续2秒没有安全位置")},
        {QStringLiteral("screen_locked"), QStringLiteral("系统已锁屏")},
        {QStringLiteral("system_sleep"), QStringLiteral("系统已休眠")},
        {QStringLiteral("user_hidden"), QStringLiteral("用户已隐藏宠物")},
        {QStringLiteral("process_exited"), QStringLiteral("目标应用已退出或崩溃")},
        {QStringLiteral("app_hidden"), QStringLiteral("目标应用已隐藏")},
        {QStringLiteral("geometry_timeout"), QStringLiteral("位置、空间或前台状态持续2秒无法确认")},
        {QStringLiteral("expired"), QStringLiteral("本轮跟随已达到5分钟")},
        {QStringLiteral("window_state_changed"), QStringLiteral("目标窗口进入全屏或最大化")},
        {QStringLiteral("context_changed"), QStringLiteral("宠物、交互或屏幕环境发生变化")},
        {QStringLiteral("permission_lost"), QStringLiteral("辅助功能权限不可用")},
        {QStringLiteral("window_unavailable"), QStringLiteral("目标窗口信息不可读取")},
        {QStringLiteral("process_monitor_unavailable"), QStringLiteral("无法安全监测目标窗口的存活状态")},
        {QStringLiteral("window_identity_changed"), QStringLiteral("目标窗口的进程或线程身份已变化")},
        {QStringLiteral("window_lost"), QStringLiteral("目标窗口已失效")},
        {QStringLiteral("screen_unavailable"), QStringLiteral("目标屏幕不可用")},
        {QStringLiteral("application_exit"), QStringLiteral("悬宠小伴正在退出")},
        {QStringLiteral("owner_destroyed"), QStringLiteral("跟随组件已销毁")},
        {QStringLiteral("animation_unavailable"), QStringLiteral("趴着的动画资源不可用")},
        {QStringLiteral("animation_failed"), QStringLiteral("趴着的动画播放失败")},
        {QStringLiteral("target_unavailable"), QStringLiteral("离场后目标窗口已失效")},
        {QStringLiteral("screen_changed"), QStringLiteral("目标显示器或可用区域已变化")},
        {QStringLiteral("preparation_timeout"), QStringLiteral("动画准备或目标复核已超时")},
        {QStringLiteral("schedule_unavailable"), QStringLiteral("展示次数记录不可用")},
    };
    const auto it = table.constFind(reason);
    if (it == table.constEnd())
        return QStringLiteral("窗口跟随已结束：未识别的结束原因（unknown_reason）");
    return QStringLiteral("窗口跟随已结束：%1（%2）").arg(it.value(), reason);
}
