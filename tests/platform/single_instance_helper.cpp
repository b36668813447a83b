// A stand-in for the program's start: takes the single-instance lock and reports the outcome on
// standard output. Arguments: [--smoke-test] [--hold <ms>].
#include <platform/WindowsSingleInstance.h>

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const bool smoke = WindowsSingleInstance::isSmokeTest(argc, argv);
    int holdMs = 0;
    const QStringList args = app.arguments();
    const qsizetype hold = args.indexOf(QStringLiteral("--hold"));
    // Because of hold > 0, argv[0] is never taken as the flag. A trailing "--hold" with no value
    // keeps 0, and a non-number also gives 0, which makes the timer fire at once.
    if (hold > 0 && hold + 1 < args.size())
        holdMs = args.at(hold + 1).toInt();

    WindowsSingleInstance instance(WindowsSingleInstance::identityForCurrentBuild(smoke), !smoke);
    // The status is printed before the branch below, so the outcome is visible even when the
    // program exits at once.
    std::printf("status=%d notified=%d\n", instance.status(), instance.existingInstanceNotified() ? 1 : 0);
    std::fflush(stdout);
    switch (instance.status()) {
    case WindowsSingleInstance::Primary:
        break;
    case WindowsSingleInstance::ExistingInstance:
        // A second instance exits with 0 in a normal run but with 1 in a smoke test; any other
        // status exits with 1.
        return smoke ? 1 : 0;
    default:
        return 1;
    }
    // Each activation request prints whether a pending activation was taken.
    QObject::connect(&instance, &WindowsSingleInstance::activationRequested, [&instance] {
        std::printf("activated pending=%d\n", instance.takePendingActivation() ? 1 : 0);
        std::fflush(stdout);
    });
    QTimer::singleShot(holdMs, &app, &QCoreApplication::quit);
    return app.exec();
}
