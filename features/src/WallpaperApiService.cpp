/*
 * Wraps the authenticated ApiClient calls for wallpapers: the catalog, one theme, phone
 * generation, and S3 file downloads written to disk. Each JSON request gets a callback from
 * jsonReply that records the service generation at issue time. It passes the reply on only if the
 * service still exists and the generation is unchanged. cancelPending bumps that generation, which
 * silences every reply still in flight. It also cancels the downloads tracked in
 * m_pendingFileRequests, a set that each download's callback removes its own id from.
 */
#include <features/WallpaperApiService.h>

#include <QJsonObject>
#include <QPointer>
#include <QUrl>
#include <QUrlQuery>

#include <services/ApiClient.h>

using namespace pawsel::wallpaper;

namespace {

// Builds the error for a reply whose payload is not a JSON object. It is marked recoverable, with
// code -1, so callers can treat it like any other backend failure.
AppError notAnObject(const QString &message)
{
    AppError error;
    error.category = AppError::Category::Backend;
    error.code = -1;
    error.message = message;
    error.recoverable = true;
    return error;
}

// A failed request hands back the default value (a wallpaper's images "not_generated", 0 x 0).
template <typename T> T failedValue()
{
    return T();
}

// Returns the ApiClient callback used by every JSON request. `generation` points at the service's
// counter and `issued` is its value when the request was sent. `self` is tested before
// `*generation` is read, so a destroyed service is never dereferenced. A reply is dropped silently
// if the service is gone, if cancelPending has bumped the counter since (for example issued 3, now
// 4), or if the callback is empty. A transport error is passed through unchanged. A non-object
// payload becomes the notAnObject error. Only an object is parsed with T::fromJson.
template <typename T>
std::function<void(const QJsonValue &, const AppError &)>
jsonReply(QPointer<WallpaperApiService> self, const quint64 *generation, quint64 issued, const QString &message,
          std::function<void(const T &, const AppError &)> callback)
{
    return [self, generation, issued, message, callback = std::move(callback)](const QJsonValue &data,
                                                                              const AppError &error) {
        if (!self || *generation != issued || !callback)
            return;
        if (error.category != AppError::Category::None) {
            callback(failedValue<T>(), error);
            return;
        }
        if (!data.isObject()) {
            callback(failedValue<T>(), notAnObject(message));
            return;
        }
        callback(T::fromJson(data.toObject()), AppError());
    };
}

} // namespace

WallpaperApiService::WallpaperApiService(ApiClient *apiClient, QObject *parent)
    : QObject(parent)
    , m_apiClient(apiClient)
{
}

WallpaperApiService::~WallpaperApiService()
{
    // Replies that still arrive find the service gone (guarded callbacks); the downloads under
    // way are stopped so that nothing keeps writing for a library that no longer exists.
    cancelPending();
}

// Trims the id and percent-encodes it so it stays one path segment. For example "a b/c" becomes
// "a%20b%2Fc", so an embedded slash cannot add a level to the URL.
QString WallpaperApiService::encodedSegment(const QString &id)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(id.trimmed()));
}

// Appends a single percent-encoded query pair, or leaves the path bare when the value is blank.
// For example ("/api/v1/wallpapers", "pet_id", " 42 ") gives "/api/v1/wallpapers?pet_id=42", while
// "  " gives just the path.
QString WallpaperApiService::queryPath(const QString &path, const QString &key, const QString &value)
{
    const QString trimmed = value.trimmed();
    if (trimmed.isEmpty())
        return path;
    return path + QLatin1Char('?') + QString::fromLatin1(QUrl::toPercentEncoding(key)) + QLatin1Char('=')
        + QString::fromLatin1(QUrl::toPercentEncoding(trimmed));
}

void WallpaperApiService::fetchCatalog(const QString &petId, CatalogCallback callback)
{
    m_apiClient->getAuthenticated(queryPath(QStringLiteral("/api/v1/wallpapers"), QStringLiteral("pet_id"), petId),
                                  jsonReply<Catalog>(this, &m_generation, m_generation,
                                                     QStringLiteral("壁纸目录响应格式无效"), std::move(callback)));
}

void WallpaperApiService::fetchTheme(const QString &themeId, const QString &petId, ThemeCallback callback)
{
    const QString path = QStringLiteral("/api/v1/wallpapers/%1").arg(encodedSegment(themeId));
    m_apiClient->getAuthenticated(queryPath(path, QStringLiteral("pet_id"), petId),
                                  jsonReply<Theme>(this, &m_generation, m_generation,
                                                   QStringLiteral("壁纸主题响应格式无效"), std::move(callback)));
}

void WallpaperApiService::generateMobile(const QString &wallpaperId, WallpaperCallback callback)
{
    const QString path = QStringLiteral("/api/v1/wallpapers/%1/mobile/generate").arg(encodedSegment(wallpaperId));
    // The generate endpoint takes an empty JSON object as its body.
    m_apiClient->postJsonAuthenticated(path, QJsonObject(),
                                       jsonReply<Wallpaper>(this, &m_generation, m_generation,
                                                            QStringLiteral("手机壁纸响应格式无效"), std::move(callback)));
}

// Downloads are tracked by id rather than through jsonReply, so cancelPending can abort them on
// the client and not only ignore their result. The return value is the client's request id. Only a
// non-zero id is tracked.
quint64 WallpaperApiService::downloadS3File(const QString &fileName, const QString &targetPath, FileCallback callback,
                                           qint64 maxBytes)
{
    const quint64 issued = m_generation;
    struct Request
    {
        quint64 id = 0;
        bool reported = false;
    };
    // Kept in shared storage because the callback may run before downloadAuthenticatedToFile
    // returns, and so before the id is assigned. The `reported` flag tells the code below not to
    // track a request that has already finished.
    auto request = std::make_shared<Request>();
    QPointer<WallpaperApiService> self(this);
    const quint64 id = m_apiClient->downloadAuthenticatedToFile(
        queryPath(QStringLiteral("/api/v1/fs/s3/download"), QStringLiteral("fileName"), fileName), targetPath,
        [self, issued, request, callback = std::move(callback)](const QString &localPath, const AppError &error) {
            request->reported = true;
            if (!self)
                return;
            // The id is removed even when the generation has changed, so the pending set only
            // holds downloads that have not reported yet.
            self->m_pendingFileRequests.remove(request->id);
            if (self->m_generation == issued && callback)
                callback(localPath, error);
        },
        true, maxBytes);
    request->id = id;
    // A client that answers at once (offline) has reported before the id is known.
    if (id != 0 && !request->reported)
        m_pendingFileRequests.insert(id);
    return id;
}

// Bumping the generation comes first, so any callback that fires during cancellation already sees
// a stale generation. The set is swapped out for an empty one before iterating. Callbacks that
// remove their id while cancelFileRequest runs then touch the emptied member, not the copy being
// walked.
void WallpaperApiService::cancelPending()
{
    ++m_generation;
    const QSet<quint64> pending = std::exchange(m_pendingFileRequests, {});
    for (quint64 id : pending)
        m_apiClient->cancelFileRequest(id);
}
