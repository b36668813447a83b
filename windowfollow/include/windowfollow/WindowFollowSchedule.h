#pragma once

#include <windowfollow/WindowPerchGeometry.h>
#include <windowfollow/WindowPlacement.h>

#include <QDate>
#include <QDateTime>
#include <QRectF>
#include <QString>

// When the pet may perch by itself: the same foreground window unchanged for more than 30 s, the
// controller's consent, and 10 minutes after the end of the last shown perch. The state lives in
// "qt_client/window-follow.json" under the data root (six members, compact, sorted).
//
// A schedule that cannot trust its file, or whose file lies in the future of the wall clock,
// repairs itself instead of staying off: `consider` rewrites a fresh state whose cooldown runs
// from now (at most once a minute while the file cannot be written), and pulls a future "day",
// "last_wall" or an over-long cooldown back to now with a cooldown from now. A symbolic link or
// a non-regular file at the path is never written through, so such a schedule stays off.
class WindowFollowSchedule
{
public:
    enum class Stage : int { Idle = 0, Armed = 1, Presented = 2, Unfinished = 3 };

    static constexpr qint64 StableMilliseconds = 29999;
    static constexpr qint64 SpacingMilliseconds = 1000;
    static constexpr qint64 CooldownMilliseconds = 600000;
    static constexpr qint64 RepairIntervalMilliseconds = 60000;
    static constexpr qint64 MaximumFileBytes = 4096;

    explicit WindowFollowSchedule(QString path);

    bool consider(const WindowPlacement::Target &target, double extent, bool allowed, qint64 now,
                  const QDateTime &wallNow, const QRectF &displayRect, const WindowPerchGeometry &geometry);
    bool presented(const QDateTime &wallNow);
    void ended(const QDateTime &wallNow);
    void resetCandidate();
    bool save();
    bool trusted() const { return m_trusted; }

    QString path() const { return m_path; }
    Stage stage() const { return m_stage; }
    QDate day() const { return m_day; }
    int count() const { return m_count; }
    qint64 cooldownUntil() const { return m_cooldownUntil; }
    qint64 lastWall() const { return m_lastWall; }
    bool hasCandidate() const { return m_candidateSince != -1; }

private:
    void load();
    bool repair(qint64 now, const QDateTime &wallNow);
    bool repairFuture(const QDateTime &wallNow);
    bool sameCandidate(const WindowPlacement::Target &target, double extent, const QRectF &displayRect,
                       const WindowPerchGeometry &geometry) const;

    QString m_path;
    bool m_trusted = true;
    QDate m_day;
    qint32 m_count = 0;
    qint64 m_cooldownUntil = 0;
    qint64 m_lastWall = 0;
    Stage m_stage = Stage::Idle;
    quint64 m_candidateWindow = 0;
    quint64 m_candidateProcess = 0;
    qint64 m_candidateSince = -1;
    qint64 m_lastSampleAt = -1;
    QRectF m_candidateFrame;
    QRectF m_candidateAvailable;
    QRectF m_candidateDisplay;
    WindowPerchGeometry m_candidateGeometry;
    double m_candidateExtent = 0;
    qint64 m_lastRepairAt = -1;
};
