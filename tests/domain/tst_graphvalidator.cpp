// The graph validator on broken graphs: one mutation of a small valid graph per rule, each
// compared with the complete, ordered list of findings.

#include <domain/animation/Validator.h>

#include <QtTest>

#include <functional>

using namespace pawsel::domain::animation;
using C = ValidationCode;

namespace {

// A graph that validates with no findings and that every case mutates. idle and sit are the
// standing and sitting recovery anchors, set by the last State field. entry plays hop and then
// settles in idle, while toSit plays hop and then sit. The categorical group g, sourced from idle,
// splits 10000 basis points evenly between the sequence toSit and a direct return to idle. Profile
// DefaultFull enters through entry and runs g.
Graph baseGraph()
{
    Graph g;
    g.states = {State{"idle", "idle", Posture::Standing, StateKind::StableLoop, true},
                State{"sit", "sit", Posture::Sitting, StateKind::StableLoop, true},
                State{"hop", "hop", Posture::Standing, StateKind::OneShot, false},
                State{"walk", "walk", Posture::Standing, StateKind::MovementLoop, false}};
    g.sequences = {TransitionSequence{"entry", {"hop", "idle"}, {}, Posture::Standing, {}, {}},
                   TransitionSequence{"toSit", {"hop", "sit"}, {}, Posture::Sitting, {}, {}}};
    g.transitions = {Transition{"t", "idle", "sit", {}, {0, 0}, {}, {}}};
    g.checkGroups = {CheckGroup{"g", CheckKind::Categorical, "idle", {10, 20},
                                {CheckOutcome{"a", 5000, "toSit", {}, {}}, CheckOutcome{"b", 5000, {}, "idle", {}}},
                                {}, {}}};
    g.profiles = {ProfileDefinition{Profile::DefaultFull, "entry", {"g"}, {}}};
    return g;
}

// Builds one expected finding; findings compares its code, path and message field by field.
ValidationIssue issue(C code, const QString &path, const QString &message)
{
    return ValidationIssue{code, path, message};
}

// A guard whose key is only spaces. Every place that takes guards reports it as an empty key, so a
// blank key counts as empty.
const Guard kBlankGuard{QStringLiteral("  "), GuardOperator::Truthy, {}};

// One row of the findings test. The name becomes the row tag, mutate edits a fresh base graph, and
// expected is the full list of findings in the order the validator must emit them.
struct Case {
    const char *name;
    std::function<void(Graph &)> mutate;
    QList<ValidationIssue> expected;
};

QList<Case> cases()
{
    // The expected lists fix both content and order, with state findings before sequence,
    // transition, check-group and profile findings in these cases. Some cases pin down arithmetic:
    // a weight of -1 next to 5000 still sums to 4999, a lone outcome of 10001 totals 10001, and an
    // empty categorical group totals 0. The outcome-id duplicate message reads duplicates 'a'
    // without the word id, unlike the other duplicate messages.
    return {
        {"valid base", [](Graph &) {}, {}},
        {"stable-only sequence is fine", [](Graph &g) { g.sequences[1].stateIds = {"sit"}; }, {}},
        {"ids differing by spaces",
         [](Graph &g) {
             // The duplicate check reports ' idle ' as duplicating 'idle', while the reference '
             // idle ' resolves to nothing. sit also disappears, because states[1] was sit, so both
             // the sequence and the transition lose it.
             g.states[1].id = " idle ";
             g.transitions[0].fromStateId = " idle ";
         },
         {issue(C::DuplicateId, "states[1].id", "states[1].id duplicates id 'idle'"),
          issue(C::MissingReference, "sequences[1].stateIds[1]", "sequences[1].stateIds[1] references missing id 'sit'"),
          issue(C::MissingReference, "transitions[0].fromStateId", "transitions[0].fromStateId references missing id ' idle '"),
          issue(C::MissingReference, "transitions[0].toStateId", "transitions[0].toStateId references missing id 'sit'")}},
        {"empty state id", [](Graph &g) { g.states[3].id = ""; },
         {issue(C::EmptyValue, "states[3].id", "states[3].id must not be empty")}},
        {"duplicate sequence id",
         [](Graph &g) { g.sequences[1].id = "entry"; },
         {issue(C::DuplicateId, "sequences[1].id", "sequences[1].id duplicates id 'entry'"),
          issue(C::MissingReference, "checkGroups[0].outcomes[0].sequenceId",
                "checkGroups[0].outcomes[0].sequenceId references missing id 'toSit'")}},
        {"duplicate transition and group ids",
         [](Graph &g) {
             // Appending copies repeats the ids t and g. Only the later copies, at index 1, are
             // reported, and the copied group adds no other finding.
             g.transitions.append(g.transitions[0]);
             g.checkGroups.append(g.checkGroups[0]);
         },
         {issue(C::DuplicateId, "transitions[1].id", "transitions[1].id duplicates id 't'"),
          issue(C::DuplicateId, "checkGroups[1].id", "checkGroups[1].id duplicates id 'g'")}},
        {"blank clip", [](Graph &g) { g.states[2].clip = "  "; },
         {issue(C::EmptyValue, "states[2].clip", "states[2].clip must not be empty")}},
        {"anchor on a one-shot", [](Graph &g) { g.states[2].recoveryAnchor = true; },
         {issue(C::InvalidRecoveryAnchor, "states[2].recoveryAnchor",
                "states[2].recoveryAnchor requires a stable-loop state with an explicit posture")}},
        {"anchor without posture",
         [](Graph &g) { g.states[1].posture = Posture::Unchanged; },
         {issue(C::InvalidRecoveryAnchor, "states[1].recoveryAnchor",
                "states[1].recoveryAnchor requires a stable-loop state with an explicit posture")}},
        {"two reachable anchors in two profiles",
         [](Graph &g) {
             // idle2 is a second standing anchor, reachable through outcome b of group g, which
             // both profiles run. The duplicate is therefore reported once per profile, in profile
             // order. The next case shows that an unreachable duplicate passes.
             g.states.append(State{"idle2", "idle2", Posture::Standing, StateKind::StableLoop, true});
             g.checkGroups[0].outcomes[1].targetStateId = "idle2";
             g.profiles.append(ProfileDefinition{Profile::Mini, "entry", {"g"}, {}});
         },
         {issue(C::InvalidRecoveryAnchor, "states[4].recoveryAnchor",
                "states[4].recoveryAnchor duplicates the recovery anchor for posture 'standing' within profile 'DefaultFull'"),
          issue(C::InvalidRecoveryAnchor, "states[4].recoveryAnchor",
                "states[4].recoveryAnchor duplicates the recovery anchor for posture 'standing' within profile 'Mini'")}},
        {"unreachable second anchor is fine",
         [](Graph &g) { g.states.append(State{"idle2", "idle2", Posture::Standing, StateKind::StableLoop, true}); },
         {}},
        {"empty sequence",
         [](Graph &g) { g.sequences.append(TransitionSequence{"none", {}, " ", Posture::Standing, {}, {}}); },
         {issue(C::EmptySequence, "sequences[2]", "sequences[2] must contain at least one stateId or a loopToStateId"),
          issue(C::MissingReference, "sequences[2].loopToStateId", "sequences[2].loopToStateId references missing id ' '")}},
        {"ends in a one-shot whose id is empty",
         [](Graph &g) {
             // A one-shot state with an empty id. The id is reported as empty, the sequence's
             // empty reference is reported as missing, and the sequence still fails the
             // termination rule.
             g.states.append(State{"", "blank", Posture::Standing, StateKind::OneShot, false});
             g.sequences.append(TransitionSequence{"tail", {QString()}, {}, Posture::Standing, {}, {}});
         },
         {issue(C::EmptyValue, "states[4].id", "states[4].id must not be empty"),
          issue(C::MissingReference, "sequences[2].stateIds[0]", "sequences[2].stateIds[0] references missing id ''"),
          issue(C::SequenceMustTerminate, "sequences[2]",
                "sequences[2] must terminate at a stable-loop or interactive-loop state")}},
        {"stable state in the action prefix", [](Graph &g) { g.sequences[0].stateIds = {"sit", "idle"}; },
         {issue(C::InvalidActionPrefix, "sequences[0].stateIds[0]",
                "sequences[0] action prefix may contain only one-shot or movement-loop states")}},
        {"two movement loops", [](Graph &g) { g.sequences[1].stateIds = {"walk", "walk", "sit"}; },
         {issue(C::MultipleMovementLoops, "sequences[1].stateIds", "sequences[1] may contain at most one movement-loop state")}},
        {"ends in a one-shot", [](Graph &g) { g.sequences[1].stateIds = {"hop"}; },
         {issue(C::SequenceMustTerminate, "sequences[1]",
                "sequences[1] must terminate at a stable-loop or interactive-loop state")}},
        {"missing loop-to makes the whole chain a prefix",
         [](Graph &g) { g.sequences[1].loopToStateId = "gone"; },
         {issue(C::InvalidActionPrefix, "sequences[1].stateIds[1]",
                "sequences[1] action prefix may contain only one-shot or movement-loop states"),
          issue(C::MissingReference, "sequences[1].loopToStateId", "sequences[1].loopToStateId references missing id 'gone'")}},
        {"loop-to a one-shot",
         [](Graph &g) {
             // With no steps but a loopToStateId, the sequence is not empty. Its loop-to target
             // hop is a one-shot, so only termination fails. In the case above, by contrast, a
             // missing loop-to turns every step, including the final sit, into the action prefix,
             // so sit is flagged there.
             g.sequences[1].stateIds = {};
             g.sequences[1].loopToStateId = "hop";
         },
         {issue(C::SequenceMustTerminate, "sequences[1]",
                "sequences[1] must terminate at a stable-loop or interactive-loop state")}},
        {"blank sequence guard key", [](Graph &g) { g.sequences[0].guards = {kBlankGuard}; },
         {issue(C::EmptyValue, "sequences[0].guards[0].key", "sequences[0].guards[0].key must not be empty")}},
        {"broken transition",
         [](Graph &g) {
             // Transition fields run id, from, to, sequence, interval and guards, and the findings
             // come in that order. The interval {-1, 5} fails because its minimum is negative.
             g.transitions[0] = Transition{"t", "", "gone", "nope", {-1, 5}, {kBlankGuard}, {}};
         },
         {issue(C::MissingReference, "transitions[0].fromStateId", "transitions[0].fromStateId references missing id ''"),
          issue(C::MissingReference, "transitions[0].toStateId", "transitions[0].toStateId references missing id 'gone'"),
          issue(C::MissingReference, "transitions[0].sequenceId", "transitions[0].sequenceId references missing id 'nope'"),
          issue(C::InvalidInterval, "transitions[0].interval",
                "transitions[0].interval must satisfy 0 <= minimumMilliseconds <= maximumMilliseconds"),
          issue(C::EmptyValue, "transitions[0].guards[0].key", "transitions[0].guards[0].key must not be empty")}},
        {"inverted group interval and blank guard",
         [](Graph &g) {
             // A minimum above the maximum, 30 > 20, fails the same interval rule as a negative
             // minimum does.
             g.checkGroups[0].interval = {30, 20};
             g.checkGroups[0].guards = {kBlankGuard};
         },
         {issue(C::InvalidInterval, "checkGroups[0].interval",
                "checkGroups[0].interval must satisfy 0 <= minimumMilliseconds <= maximumMilliseconds"),
          issue(C::EmptyValue, "checkGroups[0].guards[0].key", "checkGroups[0].guards[0].key must not be empty")}},
        {"one-shot source", [](Graph &g) { g.checkGroups[0].sourceStateId = "hop"; },
         {issue(C::InvalidCheckSource, "checkGroups[0].sourceStateId",
                "checkGroups[0] source must be a stable-loop or interactive-loop state")}},
        {"missing source", [](Graph &g) { g.checkGroups[0].sourceStateId = "gone"; },
         {issue(C::MissingReference, "checkGroups[0].sourceStateId",
                "checkGroups[0].sourceStateId references missing id 'gone'")}},
        {"outcome breaking every rule",
         [](Graph &g) { g.checkGroups[0].outcomes = {CheckOutcome{" ", 10001, "toSit", "hop", {kBlankGuard}}}; },
         {issue(C::EmptyValue, "checkGroups[0].outcomes[0].id", "checkGroups[0].outcomes[0].id must not be empty"),
          issue(C::ProbabilityOutOfRange, "checkGroups[0].outcomes[0].probabilityBasisPoints",
                "checkGroups[0].outcomes[0] probability must be between 0 and 10000 basis points"),
          issue(C::OutcomeTargetAmbiguous, "checkGroups[0].outcomes[0]",
                "checkGroups[0].outcomes[0] must set exactly one of sequenceId or targetStateId"),
          issue(C::OneShotTarget, "checkGroups[0].outcomes[0].targetStateId",
                "checkGroups[0].outcomes[0] cannot directly target a one-shot state; use a transition sequence"),
          issue(C::EmptyValue, "checkGroups[0].outcomes[0].guards[0].key",
                "checkGroups[0].outcomes[0].guards[0].key must not be empty"),
          issue(C::CategoricalTotal, "checkGroups[0].outcomes",
                "checkGroups[0] categorical probabilities total 10001, expected 10000 basis points")}},
        {"negative weight still counts",
         [](Graph &g) { g.checkGroups[0].outcomes[0].probabilityBasisPoints = -1; },
         {issue(C::ProbabilityOutOfRange, "checkGroups[0].outcomes[0].probabilityBasisPoints",
                "checkGroups[0].outcomes[0] probability must be between 0 and 10000 basis points"),
          issue(C::CategoricalTotal, "checkGroups[0].outcomes",
                "checkGroups[0] categorical probabilities total 4999, expected 10000 basis points")}},
        {"duplicate outcome ids and missing targets",
         [](Graph &g) {
             // Findings are grouped per outcome: first outcome 0's missing sequence, then outcome
             // 1's duplicate id and missing target. The total, 5000 + 5000, is exactly 10000, so
             // no total finding appears.
             g.checkGroups[0].outcomes = {CheckOutcome{"a", 5000, "gone", {}, {}},
                                          CheckOutcome{"a", 5000, {}, "nowhere", {}}};
         },
         {issue(C::MissingReference, "checkGroups[0].outcomes[0].sequenceId",
                "checkGroups[0].outcomes[0].sequenceId references missing id 'gone'"),
          issue(C::DuplicateId, "checkGroups[0].outcomes[1].id", "checkGroups[0].outcomes[1].id duplicates 'a'"),
          issue(C::MissingReference, "checkGroups[0].outcomes[1].targetStateId",
                "checkGroups[0].outcomes[1].targetStateId references missing id 'nowhere'")}},
        {"outcome without target", [](Graph &g) { g.checkGroups[0].outcomes = {CheckOutcome{"z", 10000, {}, {}, {}}}; },
         {issue(C::OutcomeTargetAmbiguous, "checkGroups[0].outcomes[0]",
                "checkGroups[0].outcomes[0] must set exactly one of sequenceId or targetStateId")}},
        {"categorical without outcomes", [](Graph &g) { g.checkGroups[0].outcomes.clear(); },
         {issue(C::CategoricalTotal, "checkGroups[0].outcomes",
                "checkGroups[0] categorical probabilities total 0, expected 10000 basis points")}},
        {"bernoulli with two outcomes", [](Graph &g) { g.checkGroups[0].kind = CheckKind::Bernoulli; },
         {issue(C::BernoulliOutcomeCount, "checkGroups[0].outcomes",
                "checkGroups[0] Bernoulli check must contain exactly one outcome")}},
        {"bernoulli without outcomes",
         [](Graph &g) {
             // Bernoulli groups need exactly one outcome. With zero or two outcomes the only
             // finding is the count, and no categorical total is reported.
             g.checkGroups[0].kind = CheckKind::Bernoulli;
             g.checkGroups[0].outcomes.clear();
         },
         {issue(C::BernoulliOutcomeCount, "checkGroups[0].outcomes",
                "checkGroups[0] Bernoulli check must contain exactly one outcome")}},
        {"duplicate profile", [](Graph &g) { g.profiles.append(g.profiles[0]); },
         {issue(C::DuplicateId, "profiles[1].profile", "profiles[1].profile duplicates profile 'DefaultFull'")}},
        {"broken profile references",
         [](Graph &g) { g.profiles[0] = ProfileDefinition{Profile::DefaultFull, "gone", {"g", "nope"}, {kBlankGuard}}; },
         {issue(C::MissingReference, "profiles[0].entrySequenceId", "profiles[0].entrySequenceId references missing id 'gone'"),
          issue(C::MissingReference, "profiles[0].checkGroupIds[1]", "profiles[0].checkGroupIds[1] references missing id 'nope'"),
          issue(C::EmptyValue, "profiles[0].guards[0].key", "profiles[0].guards[0].key must not be empty")}},
    };
}

} // namespace

class TestGraphValidator : public QObject {
    Q_OBJECT

private slots:
    // An empty graph yields no findings, so no profile or anchor is required.
    void emptyGraphIsValid() { QVERIFY(Validator::validate(Graph{}).isEmpty()); }

    void findings_data()
    {
        // Rows carry only an index into cases(). findings rebuilds the list and picks the case by
        // that index, so cases() must return the same order on every call.
        QTest::addColumn<int>("index");
        const QList<Case> all = cases();
        for (int i = 0; i < all.size(); ++i)
            QTest::newRow(all.at(i).name) << i;
    }

    void findings()
    {
        QFETCH(int, index);
        // The case list is rebuilt for each row, and each mutation edits its own fresh base graph,
        // so no case sees another case's changes.
        const Case c = cases().at(index);
        Graph g = baseGraph();
        c.mutate(g);
        const QList<ValidationIssue> issues = Validator::validate(g);
        // Entries are compared over the common prefix first, so a mismatch names the first
        // differing finding, and the min bound keeps at() in range. The size check afterwards
        // catches extra or missing findings.
        for (qsizetype i = 0; i < std::min(issues.size(), c.expected.size()); ++i) {
            QCOMPARE(int(issues.at(i).code), int(c.expected.at(i).code));
            QCOMPARE(issues.at(i).path, c.expected.at(i).path);
            QCOMPARE(issues.at(i).message, c.expected.at(i).message);
        }
        QCOMPARE(issues.size(), c.expected.size());
    }
};

// Runs the validator tests without a GUI application.
QTEST_GUILESS_MAIN(TestGraphValidator)
#include "tst_graphvalidator.moc"
