// What the pet family needs of families that have not landed yet (the panel's post-login
// navigation, sharing, skills). Each one moves to its family's source file when that family is
// built; remove it here then (and the file with the last one).
#include "app/ApplicationController.h"

// The optional-clip poll pointed at a user and pet (the optional clips family builds it).
void ApplicationController::pollOptionalActionsFor(const QString &, const QString &) {}
