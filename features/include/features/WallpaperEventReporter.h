#pragma once

#include <QJsonObject>
#include <QString>
#include <QVariantMap>

#include <functional>

// Turns what the user does with wallpapers into analytics events for the installed recorder.
// Every event carries "uid"; an event without a signed-in user or without a recorder is dropped.
class WallpaperEventReporter
{
public:
    using UserIdProvider = std::function<QString()>;
    using Recorder = std::function<void(const QString &name, const QJsonObject &fields)>;

    explicit WallpaperEventReporter(UserIdProvider userIdProvider = {});

    void setRecorder(Recorder recorder);
    void record(const QString &name, QJsonObject fields) const;
    void recordWallpaper(const QString &name, const QString &petId, const QVariantMap &item,
                         const QJsonObject &extra) const;

    void autoToggle(const QString &petId, bool enabled, const QString &frequency) const;
    void pageView(const QString &petId, bool hasCustomPet, int readyCount, const QString &themeId,
                  const QString &source) const;
    void selected(const QString &petId, const QVariantMap &item, int sourcePosition) const;
    void setDesktop(const QString &petId, const QVariantMap &item, bool success) const;
    void download(const QString &petId, const QVariantMap &item, const QString &targetDevice, bool success) const;
    void mobileGenerate(const QString &petId, const QVariantMap &item, bool success) const;
    void autoChange(const QString &petId, const QVariantMap &item, const QString &frequency, bool success) const;

    static QJsonObject wallpaperFields(const QString &petId, const QVariantMap &item);
    static QString platformName();
    static QString normalizedFrequency(const QString &frequency);
    static QString primaryScreenRatio();
    // The ratio text of a width and height in device-independent pixels ("unknown" for sizes
    // of 0 or less).
    static QString screenRatio(int width, int height);

private:
    UserIdProvider m_userIdProvider;
    Recorder m_recorder;
};
