// The account switch: one reaction to every session change (sign-in, sign-out, token refresh,
// another user), and the remembered page after a sign-in.
#include "app/ApplicationController.h"

void ApplicationController::resetAccountWork()
{
    m_generationPollTimer.stop();
    m_petReconciliationTimer.stop();
    m_petCatalogRetryTimer.stop();
    // pets, generation and resource sync: cancelPetResourceOperations.
    m_apiClient.cancelPendingRequests();
    m_generation.reset();
    // pets, generation and resource sync: the generation-flow state and the sync target are cleared.
}

void ApplicationController::handleSessionChanged()
{
    const bool previouslySignedIn = m_lastSignedIn;
    const bool signedIn = m_session.signedIn();
    const QString previousUser = m_lastSessionUserId;
    const QString user = signedIn ? m_session.userId() : QString();
    m_petProfiles.activateAccount(user);
    const bool accountChanged = user != previousUser;
    m_wallpaper.handleSessionTransition(previouslySignedIn, signedIn);
    m_lastSignedIn = signedIn;
    m_lastSessionUserId = user;

    const QString settingsUser = signedIn ? user : QStringLiteral("guest");
    if (m_settings.userId() != settingsUser && !flushSettings())
        setStatusMessage(m_settings.lastError());

    if (!signedIn) {
        m_onboardingGreetingPending = false;
        m_bubble.dismiss();
        if (previouslySignedIn && m_onboardingFinished) {
            m_onboardingFinished = false;
            emit lifecycleChanged();
        }
        resetAccountWork();
        // pets, generation and resource sync: a running transformation countdown is forgotten.
        m_petPresentationPending = false;
        setPetPresentationReady(true);
        m_postLoginPetFetchPending = false;
        m_postLoginRoute.reset();
        if (!m_sessionStore.clear())
            setStatusMessage(m_sessionStore.lastError());
        m_apiClient.setTokens(QString(), QString());
        if (m_settings.userId() != QLatin1StringView("guest")) {
            m_settings.setUserId(QStringLiteral("guest"));
            if (loadCurrentUserSettings(true))
                applyCurrentUserSettings();
            else
                setStatusMessage(m_settings.lastError());
        }
        m_petApi.reset();
        // pets, generation and resource sync: clearPetPresentation.
        m_lastPetReconciliationAt = 0;
    } else {
        if (accountChanged) {
            resetAccountWork();
            m_petApi.reset();
            // pets, generation and resource sync: clearPetPresentation.
        }
        if (!m_sessionStore.save(m_session))
            setStatusMessage(m_sessionStore.lastError());
        m_apiClient.setTokens(m_session.accessToken(), m_session.refreshToken());
        if (!previouslySignedIn && m_postLoginRoute)
            m_postLoginPetFetchPending = true;
        if (m_settings.userId() != user) {
            m_settings.setUserId(user);
            if (loadCurrentUserSettings(true))
                applyCurrentUserSettings();
            else
                setStatusMessage(m_settings.lastError());
        }
        // pets, generation and resource sync: the pet list is reconciled for a new account, after
        // a sign-in with a post-login page, or while no current pet is known.
        m_petReconciliationTimer.start();
    }

    m_tray.setAccountState(signedIn, !m_petApi.currentPet().id.isEmpty());
    activateUserEventContext();
    refreshWallpaperSources();
    configureAutoWallpaper();
}

void ApplicationController::handleLoginAttempted()
{
    if (!m_postLoginRoute)
        m_postLoginRoute = NavigationModel::Route::Settings;
}

void ApplicationController::handleLoginRequired()
{
    m_postLoginRoute = NavigationModel::Route::Settings;
    setLoginBackVisible(false);
    m_navigation.navigate(NavigationModel::Route::Account);
    showPanel();
}
