// The daily toy invitation on the primary pet: the invitation controller is fed every second
// with whether an invitation may start now, the pet plays the invitation behaviour when asked,
// the invitation learns when the pet's greeting starts, and every interaction, activity or
// context change that would clash with a running invitation cancels it with a reason.
#include "app/ApplicationController.h"

#include <QDateTime>
#include <QRandomGenerator64>

namespace {

// A uniform number in [0, 1) from the process-wide generator: the upper 53 bits of one draw.
double uniformDraw()
{
    return double(QRandomGenerator64::global()->generate() >> 11) * 0x1.0p-53;
}

} // namespace

void ApplicationController::initializeToyInvitation()
{
    connect(&m_toyInvitation, &ToyInvitationController::summonFailed, this,
            [this] { setStatusMessage(QStringLiteral("暂时无法召回玩具，请结束当前互动后重试")); });
    connect(&m_toyInvitation, &ToyInvitationController::prepareRequested, this, [this] {
        if (!m_runtime.beginToyInvitation())
            m_toyInvitation.cancel(QStringLiteral("action_unavailable"));
    });
    connect(&m_toyInvitation, &ToyInvitationController::finished, this, [this] { m_runtime.endToyInvitation(); });
    connect(&m_toyInvitation, &ToyInvitationController::event, this,
            [this](const QString &name, const QJsonObject &fields) { recordAnalytics(name, fields); });

    // The greeting "Base_1" is the moment the invitation shows; the invitation chain's own clips
    // keep it; any other clip means the pet has moved on.
    connect(&m_runtime, &PetRuntimeModel::animationChanged, this, [this] {
        if (!m_toyInvitation.active())
            return;
        const QString clip = m_runtime.animationClip();
        if (clip == QLatin1StringView("Base_1"))
            m_toyInvitation.greetingStarted();
        else if (clip != QLatin1StringView("Connect_6") && clip != QLatin1StringView("Connect_3")
                 && clip != QLatin1StringView("Standby_2"))
            m_toyInvitation.cancel(QStringLiteral("action_changed"));
    });
    connect(&m_runtime, &PetRuntimeModel::interactionIntent, this,
            [this] { m_toyInvitation.cancel(QStringLiteral("user_interaction")); });
    connect(&m_runtime, &PetRuntimeModel::playbackFailed, this,
            [this] { m_toyInvitation.cancel(QStringLiteral("playback_failed")); });

    const auto contextChanged = [this] { m_toyInvitation.cancel(QStringLiteral("context_changed")); };
    connect(&m_session, &SessionModel::accountChanged, this, contextChanged);
    connect(&m_settings, &AppSettings::selectedPetIdChanged, this, contextChanged);
    connect(&m_settings, &AppSettings::petVisibleChanged, this, contextChanged);
    connect(&m_homeSleep, &HomeSleepController::changed, this, [this] {
        if (m_homeSleep.active())
            m_toyInvitation.cancel(QStringLiteral("home"));
    });
    connect(&m_wellness, &WellnessController::changed, this, [this] {
        if (m_wellness.active() || m_wellness.invitation())
            m_toyInvitation.cancel(QStringLiteral("wellness"));
    });
}

bool ApplicationController::toyInvitationEligible() const
{
    if (!m_session.signedIn() || !m_settings.petVisible() || !m_petPresentationReady || onboardingPending())
        return false;
    const QVariantMap profile = m_petProfiles.currentProfile();
    if (profile.value(QStringLiteral("id")).toString() != m_settings.selectedPetId()
        || !profile.value(QStringLiteral("desktopToyReady")).toBool() || !m_toyInvitation.toyAvailable())
        return false;
    if (homeSleepActive() || skillPageOpened() || desktopSkillBusy() || m_wellness.active() || m_wellness.invitation()
        || m_wellness.trialActive())
        return false;
    if (m_bubble.visible() || m_platform->sessionLocked() || m_platform->foregroundApplicationIsFullscreen())
        return false;
    return !m_runtime.animationLocked() && !m_runtime.dragging();
}

void ApplicationController::updateToyInvitation(bool force)
{
    const QVariantMap profile = m_petProfiles.currentProfile();
    const bool eligible = toyInvitationEligible();
    const double draw = uniformDraw();
    m_toyInvitation.update(m_session.signedIn() ? m_session.userId() : QString(), m_settings.selectedPetId(),
                           profile.value(QStringLiteral("species")).toString().trimmed().toLower(), eligible,
                           m_runtime.state() == PetStateMachine::State::Idle, QDateTime::currentDateTime(), draw,
                           force);
}
