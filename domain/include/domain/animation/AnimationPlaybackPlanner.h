#pragma once

// Read-only computations over an animation graph: the clip plan of one sequence and the
// states a profile can bring the pet into.

#include <domain/animation/Graph.h>

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace pawsel::domain::animation {

struct AnimationPlaybackPlan {
    QStringList clipNames;
    qint64 movementLoopIndex = -1;
    QString loopToStateId;
    Posture posture = Posture::Unchanged;
    bool operator==(const AnimationPlaybackPlan &) const = default;
};

class AnimationPlaybackPlanner {
public:
    // No plan when the sequence cannot be played as a chain of one-shot clips, at most one
    // walking clip, and an optional stable or interactive state to settle into.
    static std::optional<AnimationPlaybackPlan> build(const Graph &graph, const TransitionSequence &sequence);
};

QSet<QString> reachableStateIdsForProfile(const Graph &graph, const ProfileDefinition &profile);

} // namespace pawsel::domain::animation
