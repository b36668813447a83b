#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <optional>

#include <features/WallpaperCatalog.h>

// What the wallpaper views show: lists of item maps (one per card) and the sources of the items
// that can be previewed. Pure functions; the library holds the current snapshot.
//
// An item map has exactly the keys "id", "wallpaperId", "templateId", "themeId",
// "wallpaperType", "builtin", "status", "source", "mobileStatus" and "mobileSource".
class WallpaperPresentation
{
public:
    WallpaperPresentation() = delete;

    struct Snapshot
    {
        QVariantList currentThemeItems;
        QVariantList ordinaryItems;
        QVariantList previewItems;
        QStringList sources;

        bool operator==(const Snapshot &) const = default;
    };

    // The cached local source (a file URL text) of a wallpaper's desktop (false) or phone (true)
    // image, empty when none.
    using CachedSource = std::function<QString(const pawsel::wallpaper::Wallpaper &, bool mobile)>;

    static Snapshot fromBuiltins(const QStringList &sources);
    static Snapshot fromLocalSources(const QStringList &sources, int builtinCount);
    static Snapshot fromCatalog(const pawsel::wallpaper::Catalog &catalog, const QStringList &builtinSources,
                                const CachedSource &cached);
    static QVariantMap remoteItem(const pawsel::wallpaper::Wallpaper &wallpaper, const CachedSource &cached);
    static QVariantMap localItem(const QString &source, int index, bool builtin,
                                 const std::optional<pawsel::wallpaper::Wallpaper> &paired,
                                 const QString &mobileSource);
    static void appendPreviewable(const QVariantList &items, Snapshot &snapshot);

    // Lookups in the current-theme items, then the ordinary items. itemBySource sets kind to
    // "mobile" when the phone source matched, else "desktop".
    static QVariantMap itemById(const Snapshot &snapshot, const QString &id);
    static QVariantMap itemBySource(const Snapshot &snapshot, const QString &source, QString *kind = nullptr);
};
