/*
 * Keeps crash reports as single files under a private root with new, pending and completed
 * folders. A report is a magic line, key=value header lines and a blank line, followed by the
 * attachment bytes and an end marker. storeReport writes a report into new, syncs it and renames
 * it into pending; readReport parses that layout back under size caps. list reads one folder's
 * report files in name order and takes each one's creation time from its header when it has one.
 * pruneCrashReports trims pending and completed reports by age, count and total size, and
 * tryCrashRetentionLock gives a lock that never waits.
 */
#include <platform/CrashCaptureLog.h>
#include <platform/CrashReportDatabase.h>

#include <foundation/DataRootPaths.h>
#include <foundation/SafeFiles.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(crashCaptureLog, "quillorin.crash_capture")

namespace pawsel::platform {

namespace {

// Caps for readReport: one for the header up to its blank line, one for the whole file.
constexpr qint64 MaxHeaderBytes = 16384;
constexpr qint64 MaxReportReadBytes = 8 * 1024 * 1024;
const QString SettingsFileName = QStringLiteral("settings.json");
const QString ReportSuffix = QStringLiteral(".crash");

// lstat does not follow links, so a link to a directory does not count as a plain directory.
bool isPlainDirectory(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Refuses any path that pawsel::dataPathRefusal objects to. A missing folder is created with mode
// 0700, and the check runs again afterwards, so a path that is or becomes something else fails. An
// existing directory keeps its own permissions.
bool makePrivateDirectory(const QString &path)
{
    if (!pawsel::dataPathRefusal(path).isEmpty())
        return false;
    if (!isPlainDirectory(path) && ::mkdir(QFile::encodeName(path).constData(), 0700) != 0)
        return false;
    return isPlainDirectory(path);
}

} // namespace

// Header lines must not contain line breaks. CR and LF both become spaces, so a value cannot start
// a new header line.
QByteArray crashHeaderText(QByteArray text)
{
    text.replace('\n', ' ');
    text.replace('\r', ' ');
    return text;
}

QByteArray CrashReportDatabase::headerMagic()
{
    return QByteArrayLiteral("PAWSEL-CRASH-REPORT 1\n");
}

QByteArray CrashReportDatabase::endMarker()
{
    return QByteArrayLiteral("\n--pawsel-crash-report-end--\n");
}

// Only lowercase hyphenated UUIDs followed by .crash count, for example
// 123e4567-e89b-12d3-a456-426614174000.crash. Uppercase or braced names are ignored by list and
// refused by deleteReport.
bool CrashReportDatabase::isReportFileName(const QString &fileName)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.crash$"));
    return pattern.match(fileName).hasMatch();
}

CrashReportDatabase::CrashReportDatabase(QString path)
    : m_path(std::move(path))
{
}

// Checks the root first and then each subfolder, rejecting links. With create, each one is made
// private; without it, each must already be a plain directory. The absolute root becomes the
// prefix that deleteReport requires.
std::unique_ptr<CrashReportDatabase> CrashReportDatabase::open(const QString &path, bool create)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const QStringList folders{absolute, absolute + QStringLiteral("/new"),
                              absolute + QStringLiteral("/pending"),
                              absolute + QStringLiteral("/completed")};
    for (const QString &folder : folders) {
        if (QFileInfo(folder).isSymLink())
            return nullptr;
        if (create ? !makePrivateDirectory(folder) : !isPlainDirectory(folder))
            return nullptr;
    }
    return std::unique_ptr<CrashReportDatabase>(new CrashReportDatabase(absolute));
}

QString CrashReportDatabase::pendingDirectory() const
{
    return m_path + QStringLiteral("/pending");
}

QString CrashReportDatabase::newDirectory() const
{
    return m_path + QStringLiteral("/new");
}

bool CrashReportDatabase::listPending(QList<CrashReport> *reports) const
{
    return list(pendingDirectory(), reports);
}

bool CrashReportDatabase::listCompleted(QList<CrashReport> *reports) const
{
    return list(m_path + QStringLiteral("/completed"), reports);
}

// Clears the output first, so a failed open leaves it empty. Names are sorted for a stable order,
// and any entry that lstat does not show as a regular file is skipped. The uuid is the name
// without .crash; the size and the fallback time come from lstat.
bool CrashReportDatabase::list(const QString &directory, QList<CrashReport> *reports) const
{
    reports->clear();
    DIR *dir = ::opendir(QFile::encodeName(directory).constData());
    if (!dir)
        return false;
    QStringList names;
    while (dirent *entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (isReportFileName(name))
            names.append(name);
    }
    ::closedir(dir);
    names.sort();
    for (const QString &name : std::as_const(names)) {
        const QString filePath = directory + QLatin1Char('/') + name;
        struct stat info {};
        if (::lstat(QFile::encodeName(filePath).constData(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        CrashReport report;
        report.uuid = name.left(name.size() - ReportSuffix.size());
        report.filePath = filePath;
        report.totalSize = info.st_size;
        report.creationTime = info.st_mtim.tv_sec;
        // The creation time written into the header wins over the file's modification time.
        if (const pawsel::FileReadResult file = pawsel::readFileHead(filePath, 1024); file.ok()) {
            const QByteArray &head = file.bytes;
            if (head.startsWith(headerMagic())) {
                // For a head containing "\ncreated=42\n", at points at that first newline, the
                // number starts 9 bytes later (the length of "\ncreated="), and end is the next
                // newline. A missing line, a line cut off by the 1024-byte head, a non-number or a
                // negative value keeps the file time.
                const qsizetype at = head.indexOf("\ncreated=");
                const qsizetype end = at < 0 ? -1 : head.indexOf('\n', at + 1);
                bool ok = false;
                const qint64 created = end < 0 ? 0 : head.mid(at + 9, end - at - 9).toLongLong(&ok);
                if (ok && created >= 0)
                    report.creationTime = created;
            }
        }
        reports->append(report);
    }
    return true;
}

// Refuses anything that is not a report name or whose absolute path is not under the database
// root. Otherwise the path is unlinked as given.
bool CrashReportDatabase::deleteReport(const CrashReport &report)
{
    const QFileInfo info(report.filePath);
    if (!isReportFileName(info.fileName()) || info.absolutePath() == QString()
        || !info.absoluteFilePath().startsWith(m_path + QLatin1Char('/')))
        return false;
    return ::unlink(QFile::encodeName(report.filePath).constData()) == 0;
}

// Written atomically with owner-only permissions, as {"schema":1,"uploads_enabled":...}.
bool CrashReportDatabase::setUploadsEnabled(bool enabled)
{
    const QJsonObject settings{{QStringLiteral("schema"), 1},
                               {QStringLiteral("uploads_enabled"), enabled}};
    return pawsel::writeFileAtomically(m_path + QLatin1Char('/') + SettingsFileName,
                                       QJsonDocument(settings).toJson(QJsonDocument::Compact), nullptr,
                                       QFile::ReadOwner | QFile::WriteOwner);
}

// A failed read, invalid JSON or a missing key all read as disabled.
bool CrashReportDatabase::uploadsEnabled() const
{
    const pawsel::FileReadResult file = pawsel::readFileCapped(m_path + QLatin1Char('/') + SettingsFileName, 65536);
    if (!file.ok())
        return false;
    return QJsonDocument::fromJson(file.bytes).object().value(QStringLiteral("uploads_enabled")).toBool();
}

// An empty uuid gets a fresh random one. Header lines follow a fixed order: created, signal, pid,
// uuid, the annotations, then attachment and a blank line. In annotation keys each '=' becomes
// '_', so the first '=' of a line still separates key from value. A supplied uuid that does not
// form a report name returns empty before any file is made.
QString CrashReportDatabase::storeReport(const CrashReportContents &contents)
{
    const QString uuid = contents.uuid.isEmpty() ? QUuid::createUuid().toString(QUuid::WithoutBraces)
                                                 : contents.uuid;
    QByteArray data = headerMagic();
    data += "created=" + QByteArray::number(contents.creationTime) + '\n';
    data += "signal=" + QByteArray::number(contents.signal) + '\n';
    data += "pid=" + QByteArray::number(contents.processId) + '\n';
    data += "uuid=" + uuid.toLatin1() + '\n';
    for (auto it = contents.annotations.cbegin(); it != contents.annotations.cend(); ++it)
        data += "annotation." + crashHeaderText(it.key()).replace('=', '_') + '='
            + crashHeaderText(it.value()) + '\n';
    data += "attachment=" + contents.attachmentName + "\n\n";
    data += contents.attachment;
    data += endMarker();

    const QString name = uuid + ReportSuffix;
    if (!isReportFileName(name))
        return {};
    const QString temporary = newDirectory() + QLatin1Char('/') + name;
    QFile file(temporary);
    // NewOnly fails if the name already exists in new, so two writers never share one file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return {};
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    // The file buffers: check the final flush too, or a report cut short would still be filed.
    // The bytes reach the disk before the report gets its pending name.
    bool written = file.write(data) == data.size() && file.flush() && ::fsync(file.handle()) == 0;
    // Closing can still report a write error, so error() is checked after the close.
    file.close();
    written = written && file.error() == QFileDevice::NoError;
    const QString target = pendingDirectory() + QLatin1Char('/') + name;
    // On any failure the file is removed from new and the result is empty. On success, the
    // target's parent folder is synced so that the rename itself is kept.
    if (!written || ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) != 0) {
        QFile::remove(temporary);
        return {};
    }
    pawsel::syncParentDirectory(target);
    return uuid;
}

// Rejects files over 8 MiB, files without the magic or the end marker, and files whose first blank
// line lies past 16384 bytes or runs into the end marker. Every non-empty header line needs a key
// before '=', unknown keys are ignored, a later duplicate replaces an earlier one, and a numeric
// created value is required.
std::optional<CrashReportContents> CrashReportDatabase::readReport(const QString &filePath)
{
    const pawsel::FileReadResult file = pawsel::readFileCapped(filePath, MaxReportReadBytes);
    if (!file.ok())
        return std::nullopt;
    const QByteArray &data = file.bytes;
    if (!data.startsWith(headerMagic()) || !data.endsWith(endMarker()))
        return std::nullopt;
    const qsizetype headerEnd = data.indexOf("\n\n");
    if (headerEnd < 0 || headerEnd > MaxHeaderBytes
        || headerEnd + 2 > data.size() - endMarker().size())
        return std::nullopt;

    CrashReportContents contents;
    const QList<QByteArray> lines = data.mid(headerMagic().size(), headerEnd + 1 - headerMagic().size()).split('\n');
    bool sawCreated = false;
    for (const QByteArray &line : lines) {
        if (line.isEmpty())
            continue;
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0)
            return std::nullopt;
        const QByteArray key = line.left(eq);
        const QByteArray value = line.mid(eq + 1);
        if (key == "created")
            contents.creationTime = value.toLongLong(&sawCreated);
        else if (key == "signal")
            contents.signal = value.toInt();
        else if (key == "pid")
            contents.processId = value.toLongLong();
        else if (key == "uuid")
            contents.uuid = QString::fromLatin1(value);
        else if (key == "attachment")
            contents.attachmentName = value;
        else if (key.startsWith("annotation."))
            contents.annotations.insert(key.mid(11), value);
    }
    if (!sawCreated)
        return std::nullopt;
    // Example: with the blank line at index 40, the attachment starts at 42 and ends where the end
    // marker begins.
    contents.attachment = data.mid(headerEnd + 2, data.size() - endMarker().size() - headerEnd - 2);
    return contents;
}

// The lock is never treated as stale and is tried without waiting. Null means it is held elsewhere
// or could not be made; otherwise it stays held while the returned object lives.
std::unique_ptr<QLockFile> tryCrashRetentionLock(const QString &diagnosticsDirectory)
{
    auto lock = std::make_unique<QLockFile>(diagnosticsDirectory + QStringLiteral("/crash-retention.lock"));
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0))
        return nullptr;
    return lock;
}

// The limits are 604800 seconds (seven days), five reports and 104857600 bytes (100 MiB). The
// reports are sorted newest first, and a failed delete is only logged.
void pruneCrashReports(CrashReportStore &store, qint64 nowSeconds)
{
    constexpr qint64 MaxAgeSeconds = 604800;
    constexpr int MaxReports = 5;
    constexpr qint64 MaxTotalBytes = 104857600;

    QList<CrashReport> reports;
    QList<CrashReport> completed;
    if (!store.listPending(&reports) || !store.listCompleted(&completed))
        return;
    reports += completed;
    std::stable_sort(reports.begin(), reports.end(), [](const CrashReport &a, const CrashReport &b) {
        return a.creationTime > b.creationTime;
    });
    const qint64 cutoff = nowSeconds - MaxAgeSeconds;

    QString anchor;
    int keptCount = 0;
    qint64 keptSize = 0;
    // The walk starts from the oldest report. The first one within the age and size limits becomes
    // the anchor: it is kept ahead of all others and counts once toward both limits.
    for (auto it = reports.crbegin(); it != reports.crend(); ++it) {
        if (it->creationTime >= cutoff && it->totalSize <= MaxTotalBytes) {
            anchor = it->uuid;
            keptCount = 1;
            keptSize = it->totalSize;
            break;
        }
    }
    // Newest first, each report is kept while it is recent and fits the count and size limits.
    // Example: three recent reports A, B, C (newest to oldest) of 60, 30 and 20 MiB. The anchor is
    // C at 20 MiB; A brings the total to 80 MiB and is kept; B would make 110 MiB and is deleted.
    for (const CrashReport &report : std::as_const(reports)) {
        if (!anchor.isEmpty() && report.uuid == anchor)
            continue;
        if (report.creationTime < cutoff || keptCount >= MaxReports
            || keptSize + report.totalSize > MaxTotalBytes) {
            if (!store.deleteReport(report))
                qCWarning(crashCaptureLog) << "crash_report_prune_failed";
            continue;
        }
        ++keptCount;
        keptSize += report.totalSize;
    }
}

} // namespace pawsel::platform
