#pragma once

#include <QString>
#include <QStringList>

// The fixed table of the five skills and the round state of one skill: its clip chain (waiting
// clip, action clip, completed clip) and the phase of the round.
struct SkillTrainingSession
{
    enum class Phase { Preview = 0, Waiting = 1, Action = 2, Completed = 3 };

    QString skill;
    Phase phase = Phase::Preview;

    // The three clips of a skill's chain; empty for any other id (comparison is case-sensitive).
    static QStringList chain(const QString &skill);
    // The clip the round shows in its phase; "Standby_2" when the skill has no chain.
    QString clip() const;

    static const QStringList &ids();
    static const QStringList &names();
    // Display name of a skill id; empty for an unknown id.
    static QString name(const QString &skill);
};
