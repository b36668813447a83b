/*
 * Runs the automatic part of an animation graph. After enter selects a profile and
 * notifyStableState names the stable state, each advance call counts down a timer per check group
 * whose source is that state. When a timer runs out, it tests guards, draws an outcome by basis
 * points and turns it into a decision naming a sequence or target state. The eligible groups and
 * the profile-guard verdict are cached in m_eligible until the graph, profile, state or context
 * changes. Random draws come from the caller and can be decorrelated per group by hashing the
 * group id.
 */
#include <domain/animation/AnimationGraphRunner.h>

#include <QJsonArray>
#include <QVarLengthArray>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace pawsel::domain::animation {

namespace {

constexpr quint64 kFnvOffsetBasis = 0xCBF29CE484222325ULL;
constexpr quint64 kFnvPrime = 0x100000001B3ULL;
constexpr quint64 kGoldenIncrement = 0x9E3779B97F4A7C15ULL;
constexpr quint64 kMixMultiplier1 = 0xBF58476D1CE4E5B9ULL;
constexpr quint64 kMixMultiplier2 = 0x94D049BB133111EBULL;

// Unusable draws become 0, and draws above 1 become 1, before being reported.
double clampedUnit(double draw)
{
    if (!isUsableDraw(draw))
        return 0.0;
    return std::min(draw, 1.0);
}

} // namespace

// Rejects NaN, infinities and negatives; negative zero passes.
bool isUsableDraw(double draw)
{
    return std::isfinite(draw) && !(draw < 0.0);
}

// Gives each group its own repeatable unit value from one shared draw. The draw's bits are folded
// into the seed, the group id is hashed byte by byte in FNV-1a style, and the two are mixed. An
// unusable draw leaves the seed unchanged.
double groupRandom(double draw, QStringView checkGroupId, quint64 seed)
{
    quint64 s = seed;
    if (isUsableDraw(draw))
        s ^= std::bit_cast<quint64>(std::min(draw, 1.0));
    quint64 h = kFnvOffsetBasis;
    for (const QChar c : checkGroupId) {
        const char16_t unit = c.unicode();
        h = (h ^ quint64(unit & 0xFFu)) * kFnvPrime;
        h = (h ^ quint64((unit >> 8) & 0xFFu)) * kFnvPrime;
    }
    quint64 z = (h ^ s) + kGoldenIncrement;
    z = (z ^ (z >> 30)) * kMixMultiplier1;
    z = (z ^ (z >> 27)) * kMixMultiplier2;
    z = z ^ (z >> 31);
    // The top 53 bits, scaled by 2^-53, give a value in [0, 1).
    return double(z >> 11) * 0x1.0p-53;
}

// Null and undefined values, such as a missing key, are false; 0 is false and any other number
// true.
bool isTruthy(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Double:
        return value.toDouble() != 0.0;
    case QJsonValue::String:
        return !value.toString().isEmpty();
    case QJsonValue::Array:
        return !value.toArray().isEmpty();
    case QJsonValue::Object:
        return !value.toObject().isEmpty();
    default:
        return false;
    }
}

bool guardMatches(const Guard &guard, const QJsonObject &guardContext)
{
    const QJsonValue v = guardContext.value(guard.key);
    switch (guard.op) {
    case GuardOperator::Equals:
        return v == guard.value;
    case GuardOperator::NotEquals:
        return v != guard.value;
    case GuardOperator::Truthy:
        return isTruthy(v);
    case GuardOperator::Falsy:
        return !isTruthy(v);
    // A string matches by substring, and a non-string guard value searches for an empty string, so
    // it matches any string. An array matches an equal element, and an object matches a key.
    case GuardOperator::Contains:
        if (v.isString()) {
            const QString needle = guard.value.isString() ? guard.value.toString() : QString();
            return v.toString().contains(needle, Qt::CaseSensitive);
        }
        if (v.isArray())
            return v.toArray().contains(guard.value);
        if (v.isObject() && guard.value.isString())
            return v.toObject().contains(guard.value.toString());
        return false;
    }
    return false;
}

// An empty list matches.
bool guardsMatch(const QList<Guard> &guards, const QJsonObject &guardContext)
{
    for (const Guard &guard : guards) {
        if (!guardMatches(guard, guardContext))
            return false;
    }
    return true;
}

AnimationGraphRunner::AnimationGraphRunner(GraphPtr graph) : m_graph(std::move(graph)) {}

// Clears the stable state and all countdowns, so advance yields nothing until notifyStableState
// names a state.
bool AnimationGraphRunner::enter(Profile profile)
{
    if (!m_graph || !m_graph->profile(profile))
        return false;
    m_profile = profile;
    m_profileEntered = true;
    m_stableStateId.clear();
    m_groupCountdowns.clear();
    return true;
}

void AnimationGraphRunner::replaceGraph(GraphPtr graph)
{
    m_graph = std::move(graph);
    m_groupCountdowns.clear();
    m_eligible = {}; // a new graph may live where the old one did
    if (!m_graph) {
        m_profileEntered = false;
        m_stableStateId.clear();
        return;
    }
    // The profile and the stable state survive only if the new graph still defines them.
    if (!m_graph->profile(m_profile))
        m_profileEntered = false;
    if (!m_stableStateId.isEmpty() && !m_graph->state(m_stableStateId))
        m_stableStateId.clear();
}

void AnimationGraphRunner::notifyStableState(QStringView stateId)
{
    if (m_graph && m_graph->state(stateId)) {
        // Re-notifying the same state keeps the timers running; any change, or an unknown id,
        // restarts every countdown.
        if (QStringView(m_stableStateId) == stateId)
            return;
        m_stableStateId = stateId.toString();
        m_groupCountdowns.clear();
        return;
    }
    m_stableStateId.clear();
    m_groupCountdowns.clear();
}

std::optional<qint64> AnimationGraphRunner::countdown(const QString &checkGroupId) const
{
    const auto it = m_groupCountdowns.constFind(checkGroupId);
    if (it == m_groupCountdowns.constEnd())
        return std::nullopt;
    return *it;
}

// Maps a draw into [min, max] with rounding. For example, 1000 to 3000 with draw 0.25 gives span
// 2000, scaled 500, result 1500. A negative minimum becomes 0, and a maximum below the minimum
// gives the minimum. Draws above 1 give the maximum, and unusable draws give the minimum.
qint64 AnimationGraphRunner::sampleInterval(const Interval &interval, double draw) const
{
    const qint64 low = std::max<qint64>(interval.minimumMilliseconds, 0);
    const qint64 high = std::max(interval.maximumMilliseconds, low);
    const double span = double(high - low);
    double scaled = 0.0;
    if (isUsableDraw(draw))
        scaled = draw > 1.0 ? span : span * draw;
    // The scaled span is never negative, so rounding half away from zero is floor(x + 0.5).
    // Clamp before converting so a span near the 64-bit limit cannot overflow the cast.
    const double rounded = std::floor(scaled + 0.5);
    if (!(rounded < span))
        return high;
    return low + static_cast<qint64>(rounded);
}

const CheckOutcome *AnimationGraphRunner::sampleOutcome(const CheckGroup &group, double draw) const
{
    if (group.outcomes.isEmpty())
        return nullptr;
    int bp = 0;
    // Draws become basis points: 0.4567 gives 4567, and anything above 1 gives 9999.
    if (isUsableDraw(draw))
        bp = draw > 1.0 ? 9999 : std::min(static_cast<int>(draw * 10000.0), 9999);
    if (group.kind == CheckKind::Bernoulli) {
        const CheckOutcome &only = group.outcomes.constFirst();
        // A Bernoulli group uses only its first outcome, chosen when the basis points fall below
        // its probability.
        return bp < only.probabilityBasisPoints ? &only : nullptr;
    }
    qint64 sum = 0;
    // Weighted groups pick by running sum. With weights 3000 and 5000, 4567 skips the first (sum
    // 3000) and picks the second (sum 8000), while 9000 picks none.
    for (const CheckOutcome &outcome : group.outcomes) {
        sum += outcome.probabilityBasisPoints;
        if (sum > bp)
            return &outcome;
    }
    return nullptr;
}

std::optional<AnimationGraphDecision> AnimationGraphRunner::makeDecision(const CheckGroup &group,
                                                                        const CheckOutcome &outcome,
                                                                        const QJsonObject &guardContext) const
{
    if (!guardsMatch(outcome.guards, guardContext))
        return std::nullopt;
    AnimationGraphDecision decision;
    decision.checkGroupId = group.id;
    decision.policy = group.policy;
    decision.outcomeId = outcome.id;
    decision.sequenceId = outcome.sequenceId;
    decision.targetStateId = outcome.targetStateId;
    if (!decision.sequenceId.isEmpty()) {
        const TransitionSequence *sequence = m_graph ? m_graph->sequence(decision.sequenceId) : nullptr;
        if (!sequence || !guardsMatch(sequence->guards, guardContext))
            return std::nullopt;
        // A sequence overrides the group's policy. When the outcome names no target, the sequence
        // supplies its first state, or its loop-to state if it has no states.
        decision.policy = sequence->policy;
        if (decision.targetStateId.isEmpty())
            decision.targetStateId = sequence->stateIds.isEmpty() ? sequence->loopToStateId
                                                                  : sequence->stateIds.constFirst();
    }
    if (!decision.targetStateId.isEmpty() && !(m_graph && m_graph->state(decision.targetStateId)))
        return std::nullopt;
    if (decision.sequenceId.isEmpty() && decision.targetStateId.isEmpty())
        return std::nullopt;
    return decision;
}

QList<AnimationGraphDecision> AnimationGraphRunner::advance(qint64 elapsedMilliseconds, double intervalRandomUnit,
                                                            double actionRandomUnit, const QJsonObject &guardContext,
                                                            bool decorrelateCheckGroups)
{
    QList<AnimationGraphDecision> decisions;
    if (!m_graph || !m_profileEntered || m_stableStateId.isEmpty())
        return decisions;
    Eligible &cache = m_eligible;
    // The cache compares the raw graph pointer, which is why replaceGraph resets it.
    if (cache.graph != m_graph.get() || cache.profile != m_profile || cache.stateId != m_stableStateId) {
        cache = Eligible{m_graph.get(), m_profile, m_stableStateId, {}, {}, false, false};
        if (const ProfileDefinition *definition = m_graph->profile(m_profile)) {
            // Eligible groups are few (at most a handful per state).
            for (const QString &groupId : definition->checkGroupIds) {
                const CheckGroup *group = m_graph->checkGroup(groupId);
                if (group && group->sourceStateId == m_stableStateId)
                    cache.groups.append(group);
            }
        }
    }
    // A context equal to the last one (usually the very same shared object) keeps the verdict.
    if (!cache.guardsChecked || cache.guardContext != guardContext) {
        const ProfileDefinition *definition = m_graph->profile(m_profile);
        cache.guardContext = guardContext;
        cache.guardsChecked = true;
        cache.guardsMatch = definition && guardsMatch(definition->guards, guardContext);
    }
    if (!cache.guardsMatch)
        return decisions;
    const auto &eligible = cache.groups;
    const qint64 elapsed = std::max<qint64>(elapsedMilliseconds, 0);
    // With one eligible group, the raw draws are used unchanged.
    const bool derive = decorrelateCheckGroups && eligible.size() > 1;

    for (const CheckGroup *group : eligible) {
        const double intervalDraw = derive ? groupRandom(intervalRandomUnit, group->id, kIntervalDrawSeed)
                                           : intervalRandomUnit;
        const double outcomeDraw = derive ? groupRandom(actionRandomUnit, group->id, kOutcomeDrawSeed)
                                          : actionRandomUnit;
        auto it = m_groupCountdowns.find(group->id);
        if (it == m_groupCountdowns.end())
            it = m_groupCountdowns.insert(group->id, sampleInterval(group->interval, intervalDraw));
        // Both operands are non-negative, so the subtraction cannot overflow.
        *it -= elapsed;
        // Once the countdown reaches zero or below, it restarts with a fresh interval, even when
        // guards or the outcome then reject the firing.
        if (*it > 0)
            continue;
        *it = sampleInterval(group->interval, intervalDraw);
        if (!guardsMatch(group->guards, guardContext))
            continue;
        const CheckOutcome *outcome = sampleOutcome(*group, outcomeDraw);
        if (!outcome)
            continue;
        auto decision = makeDecision(*group, *outcome, guardContext);
        if (!decision)
            continue;
        // The reported unit is the group's own draw, clamped to [0, 1].
        decision->outcomeRandomUnit = clampedUnit(outcomeDraw);
        decisions.append(*decision);
    }
    return decisions;
}

} // namespace pawsel::domain::animation
