#pragma once

// Checks a whole animation graph rule by rule and lists every finding in a fixed order.

#include <domain/animation/Graph.h>

#include <QList>
#include <QString>

namespace pawsel::domain::animation {

enum class ValidationCode : int {
    EmptyValue = 0,
    DuplicateId = 1,
    MissingReference = 2,
    ProbabilityOutOfRange = 3,
    CategoricalTotal = 4,
    InvalidInterval = 5,
    BernoulliOutcomeCount = 6,
    EmptySequence = 7,
    OutcomeTargetAmbiguous = 8,
    SequenceMustTerminate = 9,
    InvalidActionPrefix = 10,
    MultipleMovementLoops = 11,
    InvalidRecoveryAnchor = 12,
    OneShotTarget = 13,
    InvalidCheckSource = 14,
};

struct ValidationIssue {
    ValidationCode code = ValidationCode::EmptyValue;
    QString path;
    QString message;
    bool operator==(const ValidationIssue &) const = default;
};

class Validator {
public:
    // An empty list means the graph is valid.
    static QList<ValidationIssue> validate(const Graph &graph);
};

} // namespace pawsel::domain::animation
