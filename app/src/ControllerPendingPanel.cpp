// Operations of the panel family (settings persistence, start at login, account switch,
// sign-out, wallpaper sources) that the core calls before that family has landed. Each one moves
// to the family's own source file when it is built there; remove it here then (and the file
// with the last one).
#include "app/ApplicationController.h"

// The start-up session and settings load, without the user-event context.
void ApplicationController::initializeModels()
{
    m_apiClient.setNetworkRequestsEnabled(m_runtimeConfig.networkRequestsEnabled);
    if (m_runtimeConfig.sessionSnapshot) {
        m_session.restore(*m_runtimeConfig.sessionSnapshot);
    } else if (!m_sessionStore.load(&m_session) && !m_sessionStore.lastError().isEmpty()) {
        setStatusMessage(m_sessionStore.lastError());
    }
    if (m_lifecycleState.explicitLogoutRequested() && m_session.signedIn()) {
        m_session.clear();
        if (!m_sessionStore.clear())
            setStatusMessage(m_sessionStore.lastError());
    }
    m_settings.setUserId(m_session.signedIn() ? m_session.userId() : QStringLiteral("guest"));
    if (!m_settings.load())
        setStatusMessage(m_settings.lastError());
    m_apiClient.setTokens(m_session.accessToken(), m_session.refreshToken());
}

void ApplicationController::initializeStartupDefault() {}
void ApplicationController::connectPersistence() {}

void ApplicationController::scheduleSettingsSave()
{
    m_settingsSaveTimer.start();
}

bool ApplicationController::flushSettings()
{
    m_settingsSaveTimer.stop();
    return m_settings.save();
}

void ApplicationController::applyCurrentUserSettings() {}
void ApplicationController::completeSignOut() {}
void ApplicationController::refreshWallpaperSources() {}
void ApplicationController::configureAutoWallpaper() {}
void ApplicationController::showPendingOnboardingGreeting() {}
