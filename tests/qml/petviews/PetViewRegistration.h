/*
 * Puts the types the pet views import into one module in a single process-wide step, guarded by a
 * static flag. Qt calls each singleton factory once per engine, so each new QQmlEngine gets fresh
 * objects: default answers and an empty call log.
 */
#pragma once

#include "PetViewStandIns.h"

#include <foundation/UiFeedbackTrace.h>
#include <media/FrisbeeAlphaHitMask.h>
#include <qml/VideoFrameHitMask.h>

#include <QQmlEngine>

// Registers the stand-in singletons of "Pawsel.Application" that the pet views use, and the real
// item types they name. Safe to call more than once.
inline void registerPetViewStandIns()
{
    static bool registered = false;
    if (registered)
        return;
    // Set before registering, so a nested or repeated call returns at once.
    registered = true;
    const char *app = "Pawsel.Application";
    // The module name and version 1.0 must match the views' import line.
    qmlRegisterSingletonType<PetAppControllerStandIn>(app, 1, 0, "AppController",
                                                      [](QQmlEngine *, QJSEngine *) { return new PetAppControllerStandIn; });
    qmlRegisterSingletonType<GenerationStandIn>(app, 1, 0, "Generation",
                                                [](QQmlEngine *, QJSEngine *) { return new GenerationStandIn; });
    qmlRegisterSingletonType<PetApiStandIn>(app, 1, 0, "PetApi", [](QQmlEngine *, QJSEngine *) { return new PetApiStandIn; });
    qmlRegisterSingletonType<PetProfilesStandIn>(app, 1, 0, "PetProfiles",
                                                 [](QQmlEngine *, QJSEngine *) { return new PetProfilesStandIn; });
    qmlRegisterSingletonType<AppSettingsStandIn>(app, 1, 0, "AppSettings",
                                                 [](QQmlEngine *, QJSEngine *) { return new AppSettingsStandIn; });
    qmlRegisterSingletonType<UpdateStandIn>(app, 1, 0, "Update", [](QQmlEngine *, QJSEngine *) { return new UpdateStandIn; });
    // Creatable types, unlike the singletons: QML makes one object for each declaration.
    qmlRegisterType<HomeSleepStandIn>(app, 1, 0, "HomeSleepStandIn");
    qmlRegisterType<UiFeedbackTrace>(app, 1, 0, "UiFeedbackTrace");
    qmlRegisterType<VideoFrameHitMask>(app, 1, 0, "VideoFrameHitMask");
    qmlRegisterType<FrisbeeAlphaHitMask>(app, 1, 0, "FrisbeeAlphaHitMask");
}
