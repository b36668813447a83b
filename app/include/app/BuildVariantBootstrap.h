#pragma once

#include "app/ApplicationRuntimeConfig.h"

#include <QStringList>

class QCoreApplication;
class QObject;
class QQmlApplicationEngine;

// The two variants the command line selects: the smoke test ("--smoke-test": fully isolated, no
// network, quits by itself) and the isolated run ("--isolated-run": volatile credentials, starts
// signed out). Options match whole arguments only, case-sensitively.
class BuildVariantBootstrap
{
public:
    BuildVariantBootstrap() = delete;

    static constexpr int SmokeTestQuitDelayMs = 800;

    // arguments: the application's argument list, the program path included.
    static ApplicationRuntimeConfig runtimeConfig(const QStringList &arguments);

    // Called once right after the windows are attached, before the event loop runs. Under the
    // smoke test a precise single-shot timer asks the application to quit after 800 ms.
    static void afterWindowsAttached(QObject *controller, QQmlApplicationEngine *engine,
                                     QCoreApplication *application, const QStringList &arguments);
};
