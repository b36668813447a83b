/*
 * Declares the QML-facing wallpaper library object. Every list and theme property reads either the
 * single WallpaperPresentation snapshot in m_presentation or the optional catalog in m_catalog,
 * and all of them share wallpaperLibraryChanged; the three catalog flags share
 * catalogStateChanged. Invokable methods serve the views, while the controller-side methods feed
 * in the species, session transitions and rotation settings. Image downloads are modelled as
 * DownloadJob records: they wait in m_downloadQueue, are tracked by key in m_downloadsInFlight and
 * are counted in m_downloadsRunning. Automatic rotation lives in a separate
 * AutoWallpaperScheduler, and tests can replace its clock just as they can replace the facade's
 * own.
 */
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <optional>

#include <features/AutoWallpaperScheduler.h>
#include <features/WallpaperCatalog.h>
#include <features/WallpaperEventReporter.h>
#include <features/WallpaperPresentation.h>

class ApiClient;
class AppSettings;
class SessionModel;
class WallpaperApiService;

namespace pawsel::ports {
class WallpaperPlatformPort;
}

// The wallpaper library of the selected pet: three built-in images of its species, local image
// files while signed out, and the pet's remote catalog while signed in, whose ready images are
// downloaded into a per-user cache. Applies, exports and rotates wallpapers and asks for phone
// wallpapers. Published as the singleton "Wallpaper".
class WallpaperFacade : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList wallpaperSources READ wallpaperSources NOTIFY wallpaperLibraryChanged)
    Q_PROPERTY(int builtinWallpaperCount READ builtinWallpaperCount CONSTANT)
    Q_PROPERTY(QVariantList currentThemeItems READ currentThemeItems NOTIFY wallpaperLibraryChanged)
    Q_PROPERTY(QVariantList ordinaryItems READ ordinaryItems NOTIFY wallpaperLibraryChanged)
    Q_PROPERTY(QVariantList previewItems READ previewItems NOTIFY wallpaperLibraryChanged)
    Q_PROPERTY(bool currentThemeVisible READ currentThemeVisible NOTIFY wallpaperLibraryChanged)
    Q_PROPERTY(QString currentThemeName READ currentThemeName NOTIFY wallpaperLibraryChanged)
    Q_PROPERTY(QString currentThemeDescription READ currentThemeDescription NOTIFY wallpaperLibraryChanged)
    Q_PROPERTY(QString currentThemeIntroLabel READ currentThemeIntroLabel NOTIFY wallpaperLibraryChanged)
    Q_PROPERTY(QString currentThemeBackgroundColorTop READ currentThemeBackgroundColorTop NOTIFY wallpaperLibraryChanged)
    Q_PROPERTY(QString currentThemeBackgroundColorBottom READ currentThemeBackgroundColorBottom
                   NOTIFY wallpaperLibraryChanged)
    Q_PROPERTY(QString currentThemeForegroundTextColor READ currentThemeForegroundTextColor
                   NOTIFY wallpaperLibraryChanged)
    Q_PROPERTY(double currentThemeForegroundTextOpacity READ currentThemeForegroundTextOpacity
                   NOTIFY wallpaperLibraryChanged)
    Q_PROPERTY(bool catalogLoading READ catalogLoading NOTIFY catalogStateChanged)
    Q_PROPERTY(bool catalogAvailable READ catalogAvailable NOTIFY catalogStateChanged)
    Q_PROPERTY(QString catalogError READ catalogError NOTIFY catalogStateChanged)

public:
    // Bounds on downloads: one image file, and downloads running at once (the rest wait).
    static constexpr qint64 MaxImageBytes = 64LL * 1024 * 1024;
    static constexpr int MaxParallelDownloads = 4;

    // The overloads differ only in the ApiClient argument. The only API member kept is m_api, a
    // WallpaperApiService pointer, so the ApiClient itself is not stored as a member.
    WallpaperFacade(const QString &dataRoot, const QString &legacyDataRoot, AppSettings *settings,
                    SessionModel *session, pawsel::ports::WallpaperPlatformPort *wallpaperPort, ApiClient *apiClient,
                    QObject *parent = nullptr);
    WallpaperFacade(const QString &dataRoot, const QString &legacyDataRoot, AppSettings *settings,
                    SessionModel *session, pawsel::ports::WallpaperPlatformPort *wallpaperPort,
                    QObject *parent = nullptr);
    ~WallpaperFacade() override;

    // These getters return the snapshot's fields by value. Because each NOTIFY names
    // wallpaperLibraryChanged, a new m_presentation reaches QML bindings only when that signal is
    // emitted.
    QStringList wallpaperSources() const { return m_presentation.sources; }
    // Fixed at 3 and declared CONSTANT, so QML reads it once and never watches it for changes.
    int builtinWallpaperCount() const { return 3; }
    QVariantList currentThemeItems() const { return m_presentation.currentThemeItems; }
    QVariantList ordinaryItems() const { return m_presentation.ordinaryItems; }
    QVariantList previewItems() const { return m_presentation.previewItems; }
    // True only when a catalog is held and its currentTheme tests true. The has-value check runs
    // first, so currentTheme is never read from an empty optional.
    bool currentThemeVisible() const { return m_catalog && m_catalog->currentTheme; }
    QString currentThemeName() const;
    QString currentThemeDescription() const;
    QString currentThemeIntroLabel() const;
    QString currentThemeBackgroundColorTop() const;
    QString currentThemeBackgroundColorBottom() const;
    QString currentThemeForegroundTextColor() const;
    double currentThemeForegroundTextOpacity() const;
    bool catalogLoading() const { return m_catalogLoading; }
    // Reflects only whether m_catalog holds a value. catalogLoading and catalogError come from
    // separate fields, so the three can differ while still sharing catalogStateChanged.
    bool catalogAvailable() const { return m_catalog.has_value(); }
    QString catalogError() const { return m_catalogError; }

    Q_INVOKABLE bool applyWallpaper(const QString &source);
    Q_INVOKABLE bool apply(const QString &source);
    Q_INVOKABLE bool exportWallpaper(const QString &source, const QString &destination);
    Q_INVOKABLE bool exportTo(const QString &source, const QString &destination);
    Q_INVOKABLE bool wallpaperSourceUsable(const QString &source) const;
    Q_INVOKABLE void requestMobileWallpaper(const QString &source);
    Q_INVOKABLE void requestMobileWallpaperById(const QString &wallpaperId);
    Q_INVOKABLE void refreshCatalog();
    Q_INVOKABLE void recordPageView(const QString &source);
    Q_INVOKABLE void recordPreviewSelected(const QString &wallpaperId, int sourcePosition);
    Q_INVOKABLE void recordAutoToggle(bool enabled, const QString &frequency);

    // Controller side.
    void setBuiltinSpecies(const QString &species);
    void refreshLibrary();
    void handleSessionTransition(bool wasSignedIn, bool signedIn);
    void setEventRecorder(WallpaperEventReporter::Recorder recorder);
    // Stores the flag only; it emits nothing and touches no other state.
    void setStartedAtLogin(bool startedAtLogin) { m_startedAtLogin = startedAtLogin; }
    void setWindowsAttached(bool attached);
    void configureAutoRotation();
    void handleSystemUnlock();
    bool applyNextAutomaticWallpaper();
    bool automaticRotationSessionAvailable() const;

    QVariantMap presentationItemById(const QString &id) const;
    QVariantMap presentationItemBySource(const QString &source, QString *kind = nullptr) const;
    QStringList builtinSources() const;
    QString libraryPetId() const { return m_petId; }
    QString pendingMobileWallpaperId() const { return m_pendingMobileWallpaperId; }
    // Both read the poll timer directly: "scheduled" means the QTimer is running, and the interval
    // is in milliseconds, as QTimer keeps it.
    bool catalogPollScheduled() const { return m_catalogPollTimer.isActive(); }
    int catalogPollInterval() const { return m_catalogPollTimer.interval(); }
    // Counts distinct keys in the in-flight set, so two jobs with the same key count once.
    // m_downloadsRunning is a separate counter.
    int downloadsInFlight() const { return int(m_downloadsInFlight.size()); }
    QString cacheDestination(const pawsel::wallpaper::Wallpaper &wallpaper, bool mobile) const;
    QString cachedSource(const pawsel::wallpaper::Wallpaper &wallpaper, bool mobile) const;
    // The local image file a source names; resources are copied once to
    // "qt_client/wallpapers/builtin/<file name>". Empty when the source is not usable.
    QString resolvePath(const QString &source) const;

    // Replaceable for tests: the time in ms since the epoch (catalog change times) and the
    // rotation's clock.
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }
    // Dereferences m_autoScheduler without a check, so it may only be called once the scheduler
    // pointer, nullptr by default, has been set.
    void setRotationClock(AutoWallpaperScheduler::Clock clock) { m_autoScheduler->setClock(std::move(clock)); }

signals:
    void wallpaperLibraryChanged();
    void catalogStateChanged();
    void mobileWallpaperReady(const QString &wallpaperId, const QString &source);
    void mobileWallpaperRequestFailed(const QString &wallpaperId);
    void statusMessageRequested(const QString &message);
    // byUser: a wallpaper the user applied; false for the automatic rotation's own bookkeeping.
    void settingsSaveRequested(bool byUser);

private:
    // One image download. key is a QString like the entries of m_downloadsInFlight, mobile picks
    // the phone (true) or desktop (false) image as in cacheDestination, and destination is the
    // local target path.
    struct DownloadJob
    {
        QString key;
        pawsel::wallpaper::Wallpaper wallpaper;
        bool mobile = false;
        QString destination;
    };

    void fetchRemoteCatalog();
    void acceptCatalog(const pawsel::wallpaper::Catalog &catalog);
    void rebuildPresentation();
    void setPresentation(const WallpaperPresentation::Snapshot &snapshot);
    void scheduleCatalogPoll();
    void scheduleDownloads();
    void scheduleImage(const pawsel::wallpaper::Wallpaper &wallpaper, bool mobile);
    void startQueuedDownloads();
    void downloadFinished(const DownloadJob &job, const QString &localPath, bool ok);
    // Declared const, so pruning can only act on files and leaves every member of the facade
    // unchanged.
    void pruneSupersededCache(const DownloadJob &job) const;
    void completePendingMobile(const QString &wallpaperId, const QString &source);
    void storeRotationTime(qint64 at);
    bool applySource(const QString &source, bool notify);
    QString cacheFolder() const;
    qint64 now() const;

    QString m_dataRoot;
    QString m_legacyDataRoot;
    AppSettings *m_settings = nullptr;
    SessionModel *m_session = nullptr;
    pawsel::ports::WallpaperPlatformPort *m_wallpaperPort = nullptr;
    WallpaperApiService *m_api = nullptr;
    // Species of the three built-in images; it stays "cat" until setBuiltinSpecies supplies
    // another.
    QString m_builtinSpecies = QStringLiteral("cat");
    WallpaperEventReporter m_eventReporter;
    WallpaperPresentation::Snapshot m_presentation;
    // An empty optional means no catalog is held. catalogAvailable and currentThemeVisible both
    // test it before anything else.
    std::optional<pawsel::wallpaper::Catalog> m_catalog;
    QSet<QString> m_downloadsInFlight;
    QList<DownloadJob> m_downloadQueue;
    // Running downloads, the number that the MaxParallelDownloads bound applies to.
    int m_downloadsRunning = 0;
    QString m_petId;
    QString m_pendingMobileWallpaperId;
    QString m_catalogError;
    QString m_catalogSignature;
    // Stamped from now(), whose clock setClock documents as milliseconds since the epoch; it
    // starts at 0.
    qint64 m_catalogSignatureChangedAt = 0;
    quint64 m_requestGeneration = 0;
    AutoWallpaperScheduler *m_autoScheduler = nullptr;
    // Held by value, so it is stopped and destroyed with the facade. catalogPollScheduled and
    // catalogPollInterval read it directly.
    QTimer m_catalogPollTimer;
    bool m_catalogLoading = false;
    bool m_startedAtLogin = false;
    bool m_windowsAttached = false;
    // Empty by default. setClock replaces it, and setRotationClock is the matching hook for the
    // scheduler's separate clock.
    std::function<qint64()> m_clock;
};
