// Qt Quick Test runner for the account, update and wallpaper views of module "Pawsel.Client":
// runs every tst_*.qml under qml/ here. The views take the program's objects as properties, so
// the tests hand them small stand-ins written in QML.
#include <QQmlEngine>
#include <QtPlugin>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

Q_IMPORT_QML_PLUGIN(PawselClientPlugin)

class FeatureViewsSetup : public QObject
{
    Q_OBJECT

public slots:
    void qmlEngineAvailable(QQmlEngine *engine) { engine->addImportPath(QStringLiteral("qrc:/qt/qml")); }
};

QUICK_TEST_MAIN_WITH_SETUP(feature_views, FeatureViewsSetup)

#include "tst_feature_views.moc"
