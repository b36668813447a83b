// Qt Quick Test runner for the account, onboarding, update and wallpaper views of module
// "Pawsel.Client": runs every tst_*.qml of its folder with the stand-in "Pawsel.Application"
// singletons of qml/fakes/ (see FeatureViewFakes.h).
#include "FeatureViewFakes.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QUrl>
#include <QtPlugin>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

Q_IMPORT_QML_PLUGIN(PawselClientPlugin)

class FeatureViewsSetup : public QObject
{
    Q_OBJECT

public slots:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        pawsel::featuretest::registerApplicationModule(QStringLiteral(FEATURE_VIEW_FAKES_DIR));
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
#ifdef FEATURE_VIEW_CLIP
        // The short clip made for the tests at build time.
        engine->rootContext()->setContextProperty(QStringLiteral("testClip"),
                                                  QUrl::fromLocalFile(QStringLiteral(FEATURE_VIEW_CLIP)));
#endif
    }
};

QUICK_TEST_MAIN_WITH_SETUP(feature_views, FeatureViewsSetup)

#include "tst_feature_views.moc"
