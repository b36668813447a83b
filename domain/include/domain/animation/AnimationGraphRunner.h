#pragma once

// Executes the timed random checks of an animation graph for one pet. Pure logic: the caller
// supplies elapsed time, uniform draws and the guard context, and acts on the decisions.

#include <domain/animation/Graph.h>

#include <QHash>
#include <QJsonObject>
#include <QVarLengthArray>
#include <QList>
#include <QString>

#include <optional>

namespace pawsel::domain::animation {

struct AnimationGraphDecision {
    QString checkGroupId;
    QString outcomeId;
    QString sequenceId;
    QString targetStateId;
    TransitionPolicy policy;
    double outcomeRandomUnit = 0.0;
    bool operator==(const AnimationGraphDecision &) const = default;
};

class AnimationGraphRunner {
public:
    static constexpr quint64 kIntervalDrawSeed = 0x6A09E667F3BCC909ULL;
    static constexpr quint64 kOutcomeDrawSeed = 0xBB67AE8584CAA73BULL;

    explicit AnimationGraphRunner(GraphPtr graph = {});

    GraphPtr graphSnapshot() const { return m_graph; }
    bool enter(Profile profile);
    void replaceGraph(GraphPtr graph);
    void notifyStableState(QStringView stateId);
    QList<AnimationGraphDecision> advance(qint64 elapsedMilliseconds, double intervalRandomUnit,
                                          double actionRandomUnit, const QJsonObject &guardContext,
                                          bool decorrelateCheckGroups);

    qint64 sampleInterval(const Interval &interval, double draw) const;
    const CheckOutcome *sampleOutcome(const CheckGroup &group, double draw) const;
    std::optional<AnimationGraphDecision> makeDecision(const CheckGroup &group, const CheckOutcome &outcome,
                                                       const QJsonObject &guardContext) const;

    Profile profile() const { return m_profile; }
    bool profileEntered() const { return m_profileEntered; }
    QString stableStateId() const { return m_stableStateId; }
    // Remaining time of a group's countdown, or no value when the group has none.
    std::optional<qint64> countdown(const QString &checkGroupId) const;

private:
    GraphPtr m_graph;
    Profile m_profile = Profile::DefaultFull;
    bool m_profileEntered = false;
    QString m_stableStateId;
    QHash<QString, qint64> m_groupCountdowns;
    // The groups the current profile checks from the stable state, and the profile's guard verdict
    // for one guard context: a tick that changes neither looks nothing up by name. Both are
    // found again when the graph, the profile, the state or the context changes.
    struct Eligible
    {
        const Graph *graph = nullptr;
        Profile profile = Profile::DefaultFull;
        QString stateId;
        QVarLengthArray<const CheckGroup *, 16> groups;
        QJsonObject guardContext;
        bool guardsChecked = false;
        bool guardsMatch = false;
    };
    Eligible m_eligible;
};

// A draw is usable when it is finite and not negative.
bool isUsableDraw(double draw);
// Derives an independent-looking draw in [0, 1) for one check group from a tick-wide draw.
double groupRandom(double draw, QStringView checkGroupId, quint64 seed);
bool isTruthy(const QJsonValue &value);
bool guardMatches(const Guard &guard, const QJsonObject &guardContext);
bool guardsMatch(const QList<Guard> &guards, const QJsonObject &guardContext);

} // namespace pawsel::domain::animation
