// The cost of what the controller does on the GUI thread every 33 ms for the desktop pet: one
// runtime tick (the behaviour step with its two random draws) and the desktop hit test of the pet,
// wellness and toy windows against the latest decoded pet frame, with the cursor over the pet.
// A real controller with the program's root scene and the demo pet playing; onboarding is skipped
// through the start-up switch so that the pet is on the desktop at once. Needs an X display
// (desktop-pet.sh runs it under Xvfb).
#include "app/ApplicationController.h"

#include <foundation/WindowsVideoCompatibilitySettings.h>

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSurfaceFormat>
#include <QTemporaryDir>
#include <QtQml>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <optional>

Q_IMPORT_QML_PLUGIN(PawselClientPlugin)

namespace {

struct Program
{
    QTemporaryDir data;
    std::unique_ptr<WindowsVideoCompatibilitySettings> compatibility;
    std::unique_ptr<ApplicationController> controller;
    std::unique_ptr<QQmlApplicationEngine> engine;
};

Program *g_program = nullptr;

bool startProgram(Program &program)
{
    ApplicationRuntimeConfig config;
    config.networkRequestsEnabled = false;
    config.analyticsSuppressed = true;
    config.volatileCredentials = true;
    config.sessionSnapshot = QJsonObject();
    config.skipOnboarding = true;
    const QString root = program.data.path();
    program.compatibility = std::make_unique<WindowsVideoCompatibilitySettings>(root);
    qmlRegisterSingletonInstance("Pawsel.Windows", 1, 0, "VideoCompatibility", program.compatibility.get());
    program.controller = std::make_unique<ApplicationController>(root, root, config, nullptr, nullptr);
    program.engine = std::make_unique<QQmlApplicationEngine>();
    program.controller->exposeTo(*program.engine);
    program.engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Pawsel/Client/Main.qml")));
    if (!program.controller->attachWindows(*program.engine))
        return false;
    // Wait for decoded frames of the pet.
    QElapsedTimer waited;
    waited.start();
    while (!program.controller->lastPetFrame().isValid() && waited.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return program.controller->lastPetFrame().isValid() && program.controller->petWindow();
}

// The cursor over the pet's middle, where the hit test samples the frame's alpha.
void pointAtPet()
{
    QWindow *pet = g_program->controller->petWindow();
    QCursor::setPos(pet->geometry().center());
    QCoreApplication::processEvents();
}

void RuntimeTickWithHitTest(benchmark::State &state)
{
    pointAtPet();
    ApplicationController &controller = *g_program->controller;
    for (auto _ : state) {
        controller.runtimeTick();
        controller.updateDesktopWindowHitTests();
    }
}

void PetHitTestOnly(benchmark::State &state)
{
    pointAtPet();
    ApplicationController &controller = *g_program->controller;
    const QPoint cursor = QCursor::pos();
    for (auto _ : state)
        controller.updatePetHitTest(cursor);
}

BENCHMARK(RuntimeTickWithHitTest)->Unit(benchmark::kMicrosecond);
BENCHMARK(PetHitTestOnly)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QQuickWindow::setDefaultAlphaBuffer(true);
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setAlphaBufferSize(8);
    QSurfaceFormat::setDefaultFormat(format);
    QApplication app(argc, argv);
    Program program;
    if (!startProgram(program)) {
        std::fprintf(stderr, "the program's pet did not start playing\n");
        return 1;
    }
    g_program = &program;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_program = nullptr;
    program.engine.reset();
    program.controller.reset();
    return 0;
}
