// The acquisition survey after a sign-in: which page follows it, what ends it, and its answers in
// the analytics queue. A real controller that starts signed out with a panel window; the sign-in
// is the session the sign-in service would store, followed by its success signal.
#include "ControllerActivityFixture.h"

#include <QApplication>
#include <QSignalSpy>
#include <QWindow>

using namespace activityfixture;

namespace {

using Route = NavigationModel::Route;

ApplicationRuntimeConfig signedOutConfig(const DesktopFacts *facts, const QString &autostart)
{
    ApplicationRuntimeConfig config = offlineConfig(facts, autostart);
    config.sessionSnapshot = QJsonObject();
    return config;
}

QJsonObject newUserSession(const QString &user, const QString &token = QStringLiteral("a-1"))
{
    return {{QStringLiteral("user_id"), user},
            {QStringLiteral("access_token"), token},
            {QStringLiteral("refresh_token"), QStringLiteral("r-1")},
            {QStringLiteral("is_new_user"), true}};
}

} // namespace

class ControllerActivitiesTest : public QObject
{
    Q_OBJECT

private:
    DesktopFacts m_facts;
    std::unique_ptr<QTemporaryDir> m_data;
    std::unique_ptr<ApplicationController> m_controller;
    std::unique_ptr<QWindow> m_panel;

    ApplicationController &controller() { return *m_controller; }
    NavigationModel &navigation() { return *controller().navigation(); }
    AcquisitionSurveyModel &survey() { return controller().m_acquisitionSurvey; }

    // A new user signs in from the account page; the first catalog has no pet, so the page after
    // the sign-in is the generation page. The survey shows first.
    void signInNewUser()
    {
        navigation().navigate(Route::Account);
        controller().m_postLoginRoute = Route::Settings;
        QVERIFY(controller().session().restore(newUserSession(QStringLiteral("u-1"))));
        emit controller().m_auth.loginSucceeded();
        QVERIFY(survey().active());
        controller().completePostLoginPetFetch(PetInfo());
        QTRY_COMPARE(navigation().currentRoute(), Route::AcquisitionSurvey);
        QVERIFY(controller().m_routeAfterSurvey.has_value());
    }

private slots:
    void init()
    {
        m_data = std::make_unique<QTemporaryDir>();
        m_controller = std::make_unique<ApplicationController>(
            m_data->path(), m_data->path(), signedOutConfig(&m_facts, m_data->filePath(QStringLiteral("autostart"))),
            nullptr, nullptr);
        QVERIFY(!controller().session().signedIn());
        m_panel = std::make_unique<QWindow>();
        controller().m_panelWindow = m_panel.get();
        controller().analytics().start(false);
    }

    void cleanup()
    {
        m_controller.reset();
        m_panel.reset();
        m_data.reset();
    }

    // Where the panel goes when the survey ends: back to the page the sign-in started from when it
    // is dismissed, on to the page after the sign-in when it is answered or skipped.
    void pageAfterTheSurvey_data()
    {
        QTest::addColumn<int>("outcome");
        QTest::addColumn<int>("route");
        QTest::newRow("submitted") << int(AcquisitionSurveyModel::Outcome::Submitted) << int(Route::Generation);
        QTest::newRow("skipped") << int(AcquisitionSurveyModel::Outcome::Skipped) << int(Route::Generation);
        QTest::newRow("dismissed") << int(AcquisitionSurveyModel::Outcome::Dismissed) << int(Route::Settings);
    }

    void pageAfterTheSurvey()
    {
        QFETCH(int, outcome);
        QFETCH(int, route);
        navigation().navigate(Route::Settings);
        signInNewUser();
        switch (AcquisitionSurveyModel::Outcome(outcome)) {
        case AcquisitionSurveyModel::Outcome::Submitted:
            survey().selectSource(*AcquisitionSurveyModel::sourceCodes().cbegin());
            survey().submit();
            QCOMPARE(queuedEvents(controller().analytics(), QStringLiteral("acquisition_survey_submit")), 1);
            break;
        case AcquisitionSurveyModel::Outcome::Skipped:
            survey().skip();
            break;
        case AcquisitionSurveyModel::Outcome::Dismissed:
            survey().dismiss();
            break;
        }
        QCOMPARE(int(navigation().currentRoute()), route);
        QVERIFY(!controller().m_routeAfterSurvey);
    }

    // On a first run nothing was shown before the sign-in: a dismissed survey shows onboarding.
    void firstRunDismissShowsOnboarding()
    {
        signInNewUser();
        survey().dismiss();
        QCOMPARE(navigation().currentRoute(), Route::Onboarding);
    }

    // Signing out while the survey shows drops it and shows onboarding.
    void signOutDropsTheSurvey()
    {
        signInNewUser();
        controller().session().clear();
        QVERIFY(!survey().active());
        QVERIFY(!controller().m_routeAfterSurvey);
        QCOMPARE(navigation().currentRoute(), Route::Onboarding);
    }

    // New tokens for the same user leave the shown survey alone; another user drops it.
    void sessionRefreshKeepsTheSurvey()
    {
        signInNewUser();
        QVERIFY(controller().session().restore(newUserSession(QStringLiteral("u-1"), QStringLiteral("a-2"))));
        QVERIFY(survey().active());
        QCOMPARE(navigation().currentRoute(), Route::AcquisitionSurvey);

        QVERIFY(controller().session().restore(newUserSession(QStringLiteral("u-2"))));
        QVERIFY(!survey().active());
        QCOMPARE(navigation().currentRoute(), Route::Pet);
        // Nothing waits for a survey that is gone.
        survey().dismiss();
        QCOMPARE(navigation().currentRoute(), Route::Pet);
    }

    // A user who is not new sees no survey: the page after the sign-in opens at once.
    void knownUserGoesStraightOn()
    {
        navigation().navigate(Route::Account);
        controller().m_postLoginRoute = Route::Settings;
        QJsonObject session = newUserSession(QStringLiteral("u-1"));
        session.insert(QStringLiteral("is_new_user"), false);
        QVERIFY(controller().session().restore(session));
        emit controller().m_auth.loginSucceeded();
        QVERIFY(!survey().active());
        PetInfo pet;
        pet.id = QStringLiteral("p-1");
        controller().completePostLoginPetFetch(pet);
        QTRY_COMPARE(navigation().currentRoute(), Route::Settings);
    }
};

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    ControllerActivitiesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_controller_survey.moc"
