#include "app/HoverkinMain.h"

#include "app/AllocatorTrim.h"
#include "app/ApplicationController.h"
#include "app/BuildVariantBootstrap.h"
#include "app/QtTranslations.h"
#include "app/StartupPaths.h"
#include "app/TerminationSignalWatcher.h"
#include "app/UpdateLaunchGuard.h"
#include "app/WindowRenderDiagnostics.h"

#include <foundation/DiagnosticLog.h>
#include <foundation/LocalDiagnostics.h>
#include <foundation/LogCategories.h>
#include <foundation/DataRootPaths.h>
#include <foundation/WindowsVideoCompatibilitySettings.h>
#include <media/DecoderHardware.h>
#include <media/DecoderThreads.h>
#include <platform/CrashNotifier.h>
#include <platform/LocalCrashCapture.h>
#include <platform/WindowsSessionEndMonitor.h>
#include <platform/WindowsSingleInstance.h>
#include <qml/RenderingEnvironment.h>
#include <services/EndpointEnvironment.h>
#include <telemetry/AppTelemetry.h>
#include <telemetry/TelemetryContext.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QFont>
#include <QIcon>
#include <QJsonObject>
#include <QMessageBox>
#include <QOperatingSystemVersion>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QSurfaceFormat>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtQml>

#include <functional>
#include <memory>
#include <optional>

Q_IMPORT_QML_PLUGIN(PawselClientPlugin)

namespace {

constexpr int BuildId = 277;
constexpr int PanelFirstFrameTimeoutMs = 10000;
const char *const AppVersion = "1.7.3";
const QString RootSceneUrl = QStringLiteral("qrc:/qt/qml/Pawsel/Client/Main.qml");

using StageSetter = std::function<void(const QString &)>;

QJsonObject startRecord()
{
    return QJsonObject{
        {QStringLiteral("app_version"), QString::fromLatin1(AppVersion)},
        {QStringLiteral("build_id"), BuildId},
        {QStringLiteral("qt_version"), QString::fromLatin1(qVersion())},
        {QStringLiteral("os"), QSysInfo::prettyProductName()},
        {QStringLiteral("architecture"), QSysInfo::currentCpuArchitecture()},
        {QStringLiteral("environment"), QStringLiteral("production")},
    };
}

// The folder that holds every run directory: the parent of this run's directory.
QString diagnosticsDirectory(const LocalDiagnostics &recorder)
{
    return QFileInfo(recorder.directory()).absolutePath();
}

void loadApplicationUi(QQmlApplicationEngine &engine, QApplication &application,
                       ApplicationController &controller, LocalDiagnostics &recorder)
{
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &application,
        [&recorder, &application](const QUrl &) {
            recorder.stage(QStringLiteral("qml_creation_failed"));
            application.exit(1);
        },
        Qt::QueuedConnection);
    // The panel's rendering is watched from the moment the root scene exists.
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreated, &engine, [](QObject *root, const QUrl &) {
        if (!root)
            return;
        auto *panel = qobject_cast<QQuickWindow *>(root->objectName() == QLatin1StringView("panelWindow")
                                                       ? root
                                                       : root->findChild<QQuickWindow *>(QStringLiteral("panelWindow")));
        if (panel)
            new WindowRenderDiagnostics(panel, PanelFirstFrameTimeoutMs);
    });
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    controller.exposeTo(engine);
    recorder.stage(QStringLiteral("qml_loading"));
    engine.load(QUrl(RootSceneUrl));
}

// A start that cannot go on says why: in the run's log and, unless nobody watches, in a message
// box, which a termination request (the session ending) closes as it would end the run.
void reportStartFailure(const QString &what, const QString &reason, bool interactive,
                        const TerminationSignalWatcher &termination)
{
    qCCritical(quillorinLifecycleLog).noquote() << QStringLiteral("%1: %2").arg(what, reason);
    if (!interactive)
        return;
    QMessageBox box(QMessageBox::Critical, QStringLiteral("无法启动"),
                    QStringLiteral("无法确认悬宠小伴只运行一个，请检查数据目录和临时目录的权限后重试。\n\n%1").arg(reason),
                    QMessageBox::Ok);
    QObject::connect(&termination, &TerminationSignalWatcher::terminationRequested, &box, &QMessageBox::reject);
    box.exec();
}

int runApplicationPhase(const StartupPaths &paths, const QStringList &arguments, LocalDiagnostics &recorder,
                        int &argc, char **argv, const StageSetter &setExitStage, bool notifierWanted)
{
    // Before any multimedia object exists.
    DecoderHardware::forceSoftwareDecoding(WindowsVideoCompatibilitySettings::applyStartupPolicy(paths.dataRoot));
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    DecoderThreads::limitDecoderCpus(DecoderThreads::ProgramDecoderCpus);
    // Before the first OpenGL context exists.
    RenderingEnvironment::limitSoftwareRasterizerThreads(RenderingEnvironment::ProgramRasterizerThreads);
    QQuickWindow::setDefaultAlphaBuffer(true);
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setAlphaBufferSize(8);
    QSurfaceFormat::setDefaultFormat(format);

    recorder.stage(QStringLiteral("qt_initializing"));
    QApplication application(argc, argv);
    // A termination request quits in order, as the tray's quit does: a signal that comes before
    // the event loop runs ends the run as soon as it starts.
    const TerminationSignalWatcher terminationSignals([](int) { QCoreApplication::quit(); });
    // Whole-program runs may name an extra trusted certificate authority (the local backend's):
    // trusted before the first request.
    EndpointEnvironment::fromEnvironment().installExtraCertificates();

    WindowsVideoCompatibilitySettings videoCompatibility(paths.dataRoot);
    qmlRegisterSingletonInstance("Pawsel.Windows", 1, 0, "VideoCompatibility", &videoCompatibility);

    WindowsSessionEndMonitor sessionEndMonitor(
        [&recorder](bool ending) { recorder.setSystemSessionEnding(ending); });

    recorder.stage(QStringLiteral("qt_initialized"));

    const bool smokeTest = WindowsSingleInstance::isSmokeTest(argc, argv);
    if (!UpdateLaunchGuard::allowLaunch(QDir::cleanPath(QCoreApplication::applicationDirPath()), arguments,
                                        paths.dataRoot, !smokeTest)) {
        setExitStage(QStringLiteral("update_in_progress"));
        return 0;
    }

    recorder.stage(QStringLiteral("single_instance_check"));
    WindowsSingleInstance singleInstance(WindowsSingleInstance::identityForCurrentBuild(smokeTest), !smokeTest,
                                         paths.dataRoot);
    switch (singleInstance.status()) {
    case WindowsSingleInstance::MutexFailed:
        reportStartFailure(QStringLiteral("single instance lock unavailable"), singleInstance.errorString(), !smokeTest,
                           terminationSignals);
        setExitStage(QStringLiteral("instance_mutex_failed"));
        return 1;
    case WindowsSingleInstance::ExistingInstance:
        if (!smokeTest) {
            recorder.stage(singleInstance.existingInstanceNotified()
                               ? QStringLiteral("existing_instance_notified")
                               : QStringLiteral("existing_instance_notification_failed"));
        }
        setExitStage(QStringLiteral("existing_instance"));
        return smokeTest ? 1 : 0;
    case WindowsSingleInstance::ListenerFailed:
        reportStartFailure(QStringLiteral("single instance listener unavailable"), singleInstance.errorString(),
                           !smokeTest, terminationSignals);
        setExitStage(QStringLiteral("instance_listener_failed"));
        return 1;
    default:
        if (!singleInstance.hasActivationChannel())
            qCWarning(quillorinLifecycleLog).noquote()
                << QStringLiteral("single instance activation unavailable: %1").arg(singleInstance.errorString());
        else if (!singleInstance.errorString().isEmpty())
            qCWarning(quillorinLifecycleLog).noquote()
                << QStringLiteral("single instance partly guarded: %1").arg(singleInstance.errorString());
        break;
    }

    QApplication::setFont(QFont(QStringLiteral("Microsoft YaHei")));
    installQtTranslations(application);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/RuntimeIcon.png")));
    QApplication::setQuitOnLastWindowClosed(false);
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    const ApplicationRuntimeConfig runtimeConfig = BuildVariantBootstrap::runtimeConfig(arguments);

    auto telemetryContext = std::make_shared<TelemetryContext>();
    AppTelemetry telemetry(AppTelemetry::packagedConfig(runtimeConfig.networkRequestsEnabled), nullptr,
                           &recorder, telemetryContext);
    telemetry.record(QStringLiteral("app.started"), QJsonObject(), QtInfoMsg);

    recorder.stage(QStringLiteral("controller_initializing"));
    ApplicationController controller(paths.dataRoot, paths.legacyDataRoot, runtimeConfig, nullptr,
                                     telemetryContext);
    recorder.stage(QStringLiteral("controller_initialized"));

    QObject::connect(&controller, &ApplicationController::diagnosticRecordsRequested, &controller,
                     [&recorder] {
                         if (!recorder.available() || !CrashNotifier::openRecords(diagnosticsDirectory(recorder)))
                             qCWarning(quillorinLifecycleLog,
                                       "Diagnostic records unavailable; local diagnostics retained.");
                     });

    recorder.setSignedIn(controller.session().signedIn());
    QObject::connect(&controller.session(), &SessionModel::sessionChanged, &controller,
                     [&recorder, &controller] { recorder.setSignedIn(controller.session().signedIn()); });

    // A prepared update that installs at start-up is settled before any window exists. The wait
    // has no time limit of its own, so it runs only while the update service is actually on it:
    // never without network requests (the service then starts nothing), and it ends as soon as
    // the service's queued start left nothing running that could ever answer.
    UpdateFacade &update = controller.update();
    if (update.startupInstall()) {
        QEventLoop wait;
        QObject::connect(&update, &UpdateFacade::startupUpdateResolved, &wait, &QEventLoop::quit);
        QObject::connect(&update, &UpdateFacade::installationHandoffReady, &wait, &QEventLoop::quit);
        QObject::connect(&application, &QCoreApplication::aboutToQuit, &wait, &QEventLoop::quit);
        QObject::connect(&terminationSignals, &TerminationSignalWatcher::terminationRequested, &wait,
                         &QEventLoop::quit);
        QTimer::singleShot(0, &wait, [&update, &wait] {
            if (!update.startupInstall() || !(update.preparing() || update.updateInstallationStarted()))
                wait.quit();
        });
        wait.exec();
        if (update.updateInstallationStarted()) {
            setExitStage(QStringLiteral("startup_update_handoff"));
            return 0;
        }
    }

    // The views choose their forms by the OpenGL driver, read before the first view exists.
    RenderingEnvironment::adaptToOpenGlDriver();

    std::optional<QQmlApplicationEngine> engine;
    engine.emplace();
    loadApplicationUi(*engine, application, controller, recorder);

    if (!controller.attachWindows(*engine)) {
        setExitStage(QStringLiteral("window_attach_failed"));
        return 1;
    }
    recorder.stage(QStringLiteral("windows_attached"));
    // Without the run's diagnostics folder (refused, or not to be made) no crash of this run can
    // be captured or reported: the user hears so once, in the panel's status as of a refused
    // settings file, once the panel is on screen to show it.
    if (!recorder.available() && !smokeTest) {
        qCWarning(quillorinLifecycleLog, "Local diagnostics unavailable; crash reporting is off for this run.");
        controller.tellUser(QStringLiteral("诊断记录目录不可用，本次运行的崩溃报告已关闭"));
    }

    if (notifierWanted && recorder.available() && !CrashNotifier::recover(diagnosticsDirectory(recorder)))
        qCWarning(quillorinLifecycleLog, "Crash notification recovery unavailable; local diagnostics retained.");

    QTimer::singleShot(0, &update, &UpdateFacade::reportPendingUpdateFailure);
    acknowledgeLegacyUpdateInstallation(paths.dataRoot, arguments);

    QObject::connect(&singleInstance, &WindowsSingleInstance::activationRequested, &controller,
                     [&singleInstance, &controller] {
                         singleInstance.takePendingActivation();
                         controller.reopenPanel();
                     });
    if (singleInstance.takePendingActivation())
        controller.reopenPanel();

    BuildVariantBootstrap::afterWindowsAttached(&controller, &*engine, &application, arguments);

    recorder.stage(QStringLiteral("event_loop_entered"));
    const int result = QApplication::exec();
    recorder.stage(QStringLiteral("event_loop_exited"));
    setExitStage(result == 0 ? QStringLiteral("normal_exit") : QStringLiteral("event_loop_failed"));
    // The engine goes first; the rest follows in reverse order of construction.
    engine.reset();
    return result;
}

} // namespace

int hoverkinMain(int argc, char **argv)
{
    AllocatorTrim::limitRetention();
    DiagnosticLog::initializePolicy();
    QCoreApplication::setOrganizationName(QStringLiteral("Brackenfold"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("brackenfold.invalid"));
    QCoreApplication::setApplicationName(QStringLiteral("quillorin"));
    // No application display name: Qt would append it to every title and give it to its own hidden
    // helper windows (the client leader), so that a search for the panel by its title could find one
    // of those first. Each window the user sees carries "悬宠小伴" as its own title instead.
    QCoreApplication::setApplicationVersion(QString::fromLatin1(AppVersion));

    // Decoded once; every consumer below uses these values.
    const QStringList arguments = decodeProcessArguments(argc, argv);
    const bool smokeTest = hasExactArgument(arguments, QStringLiteral("--smoke-test"));
    StartupPaths paths = StartupPaths::fromArguments(
        arguments, QStandardPaths::writableLocation(QStandardPaths::AppDataLocation), QDir::homePath());

    // A smoke run never writes into the user's real data: without "--data-root=" it runs on a
    // private temporary data root that is removed when the run ends.
    std::optional<QTemporaryDir> smokeDataRoot;
    if (smokeTest && !paths.dataRootGiven) {
        smokeDataRoot.emplace(QDir::temp().filePath(QStringLiteral("quillorin-smoke-XXXXXX")));
        paths.dataRoot = smokeDataRoot->isValid() ? smokeDataRoot->path() : QString();
        paths.legacyDataRoot = paths.dataRoot;
        if (paths.dataRoot.isEmpty())
            return 1;
    }

    // Settled once, here: every part of the program, the crash notifier and the run's records
    // name the data roots in this one form, whatever links lead to them.
    const QStringList givenRoots{paths.dataRoot, paths.legacyDataRoot};
    paths.settle();

    // The data roots name the user wherever they lie: no log line or report shows them, in
    // either form.
    DiagnosticLog::setPrivateFolders(givenRoots + QStringList{paths.dataRoot, paths.legacyDataRoot});
    // Nothing below either settled data root is written, created or removed through a link: a
    // default start keeps the pet store, the per-user settings and the user events in the
    // legacy data root.
    pawsel::confineWritesToDataRoots({paths.dataRoot, paths.legacyDataRoot});

    int exitCode = 0;
    QString exitStage;
    {
        LocalDiagnostics recorder(paths.dataRoot, startRecord());
        recorder.stage(QStringLiteral("main_entered"));

        auto crashCapture = std::make_shared<LocalCrashCapture>();
        bool captureStarted = false;
        if (recorder.available()) {
            const QJsonObject annotations{{QStringLiteral("app_version"), QString::fromLatin1(AppVersion)},
                                          {QStringLiteral("build_id"), BuildId}};
            captureStarted = crashCapture->start(QDir(paths.dataRoot).absoluteFilePath(QStringLiteral("diagnostics")),
                                                 recorder.directory(), annotations, QString());
        }
        recorder.setCaptureHealthProbe([crashCapture] { return crashCapture->health(); });
        recorder.stage(captureStarted ? QStringLiteral("crash_capture_ready")
                                      : QStringLiteral("crash_capture_unavailable"));

        const bool notifierWanted = !smokeTest;
        if (notifierWanted && recorder.available()) {
            recorder.stage(CrashNotifier::start(recorder.directory(), QString())
                               ? QStringLiteral("crash_notifier_ready")
                               : QStringLiteral("crash_notifier_unavailable"));
        }

        const StageSetter setExitStage = [&recorder, &exitStage](const QString &stage) {
            recorder.stage(stage);
            exitStage = stage;
        };
        exitCode = runApplicationPhase(paths, arguments, recorder, argc, argv, setExitStage, notifierWanted);

        recorder.finish(exitStage, exitCode);
        crashCapture.reset();
        // The recorder closes here and releases its probe, and with it the crash capture.
    }
    return exitCode;
}
