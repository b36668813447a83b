// Operations of the activity wirings (toy invitation, acquisition survey, wellness, home sleep,
// skills, user events) that the core calls before those wirings are built. Each one moves to its
// family's own source file when it is built there; remove it here then (and the file with the
// last one).
#include "app/ApplicationController.h"

void ApplicationController::initializeHomeSleep() {}
void ApplicationController::initializeSkills() {}
bool ApplicationController::homeSleepActive() const
{
    return false;
}
QString ApplicationController::homeSleepPhase() const
{
    return {};
}
bool ApplicationController::skillPageOpened() const
{
    return false;
}
bool ApplicationController::desktopSkillBusy() const
{
    return false;
}
