// The account switch: one reaction to every session change (sign-in, sign-out, token refresh,
// another user), and the remembered page after a sign-in.
#include "app/ApplicationController.h"

void ApplicationController::resetAccountWork()
{
    m_generationPollTimer.stop();
    m_petReconciliationTimer.stop();
    m_petCatalogRetryTimer.stop();
    cancelPetResourceOperations();
    m_apiClient.cancelPendingRequests();
    m_generation.reset();
    clearGenerationRequest();
}

// The generation request, its reference photos and their keys, and the resource progress.
void ApplicationController::clearGenerationRequest()
{
    m_gen.reset();
    m_generationStartPending = false;
    m_pendingPetName.clear();
    m_referencePhotos.clear();
    m_referencePhotoSlots.clear();
    m_referenceUploadSlot = -1;
    m_referenceImageKeys = QStringList{QString(), QString(), QString()};
    m_recognition = RecognitionResult();
    m_recognizedSpecies.clear();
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
        tellUser(m_settings.lastError());

    if (!signedIn) {
        m_onboardingGreetingPending = false;
        m_bubble.dismiss();
        if (previouslySignedIn && m_onboardingFinished) {
            m_onboardingFinished = false;
            emit lifecycleChanged();
        }
        resetAccountWork();
        clearPetTransformationCountdown();
        m_petPresentationPending = false;
        setPetPresentationReady(true);
        m_postLoginPetFetchPending = false;
        m_postLoginRoute.reset();
        if (!m_sessionStore.clear())
            tellUser(m_sessionStore.lastError());
        m_apiClient.setTokens(QString(), QString());
        if (m_settings.userId() != QLatin1StringView("guest")) {
            m_settings.setUserId(QStringLiteral("guest"));
            if (loadCurrentUserSettings(true))
                applyCurrentUserSettings();
            else
                tellUser(m_settingsLoadFailure);
        }
        m_petApi.reset();
        clearPetPresentation();
        // The built-in pet is shown at once: its package is loaded again after the clearing.
        refreshPetMediaPackage();
        m_lastPetReconciliationAt = 0;
    } else {
        if (accountChanged) {
            resetAccountWork();
            m_petApi.reset();
            clearPetPresentation();
        }
        if (!m_sessionStore.save(m_session))
            tellUser(m_sessionStore.lastError());
        m_apiClient.setTokens(m_session.accessToken(), m_session.refreshToken());
        if (!previouslySignedIn && m_postLoginRoute)
            m_postLoginPetFetchPending = true;
        if (m_settings.userId() != user) {
            m_settings.setUserId(user);
            if (loadCurrentUserSettings(true))
                applyCurrentUserSettings();
            else
                tellUser(m_settingsLoadFailure);
        }
        // The pet list is fetched for a new account, after a sign-in with a post-login page, or
        // while no current pet is known (unless the post-login fetch is already under way).
        const bool postLoginFetchRunning = previouslySignedIn && m_postLoginPetFetchPending;
        if (accountChanged || (!previouslySignedIn && m_postLoginPetFetchPending)
            || (!postLoginFetchRunning && m_petApi.currentPet().id.isEmpty()))
            requestPetReconciliation();
        m_petReconciliationTimer.start();
    }

    m_tray.setAccountState(signedIn, !m_petApi.currentPet().id.isEmpty());
    activateUserEventContext();
    refreshWallpaperSources();
    configureAutoWallpaper();
    // Whether a sign-in is required and whether onboarding is pending both read the session.
    if (signedIn != previouslySignedIn)
        emit lifecycleChanged();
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
