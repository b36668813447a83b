#pragma once

#include <domain/animation/Graph.h>

namespace pawsel::domain::animation {

// Builds the pet's built-in behaviour graph: 20 states, 20 sequences, 29 transitions,
// 18 check groups and the four loop profiles.
class TargetV5GraphFactory {
public:
    static Graph create();
};

} // namespace pawsel::domain::animation
