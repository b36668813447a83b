// The tray icon: created at window attachment, and its requests turned into panel operations.
#include "app/ApplicationController.h"

// Returns whether a tray icon is available. Only an available tray is given the saved pet
// visibility and the account state, whose second flag is whether the current pet has a non-empty
// id.
bool ApplicationController::initializeTray()
{
    const bool available = m_tray.initialize();
    if (available) {
        m_tray.setPetVisible(m_settings.petVisible());
        m_tray.setAccountState(m_session.signedIn(), !m_petApi.currentPet().id.isEmpty());
    }
    return available;
}

void ApplicationController::connectTray()
{
    connect(&m_tray, &SystemTrayController::showPanelRequested, this, [this] {
        // Showing the panel from the tray also makes the pet visible again, once the route is set
        // for the current sign-in state.
        m_navigation.navigate(NavigationModel::legacyAppTopRoute(m_session.signedIn()));
        m_settings.setPetVisible(true);
        reopenPanel();
    });
    connect(&m_tray, &SystemTrayController::customPetRequested, this, [this] {
        if (!m_panelWindow)
            return;
        // A signed-out user goes to the account page with generation remembered as the route after
        // login. A signed-in user goes straight to generation, and any remembered route is
        // dropped.
        if (m_session.signedIn())
            m_postLoginRoute.reset();
        else
            m_postLoginRoute = NavigationModel::Route::Generation;
        setLoginBackVisible(false);
        setPetGenerationBackVisible(false);
        m_navigation.navigate(m_session.signedIn() ? NavigationModel::Route::Generation
                                                   : NavigationModel::Route::Account);
        showPanel();
    });
    connect(&m_tray, &SystemTrayController::loginRequested, this, [this] {
        if (m_panelWindow)
            handleLoginRequired();
    });
    connect(&m_tray, &SystemTrayController::showAboutRequested, this, [this] {
        if (!m_panelWindow)
            return;
        showPanel();
        emit aboutRequested();
    });
    connect(&m_tray, &SystemTrayController::togglePetRequested, this, &ApplicationController::togglePet);
    connect(&m_tray, &SystemTrayController::showWallpaperRequested, this, &ApplicationController::showWallpaperPage);
    connect(&m_tray, &SystemTrayController::showSettingsRequested, this, &ApplicationController::showSettingsPage);
}
