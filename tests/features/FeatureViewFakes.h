#pragma once

// What the account, onboarding, update and wallpaper views import from "Pawsel.Application" when
// they run in tests: the real creatable types they use, and stand-ins written in QML (the files
// of qml/fakes/) under the singleton names the program registers. QML singletons belong to one
// engine, so every engine starts from a fresh set. Safe to call more than once.
#include <foundation/UiFeedbackTrace.h>
#include <media/FrisbeeAlphaHitMask.h>

#include <QLatin1String>
#include <QQmlEngine>
#include <QString>
#include <QUrl>

namespace pawsel::featuretest {

inline void registerApplicationModule(const QString &fakesDirectory)
{
    static bool done = false;
    if (done)
        return;
    done = true;
    const char *uri = "Pawsel.Application";
    qmlRegisterType<UiFeedbackTrace>(uri, 1, 0, "UiFeedbackTrace");
    qmlRegisterType<FrisbeeAlphaHitMask>(uri, 1, 0, "FrisbeeAlphaHitMask");
    const struct {
        const char *name;
        const char *file;
    } singletons[] = {
        {"AppController", "FakeAppController.qml"}, {"Auth", "FakeAuth.qml"},
        {"Update", "FakeUpdate.qml"},               {"Wallpaper", "FakeWallpaper.qml"},
        {"AppSettings", "FakeAppSettings.qml"},     {"Session", "FakeSession.qml"},
        {"PetProfiles", "FakePetProfiles.qml"},
    };
    for (const auto &singleton : singletons)
        qmlRegisterSingletonType(QUrl::fromLocalFile(fakesDirectory + QLatin1Char('/') + QLatin1String(singleton.file)),
                                 uri, 1, 0, singleton.name);
}

// The engine's stand-in of one singleton ("Auth", "Wallpaper", ...).
inline QObject *singleton(QQmlEngine *engine, const char *name)
{
    const int type = qmlTypeId("Pawsel.Application", 1, 0, name);
    return type < 0 ? nullptr : engine->singletonInstance<QObject *>(type);
}

} // namespace pawsel::featuretest
