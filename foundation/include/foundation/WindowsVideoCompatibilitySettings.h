#pragma once

#include <QObject>
#include <QString>

// The software video decoding switch, kept in "qt_client/video-compatibility.json" under the
// data root and applied to the process before the multimedia backend starts. Published to QML
// as the singleton "VideoCompatibility".
class WindowsVideoCompatibilitySettings : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool softwareDecodingEnabled READ softwareDecodingEnabled NOTIFY softwareDecodingEnabledChanged)
    Q_PROPERTY(bool advancedSettingsUnlocked READ advancedSettingsUnlocked WRITE setAdvancedSettingsUnlocked
                   NOTIFY advancedSettingsUnlockedChanged)

public:
    explicit WindowsVideoCompatibilitySettings(const QString &dataRoot, QObject *parent = nullptr);

    // Sets QT_FFMPEG_DECODING_HW_DEVICE_TYPES to "," when the stored switch is on; otherwise
    // leaves the environment alone. Must run before any multimedia object exists. Returns the
    // stored switch, for the decoder layer of media backends that do not read that variable.
    static bool applyStartupPolicy(const QString &dataRoot);
    // The stored switch: only a JSON true in a file of at most 4096 bytes counts as on.
    static bool readSoftwareDecoding(const QString &dataRoot);

    bool softwareDecodingEnabled() const { return m_softwareDecodingEnabled; }
    // True when the stored value now equals the argument.
    Q_INVOKABLE bool setSoftwareDecodingEnabled(bool enabled);

    bool advancedSettingsUnlocked() const { return m_advancedSettingsUnlocked; }
    void setAdvancedSettingsUnlocked(bool unlocked);

signals:
    void softwareDecodingEnabledChanged();
    void advancedSettingsUnlockedChanged();

private:
    QString m_dataRoot;
    bool m_softwareDecodingEnabled = false;
    bool m_advancedSettingsUnlocked = false;
};
