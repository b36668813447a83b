/*
 * Maps training skill ids to display names and to three-clip animation chains, and picks the clip
 * a session shows for its current phase.
 */
#include <features/SkillTrainingSession.h>

using namespace Qt::StringLiterals;

const QStringList &SkillTrainingSession::ids()
{
    static const QStringList list{u"belly"_s, u"sit"_s, u"stand"_s, u"hands"_s, u"away"_s};
    return list;
}

const QStringList &SkillTrainingSession::names()
{
    static const QStringList list{u"翻肚皮"_s, u"坐下"_s, u"站起来"_s, u"握个手"_s, u"去睡会儿"_s};
    return list;
}

QString SkillTrainingSession::name(const QString &skill)
{
    const qsizetype index = ids().indexOf(skill);
    // Names are matched to ids by position, so both lists must keep the same order and length; an
    // unknown id gives an empty string.
    return index < 0 ? QString() : names().at(index);
}

// Each chain is start clip, action clip, end clip, and clip() reads entries 0, 1 and 2, so every
// non-empty chain needs exactly these three.
QStringList SkillTrainingSession::chain(const QString &skill)
{
    if (skill == u"belly"_s)
        return {u"Standby_3"_s, u"Base_5"_s, u"Standby_3"_s};
    if (skill == u"sit"_s)
        return {u"Standby_2"_s, u"Connect_1"_s, u"Standby_1"_s};
    if (skill == u"stand"_s)
        return {u"Standby_1"_s, u"Connect_6"_s, u"Standby_2"_s};
    if (skill == u"hands"_s)
        return {u"Standby_1"_s, u"Interaction_2_handshake"_s, u"Standby_1"_s};
    if (skill == u"away"_s)
        return {u"Standby_2"_s, u"Base_2_R"_s, u"Daily_2_sleep_in_bed"_s};
    return {};
}

QString SkillTrainingSession::clip() const
{
    const QStringList clips = chain(skill);
    // An unknown skill has no chain, so one fixed standby clip is shown in every phase.
    if (clips.isEmpty())
        return u"Standby_2"_s;
    switch (phase) {
    case Phase::Action:
        return clips.at(1);
    case Phase::Completed:
        return clips.at(2);
    case Phase::Preview:
    case Phase::Waiting:
        break;
    }
    // Preview and Waiting fall through to the start clip.
    return clips.at(0);
}
