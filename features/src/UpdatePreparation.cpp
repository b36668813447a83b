// Preparation runs of the update monitor: its command line, supervision, network telemetry from
// its output, and the failure of an update attempt.
#include <features/UpdateFacade.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QPointer>
#include <QUrl>

#include <foundation/DiagnosticLog.h>
#include <foundation/LogCategories.h>
#include <foundation/DataRootPaths.h>
#include <foundation/SafeFiles.h>
#include <services/ApiClient.h>
#include <telemetry/TelemetryContext.h>
#include <telemetry/TelemetryPrivacy.h>

#include <cmath>

namespace {

// Lines of monitor output starting with this prefix carry network events as JSON.
const QByteArray NetworkPrefix = QByteArrayLiteral("PAWSEL_NETWORK ");

} // namespace

QString UpdateFacade::executableName(const QString &baseName)
{
#ifdef Q_OS_WIN
    // On Windows the executable suffix is added.
    return baseName + QStringLiteral(".exe");
#else
    return baseName;
#endif
}

QString UpdateFacade::packageDirectory() const
{
    // The package directory follows m_build, so build 237 uses updates/237, and any change to
    // m_build moves it.
    return QDir(m_updatesDirectory).filePath(QString::number(m_build));
}

QString UpdateFacade::monitorSource() const
{
    // A set application directory replaces the running executable's folder.
    const QString folder =
        m_applicationDirectory.isEmpty() ? QCoreApplication::applicationDirPath() : m_applicationDirectory;
    return QDir(folder).filePath(executableName(QStringLiteral("PawselUpdateMonitor")));
}

QStringList UpdateFacade::monitorArguments(const QString &mode) const
{
    const QDir package(packageDirectory());
    // The address is re-encoded in full, the parent pid is this process, and the data root is the
    // parent of the updates directory.
    return {
        QStringLiteral("--mode"),
        mode,
        QStringLiteral("--url"),
        QString::fromLatin1(QUrl(m_url).toEncoded(QUrl::FullyEncoded)),
        QStringLiteral("--parent-pid"),
        QString::number(QCoreApplication::applicationPid()),
        QStringLiteral("--expected-build"),
        QString::number(m_build),
        QStringLiteral("--data-root"),
        m_updatesDirectory + QStringLiteral("/.."),
        QStringLiteral("--log"),
        package.filePath(QStringLiteral("update-monitor.log")),
        QStringLiteral("--registry-key"),
        QStringLiteral("Software\\Brackenfold\\Hoverkin"),
        QStringLiteral("--app-exe"),
        executableName(QStringLiteral("Hoverkin")),
        QStringLiteral("--installer"),
        QDir::toNativeSeparators(package.filePath(executableName(QStringLiteral("package")))),
    };
}

void UpdateFacade::prepareUpdate(bool resume, bool redownload)
{
    // Preparation quietly does nothing before initialization, with requests off, during another
    // run, while the monitor or an install runs, or while deferred outside the startup install.
    if (!m_state || !m_externalRequestsAllowed || m_preparing)
        return;
    if (m_monitor.state() != QProcess::NotRunning || m_installing || (m_nextLaunch && !m_startupInstall))
        return;
    // A fresh run targets the latest configured build and its address. It is skipped if that build
    // failed, is not newer, or is already ready. A resume keeps the stored build and address.
    if (!resume) {
        const int latest = latestBuildId();
        if (m_failedBuild == latest || !updateAvailable() || (m_packageReady && m_build == latest))
            return;
        m_build = latest;
        m_url = m_config.downloadUrl;
    }
    // The scheme as written must be "https" (the parser would lower-case "HTTPS").
    const QUrl url(m_url, QUrl::StrictMode);
    // A bad address goes through failUpdate, so this build is marked failed.
    if (!url.isValid() || !m_url.startsWith(QLatin1String("https:")) || url.host().isEmpty()) {
        failUpdate(QStringLiteral("新版本下载地址无效"));
        return;
    }
    // The directory and state are saved before launch, so a restart can resume this build.
    if (!pawsel::makeDataFolder(packageDirectory()) || !saveUpdateState()) {
        failUpdate(QStringLiteral("无法保存更新任务，请检查磁盘空间"));
        return;
    }
    m_packageReady = false;
    m_preparing = true;
    m_resuming = resume;

    const QDir package(packageDirectory());
    const bool installerPresent = QFileInfo::exists(package.filePath(executableName(QStringLiteral("package"))));
    pawsel::removeDataFile(package.filePath(QStringLiteral("failure-reason")));
    // Redownload always runs "prepare". A resume runs "validate" when the installer already exists
    // or a startup install is due. Every other case runs "prepare".
    const QString mode = redownload                                        ? QStringLiteral("prepare")
                       : (resume && (installerPresent || m_startupInstall)) ? QStringLiteral("validate")
                                                                            : QStringLiteral("prepare");
    const QStringList arguments = monitorArguments(mode);

    // The output buffer and download tracking are reset for each run.
    m_monitorOutput.clear();
    m_discardingMonitorLine = false;
    m_downloadActive = false;
    // The telemetry context and its snapshot are taken once here and used for every network event
    // of this run.
    m_telemetryContext = m_client ? m_client->telemetryContext() : nullptr;
    m_contextSnapshot = m_telemetryContext ? m_telemetryContext->snapshot(QString()) : QJsonObject();
    m_monitor.setStandardErrorFile(QProcess::nullDevice());
    m_operationId = DiagnosticLog::nextOperationId();
    m_preparationClock.start();
    diagnostic(QStringLiteral("update_preparation_started"),
               {{QStringLiteral("cached"), resume}, {QStringLiteral("redownload"), redownload},
                {QStringLiteral("mode"), mode}},
               false);
    m_monitor.start(monitorSource(), arguments, QIODevice::ReadWrite);
    // The timeout starts after the launch; a launch that fails is handled by onMonitorError.
    m_preparationTimeout.start();
    emit updateStateChanged();
}

void UpdateFacade::onMonitorFinished(int exitCode, QProcess::ExitStatus status)
{
    // The exit is recorded before the last output is read, so a made-up end event carries the exit
    // code.
    m_lastExitCode = exitCode;
    m_lastExitStatus = status;
    readNativeNetworkOutput();
    finishAbortedNativeDownload();
    // Only preparation runs are handled; after a timeout m_preparing is false, so a late exit is
    // ignored.
    if (m_preparing)
        preparationFinished(exitCode == 0 && status == QProcess::NormalExit);
}

void UpdateFacade::onMonitorError(QProcess::ProcessError error)
{
    // Only a failed start is handled here, because crashes and ordinary exits arrive through
    // finished.
    if (error != QProcess::FailedToStart || !m_preparing)
        return;
    m_preparationTimeout.stop();
    m_preparing = false;
    failUpdate(QStringLiteral("更新辅助程序启动失败，已保留当前版本"));
}

void UpdateFacade::onPreparationTimeout()
{
    // The pid is kept so the delayed kill after one second only hits the same process if it
    // ignored terminate.
    const qint64 pid = m_monitor.processId();
    m_monitor.terminate();
    m_preparing = false;
    m_preparationTimeout.stop();
    failUpdate(QStringLiteral("更新包准备超时，请检查网络后重试"));
    QPointer<UpdateFacade> self(this);
    QTimer::singleShot(1000, this, [self, pid] {
        if (self && self->m_monitor.state() != QProcess::NotRunning && self->m_monitor.processId() == pid)
            self->m_monitor.kill();
    });
}

void UpdateFacade::preparationFinished(bool success)
{
    diagnostic(QStringLiteral("update_preparation_finished"),
               {{QStringLiteral("success"), success},
                {QStringLiteral("elapsed_ms"), m_preparationClock.isValid() ? m_preparationClock.elapsed() : 0},
                {QStringLiteral("exit_code"), m_lastExitCode},
                {QStringLiteral("exit_status"), m_lastExitStatus == QProcess::NormalExit ? 0 : 1}},
               !success);
    m_preparationTimeout.stop();
    // The resume flag is read before reset, because it decides below whether an automatic install
    // waits.
    const bool wasResume = m_resuming;
    m_preparing = false;
    m_resuming = false;
    if (!success) {
        failUpdate(preparationFailureMessage());
        return;
    }
    m_packageReady = true;
    m_reminderVisible = false;
    refreshDailyReminder();
    saveUpdateState();
    emit updateStateChanged();
    // A startup install goes on at once. With automatic updates, a fresh preparation installs at
    // once, while a resumed one waits for the auto-install timer.
    if (m_startupInstall) {
        startInstallation();
    } else if (automaticUpdateActive() && !m_nextLaunch && m_failedBuild != m_build) {
        if (!wasResume) {
            startInstallation();
        } else {
            diagnostic(QStringLiteral("update_auto_install_wait"),
                       {{QStringLiteral("delay_ms"), m_autoInstallTimer.interval()}}, false);
            m_autoInstallTimer.start();
        }
    }
}

QString UpdateFacade::readFailureReason() const
{
    // The monitor writes at most this much; only its first part is ever shown.
    const pawsel::FileReadResult file =
        pawsel::readFileHead(QDir(packageDirectory()).filePath(QStringLiteral("failure-reason")), MaxFailureReasonBytes);
    // An unreadable or missing file gives an empty reason.
    return file.ok() ? QString::fromUtf8(file.bytes).trimmed() : QString();
}

QString UpdateFacade::preparationFailureMessage() const
{
    // The monitor's own reason wins, then a crash, then the meaning of the exit code.
    const QString reason = readFailureReason();
    if (!reason.isEmpty())
        return reason;
    if (m_lastExitStatus == QProcess::CrashExit)
        return QStringLiteral("更新辅助程序异常退出，已保留当前版本");
    switch (m_lastExitCode) {
    case 2:
        return QStringLiteral("更新参数或应用环境不匹配，已保留当前版本");
    case 3:
        return QStringLiteral("无法确认应用安装目录，请重新安装应用后重试");
    case 4:
        return QStringLiteral("无法确认当前应用进程，已取消更新");
    case 5:
        return QStringLiteral("更新包下载或文件写入失败，请检查网络及磁盘权限");
    case 6:
        return QStringLiteral("无法保存更新备份或安装状态，已取消更新");
    default:
        return QStringLiteral("更新辅助程序失败（错误码 %1），已保留当前版本").arg(m_lastExitCode);
    }
}

void UpdateFacade::failUpdate(const QString &message)
{
    diagnostic(QStringLiteral("update_failed"),
               {{QStringLiteral("reason"), message}, {QStringLiteral("exit_code"), m_lastExitCode}}, true);
    // The startup flag is read before reset: a startup failure keeps its message for later and
    // signals that start-up can continue.
    const bool startupAttempt = m_startupInstall;
    m_resuming = false;
    m_installing = false;
    m_packageReady = false;
    m_reminderVisible = false;
    m_nextLaunch = false;
    m_startupInstall = false;
    // Marking the build as failed blocks automatic preparation and install of it until
    // downloadAndInstall clears the mark.
    m_failedBuild = m_build;
    refreshDailyReminder();
    m_autoInstallTimer.stop();
    saveUpdateState();
    emit updateInstallationStartedChanged();
    emit updateStateChanged();
    if (startupAttempt) {
        m_pendingFailureMessage = message;
        emit startupUpdateResolved();
    } else {
        emit statusMessageRequested(message);
    }
}

void UpdateFacade::readNativeNetworkOutput()
{
    if (!m_monitor.isOpen())
        return;
    // Output is split into lines on newlines, and a partial last line stays buffered until the
    // next read.
    const QByteArray chunk = m_monitor.readAllStandardOutput();
    qsizetype start = 0;
    if (m_discardingMonitorLine) {
        // The rest of an overlong line is skipped; the lines after it still count, however the
        // pipe happened to cut the output into reads.
        const qsizetype lineEnd = chunk.indexOf('\n');
        // A chunk with no newline while discarding belongs entirely to the overlong line.
        if (lineEnd < 0)
            return;
        m_discardingMonitorLine = false;
        start = lineEnd + 1;
    }
    m_monitorOutput.append(chunk.constData() + start, chunk.size() - start);
    qsizetype end;
    while ((end = m_monitorOutput.indexOf('\n')) >= 0) {
        const QByteArray line = m_monitorOutput.left(end);
        m_monitorOutput.remove(0, end + 1);
        observeNativeDownload(line);
    }
    // A buffer that grows past the limit without a newline is dropped, and reading skips ahead to
    // the next newline.
    if (m_monitorOutput.size() > MaxMonitorOutputBytes) {
        m_monitorOutput.clear();
        m_discardingMonitorLine = true;
    }
}

void UpdateFacade::observeNativeDownload(const QByteArray &line)
{
    // Only prefixed lines within the size limit are parsed, and malformed JSON is ignored.
    if (line.size() > MaxNetworkLineBytes || !line.startsWith(NetworkPrefix))
        return;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(line.mid(NetworkPrefix.size()), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return;
    const QJsonObject object = document.object();
    const QString phase = object.value(QStringLiteral("phase")).toString();
    // A start event takes the address from the monitor's --url argument, reduced to fields by
    // TelemetryPrivacy, and starts the local clock.
    if (phase == QLatin1String("start")) {
        const QStringList arguments = m_monitor.arguments();
        const qsizetype urlIndex = arguments.indexOf(QStringLiteral("--url"));
        m_downloadAddress = urlIndex >= 0 && urlIndex + 1 < arguments.size()
            ? TelemetryPrivacy::externalAddress(QUrl(arguments.at(urlIndex + 1)))
            : QJsonObject();
        m_downloadActive = true;
        m_downloadClock.start();
        return;
    }
    // An end counts only after a start. Invalid fields leave the download open, so
    // finishAbortedNativeDownload can close it later.
    if (!m_downloadActive || phase != QLatin1String("end"))
        return;
    const QJsonValue success = object.value(QStringLiteral("success"));
    const QJsonValue duration = object.value(QStringLiteral("duration_ms"));
    const QJsonValue nativeCode = object.value(QStringLiteral("native_code"));
    if (!success.isBool() || !duration.isDouble() || !nativeCode.isDouble())
        return;
    const double durationMs = duration.toDouble();
    if (!std::isfinite(durationMs) || durationMs < 0 || durationMs > double(MaxDownloadDurationMs))
        return;
    m_downloadActive = false;

    // A fixed method and path are logged instead of the real address.
    QJsonObject fields{
        {QStringLiteral("http.method"), QStringLiteral("GET")},
        {QStringLiteral("url.path"), QStringLiteral("/external/resource")},
        {QStringLiteral("http.request.duration_ms"), duration},
        {QStringLiteral("network.source"), QStringLiteral("update_helper")},
        {QStringLiteral("network.native_code"), nativeCode},
        {QStringLiteral("network.cancelled"), object.value(QStringLiteral("cancelled")).toBool(false)},
    };
    for (auto it = m_downloadAddress.begin(); it != m_downloadAddress.end(); ++it)
        fields.insert(it.key(), it.value());
    fields.insert(QStringLiteral("op_id"), m_operationId);
    const bool ok = success.toBool();
    const QString event = ok ? QStringLiteral("network.request.completed") : QStringLiteral("network.request.failed");
    // The remote-handled flag is added only when the context accepted the event.
    if (m_telemetryContext
        && m_telemetryContext->publishNetwork(event, fields, m_contextSnapshot, ok ? QtInfoMsg : QtWarningMsg))
        fields.insert(QStringLiteral("telemetry.remote_handled"), true);
    const QString message = DiagnosticLog::eventMessage(event, m_operationId, fields);
    if (ok)
        qCInfo(quillorinNetworkLog).noquote() << message;
    else
        qCWarning(quillorinNetworkLog).noquote() << message;
}

void UpdateFacade::finishAbortedNativeDownload()
{
    if (!m_downloadActive)
        return;
    // An open download is closed by passing a made-up end line through the same parser, logged as
    // a cancelled failure. A local duration over MaxDownloadDurationMs is rejected, so it stays
    // open.
    const QJsonObject end{
        {QStringLiteral("phase"), QStringLiteral("end")},
        {QStringLiteral("success"), false},
        {QStringLiteral("duration_ms"), double(m_downloadClock.elapsed())},
        {QStringLiteral("native_code"), m_lastExitCode},
        {QStringLiteral("cancelled"), true},
    };
    observeNativeDownload(NetworkPrefix + QJsonDocument(end).toJson(QJsonDocument::Compact));
}

void UpdateFacade::stopMonitor()
{
    // Handlers are disconnected first, so finished and error do not run during shutdown; the
    // remaining output is read by hand below.
    m_monitor.disconnect(this);
    if (m_monitor.state() != QProcess::NotRunning) {
        m_monitor.terminate();
        // Terminate gets one second before a kill, and the kill gets one more second.
        if (!m_monitor.waitForFinished(1000)) {
            m_monitor.kill();
            m_monitor.waitForFinished(1000);
        }
        m_lastExitCode = m_monitor.exitCode();
    }
    readNativeNetworkOutput();
    finishAbortedNativeDownload();
}
