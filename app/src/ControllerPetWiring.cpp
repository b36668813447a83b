// The pet family's connections: the pet service's answers, its timers and the selected pet.
#include "app/ApplicationController.h"

// Each connect here adds a connection, so calling this twice would make every timer tick and
// service answer run its handler twice.
void ApplicationController::connectPetServices()
{
    connect(&m_generationPollTimer, &QTimer::timeout, this, &ApplicationController::retryGenerationPoll);
    // Both the periodic reconciliation timer and the catalog retry timer lead to the same
    // reconciliation request.
    connect(&m_petReconciliationTimer, &QTimer::timeout, this, &ApplicationController::requestPetReconciliation);
    connect(&m_petCatalogRetryTimer, &QTimer::timeout, this, &ApplicationController::requestPetReconciliation);
    // These four timers fire once for each start. Their handlers decide whether to start them
    // again.
    for (QTimer *timer : {&m_petResourceDeferTimer, &m_petResourceRetryTimer, &m_petResourceRefetchTimer,
                          &m_transformationSafetyTimer})
        timer->setSingleShot(true);
    connect(&m_petResourceDeferTimer, &QTimer::timeout, this, &ApplicationController::resumeDeferredPetResourceSync);
    connect(&m_petResourceRetryTimer, &QTimer::timeout, this, &ApplicationController::runPetResourceRetry);
    connect(&m_petResourceRefetchTimer, &QTimer::timeout, this, &ApplicationController::refetchFailedPetResources);
    connect(&m_transformationSafetyTimer, &QTimer::timeout, this,
            &ApplicationController::expirePetTransformationCountdown);
    connect(&m_petSharePollTimer, &QTimer::timeout, this, &ApplicationController::pollPetShare);
    // The bubble drives the transformation countdown: its end shows the pet, and each state change
    // rechecks the countdown.
    connect(&m_bubble, &BubbleModel::countdownFinished, this, &ApplicationController::finishPetTransformationCountdown);
    connect(&m_bubble, &BubbleModel::stateChanged, this, &ApplicationController::checkPetTransformationCountdown);

    connect(&m_petApi, &PetApiService::petListFetched, this, &ApplicationController::handlePetListFetched);
    connect(&m_petApi, &PetApiService::petDetailFetched, this, &ApplicationController::handlePetDetailFetched);
    connect(&m_petApi, &PetApiService::petDetailFailed, this, &ApplicationController::handlePetDetailFailed);
    connect(&m_petApi, &PetApiService::petUpdated, this, &ApplicationController::handlePetUpdated);
    connect(&m_petApi, &PetApiService::avatarStartChanged, this, &ApplicationController::handleAvatarStarted);
    connect(&m_petApi, &PetApiService::generationChanged, this, &ApplicationController::handleGenerationUpdate);
    connect(&m_petApi, &PetApiService::downloadFinished, this,
            &ApplicationController::handlePetResourceDownloadFinished);
    connect(&m_petApi, &PetApiService::recognitionChanged, this, &ApplicationController::handleRecognitionReady);
    connect(&m_petApi, &PetApiService::uploadFinished, this, &ApplicationController::handleReferenceUploaded);
    connect(&m_petApi, &PetApiService::petShareCreated, this, &ApplicationController::handlePetShareCreated);
    connect(&m_petApi, &PetApiService::petShareFetched, this, &ApplicationController::handlePetShareFetched);
    connect(&m_petApi, &PetApiService::operationFailed, this, &ApplicationController::handlePetOperationFailed);
    // connectPersistence also connects this signal to handleSelectedPetChanged, so one change of
    // the selected pet runs both handlers.
    connect(&m_settings, &AppSettings::selectedPetIdChanged, this, &ApplicationController::handleSelectedPetIdChanged);
    connectOptionalPetResources();
}
