#include <notifier/WindowsSystemEvidence.h>

#include <notifier/NotifierFiles.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>

#include <cmath>
#include <ctime>
#include <unistd.h>

namespace {

QJsonObject failed(const char *status)
{
    return QJsonObject{{QStringLiteral("schema"), 1}, {QStringLiteral("status"), QLatin1String(status)}};
}

QString normalizedBootId(QString id)
{
    return id.remove(QLatin1Char('-')).trimmed().toLower();
}

QString selfExecutable()
{
    QByteArray executable(32768, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", executable.data(), executable.size());
    if (length <= 0 || length >= executable.size())
        return {};
    executable.truncate(length);
    return QFile::decodeName(executable);
}

} // namespace

QJsonObject WindowsSystemEvidence::parseBootList(const QByteArray &text, const QString &currentBootId)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return {};
    const QJsonArray boots = document.array();
    const QString current = normalizedBootId(currentBootId);
    int scanned = 0;
    QJsonObject previous;
    qint64 previousIndex = 0;
    bool havePrevious = false;
    for (const QJsonValue &value : boots) {
        if (scanned >= 64)
            break;
        ++scanned;
        const QJsonObject boot = value.toObject();
        const QString id = normalizedBootId(boot.value(QLatin1String("boot_id")).toString());
        const QJsonValue index = boot.value(QLatin1String("index"));
        const QJsonValue first = boot.value(QLatin1String("first_entry"));
        if (id.isEmpty() || id == current || !index.isDouble() || !first.isDouble())
            continue;
        const double indexValue = index.toDouble();
        const double firstUs = first.toDouble();
        // The previous boot is the largest index below 0; out-of-range numbers are ignored.
        if (!std::isfinite(indexValue) || indexValue >= 0 || indexValue < -1e6 || !std::isfinite(firstUs)
            || firstUs <= 0 || firstUs > 9.2e15)
            continue;
        if (havePrevious && qint64(indexValue) <= previousIndex)
            continue;
        havePrevious = true;
        previousIndex = qint64(indexValue);
        previous = QJsonObject{
            {QStringLiteral("previous_boot_record"), id},
            {QStringLiteral("previous_boot_at"),
             QDateTime::fromMSecsSinceEpoch(qint64(firstUs / 1000), Qt::UTC).toString(Qt::ISODateWithMs)}};
    }
    if (scanned == 0)
        return {};
    previous.insert(QStringLiteral("events_scanned"), scanned);
    return previous;
}

QJsonObject WindowsSystemEvidence::collectNative()
{
    timespec boot {};
    ::clock_gettime(CLOCK_BOOTTIME, &boot);
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    const qint64 uptimeMs = qint64(boot.tv_sec) * 1000 + boot.tv_nsec / 1000000;
    QJsonObject evidence{{QStringLiteral("schema"), 1},
                         {QStringLiteral("status"), QStringLiteral("unavailable")},
                         {QStringLiteral("checked_at"), QDateTime::fromMSecsSinceEpoch(nowMs, Qt::UTC).toString(Qt::ISODateWithMs)},
                         {QStringLiteral("uptime_ms"), double(uptimeMs)}};

    QByteArray bootId;
    if (!notifier_files::readBoundedBytes(QStringLiteral("/proc/sys/kernel/random/boot_id"), 128, &bootId)) {
        // procfs files report size 0 but are regular; fall back to a plain bounded read.
        QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
        if (file.open(QIODevice::ReadOnly))
            bootId = file.read(128);
    }
    const QString current = normalizedBootId(QString::fromLatin1(bootId));
    if (current.size() != 32) {
        evidence.insert(QStringLiteral("native_error"), 2);
        return evidence;
    }
    // Whole seconds keep the boot time equal across collections in the same boot.
    const qint64 bootAt = ((nowMs - uptimeMs) / 1000) * 1000;
    evidence.insert(QStringLiteral("boot_record"), current);
    evidence.insert(QStringLiteral("boot_at"), QDateTime::fromMSecsSinceEpoch(bootAt, Qt::UTC).toString(Qt::ISODateWithMs));
    evidence.insert(QStringLiteral("status"), QStringLiteral("ok"));
    evidence.insert(QStringLiteral("events_scanned"), 0);

    QString previousStatus = QStringLiteral("unavailable");
    const QString journalctl = QStandardPaths::findExecutable(QStringLiteral("journalctl"));
    if (!journalctl.isEmpty()) {
        QProcess journal;
        journal.setProgram(journalctl);
        journal.setArguments({QStringLiteral("--list-boots"), QStringLiteral("--no-pager"), QStringLiteral("-o"),
                              QStringLiteral("json")});
        journal.setStandardErrorFile(QProcess::nullDevice());
        journal.start(QIODevice::ReadOnly);
        if (journal.waitForFinished(JournalLimitMs) && journal.exitStatus() == QProcess::NormalExit
            && journal.exitCode() == 0) {
            const QByteArray output = journal.read(MaxOutputBytes + 1);
            const QJsonObject boots = output.size() <= MaxOutputBytes ? parseBootList(output, current) : QJsonObject();
            if (!boots.isEmpty()) {
                for (auto it = boots.begin(); it != boots.end(); ++it)
                    evidence.insert(it.key(), it.value());
                previousStatus = boots.contains(QLatin1String("previous_boot_record")) ? QStringLiteral("ok")
                                                                                          : QStringLiteral("none");
            }
        } else if (journal.state() != QProcess::NotRunning) {
            journal.kill();
            journal.waitForFinished(KillGraceMs);
        }
    }
    evidence.insert(QStringLiteral("previous_boot_status"), previousStatus);
    return evidence;
}

QJsonObject WindowsSystemEvidence::collectBounded()
{
    const QString program = selfExecutable();
    if (program.isEmpty() || program.size() > 32767)
        return failed("query_failed");
    return collectBoundedWith(program, {QStringLiteral("--system-evidence")}, ChildLimits());
}

QJsonObject WindowsSystemEvidence::collectBoundedWith(const QString &program, const QStringList &arguments,
                                                      ChildLimits limits)
{
    QProcess child;
    child.setProgram(program);
    child.setArguments(arguments);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.setStandardErrorFile(QProcess::nullDevice());
    child.start(QIODevice::ReadOnly);
    QByteArray output;
    auto drain = [&] {
        output += child.read(MaxOutputBytes + 1 - output.size());
    };
    if (!child.waitForStarted(limits.startMs)) {
        if (child.state() != QProcess::NotRunning) {
            child.kill();
            child.waitForFinished(KillGraceMs);
        }
        return failed("query_timeout");
    }
    QElapsedTimer elapsed;
    elapsed.start();
    while (child.state() != QProcess::NotRunning) {
        const qint64 left = limits.finishMs - elapsed.elapsed();
        if (left <= 0) {
            child.kill();
            child.waitForFinished(KillGraceMs);
            return failed("query_timeout");
        }
        child.waitForFinished(int(std::min<qint64>(left, 50)));
        drain();
        if (output.size() > MaxOutputBytes) {
            child.kill();
            child.waitForFinished(KillGraceMs);
            return failed("query_failed");
        }
    }
    drain();
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0 || output.size() > MaxOutputBytes)
        return failed("query_failed");
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(output, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return failed("query_failed");
    const QJsonValue schema = document.object().value(QLatin1String("schema"));
    if (!schema.isDouble() || schema.toDouble() != 1)
        return failed("query_failed");
    return document.object();
}
