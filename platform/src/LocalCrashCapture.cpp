/*
 * Sets up local crash capture and reports its state. start checks that the executable path can be
 * read, then opens the report database under diagnostics/crashes with uploads disabled. It prunes
 * old reports when it gets the retention lock, builds the fixed report header, and arms the signal
 * handler with descriptors for the new, pending and run directories. Impl holds the database and a
 * status object; each step writes its outcome there, and health() adds the current state of the
 * handler.
 */
#include <platform/CrashCaptureLog.h>
#include <platform/CrashReportDatabase.h>
#include <platform/LocalCrashCapture.h>

#include "CrashSignalHandler.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QUuid>
#include <QVariant>

#include <fcntl.h>
#include <unistd.h>

using namespace pawsel::platform;

namespace {

QString now()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

int openDirectory(const QString &path)
{
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

} // namespace

struct LocalCrashCapture::Impl
{
    std::unique_ptr<CrashReportDatabase> database;
    QJsonObject status;
    bool armed = false;

    // Every status change also refreshes checked_at, so the status object always records when it
    // last changed.
    void setStatus(const QString &value)
    {
        status.insert(QStringLiteral("startup_status"), value);
        status.insert(QStringLiteral("checked_at"), now());
    }
};

LocalCrashCapture::LocalCrashCapture()
    : m_impl(std::make_unique<Impl>())
{
    m_impl->status = QJsonObject{{QStringLiteral("schema"), 1},
                                 {QStringLiteral("startup_status"), QStringLiteral("not_started")}};
}

// The armed handler stays in place: a crash during the rest of the shut-down is still reported.
LocalCrashCapture::~LocalCrashCapture() = default;

// Any JSON value is turned into text and cut to 64 UTF-16 units before UTF-8 encoding, so the
// result can exceed 64 bytes.
QByteArray LocalCrashCapture::annotationText(const QJsonObject &annotations, const QString &key)
{
    return annotations.value(key).toVariant().toString().left(64).toUtf8();
}

// Drops the first four characters of the last path component; for example ".../run-7f3a" gives
// "7f3a".
QString LocalCrashCapture::runIdentifier(const QString &runDirectory)
{
    return QFileInfo(runDirectory).fileName().mid(4);
}

bool LocalCrashCapture::start(const QString &diagnosticsDirectory, const QString &runDirectory,
                              const QJsonObject &annotations, const QString &)
{
    Impl &d = *m_impl;
    d.setStatus(QStringLiteral("initializing"));

    QByteArray executable(32768, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", executable.data(), executable.size());
    // readlink adds no terminator, and a length that fills the whole buffer may be truncated, so
    // both cases are rejected.
    if (length <= 0 || length >= executable.size()) {
        d.setStatus(QStringLiteral("executable_directory_unavailable"));
        return false;
    }
    executable.truncate(length);
    if (QFileInfo(QFile::decodeName(executable)).absolutePath().isEmpty()) {
        d.setStatus(QStringLiteral("executable_directory_unavailable"));
        return false;
    }

    const QString databasePath = diagnosticsDirectory + QStringLiteral("/crashes");
    // A symbolic link at the database path is refused before the database opens anything there.
    if (QFileInfo(databasePath).isSymLink()) {
        d.setStatus(QStringLiteral("unsafe_database_path"));
        return false;
    }
    d.database = CrashReportDatabase::open(databasePath, true);
    if (!d.database) {
        d.setStatus(QStringLiteral("database_initialization_failed"));
        return false;
    }
    if (!d.database->setUploadsEnabled(false)) {
        d.setStatus(QStringLiteral("database_settings_failed"));
        return false;
    }
    // Restricts the database directory to its owner; the result of this call is not checked.
    QFile::setPermissions(d.database->path(),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // Pruning runs only when the lock is obtained, and the lock is released at the end of this
    // statement.
    if (auto lock = tryCrashRetentionLock(diagnosticsDirectory))
        pruneCrashReports(*d.database, QDateTime::currentSecsSinceEpoch());

    const QByteArray uuid = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    QByteArray header = "uuid=" + uuid + '\n';
    header += "annotation.app_version="
        + crashHeaderText(annotationText(annotations, QStringLiteral("app_version"))) + '\n';
    header += "annotation.build_id="
        + crashHeaderText(annotationText(annotations, QStringLiteral("build_id"))) + '\n';
    header += "annotation.run_id="
        + crashHeaderText(runIdentifier(runDirectory).left(64).toUtf8()) + '\n';
    header += "attachment=session.json\n\n";

    crashsignal::ArmRequest request;
    // A directory that fails to open becomes -1. arm rejects -1 for the new and pending
    // directories; for the run directory, -1 only leaves out the attachment.
    request.newDirectoryFd = openDirectory(d.database->newDirectory());
    request.pendingDirectoryFd = openDirectory(d.database->pendingDirectory());
    request.runDirectoryFd = openDirectory(runDirectory);
    request.uuid = uuid;
    request.fixedHeader = header;
    bool alternateStack = false;
    if (!crashsignal::arm(request, &alternateStack)) {
        d.setStatus(QStringLiteral("handler_start_failed"));
        return false;
    }
    d.armed = true;
    // The alternate-stack result is stored under this key; its failure only logs a warning and
    // start still succeeds.
    d.status.insert(QStringLiteral("wer_registration"), alternateStack);
    if (!alternateStack)
        qCWarning(crashCaptureLog) << "crash_capture_wer_registration_failed";
    d.setStatus(QStringLiteral("ready"));
    return true;
}

QJsonObject LocalCrashCapture::health() const
{
    QJsonObject health = m_impl->status;
    QString observation = QStringLiteral("unavailable");
    // Before a successful start the observation stays "unavailable"; after it, a disarmed handler
    // counts as exited.
    if (m_impl->armed) {
        switch (crashsignal::observe()) {
        case crashsignal::Observation::Installed:
            observation = QStringLiteral("initial_handler_alive");
            break;
        case crashsignal::Observation::Replaced:
        case crashsignal::Observation::NotArmed:
            observation = QStringLiteral("initial_handler_exited");
            break;
        case crashsignal::Observation::Failed:
            observation = QStringLiteral("observation_failed");
            break;
        }
    }
    health.insert(QStringLiteral("handler_observation"), observation);
    health.insert(QStringLiteral("restart_enabled"), true);
    return health;
}
