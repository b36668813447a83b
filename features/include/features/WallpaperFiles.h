#pragma once

#include <QString>
#include <QStringList>

#include <features/WallpaperCatalog.h>

// Whether a wallpaper source can be shown: a "qrc:/" or ":/" resource, a file URL or a path
// naming a regular file whose content an image reader accepts.
class WallpaperSourcePolicy
{
public:
    WallpaperSourcePolicy() = delete;

    static bool isUsable(const QString &source);
    static QStringList filterUsable(const QStringList &sources);
    // The local path a source names (resource paths start with ":"), empty when it names none.
    static QString localPath(const QString &source);
};

// Saves a wallpaper image to a file the user chose.
class WallpaperExportService
{
public:
    WallpaperExportService() = delete;

    static constexpr int JpegQuality = 95;

    // PNG for ".png", JPEG (quality 95, transparency flattened onto white) for ".jpg" and
    // ".jpeg"; any other suffix fails. The target is replaced only by a complete file.
    static bool exportAtomically(const QString &sourcePath, const QString &targetPath);
};

// Names of the wallpaper files under the data root.
namespace WallpaperPaths {

// One path segment: percent-encoded except unreserved characters, "." and ".." escaped.
QString safePathSegment(const QString &text);
// "png", "jpg" or "jpeg" from the image URL's suffix, else "jpg".
QString cacheExtension(const QString &imageUrl);
// "<safe wallpaper id>_<kind>_<16 hex digits of the URL's SHA-256>.<extension>".
QString cacheFileName(const pawsel::wallpaper::Wallpaper &wallpaper, bool mobile);
// The part of cacheFileName shared by every version of one image: "<safe id>_<kind>_".
QString cacheFilePrefix(const pawsel::wallpaper::Wallpaper &wallpaper, bool mobile);
// A "#rrggbb" or "#aarrggbb" colour text, "#" added when missing; empty for anything else.
QString validThemeColor(const QString &value);

} // namespace WallpaperPaths
