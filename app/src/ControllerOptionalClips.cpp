// The selected pet's optional action clips: a second resource coordinator that always gives way
// to the required one.
#include "app/ApplicationController.h"

void ApplicationController::checkOptionalPetResources(const PetInfo &) {}

void ApplicationController::preemptOptionalPetResourceSync()
{
    cancelOptionalPetResourceOperations();
}

void ApplicationController::cancelOptionalPetResourceOperations()
{
    if (m_optionalPetResourceSync.inFlight())
        m_petApi.cancelDownload();
    m_optionalPetResourceSync.cancel();
}

bool ApplicationController::handleOptionalPetResourceDownloadFailure(const QString &)
{
    return false;
}

void ApplicationController::handleOptionalPetResourceDownloadFinished(const QString &fileName,
                                                                      const QString &temporaryPath)
{
    m_optionalPetResourceSync.acceptDownload(fileName, temporaryPath, false);
}
