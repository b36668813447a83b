#pragma once

#include <QString>

// Whether the one-time first rest invitation was shown or a stretch session was ever entered,
// kept in "qt_client/wellness-invitations.json" under the data root, plus the visible time of
// the desktop pet counted in this run while the first invitation is pending (never stored).
class WellnessFirstInviteState
{
public:
    static constexpr qint64 VisibleTimeNeeded = 180000;
    static constexpr qint64 MaxFileBytes = 65536;

    bool load(const QString &dataRoot);
    bool save();
    bool markShown();
    bool markEntered();
    void advanceVisibleTime(qint64 milliseconds);
    bool due() const;
    bool blocksAutomatic() const;

    QString path() const { return m_path; }
    bool loaded() const { return m_loaded; }
    bool shown() const { return m_shown; }
    bool entered() const { return m_entered; }
    qint64 visible() const { return m_visible; }

private:
    QString m_path;
    bool m_loaded = false;
    bool m_shown = false;
    bool m_entered = false;
    qint64 m_visible = 0;
};
