/*
 * Records wallpaper analytics events through an injected Recorder. It attaches the user id from a
 * provider supplied at construction. Each public method fixes an event name and its fields. The
 * ones tied to a wallpaper start from wallpaperFields, built from the QVariantMap item, and then
 * add their extras. Every event passes through record, which drops it when no recorder is set or
 * no user is signed in. Static helpers supply the platform, the normalised frequency and the
 * primary screen ratio.
 */
#include <features/WallpaperEventReporter.h>

#include <QGuiApplication>
#include <QScreen>

#include <cmath>
#include <numeric>

namespace {

QString resultText(bool success)
{
    return success ? QStringLiteral("success") : QStringLiteral("failure");
}

} // namespace

WallpaperEventReporter::WallpaperEventReporter(UserIdProvider userIdProvider)
    : m_userIdProvider(std::move(userIdProvider))
{
}

void WallpaperEventReporter::setRecorder(Recorder recorder)
{
    m_recorder = std::move(recorder);
}

// Events are dropped, not queued, when there is no recorder or when the provider yields a blank
// id. The uid is inserted last, so it replaces any "uid" already in the fields.
void WallpaperEventReporter::record(const QString &name, QJsonObject fields) const
{
    const QString userId = m_userIdProvider ? m_userIdProvider().trimmed() : QString();
    if (!m_recorder || userId.isEmpty())
        return;
    fields.insert(QStringLiteral("uid"), userId);
    m_recorder(name, fields);
}

// Maps the item's camelCase keys to the event's snake_case fields. A missing key becomes an empty
// string, so the event always carries the same five fields.
QJsonObject WallpaperEventReporter::wallpaperFields(const QString &petId, const QVariantMap &item)
{
    return {
        {QStringLiteral("pet_id"), petId},
        {QStringLiteral("wallpaper_id"), item.value(QStringLiteral("wallpaperId")).toString()},
        {QStringLiteral("wallpaper_type"), item.value(QStringLiteral("wallpaperType")).toString()},
        {QStringLiteral("template_id"), item.value(QStringLiteral("templateId")).toString()},
        {QStringLiteral("theme_id"), item.value(QStringLiteral("themeId")).toString()},
    };
}

// Extra fields are inserted after the base ones, so an extra with the same key overrides it.
void WallpaperEventReporter::recordWallpaper(const QString &name, const QString &petId, const QVariantMap &item,
                                             const QJsonObject &extra) const
{
    QJsonObject fields = wallpaperFields(petId, item);
    for (auto it = extra.begin(); it != extra.end(); ++it)
        fields.insert(it.key(), it.value());
    record(name, fields);
}

void WallpaperEventReporter::autoToggle(const QString &petId, bool enabled, const QString &frequency) const
{
    record(QStringLiteral("wallpaper_auto_toggle"), {
                                                        {QStringLiteral("pet_id"), petId},
                                                        {QStringLiteral("enabled"), enabled},
                                                        {QStringLiteral("frequency"), normalizedFrequency(frequency)},
                                                        {QStringLiteral("platform"), platformName()},
                                                    });
}

void WallpaperEventReporter::pageView(const QString &petId, bool hasCustomPet, int readyCount, const QString &themeId,
                                      const QString &source) const
{
    record(QStringLiteral("wallpaper_page_view"), {
                                                      {QStringLiteral("pet_id"), petId},
                                                      {QStringLiteral("has_custom_pet"), hasCustomPet},
                                                      {QStringLiteral("ready_count"), readyCount},
                                                      {QStringLiteral("theme_id"), themeId},
                                                      {QStringLiteral("source"), source.trimmed()},
                                                  });
}

void WallpaperEventReporter::selected(const QString &petId, const QVariantMap &item, int sourcePosition) const
{
    // Negative positions are clamped, so -1 is reported as 0.
    recordWallpaper(QStringLiteral("wallpaper_select"), petId, item,
                    {{QStringLiteral("source_position"), std::max(sourcePosition, 0)}});
}

void WallpaperEventReporter::setDesktop(const QString &petId, const QVariantMap &item, bool success) const
{
    recordWallpaper(QStringLiteral("wallpaper_set_desktop"), petId, item,
                    {{QStringLiteral("result"), resultText(success)},
                     {QStringLiteral("screen_ratio"), primaryScreenRatio()}});
}

void WallpaperEventReporter::download(const QString &petId, const QVariantMap &item, const QString &targetDevice,
                                      bool success) const
{
    recordWallpaper(QStringLiteral("wallpaper_download"), petId, item,
                    {{QStringLiteral("target_device"), targetDevice}, {QStringLiteral("result"), resultText(success)}});
}

// The output size and ratio are fixed values. They match the phone defaults that ImageVersion
// uses.
void WallpaperEventReporter::mobileGenerate(const QString &petId, const QVariantMap &item, bool success) const
{
    recordWallpaper(QStringLiteral("wallpaper_mobile_generate"), petId, item,
                    {{QStringLiteral("output_size"), QStringLiteral("1440x3200")},
                     {QStringLiteral("device_ratio"), QStringLiteral("9:20")},
                     {QStringLiteral("result"), resultText(success)}});
}

void WallpaperEventReporter::autoChange(const QString &petId, const QVariantMap &item, const QString &frequency,
                                        bool success) const
{
    recordWallpaper(QStringLiteral("wallpaper_auto_change"), petId, item,
                    {{QStringLiteral("frequency"), normalizedFrequency(frequency)},
                     {QStringLiteral("result"), resultText(success)}});
}

QString WallpaperEventReporter::platformName()
{
    return QStringLiteral("win");
}

// Trims and lowercases, then maps "startup" to "on_launch". For example " Startup " gives
// "on_launch" and "Daily" gives "daily".
QString WallpaperEventReporter::normalizedFrequency(const QString &frequency)
{
    const QString text = frequency.trimmed().toLower();
    return text == QLatin1String("startup") ? QStringLiteral("on_launch") : text;
}

QString WallpaperEventReporter::screenRatio(int width, int height)
{
    if (width <= 0 || height <= 0)
        return QStringLiteral("unknown");
    const double r = double(width) / double(height);
    static const struct
    {
        int w;
        int h;
    } known[] = {{16, 9}, {16, 10}, {3, 2}, {4, 3}, {5, 4}, {21, 9}};
    for (const auto &ratio : known) {
        if (std::abs(r - double(ratio.w) / double(ratio.h)) < 0.01)
            return QStringLiteral("%1:%2").arg(ratio.w).arg(ratio.h);
    }
    const int divisor = std::gcd(width, height);
    return QStringLiteral("%1:%2").arg(width / divisor).arg(height / divisor);
}

// Queries the screen only when the running application is a QGuiApplication. Under a plain
// QCoreApplication, or with no application at all, the result is "unknown".
QString WallpaperEventReporter::primaryScreenRatio()
{
    const QScreen *screen = qobject_cast<QGuiApplication *>(QCoreApplication::instance())
        ? QGuiApplication::primaryScreen()
        : nullptr;
    if (!screen)
        return QStringLiteral("unknown");
    const QRect geometry = screen->geometry();
    return screenRatio(geometry.width(), geometry.height());
}
