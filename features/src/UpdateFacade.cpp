/*
 * Decides whether a newer build exists from version strings, and runs the configuration request
 * that drives update checks. UpdatePolicy takes the build number from the last dot-separated part
 * of a version, and UpdateFacade compares it with the running build. Manual and automatic checks
 * both set the busy flag and fetch the configuration. The reply stores the configuration, passes
 * it to the release notes, reports the outcome and then tries to start package preparation.
 * Personality lookups read the same stored configuration, and diagnostic events share an operation
 * id and carry a snapshot of the update state.
 */
#include <features/UpdateFacade.h>

#include <QCoreApplication>
#include <QPointer>
#include <QRegularExpression>

#include <foundation/DiagnosticLog.h>
#include <foundation/LogCategories.h>
#include <services/ApiClient.h>

#include <limits>

// Returns -1 unless the last part is all digits and fits in 32 bits: "1.4.237" gives 237,
// "1.4.beta" gives -1, and "237" with no dot is used whole.
int UpdatePolicy::buildId(const QString &version)
{
    const QString trimmed = version.trimmed();
    const QString section = trimmed.section(QLatin1Char('.'), -1);
    // Requiring only digits rejects signs and inner spaces that toLongLong would accept; an empty
    // version fails here too.
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    if (!digits.match(section).hasMatch())
        return -1;
    bool ok = false;
    const qlonglong value = section.toLongLong(&ok);
    // A digit run too long even for qlonglong fails the conversion and also gives -1.
    if (!ok || value > std::numeric_limits<qint32>::max())
        return -1;
    return int(value);
}

bool UpdatePolicy::isUpdateAvailable(int currentBuild, const QString &latestVersion)
{
    const int build = buildId(latestVersion);
    // An unreadable latest version never counts as newer; running 236 against "1.4.237" is true,
    // and against "1.4.236" it is false.
    return build >= 0 && currentBuild < build;
}

bool UpdatePolicy::isUpdateRequired(int currentBuild, const QString &minimumVersion)
{
    // A minimum version is required under the same rule: its build is readable and above the
    // running one.
    return isUpdateAvailable(currentBuild, minimumVersion);
}

UpdateFacade::UpdateFacade(ApiClient *client, QObject *parent, RuntimeClock *clock)
    : QObject(parent)
    , m_client(client)
{
    m_autoInstallTimer.setSingleShot(true);
    m_autoInstallTimer.setTimerType(Qt::PreciseTimer);
    m_autoInstallTimer.setInterval(AutoInstallDelayMs);
    // This timer repeats at the poll interval until pollInstallReady stops it.
    m_installReadyTimer.setInterval(InstallPollIntervalMs);
    m_preparationTimeout.setSingleShot(true);
    m_preparationTimeout.setInterval(PreparationTimeoutMs);
    // The reminder timer comes from the injected clock, or the system one when none is given, and
    // ticks each second once initializeUpdates sets its callback.
    m_reminderTimer = RuntimeClock::orSystem(clock)->createTimer();
    m_reminderTimer->setInterval(1000);
}

UpdateFacade::~UpdateFacade()
{
    // Stopping here keeps a preparation child process from outliving the facade, and it also logs
    // any download still open.
    stopMonitor();
}

QString UpdateFacade::currentDisplayVersion() const
{
    return QStringLiteral(HOVERKIN_VERSION).trimmed();
}

void UpdateFacade::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    emit busyChanged();
}

bool UpdateFacade::checkForUpdates()
{
    // While a package is being prepared or an install is deferred, a manual check only reports
    // that state and sends no request.
    if (m_preparing || m_nextLaunch) {
        emit statusMessageRequested(m_preparing && !m_nextLaunch
                                        ? QStringLiteral("新版本正在后台准备，完成后将在宠物页提醒")
                                        : QStringLiteral("已设为下次启动时更新"));
        return false;
    }
    // Refused with no message while requests are off, a check is already running, or a startup
    // install, resume or install is under way.
    if (!m_externalRequestsAllowed || m_busy || m_startupInstall || m_resuming || m_installing)
        return false;
    setBusy(true);
    requestConfig(CheckMode::Manual);
    return true;
}

bool UpdateFacade::checkForUpdatesAutomatically()
{
    // Automatic checks also refuse during deferral and preparation, and they report nothing.
    if (!m_externalRequestsAllowed || m_busy || m_nextLaunch || m_startupInstall || m_preparing || m_resuming
        || m_installing)
        return false;
    setBusy(true);
    requestConfig(CheckMode::Automatic);
    return true;
}

namespace {

// Lives inside the configuration callback. When the backend client drops the callback without
// calling it (its pending requests were cancelled), the facade's busy flag is cleared anyway, so
// later checks still run.
struct ConfigReplyGuard
{
    QPointer<UpdateFacade> facade;
    bool answered = false;

    // The callback sets answered on its first line, so this runs only when the callback is
    // destroyed without being invoked. The reset is queued to the facade's thread, and the lambda
    // checks the pointer again because the facade may be deleted before the queued call runs.
    ~ConfigReplyGuard()
    {
        if (answered || !facade)
            return;
        QPointer<UpdateFacade> target = facade;
        QMetaObject::invokeMethod(
            target.data(),
            [target] {
                if (target)
                    target->setBusy(false);
            },
            Qt::QueuedConnection);
    }
};

} // namespace

void UpdateFacade::requestConfig(CheckMode mode)
{
    // Without a client the check ends at once, and only a manual check reports the failure.
    if (!m_client) {
        setBusy(false);
        if (mode == CheckMode::Manual)
            emit statusMessageRequested(QStringLiteral("检查更新失败，请稍后重试"));
        return;
    }
    // The guard is shared by every copy of the callback and is destroyed with the last one.
    auto guard = std::make_shared<ConfigReplyGuard>();
    guard->facade = this;
    m_client->getJsonUnauthenticated(
        QStringLiteral("/api/v1/config"), [guard, mode](const QJsonValue &data, const AppError &error) {
            guard->answered = true;
            UpdateFacade *self = guard->facade.data();
            if (!self)
                return;
            // Success needs no error and an object body; on failure the previous configuration is
            // kept.
            const bool success = error.category == AppError::Category::None && data.isObject();
            if (success)
                self->applyConfig(ColdStartConfig::fromJson(data.toObject()));
            // Busy is cleared before any signal, so handlers can already start another check.
            self->setBusy(false);
            if (!success) {
                if (mode == CheckMode::Manual)
                    emit self->statusMessageRequested(QStringLiteral("检查更新失败，请稍后重试"));
                return;
            }
            const bool available = self->updateAvailable();
            // An automatic check announces completion only when a newer build exists.
            if (mode == CheckMode::Manual || available)
                emit self->updateCheckCompleted();
            // Preparation is tried after every successful check; prepareUpdate returns on its own
            // when nothing is newer, the build failed before, or the package is already ready.
            self->prepareUpdate(false, false);
            // The messages below are only for a manual check that found an update.
            if (mode != CheckMode::Manual || !available)
                return;
            // A build that failed is not prepared again automatically, so the user is sent to the
            // pet page to retry it.
            if (self->m_failedBuild == self->latestBuildId()) {
                self->showUpdateReminder();
                emit self->statusMessageRequested(QStringLiteral("上次更新失败，请前往宠物页重试"));
            } else if (self->m_packageReady && !self->m_nextLaunch && !self->m_installing) {
                self->showUpdateReminder();
                emit self->statusMessageRequested(QStringLiteral("新版本已准备好，请前往宠物页更新"));
            } else {
                emit self->statusMessageRequested(QStringLiteral("新版本正在后台准备，完成后将在宠物页提醒"));
            }
        });
}

void UpdateFacade::applyConfig(const ColdStartConfig &config)
{
    m_config = config;
    // The notes get the display version when the configuration has one, else the latest version
    // string.
    m_notes.applyConfig(latestBuildId(),
                        m_config.displayVersion.isEmpty() ? m_config.latestVersion : m_config.displayVersion,
                        m_config.changelog);
    emit configChanged();
}

QVariantList UpdateFacade::personalityOptions() const
{
    QVariantList options;
    for (const PersonalityItem &item : m_config.personalities) {
        options.append(QVariantMap{{QStringLiteral("code"), item.code},
                                   {QStringLiteral("name"), item.name},
                                   {QStringLiteral("sort_order"), item.sortOrder}});
    }
    return options;
}

QString UpdateFacade::normalizePersonality(const QString &value) const
{
    const QString trimmed = value.trimmed();
    for (const PersonalityItem &item : m_config.personalities) {
        // Accepts either the display name or the code; an unknown value comes back trimmed but
        // otherwise unchanged.
        if (item.name == trimmed || item.code == trimmed)
            return item.code;
    }
    return trimmed;
}

QString UpdateFacade::displayPersonality(const QString &value) const
{
    const QString trimmed = value.trimmed();
    for (const PersonalityItem &item : m_config.personalities) {
        // Only codes are translated here; a name passed in is returned as it is.
        if (item.code == trimmed)
            return item.name;
    }
    return trimmed;
}

void UpdateFacade::diagnostic(const QString &event, QJsonObject fields, bool warning)
{
    // The operation id is created on first use and reused by later events until prepareUpdate
    // starts a new one.
    if (m_operationId.isEmpty())
        m_operationId = DiagnosticLog::nextOperationId();
    // These state fields overwrite any caller field of the same name.
    fields.insert(QStringLiteral("build_id"), m_build);
    fields.insert(QStringLiteral("package_ready"), m_packageReady);
    fields.insert(QStringLiteral("automatic_active"), automaticUpdateActive());
    fields.insert(QStringLiteral("deferred"), m_nextLaunch);
    fields.insert(QStringLiteral("startup"), m_startupInstall);
    const QString line = DiagnosticLog::eventMessage(event, m_operationId, fields);
    if (warning)
        qCWarning(quillorinLifecycleLog).noquote() << line;
    else
        qCInfo(quillorinLifecycleLog).noquote() << line;
}
