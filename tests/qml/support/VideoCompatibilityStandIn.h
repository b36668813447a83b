#pragma once

#include <QObject>

// Stand-in for the software decoding switch published as "Pawsel.Windows" VideoCompatibility:
// keeps the stored value in memory, and a test can make the next saves fail.
class VideoCompatibilityStandIn : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool softwareDecodingEnabled READ softwareDecodingEnabled NOTIFY softwareDecodingEnabledChanged)
    Q_PROPERTY(bool advancedSettingsUnlocked READ advancedSettingsUnlocked WRITE setAdvancedSettingsUnlocked
                   NOTIFY advancedSettingsUnlockedChanged)
    Q_PROPERTY(bool failSaves MEMBER m_failSaves)

public:
    using QObject::QObject;

    bool softwareDecodingEnabled() const { return m_softwareDecodingEnabled; }
    bool advancedSettingsUnlocked() const { return m_advancedSettingsUnlocked; }
    void setAdvancedSettingsUnlocked(bool unlocked)
    {
        if (unlocked == m_advancedSettingsUnlocked)
            return;
        m_advancedSettingsUnlocked = unlocked;
        emit advancedSettingsUnlockedChanged();
    }
    // Like the program's settings: true when the stored value now equals the argument.
    Q_INVOKABLE bool setSoftwareDecodingEnabled(bool enabled)
    {
        if (m_failSaves)
            return enabled == m_softwareDecodingEnabled;
        if (enabled != m_softwareDecodingEnabled) {
            m_softwareDecodingEnabled = enabled;
            emit softwareDecodingEnabledChanged();
        }
        return true;
    }

signals:
    void softwareDecodingEnabledChanged();
    void advancedSettingsUnlockedChanged();

private:
    bool m_softwareDecodingEnabled = false;
    bool m_advancedSettingsUnlocked = false;
    bool m_failSaves = false;
};
