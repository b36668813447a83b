// Cost of the behaviour engine's tick and of validating the built-in graph.

#include <domain/PetV5Behavior.h>
#include <domain/animation/TargetV5GraphFactory.h>
#include <domain/animation/Validator.h>

#include <benchmark/benchmark.h>

#include <random>

namespace anim = pawsel::domain::animation;

namespace {

const QStringList kPackageClips{"Base_1", "Standby_2", "Standby_1", "Standby_3", "Base_3", "Base_4", "Base_5",
                                "Connect_1", "Connect_2", "Connect_3", "Connect_6", "Connect_7", "Connect_8",
                                "mouse_follow", "Pick_up_2", "Pick_up_3", "Interaction_3_approach"};

// One runtime tick of a resting pet, with the draws and facts the runtime supplies.
void BM_AdvanceTypicalTick(benchmark::State &state)
{
    PetV5Behavior engine;
    engine.activateSession(kPackageClips, false);
    std::mt19937_64 generator(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    PetV5Behavior::AdvanceContext context;
    context.decorrelateCheckGroups = true;
    context.screenApproachAllowed = true;
    for (auto _ : state) {
        const double a = unit(generator);
        const double b = unit(generator);
        benchmark::DoNotOptimize(engine.advance(33, a, b, b, context));
        // Keep the pet cycling through its chains as the view would: a chain that waits for the
        // loop's end starts at the next clip end, so the tick keeps reaching the graph's checks.
        if (!engine.stable() || engine.transitionPending())
            engine.animationBoundary();
    }
}
// Repetitions report the median among the aggregates.
BENCHMARK(BM_AdvanceTypicalTick)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_ValidateBuiltInGraph(benchmark::State &state)
{
    const anim::Graph graph = anim::TargetV5GraphFactory::create();
    for (auto _ : state)
        benchmark::DoNotOptimize(anim::Validator::validate(graph));
}
BENCHMARK(BM_ValidateBuiltInGraph)->Repetitions(9)->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
