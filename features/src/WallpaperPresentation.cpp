/*
 * Turns wallpaper sources and the remote catalog into QVariantMap items for display, gathered in a
 * Snapshot. A Snapshot holds current-theme items, ordinary items, the items that can be previewed
 * now, and a source list parallel to the preview items. fromLocalSources and fromBuiltins build
 * items from plain paths. fromCatalog orders finished-theme wallpapers, builtin files paired by
 * index with builtin scene wallpapers, and then base wallpapers, and asks the CachedSource
 * callback for local copies of remote images. Remote and local items carry the same keys, so
 * itemById and itemBySource can search either kind.
 */
#include <features/WallpaperPresentation.h>

#include <QFileInfo>
#include <QUrl>

using pawsel::wallpaper::Catalog;
using pawsel::wallpaper::ImageVersion;
using pawsel::wallpaper::Wallpaper;

namespace {

QString remoteStatus(const ImageVersion &image, const QString &cachedSource)
{
    // A version that is ready but whose image has no cached local copy yet shows as "downloading".
    // Every other status passes through unchanged.
    if (image.isReady() && cachedSource.isEmpty())
        return QStringLiteral("downloading");
    return image.status;
}

QString builtinLocalId(const QString &source, int index)
{
    // The id comes from the base name of the URL path, so "qrc:/wallpapers/forest.jpg" gives
    // "forest". If that is empty, the source is tried as a plain path, and the last fallback is
    // "builtin:N" with a 1-based N.
    QString id = QFileInfo(QUrl(source).path()).completeBaseName();
    if (id.isEmpty())
        id = QFileInfo(source).completeBaseName();
    if (id.isEmpty())
        id = QStringLiteral("builtin:%1").arg(index + 1);
    return id;
}

} // namespace

WallpaperPresentation::Snapshot WallpaperPresentation::fromBuiltins(const QStringList &sources)
{
    return fromLocalSources(sources, int(sources.size()));
}

WallpaperPresentation::Snapshot WallpaperPresentation::fromLocalSources(const QStringList &sources, int builtinCount)
{
    Snapshot snapshot;
    snapshot.sources = sources;
    // A negative builtinCount counts as zero. Only the first builtinCount sources are marked
    // builtin, and the rest get "local:<index>" ids.
    const int builtins = std::max(builtinCount, 0);
    for (int j = 0; j < sources.size(); ++j)
        snapshot.ordinaryItems.append(localItem(sources.at(j), j, j < builtins, std::nullopt, QString()));
    // Every local item has status "ready", so the preview list here is a plain copy of the
    // ordinary items, and sources stays equal to the input list.
    snapshot.previewItems = snapshot.ordinaryItems;
    return snapshot;
}

WallpaperPresentation::Snapshot WallpaperPresentation::fromCatalog(const Catalog &catalog,
                                                                   const QStringList &builtinSources,
                                                                   const CachedSource &cached)
{
    Snapshot snapshot;
    if (catalog.currentTheme) {
        for (const Wallpaper &wallpaper : catalog.currentTheme->wallpapers)
            snapshot.currentThemeItems.append(remoteItem(wallpaper, cached));
    }
    for (const Wallpaper &wallpaper : catalog.finishedThemeWallpapers)
        snapshot.ordinaryItems.append(remoteItem(wallpaper, cached));
    // Builtin file j is paired with builtin scene wallpaper j when one exists. Only the mobile
    // cached copy is looked up, because the builtin file itself serves as the desktop source.
    for (int j = 0; j < builtinSources.size(); ++j) {
        std::optional<Wallpaper> paired;
        QString phone;
        if (j < catalog.builtinSceneWallpapers.size()) {
            paired = catalog.builtinSceneWallpapers.at(j);
            if (cached)
                phone = cached(*paired, true);
        }
        snapshot.ordinaryItems.append(localItem(builtinSources.at(j), j, true, paired, phone));
    }
    for (const Wallpaper &wallpaper : catalog.baseWallpapers)
        snapshot.ordinaryItems.append(remoteItem(wallpaper, cached));
    // Current-theme items are appended first, so previewItems and sources stay in the same order
    // and index i of one matches index i of the other.
    appendPreviewable(snapshot.currentThemeItems, snapshot);
    appendPreviewable(snapshot.ordinaryItems, snapshot);
    return snapshot;
}

QVariantMap WallpaperPresentation::remoteItem(const Wallpaper &wallpaper, const CachedSource &cached)
{
    // Without a cache callback both sources are empty, so a ready version still shows as
    // "downloading".
    const QString desktopSource = cached ? cached(wallpaper, false) : QString();
    const QString mobileSource = cached ? cached(wallpaper, true) : QString();
    return {
        {QStringLiteral("id"), wallpaper.wallpaperId},
        {QStringLiteral("wallpaperId"), wallpaper.wallpaperId},
        {QStringLiteral("templateId"), wallpaper.templateId},
        {QStringLiteral("themeId"), wallpaper.themeId},
        {QStringLiteral("wallpaperType"), wallpaper.wallpaperType},
        {QStringLiteral("builtin"), false},
        {QStringLiteral("status"), remoteStatus(wallpaper.desktop, desktopSource)},
        {QStringLiteral("source"), desktopSource},
        {QStringLiteral("mobileStatus"), remoteStatus(wallpaper.mobile, mobileSource)},
        {QStringLiteral("mobileSource"), mobileSource},
    };
}

QVariantMap WallpaperPresentation::localItem(const QString &source, int index, bool builtin,
                                             const std::optional<Wallpaper> &paired, const QString &mobileSource)
{
    QString id;
    // Id precedence is the paired wallpaper id, then the builtin base name, then "local:<index>"
    // with a 0-based index.
    if (paired && !paired->wallpaperId.isEmpty())
        id = paired->wallpaperId;
    else if (builtin)
        id = builtinLocalId(source, index);
    else
        id = QStringLiteral("local:%1").arg(index);
    return {
        {QStringLiteral("id"), id},
        {QStringLiteral("wallpaperId"), paired ? paired->wallpaperId : QString()},
        {QStringLiteral("templateId"), paired ? paired->templateId : QString()},
        {QStringLiteral("themeId"), paired ? paired->themeId : QString()},
        {QStringLiteral("wallpaperType"), paired ? paired->wallpaperType : QString()},
        {QStringLiteral("builtin"), builtin},
        {QStringLiteral("status"), QStringLiteral("ready")},
        {QStringLiteral("source"), source},
        {QStringLiteral("mobileStatus"), paired ? paired->mobile.status : QStringLiteral("not_generated")},
        {QStringLiteral("mobileSource"), mobileSource},
    };
}

void WallpaperPresentation::appendPreviewable(const QVariantList &items, Snapshot &snapshot)
{
    for (const QVariant &value : items) {
        const QVariantMap item = value.toMap();
        const QString source = item.value(QStringLiteral("source")).toString();
        if (item.value(QStringLiteral("status")).toString() == QLatin1String("ready") && !source.isEmpty()) {
            snapshot.previewItems.append(item);
            snapshot.sources.append(source);
        }
    }
}

QVariantMap WallpaperPresentation::itemById(const Snapshot &snapshot, const QString &id)
{
    const QString wanted = id.trimmed();
    // The current-theme list is searched first, so an id present in both lists returns the
    // current-theme item. No match gives an empty map.
    for (const QVariantList *list : {&snapshot.currentThemeItems, &snapshot.ordinaryItems}) {
        for (const QVariant &value : *list) {
            const QVariantMap item = value.toMap();
            if (item.value(QStringLiteral("id")).toString() == wanted)
                return item;
        }
    }
    return {};
}

QVariantMap WallpaperPresentation::itemBySource(const Snapshot &snapshot, const QString &source, QString *kind)
{
    const QString wanted = source.trimmed();
    for (const QVariantList *list : {&snapshot.currentThemeItems, &snapshot.ordinaryItems}) {
        for (const QVariant &value : *list) {
            const QVariantMap item = value.toMap();
            // Within each item the desktop source is checked before the mobile one, and kind
            // reports which of the two matched.
            if (item.value(QStringLiteral("source")).toString() == wanted) {
                if (kind)
                    *kind = QStringLiteral("desktop");
                return item;
            }
            if (item.value(QStringLiteral("mobileSource")).toString() == wanted) {
                if (kind)
                    *kind = QStringLiteral("mobile");
                return item;
            }
        }
    }
    // When nothing matches, kind still gets "desktop" so callers always read a defined value.
    if (kind)
        *kind = QStringLiteral("desktop");
    return {};
}
