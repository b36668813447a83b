/*
 * Decides which wallpaper sources resolve to readable local images. It also writes an image out as
 * PNG or JPEG so that the target file only changes once the whole image is written, and builds
 * cache file names and theme colour strings. localPath turns a source string into a filesystem
 * path or a Qt resource path, and isUsable and filterUsable build on it. The cache-name helpers
 * join a storage-safe segment of the wallpaper id, the desktop or mobile variant, and a short hash
 * of that variant's image URL.
 */
#include <features/WallpaperFiles.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>

#include <foundation/AppSettings.h>
#include <foundation/DataRootPaths.h>
#include <foundation/SafeFiles.h>

QString WallpaperSourcePolicy::localPath(const QString &source)
{
    const QString text = source.trimmed();
    // A "qrc:/dir/a.png" URL becomes the resource path ":/dir/a.png", with percent escapes
    // decoded.
    if (text.startsWith(QLatin1String("qrc:/")))
        return QLatin1Char(':') + QUrl(text).path(QUrl::FullyDecoded);
    if (text.startsWith(QLatin1String(":/")))
        return text;
    if (QDir::isRelativePath(text)) {
        const QUrl url(text);
        if (url.isLocalFile())
            return url.toLocalFile();
        if (!url.scheme().isEmpty())
            return QString();
        return text;
    }
    return text;
}

bool WallpaperSourcePolicy::isUsable(const QString &source)
{
    const QString path = localPath(source);
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return false;
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    if (!reader.canRead())
        return false;
    // A reader that cannot tell the size without decoding returns an invalid size of -1 by -1, and
    // such a source is rejected.
    const QSize size = reader.size();
    return size.width() >= 0 && size.height() >= 0;
}

QStringList WallpaperSourcePolicy::filterUsable(const QStringList &sources)
{
    QStringList usable;
    for (const QString &source : sources) {
        if (isUsable(source))
            usable.append(source);
    }
    return usable;
}

bool WallpaperExportService::exportAtomically(const QString &sourcePath, const QString &targetPath)
{
    // The output format comes only from the target suffix. Any suffix other than png, jpg or jpeg
    // fails before the source is read.
    const QString suffix = QFileInfo(targetPath).suffix().toLower();
    QByteArray format;
    if (suffix == QLatin1String("png"))
        format = "png";
    else if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg"))
        format = "jpeg";
    else
        return false;

    QImageReader reader(sourcePath);
    reader.setDecideFormatFromContent(true);
    QImage image = reader.read();
    if (image.isNull())
        return false;
    // JPEG cannot store alpha, so the image is painted over a white canvas and transparent areas
    // come out white.
    if (format == "jpeg" && image.hasAlphaChannel()) {
        QImage canvas(image.size(), QImage::Format_RGB32);
        canvas.fill(Qt::white);
        QPainter painter(&canvas);
        painter.drawImage(0, 0, image);
        painter.end();
        image = canvas;
    }

    const QFileInfo target(targetPath);
    // The parent folder must exist before QSaveFile can create its temporary file. The target is
    // only replaced when commitSaveFile succeeds.
    if (!pawsel::makeDataFolder(target.absolutePath()))
        return false;
    QSaveFile file(target.absoluteFilePath());
    if (!pawsel::openSaveFile(file).ok())
        return false;
    QImageWriter writer(&file, format);
    if (format == "jpeg")
        writer.setQuality(JpegQuality);
    // cancelWriting discards the temporary data, so a failed encode leaves any existing target
    // untouched.
    if (!writer.write(image)) {
        file.cancelWriting();
        return false;
    }
    return pawsel::commitSaveFile(file).ok();
}

namespace WallpaperPaths {

QString safePathSegment(const QString &text)
{
    return AppSettings::storageSegmentFor(text.trimmed());
}

QString cacheExtension(const QString &imageUrl)
{
    // The suffix is taken from the whole URL text. For example, "a.png?x=1" yields "png?x=1",
    // which matches nothing and falls back to "jpg", as does a missing suffix.
    const QString suffix = QFileInfo(imageUrl).suffix().toLower();
    if (suffix == QLatin1String("png") || suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg"))
        return suffix;
    return QStringLiteral("jpg");
}

QString cacheFilePrefix(const pawsel::wallpaper::Wallpaper &wallpaper, bool mobile)
{
    return QStringLiteral("%1_%2_").arg(safePathSegment(wallpaper.wallpaperId),
                                        mobile ? QStringLiteral("mobile") : QStringLiteral("desktop"));
}

QString cacheFileName(const pawsel::wallpaper::Wallpaper &wallpaper, bool mobile)
{
    const QString url = mobile ? wallpaper.mobile.originalImage : wallpaper.desktop.originalImage;
    // The name keeps the first 16 hex characters of the SHA-256 of the image URL. A changed URL
    // therefore gives a new file under the same "<id>_mobile_" or "<id>_desktop_" prefix, for
    // example "<segment>_mobile_<16 hex>.png".
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
    return cacheFilePrefix(wallpaper, mobile) + digest + QLatin1Char('.') + cacheExtension(url);
}

QString validThemeColor(const QString &value)
{
    // The pattern accepts exactly 6 or 8 hex digits with an optional leading '#'. For example, "
    // ff8800 " becomes "#ff8800", while "#abc" gives an empty string.
    static const QRegularExpression pattern(QStringLiteral("^#?(?:[0-9A-Fa-f]{6}|[0-9A-Fa-f]{8})$"));
    const QString text = value.trimmed();
    if (!pattern.match(text).hasMatch())
        return QString();
    return text.startsWith(QLatin1Char('#')) ? text : QLatin1Char('#') + text;
}

} // namespace WallpaperPaths
