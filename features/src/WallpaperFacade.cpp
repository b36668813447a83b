// The wallpaper library: built-in, local and remote wallpapers of the selected pet, the catalog
// polls and the image cache.
#include <features/WallpaperFacade.h>

#include <foundation/DataRootPaths.h>

#include <QDateTime>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <cmath>

#include <features/WallpaperApiService.h>
#include <features/WallpaperFiles.h>
#include <foundation/AppSettings.h>
#include <foundation/SessionModel.h>
#include <platform/WallpaperPlatformPort.h>

using pawsel::wallpaper::Catalog;
using pawsel::wallpaper::Wallpaper;

namespace {

// Kind tags used in download keys, so the desktop and phone images of one wallpaper are tracked
// separately.
const QString DesktopKind = QStringLiteral("desktop");
const QString MobileKind = QStringLiteral("mobile");

} // namespace

// The API service exists only when an ApiClient is given. Otherwise every remote path is skipped
// and the library works from local files. The event reporter reads the user id from the session at
// the time of each event.
WallpaperFacade::WallpaperFacade(const QString &dataRoot, const QString &legacyDataRoot, AppSettings *settings,
                                 SessionModel *session, pawsel::ports::WallpaperPlatformPort *wallpaperPort,
                                 ApiClient *apiClient, QObject *parent)
    : QObject(parent)
    , m_dataRoot(dataRoot)
    , m_legacyDataRoot(legacyDataRoot)
    , m_settings(settings)
    , m_session(session)
    , m_wallpaperPort(wallpaperPort)
    , m_api(apiClient ? new WallpaperApiService(apiClient, this) : nullptr)
    , m_eventReporter([session] { return session ? session->userId() : QString(); })
    , m_autoScheduler(new AutoWallpaperScheduler(this))
{
    // Built-in images are shown before any catalog or folder scan has run.
    m_presentation = WallpaperPresentation::fromBuiltins(builtinSources());
    // Single-shot, because each poll is re-armed by scheduleCatalogPoll with an interval computed
    // for that moment.
    m_catalogPollTimer.setSingleShot(true);
    connect(m_autoScheduler, &AutoWallpaperScheduler::rotationDue, this,
            &WallpaperFacade::applyNextAutomaticWallpaper);
    connect(&m_catalogPollTimer, &QTimer::timeout, this, &WallpaperFacade::fetchRemoteCatalog);
    rebuildPresentation();
}

// Variant without an ApiClient, which leaves m_api null and keeps the library local.
WallpaperFacade::WallpaperFacade(const QString &dataRoot, const QString &legacyDataRoot, AppSettings *settings,
                                 SessionModel *session, pawsel::ports::WallpaperPlatformPort *wallpaperPort,
                                 QObject *parent)
    : WallpaperFacade(dataRoot, legacyDataRoot, settings, session, wallpaperPort, nullptr, parent)
{
}

WallpaperFacade::~WallpaperFacade() = default;

// When m_clock is set it replaces the wall clock for all poll timing, so the back-off can be
// driven without waiting.
qint64 WallpaperFacade::now() const
{
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

// Three resource images per species. For "cat" the first is
// qrc:/wallpapers/builtin/cat/builtin_cat_01.png.
QStringList WallpaperFacade::builtinSources() const
{
    const QString base = QStringLiteral("qrc:/wallpapers/builtin/%1/builtin_%1_").arg(m_builtinSpecies);
    return {base + QStringLiteral("01.png"), base + QStringLiteral("02.png"), base + QStringLiteral("03.png")};
}

// Anything other than "dog" (case-insensitive, trimmed) selects "cat". For example " DOG " gives
// dog and "rabbit" gives cat. An unchanged species skips the rebuild.
void WallpaperFacade::setBuiltinSpecies(const QString &species)
{
    const QString next =
        species.trimmed().compare(QLatin1String("dog"), Qt::CaseInsensitive) == 0 ? QStringLiteral("dog")
                                                                                   : QStringLiteral("cat");
    if (next == m_builtinSpecies)
        return;
    m_builtinSpecies = next;
    rebuildPresentation();
}

bool WallpaperFacade::wallpaperSourceUsable(const QString &source) const
{
    return WallpaperSourcePolicy::isUsable(source);
}

void WallpaperFacade::refreshCatalog()
{
    refreshLibrary();
}

// Chooses between the remote catalog, when signed in with an API, and a scan of the local folders.
void WallpaperFacade::refreshLibrary()
{
    const QString petId = m_settings ? m_settings->selectedPetId().trimmed() : QString();
    // On a pet change, all pet-specific state is dropped. Bumping m_requestGeneration makes any
    // catalog reply still on its way be ignored. Resetting the change time restarts the poll
    // back-off for the new pet.
    if (petId != m_petId) {
        m_catalogPollTimer.stop();
        if (m_api)
            m_api->cancelPending();
        m_downloadsInFlight.clear();
        m_downloadQueue.clear();
        m_downloadsRunning = 0;
        ++m_requestGeneration;
        m_pendingMobileWallpaperId.clear();
        m_catalog.reset();
        m_catalogSignature.clear();
        m_catalogSignatureChangedAt = now();
        m_petId = petId;
    }
    const bool remote = m_api && m_session && m_session->signedIn();
    // With no pet selected, the remote catalog is still fetched. acceptCatalog then keeps only the
    // built-in scene wallpapers from it.
    if (petId.isEmpty()) {
        m_catalogError.clear();
        m_catalogLoading = false;
        rebuildPresentation();
        emit catalogStateChanged();
        if (remote)
            fetchRemoteCatalog();
        return;
    }
    // The current presentation is rebuilt first, so something is on screen while the request runs.
    if (remote) {
        rebuildPresentation();
        fetchRemoteCatalog();
        return;
    }

    // Local mode lists the built-ins first. After them come png and jpeg files from the user's
    // folder and from the legacy per-pet folder, newest first by modification time, with
    // duplicates and unusable files left out.
    QStringList sources = builtinSources();
    const QStringList folders{
        QDir(m_dataRoot).filePath(QStringLiteral("qt_client/users/%1/wallpapers")
                                      .arg(WallpaperPaths::safePathSegment(m_settings ? m_settings->userId() : QString()))),
        QDir(m_legacyDataRoot.isEmpty() ? m_dataRoot : m_legacyDataRoot)
            .filePath(QStringLiteral("qv_pet/%1/wallpapers").arg(WallpaperPaths::safePathSegment(petId))),
    };
    for (const QString &folder : folders) {
        const QFileInfoList files =
            QDir(folder).entryInfoList({QStringLiteral("*.png"), QStringLiteral("*.jpg"), QStringLiteral("*.jpeg")},
                                       QDir::Files, QDir::Time);
        for (const QFileInfo &file : files) {
            // Links whose target is not a regular file are skipped.
            if (file.isSymLink() && !file.isFile())
                continue;
            const QString source = QUrl::fromLocalFile(file.absoluteFilePath()).toString();
            if (!sources.contains(source) && WallpaperSourcePolicy::isUsable(source))
                sources.append(source);
        }
    }
    // An unchanged list leaves the presentation and its signal alone.
    if (sources == m_presentation.sources)
        return;
    setPresentation(WallpaperPresentation::fromLocalSources(sources, int(builtinSources().size())));
}

// Each call takes a new generation, so only the reply to the latest request, for the pet it was
// made for, is applied.
void WallpaperFacade::fetchRemoteCatalog()
{
    if (!m_api || !m_session || !m_session->signedIn())
        return;
    const QString petId = m_petId;
    const quint64 generation = ++m_requestGeneration;
    // The loading state is raised only before the first catalog arrives, so later refreshes keep
    // showing the current one.
    if (!m_catalog) {
        m_catalogLoading = true;
        emit catalogStateChanged();
    }
    QPointer<WallpaperFacade> self(this);
    m_api->fetchCatalog(petId, [self, petId, generation](const Catalog &catalog, const AppError &error) {
        if (!self || self->m_requestGeneration != generation || self->m_petId != petId)
            return;
        self->m_catalogLoading = false;
        // A blank error message falls back to a fixed text. If no catalog has been accepted yet,
        // scheduleCatalogPoll leaves the timer stopped, so a failed first load is not retried by
        // polling.
        if (error.category != AppError::Category::None) {
            self->m_catalogError =
                error.message.isEmpty() ? QStringLiteral("壁纸加载失败，请稍后重试") : error.message;
            emit self->catalogStateChanged();
            self->scheduleCatalogPoll();
            return;
        }
        self->m_catalogError.clear();
        self->acceptCatalog(catalog);
        emit self->catalogStateChanged();
    });
}

// Accepts a parsed catalog, restarts the back-off clock only when the signature differs, then
// rebuilds the view, queues missing images and re-arms the poll in that order.
void WallpaperFacade::acceptCatalog(const Catalog &reply)
{
    Catalog catalog = reply;
    // With no pet, only the built-in scene wallpapers are kept.
    if (m_petId.isEmpty()) {
        catalog.currentTheme.reset();
        catalog.finishedThemeWallpapers.clear();
        catalog.generatingThemeWallpapers.clear();
        catalog.baseWallpapers.clear();
    }
    const QString signature = catalog.stateSignature();
    if (signature != m_catalogSignature) {
        m_catalogSignature = signature;
        m_catalogSignatureChangedAt = now();
    }
    m_catalog = std::move(catalog);
    rebuildPresentation();
    scheduleDownloads();
    scheduleCatalogPoll();
}

void WallpaperFacade::rebuildPresentation()
{
    if (m_catalog) {
        setPresentation(WallpaperPresentation::fromCatalog(
            *m_catalog, builtinSources(),
            [this](const Wallpaper &wallpaper, bool mobile) { return cachedSource(wallpaper, mobile); }));
    } else {
        setPresentation(WallpaperPresentation::fromBuiltins(builtinSources()));
    }
}

// Emits wallpaperLibraryChanged only when the snapshot really differs, so repeated rebuilds are
// quiet.
void WallpaperFacade::setPresentation(const WallpaperPresentation::Snapshot &snapshot)
{
    if (snapshot == m_presentation)
        return;
    m_presentation = snapshot;
    emit wallpaperLibraryChanged();
}

// The timer is stopped first, so at most one poll is ever armed. A pending phone generation counts
// as generating, even when the catalog shows nothing in progress. For example, if generating and
// the signature changed 30 s ago, the next poll comes in 5000 ms.
void WallpaperFacade::scheduleCatalogPoll()
{
    m_catalogPollTimer.stop();
    if (!m_catalog)
        return;
    // A change time of zero or less means never set, which counts as no time elapsed and so the
    // fast interval.
    const qint64 elapsed = m_catalogSignatureChangedAt > 0 ? now() - m_catalogSignatureChangedAt : 0;
    const bool generating = m_catalog->hasGeneratingAsset() || !m_pendingMobileWallpaperId.isEmpty();
    const int interval = pawsel::wallpaper::pollIntervalMilliseconds(generating, elapsed);
    if (interval > 0)
        m_catalogPollTimer.start(interval);
}

// One cache folder per user and pet, with both names passed through safePathSegment.
QString WallpaperFacade::cacheFolder() const
{
    return QDir(m_dataRoot).filePath(
        QStringLiteral("qt_client/users/%1/wallpapers/%2")
            .arg(WallpaperPaths::safePathSegment(m_settings ? m_settings->userId() : QString()),
                 WallpaperPaths::safePathSegment(m_petId)));
}

QString WallpaperFacade::cacheDestination(const Wallpaper &wallpaper, bool mobile) const
{
    return QDir(cacheFolder()).filePath(WallpaperPaths::cacheFileName(wallpaper, mobile));
}

// Returns an empty string when the file is missing or the source policy rejects it. Otherwise it
// returns a file URL.
QString WallpaperFacade::cachedSource(const Wallpaper &wallpaper, bool mobile) const
{
    const QString path = cacheDestination(wallpaper, mobile);
    if (!QFileInfo::exists(path) || !WallpaperSourcePolicy::isUsable(path))
        return QString();
    return QUrl::fromLocalFile(path).toString();
}

// Works on a copy of the catalog, so the lists being walked do not depend on m_catalog staying
// unchanged while signals are emitted. Built-in scene wallpapers fetch only their phone image. The
// generating theme group is not walked.
void WallpaperFacade::scheduleDownloads()
{
    if (!m_api || !m_catalog)
        return;
    const Catalog catalog = *m_catalog;
    auto walk = [this](const QList<Wallpaper> &wallpapers) {
        for (const Wallpaper &wallpaper : wallpapers) {
            if (wallpaper.wallpaperType.trimmed() != QLatin1String("builtin_scene"))
                scheduleImage(wallpaper, false);
            scheduleImage(wallpaper, true);
        }
    };
    if (catalog.currentTheme)
        walk(catalog.currentTheme->wallpapers);
    walk(catalog.finishedThemeWallpapers);
    walk(catalog.builtinSceneWallpapers);
    walk(catalog.baseWallpapers);
    startQueuedDownloads();
}

// Queues a ready image that is not cached yet. For an image already cached, it finishes a pending
// phone request instead.
void WallpaperFacade::scheduleImage(const Wallpaper &wallpaper, bool mobile)
{
    const auto &image = mobile ? wallpaper.mobile : wallpaper.desktop;
    if (!image.isReady())
        return;
    // The key includes the original image reference. A new reference for the same wallpaper is
    // therefore a separate download.
    const QString key = QStringLiteral("%1:%2:%3").arg(wallpaper.wallpaperId, mobile ? MobileKind : DesktopKind,
                                                       image.originalImage);
    const QString cached = cachedSource(wallpaper, mobile);
    if (cached.isEmpty()) {
        if (m_downloadsInFlight.contains(key))
            return;
        m_downloadsInFlight.insert(key);
        const QString destination = cacheDestination(wallpaper, mobile);
        // If the folder cannot be created, the key is released so a later schedule can try again.
        if (!pawsel::makeDataFolder(QFileInfo(destination).absolutePath())) {
            m_downloadsInFlight.remove(key);
            return;
        }
        m_downloadQueue.append({key, wallpaper, mobile, destination});
        return;
    }
    if (mobile && !m_pendingMobileWallpaperId.isEmpty() && wallpaper.wallpaperId == m_pendingMobileWallpaperId) {
        completePendingMobile(wallpaper.wallpaperId, cached);
    }
}

void WallpaperFacade::startQueuedDownloads()
{
    // Starts queued jobs in order until MaxParallelDownloads are running. Each completion calls
    // back here to fill the freed slot.
    while (m_api && m_downloadsRunning < MaxParallelDownloads && !m_downloadQueue.isEmpty()) {
        const DownloadJob job = m_downloadQueue.takeFirst();
        ++m_downloadsRunning;
        const QString &reference = job.mobile ? job.wallpaper.mobile.originalImage : job.wallpaper.desktop.originalImage;
        QPointer<WallpaperFacade> self(this);
        m_api->downloadS3File(
            reference, job.destination,
            [self, job](const QString &localPath, const AppError &error) {
                if (self)
                    self->downloadFinished(job, localPath, error.category == AppError::Category::None);
            },
            MaxImageBytes);
    }
}

void WallpaperFacade::downloadFinished(const DownloadJob &job, const QString &localPath, bool ok)
{
    // The running count never drops below zero.
    m_downloadsRunning = std::max(0, m_downloadsRunning - 1);
    m_downloadsInFlight.remove(job.key);
    // A file that fails the size or source check is deleted and treated like a failed download.
    bool usable = ok && !localPath.isEmpty();
    if (usable) {
        const QFileInfo file(localPath);
        // An oversized body or one that is no image is not kept in the cache.
        if (file.size() > MaxImageBytes || !WallpaperSourcePolicy::isUsable(localPath)) {
            pawsel::removeDataFile(localPath);
            usable = false;
        }
    }
    if (usable) {
        // Once a new file is usable, older copies are pruned and the view is rebuilt. Auto
        // rotation is reconfigured, and any phone request waiting for this wallpaper is completed.
        pruneSupersededCache(job);
        rebuildPresentation();
        configureAutoRotation();
        if (job.mobile && !m_pendingMobileWallpaperId.isEmpty()
            && job.wallpaper.wallpaperId == m_pendingMobileWallpaperId)
            completePendingMobile(job.wallpaper.wallpaperId, QUrl::fromLocalFile(localPath).toString());
    }
    startQueuedDownloads();
}

// Deletes older cache files of the same wallpaper and kind. These are names made of the same
// prefix, 16 lowercase hex digits and an image extension. The new file and the one currently
// applied to the desktop are kept. The applied setting may be a file URL or a plain path, and both
// are compared by canonical path.
void WallpaperFacade::pruneSupersededCache(const DownloadJob &job) const
{
    const QFileInfo kept(job.destination);
    const QRegularExpression sameImage(
        QStringLiteral("^%1[0-9a-f]{16}\\.(png|jpg|jpeg)$")
            .arg(QRegularExpression::escape(WallpaperPaths::cacheFilePrefix(job.wallpaper, job.mobile))));
    // The desktop is handed the cached file itself: the applied one stays until another is applied.
    const QString appliedSource = m_settings ? m_settings->currentWallpaperSource().trimmed() : QString();
    const QUrl appliedUrl(appliedSource);
    const QString applied = appliedSource.isEmpty()
                                ? QString()
                                : QFileInfo(appliedUrl.isLocalFile() ? appliedUrl.toLocalFile() : appliedSource)
                                      .canonicalFilePath();
    const QDir folder = kept.absoluteDir();
    for (const QString &name : folder.entryList(QDir::Files)) {
        if (name == kept.fileName() || !sameImage.match(name).hasMatch())
            continue;
        const QString path = folder.filePath(name);
        if (applied.isEmpty() || QFileInfo(path).canonicalFilePath() != applied)
            pawsel::removeDataFile(path);
    }
}

// Clearing the pending id and rescheduling lets polling slow down, or stop, once nothing else is
// generating.
void WallpaperFacade::completePendingMobile(const QString &wallpaperId, const QString &source)
{
    emit mobileWallpaperReady(wallpaperId, source);
    m_pendingMobileWallpaperId.clear();
    scheduleCatalogPoll();
}

// On sign-out, requests are cancelled, queued jobs dropped and the library returned to built-ins.
// The auto scheduler is consulted on every transition. When it returns a time, that time is
// stored.
void WallpaperFacade::handleSessionTransition(bool wasSignedIn, bool signedIn)
{
    if (!signedIn) {
        m_catalogPollTimer.stop();
        if (m_api)
            m_api->cancelPending();
        // Downloads that were only waiting never start; running ones were cancelled above.
        for (const DownloadJob &job : std::as_const(m_downloadQueue))
            m_downloadsInFlight.remove(job.key);
        m_downloadQueue.clear();
        m_downloadsRunning = 0;
        ++m_requestGeneration;
        m_petId.clear();
        m_pendingMobileWallpaperId.clear();
        m_catalog.reset();
        m_catalogError.clear();
        m_catalogLoading = false;
        rebuildPresentation();
        emit catalogStateChanged();
    }
    const auto at = m_autoScheduler->handleSessionTransition(wasSignedIn, signedIn, m_windowsAttached,
                                                             m_settings && m_settings->autoWallpaperEnabled());
    if (at)
        storeRotationTime(*at);
}

void WallpaperFacade::setEventRecorder(WallpaperEventReporter::Recorder recorder)
{
    m_eventReporter.setRecorder(std::move(recorder));
}

// Each theme getter returns an empty value while no current theme is visible.
QString WallpaperFacade::currentThemeName() const
{
    return currentThemeVisible() ? m_catalog->currentTheme->themeName : QString();
}

QString WallpaperFacade::currentThemeDescription() const
{
    return currentThemeVisible() ? m_catalog->currentTheme->description : QString();
}

QString WallpaperFacade::currentThemeIntroLabel() const
{
    return currentThemeVisible() ? m_catalog->currentTheme->introLabel : QString();
}

// Colours pass through validThemeColor before use.
QString WallpaperFacade::currentThemeBackgroundColorTop() const
{
    return currentThemeVisible() ? WallpaperPaths::validThemeColor(m_catalog->currentTheme->backgroundColorTop)
                                 : QString();
}

QString WallpaperFacade::currentThemeBackgroundColorBottom() const
{
    return currentThemeVisible() ? WallpaperPaths::validThemeColor(m_catalog->currentTheme->backgroundColorBottom)
                                 : QString();
}

// A missing or rejected text colour falls back to white.
QString WallpaperFacade::currentThemeForegroundTextColor() const
{
    const QString colour =
        currentThemeVisible() ? WallpaperPaths::validThemeColor(m_catalog->currentTheme->foregroundTextColor) : QString();
    return colour.isEmpty() ? QStringLiteral("#ffffff") : colour;
}

// Opacity defaults to 1.0 without a visible theme. NaN gives 0.0, and other values are clamped to
// [0, 1].
double WallpaperFacade::currentThemeForegroundTextOpacity() const
{
    if (!currentThemeVisible())
        return 1.0;
    const double value = m_catalog->currentTheme->foregroundTextOpacity;
    if (std::isnan(value))
        return 0.0;
    return std::clamp(value, 0.0, 1.0);
}

QVariantMap WallpaperFacade::presentationItemById(const QString &id) const
{
    return WallpaperPresentation::itemById(m_presentation, id);
}

QVariantMap WallpaperFacade::presentationItemBySource(const QString &source, QString *kind) const
{
    return WallpaperPresentation::itemBySource(m_presentation, source, kind);
}
