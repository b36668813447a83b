/*
 * Keeps one saved switch, whether video is decoded in software, in a small JSON file under the
 * data root's qt_client folder. The constructor and the static applyStartupPolicy both read it,
 * and applyStartupPolicy, when the switch is on, sets an environment variable for Qt's FFmpeg
 * backend.
 */
#include <foundation/WindowsVideoCompatibilitySettings.h>

#include <foundation/DataRootPaths.h>

#include "StateFileIo.h"

#include <QDir>

using namespace pawsel;

namespace {

constexpr qint64 MaxFileBytes = 4096;

QString settingsPath(const QString &dataRoot)
{
    return QDir(dataRoot).filePath(QStringLiteral("qt_client/video-compatibility.json"));
}

} // namespace

WindowsVideoCompatibilitySettings::WindowsVideoCompatibilitySettings(const QString &dataRoot, QObject *parent)
    : QObject(parent), m_dataRoot(dataRoot), m_softwareDecodingEnabled(readSoftwareDecoding(dataRoot))
{
}

bool WindowsVideoCompatibilitySettings::readSoftwareDecoding(const QString &dataRoot)
{
    const statefile::ReadResult file = statefile::readObject(settingsPath(dataRoot), MaxFileBytes);
    // Any status other than Ok falls back to false, so a missing or unreadable file means hardware
    // decoding.
    if (file.status != statefile::ReadStatus::Ok)
        return false;
    const QJsonValue value = file.object.value(QStringLiteral("software_video_decoding"));
    // A value that is not a JSON boolean, such as the string "true", also reads as false.
    return value.isBool() && value.toBool();
}

bool WindowsVideoCompatibilitySettings::applyStartupPolicy(const QString &dataRoot)
{
    const bool software = readSoftwareDecoding(dataRoot);
    if (software)
        qputenv("QT_FFMPEG_DECODING_HW_DEVICE_TYPES", ",");
    return software;
}

bool WindowsVideoCompatibilitySettings::setSoftwareDecodingEnabled(bool enabled)
{
    // An unchanged value returns success without touching the file or emitting.
    if (enabled == m_softwareDecodingEnabled)
        return true;
    if (!pawsel::makeDataFolder(QDir(m_dataRoot).filePath(QStringLiteral("qt_client"))))
        return false;
    const QJsonObject object{{QStringLiteral("software_video_decoding"), enabled}};
    // The field and the signal change only after the write succeeds, so a failed write leaves the
    // object matching the file.
    if (!statefile::writeAtomically(settingsPath(m_dataRoot), statefile::compactJson(object), nullptr))
        return false;
    m_softwareDecodingEnabled = enabled;
    emit softwareDecodingEnabledChanged();
    return true;
}

void WindowsVideoCompatibilitySettings::setAdvancedSettingsUnlocked(bool unlocked)
{
    if (unlocked == m_advancedSettingsUnlocked)
        return;
    m_advancedSettingsUnlocked = unlocked;
    emit advancedSettingsUnlockedChanged();
}
