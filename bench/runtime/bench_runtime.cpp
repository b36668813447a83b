// Cost of one runtime tick of the pet (model plus behaviour engine) and of one toy flight step.

#include <runtime/FrisbeeMotionModel.h>
#include <runtime/PetRuntimeModel.h>

#include <foundation/AppSettings.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <random>

namespace {

const QStringList kPackageClips{"Base_1", "Standby_2", "Standby_1", "Standby_3", "Base_3", "Base_4", "Base_5",
                                "Connect_1", "Connect_2", "Connect_3", "Connect_6", "Connect_7", "Connect_8",
                                "Connect_5_R", "Base_2_R", "Connect_4_R", "mouse_follow", "Pick_up_2",
                                "Pick_up_3", "Interaction_3_approach"};

// A typical context: the Activity loop with walking allowed, screen approaches enabled, a cursor
// that drifts, and the view reporting clip ends and route ends as they come.
void BM_RuntimeTick(benchmark::State &state)
{
    QTemporaryDir dir;
    AppSettings settings(dir.path());
    settings.setDesktopWalkEnabled(true);
    QPointF cursor(800, 600);
    PetRuntimeModel model(&settings, [&cursor] { return cursor; });
    model.setAvailableAnimationClips(kPackageClips);
    model.configureAnimationPackage(true, true);
    model.setWalkAssetsAvailable(true);
    model.setScreenApproachEnabled(true);
    model.setPosition(QPointF(600, 400));
    std::mt19937_64 generator(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int n = 0;
    for (auto _ : state) {
        cursor += QPointF(unit(generator) * 8 - 4, unit(generator) * 8 - 4);
        benchmark::DoNotOptimize(model.tick(33, unit(generator), unit(generator), true));
        if (++n % 30 == 0) {
            if (model.roamingMovementActive()) {
                model.advanceRoamRoute();
                model.completeRoamRoute();
            }
            if (!model.behavior().stable() || model.behavior().transitionPending())
                model.animationBoundary();
        }
    }
}
BENCHMARK(BM_RuntimeTick)->Repetitions(9)->ReportAggregatesOnly(true);

// One 16 ms flight step of a thrown frisbee bouncing inside a 1920 x 1080 area.
void BM_FrisbeePhysicsStep(benchmark::State &state)
{
    FrisbeeMotionModel model;
    const QRectF bounds(0, 0, 1920, 1080);
    auto launch = [&model, &bounds] {
        model.resetDocked();
        model.beginDockedDrag(QPointF(300, 300), 200, 1000);
        model.updateDrag(QPointF(340, 290), QPointF(0.5, 0.5), false, 1020);
        model.endDrag(1020, bounds);
    };
    launch();
    for (auto _ : state) {
        model.advancePhysics(0.016, bounds);
        if (model.phase() != FrisbeeMotionModel::Flying)
            launch();
    }
}
BENCHMARK(BM_FrisbeePhysicsStep)->Repetitions(9)->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
