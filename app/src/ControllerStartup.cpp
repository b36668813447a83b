// Start at login: the user's setting and the platform's registration (an XDG autostart entry
// here) kept in step. A signed-in user's setting wins; a new settings file takes over the
// registration; a guest never changes it; smoke tests and isolated runs never touch it.
#include "app/ApplicationController.h"

#include <QCoreApplication>

namespace {

const QString StartupSyncFailed = QStringLiteral("开机自启动设置同步失败，请重试");

} // namespace

bool ApplicationController::startupAtLoginPushAllowed() const
{
    return m_session.signedIn() && m_session.userId() == m_settings.userId() && !m_runtimeConfig.volatileCredentials;
}

void ApplicationController::setStartupAtLoginFromUi(bool enabled)
{
    if (enabled == m_settings.startupAtLogin())
        return;
    m_settings.setStartupAtLogin(enabled);
    recordAnalytics(enabled ? QStringLiteral("btn_click_startup_at_login_on")
                            : QStringLiteral("btn_click_startup_at_login_off"),
                    QJsonObject{{QStringLiteral("enabled"), enabled},
                                {QStringLiteral("action"), enabled ? QStringLiteral("enable") : QStringLiteral("disable")}});
}

void ApplicationController::handleStartupAtLoginChanged()
{
    if (!startupAtLoginPushAllowed() || m_applyingUserSettings) {
        scheduleSettingsSave();
        return;
    }
    const bool registered = m_platform->setStartupAtLogin(m_settings.startupAtLogin());
    if (!registered)
        tellUser(StartupSyncFailed);
    if (m_userSettingsLoaded) {
        scheduleSettingsSave();
        return;
    }
    // While the user's file cannot be loaded the switch shows the system's registration at every
    // start: a change the system took is kept after all, and one it refused is taken back at
    // once. Either way no change is lost, and the user hears of the refusal alone.
    if (!registered)
        takeSystemStartupAtLogin();
}

void ApplicationController::takeSystemStartupAtLogin()
{
    const bool applying = std::exchange(m_applyingUserSettings, true);
    const bool suppressed = std::exchange(m_settingsSaveSuppressed, true);
    m_settings.setStartupAtLogin(m_platform->startupAtLogin());
    m_applyingUserSettings = applying;
    m_settingsSaveSuppressed = suppressed;
}

void ApplicationController::applyCurrentUserSettings()
{
    if (!m_userSettingsLoaded || !startupAtLoginPushAllowed())
        return;
    if (m_platform->startupAtLogin() != m_settings.startupAtLogin()
        && !m_platform->setStartupAtLogin(m_settings.startupAtLogin()))
        tellUser(StartupSyncFailed);
}

void ApplicationController::initializeStartupDefault()
{
    bool dataRootGiven = false;
    for (const QString &argument : QCoreApplication::arguments())
        dataRootGiven = dataRootGiven || argument.startsWith(QLatin1StringView("--data-root="));
    if (!m_runtimeConfig.volatileCredentials && !dataRootGiven && !m_lifecycleState.startupDefaultInitialized()) {
        m_lifecycleState.setStartupDefaultInitialized(true);
        if (!m_lifecycleState.save())
            tellUser(QStringLiteral("开机自启初始化状态保存失败"));
    }
    initializeMissingCurrentUserSettings();
    applyCurrentUserSettings();
}
