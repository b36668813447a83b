// Qt Quick Test runner for the pet views of module "Pawsel.Client" (generation page, pet home,
// share and profile dialogs): every tst_*.qml in this folder with stand-in singletons of
// "Pawsel.Application".
#include "PetViewStandIns.h"

#include <foundation/UiFeedbackTrace.h>
#include <media/FrisbeeAlphaHitMask.h>
#include <qml/VideoFrameHitMask.h>

#include <QQmlEngine>
#include <QtPlugin>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

Q_IMPORT_QML_PLUGIN(PawselClientPlugin)

class PetViewsSetup : public QObject
{
    Q_OBJECT

public slots:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        static bool registered = false;
        if (registered)
            return;
        registered = true;
        const char *app = "Pawsel.Application";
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
        qmlRegisterType<HomeSleepStandIn>(app, 1, 0, "HomeSleepStandIn");
        qmlRegisterType<UiFeedbackTrace>(app, 1, 0, "UiFeedbackTrace");
        qmlRegisterType<VideoFrameHitMask>(app, 1, 0, "VideoFrameHitMask");
        qmlRegisterType<FrisbeeAlphaHitMask>(app, 1, 0, "FrisbeeAlphaHitMask");
    }
};

QUICK_TEST_MAIN_WITH_SETUP(pawsel_pet_views, PetViewsSetup)

#include "tst_pet_views.moc"
