#pragma once

#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

#include <features/WallpaperCatalog.h>
#include <foundation/AppError.h>
#include <services/ApiClient.h>

// The wallpaper feature's way to the backend: the pet's catalog, one theme, phone-image
// generation and image downloads. cancelPending() silences every earlier callback and stops the
// downloads under way.
class WallpaperApiService : public QObject
{
    Q_OBJECT

public:
    using CatalogCallback = std::function<void(const pawsel::wallpaper::Catalog &, const AppError &)>;
    using ThemeCallback = std::function<void(const pawsel::wallpaper::Theme &, const AppError &)>;
    using WallpaperCallback = std::function<void(const pawsel::wallpaper::Wallpaper &, const AppError &)>;
    using FileCallback = std::function<void(const QString &localPath, const AppError &)>;

    explicit WallpaperApiService(ApiClient *apiClient, QObject *parent = nullptr);
    ~WallpaperApiService() override;

    void fetchCatalog(const QString &petId, CatalogCallback callback);
    void fetchTheme(const QString &themeId, const QString &petId, ThemeCallback callback);
    void generateMobile(const QString &wallpaperId, WallpaperCallback callback);
    // maxBytes: the largest file accepted; a longer body fails the download while it streams.
    quint64 downloadS3File(const QString &fileName, const QString &targetPath, FileCallback callback,
                           qint64 maxBytes = ApiClient::DefaultMaxDownloadBytes);
    void cancelPending();

    qsizetype pendingDownloads() const { return m_pendingFileRequests.size(); }

    static QString encodedSegment(const QString &id);
    static QString queryPath(const QString &path, const QString &key, const QString &value);

private:
    ApiClient *m_apiClient = nullptr;
    quint64 m_generation = 0;
    QSet<quint64> m_pendingFileRequests;
};
