/*
 * Derives the run's configuration from command-line flags and, for a smoke test, schedules the
 * application's exit once the windows are attached.
 */
#include "app/BuildVariantBootstrap.h"

#include <QCoreApplication>
#include <QTimer>

ApplicationRuntimeConfig BuildVariantBootstrap::runtimeConfig(const QStringList &arguments)
{
    ApplicationRuntimeConfig config;
    // --smoke-test takes precedence over --isolated-run and returns early, also turning off
    // network requests and analytics. Both flags keep credentials volatile and clear the session
    // snapshot.
    if (arguments.contains(QStringLiteral("--smoke-test"))) {
        config.networkRequestsEnabled = false;
        config.analyticsSuppressed = true;
        config.volatileCredentials = true;
        config.sessionSnapshot = QJsonObject();
        return config;
    }
    if (arguments.contains(QStringLiteral("--isolated-run"))) {
        config.volatileCredentials = true;
        config.sessionSnapshot = QJsonObject();
    }
    return config;
}

void BuildVariantBootstrap::afterWindowsAttached(QObject *, QQmlApplicationEngine *,
                                                 QCoreApplication *application,
                                                 const QStringList &arguments)
{
    if (!application || !arguments.contains(QStringLiteral("--smoke-test")))
        return;
    // The timer is owned by the application, so it goes away with it; quit runs once after
    // SmokeTestQuitDelayMs.
    QTimer::singleShot(SmokeTestQuitDelayMs, Qt::PreciseTimer, application, &QCoreApplication::quit);
}
