// The controller's panel family on a real controller with temporary data: start at login against
// the XDG autostart entry, the coalesced settings writes, the account switch of the settings
// file, onboarding, navigation guards and external links.
#include "app/ApplicationController.h"
#include "app/SystemTrayController.h"

#include "DamagedFiles.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <initializer_list>
#include <memory>

namespace {

using Route = NavigationModel::Route;

// Builds the session snapshot the controller is given as a signed-in user, with tokens derived
// from the id so that each user's differ: "u1" gives access token "a-u1" and refresh token "r-u1".
QJsonObject signedInSession(const QString &userId)
{
    return QJsonObject{{QStringLiteral("user_id"), userId}, {QStringLiteral("access_token"), QStringLiteral("a-") + userId},
                       {QStringLiteral("refresh_token"), QStringLiteral("r-") + userId}};
}

// The start-at-login entry lives under the generic config location, outside the temporary data
// folder, so it outlasts a test's controller and its data, and init has to clear it.
QString autostartFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/autostart/quillorin.desktop");
}

// Per-user settings path under the data root; the signed-out user's file is the one under "guest",
// e.g. "<root>/qt_client/users/guest/settings.json".
QString settingsFile(const QString &dataRoot, const QString &user)
{
    return dataRoot + QStringLiteral("/qt_client/users/%1/settings.json").arg(user);
}

QJsonObject readJson(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

bool writeJson(const QString &path, const QJsonObject &object)
{
    // The user folder does not exist until something writes it, so it is made first; otherwise
    // open would fail for a user who never ran.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // False when the file cannot be opened or nothing was written; the && stops the write from
    // being tried on a failed open.
    return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(object).toJson()) > 0;
}

} // namespace

class ControllerPanelTest : public QObject
{
    Q_OBJECT

private:
    // Replaced in init before every test, so each test starts without any settings file; the old
    // folder is deleted with its contents when replaced.
    std::unique_ptr<QTemporaryDir> m_data;

    // Whatever the caller sets, the network stays off and analytics stay suppressed; the temporary
    // folder is passed as both data locations.
    std::unique_ptr<ApplicationController> makeController(ApplicationRuntimeConfig config = {})
    {
        config.networkRequestsEnabled = false;
        config.analyticsSuppressed = true;
        return std::make_unique<ApplicationController>(m_data->path(), m_data->path(), config, nullptr, nullptr);
    }

    // This program's own entry, made by a user who switched start at login on.
    void registerAs(const QString &userId)
    {
        // The controller here is destroyed at the end of the helper and only the autostart entry
        // is left behind, which is the state the callers build on.
        ApplicationRuntimeConfig config;
        config.sessionSnapshot = signedInSession(userId);
        auto controller = makeController(config);
        controller->setStartupAtLoginFromUi(true);
        // QVERIFY returns only from this helper on failure; the calling test still reports the
        // failure.
        QVERIFY(QFileInfo::exists(autostartFile()));
    }

private slots:
    void init()
    {
        m_data = std::make_unique<QTemporaryDir>();
        // Removed before each test so that an entry left by an earlier test or run cannot make an
        // existence check pass.
        QFile::remove(autostartFile());
    }

    void startAtLoginWritesAndRemovesTheAutostartEntry()
    {
        ApplicationRuntimeConfig config;
        config.sessionSnapshot = signedInSession(QStringLiteral("u1"));
        auto controller = makeController(config);
        QVERIFY(controller->session().signedIn());
        // Signing in alone, with no stored setting, creates no entry.
        QVERIFY(!QFileInfo::exists(autostartFile()));

        controller->setStartupAtLoginFromUi(true);
        QVERIFY(controller->settings().startupAtLogin());
        QVERIFY(QFileInfo::exists(autostartFile()));
        QFile entry(autostartFile());
        QVERIFY(entry.open(QIODevice::ReadOnly));
        // The entry starts the program with the "--startup" argument.
        QVERIFY(entry.readAll().contains("--startup"));

        controller->setStartupAtLoginFromUi(false);
        // The entry goes at once, while the settings file is written later, by the timed save.
        QVERIFY(!QFileInfo::exists(autostartFile()));
        // Both changes reach the settings file in one coalesced write.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(settingsFile(m_data->path(), QStringLiteral("u1"))), 10000);
        // The default of true keeps a missing key from passing; the compare passes only once false
        // itself has been written.
        QTRY_COMPARE_WITH_TIMEOUT(
            readJson(settingsFile(m_data->path(), QStringLiteral("u1"))).value(QStringLiteral("startup_at_login")).toBool(true),
            false, 10000);
    }

    void signingInWithTheSettingOffRemovesAnExistingEntry()
    {
        // u1 leaves an entry on the system; u2's own file says the setting is off, so signing in
        // as u2 must remove that entry.
        registerAs(QStringLiteral("u1"));
        QVERIFY(writeJson(settingsFile(m_data->path(), QStringLiteral("u2")),
                          QJsonObject{{QStringLiteral("startup_at_login"), false}}));
        ApplicationRuntimeConfig config;
        config.sessionSnapshot = signedInSession(QStringLiteral("u2"));
        auto controller = makeController(config);
        QVERIFY(!controller->settings().startupAtLogin());
        QVERIFY(!QFileInfo::exists(autostartFile()));
    }

    void aNewUsersFileTakesOverTheRegistration()
    {
        // u3 has no settings file, so the existing entry decides: the setting reads true and is
        // written into u3's new file during construction, with no wait.
        registerAs(QStringLiteral("u1"));
        ApplicationRuntimeConfig config;
        config.sessionSnapshot = signedInSession(QStringLiteral("u3"));
        auto controller = makeController(config);
        QVERIFY(controller->settings().startupAtLogin());
        QVERIFY(QFileInfo::exists(autostartFile()));
        QCOMPARE(readJson(settingsFile(m_data->path(), QStringLiteral("u3"))).value(QStringLiteral("startup_at_login")).toBool(),
                 true);
    }

    void guestsAndIsolatedRunsNeverTouchTheRegistration_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("volatileCredentials");
        // Rows: a guest with no session, and a signed-in user whose credentials are volatile.
        QTest::newRow("guest") << false << false;
        QTest::newRow("isolated run") << true << true;
    }

    void guestsAndIsolatedRunsNeverTouchTheRegistration()
    {
        QFETCH(bool, signedIn);
        QFETCH(bool, volatileCredentials);
        ApplicationRuntimeConfig config;
        config.volatileCredentials = volatileCredentials;
        config.sessionSnapshot = signedIn ? signedInSession(QStringLiteral("u4")) : QJsonObject();
        auto controller = makeController(config);
        controller->setStartupAtLoginFromUi(true);
        // The switch still changes the in-memory setting; only the system entry is left alone,
        // even after a platform refresh.
        QVERIFY(controller->settings().startupAtLogin());
        controller->refreshPlatformSettings();
        QVERIFY(!QFileInfo::exists(autostartFile()));
    }

    // A pet walking without a pause still gets its position written.
    void aLongWalkIsWrittenWhileItGoesOn()
    {
        auto controller = makeController();
        controller->runtime().setAvailableGeometry(QRectF(0, 0, 1920, 1080));
        const QString file = settingsFile(m_data->path(), QStringLiteral("guest"));
        // Removed so that only a write made during the walk can satisfy the wait below.
        QFile::remove(file);
        QTimer walk;
        qreal x = 100;
        // Every 20 ms the pet moves one pixel to the right, so it never stands still; after one
        // second x is about 150.
        connect(&walk, &QTimer::timeout, this, [&] {
            x += 1;
            controller->runtime().setPosition(QPointF(x, 200));
        });
        walk.start(20);
        QTRY_VERIFY_WITH_TIMEOUT(readJson(file).value(QStringLiteral("pet_position_x")).toDouble() > 100, 20000);
        // The timer is still running, so the position was written while the walk went on, not
        // after it paused.
        QVERIFY(walk.isActive());
        walk.stop();
    }

    void signingOutWritesTheUsersSettingsBeforeTheGuestFile()
    {
        ApplicationRuntimeConfig config;
        config.sessionSnapshot = signedInSession(QStringLiteral("u5"));
        auto controller = makeController(config);
        // The scale change is pending when the session is cleared; u5's file already holds 0.9
        // right after, with no wait, so leaving the account writes it first.
        controller->settings().setPetScale(0.9);
        controller->session().clear();
        QCOMPARE(controller->settings().userId(), QStringLiteral("guest"));
        QCOMPARE(readJson(settingsFile(m_data->path(), QStringLiteral("u5"))).value(QStringLiteral("pet_scale")).toDouble(),
                 0.9);
        // After the switch, changes go to the guest file only, through the timed save; u5's file
        // keeps 0.9.
        controller->settings().setPetScale(0.2);
        QTRY_COMPARE_WITH_TIMEOUT(
            readJson(settingsFile(m_data->path(), QStringLiteral("guest"))).value(QStringLiteral("pet_scale")).toDouble(),
            0.2, 10000);
        QCOMPARE(readJson(settingsFile(m_data->path(), QStringLiteral("u5"))).value(QStringLiteral("pet_scale")).toDouble(),
                 0.9);
    }

    // A settings file that cannot be read is kept: nothing is saved for its user, and each change
    // made then (on the settings page, from the tray) tells the user it was not saved and why, and
    // is logged; the pet's own moves are not announced. The refusal itself waits for the panel.
    void aChangeThatCannotBeSavedSaysWhy()
    {
        const QString file = settingsFile(m_data->path(), QStringLiteral("guest"));
        // Stored bytes that are not valid JSON; the controller must leave them as they are.
        const QByteArray storedBytes = "{\"user_id\": \"guest\", not json";
        QVERIFY(damaged::writeBytes(file, storedBytes));
        auto controller = makeController();
        const QString problem = controller->settingsSaveProblem();
        // Which file, and what to do about it.
        QCOMPARE(problem, QStringLiteral("更改未保存：设置文件格式无效，请修复或删除该文件后重新启动：") + file);
        // The problem is known at construction, but it is not shown until the user changes
        // something.
        QVERIFY(controller->statusMessage().isEmpty());

        controller->runtime().setAvailableGeometry(QRectF(0, 0, 1920, 1080));
        controller->runtime().setPosition(QPointF(300, 200));
        // Two save delays cover a save triggered by the move; the status stays empty because pet
        // moves are not announced.
        QTest::qWait(2 * ApplicationController::SettingsSaveDelayMs);
        QVERIFY(controller->statusMessage().isEmpty());

        // One change made on the settings page and one from the tray; each must produce the same
        // message.
        for (const auto &change : std::initializer_list<std::function<void()>>{
                 [&] { controller->settings().setDesktopWalkEnabled(!controller->settings().desktopWalkEnabled()); },
                 [&] { controller->togglePet(); }}) {
            // Cleared so that each iteration proves its own change set the message again.
            controller->setStatusMessage(QString());
            // Declared before the change: the logged warning has to match this pattern, and QTest
            // fails the test if the declared message never appears.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("operation= settings_save_dropped message= 设置文件格式无效：")));
            change();
            QTRY_COMPARE_WITH_TIMEOUT(controller->statusMessage(), problem, 10000);
        }
        QFile in(file);
        QVERIFY(in.open(QIODevice::ReadOnly));
        // The stored bytes are unchanged after both refused changes.
        QCOMPARE(in.readAll(), storedBytes);

        // A write that fails says so too, with its reason, until a later one succeeds.
        in.close();
        const QString folder = QFileInfo(file).absolutePath();
        QVERIFY(QDir(folder).removeRecursively());
        controller.reset();
        // A restart with the user folder gone gives a controller with no file to refuse, so there
        // is no save problem.
        controller = makeController();
        QVERIFY(controller->settingsSaveProblem().isEmpty());
        // Removed again, since the new controller may have created it, so that a plain file can
        // take its place.
        QVERIFY(QDir(folder).removeRecursively());
        {
            QFile blocker(folder);
            // A plain file at the folder's path, so creating the settings directory fails.
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        controller->settings().setPetScale(0.9);
        const QString writeProblem = QStringLiteral("更改未保存：无法创建设置目录：") + folder;
        // The failure names the folder that could not be created and is shown as the status too.
        QTRY_COMPARE_WITH_TIMEOUT(controller->settingsSaveProblem(), writeProblem, 10000);
        QCOMPARE(controller->statusMessage(), writeProblem);
        QVERIFY(QFile::remove(folder));
        // With the blocker gone, the next change is written and the problem clears; the file then
        // holds 0.8.
        controller->settings().setPetScale(0.8);
        QTRY_VERIFY_WITH_TIMEOUT(controller->settingsSaveProblem().isEmpty(), 10000);
        QCOMPARE(readJson(file).value(QStringLiteral("pet_scale")).toDouble(), 0.8);
    }

    // While the user's settings cannot be loaded, the start-at-login switch shows what the system
    // will do, before and after a change through the switch, and at every start: the change
    // reaches the system and is kept there, so it is not announced as lost. The file keeps its
    // bytes.
    void startAtLoginWithUnreadableSettingsFollowsTheSystem_data()
    {
        // Rows: the entry exists before the start, or it does not.
        QTest::addColumn<bool>("registered");
        QTest::newRow("entry there before the start") << true;
        QTest::newRow("no entry before the start") << false;
    }
    void startAtLoginWithUnreadableSettingsFollowsTheSystem()
    {
        QFETCH(bool, registered);
        if (registered)
            registerAs(QStringLiteral("u1"));
        const QString file = settingsFile(m_data->path(), QStringLiteral("u1"));
        // Truncated JSON, so the stored value of the setting cannot be read.
        const QByteArray storedBytes = "{\"user_id\": \"u1\", \"startup_at_login\": tru";
        QVERIFY(damaged::writeBytes(file, storedBytes));
        ApplicationRuntimeConfig config;
        config.sessionSnapshot = signedInSession(QStringLiteral("u1"));
        auto controller = makeController(config);
        QVERIFY(!controller->settingsSaveProblem().isEmpty());
        // With the file unreadable, the switch shows whether the entry exists.
        QCOMPARE(controller->settings().startupAtLogin(), registered);

        // The flip reaches the system at once; three save delays later nothing has been announced
        // as lost.
        controller->setStartupAtLoginFromUi(!registered);
        QCOMPARE(QFileInfo::exists(autostartFile()), !registered);
        QTest::qWait(3 * ApplicationController::SettingsSaveDelayMs);
        QVERIFY2(controller->statusMessage().isEmpty(), qPrintable(controller->statusMessage()));

        controller.reset();
        // After a restart the setting is read from the system again and matches the flipped state,
        // while the file keeps its bytes.
        controller = makeController(config);
        QCOMPARE(controller->settings().startupAtLogin(), !registered);
        QCOMPARE(QFileInfo::exists(autostartFile()), !registered);
        QFile in(file);
        QVERIFY(in.open(QIODevice::ReadOnly));
        QCOMPARE(in.readAll(), storedBytes);
    }

    // Signing in to an account whose settings file cannot be read says which file and what to
    // do, and nothing the program does next replaces it before its time.
    void signingInToAnUnreadableSettingsFileSaysWhichAndWhatToDo()
    {
        const QString file = settingsFile(m_data->path(), QStringLiteral("u7"));
        // A truncated JSON array is unreadable as settings.
        QVERIFY(damaged::writeBytes(file, "[1, 2"));
        auto controller = makeController();
        // The controller starts as guest and the account is then restored, so the refusal comes
        // from the switch of the settings file.
        controller->session().restore(signedInSession(QStringLiteral("u7")));
        const QString refusal = QStringLiteral("设置文件格式无效，请修复或删除该文件后重新启动：") + file;
        QCOMPARE(controller->statusMessage(), refusal);
        // The save problem is the same refusal with a prefix; the status shows the refusal without
        // it.
        QCOMPARE(controller->settingsSaveProblem(), QStringLiteral("更改未保存：") + refusal);
        QTest::qWait(3 * ApplicationController::SettingsSaveDelayMs);
        // Three save delays later the status still shows the refusal: nothing replaced it.
        QCOMPARE(controller->statusMessage(), refusal);
    }

    // Leaving an account whose settings could not be loaded (signing out, or into another account)
    // saves nothing of it and reports no failure: the old load's reason is not told as a failed
    // save. An account whose settings were loaded is still written on the way out.
    void leavingAnAccountWithUnreadableSettingsReportsNoFailedSave_data()
    {
        QTest::addColumn<bool>("unreadable");
        QTest::addColumn<bool>("toAnotherAccount");
        QTest::newRow("unreadable, signing out") << true << false;
        QTest::newRow("unreadable, another account") << true << true;
        // Only a readable account is checked for signing out; it must still be written on the way
        // out.
        QTest::newRow("readable, signing out") << false << false;
    }
    void leavingAnAccountWithUnreadableSettingsReportsNoFailedSave()
    {
        QFETCH(bool, unreadable);
        QFETCH(bool, toAnotherAccount);
        const QString file = settingsFile(m_data->path(), QStringLiteral("u7"));
        const QByteArray storedBytes = "[1, 2";
        if (unreadable)
            QVERIFY(damaged::writeBytes(file, storedBytes));
        ApplicationRuntimeConfig config;
        config.sessionSnapshot = signedInSession(QStringLiteral("u7"));
        // The session lives in memory only: its clearing has nothing to report either.
        config.volatileCredentials = true;
        auto controller = makeController(config);
        // A save problem exists exactly when the file is unreadable.
        QCOMPARE(controller->settingsSaveProblem().isEmpty(), !unreadable);
        controller->settings().setPetScale(0.3);
        // Cleared after the change so that only what leaving the account reports can fill it.
        controller->setStatusMessage(QString());

        if (toAnotherAccount)
            controller->session().restore(signedInSession(QStringLiteral("u8")));
        else
            controller->session().clear();
        QVERIFY2(controller->statusMessage().isEmpty(), qPrintable(controller->statusMessage()));
        // Leaving clears the save problem, whichever kind of leaving it was.
        QVERIFY(controller->settingsSaveProblem().isEmpty());
        if (unreadable) {
            QFile in(file);
            QVERIFY(in.open(QIODevice::ReadOnly));
            QCOMPARE(in.readAll(), storedBytes);
        } else {
            // The readable account's pending 0.3 is written at once on leaving, with no wait.
            QCOMPARE(readJson(file).value(QStringLiteral("pet_scale")).toDouble(), 0.3);
        }
    }

    // With the user's settings unreadable, a start-at-login change the system refuses is taken
    // back at once: the switch shows what the system does, the user hears of the refusal and of
    // nothing else, and nothing is written.
    void aStartAtLoginChangeTheSystemRefusesIsTakenBack()
    {
        const QString file = settingsFile(m_data->path(), QStringLiteral("u1"));
        const QByteArray storedBytes = "{\"user_id\": \"u1\", \"startup_at_login\": tru";
        QVERIFY(damaged::writeBytes(file, storedBytes));
        // A file where the autostart folder belongs: no entry can be made.
        const QString folder = QFileInfo(autostartFile()).absolutePath();
        // A folder that is already there is removed so a file can take its name; when nothing is
        // there, the removal is skipped.
        QVERIFY(!QFileInfo(folder).isDir() || QDir(folder).removeRecursively());
        {
            // The parent is created first so that the blocker file can be opened.
            QDir().mkpath(QFileInfo(folder).absolutePath());
            QFile blocker(folder);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        // Removes the blocker when the function returns, including an early return from a failed
        // QVERIFY, so later tests can create entries again.
        const auto unblock = qScopeGuard([&] { QFile::remove(folder); });
        ApplicationRuntimeConfig config;
        config.sessionSnapshot = signedInSession(QStringLiteral("u1"));
        auto controller = makeController(config);
        // No entry and an unreadable file: the setting starts off.
        QVERIFY(!controller->settings().startupAtLogin());
        controller->setStatusMessage(QString());

        // The system refuses the entry, so the setting falls back to off at once and the status
        // reports the refusal.
        controller->setStartupAtLoginFromUi(true);
        QVERIFY(!QFileInfo::exists(autostartFile()));
        QVERIFY(!controller->settings().startupAtLogin());
        const QString refused = QStringLiteral("开机自启动设置同步失败，请重试");
        QCOMPARE(controller->statusMessage(), refused);
        QTest::qWait(3 * ApplicationController::SettingsSaveDelayMs);
        // Three save delays later only the refusal is shown; no save failure replaced it.
        QCOMPARE(controller->statusMessage(), refused);
        QFile in(file);
        QVERIFY(in.open(QIODevice::ReadOnly));
        QCOMPARE(in.readAll(), storedBytes);
    }

    void onboarding()
    {
        auto controller = makeController();
        // A fresh guest controller starts with onboarding pending, on the onboarding route.
        QVERIFY(controller->onboardingPending());
        QCOMPARE(controller->navigation()->currentRoute(), Route::Onboarding);
        QSignalSpy lifecycle(controller.get(), &ApplicationController::lifecycleChanged);
        // The pet is hidden first, so that completing onboarding can be seen to show it again.
        controller->settings().setPetVisible(false);

        controller->completeOnboarding(true);
        QVERIFY(!controller->onboardingPending());
        QVERIFY(controller->settings().petVisible());
        QCOMPARE(controller->navigation()->currentRoute(), Route::Account);
        QVERIFY(controller->lifecycleState().onboardingCompleted());
        // A second completion emits no lifecycle change, so the count stays at one.
        controller->completeOnboarding(false);
        QCOMPARE(lifecycle.count(), 1);

        // Without a panel the signed-out reopen still makes onboarding pending again.
        controller->reopenPanel();
        QVERIFY(controller->onboardingPending());
        // Reopening while signed out sets onboarding pending again and emits one more change.
        QCOMPARE(lifecycle.count(), 2);
        QCOMPARE(controller->navigation()->currentRoute(), Route::Onboarding);
    }

    void pageOperationsNeedASignedInUserAndAPanel()
    {
        auto controller = makeController();
        controller->showSettingsPage();
        controller->showWallpaperPage();
        controller->showPetGenerationPage(true);
        // Without a signed-in user and a panel, each page request is ignored and the route stays
        // on onboarding.
        QCOMPARE(controller->navigation()->currentRoute(), Route::Onboarding);
        QVERIFY(!controller->petGenerationBackVisible());
    }

    void externalLinks_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("opened");
        QTest::addColumn<QString>("status");
        // Rows: surrounding blanks are trimmed, a bare host gets a scheme, mail links open; ftp,
        // file and blank links are refused with a message.
        QTest::newRow("https with blanks") << QStringLiteral("  https://www.quillorin.invalid/legal  ") << true << QString();
        QTest::newRow("bare host") << QStringLiteral("www.quillorin.invalid") << true << QString();
        QTest::newRow("mail") << QStringLiteral("mailto:support@quillorin.invalid") << true << QString();
        QTest::newRow("ftp") << QStringLiteral("ftp://files.quillorin.invalid/a") << false << QStringLiteral("链接不可用");
        QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << false << QStringLiteral("链接不可用");
        QTest::newRow("empty") << QStringLiteral("  ") << false << QStringLiteral("链接不可用");
    }

    void externalLinks()
    {
        QFETCH(QString, link);
        QFETCH(bool, opened);
        QFETCH(QString, status);
        auto controller = makeController();
        QList<QUrl> handed;
        // Records each URL instead of opening it and reports success.
        controller->setUrlOpener([&handed](const QUrl &url) {
            handed.append(url);
            return true;
        });
        QCOMPARE(controller->openExternalUrl(link), opened);
        QCOMPARE(handed.size(), opened ? 1 : 0);
        if (opened)
            QVERIFY(QStringList({"http", "https", "mailto"}).contains(handed.first().scheme()));
        QCOMPARE(controller->statusMessage(), status);

        // An opener that fails makes the call return false and shows a different message from a
        // refused link.
        controller->setUrlOpener([](const QUrl &) { return false; });
        QVERIFY(!controller->openExternalUrl(QStringLiteral("https://www.quillorin.invalid/")));
        QCOMPARE(controller->statusMessage(), QStringLiteral("无法打开链接"));
    }

    void trayFollowsTheAccountAndThePet()
    {
        // Availability is forced so the tray initializes without a system tray, then reset so
        // later tests get the default.
        SystemTrayController::setDefaultAvailability([] { return true; });
        auto controller = makeController();
        QVERIFY(controller->tray().initialize());
        SystemTrayController::setDefaultAvailability({});
        // Returns the menu action at a position; by the checks below, position 1 is sign-in, 3 is
        // settings and 6 toggles the pet.
        auto entryText = [&](int index) { return controller->tray().menu()->actions().at(index); };
        controller->togglePet();
        // togglePet hides the pet, so the entry now offers to show it.
        QCOMPARE(entryText(6)->text(), QStringLiteral("显示宠物"));
        entryText(6)->trigger(); // show the pet again
        QVERIFY(controller->settings().petVisible());
        QCOMPARE(entryText(6)->text(), QStringLiteral("隐藏宠物"));
        // Signing in shows settings and hides sign-in; clearing the session swaps them back.
        controller->session().restore(signedInSession(QStringLiteral("u6")));
        QVERIFY(entryText(3)->isVisible()); // "设置"
        QVERIFY(!entryText(1)->isVisible()); // "登录/注册"
        controller->session().clear();
        QVERIFY(!entryText(3)->isVisible());
        QVERIFY(entryText(1)->isVisible());
    }
};

int main(int argc, char **argv)
{
    // A QApplication, not only a core application, because the tray builds a widget menu.
    QApplication app(argc, argv);
    ControllerPanelTest test;
    // QTest runs the private slots in order and calls init before each test function.
    return QTest::qExec(&test, argc, argv);
}

#include "test_controller_panel.moc"
