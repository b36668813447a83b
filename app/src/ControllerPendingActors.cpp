// Operations of the actor family (pet actors, media loading, hit tests and the runtime tick)
// that the core calls before that family has landed. Each one moves to the family's own source
// file when it is built there; remove it here then (and the file with the last one).
#include "app/ApplicationController.h"

void ApplicationController::initializeHomeSleep() {}
void ApplicationController::initializeToyInvitation() {}
void ApplicationController::initializeWellnessTrial() {}
void ApplicationController::initializeSkills() {}
void ApplicationController::initializeAcquisitionSurvey() {}
void ApplicationController::refreshPetMediaPackage() {}
void ApplicationController::runtimeTick() {}
void ApplicationController::updateDesktopWindowHitTests() {}
void ApplicationController::loadCurrentPetAnimation() {}
void ApplicationController::refreshHitTestImages() {}
void ApplicationController::updateToyInvitation(bool) {}
void ApplicationController::updateWellnessEnvironment() {}
void ApplicationController::activateUserEventContext() {}
bool ApplicationController::consumeReadyUserEvent(bool)
{
    return false;
}
void ApplicationController::checkEnterUserEvents() {}

void ApplicationController::setPetPresentationReady(bool ready)
{
    if (ready == m_petPresentationReady)
        return;
    m_petPresentationReady = ready;
    emit petPresentationChanged();
}
