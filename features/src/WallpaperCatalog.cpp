/*
 * Turns the wallpaper JSON payloads into Catalog, Theme, Wallpaper and ImageVersion values, and
 * derives the state the library needs from them. Missing or mistyped fields fall back to defaults
 * instead of failing, so any object parses. Catalog::fromJson sorts wallpapers into built-in
 * scenes, base wallpapers, and per-theme groups split by whether any member is still generating.
 * stateSignature and hasGeneratingAsset summarise a parsed catalog. pollIntervalMilliseconds turns
 * that summary into a polling delay.
 */
#include <features/WallpaperCatalog.h>

#include <QJsonArray>
#include <QJsonValue>
#include <QStringList>

#include <cmath>
#include <limits>

namespace pawsel::wallpaper {

namespace {

const QString BuiltinSceneType = QStringLiteral("builtin_scene");
const QString BaseThemeId = QStringLiteral("base_ai");

// Accepts only a JSON number that is finite, whole, and inside the qint32 range. 2560.0 gives
// 2560. 2560.5, 3e9, NaN and the string "2560" all give nullopt, which lets the caller apply its
// own default.
std::optional<qint32> int32Value(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::trunc(number) != number)
        return std::nullopt;
    if (number < double(std::numeric_limits<qint32>::min()) || number > double(std::numeric_limits<qint32>::max()))
        return std::nullopt;
    return static_cast<qint32>(number);
}

// A missing or non-string value reads as an empty string. Whitespace is kept, unlike stringValue.
QString untrimmedString(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : QString();
}

// Fingerprint of one wallpaper for stateSignature. A change in id, either status, or either
// thumbnail changes the entry, for example "w1:ready:generating:t1.png:".
QString wallpaperEntry(const Wallpaper &wallpaper)
{
    return QStringLiteral("%1:%2:%3:%4:%5")
        .arg(wallpaper.wallpaperId, wallpaper.desktop.status, wallpaper.mobile.status,
             wallpaper.desktop.thumbnailImage, wallpaper.mobile.thumbnailImage);
}

bool anyGenerating(const QList<Wallpaper> &wallpapers)
{
    for (const Wallpaper &wallpaper : wallpapers) {
        if (wallpaper.isGenerating())
            return true;
    }
    return false;
}

} // namespace

QString stringValue(const QJsonObject &object, const QString &key)
{
    return untrimmedString(object, key).trimmed();
}

// Every field has a fallback, so an empty object yields a complete image. The status becomes
// "not_generated". The size becomes 2560x1440 with ratio 16:9 for desktop, or 1440x3200 with ratio
// 9:20 when `phone` is set. A width of 2560.5 also falls back, because int32Value rejects it.
ImageVersion ImageVersion::fromJson(const QJsonObject &object, bool phone)
{
    ImageVersion image;
    image.status = stringValue(object, QStringLiteral("status"));
    if (image.status.isEmpty())
        image.status = QStringLiteral("not_generated");
    image.originalImage = stringValue(object, QStringLiteral("original_image"));
    image.thumbnailImage = stringValue(object, QStringLiteral("thumbnail_image"));
    image.width = int32Value(object.value(QStringLiteral("width"))).value_or(phone ? 1440 : 2560);
    image.height = int32Value(object.value(QStringLiteral("height"))).value_or(phone ? 3200 : 1440);
    image.ratio = stringValue(object, QStringLiteral("ratio"));
    if (image.ratio.isEmpty())
        image.ratio = phone ? QStringLiteral("9:20") : QStringLiteral("16:9");
    return image;
}

// A "ready" status with no original image reference still counts as not ready, since there is
// nothing to download.
bool ImageVersion::isReady() const
{
    return status == QLatin1String("ready") && !originalImage.isEmpty();
}

bool ImageVersion::isGenerating() const
{
    return status == QLatin1String("generating");
}

// The identifiers are kept untrimmed, unlike the Theme and Catalog fields. A missing "images"
// object, or a missing side within it, gets the ImageVersion defaults.
Wallpaper Wallpaper::fromJson(const QJsonObject &object)
{
    Wallpaper wallpaper;
    wallpaper.wallpaperId = untrimmedString(object, QStringLiteral("wallpaper_id"));
    wallpaper.templateId = untrimmedString(object, QStringLiteral("template_id"));
    wallpaper.themeId = untrimmedString(object, QStringLiteral("theme_id"));
    wallpaper.wallpaperType = untrimmedString(object, QStringLiteral("wallpaper_type"));
    const QJsonObject images = object.value(QStringLiteral("images")).toObject();
    wallpaper.desktop = ImageVersion::fromJson(images.value(QStringLiteral("desktop")).toObject(), false);
    wallpaper.mobile = ImageVersion::fromJson(images.value(QStringLiteral("mobile")).toObject(), true);
    return wallpaper;
}

bool Wallpaper::isGenerating() const
{
    return desktop.isGenerating() || mobile.isGenerating();
}

Theme Theme::fromJson(const QJsonObject &object)
{
    Theme theme;
    theme.themeId = stringValue(object, QStringLiteral("theme_id"));
    theme.themeName = stringValue(object, QStringLiteral("theme_name"));
    theme.description = stringValue(object, QStringLiteral("description"));
    theme.introLabel = stringValue(object, QStringLiteral("intro_label"));
    theme.backgroundColorTop = stringValue(object, QStringLiteral("background_color_top"));
    theme.backgroundColorBottom = stringValue(object, QStringLiteral("background_color_bottom"));
    // An empty or blank colour leaves whatever default the Theme type already holds.
    const QString textColor = stringValue(object, QStringLiteral("foreground_text_color"));
    if (!textColor.isEmpty())
        theme.foregroundTextColor = textColor;
    const QJsonValue opacity = object.value(QStringLiteral("foreground_text_opacity"));
    // Opacity is taken only as a finite number in [0, 1]. A value like 1.5, -0.1 or a string keeps
    // the default.
    if (opacity.isDouble()) {
        const double value = opacity.toDouble();
        if (std::isfinite(value) && value >= 0.0 && value <= 1.0)
            theme.foregroundTextOpacity = value;
    }
    theme.generationStatus = stringValue(object, QStringLiteral("generation_status"));
    const QJsonArray wallpapers = object.value(QStringLiteral("wallpapers")).toArray();
    theme.wallpapers.reserve(wallpapers.size());
    // Non-object array elements are skipped, so a malformed entry cannot produce an empty
    // wallpaper.
    for (const QJsonValue &element : wallpapers) {
        if (element.isObject())
            theme.wallpapers.append(Wallpaper::fromJson(element.toObject()));
    }
    return theme;
}

// A theme counts as generating if its own status says so or if any of its wallpapers is
// generating.
bool Theme::isGenerating() const
{
    return generationStatus == QLatin1String("generating") || anyGenerating(wallpapers);
}

// An empty current_theme object is treated as no theme. Each wallpaper goes to exactly one list. A
// trimmed type of "builtin_scene" goes to the built-in scenes. An empty theme_id or "base_ai" goes
// to the base wallpapers. Anything else is grouped by theme_id in order of first appearance. Each
// group is then appended whole to the generating or finished list. For example, [A1, B1, A2] with
// B1 generating gives finished [A1, A2] and generating [B1].
Catalog Catalog::fromJson(const QJsonObject &object)
{
    Catalog catalog;
    catalog.petId = stringValue(object, QStringLiteral("pet_id"));
    const QJsonValue theme = object.value(QStringLiteral("current_theme"));
    if (theme.isObject() && !theme.toObject().isEmpty())
        catalog.currentTheme = Theme::fromJson(theme.toObject());

    QStringList groupOrder;
    QHash<QString, QList<Wallpaper>> groups;
    const QJsonArray wallpapers = object.value(QStringLiteral("wallpapers")).toArray();
    for (const QJsonValue &element : wallpapers) {
        if (!element.isObject())
            continue;
        const QJsonObject item = element.toObject();
        if (stringValue(item, QStringLiteral("wallpaper_type")) == BuiltinSceneType) {
            catalog.builtinSceneWallpapers.append(Wallpaper::fromJson(item));
            continue;
        }
        Wallpaper wallpaper = Wallpaper::fromJson(item);
        const QString key = stringValue(item, QStringLiteral("theme_id"));
        if (key.isEmpty() || key == BaseThemeId) {
            catalog.baseWallpapers.append(std::move(wallpaper));
            continue;
        }
        if (!groups.contains(key))
            groupOrder.append(key);
        groups[key].append(std::move(wallpaper));
    }
    for (const QString &key : std::as_const(groupOrder)) {
        // The key was recorded when its group was created, so this lookup always finds an existing
        // entry.
        const QList<Wallpaper> &group = groups[key];
        if (anyGenerating(group))
            catalog.generatingThemeWallpapers.append(group);
        else
            catalog.finishedThemeWallpapers.append(group);
    }
    return catalog;
}

// Checks the current theme and all four wallpaper lists, so one generating image anywhere keeps
// the catalog in the generating state.
bool Catalog::hasGeneratingAsset() const
{
    if (currentTheme && currentTheme->isGenerating())
        return true;
    return anyGenerating(finishedThemeWallpapers) || anyGenerating(generatingThemeWallpapers)
        || anyGenerating(builtinSceneWallpapers) || anyGenerating(baseWallpapers);
}

// Builds one string that changes whenever any visible theme text, colour, status or wallpaper
// fingerprint changes. Callers can detect change with a single comparison. Opacity is written with
// 16 significant digits, so small changes still alter the signature. The lists are always visited
// in the same fixed order.
QString Catalog::stateSignature() const
{
    QStringList entries;
    if (currentTheme) {
        const Theme &theme = *currentTheme;
        entries.append(QStringLiteral("theme:%1:%2:%3:%4:%5:%6:%7:%8:%9")
                           .arg(theme.themeId, theme.generationStatus, theme.themeName, theme.description,
                                theme.introLabel, theme.backgroundColorTop, theme.backgroundColorBottom,
                                theme.foregroundTextColor, QString::number(theme.foregroundTextOpacity, 'g', 16)));
        for (const Wallpaper &wallpaper : theme.wallpapers)
            entries.append(wallpaperEntry(wallpaper));
    }
    for (const QList<Wallpaper> *list :
         {&finishedThemeWallpapers, &generatingThemeWallpapers, &builtinSceneWallpapers, &baseWallpapers}) {
        for (const Wallpaper &wallpaper : *list)
            entries.append(wallpaperEntry(wallpaper));
    }
    return entries.join(QLatin1Char('|'));
}

// No polling while nothing is generating. Otherwise it polls every 5 s for the first two minutes
// since the last change, then every 30 s. For example, an elapsed 119999 gives 5000 and 120000
// gives 30000.
int pollIntervalMilliseconds(bool generating, qint64 elapsedMs)
{
    if (!generating)
        return 0;
    return elapsedMs < 120000 ? 5000 : 30000;
}

} // namespace pawsel::wallpaper
