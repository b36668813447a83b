#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// The backend's wallpaper catalog of one pet as plain values. Every reader takes any JSON
// object: a missing or malformed member gives that member's default.
namespace pawsel::wallpaper {

struct ImageVersion
{
    QString status = QStringLiteral("not_generated");
    QString originalImage;
    QString thumbnailImage;
    qint32 width = 0;
    qint32 height = 0;
    QString ratio;

    // phone selects the defaults of the phone image (1440 x 3200, "9:20") over the desktop
    // image's (2560 x 1440, "16:9").
    static ImageVersion fromJson(const QJsonObject &object, bool phone);
    // "ready" with an image reference.
    bool isReady() const;
    bool isGenerating() const;

    bool operator==(const ImageVersion &) const = default;
};

struct Wallpaper
{
    QString wallpaperId;
    QString templateId;
    QString themeId;
    QString wallpaperType;
    ImageVersion desktop;
    ImageVersion mobile;

    static Wallpaper fromJson(const QJsonObject &object);
    bool isGenerating() const;

    bool operator==(const Wallpaper &) const = default;
};

struct Theme
{
    QString themeId;
    QString themeName;
    QString description;
    QString introLabel;
    QString backgroundColorTop;
    QString backgroundColorBottom;
    QString foregroundTextColor = QStringLiteral("#ffffff");
    double foregroundTextOpacity = 1.0;
    QString generationStatus;
    QList<Wallpaper> wallpapers;

    static Theme fromJson(const QJsonObject &object);
    bool isGenerating() const;

    bool operator==(const Theme &) const = default;
};

struct Catalog
{
    QString petId;
    std::optional<Theme> currentTheme;
    QList<Wallpaper> finishedThemeWallpapers;
    QList<Wallpaper> generatingThemeWallpapers;
    QList<Wallpaper> builtinSceneWallpapers;
    QList<Wallpaper> baseWallpapers;

    static Catalog fromJson(const QJsonObject &object);
    bool hasGeneratingAsset() const;
    // A text that changes whenever something the library shows changes; compared, never parsed.
    QString stateSignature() const;

    bool operator==(const Catalog &) const = default;
};

// Milliseconds until the next catalog poll: 0 (no poll) when nothing generates, 5000 during the
// first two minutes after the catalog last changed, 30000 after.
int pollIntervalMilliseconds(bool generating, qint64 elapsedMs);

// A trimmed JSON string member; anything else reads as empty.
QString stringValue(const QJsonObject &object, const QString &key);

} // namespace pawsel::wallpaper
