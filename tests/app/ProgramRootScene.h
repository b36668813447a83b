// The program's root scene in-process, as its entry point builds it: Qt's Chinese translations,
// the controller of a scenario against the local fake backend, the video compatibility
// settings, and an engine that shows
// "Main" with the controller's QML surface and the windows attached.
#pragma once

#include "PetBackendScenario.h"

#include <app/QtTranslations.h>
#include <foundation/WindowsVideoCompatibilitySettings.h>

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QtQml>

#include <functional>
#include <memory>

namespace petfixture {

// The items drawn under `root` (the delegates of lists and repeaters are in the visual tree only).
inline QList<QQuickItem *> visualDescendants(QQuickItem *root)
{
    QList<QQuickItem *> items;
    for (QQuickItem *child : root->childItems())
        items << child << visualDescendants(child);
    return items;
}

struct ProgramRootScene
{
    std::unique_ptr<WindowsVideoCompatibilitySettings> compatibility;
    std::unique_ptr<QQmlApplicationEngine> engine;

    // False when the controller does not talk to the fake backend or the windows do not attach.
    // `prepare` sees the engine before "Main" loads (import paths, for example).
    bool start(Scenario &s, const ApplicationRuntimeConfig &config,
               const std::function<void(QQmlEngine &)> &prepare = {})
    {
        const QString root = s.data->path();
        installQtTranslations(*QCoreApplication::instance());
        compatibility = std::make_unique<WindowsVideoCompatibilitySettings>(root);
        qmlRegisterSingletonInstance("Pawsel.Windows", 1, 0, "VideoCompatibility", compatibility.get());
        s.controller = std::make_unique<ApplicationController>(root, root, config, nullptr, nullptr);
        if (s.controller->apiClient().baseUrl() != s.backend.baseUrl())
            return false;
        // The status messages as they change: a later one may replace a message before a test looks.
        QObject::connect(s.controller.get(), &ApplicationController::statusMessageChanged, s.controller.get(),
                         [&s] { s.messages.append(s.controller->statusMessage()); });
        engine = std::make_unique<QQmlApplicationEngine>();
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        s.controller->exposeTo(*engine);
        if (prepare)
            prepare(*engine);
        engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Pawsel/Client/Main.qml")));
        return s.controller->attachWindows(*engine) && panel();
    }

    QObject *panel() const
    {
        const auto roots = engine ? engine->rootObjects() : QList<QObject *>();
        return roots.isEmpty() ? nullptr : roots.first()->property("panelWindow").value<QObject *>();
    }

    // The engine goes before the controller whose surface it shows.
    void finish(Scenario &s)
    {
        engine.reset();
        s.finish();
    }
};

} // namespace petfixture
