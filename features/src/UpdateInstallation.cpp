// The update state file, the start-up restore, the reminder, automatic updates, installation at
// the next launch and the hand-off of installation to a detached copy of the update monitor.
#include <features/UpdateFacade.h>

#include <foundation/DataRootPaths.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace {

// Result files the monitor leaves in the package directory; all are removed before each install
// hand-off, so results from an earlier run are not read as the new run's.
const QStringList InstallMarkers{
    QStringLiteral("install-ready"), QStringLiteral("health-token"), QStringLiteral("healthy"),
    QStringLiteral("succeeded"),     QStringLiteral("failed"),       QStringLiteral("failure-reason"),
};

// Any client or legacy data file marks an existing user; an empty legacy root means the data root
// is checked twice.
bool existingInstallation(const QString &dataRoot, const QString &legacyDataRoot)
{
    const QDir data(dataRoot);
    const QDir legacy(legacyDataRoot.isEmpty() ? dataRoot : legacyDataRoot);
    return QFileInfo::exists(data.filePath(QStringLiteral("qt_client/app_state.json")))
        || QFileInfo::exists(data.filePath(QStringLiteral("qt_client/session.json")))
        || QFileInfo::exists(legacy.filePath(QStringLiteral("local_accounts.json")))
        || QFileInfo::exists(legacy.filePath(QStringLiteral("qv_pet")));
}

// A non-negative whole number of the state file, else the default.
int storedInt(const pawsel::SafeIniSettings &settings, const QString &key, int fallback)
{
    // A missing value, a non-number or a negative number gives the default.
    bool ok = false;
    const int value = settings.value(key, fallback).toInt(&ok);
    return ok && value >= 0 ? value : fallback;
}

// Only the text "true" or "false", in any case and with spaces trimmed, is accepted; any other
// stored value gives the default.
bool storedBool(const pawsel::SafeIniSettings &settings, const QString &key, bool fallback)
{
    const QVariant value = settings.value(key, fallback);
    const QString text = value.toString().trimmed().toLower();
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    return fallback;
}

} // namespace

QDate UpdateFacade::today() const
{
    // m_today, when set, replaces the system date, so reminder dates can be driven by other code.
    return m_today ? m_today() : QDate::currentDate();
}

void UpdateFacade::initializeUpdates(const QString &dataRoot, const QString &legacyDataRoot)
{
    // A state file marks initialization as done. With external requests off it stays null, so a
    // later call repeats the notes setup.
    if (m_state)
        return;
    m_notes.initialize(dataRoot, RunningBuild, existingInstallation(dataRoot, legacyDataRoot),
                       currentDisplayVersion());
    m_notes.applyConfig(latestBuildId(), m_config.displayVersion.isEmpty() ? m_config.latestVersion
                                                                            : m_config.displayVersion,
                        m_config.changelog);
    if (!m_externalRequestsAllowed)
        return;

    m_updatesDirectory = QDir(QDir(dataRoot).filePath(QStringLiteral("updates"))).absolutePath();
    m_state = std::make_unique<pawsel::SafeIniSettings>(QDir(m_updatesDirectory).filePath(QStringLiteral("state.ini")));
    // Older state files only have "automatic", which becomes the default for the confirmed flag.
    const bool automatic = storedBool(*m_state, QStringLiteral("automatic"), false);
    m_automaticChoice = storedBool(*m_state, QStringLiteral("automaticChoice"), true);
    m_automaticConfirmed = storedBool(*m_state, QStringLiteral("automaticConfirmed"), automatic);
    m_dismissedDate = m_state->value(QStringLiteral("dismissedDate")).toDate();
    m_build = storedInt(*m_state, QStringLiteral("build"), 0);
    m_url = m_state->value(QStringLiteral("url")).toString();
    m_nextLaunch = storedBool(*m_state, QStringLiteral("nextLaunch"), false);
    m_failedBuild = storedInt(*m_state, QStringLiteral("failedBuild"), 0);
    const bool wasInstalling = storedBool(*m_state, QStringLiteral("installing"), false);

    bool interrupted = false;
    // A stored build newer than the running one was pending. A failed marker or a saved installing
    // flag means the last attempt never finished, so that build is marked failed and any deferral
    // is dropped.
    if (m_build > RunningBuild) {
        interrupted = QFileInfo::exists(QDir(packageDirectory()).filePath(QStringLiteral("failed"))) || wasInstalling;
        if (interrupted) {
            m_failedBuild = m_build;
            m_nextLaunch = false;
        }
    }
    // A stored build not above the running one was installed or is stale, so its pending data is
    // cleared; for example, stored 237 with running 237 resets build to 0.
    if (m_build > RunningBuild) {
        // A deferral that survived becomes this launch's startup install.
        m_startupInstall = m_nextLaunch;
    } else {
        m_build = 0;
        m_url.clear();
        m_nextLaunch = false;
        m_startupInstall = false;
    }
    diagnostic(QStringLiteral("update_state_restored"),
               {{QStringLiteral("interrupted"), interrupted}, {QStringLiteral("failed_build"), m_failedBuild}}, false);

    // Checking every second lets the reminder reappear once the date moves past a dismissal.
    m_reminderTimer->setCallback([this] { refreshDailyReminder(); });
    m_reminderTimer->start();
    if (QCoreApplication::instance()) {
        // Quitting with a reminder available counts as a dismissal for today, so it does not
        // appear again at the next start on the same day.
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
            if (updateReminderAvailable())
                dismissUpdateReminder();
        });
    }
    // The message is held until reportPendingUpdateFailure, and the monitor's own reason replaces
    // the generic text when it wrote one.
    if (interrupted) {
        m_pendingFailureMessage = QStringLiteral("上次更新未完成，请查看更新日志后重试");
        const QString reason = readFailureReason();
        if (!reason.isEmpty())
            m_pendingFailureMessage = reason;
    }

    // The monitor and timers are wired only here, so they stay unconnected when external requests
    // are off.
    connect(&m_monitor, &QProcess::readyReadStandardOutput, this, &UpdateFacade::readNativeNetworkOutput);
    connect(&m_monitor, &QProcess::finished, this, &UpdateFacade::onMonitorFinished);
    connect(&m_monitor, &QProcess::errorOccurred, this, &UpdateFacade::onMonitorError);
    connect(&m_preparationTimeout, &QTimer::timeout, this, &UpdateFacade::onPreparationTimeout);
    connect(&m_autoInstallTimer, &QTimer::timeout, this, &UpdateFacade::onAutoInstallTimeout);
    connect(&m_installReadyTimer, &QTimer::timeout, this, &UpdateFacade::pollInstallReady);

    // Writing back right away stores the restored values after the interrupted and stale cases
    // were resolved.
    saveUpdateState();
    emit updateStateChanged();

    // A pending build that did not fail is resumed. The call is queued so it runs after
    // initialization returns, and m_resuming meanwhile makes both kinds of check return false.
    if (m_build > RunningBuild && m_build != m_failedBuild) {
        m_resuming = true;
        QMetaObject::invokeMethod(this, [this] { prepareUpdate(true, false); }, Qt::QueuedConnection);
    }
}

bool UpdateFacade::saveUpdateState()
{
    if (!m_state)
        return false;
    // "automatic" stores the derived active state, not the raw choice.
    m_state->setValue(QStringLiteral("automatic"), automaticUpdateActive());
    m_state->setValue(QStringLiteral("automaticChoice"), m_automaticChoice);
    m_state->setValue(QStringLiteral("automaticConfirmed"), m_automaticConfirmed);
    m_state->setValue(QStringLiteral("dismissedDate"), m_dismissedDate);
    m_state->setValue(QStringLiteral("build"), m_build);
    m_state->setValue(QStringLiteral("url"), m_url);
    m_state->setValue(QStringLiteral("nextLaunch"), m_nextLaunch);
    m_state->setValue(QStringLiteral("failedBuild"), m_failedBuild);
    m_state->setValue(QStringLiteral("installing"), m_installing);
    m_state->sync();
    const QSettings::Status status = m_state->status();
    // A failed save is logged and reported through the return value; each caller decides whether
    // to roll back.
    if (status != QSettings::NoError)
        diagnostic(QStringLiteral("update_state_save_failed"), {{QStringLiteral("error"), int(status)}}, true);
    return status == QSettings::NoError;
}

bool UpdateFacade::updateReminderAvailable() const
{
    // No reminder while deferred or installing, and none unless a package is ready or a newer
    // build has failed.
    if (m_nextLaunch || m_installing)
        return false;
    if (!m_packageReady && m_failedBuild <= RunningBuild)
        return false;
    // With automatic updates chosen and confirmed, installs happen by themselves, so the reminder
    // is kept only for the failed build.
    if (m_automaticChoice && m_automaticConfirmed)
        return m_build == m_failedBuild;
    return true;
}

void UpdateFacade::refreshDailyReminder()
{
    // The daily reminder skips the day it was dismissed and does nothing while it is already
    // visible.
    if (!updateReminderAvailable() || today() == m_dismissedDate || m_reminderVisible)
        return;
    m_reminderVisible = true;
    diagnostic(QStringLiteral("update_reminder_shown"), {}, false);
    emit updateStateChanged();
}

void UpdateFacade::showUpdateReminder()
{
    // Opening shows the reminder even on a dismissed day; the event is logged only when it was
    // hidden before.
    if (!m_reminderVisible)
        diagnostic(QStringLiteral("update_reminder_opened"), {}, false);
    m_reminderVisible = true;
    emit updateStateChanged();
}

void UpdateFacade::dismissUpdateReminder()
{
    if (m_reminderVisible)
        diagnostic(QStringLiteral("update_reminder_dismissed"), {}, false);
    m_reminderVisible = false;
    // Recording today makes refreshDailyReminder skip the rest of the day, and the save keeps this
    // across restarts.
    m_dismissedDate = today();
    saveUpdateState();
    emit updateStateChanged();
}

void UpdateFacade::setAutomaticUpdate(bool value)
{
    // Turning the choice off also withdraws consent; turning it on stays unconfirmed until the
    // user next installs or defers.
    if (value == m_automaticChoice)
        return;
    m_automaticChoice = value;
    if (!value)
        m_automaticConfirmed = false;
    if (m_autoInstallTimer.isActive())
        diagnostic(QStringLiteral("update_auto_install_wait_cancelled"),
                   {{QStringLiteral("reason"), QStringLiteral("setting_changed")}}, false);
    m_autoInstallTimer.stop();
    // If the setting cannot be saved, the choice is forced off rather than restored to its old
    // value.
    if (!saveUpdateState()) {
        m_automaticChoice = false;
        emit statusMessageRequested(QStringLiteral("无法保存自动更新设置"));
    }
    // Consent may have changed, so the reminder can now qualify.
    refreshDailyReminder();
    diagnostic(QStringLiteral("update_automatic_choice"),
               {{QStringLiteral("requested"), value}, {QStringLiteral("choice"), m_automaticChoice}}, false);
    emit updateStateChanged();
}

bool UpdateFacade::installOnNextLaunch()
{
    // Deferral needs a ready package and no deferral or install already under way.
    if (!m_packageReady || m_nextLaunch || m_installing) {
        diagnostic(QStringLiteral("update_defer_rejected"), {{QStringLiteral("reason"), QStringLiteral("package_not_ready")}},
                   false);
        return false;
    }
    m_autoInstallTimer.stop();
    const bool previousConfirmed = m_automaticConfirmed;
    m_nextLaunch = true;
    // Deferring counts as consent to the current automatic choice; both flags roll back if the
    // save fails.
    m_automaticConfirmed = m_automaticChoice;
    if (!saveUpdateState()) {
        m_nextLaunch = false;
        m_automaticConfirmed = previousConfirmed;
        emit statusMessageRequested(QStringLiteral("无法保存下次启动更新任务"));
        return false;
    }
    m_reminderVisible = false;
    diagnostic(QStringLiteral("update_deferred"), {}, false);
    emit updateStateChanged();
    return true;
}

bool UpdateFacade::downloadAndInstall()
{
    diagnostic(QStringLiteral("update_install_requested"), {{QStringLiteral("automatic_choice"), m_automaticChoice}},
               false);
    // With a ready package, consent is saved and installation starts; a failed save restores the
    // old consent and stops.
    if (m_packageReady) {
        const bool previousConfirmed = m_automaticConfirmed;
        m_automaticConfirmed = m_automaticChoice;
        if (!saveUpdateState()) {
            m_automaticConfirmed = previousConfirmed;
            emit statusMessageRequested(QStringLiteral("无法保存自动更新设置"));
            return false;
        }
        diagnostic(QStringLiteral("update_consent_saved"), {}, false);
        return startInstallation();
    }
    // With no package, the failed mark is cleared so preparation may run again. It resumes a
    // stored newer build with its saved address, and the redownload flag forces a full "prepare"
    // run. No install starts here, so the result is false.
    m_failedBuild = 0;
    prepareUpdate(m_build > RunningBuild, true);
    return false;
}

void UpdateFacade::removeMarkers(const QStringList &names) const
{
    const QDir package(packageDirectory());
    for (const QString &name : names)
        pawsel::removeDataFile(package.filePath(name));
}

bool UpdateFacade::startInstallation()
{
    // While deferred, installation runs only as the startup install of the next launch.
    if (!m_externalRequestsAllowed || !m_packageReady || m_installing || (m_nextLaunch && !m_startupInstall)
        || !m_state) {
        diagnostic(QStringLiteral("update_install_rejected"),
                   {{QStringLiteral("external_allowed"), m_externalRequestsAllowed},
                    {QStringLiteral("settings_ready"), m_state != nullptr},
                    {QStringLiteral("installing"), m_installing}},
                   false);
        return false;
    }
    m_autoInstallTimer.stop();
    const QDir package(packageDirectory());
    // The monitor is launched from a copy in the package directory, under a name with a fresh
    // random prefix, not from its original path.
    const QString copy = package.filePath(QUuid::createUuid().toString(QUuid::Id128)
                                          + QFileInfo(monitorSource()).fileName());
    // A refused path or a failed copy ends the attempt through failUpdate, which marks this build
    // as failed.
    if (!pawsel::dataPathRefusal(copy).isEmpty() || !QFile::copy(monitorSource(), copy)) {
        failUpdate(QStringLiteral("无法启动独立更新程序"));
        return false;
    }
    QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    removeMarkers(InstallMarkers);
    // The installing flag is saved before launch, so if the hand-off is cut short the next start
    // treats the build as interrupted.
    m_installing = true;
    qint64 pid = 0;
    if (!saveUpdateState()
        || !QProcess::startDetached(copy, monitorArguments(QStringLiteral("install")), package.absolutePath(), &pid)) {
        failUpdate(QStringLiteral("独立更新程序启动失败"));
        return false;
    }
    diagnostic(QStringLiteral("update_monitor_started"), {{QStringLiteral("monitor_pid"), pid}}, false);
    // Polls are counted from zero for this run, against m_installPollLimit.
    m_installReadyPolls = 0;
    m_installReadyTimer.start();
    emit updateInstallationStartedChanged();
    emit updateStateChanged();
    return true;
}

void UpdateFacade::pollInstallReady()
{
    const QDir package(packageDirectory());
    // The failed marker is checked first, so a run that wrote both markers counts as a failure.
    if (QFileInfo::exists(package.filePath(QStringLiteral("failed")))) {
        m_installReadyTimer.stop();
        failUpdate(preparationFailureMessage());
        removeMarkers({QStringLiteral("failed"), QStringLiteral("failure-reason")});
        return;
    }
    if (QFileInfo::exists(package.filePath(QStringLiteral("install-ready")))) {
        m_installReadyTimer.stop();
        diagnostic(QStringLiteral("update_install_handoff_ready"), {}, false);
        emit installationHandoffReady();
        // Once the monitor reports install-ready, the application quits.
        QCoreApplication::quit();
        return;
    }
    // After m_installPollLimit polls with neither marker, the attempt fails and the current
    // version is kept.
    if (++m_installReadyPolls > m_installPollLimit) {
        m_installReadyTimer.stop();
        failUpdate(QStringLiteral("更新准备失败，已保留当前版本，请稍后重试"));
    }
}

void UpdateFacade::onAutoInstallTimeout()
{
    // Conditions are checked again when the timer fires, since the choice, deferral or failure
    // state may have changed during the wait.
    if (automaticUpdateActive() && !m_nextLaunch && m_failedBuild != m_build)
        startInstallation();
}

void UpdateFacade::reportPendingUpdateFailure()
{
    // The message is shown once: it is cleared and its markers removed, so the next start does not
    // report it again.
    if (m_pendingFailureMessage.isEmpty())
        return;
    diagnostic(QStringLiteral("update_previous_failure"), {{QStringLiteral("reason"), m_pendingFailureMessage}},
               true);
    emit statusMessageRequested(m_pendingFailureMessage);
    m_pendingFailureMessage.clear();
    removeMarkers({QStringLiteral("failure-reason"), QStringLiteral("failed")});
}
