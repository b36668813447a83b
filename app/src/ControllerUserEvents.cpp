// The local greeting and reminder events on the desktop pet: the bucket follows the signed-in
// user and the selected pet, its entry rules run when the pet appears, and the most important
// ready event plays on the primary pet when the pet is free, then is acknowledged.
#include "app/ApplicationController.h"

#include <QDateTime>

void ApplicationController::activateUserEventContext()
{
    const bool signedIn = m_session.signedIn();
    const QString user = signedIn ? m_session.userId() : QString();
    const QString pet = signedIn ? m_settings.selectedPetId() : QString();
    m_userEventPlayback.activateContext(user, pet);
    m_userEvents.activateContext(user, pet);
}

void ApplicationController::checkEnterUserEvents()
{
    if (!m_session.signedIn() || m_settings.selectedPetId().isEmpty())
        return;
    activateUserEventContext();
    m_userEvents.checkEnterEvents(QDateTime::currentDateTime());
    consumeReadyUserEvent(false);
}

// Priority-2 events play only at an animation boundary of the pet (allowPriorityTwo).
bool ApplicationController::consumeReadyUserEvent(bool allowPriorityTwo)
{
    if (homeSleepActive() || skillPageOpened() || desktopSkillBusy() || m_sessionLocked)
        return false;
    if (!m_session.signedIn() || m_settings.selectedPetId().isEmpty())
        return false;
    activateUserEventContext();
    return m_userEventPlayback.consume(
        m_userEvents, [this](const QString &clip) { return m_runtime.canPlayUserEvent(clip); },
        [this](const QString &clip) { return m_runtime.playUserEvent(clip); }, allowPriorityTwo,
        QDateTime::currentDateTime());
}
