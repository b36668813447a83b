// Qt Quick Test runner for the account, onboarding, update and wallpaper views of module
// "Pawsel.Client": runs every tst_*.qml under qml/ here. The views read the program's services as
// the "Pawsel.Application" singletons; here those names are small stand-ins written in QML
// (qml/fakes/), one fresh set per test file, next to the real creatable types the views use.
#include <foundation/UiFeedbackTrace.h>
#include <media/FrisbeeAlphaHitMask.h>

#include <QQmlContext>
#include <QQmlEngine>
#include <QUrl>
#include <QtPlugin>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

Q_IMPORT_QML_PLUGIN(PawselClientPlugin)

namespace {

void registerApplicationModule()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    const char *uri = "Pawsel.Application";
    qmlRegisterType<UiFeedbackTrace>(uri, 1, 0, "UiFeedbackTrace");
    qmlRegisterType<FrisbeeAlphaHitMask>(uri, 1, 0, "FrisbeeAlphaHitMask");
    const QString fakes = QStringLiteral(FEATURE_VIEW_FAKES_DIR "/");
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
        qmlRegisterSingletonType(QUrl::fromLocalFile(fakes + QLatin1String(singleton.file)), uri, 1, 0,
                                 singleton.name);
}

} // namespace

class FeatureViewsSetup : public QObject
{
    Q_OBJECT

public slots:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        registerApplicationModule();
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
