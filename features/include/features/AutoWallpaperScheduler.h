#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

// Calendar rules of the automatic wallpaper change: pure functions of the frequency text, the
// time of the last change (ms since the epoch, 0 or less for none) and the current date-time.
// Daily changes fall due at 09:00 local time, weekly ones on Monday at 09:00.
enum class AutoWallpaperFirstAttachAction {
    None = 0,
    Rebaseline = 1,
    ApplyNow = 2,
};

class AutoWallpaperPolicy
{
public:
    AutoWallpaperPolicy() = delete;

    static bool isDue(const QString &frequency, qint64 lastChangeMs, const QDateTime &now);
    static std::optional<QDateTime> nextDeadline(const QString &frequency, qint64 lastChangeMs, const QDateTime &now);
    static AutoWallpaperFirstAttachAction firstAttachAction(const QString &frequency, bool startedAtLogin);
    static bool shouldRebaselineOnSignIn(bool wasSignedIn, bool isSignedIn, bool windowsAttached);

    // 09:00 of now's date, and of the Monday of now's week, in now's time zone.
    static QDateTime dailyBoundary(const QDateTime &now);
    static QDateTime weeklyBoundary(const QDateTime &now);
};

struct AutoWallpaperConfigureResult
{
    bool applyNow = false;
    std::optional<qint64> rebaselinedAt;
};

// Keeps the rotation's state and wakes its owner (rotationDue) at the next deadline.
class AutoWallpaperScheduler : public QObject
{
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;

    // Longest single wait (calendar deadlines lie at most a week ahead); a later deadline, from a
    // last change stored in the future, is approached in steps of this length.
    static constexpr qint64 MaxWaitMs = 8LL * 24 * 60 * 60 * 1000;
    // Wait before a deadline that has already passed is looked at again.
    static constexpr int OverdueRetryMs = 60000;

    explicit AutoWallpaperScheduler(QObject *parent = nullptr, Clock clock = {});
    // Replaces the clock (an empty one is the system's local time).
    void setClock(Clock clock) { m_clock = std::move(clock); }

    AutoWallpaperConfigureResult configure(bool sessionAvailable, bool enabled, const QString &frequency,
                                           qint64 storedLastChangeMs, bool startedAtLogin);
    std::optional<qint64> handleSessionTransition(bool wasSignedIn, bool isSignedIn, bool windowsAttached,
                                                  bool enabled);
    std::optional<qint64> handleSystemUnlock(bool sessionAvailable, bool enabled, const QString &frequency);
    qint64 recordAttempt();
    qint64 rebaseline();
    bool due() const;
    QDateTime now() const;
    void scheduleNextWake();

    // For the owner's diagnostics and tests: the armed wait, or -1 when no wake is armed.
    int armedWaitMs() const { return m_timer.isActive() ? m_timer.interval() : -1; }
    bool active() const { return m_active; }
    qint64 lastChangeMs() const { return m_lastChangeMs; }

signals:
    void rotationDue();

private:
    void onTimeout();
    qint64 rebaselineAndSchedule();

    QTimer m_timer;
    Clock m_clock;
    QString m_frequency;
    qint64 m_lastChangeMs = 0;
    bool m_configured = false;
    bool m_sessionAvailable = false;
    bool m_enabled = false;
    bool m_active = false;
    bool m_firstAttachHandled = false;
};
