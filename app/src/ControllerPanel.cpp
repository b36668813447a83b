// Panel navigation and panel operations, the onboarding flow, sign-out completion, the orderly
// quit and external links.
#include "app/ApplicationController.h"

#include <domain/PetGeometry.h>
#include <foundation/DiagnosticLog.h>
#include <foundation/LogCategories.h>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QScreen>
#include <QUrl>

namespace {

// Gap kept between the pet's right edge and the right edge of the available area when the default
// pet is placed for onboarding.
constexpr qreal OnboardingPetRightInset = 24;
const QString OnboardingGreeting = QStringLiteral("嗨，我是zu，生成定制宠物前，先跟我玩会吧~");

} // namespace

// ---- properties ----

bool ApplicationController::loginRequired() const
{
    // An explicit sign-out request wins even over a live session; otherwise a signed-in session
    // needs no login, and a signed-out one needs it unless the lifecycle state prefers
    // reconnecting the session.
    if (m_lifecycleState.explicitLogoutRequested())
        return true;
    if (m_session.signedIn())
        return false;
    return !m_lifecycleState.sessionReconnectPreferred();
}

QString ApplicationController::buildEditionLabel()
{
    return BackendBuildPolicy::buildEditionLabel();
}

bool ApplicationController::accountDeletionEntryVisible()
{
    return BackendBuildPolicy::accountDeletionEntryVisible();
}

// ---- panel operations ----

void ApplicationController::runPanelShowSequence()
{
    // Each panel route ends here: the bubble is dismissed and the window states pass through
    // statesForShowingPanel before show, raise and activate, then pets are reconciled; without a
    // panel window none of this runs.
    if (!m_panelWindow)
        return;
    m_bubble.dismiss();
    m_panelWindow->setWindowStates(WindowStateStore::statesForShowingPanel(m_panelWindow->windowStates()));
    m_panelWindow->show();
    m_panelWindow->raise();
    m_panelWindow->requestActivate();
    reconcilePetsOnReturn();
}

void ApplicationController::showPanel()
{
    runPanelShowSequence();
}

void ApplicationController::reopenPanel()
{
    // The notes open request comes before the sign-in and panel checks, so it is made even when no
    // panel window exists.
    m_update.notes().requestOpen();
    // Signed out: a greeting still waiting is dropped and the finished flag is cleared, emitting
    // lifecycleChanged only when it really flips, so the onboarding route is shown again.
    if (!m_session.signedIn()) {
        m_onboardingGreetingPending = false;
        m_bubble.dismiss();
        if (m_onboardingFinished) {
            m_onboardingFinished = false;
            emit lifecycleChanged();
        }
        m_navigation.navigate(NavigationModel::Route::Onboarding);
    }
    if (!m_panelWindow)
        return;
    // A full-screen panel is only activated; its states, the pet window and pet reconciliation are
    // left untouched.
    if (m_panelWindow->windowStates().testFlag(Qt::WindowFullScreen)) {
        m_panelWindow->requestActivate();
        return;
    }
    if (m_petWindow && m_settings.petVisible())
        m_petWindow->raise();
    runPanelShowSequence();
}

void ApplicationController::enterWallpaperPage(const QString &source)
{
    if (!m_panelWindow || !m_session.signedIn())
        return;
    // Already on a visible wallpaper page: the page view is recorded only when the panel was
    // minimized, so choosing the open page again counts no new view.
    if (m_navigation.currentRoute() == NavigationModel::Route::Wallpaper && m_panelWindow->isVisible()) {
        const bool minimized = m_panelWindow->windowStates().testFlag(Qt::WindowMinimized);
        m_navigation.navigate(NavigationModel::Route::Wallpaper);
        runPanelShowSequence();
        if (!minimized)
            return;
    } else {
        m_navigation.navigate(NavigationModel::Route::Wallpaper);
        runPanelShowSequence();
    }
    // The route is read again after navigating; the view is recorded only when the panel actually
    // stands on the wallpaper page.
    if (m_navigation.currentRoute() == NavigationModel::Route::Wallpaper)
        m_wallpaper.recordPageView(source);
}

void ApplicationController::showWallpaperPage()
{
    enterWallpaperPage(QStringLiteral("tray_menu"));
}

void ApplicationController::showSettingsPage()
{
    if (!m_panelWindow || !m_session.signedIn())
        return;
    m_navigation.navigate(NavigationModel::Route::Settings);
    runPanelShowSequence();
}

void ApplicationController::showPetGenerationPage(bool backVisible)
{
    if (!m_panelWindow || !m_session.signedIn())
        return;
    setPetGenerationBackVisible(backVisible);
    m_navigation.navigate(NavigationModel::Route::Generation);
    runPanelShowSequence();
}

void ApplicationController::setPetGenerationBackVisible(bool visible)
{
    // Emits only on a real change, so repeated calls with the same value notify nobody.
    if (m_petGenerationBackVisible == visible)
        return;
    m_petGenerationBackVisible = visible;
    emit petGenerationNavigationChanged();
}

void ApplicationController::togglePet()
{
    m_settings.setPetVisible(!m_settings.petVisible());
}

void ApplicationController::refreshPlatformSettings()
{
    applyCurrentUserSettings();
}

void ApplicationController::setLoginBackVisible(bool visible)
{
    m_auth.setLoginBackVisible(visible);
}

// ---- onboarding ----

void ApplicationController::completeOnboardingState()
{
    // Read before the flag is set: the persisted state is written and saved only once, and a
    // failed save leaves the in-memory finish in place with a status message.
    const bool persisted = m_lifecycleState.onboardingCompleted();
    const bool alreadyFinished = m_onboardingFinished;
    m_onboardingFinished = true;
    if (!persisted) {
        m_lifecycleState.setOnboardingCompleted(true);
        if (!m_lifecycleState.save())
            setStatusMessage(QStringLiteral("首次启动状态保存失败"));
    }
    if (!m_session.signedIn())
        positionDefaultPetForOnboarding();
    {
        // The block ends the ProgramSettingsChange right after the visibility change, before
        // lifecycleChanged can be emitted.
        const ProgramSettingsChange programChange(*this);
        m_settings.setPetVisible(true);
    }
    // Emitted only on the first finish, when the flag was false before this call.
    if (!alreadyFinished)
        emit lifecycleChanged();
}

void ApplicationController::positionDefaultPetForOnboarding()
{
    // The runtime's geometry is the fallback; a panel screen's inclusive rect becomes a width of
    // right - left + 1, e.g. left 0, right 1919 gives 1920.
    QRectF area = m_runtime.availableGeometry();
    if (m_panelWindow && m_panelWindow->screen()) {
        const QRect available = m_panelWindow->screen()->availableGeometry();
        area = QRectF(available.left(), available.top(), available.right() - available.left() + 1,
                      available.bottom() - available.top() + 1);
    }
    // Written as !(x > 0) so that a NaN size is rejected as well as zero or negative.
    if (!(area.width() > 0) || !(area.height() > 0))
        return;
    m_runtime.setAvailableGeometry(area);
    const qreal extent = m_runtime.petExtent();
    // Bottom-right corner: an area 0,0 1920x1040 with extent 200 gives (1920 - 200 - 24, 1040 -
    // 200) = (1696, 840), then clamped so the pet stays inside.
    const QPointF wanted(area.x() + area.width() - extent - OnboardingPetRightInset, area.y() + area.height() - extent);
    m_runtime.setPosition(pawsel::domain::PetGeometry::clampTopLeft(wanted, QSizeF(extent, extent), area));
}

void ApplicationController::completeOnboardingToDesktop()
{
    completeOnboardingState();
    setLoginBackVisible(false);
    if (m_panelWindow)
        m_panelWindow->hide();
    requestOnboardingGreeting();
}

void ApplicationController::completeOnboarding(bool createPet)
{
    completeOnboardingState();
    setLoginBackVisible(true);
    setPetGenerationBackVisible(false);
    if (m_session.signedIn()) {
        // Signed in, the chosen page opens at once; signed out, the panel lands on the account
        // page and the page to reach after login is kept in m_postLoginRoute.
        m_postLoginRoute.reset();
        m_navigation.navigate(createPet ? NavigationModel::Route::Generation : NavigationModel::Route::Account);
    } else {
        m_postLoginRoute = createPet ? NavigationModel::Route::Generation : NavigationModel::Route::Settings;
        m_navigation.navigate(NavigationModel::Route::Account);
    }
    runPanelShowSequence();
    requestOnboardingGreeting();
}

void ApplicationController::requestOnboardingGreeting()
{
    m_onboardingGreetingPending = true;
    showPendingOnboardingGreeting();
}

void ApplicationController::showPendingOnboardingGreeting()
{
    // Until the pet presentation is ready the greeting stays pending, so a later call shows it; it
    // is shown once, then the flag is cleared.
    if (!m_onboardingGreetingPending || !m_petPresentationReady)
        return;
    m_onboardingGreetingPending = false;
    m_bubble.show(OnboardingGreeting, 5.0);
}

// ---- sign-out completion, quit and links ----

void ApplicationController::completeSignOut()
{
    m_petProfiles.activateAccount(QString());
    m_generation.reset();
    // The required resource sync is cancelled and its pet cleared along with the account, before
    // the selection is emptied.
    m_petResourceSync.cancel();
    m_petResourceSyncPet = PetInfo();
    clearGenerationRequest();
    setPendingPetSelection(QString());
    m_catalogPetIds.clear();
    activatePetSelection(QString());
    m_navigation.navigate(NavigationModel::Route::Onboarding);
    if (m_panelWindow)
        m_panelWindow->show();
}

void ApplicationController::quit()
{
    // The event message is built only when info logging is enabled.
    if (quillorinLifecycleLog().isInfoEnabled())
        qCInfo(quillorinLifecycleLog).noquote() << DiagnosticLog::eventMessage(QStringLiteral("quit_requested"), QString());
    // Activities and timers are stopped first, then resource operations and pending requests are
    // cancelled, so no timer starts new work after the cancellation.
    cancelWindowFollow(QStringLiteral("application_exit"));
    m_wellness.cancel(QStringLiteral("application_exit"));
    m_petSharePollTimer.stop();
    m_generationPollTimer.stop();
    m_petReconciliationTimer.stop();
    m_petCatalogRetryTimer.stop();
    cancelPetResourceOperations();
    m_apiClient.cancelPendingRequests();
    m_panelGeometryTimer.stop();
    // Geometry is saved only when the window states allow it, as decided by canSavePanelGeometry.
    if (m_panelWindow && WindowStateStore::canSavePanelGeometry(m_panelWindow->windowStates()))
        m_windowStateStore.savePanelGeometry(m_panelWindow->geometry());
    flushSettings();
    // A failed session save shows its error but does not stop the quit.
    if (m_session.signedIn() && !m_sessionStore.save(m_session))
        setStatusMessage(m_sessionStore.lastError());
    if (!m_runtimeConfig.analyticsSuppressed)
        m_analytics.recordSessionEnd();
    QCoreApplication::quit();
}

bool ApplicationController::openExternalUrl(const QString &link)
{
    // fromUserInput turns a bare host into a URL; only http, https and mailto pass, and an
    // invalid, empty or other-scheme link shows a status message and returns false.
    const QUrl url = QUrl::fromUserInput(link.trimmed(), QString());
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.isEmpty()
        || (scheme != QLatin1StringView("http") && scheme != QLatin1StringView("https")
            && scheme != QLatin1StringView("mailto"))) {
        setStatusMessage(QStringLiteral("链接不可用"));
        return false;
    }
    // m_urlOpener, when set, takes the place of QDesktopServices::openUrl; a false result from
    // either is reported and returned.
    if (!(m_urlOpener ? m_urlOpener(url) : QDesktopServices::openUrl(url))) {
        setStatusMessage(QStringLiteral("无法打开链接"));
        return false;
    }
    return true;
}
