/*
 * Checks a graph for structural errors and returns every problem as an issue. Each issue carries a
 * code, a path such as sequences[3].stateIds[1] and a message. A single-use Run does the work:
 * checkIdentities collects the id sets and state index that later checks read, then states,
 * sequences, transitions, check groups and profiles are checked in that order, so issues come
 * grouped by section. No check stops the run early, and an empty graph yields no issues.
 */
#include <domain/animation/Validator.h>

#include <domain/animation/AnimationPlaybackPlanner.h>

#include <QHash>
#include <QSet>

namespace pawsel::domain::animation {

namespace {

// Same rule as the planner: movement loops are not loop kinds here.
bool isLoopKind(StateKind kind)
{
    return kind == StateKind::StableLoop || kind == StateKind::InteractiveLoop;
}

// Holds a reference to the graph, so the graph must outlive the Run; the state index stores
// pointers into its states list.
class Run {
public:
    explicit Run(const Graph &graph) : m_graph(graph) {}

    // The order matters: checkIdentities fills m_stateIds, m_sequenceIds, m_checkGroupIds and
    // m_stateIndex, which the later checks read.
    QList<ValidationIssue> execute()
    {
        checkIdentities();
        checkStates();
        checkSequences();
        checkTransitions();
        checkCheckGroups();
        checkProfiles();
        return m_issues;
    }

private:
    void addIssue(ValidationCode code, const QString &path, const QString &message)
    {
        m_issues.append(ValidationIssue{code, path, message});
    }

    void validateGuards(const QList<Guard> &guards, const QString &path)
    {
        for (qsizetype j = 0; j < guards.size(); ++j) {
            if (guards.at(j).key.trimmed().isEmpty()) {
                const QString p = QStringLiteral("%1[%2].key").arg(path).arg(j);
                addIssue(ValidationCode::EmptyValue, p, QStringLiteral("%1 must not be empty").arg(p));
            }
        }
    }

    // Flags an id that is empty or absent from known; known never holds a blank id, since
    // collectIds rejects those.
    void validateReference(const QString &id, const QSet<QString> &known, const QString &path)
    {
        if (!known.contains(id) || id.isEmpty())
            addIssue(ValidationCode::MissingReference, path,
                     QStringLiteral("%1 references missing id '%2'").arg(path, id));
    }

    // An empty id means the field is unused, so no issue is raised.
    void validateOptionalReference(const QString &id, const QSet<QString> &known, const QString &path)
    {
        if (!id.isEmpty())
            validateReference(id, known, path);
    }

    // Example: {45000, 60000} and {0, 0} pass; {-1, 5} and {60000, 45000} each raise one issue.
    void validateInterval(const Interval &interval, const QString &path)
    {
        if (interval.minimumMilliseconds < 0 || interval.maximumMilliseconds < interval.minimumMilliseconds)
            addIssue(ValidationCode::InvalidInterval, path,
                     QStringLiteral("%1 must satisfy 0 <= minimumMilliseconds <= maximumMilliseconds").arg(path));
    }

    // Records each trimmed id once, reporting blanks as EmptyValue and repeats as DuplicateId at
    // paths like states[4].id; only the first occurrence enters known.
    template <typename List>
    void collectIds(const List &records, const QString &collection, QSet<QString> &known)
    {
        for (qsizetype i = 0; i < records.size(); ++i) {
            const QString path = QStringLiteral("%1[%2].id").arg(collection).arg(i);
            const QString trimmed = records.at(i).id.trimmed();
            if (trimmed.isEmpty())
                addIssue(ValidationCode::EmptyValue, path, QStringLiteral("%1 must not be empty").arg(path));
            else if (known.contains(trimmed))
                addIssue(ValidationCode::DuplicateId, path,
                         QStringLiteral("%1 duplicates id '%2'").arg(path, trimmed));
            else
                known.insert(trimmed);
        }
    }

    void checkIdentities()
    {
        collectIds(m_graph.states, QStringLiteral("states"), m_stateIds);
        // Keyed by the untrimmed id; QHash::insert replaces, so with duplicate ids the index
        // points at the last such state.
        for (const State &state : m_graph.states)
            m_stateIndex.insert(state.id, &state);
        collectIds(m_graph.sequences, QStringLiteral("sequences"), m_sequenceIds);
        QSet<QString> transitionIds;
        collectIds(m_graph.transitions, QStringLiteral("transitions"), transitionIds);
        collectIds(m_graph.checkGroups, QStringLiteral("checkGroups"), m_checkGroupIds);
        // Profiles have no string id, so duplicates are detected by the enum's integer value; each
        // repeat after the first is reported.
        QSet<int> seenProfiles;
        for (qsizetype i = 0; i < m_graph.profiles.size(); ++i) {
            const Profile profile = m_graph.profiles.at(i).profile;
            if (seenProfiles.contains(int(profile))) {
                const QString path = QStringLiteral("profiles[%1].profile").arg(i);
                addIssue(ValidationCode::DuplicateId, path,
                         QStringLiteral("%1 duplicates profile '%2'").arg(path, profileName(profile)));
            }
            seenProfiles.insert(int(profile));
        }
    }

    void checkStates()
    {
        for (qsizetype i = 0; i < m_graph.states.size(); ++i) {
            const State &state = m_graph.states.at(i);
            if (state.clip.trimmed().isEmpty()) {
                const QString path = QStringLiteral("states[%1].clip").arg(i);
                addIssue(ValidationCode::EmptyValue, path, QStringLiteral("%1 must not be empty").arg(path));
            }
            // An anchor must be a stable loop with a concrete posture, so a state with Unchanged
            // posture cannot be one.
            if (state.recoveryAnchor && (state.kind != StateKind::StableLoop || state.posture == Posture::Unchanged)) {
                const QString path = QStringLiteral("states[%1].recoveryAnchor").arg(i);
                addIssue(ValidationCode::InvalidRecoveryAnchor, path,
                         QStringLiteral("%1 requires a stable-loop state with an explicit posture").arg(path));
            }
        }
    }

    // Returns null for unknown ids, so kind checks skip states whose missing reference is reported
    // separately.
    const State *indexed(const QString &id) const { return m_stateIndex.value(id, nullptr); }

    void checkSequences()
    {
        for (qsizetype i = 0; i < m_graph.sequences.size(); ++i) {
            const TransitionSequence &sequence = m_graph.sequences.at(i);
            const QString p = QStringLiteral("sequences[%1]").arg(i);
            const bool hasLoopTo = !sequence.loopToStateId.trimmed().isEmpty();
            if (sequence.stateIds.isEmpty() && !hasLoopTo)
                addIssue(ValidationCode::EmptySequence, p,
                         QStringLiteral("%1 must contain at least one stateId or a loopToStateId").arg(p));
            // With a loop target every listed state is part of the action prefix; otherwise the
            // last listed state is the terminal and is excluded. Example: prone.roll lists Base_5,
            // Connect_3 and Standby_2 without a loop target, so prefixLength is 2 and Standby_2
            // may be a loop. An empty list without a loop target gives -1.
            const qsizetype prefixLength = hasLoopTo ? sequence.stateIds.size() : sequence.stateIds.size() - 1;
            int movementLoops = 0;
            for (qsizetype j = 0; j < sequence.stateIds.size(); ++j) {
                const QString entryPath = QStringLiteral("%1.stateIds[%2]").arg(p).arg(j);
                if (const State *state = indexed(sequence.stateIds.at(j))) {
                    if (j < prefixLength && isLoopKind(state->kind))
                        addIssue(ValidationCode::InvalidActionPrefix, entryPath,
                                 QStringLiteral("%1 action prefix may contain only one-shot or movement-loop states")
                                     .arg(p));
                    // Counted over all listed states, the terminal included.
                    if (state->kind == StateKind::MovementLoop)
                        ++movementLoops;
                }
                // Runs for every entry, so unknown or empty ids are reported even though the kind
                // checks above skipped them.
                validateReference(sequence.stateIds.at(j), m_stateIds, entryPath);
            }
            validateOptionalReference(sequence.loopToStateId, m_stateIds, p + QStringLiteral(".loopToStateId"));
            if (movementLoops > 1)
                addIssue(ValidationCode::MultipleMovementLoops, p + QStringLiteral(".stateIds"),
                         QStringLiteral("%1 may contain at most one movement-loop state").arg(p));
            // The terminal entry is checked even when it is an empty (or null) id: the index may
            // hold a state whose id is empty.
            const bool hasTerminal = hasLoopTo || !sequence.stateIds.isEmpty();
            if (hasTerminal) {
                const QString &terminal = hasLoopTo ? sequence.loopToStateId : sequence.stateIds.constLast();
                // A terminal missing from the index raises only the MissingReference issue, not
                // this one.
                if (const State *state = indexed(terminal); state && !isLoopKind(state->kind))
                    addIssue(ValidationCode::SequenceMustTerminate, p,
                             QStringLiteral("%1 must terminate at a stable-loop or interactive-loop state").arg(p));
            }
            validateGuards(sequence.guards, p + QStringLiteral(".guards"));
        }
    }

    void checkTransitions()
    {
        for (qsizetype i = 0; i < m_graph.transitions.size(); ++i) {
            const Transition &transition = m_graph.transitions.at(i);
            const QString p = QStringLiteral("transitions[%1]").arg(i);
            validateReference(transition.fromStateId, m_stateIds, p + QStringLiteral(".fromStateId"));
            validateReference(transition.toStateId, m_stateIds, p + QStringLiteral(".toStateId"));
            validateOptionalReference(transition.sequenceId, m_sequenceIds, p + QStringLiteral(".sequenceId"));
            validateInterval(transition.interval, p + QStringLiteral(".interval"));
            validateGuards(transition.guards, p + QStringLiteral(".guards"));
        }
    }

    void checkCheckGroups()
    {
        for (qsizetype i = 0; i < m_graph.checkGroups.size(); ++i) {
            const CheckGroup &group = m_graph.checkGroups.at(i);
            const QString g = QStringLiteral("checkGroups[%1]").arg(i);
            const QString sourcePath = g + QStringLiteral(".sourceStateId");
            validateReference(group.sourceStateId, m_stateIds, sourcePath);
            if (const State *source = indexed(group.sourceStateId); source && !isLoopKind(source->kind))
                addIssue(ValidationCode::InvalidCheckSource, sourcePath,
                         QStringLiteral("%1 source must be a stable-loop or interactive-loop state").arg(g));
            validateInterval(group.interval, g + QStringLiteral(".interval"));
            validateGuards(group.guards, g + QStringLiteral(".guards"));

            QSet<QString> outcomeIds;
            // Summed in 64 bits so that many qint32 weights cannot overflow before the comparison
            // with 10000.
            qint64 total = 0;
            for (qsizetype j = 0; j < group.outcomes.size(); ++j) {
                const CheckOutcome &outcome = group.outcomes.at(j);
                const QString o = QStringLiteral("%1.outcomes[%2]").arg(g).arg(j);
                if (outcome.id.trimmed().isEmpty())
                    addIssue(ValidationCode::EmptyValue, o + QStringLiteral(".id"),
                             QStringLiteral("%1.id must not be empty").arg(o));
                else if (outcomeIds.contains(outcome.id))
                    addIssue(ValidationCode::DuplicateId, o + QStringLiteral(".id"),
                             QStringLiteral("%1.id duplicates '%2'").arg(o, outcome.id));
                // Blank ids are inserted too, but a later blank id still reports EmptyValue, since
                // that branch comes first.
                outcomeIds.insert(outcome.id);
                if (outcome.probabilityBasisPoints < 0 || outcome.probabilityBasisPoints > 10000)
                    addIssue(ValidationCode::ProbabilityOutOfRange, o + QStringLiteral(".probabilityBasisPoints"),
                             QStringLiteral("%1 probability must be between 0 and 10000 basis points").arg(o));
                total += outcome.probabilityBasisPoints;
                const bool hasSequence = !outcome.sequenceId.trimmed().isEmpty();
                const bool hasTarget = !outcome.targetStateId.trimmed().isEmpty();
                // True when both are set or both are blank after trimming.
                if (hasSequence == hasTarget)
                    addIssue(ValidationCode::OutcomeTargetAmbiguous, o,
                             QStringLiteral("%1 must set exactly one of sequenceId or targetStateId").arg(o));
                validateOptionalReference(outcome.sequenceId, m_sequenceIds, o + QStringLiteral(".sequenceId"));
                validateOptionalReference(outcome.targetStateId, m_stateIds, o + QStringLiteral(".targetStateId"));
                if (hasTarget) {
                    // Only one-shot targets are rejected; loop and movement-loop targets pass this
                    // check.
                    if (const State *target = indexed(outcome.targetStateId);
                        target && target->kind == StateKind::OneShot)
                        addIssue(ValidationCode::OneShotTarget, o + QStringLiteral(".targetStateId"),
                                 QStringLiteral("%1 cannot directly target a one-shot state; use a transition sequence")
                                     .arg(o));
                }
                validateGuards(outcome.guards, o + QStringLiteral(".guards"));
            }
            // The total includes weights already flagged as out of range; for example, 6000 and
            // 5000 give 11000 and raise this issue.
            if (group.kind == CheckKind::Categorical && total != 10000)
                addIssue(ValidationCode::CategoricalTotal, g + QStringLiteral(".outcomes"),
                         QStringLiteral("%1 categorical probabilities total %2, expected 10000 basis points")
                             .arg(g)
                             .arg(total));
            // Bernoulli weights are not summed against 10000; only the outcome count is checked.
            if (group.kind == CheckKind::Bernoulli && group.outcomes.size() != 1)
                addIssue(ValidationCode::BernoulliOutcomeCount, g + QStringLiteral(".outcomes"),
                         QStringLiteral("%1 Bernoulli check must contain exactly one outcome").arg(g));
        }
    }

    void checkProfiles()
    {
        for (qsizetype i = 0; i < m_graph.profiles.size(); ++i) {
            const ProfileDefinition &definition = m_graph.profiles.at(i);
            const QString p = QStringLiteral("profiles[%1]").arg(i);
            validateReference(definition.entrySequenceId, m_sequenceIds, p + QStringLiteral(".entrySequenceId"));
            for (qsizetype j = 0; j < definition.checkGroupIds.size(); ++j)
                validateReference(definition.checkGroupIds.at(j), m_checkGroupIds,
                                  QStringLiteral("%1.checkGroupIds[%2]").arg(p).arg(j));
            validateGuards(definition.guards, p + QStringLiteral(".guards"));

            // Reachability ignores guards, so an anchor reachable for only one pet type still
            // counts for the profile.
            const QSet<QString> reachable = reachableStateIdsForProfile(m_graph, definition);
            QSet<int> anchoredPostures;
            for (qsizetype s = 0; s < m_graph.states.size(); ++s) {
                const State &state = m_graph.states.at(s);
                // Only anchors that passed the checkStates rule are considered, so an invalid
                // anchor is not reported twice.
                if (!reachable.contains(state.id) || !state.recoveryAnchor || state.kind != StateKind::StableLoop
                    || state.posture == Posture::Unchanged)
                    continue;
                // The first reachable anchor per posture in states order is kept and each later
                // one is flagged; a state can be flagged once for each profile that reaches it.
                if (anchoredPostures.contains(int(state.posture))) {
                    const QString path = QStringLiteral("states[%1].recoveryAnchor").arg(s);
                    addIssue(ValidationCode::InvalidRecoveryAnchor, path,
                             QStringLiteral("%1 duplicates the recovery anchor for posture '%2' within profile '%3'")
                                 .arg(path, postureName(state.posture), profileName(definition.profile)));
                } else {
                    anchoredPostures.insert(int(state.posture));
                }
            }
        }
    }

    const Graph &m_graph;
    QList<ValidationIssue> m_issues;
    // Trimmed, unique ids filled by checkIdentities; transition ids stay local because nothing
    // here references them.
    QSet<QString> m_stateIds;
    QSet<QString> m_sequenceIds;
    QSet<QString> m_checkGroupIds;
    QHash<QString, const State *> m_stateIndex;
};

} // namespace

// Each call builds a fresh Run, so no ids or issues carry over between calls.
QList<ValidationIssue> Validator::validate(const Graph &graph)
{
    return Run(graph).execute();
}

} // namespace pawsel::domain::animation
