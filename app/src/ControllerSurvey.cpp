// The acquisition survey after a sign-in: it starts when the sign-in succeeds, its answers go to
// analytics under the signed-in user, and when it ends the panel shows the page the sign-in
// wanted (submitted or skipped) or the page the user came from (dismissed). A change of account
// drops it.
#include "app/ApplicationController.h"

void ApplicationController::initializeAcquisitionSurvey()
{
    connect(&m_navigation, &NavigationModel::currentRouteChanged, this, [this] {
        const NavigationModel::Route route = m_navigation.currentRoute();
        if (route != NavigationModel::Route::Account && route != NavigationModel::Route::AcquisitionSurvey)
            m_surveyReturnRoute = route;
    });
    connect(&m_auth, &AuthFacade::loginSucceeded, this, [this] {
        m_routeAfterSurvey.reset();
        m_acquisitionSurvey.beginRegistration(m_session.userId(), m_session.isNewUser());
    });
    // Connected before the settings persistence records the new user (see handleSurveySessionChanged).
    connect(&m_session, &SessionModel::sessionChanged, this, &ApplicationController::handleSurveySessionChanged);
    connect(&m_acquisitionSurvey, &AcquisitionSurveyModel::submissionReady, this,
            [this](const QString &userId, const QJsonObject &fields) {
                if (!m_runtimeConfig.analyticsSuppressed)
                    m_analytics.recordForUser(QStringLiteral("acquisition_survey_submit"), fields, userId);
            });
    connect(&m_acquisitionSurvey, &AcquisitionSurveyModel::finished, this,
            &ApplicationController::finishAcquisitionSurvey);
}

// Runs before the persistence applies the new session, so m_lastSessionUserId is still the user
// applied last: a token refresh of that user keeps the survey.
void ApplicationController::handleSurveySessionChanged()
{
    const bool signedIn = m_session.signedIn();
    if (signedIn && m_session.userId() == m_lastSessionUserId)
        return;
    m_acquisitionSurvey.reset();
    m_routeAfterSurvey.reset();
    if (m_navigation.currentRoute() == NavigationModel::Route::AcquisitionSurvey)
        m_navigation.navigate(signedIn ? NavigationModel::Route::Pet : NavigationModel::Route::Onboarding);
}

void ApplicationController::finishAcquisitionSurvey(AcquisitionSurveyModel::Outcome outcome)
{
    if (!m_session.signedIn() || !m_routeAfterSurvey)
        return;
    const NavigationModel::Route after = *std::exchange(m_routeAfterSurvey, std::nullopt);
    m_navigation.navigate(outcome == AcquisitionSurveyModel::Outcome::Dismissed ? m_surveyReturnRoute : after);
}
