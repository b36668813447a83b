// The rest reminder on the desktop: the environment the reminder runs in (enabled, interval,
// suppression, pause, whether the pet is normally on the desktop), the settings page's trial with
// its blocking reasons, the stage window the session plays on, and the reminder's requests to the
// rest of the program (analytics, desktop restore, refresh of the pet's clips).
#include "app/ApplicationController.h"

#include <domain/PetV5Behavior.h>

#include <QCursor>
#include <QJsonValue>
#include <QQuickWindow>
#include <QWindow>

namespace {

const QString TrialUnavailableText = QStringLiteral("宠物暂时无法体验，请稍后再试");
const QString TrialPreparingText = QStringLiteral("健康时刻准备中，请稍后再试");
// Filled by wellnessTrialBlockingReason: %1 takes the pet's name and %2 the word for eating or
// sleeping.
const QString PetOccupiedText = QStringLiteral("%1在%2哦，请过一会再试");

} // namespace

void ApplicationController::connectWellnessSignals()
{
    connect(&m_wellness, &WellnessController::desktopRestoreRequested, this,
            &ApplicationController::restoreDesktopAfterWellness);
    connect(&m_wellness, &WellnessController::event, this,
            [this](const QString &name, const QJsonObject &fields) { recordAnalytics(name, fields); });
    // Any change to the enabled flag, the interval or the pet's visibility recomputes the whole
    // environment at once.
    connect(&m_settings, &AppSettings::wellnessEnabledChanged, this, &ApplicationController::updateWellnessEnvironment);
    connect(&m_settings, &AppSettings::wellnessFrequencySecondsChanged, this,
            &ApplicationController::updateWellnessEnvironment);
    connect(&m_settings, &AppSettings::petVisibleChanged, this, &ApplicationController::updateWellnessEnvironment);
    connect(&m_settings, &AppSettings::wellnessEdited, this, &ApplicationController::recordWellnessSettingsChange);
    connect(&m_session, &SessionModel::sessionChanged, this, &ApplicationController::handleWellnessSessionChanged);
}

void ApplicationController::initializeWellnessTrial()
{
    m_wellness.initializeFirstInvitation(m_dataRoot);
    // A wellness change can alter whether the pet window shows, since a trial brings out a hidden
    // pet. Every source below feeds wellnessTrialBlockingReason, so each one re-evaluates it. The
    // final call sets the first reason, because no signal has fired yet.
    connect(&m_wellness, &WellnessController::changed, this, [this] {
        updatePetWindowVisibility();
        updateWellnessTrialAvailability();
    });
    const auto update = [this] { updateWellnessTrialAvailability(); };
    connect(&m_homeSleep, &HomeSleepController::changed, this, update);
    connect(&m_session, &SessionModel::sessionChanged, this, update);
    connect(&m_runtime, &PetRuntimeModel::stateChanged, this, update);
    connect(&m_runtime, &PetRuntimeModel::animationChanged, this, update);
    connect(&m_runtime, &PetRuntimeModel::assetBlockedChanged, this, update);
    connect(&m_toyInvitation, &ToyInvitationController::changed, this, update);
    connect(this, &ApplicationController::petPresentationChanged, this, update);
    connect(this, &ApplicationController::lifecycleChanged, this, update);
    updateWellnessTrialAvailability();
}

void ApplicationController::restoreDesktopAfterWellness()
{
    m_media.reset();
    m_runtime.restoreAfterWellness();
}

void ApplicationController::handleWellnessSessionChanged()
{
    // On sign-out the reminder is cleared. Queued page views survive only if their uid matches the
    // signed-in user, so signing out drops them all and switching accounts drops the other
    // account's views.
    if (!m_session.signedIn())
        m_wellness.clear();
    const QString user = m_session.signedIn() ? m_session.userId() : QString();
    m_pendingWallpaperPageViews.removeIf([&user](const QJsonObject &fields) {
        return user.isEmpty() || fields.value(QStringLiteral("uid")).toString() != user;
    });
}

void ApplicationController::recordWellnessSettingsChange(const QVariant &previous)
{
    if (!m_session.signedIn())
        return;
    // The interval is reported in minutes, so 1800 seconds gives 30.0. The previous value goes in
    // as JSON, as it came.
    recordAnalytics(QStringLiteral("rest_settings_change"),
                    {{QStringLiteral("uid"), m_session.userId()},
                     {QStringLiteral("enabled"), m_settings.wellnessEnabled()},
                     {QStringLiteral("frequency_min"), m_settings.wellnessFrequencySeconds() / 60.0},
                     {QStringLiteral("previous_value"), QJsonValue::fromVariant(previous)}});
}

bool ApplicationController::petPostureSleeping() const
{
    return m_runtime.behavior().posture() == PetV5Behavior::Posture::Sleep;
}

// Whether the pet is occupied for the reminder. A click or drag on the pet while the invitation
// shows is the user answering it, not the pet being busy.
bool ApplicationController::wellnessPetBusy() const
{
    // A trial with a running phase counts as free, so the trial's own steps never suppress it.
    if (m_wellness.trialActive() && !m_wellness.phase().isEmpty())
        return false;
    if (m_runtime.animationLocked() || petPostureSleeping())
        return true;
    if (m_runtime.state() == PetStateMachine::State::Idle)
        return false;
    // Outside Idle, the pet is busy unless an invitation shows and the user is touching the pet
    // directly.
    if (!m_wellness.invitation())
        return true;
    return !m_runtime.directPointerInteractionActive();
}

void ApplicationController::updateWellnessEnvironment()
{
    // The controller's cached lock flag and the platform's live one both pause the reminder. The
    // cache is refreshed only by checkEnvironment.
    const bool locked = m_sessionLocked || m_platform->sessionLocked();
    const bool busy = wellnessPetBusy();
    m_wellness.setReminderPaused(locked);
    const bool homeActive = homeSleepActive();
    const bool skillPage = skillPageOpened();
    // The desktop counts as normally visible only while the pet window is shown and neither
    // onboarding, home sleep nor the skill page has taken it over.
    m_wellness.setDesktopNormallyVisible(m_petWindow && m_petWindow->isVisible() && !onboardingPending() && !homeActive
                                         && !skillPage);
    // Home sleep, the skill page, a busy desktop skill or a lock suppress the reminder outright.
    // Otherwise it is suppressed by a fullscreen foreground application, a busy pet or a visible
    // bubble.
    bool suppressed = true;
    if (!homeActive && !skillPage && !desktopSkillBusy() && !locked)
        suppressed = m_platform->foregroundApplicationIsFullscreen() || busy || m_bubble.visible();
    // Enabled also needs the pet visible, a signed-in user and a ready presentation, so hiding the
    // pet stops the reminder without changing the user's setting.
    const bool enabled = m_settings.wellnessEnabled() && m_settings.petVisible() && m_session.signedIn()
                         && m_petPresentationReady;
    m_wellness.setEnvironment(enabled, m_settings.wellnessFrequencySeconds(), suppressed);
    updateWellnessTrialAvailability();
}

QString ApplicationController::wellnessTrialBlockingReason() const
{
    const QString homePhase = homeSleepPhase();
    const bool eating = homePhase == QLatin1StringView("eating");
    const bool sleeping = petPostureSleeping();
    // Eating or sleeping, whether at home or in posture, gives a message naming the pet. Eating
    // wins when both apply.
    if (eating || homePhase == QLatin1StringView("sleeping") || sleeping) {
        const QVariantMap profile = m_petProfiles.currentProfile();
        QString name = profile.value(QStringLiteral("name")).toString().trimmed();
        // A nameless profile falls back to one fixed name when it also has no id, and to another
        // when it has one.
        if (name.isEmpty())
            name = profile.value(QStringLiteral("id")).toString().isEmpty() ? QStringLiteral("zu") : QStringLiteral("宠物");
        return PetOccupiedText.arg(name, eating ? QStringLiteral("吃饭") : QStringLiteral("睡觉"));
    }
    // Any remaining obstacle gives the generic unavailable text. Only when all obstacles are clear
    // can readiness (presentation, assets, wellness resources) give the preparing text, so a busy
    // pet never reads as still preparing.
    const bool clear = m_session.signedIn() && !onboardingPending() && !homeSleepActive() && !skillPageOpened()
                       && !desktopSkillBusy() && !m_wellness.active() && m_wellness.phase().isEmpty()
                       && !m_sessionLocked && !m_platform->sessionLocked()
                       && !m_platform->foregroundApplicationIsFullscreen() && !m_runtime.animationLocked()
                       && m_runtime.state() == PetStateMachine::State::Idle && !sleeping && !m_toyInvitation.active()
                       && !m_bubble.visible();
    if (!clear)
        return TrialUnavailableText;
    if (!m_petPresentationReady || m_runtime.assetBlocked() || !m_wellness.resourcesAvailable())
        return TrialPreparingText;
    return {};
}

void ApplicationController::updateWellnessTrialAvailability()
{
    const QString reason = wellnessTrialBlockingReason();
    // The signal fires only when the reason text changes. An empty reason means the trial is
    // available.
    if (reason == m_wellnessTrialUnavailableReason)
        return;
    m_wellnessTrialUnavailableReason = reason;
    emit wellnessTrialAvailabilityChanged();
}

bool ApplicationController::requestWellnessTrial()
{
    const QString reason = wellnessTrialBlockingReason();
    if (!reason.isEmpty()) {
        // The same toast again is a new toast: the panel shows it once more.
        const bool repeated = m_statusMessage == reason;
        setStatusMessage(reason);
        if (repeated)
            emit statusMessageChanged();
        // Refreshes the stored reason the page reads, so the page agrees with the toast just
        // shown.
        updateWellnessTrialAvailability();
        return false;
    }
    // The environment is brought up to date before asking. The wellness controller may still
    // refuse, and then the generic text is shown.
    updateWellnessEnvironment();
    if (!m_wellness.requestTrial()) {
        setStatusMessage(TrialUnavailableText);
        return false;
    }
    // The pet's invitation shows on the desktop, not behind the panel; a pet the user hid comes
    // out for the trial.
    if (m_panelWindow)
        m_panelWindow->hide();
    updatePetWindowVisibility();
    return true;
}

void ApplicationController::configureWellnessWindow(QObject *object)
{
    auto *window = qobject_cast<QWindow *>(object);
    // Non-windows and the window already adopted are ignored, so a repeated call adds no second
    // set of connections.
    if (!window || window == m_wellnessWindow)
        return;
    m_platform->configureDesktopToolWindow(window, false);
    // On a configuration error the message is shown and the window is not adopted, so it gets no
    // click-through or hit test.
    if (!m_platform->lastError().isEmpty()) {
        setStatusMessage(m_platform->lastError());
        return;
    }
    m_wellnessWindow = window;
    // On success click-through is recorded as on; on failure the retry flag records that it still
    // has to be applied.
    const bool applied = m_platform->setWindowClickThrough(window, true);
    m_wellnessClickThroughRetry = !applied;
    if (applied)
        m_wellnessClickThrough = true;
    // The hit test is re-sampled at the current cursor whenever the window's visibility or the
    // wellness state changes. The desktop timers follow the visibility.
    const auto hitTest = [this] { updateWellnessHitTest(m_cursorSampler.sample()); };
    connect(window, &QWindow::visibleChanged, this, hitTest);
    connect(window, &QWindow::visibleChanged, this, &ApplicationController::updateDesktopTimers);
    // In the window's context: the connection ends with the window. The controller's destructor
    // ends it too, for a window that outlives the controller.
    m_wellnessWindowConnections.append(connect(&m_wellness, &WellnessController::changed, window, hitTest));
}
