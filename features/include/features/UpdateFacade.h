/*
 * Declares the update policy helpers and the facade that owns the program's update state. The
 * facade takes cold-start configuration through ApiClient, or by direct applyConfig. It runs the
 * outside monitor as a supervised QProcess to prepare a package, under a preparation time-out. It
 * then either polls for readiness to install, starts installation after a delay, or defers it to
 * the next launch. Progress and choices are kept in a SafeIniSettings state file. QML sees all of
 * this through properties that signal updateStateChanged, configChanged and busyChanged, together
 * with the release-notes controller exposed as notes.
 */
#pragma once

#include <QByteArray>
#include <QDate>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QProcess>
#include <foundation/SafeIniSettings.h>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantList>

#include <functional>
#include <memory>

#include <features/UpdateNotesController.h>
#include <runtime/RuntimeClock.h>
#include <services/BackendRecords.h>

// ApiClient and TelemetryContext are only held by pointer here, so forward declarations are
// enough.
class ApiClient;
class TelemetryContext;

// Build numbers of version texts: the last dot-separated section, decimal, within 32 bits.
class UpdatePolicy
{
public:
    // UpdatePolicy has only static members and cannot be constructed.
    UpdatePolicy() = delete;

    // Example: "1.4.2051" gives build 2051, since the last dot-separated section is read as
    // decimal.
    static int buildId(const QString &version);
    static bool isUpdateAvailable(int currentBuild, const QString &latestVersion);
    static bool isUpdateRequired(int currentBuild, const QString &minimumVersion);
};

// The cold-start configuration and the program's self-update through the outside update
// monitor: configuration checks, preparation runs of the monitor (supervised child process),
// the hand-off of installation to a detached copy of the monitor, installation at the next
// launch, the daily reminder and the failure report of an earlier attempt. Published as the
// singleton "Update".
class UpdateFacade : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QObject *notes READ notesObject CONSTANT)
    Q_PROPERTY(bool automaticUpdate READ automaticUpdate WRITE setAutomaticUpdate NOTIFY updateStateChanged)
    Q_PROPERTY(bool automaticUpdateActive READ automaticUpdateActive NOTIFY updateStateChanged)
    Q_PROPERTY(bool updateReminderAvailable READ updateReminderAvailable NOTIFY updateStateChanged)
    Q_PROPERTY(bool packageReady READ packageReady NOTIFY updateStateChanged)
    Q_PROPERTY(bool reminderVisible READ reminderVisible NOTIFY updateStateChanged)
    Q_PROPERTY(bool deferredUpdate READ deferredUpdate NOTIFY updateStateChanged)
    Q_PROPERTY(int buildId READ buildId CONSTANT)
    Q_PROPERTY(int latestBuildId READ latestBuildId NOTIFY configChanged)
    Q_PROPERTY(QString currentDisplayVersion READ currentDisplayVersion CONSTANT)
    Q_PROPERTY(QString displayVersion READ displayVersion NOTIFY configChanged)
    Q_PROPERTY(QString latestVersion READ latestVersion NOTIFY configChanged)
    Q_PROPERTY(QString downloadUrl READ downloadUrl NOTIFY configChanged)
    Q_PROPERTY(QString changelog READ changelog NOTIFY configChanged)
    Q_PROPERTY(QString feedbackUrl READ feedbackUrl NOTIFY configChanged)
    Q_PROPERTY(QString splashVideoUrl READ splashVideoUrl NOTIFY configChanged)
    Q_PROPERTY(QString betaWecomQrUrl READ betaWecomQrUrl NOTIFY configChanged)
    Q_PROPERTY(QVariantList personalityOptions READ personalityOptions NOTIFY configChanged)
    Q_PROPERTY(bool updateAvailable READ updateAvailable NOTIFY configChanged)
    Q_PROPERTY(bool updateRequired READ updateRequired NOTIFY configChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool updateInstallationStarted READ updateInstallationStarted NOTIFY updateInstallationStartedChanged)

public:
    // Separates checks the user asks for from those the program starts itself.
    enum class CheckMode {
        Manual = 0,
        Automatic = 1,
    };

    // Fixed when the program is built from HOVERKIN_BUILD_NUMBER, which is why the buildId
    // property is CONSTANT.
    static constexpr int RunningBuild = HOVERKIN_BUILD_NUMBER;
    // 1200000 ms is 20 minutes allowed for one preparation run.
    static constexpr int PreparationTimeoutMs = 1200000;
    // 30000 ms is a 30-second wait before an automatic installation begins.
    static constexpr int AutoInstallDelayMs = 30000;
    // 100 ms per poll times the 3000-poll limit gives at most 300000 ms, or 5 minutes, of waiting
    // for the package to become ready.
    static constexpr int InstallPollIntervalMs = 100;
    static constexpr int InstallPollLimit = 3000;
    // Bounds on what the monitor hands back.
    static constexpr qsizetype MaxMonitorOutputBytes = 4096;
    // 512 bytes is the longest line of network output read back from the monitor.
    static constexpr qsizetype MaxNetworkLineBytes = 512;
    static constexpr qsizetype MaxFailureReasonBytes = 2048;
    // 86400000 ms is 24 hours.
    static constexpr qint64 MaxDownloadDurationMs = 86400000;

    // clock gives the once-a-second reminder check its timer; the process clock when null.
    explicit UpdateFacade(ApiClient *client, QObject *parent = nullptr, RuntimeClock *clock = nullptr);
    ~UpdateFacade() override;

    // Controller side.
    void setExternalRequestsAllowed(bool allowed) { m_externalRequestsAllowed = allowed; }
    void initializeUpdates(const QString &dataRoot, const QString &legacyDataRoot);
    QString normalizePersonality(const QString &value) const;
    void reportPendingUpdateFailure();
    void setBusy(bool busy);
    bool startupInstall() const { return m_startupInstall; }
    bool saveUpdateState();
    void refreshDailyReminder();
    bool startInstallation();

    // Folders and the monitor's command line.
    QString packageDirectory() const;
    QString monitorSource() const;
    QStringList monitorArguments(const QString &mode) const;
    // The platform's name of an executable ("PawselUpdateMonitor" here, with ".exe" on Windows).
    static QString executableName(const QString &baseName);

    // Replaceable for tests: the folder the monitor ships in (the program's own folder by
    // default), the preparation time-out, the install-poll limit, the automatic-install delay
    // and today's local date.
    void setApplicationDirectory(const QString &directory) { m_applicationDirectory = directory; }
    // Changes the QTimer interval directly; this takes effect on the timer's next start.
    void setPreparationTimeout(int ms) { m_preparationTimeout.setInterval(ms); }
    // Replaces the default limit of InstallPollLimit (3000) polls.
    void setInstallPollLimit(int ticks) { m_installPollLimit = ticks; }
    void setAutoInstallDelay(int ms) { m_autoInstallTimer.setInterval(ms); }
    // Lets tests fix the date that the daily reminder compares against.
    void setToday(std::function<QDate()> today) { m_today = std::move(today); }

    // QML properties.
    QObject *notesObject() { return &m_notes; }
    UpdateNotesController &notes() { return m_notes; }
    bool automaticUpdate() const { return m_automaticChoice; }
    void setAutomaticUpdate(bool value);
    // m_automaticChoice starts true and m_automaticConfirmed starts false, so this stays false
    // until confirmation, even with the default choice.
    bool automaticUpdateActive() const { return m_automaticChoice && m_automaticConfirmed; }
    bool updateReminderAvailable() const;
    // A prepared package is hidden while installation is deferred to the next launch or already
    // running.
    bool packageReady() const { return m_packageReady && !m_nextLaunch && !m_installing; }
    bool reminderVisible() const { return updateReminderAvailable() && m_reminderVisible; }
    bool deferredUpdate() const { return m_nextLaunch; }
    int buildId() const { return RunningBuild; }
    // Worked out from m_config on every read; the latest version "2.0.310" gives 310.
    int latestBuildId() const { return UpdatePolicy::buildId(m_config.latestVersion); }
    QString currentDisplayVersion() const;
    QString displayVersion() const { return m_config.displayVersion; }
    QString latestVersion() const { return m_config.latestVersion; }
    QString downloadUrl() const { return m_config.downloadUrl; }
    QString changelog() const { return m_config.changelog; }
    QString feedbackUrl() const { return m_config.feedbackUrl; }
    QString splashVideoUrl() const { return m_config.splashVideoUrl; }
    QString betaWecomQrUrl() const { return m_config.betaWecomQrUrl; }
    QVariantList personalityOptions() const;
    // Both are recomputed from m_config on each read. QML only reads them again when configChanged
    // is emitted.
    bool updateAvailable() const { return UpdatePolicy::isUpdateAvailable(RunningBuild, m_config.latestVersion); }
    bool updateRequired() const { return UpdatePolicy::isUpdateRequired(RunningBuild, m_config.minSupportedVersion); }
    bool busy() const { return m_busy; }
    bool updateInstallationStarted() const { return m_installing; }

    // State for the controller and tests.
    int preparedBuild() const { return m_build; }
    int failedBuild() const { return m_failedBuild; }
    bool preparing() const { return m_preparing; }
    QString pendingFailureMessage() const { return m_pendingFailureMessage; }
    void applyConfig(const ColdStartConfig &config);

    Q_INVOKABLE void showUpdateReminder();
    Q_INVOKABLE void dismissUpdateReminder();
    Q_INVOKABLE bool installOnNextLaunch();
    Q_INVOKABLE bool checkForUpdates();
    Q_INVOKABLE bool checkForUpdatesAutomatically();
    Q_INVOKABLE bool downloadAndInstall();
    Q_INVOKABLE QString displayPersonality(const QString &value) const;

signals:
    void updateStateChanged();
    void startupUpdateResolved();
    void installationHandoffReady();
    void configChanged();
    void busyChanged();
    void updateCheckCompleted();
    void statusMessageRequested(const QString &message);
    void updateInstallationStartedChanged();

private:
    void requestConfig(CheckMode mode);
    void diagnostic(const QString &event, QJsonObject fields, bool warning);

    // Preparation through the monitor.
    void prepareUpdate(bool resume, bool redownload);
    void preparationFinished(bool success);
    QString preparationFailureMessage() const;
    QString readFailureReason() const;
    void failUpdate(const QString &message);
    void readNativeNetworkOutput();
    void observeNativeDownload(const QByteArray &line);
    void finishAbortedNativeDownload();
    void onMonitorFinished(int exitCode, QProcess::ExitStatus status);
    void onMonitorError(QProcess::ProcessError error);
    void onPreparationTimeout();
    void stopMonitor();

    // Installation.
    void pollInstallReady();
    void onAutoInstallTimeout();
    void removeMarkers(const QStringList &names) const;
    QDate today() const;

    QString m_operationId;
    QElapsedTimer m_preparationClock;
    // Holds the monitor's output, bounded by MaxMonitorOutputBytes (4096). While
    // m_discardingMonitorLine is set, the rest of an overlong line is skipped.
    QByteArray m_monitorOutput;
    bool m_discardingMonitorLine = false;
    QElapsedTimer m_downloadClock;
    bool m_downloadActive = false;
    std::shared_ptr<TelemetryContext> m_telemetryContext;
    QJsonObject m_contextSnapshot;
    QJsonObject m_downloadAddress;
    // Null until a state file is opened.
    std::unique_ptr<pawsel::SafeIniSettings> m_state;
    // A direct member, so the monitor child process is tied to the facade's lifetime.
    QProcess m_monitor;
    QTimer m_autoInstallTimer;
    QTimer m_installReadyTimer;
    QTimer m_preparationTimeout;
    std::unique_ptr<RuntimeTimer> m_reminderTimer;
    QDate m_dismissedDate;
    QString m_updatesDirectory;
    QString m_url;
    QString m_pendingFailureMessage;
    qint32 m_build = 0;
    qint32 m_failedBuild = 0;
    qint32 m_installReadyPolls = 0;
    bool m_automaticChoice = true;
    bool m_automaticConfirmed = false;
    bool m_packageReady = false;
    bool m_reminderVisible = false;
    bool m_nextLaunch = false;
    bool m_startupInstall = false;
    bool m_preparing = false;
    bool m_resuming = false;
    // Not owned by the facade.
    ApiClient *m_client = nullptr;
    UpdateNotesController m_notes;
    ColdStartConfig m_config;
    // External requests are allowed by default until the controller turns them off.
    bool m_externalRequestsAllowed = true;
    bool m_busy = false;
    bool m_installing = false;

    int m_lastExitCode = 0;
    QProcess::ExitStatus m_lastExitStatus = QProcess::NormalExit;
    QString m_applicationDirectory;
    // Starts at InstallPollLimit; setInstallPollLimit overrides it.
    int m_installPollLimit = InstallPollLimit;
    // Empty by default; setToday fills it.
    std::function<QDate()> m_today;
};
