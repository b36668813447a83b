// Qt Quick Test runner for the pet views of module "Pawsel.Client" (generation page, pet home,
// share and profile dialogs): every tst_*.qml in this folder with stand-in singletons of
// "Pawsel.Application".
#include "PetViewRegistration.h"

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
        registerPetViewStandIns();
    }
};

QUICK_TEST_MAIN_WITH_SETUP(pawsel_pet_views, PetViewsSetup)

#include "tst_pet_views.moc"
