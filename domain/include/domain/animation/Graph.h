/*
 * The graph links its records by string ids rather than pointers. Sequences list state ids, check
 * groups name a source state, and outcomes and profiles name sequences, target states and groups;
 * the lookup methods resolve those ids. Every record has defaulted memberwise equality, so two
 * graphs compare equal only when all five lists match element by element and in order. Free
 * functions render each enumeration as text and parse it back.
 */
#pragma once

// The animation graph: the pet's playable states, the chains that move it between stable
// states, declared transitions, timed random checks and one entry definition per loop profile.
// A graph is plain data, assembled in code and never modified once built; holders share it as
// std::shared_ptr<const Graph>.

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringView>

#include <memory>
#include <optional>

namespace pawsel::domain::animation {

// The underlying int type and explicit values fix each enumerator's number; profileName and the
// other functions below map these to text.
enum class Profile : int { DefaultFull = 0, Mini = 1, RemoteFull = 2, Activity = 3 };
// Unchanged is the default endPosture of a TransitionSequence, while a State's posture defaults to
// Standing.
enum class Posture : int { Standing = 0, Sitting = 1, Prone = 2, Sleeping = 3, Carried = 4, Unchanged = 5 };
enum class StateKind : int { StableLoop = 0, OneShot = 1, MovementLoop = 2, InteractiveLoop = 3 };
enum class CheckKind : int { Categorical = 0, Bernoulli = 1 };
enum class GuardOperator : int { Equals = 0, NotEquals = 1, Truthy = 2, Falsy = 3, Contains = 4 };
enum class TransitionTiming : int { AtPlaybackBoundary = 0, Immediate = 1 };

// Both bounds default to 0, so an interval left unset spans zero milliseconds.
struct Interval {
    qint64 minimumMilliseconds = 0;
    qint64 maximumMilliseconds = 0;
    bool operator==(const Interval &) const = default;
};

// guardMatches and guardsMatch, declared beside the runner, test these against a QJsonObject guard
// context; key, operator and value are all they read here.
struct Guard {
    QString key;
    GuardOperator op = GuardOperator::Equals;
    QJsonValue value;
    bool operator==(const Guard &) const = default;
};

// By default a transition waits for the playback boundary and does not keep checks running.
struct TransitionPolicy {
    TransitionTiming timing = TransitionTiming::AtPlaybackBoundary;
    bool keepChecksRunning = false;
    bool operator==(const TransitionPolicy &) const = default;
};

struct State {
    QString id;
    QString clip;
    Posture posture = Posture::Standing;
    StateKind kind = StateKind::StableLoop;
    bool recoveryAnchor = false;
    bool operator==(const State &) const = default;
};

// stateIds is an ordered chain of State ids; loopToStateId names the state the chain ends in.
struct TransitionSequence {
    QString id;
    QList<QString> stateIds;
    QString loopToStateId;
    Posture endPosture = Posture::Unchanged;
    QList<Guard> guards;
    TransitionPolicy policy;
    bool operator==(const TransitionSequence &) const = default;
};

struct Transition {
    QString id;
    QString fromStateId;
    QString toStateId;
    QString sequenceId;
    Interval interval;
    QList<Guard> guards;
    TransitionPolicy policy;
    bool operator==(const Transition &) const = default;
};

struct CheckOutcome {
    QString id;
    qint32 probabilityBasisPoints = 0;
    QString sequenceId;
    QString targetStateId;
    QList<Guard> guards;
    bool operator==(const CheckOutcome &) const = default;
};

// The outcomes are listed inline, while the source state is named only by id.
struct CheckGroup {
    QString id;
    CheckKind kind = CheckKind::Categorical;
    QString sourceStateId;
    Interval interval;
    QList<CheckOutcome> outcomes;
    QList<Guard> guards;
    TransitionPolicy policy;
    bool operator==(const CheckGroup &) const = default;
};

// The entry sequence and the check groups are referenced by id and resolved through Graph's
// lookups.
struct ProfileDefinition {
    Profile profile = Profile::DefaultFull;
    QString entrySequenceId;
    QList<QString> checkGroupIds;
    QList<Guard> guards;
    bool operator==(const ProfileDefinition &) const = default;
};

struct Graph {
    QList<State> states;
    QList<TransitionSequence> sequences;
    QList<Transition> transitions;
    QList<CheckGroup> checkGroups;
    QList<ProfileDefinition> profiles;

    // Lookups return the first record with exactly that id (no trimming, no case folding).
    const State *state(QStringView id) const;
    // The non-const overloads only serve a graph still being assembled. Holders see it through
    // GraphPtr, a pointer to const, and so can reach only the const lookups. The returned pointers
    // point into the QLists, and appending to a list can invalidate them.
    State *state(QStringView id);
    const TransitionSequence *sequence(QStringView id) const;
    TransitionSequence *sequence(QStringView id);
    const Transition *transition(QStringView id) const;
    Transition *transition(QStringView id);
    const CheckGroup *checkGroup(QStringView id) const;
    CheckGroup *checkGroup(QStringView id);
    const ProfileDefinition *profile(Profile profile) const;
    ProfileDefinition *profile(Profile profile);

    // Guard values compare as QJsonValue equality, so the same number stored as a double or an
    // integer value follows QJsonValue's own rules.
    bool operator==(const Graph &) const = default;
};

using GraphPtr = std::shared_ptr<const Graph>;

// Enumerator texts; a value outside an enumeration yields a null string.
QString profileName(Profile value);
QString postureName(Posture value);
QString stateKindName(StateKind value);
QString checkKindName(CheckKind value);
QString guardOperatorName(GuardOperator value);
QString transitionTimingName(TransitionTiming value);

// Exact, case-sensitive parsers of the texts above.
std::optional<Profile> profileFromString(QStringView text);
// Each parser yields an empty optional for any text that is not exactly one of the enumerator
// texts.
std::optional<Posture> postureFromString(QStringView text);
std::optional<StateKind> stateKindFromString(QStringView text);
std::optional<CheckKind> checkKindFromString(QStringView text);
std::optional<GuardOperator> guardOperatorFromString(QStringView text);
std::optional<TransitionTiming> transitionTimingFromString(QStringView text);

} // namespace pawsel::domain::animation
