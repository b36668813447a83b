/*
 * Drives a speech bubble through typing, dwell, fade and dismissal, with a separate countdown
 * mode. show() reveals the text one code unit per typing tick, then the dwell timer holds it for
 * the requested time, beginFade() drops opacity to 0 and the fade timer calls dismiss().
 * showCountdown() reveals countdownText() in four steps paced by the countdown timer, emits
 * countdownFinished once the last step is typed, holds, then fades the same way. All four timers
 * come from one RuntimeClock; pause() saves the remaining dwell or countdown time from the
 * RuntimeElapsed clocks and resume() restarts from it.
 */
#include <runtime/BubbleModel.h>

#include "RuntimeMath.h"

#include <algorithm>
#include <array>
#include <limits>

namespace {

// Code units of the countdown text revealed by steps 0 to 3: "3", "3，2", "3，2，1", all.
constexpr std::array<int, 4> targetCharacterCounts{1, 3, 5, 12};

} // namespace

// A function-local static, so every call returns the same QString; its code-unit positions are
// what targetCharacterCounts index into.
const QString &BubbleModel::countdownText()
{
    static const QString text = QStringLiteral("3，2，1，我要变身啦～");
    return text;
}

BubbleModel::BubbleModel(QObject *parent) : BubbleModel(nullptr, parent) {}

BubbleModel::BubbleModel(RuntimeClock *clock, QObject *parent)
    : QObject(parent)
    , m_clock(RuntimeClock::orSystem(clock))
    , m_dwellClock(m_clock)
    , m_countdownClock(m_clock)
    , m_typingTimer(m_clock->createTimer())
    , m_dwellTimer(m_clock->createTimer())
    , m_fadeTimer(m_clock->createTimer())
    , m_countdownTimer(m_clock->createTimer())
{
    // Every timer is single-shot: the typing timer is restarted once per character, so a pause
    // stops typing exactly at m_typedCount. Dwell and countdown intervals are passed on each start
    // instead of being set here.
    for (auto *timer : {m_typingTimer.get(), m_dwellTimer.get(), m_fadeTimer.get(), m_countdownTimer.get()})
        timer->setSingleShot(true);
    m_typingTimer->setInterval(TypingIntervalMs);
    m_fadeTimer->setInterval(FadeDurationMs);
    m_typingTimer->setCallback([this] { typeNextCharacter(); });
    m_dwellTimer->setCallback([this] { beginFade(); });
    m_fadeTimer->setCallback([this] { dismiss(); });
    m_countdownTimer->setCallback([this] { advanceCountdown(); });
}

BubbleModel::~BubbleModel() = default;

void BubbleModel::startTimer(RuntimeTimer &timer, qint64 milliseconds)
{
    // Clamps to [0, INT_MAX] so the value fits the int interval a QTimer takes; for example -5
    // becomes 0 and 5000000000 becomes 2147483647.
    timer.start(std::min<qint64>(std::max<qint64>(0, milliseconds), std::numeric_limits<int>::max()));
}

// Leaves m_countdownRevision untouched, so revisions keep rising and a late countdownFinished
// handler can tell its countdown was replaced.
void BubbleModel::cancelCountdown()
{
    m_countdownTimer->stop();
    m_countdownClock.invalidate();
    m_countdownActive = false;
    m_countdownRemainingMs = 0;
    m_countdownStep = -1;
    m_countdownTarget = 0;
}

void BubbleModel::startDwell()
{
    if (!running())
        return;
    // The elapsed clock starts together with the timer so pause() can subtract the time already
    // spent from m_dwellRemainingMs.
    m_dwellClock.start();
    startTimer(*m_dwellTimer, m_dwellRemainingMs);
}

void BubbleModel::startCountdownInterval(qint64 milliseconds)
{
    if (!m_countdownActive || !running())
        return;
    m_countdownRemainingMs = std::max<qint64>(0, milliseconds);
    m_countdownClock.start();
    startTimer(*m_countdownTimer, m_countdownRemainingMs);
}

void BubbleModel::show(const QString &text, double durationSeconds)
{
    // A bubble shown while paused stays paused: it gets opacity 0 and no timers, and resume()
    // starts typing later.
    const bool wasPaused = m_paused;
    cancelCountdown();
    m_typingTimer->stop();
    m_dwellTimer->stop();
    m_fadeTimer->stop();

    m_fullText = text;
    m_displayText.clear();
    m_typedCount = 0;
    m_countdownTarget = 0;
    m_visible = true;
    m_paused = wasPaused;
    m_dwellTotalMs = m_dwellRemainingMs = runtime_math::secondsToMilliseconds(durationSeconds);
    m_dwellClock.invalidate();
    if (m_paused) {
        m_opacity = 0.0;
        emit stateChanged();
        return;
    }
    m_opacity = 1.0;
    emit stateChanged();
    // Empty text skips typing and goes straight to the dwell.
    if (!m_fullText.isEmpty())
        m_typingTimer->start();
    else
        startDwell();
}

void BubbleModel::typeNextCharacter()
{
    // In countdown mode typing stops at the current step's target; at step 1 (target 3) with 1
    // unit typed, two more ticks reveal units 2 and 3.
    const int limit = m_countdownActive ? m_countdownTarget : int(m_fullText.size());
    if (!running() || m_typedCount >= limit)
        return;
    ++m_typedCount;
    m_displayText = m_fullText.left(m_typedCount);
    emit stateChanged();

    if (m_countdownActive) {
        if (m_typedCount < m_countdownTarget) {
            m_typingTimer->start();
        } else if (m_countdownStep == 3) {
            const quint64 revision = m_countdownRevision;
            m_countdownRemainingMs = m_holdDurationMs;
            emit countdownFinished(revision);
            if (m_countdownActive && m_countdownRevision == revision && running())
                startCountdownInterval(m_countdownRemainingMs);
        }
        return;
    }
    if (m_typedCount < m_fullText.size())
        m_typingTimer->start();
    else
        startDwell();
}

void BubbleModel::beginFade()
{
    if (!running())
        return;
    m_dwellClock.invalidate();
    m_opacity = 0.0;
    emit stateChanged();
    m_fadeTimer->start();
}

// Resets every field, including m_paused, so the next show() starts unpaused.
void BubbleModel::dismiss()
{
    cancelCountdown();
    m_typingTimer->stop();
    m_dwellTimer->stop();
    m_fadeTimer->stop();
    m_fullText.clear();
    m_displayText.clear();
    m_typedCount = 0;
    m_visible = false;
    m_paused = false;
    m_countdownTarget = 0;
    m_opacity = 1.0;
    m_dwellClock.invalidate();
    emit stateChanged();
}

quint64 BubbleModel::showCountdown(double stepDurationSeconds, double transformationHoldSeconds)
{
    const bool wasPaused = m_paused;
    cancelCountdown();
    m_typingTimer->stop();
    m_dwellTimer->stop();
    m_fadeTimer->stop();

    m_fullText = countdownText();
    m_displayText.clear();
    m_visible = true;
    m_typedCount = 0;
    m_countdownTarget = targetCharacterCounts[0];
    m_paused = wasPaused;
    m_opacity = m_paused ? 0.0 : 1.0;
    m_dwellClock.invalidate();

    m_countdownActive = true;
    // Skips 0 on wraparound, so this method never returns 0.
    if (++m_countdownRevision == 0)
        m_countdownRevision = 1;
    m_countdownStep = 0;
    m_stepDurationMs = m_countdownRemainingMs = runtime_math::secondsToMilliseconds(stepDurationSeconds);
    m_holdDurationMs = runtime_math::secondsToMilliseconds(transformationHoldSeconds);

    emit stateChanged();
    // While paused, m_countdownRemainingMs already holds the full step duration, which resume()
    // uses to start the countdown timer.
    if (m_paused)
        return m_countdownRevision;
    const quint64 revision = m_countdownRevision;
    m_typingTimer->start();
    startCountdownInterval(m_countdownRemainingMs);
    return revision;
}

void BubbleModel::advanceCountdown()
{
    if (!m_countdownActive || !running())
        return;
    m_countdownClock.invalidate();

    // Trace: step 0→1 sets target 3, 1→2 sets target 5, 2→3 sets target 12 with no interval here;
    // the hold is started by typeNextCharacter, and when it expires step 3 takes this branch and
    // fades.
    if (m_countdownStep > 2) {
        m_countdownActive = false;
        m_countdownStep = -1;
        m_countdownRemainingMs = 0;
        if (running()) {
            m_dwellClock.invalidate();
            m_opacity = 0.0;
            emit stateChanged();
            m_fadeTimer->start();
        }
        return;
    }

    ++m_countdownStep;
    m_countdownTarget = targetCharacterCounts[std::size_t(m_countdownStep)];
    m_countdownRemainingMs = m_countdownStep == 3 ? 0 : m_stepDurationMs;
    emit stateChanged();
    if (!running())
        return;
    if (m_typedCount < m_countdownTarget)
        m_typingTimer->start();
    if (m_countdownStep == 1 || m_countdownStep == 2)
        startCountdownInterval(m_countdownRemainingMs);
}

void BubbleModel::pause()
{
    if (!m_visible || m_paused)
        return;
    if (m_countdownActive) {
        // Saves what is left of the current interval, e.g. a 1000 ms step with 400 ms elapsed
        // leaves 600 ms for resume().
        if (m_countdownTimer->isActive() && m_countdownClock.isValid())
            m_countdownRemainingMs = std::max<qint64>(0, m_countdownRemainingMs - m_countdownClock.elapsed());
        m_countdownTimer->stop();
        m_countdownClock.invalidate();
    } else {
        // The dwell remainder is also capped at m_dwellTotalMs; with a 5000 ms dwell and 1200 ms
        // elapsed it becomes 3800.
        if (m_dwellTimer->isActive() && m_dwellClock.isValid())
            m_dwellRemainingMs = std::clamp<qint64>(m_dwellRemainingMs - m_dwellClock.elapsed(), 0,
                                                    std::max<qint64>(0, m_dwellTotalMs));
        m_dwellTimer->stop();
        m_dwellClock.invalidate();
    }
    m_typingTimer->stop();
    m_fadeTimer->stop();
    m_paused = true;
    m_opacity = 0.0;
    emit stateChanged();
}

void BubbleModel::resume()
{
    if (!m_visible || !m_paused)
        return;
    m_paused = false;
    m_opacity = 1.0;
    emit stateChanged();
    if (!m_countdownActive) {
        if (m_typedCount < m_fullText.size())
            m_typingTimer->start();
        else
            startDwell();
        return;
    }
    if (m_typedCount < m_countdownTarget)
        m_typingTimer->start();
    // A remainder of 0 at step 3 starts nothing here; finishing the typing starts the hold
    // instead.
    if (m_countdownActive && m_countdownRemainingMs > 0) {
        m_countdownClock.start();
        startTimer(*m_countdownTimer, m_countdownRemainingMs);
    }
}
