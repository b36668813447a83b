// The application controller in process: its construction from the start-up switches (session,
// sign-in migration, telemetry identity, the start at login), the status message, the one
// analytics gate, and window attachment on the real root scene and on scenes that lack what the
// program needs.
#include <app/ApplicationController.h>
#include <app/ResourceCopies.h>
#include <app/SystemTrayController.h>

#include <foundation/AppLifecycleState.h>
#include <foundation/WindowStateStore.h>
#include <runtime/DesktopToyEventReporter.h>
#include <runtime/PetProfileRegistry.h>
#include <telemetry/TelemetryContext.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtPlugin>
#include <QtQml/qqmlextensionplugin.h>

#include <vector>

Q_IMPORT_QML_PLUGIN(PawselClientPlugin)

namespace {

// A tray icon while it lives: a start with one opens with its panel hidden.
struct TrayAvailable
{
    TrayAvailable() { SystemTrayController::setDefaultAvailability([] { return true; }); }
    ~TrayAvailable() { SystemTrayController::setDefaultAvailability({}); }
    TrayAvailable(const TrayAvailable &) = delete;
    TrayAvailable &operator=(const TrayAvailable &) = delete;
};

// The tray menu's entry with that text; null when it has none.
QAction *trayEntry(ApplicationController &controller, const QString &text)
{
    for (QAction *action : controller.tray().menu()->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

// The program's root scene, loaded as the program loads it, with the controller's windows attached.
bool loadRootScene(ApplicationController &controller, QQmlApplicationEngine &engine)
{
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    controller.exposeTo(engine);
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Pawsel/Client/Main.qml")));
    return controller.attachWindows(engine);
}

// The smoke test's switches, optionally signed in as "u-1".
ApplicationRuntimeConfig offlineConfig(bool signedIn, bool analyticsSuppressed = true)
{
    ApplicationRuntimeConfig config;
    config.networkRequestsEnabled = false;
    config.analyticsSuppressed = analyticsSuppressed;
    config.volatileCredentials = true;
    config.sessionSnapshot = signedIn ? QJsonObject{{QStringLiteral("user_id"), QStringLiteral("u-1")},
                                                    {QStringLiteral("access_token"), QStringLiteral("a-1")},
                                                    {QStringLiteral("refresh_token"), QStringLiteral("r-1")}}
                                      : QJsonObject();
    return config;
}

// A signed-in start with a tray and the program's root scene, whose panel starts hidden.
struct HiddenPanelRun
{
    explicit HiddenPanelRun(const QString &data)
        : controller(data, data, offlineConfig(true), nullptr, nullptr)
    {
    }
    bool started()
    {
        return loadRootScene(controller, engine) && controller.trayAvailable() && controller.panelWindow()
               && !controller.panelWindow()->isVisible();
    }

    const TrayAvailable tray;
    ApplicationController controller;
    QQmlApplicationEngine engine;
};

// The application's own command line: the test runner's arguments and a free slot after them, where
// a case puts a switch the controller reads from the command line.
int g_argumentCount = 0;
char **g_arguments = nullptr;

int queuedEvents(AnalyticsService &analytics, const QString &name)
{
    int count = 0;
    for (const QJsonObject &event : analytics.pendingEvents())
        count += event.value(QStringLiteral("event_type")).toString() == name ? 1 : 0;
    return count;
}

} // namespace

class ApplicationControllerTest : public QObject
{
    Q_OBJECT

private slots:
    // A signed-in user without a successful-login record is migrated once and counts as onboarded;
    // the telemetry identity carries the user and never a phone.
    void signedInStartMigratesAndPublishesIdentity()
    {
        QTemporaryDir data;
        auto context = std::make_shared<TelemetryContext>();
        {
            ApplicationController controller(data.path(), data.path(), offlineConfig(true), nullptr, context);
            QVERIFY(controller.session().signedIn());
            QCOMPARE(controller.settings().userId(), QStringLiteral("u-1"));
            QVERIFY(controller.lifecycleState().hasSuccessfulLogin());
            QVERIFY(controller.lifecycleState().onboardingCompleted());
            QVERIFY(!controller.onboardingPending());
            QVERIFY(controller.statusMessage().isEmpty());
            QVERIFY(!controller.wellnessTrialAvailable());
            QCOMPARE(controller.wellnessTrialUnavailableReason(), QStringLiteral("健康时刻准备中，请稍后再试"));
            const QJsonObject identity = context->snapshot(QString());
            QCOMPARE(identity.value(QStringLiteral("user_id")).toString(), QStringLiteral("u-1"));
            QVERIFY(!identity.contains(QStringLiteral("phone")));
        }
        AppLifecycleState stored(data.path(), data.path());
        QVERIFY(stored.load());
        QVERIFY(stored.hasSuccessfulLogin() && stored.sessionReconnectPreferred() && stored.onboardingCompleted());
        // Volatile credentials: the session never reaches the data root.
        QVERIFY(!QFileInfo::exists(data.path() + QStringLiteral("/qt_client/session.json")));
    }

    // Only the exact word "--startup" on the command line marks a start at login.
    void startedAtLoginNeedsTheExactSwitch_data()
    {
        QTest::addColumn<QByteArray>("argument");
        QTest::addColumn<bool>("atLogin");
        QTest::newRow("none") << QByteArray() << false;
        QTest::newRow("exact") << QByteArray("--startup") << true;
        QTest::newRow("with a value") << QByteArray("--startup=1") << false;
        QTest::newRow("other case") << QByteArray("--Startup") << false;
        QTest::newRow("single dash") << QByteArray("-startup") << false;
        QTest::newRow("with a space") << QByteArray("--startup ") << false;
    }

    void startedAtLoginNeedsTheExactSwitch()
    {
        QFETCH(QByteArray, argument);
        QFETCH(bool, atLogin);
        const int count = g_argumentCount;
        const auto restore = qScopeGuard([count] {
            g_argumentCount = count;
            g_arguments[count] = nullptr;
        });
        if (!argument.isEmpty()) {
            g_arguments[g_argumentCount++] = argument.data();
            QCOMPARE(QCoreApplication::arguments().last(), QString::fromLatin1(argument));
        }
        QTemporaryDir data;
        ApplicationController controller(data.path(), data.path(), offlineConfig(false), nullptr, nullptr);
        QCOMPARE(controller.startedAtLogin(), atLogin);
    }

    // After an explicit sign-out the restored session is dropped and nothing is migrated.
    void explicitLogoutIsNotMigrated()
    {
        QTemporaryDir data;
        {
            AppLifecycleState state(data.path(), data.path());
            state.setExplicitLogoutRequested(true);
            QVERIFY(state.save());
        }
        ApplicationController controller(data.path(), data.path(), offlineConfig(true), nullptr, nullptr);
        QVERIFY(!controller.session().signedIn());
        QVERIFY(!controller.lifecycleState().hasSuccessfulLogin());
        QVERIFY(controller.onboardingPending());
        QCOMPARE(controller.settings().userId(), QStringLiteral("guest"));
    }

    void statusMessageClearsAfterTheLastSetting()
    {
        QTemporaryDir data;
        ApplicationController controller(data.path(), data.path(), offlineConfig(false), nullptr, nullptr);
        QSignalSpy changed(&controller, &ApplicationController::statusMessageChanged);
        controller.setStatusMessage(QStringLiteral("保存失败"));
        QTest::qWait(1500);
        controller.setStatusMessage(QStringLiteral("保存失败"));
        QCOMPARE(changed.count(), 1);
        QTest::qWait(2000);
        QCOMPARE(controller.statusMessage(), QStringLiteral("保存失败"));
        QTRY_VERIFY_WITH_TIMEOUT(controller.statusMessage().isEmpty(), 10000);
        QCOMPARE(changed.count(), 2);
    }

    // A message's time runs from when the panel put it on screen, when that came later than the
    // message.
    void statusMessageRunsFromItsPresentation()
    {
        QTemporaryDir data;
        ApplicationController controller(data.path(), data.path(), offlineConfig(false), nullptr, nullptr);
        controller.setStatusMessage(QStringLiteral("保存失败"));
        QTest::qWait(2000);
        controller.statusMessagePresented();
        QTest::qWait(2000);
        QCOMPARE(controller.statusMessage(), QStringLiteral("保存失败"));
        QTRY_VERIFY_WITH_TIMEOUT(controller.statusMessage().isEmpty(), 10000);
        // Nothing to time when nothing is up.
        controller.statusMessagePresented();
        QTest::qWait(100);
        QVERIFY(controller.statusMessage().isEmpty());
    }

    // Onboarding videos: a local copy of the bundled size is kept even when its bytes differ;
    // another size is replaced; a missing bundle gives no URL and leaves the old copy alone.
    void localCopiesOfBundledFiles_data()
    {
        QTest::addColumn<QByteArray>("bundled");
        QTest::addColumn<QByteArray>("existing");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<bool>("hasUrl");
        const QByteArray video(300000, 'v'); // more than one chunk
        QTest::newRow("fresh copy") << video << QByteArray("<none>") << video << true;
        QTest::newRow("same size kept") << QByteArray("abcd") << QByteArray("wxyz") << QByteArray("wxyz") << true;
        QTest::newRow("other size replaced") << video << QByteArray("old") << video << true;
        QTest::newRow("no bundled file") << QByteArray("<none>") << QByteArray("old") << QByteArray("old") << false;
    }

    void localCopiesOfBundledFiles()
    {
        QFETCH(QByteArray, bundled);
        QFETCH(QByteArray, existing);
        QFETCH(QByteArray, expected);
        QFETCH(bool, hasUrl);
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("bundle/splash_video.mp4"));
        const QString target = dir.filePath(QStringLiteral("data/qt_client/onboarding/splash_video.mp4"));
        const auto write = [](const QString &path, const QByteArray &bytes) {
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
        };
        if (bundled != "<none>")
            QVERIFY(write(source, bundled));
        if (existing != "<none>")
            QVERIFY(write(target, existing));
        const QUrl url = pawsel::app::keptLocalCopy(source, target);
        QCOMPARE(url.isEmpty(), !hasUrl);
        if (hasUrl)
            QCOMPARE(url, QUrl::fromLocalFile(target));
        QFile result(target);
        QVERIFY(result.open(QIODevice::ReadOnly));
        QCOMPARE(result.readAll(), expected);
        QCOMPARE(QDir(QFileInfo(target).absolutePath()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }

    // The program ships its welcome and loading clips and its window icon; the controller keeps
    // local copies of the shipped clips under the data root and hands those to the views.
    void shippedMediaAreCopiedForTheViews()
    {
        QTemporaryDir data;
        ApplicationController controller(data.path(), data.path(), offlineConfig(false), nullptr, nullptr);
        const QList<std::pair<QString, QUrl>> clips{
            {QStringLiteral(":/onboarding/splash_video.mp4"), controller.splashVideoSource()},
            {QStringLiteral(":/onboarding/gen_loading.mp4"), controller.generationLoadingVideoSource()}};
        for (const auto &[resource, url] : clips) {
            QFile shipped(resource);
            QVERIFY2(shipped.open(QIODevice::ReadOnly), qPrintable(resource));
            const QByteArray bytes = shipped.readAll();
            QVERIFY(bytes.size() > 1000);
            QCOMPARE(bytes.mid(4, 4), QByteArray("ftyp")); // an MP4 file
            const QString local = data.filePath(QStringLiteral("qt_client/onboarding/") + QFileInfo(resource).fileName());
            QCOMPARE(url, QUrl::fromLocalFile(local));
            QFile copy(local);
            QVERIFY(copy.open(QIODevice::ReadOnly));
            QCOMPARE(copy.readAll(), bytes);
        }
        const QImage icon(QStringLiteral(":/icons/RuntimeIcon.png"));
        QVERIFY(!icon.isNull());
        QCOMPARE(icon.size(), QSize(256, 256));
        QVERIFY(icon.hasAlphaChannel());
    }

    // Every event of the program passes one gate: while analytics are suppressed nothing is kept,
    // even once the queue runs.
    void analyticsGate_data()
    {
        QTest::addColumn<bool>("suppressed");
        QTest::newRow("suppressed") << true;
        QTest::newRow("recording") << false;
    }

    void analyticsGate()
    {
        QFETCH(bool, suppressed);
        QTemporaryDir data;
        ApplicationController controller(data.path(), data.path(), offlineConfig(true, suppressed), nullptr, nullptr);
        controller.analytics().start(false);
        controller.recordAnalytics(QStringLiteral("pet_show"));
        QCOMPARE(queuedEvents(controller.analytics(), QStringLiteral("pet_show")), suppressed ? 0 : 1);
    }

    // Wallpaper page views before analytics start wait for it and then go out for the user who
    // is signed in; with analytics suppressed nothing waits and nothing is kept.
    void wallpaperPageViewsWaitForAnalytics_data()
    {
        QTest::addColumn<bool>("suppressed");
        QTest::newRow("suppressed") << true;
        QTest::newRow("recording") << false;
    }

    void wallpaperPageViewsWaitForAnalytics()
    {
        QFETCH(bool, suppressed);
        QTemporaryDir data;
        ApplicationController controller(data.path(), data.path(), offlineConfig(true, suppressed), nullptr, nullptr);
        const QString event = QStringLiteral("wallpaper_page_view");
        controller.wallpaper().recordPageView(QStringLiteral("tray"));
        controller.wallpaper().recordPageView(QStringLiteral("panel"));
        QCOMPARE(queuedEvents(controller.analytics(), event), 0);
        controller.analytics().start(false);
        QCOMPARE(queuedEvents(controller.analytics(), event), suppressed ? 0 : 2);
    }

    // Quitting flushes the settings before the loop ends and records the end of the session for
    // the analytics, which then hold nothing more.
    void quitFlushesSettingsAndEndsTheSession()
    {
        QTemporaryDir data;
        ApplicationController controller(data.path(), data.path(), offlineConfig(true, false), nullptr, nullptr);
        controller.analytics().start(false);
        controller.settings().setPetScale(0.8);
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        QCOMPARE(QCoreApplication::exec(), 0);

        AppSettings stored(data.path(), data.path());
        stored.setUserId(QStringLiteral("u-1"));
        QVERIFY(stored.load());
        QCOMPARE(stored.petScale(), 0.8);
        QCOMPARE(queuedEvents(controller.analytics(), QStringLiteral("session_end")), 1);
    }

    // Scenes that lack a window or the toy's hit mask stop the attachment with the reason.
    void attachmentFailures_data()
    {
        QTest::addColumn<QByteArray>("scene");
        QTest::addColumn<QString>("message");
        const QByteArray header = "import QtQuick\nimport QtQuick.Window\nQtObject {\n";
        const QByteArray panel = "property Window a: Window { objectName: \"panelWindow\" }\n";
        const QByteArray pet = "property Window b: Window { objectName: \"petWindow\" }\n";
        const QByteArray bubble = "property Window c: Window { objectName: \"bubbleWindow\" }\n";
        const QByteArray toy = "property Window d: Window { objectName: \"frisbeeWindow\" }\n";
        QTest::newRow("no root object") << QByteArray() << QStringLiteral("QML 根对象创建失败");
        QTest::newRow("no bubble window") << header + panel + pet + toy + "}\n"
                                          << QStringLiteral("控制面板、宠物、气泡或飞盘窗口创建失败");
        QTest::newRow("no toy hit mask") << header + panel + pet + bubble + toy + "}\n"
                                         << QStringLiteral("飞盘窗口透明遮罩创建失败");
    }

    void attachmentFailures()
    {
        QFETCH(QByteArray, scene);
        QFETCH(QString, message);
        QTemporaryDir data;
        ApplicationController controller(data.path(), data.path(), offlineConfig(false), nullptr, nullptr);
        QQmlApplicationEngine engine;
        if (!scene.isEmpty())
            engine.loadData(scene);
        QVERIFY(!controller.attachWindows(engine));
        QCOMPARE(controller.statusMessage(), message);
        QVERIFY(!controller.windowsAttached());
    }

    // The real root scene: the panel returns to a saved place moved onto the screen, the pet
    // starts at its default corner, and panel moves are saved once attached.
    void attachesToTheRootScene()
    {
        QTemporaryDir data;
        QVERIFY(WindowStateStore(data.path()).savePanelGeometry(QRect(5000, 5000, 800, 600)));
        ApplicationController controller(data.path(), data.path(), offlineConfig(false), nullptr, nullptr);
        QQmlApplicationEngine engine;
        QVERIFY(loadRootScene(controller, engine));
        QVERIFY(controller.windowsAttached());

        QWindow *panel = controller.panelWindow();
        QVERIFY(panel && panel->isVisible());
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        QCOMPARE(panel->geometry(), QRect(available.right() + 1 - panel->width(),
                                          available.bottom() + 1 - panel->height(), panel->width(), panel->height()));
        // Signed out without a tray: onboarding is pending, so the pet waits, and closing the
        // panel quits.
        QVERIFY(!controller.petWindow()->isVisible());
        QVERIFY(QGuiApplication::quitOnLastWindowClosed());

        const qreal extent = controller.runtime().petExtent();
        const QRectF area = controller.runtime().availableGeometry();
        QCOMPARE(area, QRectF(available));
        QCOMPARE(controller.runtime().position(),
                 QPointF(area.right() - extent - 24, area.bottom() - extent));

        panel->setPosition(100, 120);
        QRect saved;
        QTRY_VERIFY_WITH_TIMEOUT(WindowStateStore(data.path()).loadPanelGeometry(&saved) && saved.x() == 100, 10000);
        QCOMPARE(saved.topLeft(), QPoint(100, 120));
    }

    // A signed-in user with a tray starts with the panel hidden: the refusal of the unreadable
    // settings file waits for the panel, and "隐藏宠物" chosen in the tray meanwhile is told by the
    // tray icon, since the panel's status is seen by nobody; both show once the panel opens.
    void anUnsavedTrayChangeWhileThePanelIsHiddenIsToldByTheTray()
    {
        QTemporaryDir data;
        const QString file = data.filePath(QStringLiteral("qt_client/users/u-1/settings.json"));
        QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
        {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly) && out.write("{\"user_id\":\"u-1\",") > 0);
        }
        HiddenPanelRun run(data.path());
        QVERIFY(run.started());
        ApplicationController &controller = run.controller;
        const QString refusal = QStringLiteral("设置文件格式无效，请修复或删除该文件后重新启动：") + file;
        QCOMPARE(controller.settingsSaveProblem(), QStringLiteral("更改未保存：") + refusal);

        QSignalSpy notices(&controller.tray(), &SystemTrayController::noticeShown);
        QAction *hide = trayEntry(controller, QStringLiteral("隐藏宠物"));
        QVERIFY(hide);
        hide->trigger();
        QVERIFY(!controller.settings().petVisible());
        QTRY_COMPARE_WITH_TIMEOUT(notices.count(), 1, 10000);
        QCOMPARE(notices.first().first().toString(), controller.settingsSaveProblem());
        QVERIFY(controller.statusMessage().isEmpty());

        controller.reopenPanel();
        QTRY_COMPARE_WITH_TIMEOUT(controller.statusMessage(), refusal + u'\n' + controller.settingsSaveProblem(), 10000);
        QCOMPARE(notices.count(), 1);
    }

    // A write that fails while the panel is hidden waits for the panel, unless a later write
    // succeeded meanwhile: the panel then opens without the stale failure.
    void aFailedWriteMendedWhileThePanelIsHiddenIsNotShown()
    {
        QTemporaryDir data;
        HiddenPanelRun run(data.path());
        QVERIFY(run.started());
        ApplicationController &controller = run.controller;
        QWindow *panel = controller.panelWindow();
        QVERIFY(controller.settingsSaveProblem().isEmpty());

        // The settings folder is a file for a while: the change from the tray cannot be written.
        const QString folder = data.filePath(QStringLiteral("qt_client/users/u-1"));
        QVERIFY(QDir(folder).removeRecursively());
        {
            QFile blocker(folder);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        QAction *toggle = trayEntry(controller, QStringLiteral("隐藏宠物"));
        QVERIFY(toggle);
        QSignalSpy notices(&controller.tray(), &SystemTrayController::noticeShown);
        toggle->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(notices.count(), 1, 10000);
        QVERIFY(!controller.settingsSaveProblem().isEmpty());

        QVERIFY(QFile::remove(folder));
        controller.settings().setPetScale(0.8);
        QTRY_VERIFY_WITH_TIMEOUT(controller.settingsSaveProblem().isEmpty(), 10000);

        controller.reopenPanel();
        QTRY_VERIFY_WITH_TIMEOUT(panel->isExposed(), 10000);
        QTest::qWait(1000);
        QVERIFY2(controller.statusMessage().isEmpty(), qPrintable(controller.statusMessage()));
    }

    // An app state file the program cannot read (a link here) is told once the panel is on
    // screen: which file and what to do, and no second line for the sign-in record it then cannot
    // write. A damaged one is told as before and replaced.
    void anUnreadableAppStateFileSaysWhichAndWhatToDo_data()
    {
        QTest::addColumn<bool>("linked");
        QTest::newRow("a link to a file outside") << true;
        QTest::newRow("not JSON") << false;
    }
    void anUnreadableAppStateFileSaysWhichAndWhatToDo()
    {
        QFETCH(bool, linked);
        QTemporaryDir data;
        const QString file = data.filePath(QStringLiteral("qt_client/app_state.json"));
        const QString outside = data.filePath(QStringLiteral("outside.json"));
        const QByteArray bytes = linked ? QByteArray("{\"onboarding_completed\":true}") : QByteArray("{\"onboarding_");
        QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
        {
            QFile out(linked ? outside : file);
            QVERIFY(out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size());
        }
        if (linked)
            QVERIFY(QFile::link(outside, file));
        ApplicationController controller(data.path(), data.path(), offlineConfig(true), nullptr, nullptr);
        QQmlApplicationEngine engine;
        QVERIFY(loadRootScene(controller, engine));
        controller.reopenPanel();
        QTRY_VERIFY_WITH_TIMEOUT(!controller.statusMessage().isEmpty(), 10000);
        if (linked) {
            QCOMPARE(controller.statusMessage(),
                     QStringLiteral("应用状态文件是链接，已拒绝读取，请修复或删除该文件后重新启动：") + file);
            QCOMPARE(QFileInfo(file).symLinkTarget(), outside);
            QFile in(outside);
            QVERIFY(in.open(QIODevice::ReadOnly));
            QCOMPARE(in.readAll(), bytes);
        } else {
            QVERIFY2(controller.statusMessage().startsWith(QStringLiteral("应用状态文件格式无效：")),
                     qPrintable(controller.statusMessage()));
            QVERIFY(AppLifecycleState(data.path(), data.path()).load());
        }
    }

    // The toy shown on the desktop: the selected pet's own profile decides, a cat plays with the
    // wand and a dog with the frisbee once its toy is ready; nothing while the pet is at home.
    void toyKindOfTheRootScene_data()
    {
        QTest::addColumn<QString>("species");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<bool>("home");
        QTest::addColumn<QString>("kind");
        QTest::newRow("cat") << " Cat " << true << "p-1" << false << "catWand";
        QTest::newRow("dog") << "dog" << true << "p-1" << false << "frisbee";
        QTest::newRow("other species") << "rabbit" << true << "p-1" << false << "hidden";
        QTest::newRow("toy not ready") << "dog" << false << "p-1" << false << "hidden";
        QTest::newRow("another pet selected") << "dog" << true << "p-2" << false << "hidden";
        QTest::newRow("no pet selected") << "dog" << true << "" << false << "hidden";
        QTest::newRow("at home") << "cat" << true << "p-1" << true << "hidden";
    }

    void toyKindOfTheRootScene()
    {
        QFETCH(QString, species);
        QFETCH(bool, ready);
        QFETCH(QString, selected);
        QFETCH(bool, home);
        QFETCH(QString, kind);
        QTemporaryDir data;
        ApplicationController controller(data.path(), data.path(), offlineConfig(true), nullptr, nullptr);
        QQmlApplicationEngine engine;
        QVERIFY(loadRootScene(controller, engine));
        QObject *root = engine.rootObjects().first();
        const QVariantMap homeSleep{{QStringLiteral("active"), home}};
        const QVariantMap profile{{QStringLiteral("id"), QStringLiteral("p-1")},
                                  {QStringLiteral("species"), species},
                                  {QStringLiteral("desktopToyReady"), ready}};
        QVariant result;
        QVERIFY(QMetaObject::invokeMethod(root, "toyKindFor", Q_RETURN_ARG(QVariant, result),
                                          Q_ARG(QVariant, homeSleep), Q_ARG(QVariant, selected),
                                          Q_ARG(QVariant, profile)));
        QCOMPARE(result.toString(), kind);
    }

    // The toy's analytics context follows the shown pet, and is taken up again whenever the panel
    // changes its page.
    void routeChangeSynchronizesTheToyContext()
    {
        QTemporaryDir data;
        ApplicationController controller(data.path(), data.path(), offlineConfig(true), nullptr, nullptr);
        QQmlApplicationEngine engine;
        QVERIFY(loadRootScene(controller, engine));
        QObject *root = engine.rootObjects().first();
        PetProfile dog;
        dog.id = QStringLiteral("p-1");
        dog.userId = QStringLiteral("u-1");
        dog.name = QStringLiteral("旺财");
        dog.avatarStatus = QStringLiteral("success");
        dog.species = QStringLiteral("dog");
        dog.desktopToyReady = true;
        QVERIFY(controller.petProfiles().replaceAll({dog}, 1, 1, 0));
        controller.petProfiles().selectForActor(QStringLiteral("primary"), QStringLiteral("p-1"));
        controller.settings().setSelectedPetId(QStringLiteral("p-1"));
        QTRY_COMPARE(root->property("activeToyKind").toString(), QStringLiteral("frisbee"));
        QQmlExpression singleton(qmlContext(root), root, QStringLiteral("ToyEvents"));
        auto *toyEvents = qobject_cast<DesktopToyEventReporter *>(singleton.evaluate().value<QObject *>());
        QVERIFY(toyEvents);
        const auto toyPet = [toyEvents] { return toyEvents->petId(); };
        QTRY_COMPARE(toyPet(), QStringLiteral("p-1"));
        toyEvents->clearContext();
        QCOMPARE(toyPet(), QString());
        const NavigationModel::Route other = controller.navigation()->currentRoute() == NavigationModel::Route::Pet
                                                 ? NavigationModel::Route::Settings
                                                 : NavigationModel::Route::Pet;
        QVERIFY(controller.navigation()->navigate(other));
        QCOMPARE(toyPet(), QStringLiteral("p-1"));
    }

    // The views the module keeps for later pages are created from the module as they are.
    void spareViewsAreCreated_data()
    {
        QTest::addColumn<QString>("view");
        QTest::newRow("sync banner") << "PetResourceSyncBanner";
        QTest::newRow("mode switch") << "ModeSwitch";
        QTest::newRow("photo corner") << "GenerationFailurePhotoCornerCutout";
    }

    void spareViewsAreCreated()
    {
        QFETCH(QString, view);
        QTemporaryDir data;
        ApplicationController controller(data.path(), data.path(), offlineConfig(true), nullptr, nullptr);
        QQmlApplicationEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        controller.exposeTo(engine);
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Pawsel/Client/%1.qml").arg(view)));
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        if (view == QLatin1String("PetResourceSyncBanner")) {
            // Nothing downloads and nothing failed: the banner stays away.
            QVERIFY(!object->property("visible").toBool());
            object->setProperty("failed", true);
            QVERIFY(object->property("visible").toBool());
            QCOMPARE(object->property("message").toString(), QStringLiteral("同步失败，请检查网络后重试"));
        } else if (view == QLatin1String("ModeSwitch")) {
            QSignalSpy requested(object.get(), SIGNAL(modeRequested(int)));
            QVERIFY(requested.isValid());
            QCOMPARE(object->property("mode").toInt(), 0);
        } else {
            QCOMPARE(object->property("width").toReal(), 24.0);
        }
    }

    // The start-up switches' first page replaces the one the panel chose for itself once the
    // windows are attached; without one the panel's own choice stays.
    void initialRouteIsShownAfterAttachment_data()
    {
        QTest::addColumn<int>("initialRoute");
        QTest::addColumn<int>("shown");
        QTest::newRow("none") << -1 << int(NavigationModel::Route::Onboarding);
        QTest::newRow("account") << int(NavigationModel::Route::Account) << int(NavigationModel::Route::Account);
        QTest::newRow("error") << int(NavigationModel::Route::Error) << int(NavigationModel::Route::Error);
    }

    void initialRouteIsShownAfterAttachment()
    {
        QFETCH(int, initialRoute);
        QFETCH(int, shown);
        QTemporaryDir data;
        ApplicationRuntimeConfig config = offlineConfig(false);
        if (initialRoute >= 0)
            config.initialRoute = NavigationModel::Route(initialRoute);
        ApplicationController controller(data.path(), data.path(), config, nullptr, nullptr);
        QQmlApplicationEngine engine;
        QVERIFY(loadRootScene(controller, engine));
        QCOMPARE(int(controller.navigation()->currentRoute()), shown);
        // The panel keeps it once the queued work after the attachment has run.
        QCoreApplication::processEvents();
        QCOMPARE(int(controller.navigation()->currentRoute()), shown);
    }
};

int main(int argc, char **argv)
{
    // The application reads its arguments from this array whenever they are asked for.
    std::vector<char *> arguments(argv, argv + argc);
    arguments.resize(std::size_t(argc) + 2, nullptr);
    g_argumentCount = argc;
    g_arguments = arguments.data();
    QApplication application(g_argumentCount, g_arguments);
    ApplicationControllerTest test;
    return QTest::qExec(&test, g_argumentCount, g_arguments);
}

#include "test_application_controller.moc"
