// Qt Quick Test runner for the control panel's views: the real route model, settings and
// feedback trace, and stand-ins (standins/*.qml) for the controller, session, sign-in and
// update services and the software decoding switch.
#include <foundation/AppSettings.h>
#include <foundation/UiFeedbackTrace.h>
#include <media/FrisbeeAlphaHitMask.h>
#include <qml/NavigationModel.h>
#include <runtime/FrisbeeMotionModel.h>

#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtPlugin>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

Q_IMPORT_QML_PLUGIN(PawselClientPlugin)

class PanelTestSetup : public QObject
{
    Q_OBJECT

public slots:
    // Runs for each QML engine the test runner creates; the import path is added to every engine,
    // but the type registrations are process-wide, so they happen only on the first call.
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        static bool registered = false;
        if (registered)
            return;
        registered = true;
        const char *uri = "Pawsel.Application";
        qmlRegisterType<UiFeedbackTrace>(uri, 1, 0, "UiFeedbackTrace");
        qmlRegisterType<FrisbeeAlphaHitMask>(uri, 1, 0, "FrisbeeAlphaHitMask");
        qmlRegisterType<FrisbeeMotionModel>(uri, 1, 0, "FrisbeeMotionModel");
        qmlRegisterSingletonType<NavigationModel>(uri, 1, 0, "Navigation",
                                                  [](QQmlEngine *, QJSEngine *) { return new NavigationModel; });
        qmlRegisterSingletonType<AppSettings>(uri, 1, 0, "AppSettings", [](QQmlEngine *engine, QJSEngine *) {
            // Each settings singleton writes into its own temporary directory, which is deleted
            // when the settings object is destroyed, so the views never touch a real data root.
            auto *dir = new QTemporaryDir;
            auto *settings = new AppSettings(dir->path(), QString());
            QObject::connect(settings, &QObject::destroyed, [dir] { delete dir; });
            Q_UNUSED(engine);
            return settings;
        });
        const QString standIns = QStringLiteral(QUICK_TEST_SOURCE_DIR "/standins/");
        auto standIn = [&](const char *file, const char *name) {
            qmlRegisterSingletonType(QUrl::fromLocalFile(standIns + QLatin1String(file)), uri, 1, 0, name);
        };
        standIn("AppControllerStandIn.qml", "AppController");
        standIn("SessionStandIn.qml", "Session");
        standIn("AuthStandIn.qml", "Auth");
        standIn("UpdateStandIn.qml", "Update");
        standIn("EmptyStandIn.qml", "Wallpaper");
        standIn("EmptyStandIn.qml", "PetProfiles");
        // Registered under "Pawsel.Windows", the same module and name ProgramRootScene gives the
        // real compatibility settings, so the views import it unchanged.
        qmlRegisterSingletonType(QUrl::fromLocalFile(standIns + QLatin1String("VideoCompatibilityStandIn.qml")),
                                 "Pawsel.Windows", 1, 0, "VideoCompatibility");
    }
};

// Qt Quick Test calls the setup object's qmlEngineAvailable slot before running the QML test
// files.
QUICK_TEST_MAIN_WITH_SETUP(pawsel_panel, PanelTestSetup)

#include "tst_panel_views.moc"
