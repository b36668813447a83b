#pragma once

#include <QString>

// Installation-wide start-up flags in "qt_client/app_state.json" under the data root: onboarding
// done, the default start-at-login registration made, the older client's data found at first
// start, and the sign-in history that decides whether a stored session is resumed.
class AppLifecycleState
{
public:
    AppLifecycleState(const QString &dataRoot, const QString &legacyDataRoot);

    bool onboardingCompleted() const { return m_onboardingCompleted; }
    bool startupDefaultInitialized() const { return m_startupDefaultInitialized; }
    bool importedLegacyInstallation() const { return m_importedLegacyInstallation; }
    bool hasSuccessfulLogin() const { return m_hasSuccessfulLogin; }
    bool explicitLogoutRequested() const { return m_explicitLogoutRequested; }
    bool sessionReconnectPreferred() const { return m_sessionReconnectPreferred; }

    void setOnboardingCompleted(bool value) { m_onboardingCompleted = value; }
    void setStartupDefaultInitialized(bool value) { m_startupDefaultInitialized = value; }
    void setHasSuccessfulLogin(bool value) { m_hasSuccessfulLogin = value; }
    void setExplicitLogoutRequested(bool value) { m_explicitLogoutRequested = value; }
    void setSessionReconnectPreferred(bool value) { m_sessionReconnectPreferred = value; }

    QString lastError() const { return m_lastError; }
    // When the last load() could not read the file at all (a link, a folder, no access), which no
    // save replaces either: what is wrong with which file and what to do, in the program's
    // language; lastError() keeps the technical reason. Empty otherwise.
    QString fileRefusal() const { return m_fileRefusal; }
    QString statePath() const;
    // Whether any regular file lies somewhere below the legacy data root.
    bool legacyInstallationExists() const;

    bool load();
    // Sets no error text; callers report a failure with their own.
    bool save() const;

private:
    QString m_dataRoot;
    QString m_legacyDataRoot;
    bool m_onboardingCompleted = false;
    bool m_startupDefaultInitialized = false;
    bool m_importedLegacyInstallation = false;
    bool m_hasSuccessfulLogin = false;
    bool m_explicitLogoutRequested = false;
    bool m_sessionReconnectPreferred = false;
    QString m_lastError;
    QString m_fileRefusal;
};
