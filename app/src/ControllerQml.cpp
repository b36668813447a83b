// Module "Pawsel.Application" 1.0: the four QML-creatable types and the singleton instances the
// controller owns (QML never owns or deletes them), then the QML network factory.
#include "app/ApplicationController.h"
#include "app/TelemetryQmlNetworkFactory.h"

#include <foundation/UiFeedbackTrace.h>
#include <media/FrisbeeAlphaHitMask.h>
#include <qml/VideoFrameHitMask.h>
#include <runtime/FrisbeeMotionModel.h>

#include <QQmlApplicationEngine>
#include <QtQml>

namespace {

// Every type and singleton below is registered under this URI at version 1.0.
constexpr const char *ApplicationModule = "Pawsel.Application";

template <typename T>
void registerSingleton(const char *name, T *object)
{
    qmlRegisterSingletonInstance(ApplicationModule, 1, 0, name, object);
}

} // namespace

// Registration is process-wide and must run before any QML that imports the module is loaded. Each
// call repeats every registration.
void ApplicationController::exposeTo(QQmlApplicationEngine &engine)
{
    qmlRegisterType<UiFeedbackTrace>(ApplicationModule, 1, 0, "UiFeedbackTrace");
    qmlRegisterType<VideoFrameHitMask>(ApplicationModule, 1, 0, "VideoFrameHitMask");
    qmlRegisterType<FrisbeeAlphaHitMask>(ApplicationModule, 1, 0, "FrisbeeAlphaHitMask");
    qmlRegisterType<FrisbeeMotionModel>(ApplicationModule, 1, 0, "FrisbeeMotionModel");

    // The controller registers itself and its own members, so each instance must outlive every QML
    // use of it.
    registerSingleton("AppController", this);
    registerSingleton("ToyEvents", &m_toyEvents);
    registerSingleton("Auth", &m_auth);
    registerSingleton("Update", &m_update);
    registerSingleton("Wallpaper", &m_wallpaper);
    registerSingleton("AppSettings", &m_settings);
    registerSingleton("Session", &m_session);
    registerSingleton("PetApi", &m_petApi);
    registerSingleton("Generation", &m_generation);
    registerSingleton("PetActors", &m_actors);
    registerSingleton("PetProfiles", &m_petProfiles);
    registerSingleton("Navigation", &m_navigation);

    // The factory gets the engine and the telemetry context of the same API client that the
    // controller uses for its own requests.
    new TelemetryQmlNetworkFactory(&engine, m_apiClient.telemetryContext());
}
