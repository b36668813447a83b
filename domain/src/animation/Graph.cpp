/*
 * Looks up a graph's states, sequences, transitions and check groups by id and its profile
 * definitions by enum, and converts each domain enum to and from its text name. Each lookup scans
 * its list linearly and returns a pointer into it, or null when nothing matches. The pointer stays
 * usable only while that list is not reallocated. Each name table lists its texts in the enum's
 * numeric order, and both conversion directions index the same table, so a name and its parse
 * round-trip.
 */
#include <domain/animation/Graph.h>

#include <array>
#include <utility>

namespace pawsel::domain::animation {

namespace {

// Returns the first record whose id matches exactly, so later records with a duplicate id cannot
// be reached; Record carries the constness of the returned pointer.
template <typename Record, typename List>
Record *findById(List &list, QStringView id)
{
    for (auto &record : list) {
        if (QStringView(record.id) == id)
            return &record;
    }
    return nullptr;
}

// Uses the enumerator's integer value as the table index; a value outside 0..N-1 yields an empty
// string instead of reading past the table.
template <typename Enum, std::size_t N>
QString nameOf(Enum value, const std::array<const char *, N> &texts)
{
    const int index = static_cast<int>(value);
    if (index < 0 || static_cast<std::size_t>(index) >= N)
        return QString();
    return QString::fromLatin1(texts[static_cast<std::size_t>(index)]);
}

// Matching is exact and case-sensitive; the matching position is cast back to the enum, and text
// that differs in case or has surrounding spaces yields nullopt.
template <typename Enum, std::size_t N>
std::optional<Enum> parse(QStringView text, const std::array<const char *, N> &texts)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (text == QLatin1StringView(texts[i]))
            return static_cast<Enum>(static_cast<int>(i));
    }
    return std::nullopt;
}

// Entry i must name the enumerator whose value is i; for example, a Posture with value 3 maps to
// "sleeping".
constexpr std::array<const char *, 4> kProfileTexts{"DefaultFull", "Mini", "RemoteFull", "Activity"};
constexpr std::array<const char *, 6> kPostureTexts{"standing", "sitting", "prone", "sleeping", "carried", "unchanged"};
constexpr std::array<const char *, 4> kStateKindTexts{"stable_loop", "one_shot", "movement_loop", "interactive_loop"};
constexpr std::array<const char *, 2> kCheckKindTexts{"categorical", "bernoulli"};
constexpr std::array<const char *, 5> kGuardOperatorTexts{"equals", "not_equals", "truthy", "falsy", "contains"};
constexpr std::array<const char *, 2> kTimingTexts{"at_playback_boundary", "immediate"};

} // namespace

// Const and non-const overloads share findById and differ only in the pointer type they return.
const State *Graph::state(QStringView id) const { return findById<const State>(states, id); }
State *Graph::state(QStringView id) { return findById<State>(states, id); }
const TransitionSequence *Graph::sequence(QStringView id) const { return findById<const TransitionSequence>(sequences, id); }
TransitionSequence *Graph::sequence(QStringView id) { return findById<TransitionSequence>(sequences, id); }
const Transition *Graph::transition(QStringView id) const { return findById<const Transition>(transitions, id); }
Transition *Graph::transition(QStringView id) { return findById<Transition>(transitions, id); }
const CheckGroup *Graph::checkGroup(QStringView id) const { return findById<const CheckGroup>(checkGroups, id); }
CheckGroup *Graph::checkGroup(QStringView id) { return findById<CheckGroup>(checkGroups, id); }

const ProfileDefinition *Graph::profile(Profile value) const
{
    for (const auto &definition : profiles) {
        if (definition.profile == value)
            return &definition;
    }
    return nullptr;
}

ProfileDefinition *Graph::profile(Profile value)
{
    // Runs the const lookup and casts the result back to non-const, which is sound because this
    // object is itself non-const.
    return const_cast<ProfileDefinition *>(std::as_const(*this).profile(value));
}

QString profileName(Profile value) { return nameOf(value, kProfileTexts); }
QString postureName(Posture value) { return nameOf(value, kPostureTexts); }
QString stateKindName(StateKind value) { return nameOf(value, kStateKindTexts); }
QString checkKindName(CheckKind value) { return nameOf(value, kCheckKindTexts); }
QString guardOperatorName(GuardOperator value) { return nameOf(value, kGuardOperatorTexts); }
QString transitionTimingName(TransitionTiming value) { return nameOf(value, kTimingTexts); }

std::optional<Profile> profileFromString(QStringView text) { return parse<Profile>(text, kProfileTexts); }
std::optional<Posture> postureFromString(QStringView text) { return parse<Posture>(text, kPostureTexts); }
std::optional<StateKind> stateKindFromString(QStringView text) { return parse<StateKind>(text, kStateKindTexts); }
std::optional<CheckKind> checkKindFromString(QStringView text) { return parse<CheckKind>(text, kCheckKindTexts); }
std::optional<GuardOperator> guardOperatorFromString(QStringView text) { return parse<GuardOperator>(text, kGuardOperatorTexts); }
std::optional<TransitionTiming> transitionTimingFromString(QStringView text) { return parse<TransitionTiming>(text, kTimingTexts); }

} // namespace pawsel::domain::animation
