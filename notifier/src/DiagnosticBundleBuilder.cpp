/*
 * Builds send-bundle.zip for one run directory. It checks the run path and the free space, keeps a
 * whitelisted subset of session.json, filters the known evidence JSON files key by key, reads a
 * redacted tail of the part-*.log files within a byte budget, and copies the crash dump into a
 * private work folder. A loop then lays out the entries plus a manifest and writes them through
 * minizip with custom I/O callbacks that enforce the archive budget. On overflow the loop shrinks
 * the logs, drops evidence or drops the dump until a pass fits. The finished archive is hashed and
 * renamed into place, and the cancel flag is polled throughout.
 */
#include <notifier/DiagnosticBundleBuilder.h>

#include <notifier/NotifierFiles.h>

#include <foundation/DiagnosticLog.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <limits>

using namespace notifier_files;

namespace {

const QString Cancelled = QStringLiteral("已取消准备");
const QString WriteFailed = QStringLiteral("诊断包写入失败或已取消");
const QString LogTrimmedNote = QStringLiteral("已裁剪较早日志或超长行");
const QString EvidenceNote = QStringLiteral("附加诊断证据超出预算，部分未附带");

// Hard caps of 200 MiB (209715200 bytes) for the caller's archive and expanded limits, and 32 MiB
// for the log budget; build clamps each limit into the range from 1 byte to its cap.
constexpr qint64 MaxBudget = 209715200;
constexpr qint64 MaxLogBudget = 33554432;

// Evidence files are read from the run directory in this order, and the packaging loop drops kept
// evidence from the front, so recent-events.json is the first to go and system-evidence.json the
// last.
const char *const EvidenceNames[] = {"recent-events.json", "resources.json",  "capture-status.json",
                                     "exit-observation.json", "dump-status.json", "boot-evidence.json",
                                     "last-alive.json",    "exit-classification.json", "system-evidence.json"};

// Whitelist that safeEvidence applies at every nesting level: any key outside this set is dropped
// together with its value.
const QSet<QString> &allowedEvidenceKeys()
{
    static const QSet<QString> keys{
        QStringLiteral("schema"), QStringLiteral("events"), QStringLiteral("samples"), QStringLiteral("event"),
        QStringLiteral("category"), QStringLiteral("op_id"), QStringLiteral("generation"),
        QStringLiteral("playback_generation"), QStringLiteral("reason"), QStringLiteral("phase"),
        QStringLiteral("state"), QStringLiteral("time"), QStringLiteral("interval_seconds"),
        QStringLiteral("handles"), QStringLiteral("user"), QStringLiteral("gdi"), QStringLiteral("private_bytes"),
        QStringLiteral("working_bytes"), QStringLiteral("threads"), QStringLiteral("handles_error"),
        QStringLiteral("user_error"), QStringLiteral("gdi_error"), QStringLiteral("memory_error"),
        QStringLiteral("threads_error"), QStringLiteral("startup_status"), QStringLiteral("checked_at"),
        QStringLiteral("wer_registration"), QStringLiteral("handler_observation"), QStringLiteral("restart_enabled"),
        QStringLiteral("source"), QStringLiteral("observed_at"), QStringLiteral("exit_code"),
        QStringLiteral("exit_code_hex"), QStringLiteral("status"), QStringLiteral("lookup_status"),
        QStringLiteral("reports_scanned"), QStringLiteral("reports_unreadable"), QStringLiteral("kind"),
        QStringLiteral("automatic"), QStringLiteral("boot_record"), QStringLiteral("previous_boot_record"),
        QStringLiteral("boot_at"), QStringLiteral("previous_boot_at"), QStringLiteral("unexpected_at"),
        QStringLiteral("bugcheck_at"), QStringLiteral("uptime_ms"), QStringLiteral("clock_reliable"),
        QStringLiteral("native_error"), QStringLiteral("events_scanned")};
    return keys;
}

const QRegularExpression &identityPattern()
{
    // Group 1 keeps the key and its separator, and the value that follows is swallowed: either a
    // quoted string or a run up to whitespace, comma, semicolon or closing brace. For example,
    // user_id=42; becomes user_id=<redacted>; and "device_id": "abc" becomes "device_id":
    // <redacted>.
    static const QRegularExpression pattern(
        QStringLiteral("(\\b(?:visitor_id|sign|clientkeyhex|key_hex|credential|device_id|user_id)\\b[\"']?\\s*[:=]\\s*)"
                       "(?:\"[^\"\\r\\n]*\"|'[^'\\r\\n]*'|[^\\s,;}]+)"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

const QRegularExpression &partPattern()
{
    // Anchored at both ends, so only names like part-12.log qualify; part-.log or part-x.log match
    // the directory glob but are passed over here.
    static const QRegularExpression pattern(QStringLiteral("^part-[0-9]+\\.log$"));
    return pattern;
}

// One archive member. When sourcePath is empty its bytes are data; otherwise they are streamed
// from sourcePath at write time, which build uses only for the dump snapshot.
struct Entry
{
    QByteArray name;
    QByteArray data;
    QString sourcePath;
};

// True for a regular file that is not a symbolic link; directories, missing paths and special
// files give false.
bool regular(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && !info.isSymLink();
}

// Output of the zip writer: the archive file with the cancel flag and the archive budget.
struct ZipSink
{
    QFile *file = nullptr;
    const std::atomic<bool> *cancel = nullptr;
    qint64 archiveBytes = 0;
    // Set by writeZip when a write would carry the file past archiveBytes, so writeArchive can
    // tell a budget overflow from other failures.
    bool limitExceeded = false;
};

// The QFile is already open, and returning opaque hands the ZipSink to every later callback as its
// stream pointer.
voidpf ZCALLBACK openZip(voidpf opaque, const void *, int)
{
    return opaque;
}

// The archive is only ever written, so reads report zero bytes.
uLong ZCALLBACK readZip(voidpf, voidpf, void *, uLong)
{
    return 0;
}

// Refuses the whole write by returning 0, which minizip treats as an error, when cancellation was
// requested or when the bytes would end past archiveBytes. For example, with archiveBytes 1000,
// file position 900 and a 200-byte write, nothing is written and limitExceeded is set.
uLong ZCALLBACK writeZip(voidpf, voidpf stream, const void *buffer, uLong size)
{
    auto *sink = static_cast<ZipSink *>(stream);
    if (sink->cancel->load())
        return 0;
    if (sink->file->pos() + qint64(size) > sink->archiveBytes) {
        sink->limitExceeded = true;
        return 0;
    }
    const qint64 written = sink->file->write(static_cast<const char *>(buffer), qint64(size));
    return written < 0 ? 0 : uLong(written);
}

ZPOS64_T ZCALLBACK tellZip(voidpf, voidpf stream)
{
    return ZPOS64_T(static_cast<ZipSink *>(stream)->file->pos());
}

// Maps minizip's three origins onto QFile::seek; any other origin fails with -1.
long ZCALLBACK seekZip(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    QFile *file = static_cast<ZipSink *>(stream)->file;
    qint64 target = 0;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_CUR: target = file->pos() + qint64(offset); break;
    case ZLIB_FILEFUNC_SEEK_END: target = file->size() + qint64(offset); break;
    case ZLIB_FILEFUNC_SEEK_SET: target = qint64(offset); break;
    default: return -1;
    }
    return file->seek(target) ? 0 : -1;
}

// Only flushes: the QFile stays owned by writeArchive, which closes it.
int ZCALLBACK closeZip(voidpf, voidpf stream)
{
    return static_cast<ZipSink *>(stream)->file->flush() ? 0 : -1;
}

int ZCALLBACK errorZip(voidpf, voidpf stream)
{
    return static_cast<ZipSink *>(stream)->file->error() != QFileDevice::NoError ? 1 : 0;
}

enum class WriteOutcome { Written, LimitExceeded, Failed };

// Writes the entries in order into a fresh archive at zipPath, each one deflated at the default
// level. A budget overflow anywhere makes the result LimitExceeded even if other steps also
// failed, so build can shrink the content and try again; cancellation or any other error gives
// Failed.
WriteOutcome writeArchive(const QString &zipPath, const QList<Entry> &entries, const std::atomic<bool> &cancel,
                          qint64 archiveBytes)
{
    QFile file(zipPath);
    // Truncate lets a later packaging pass reuse the same path, and the file is restricted to its
    // owner before anything is written.
    if (!file.open(QIODevice::ReadWrite | QIODevice::Truncate)
        || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return WriteOutcome::Failed;
    ZipSink sink{&file, &cancel, archiveBytes, false};
    zlib_filefunc64_def functions {};
    functions.zopen64_file = openZip;
    functions.zread_file = readZip;
    functions.zwrite_file = writeZip;
    functions.ztell64_file = tellZip;
    functions.zseek64_file = seekZip;
    functions.zclose_file = closeZip;
    functions.zerror_file = errorZip;
    functions.opaque = &sink;
    // The path is passed only because the call requires one; openZip ignores it and returns the
    // already open sink.
    zipFile zip = zipOpen2_64(zipPath.toUtf8().constData(), APPEND_STATUS_CREATE, nullptr, &functions);
    if (!zip)
        return sink.limitExceeded ? WriteOutcome::LimitExceeded : WriteOutcome::Failed;

    bool ok = true;
    for (const Entry &entry : entries) {
        if (cancel.load()) {
            ok = false;
            break;
        }
        zip_fileinfo info {};
        std::memset(&info, 0, sizeof info);
        // With no DOS date the writer derives one from the broken-down time, counting months from
        // one; a month of -1 makes every date and time field zero.
        info.tmz_date.tm_mon = std::numeric_limits<uInt>::max();
        if (zipOpenNewFileInZip64(zip, entry.name.constData(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                  Z_DEFAULT_COMPRESSION, 0)
            != ZIP_OK) {
            ok = false;
            break;
        }
        // An empty in-memory entry still gets a member, with no bytes written to it.
        if (entry.sourcePath.isEmpty()) {
            if (!entry.data.isEmpty()
                && zipWriteInFileInZip(zip, entry.data.constData(), unsigned(entry.data.size())) != ZIP_OK)
                ok = false;
        } else {
            QFile source;
            if (!pawsel::openRegularFile(source, entry.sourcePath).ok()) {
                ok = false;
            } else {
                // Copies the source in PieceBytes pieces. An empty read before the end of the file
                // counts as a failure, and cancellation stops the copy and fails the archive.
                while (!source.atEnd() && !cancel.load()) {
                    const QByteArray piece = source.read(DiagnosticBundleBuilder::PieceBytes);
                    if (piece.isEmpty()
                        || zipWriteInFileInZip(zip, piece.constData(), unsigned(piece.size())) != ZIP_OK) {
                        ok = false;
                        break;
                    }
                }
                if (cancel.load())
                    ok = false;
            }
        }
        // The member is closed even after a failed write, before the loop is left.
        if (zipCloseFileInZip(zip) != ZIP_OK)
            ok = false;
        if (!ok)
            break;
    }
    if (zipClose(zip, nullptr) != ZIP_OK)
        ok = false;
    file.close();
    if (sink.limitExceeded)
        return WriteOutcome::LimitExceeded;
    return ok && !cancel.load() ? WriteOutcome::Written : WriteOutcome::Failed;
}

// A Result that carries only the error message; every other field keeps its default.
DiagnosticBundleBuilder::Result failure(const QString &error)
{
    DiagnosticBundleBuilder::Result result;
    result.error = error;
    return result;
}

// The run directory as the bundle reads it, or empty when its path is unsafe. The run lies in the
// diagnostics folder of the data root. Whatever leads to the data root is the user's layout (a
// home folder may well be a link, /home to /var/home) and comes settled from where the program
// started: the run keeps the form it was handed, so the bundle's path compares equal to every
// other path of the run. From the data root down neither the diagnostics folder nor the run
// directory may be a symbolic link.
QString safeRunDirectory(const QString &runDir)
{
    const QString run = runPath(runDir);
    const QFileInfo runInfo(run);
    const QString diagnostics = runInfo.absolutePath();
    // Rejects an empty argument and any path where the run folder or its parent has no file name.
    if (runDir.isEmpty() || runInfo.fileName().isEmpty() || QFileInfo(diagnostics).fileName().isEmpty())
        return {};
    if (isSymLink(diagnostics) || isSymLink(run) || !QFileInfo(run).isDir()
        || !regular(run + QStringLiteral("/session.json")))
        return {};
    return run;
}

// Copies only the listed keys. Strings pass through DiagnosticLog::sanitize, numbers and booleans
// are kept as they are, and null, array or object values are left out.
QJsonObject sessionSubset(const QJsonObject &session)
{
    static const char *const Keys[] = {"run_id",     "app_version", "build_id", "qt_version",  "os",          "architecture",
                                       "environment", "started_at", "finished_at", "ended_at", "updated_at", "stage",
                                       "outcome",     "exit_code",   "system_session_ending", "ui_ready"};
    QJsonObject subset;
    for (const char *key : Keys) {
        const QJsonValue value = session.value(QLatin1String(key));
        if (value.isString())
            subset.insert(QLatin1String(key), DiagnosticLog::sanitize(value.toString()));
        else if (value.isDouble() || value.isBool())
            subset.insert(QLatin1String(key), value);
    }
    return subset;
}

// The string value cut to 80 characters, or "unknown" when the key is missing or its value is not
// a string.
QString statusText(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString().left(80) : QStringLiteral("unknown");
}

// Keeps the newer part of the log list: drops the oldest part, or halves the last one at a line start.
void shrink(QList<Entry> &logs)
{
    if (logs.size() > 1) {
        logs.removeFirst();
        return;
    }
    if (logs.isEmpty())
        return;
    // Example: a single entry "ab\ncd\nef\n" (9 bytes) has half 4 and its next newline at 5, so
    // the first 6 bytes go and "ef\n" stays. In "aaaa\nbbbb\n" the only newline after the middle
    // is the last byte, so no smaller tail starts at a line and the list is cleared.
    QByteArray &text = logs.first().data;
    const qsizetype half = text.size() / 2;
    const qsizetype lineEnd = text.indexOf('\n', half);
    if (lineEnd >= 0 && lineEnd != text.size() - 1)
        text.remove(0, lineEnd + 1);
    else
        logs.clear();
}

// Result of readLogs: the kept parts in ascending name order, whether anything was cut or skipped,
// and an error that aborts the build when set.
struct LogRead
{
    QList<Entry> entries;
    bool trimmed = false;
    QString error;
};

// Reads the part files in reverse name order and spends one shared byte budget on each file's
// tail. The parts reached first get their tails, and later parts get whatever budget remains. Each
// kept line is redacted, and the result is rebuilt in ascending name order.
LogRead readLogs(const QString &runDir, qint64 budget, const std::atomic<bool> &cancel)
{
    LogRead read;
    QDir directory(runDir);
    const QStringList names =
        directory.entryList({QStringLiteral("part-*.log")}, QDir::Files | QDir::System, QDir::Name | QDir::Reversed);
    int made = 0;
    for (const QString &name : names) {
        if (cancel.load()) {
            read.error = Cancelled;
            return read;
        }
        const QString path = directory.absoluteFilePath(name);
        // Only plain files are log parts: a FIFO, socket or device of that name is passed over.
        if (isSymLink(path) || !partPattern().match(name).hasMatch() || !regular(path))
            continue;
        // Once the budget is spent or MaxLogParts parts are kept, each further valid part is
        // skipped and only marked as trimmed.
        if (budget <= 0 || made >= DiagnosticBundleBuilder::MaxLogParts) {
            read.trimmed = true;
            continue;
        }
        QFile file;
        if (!pawsel::openRegularFile(file, path).ok()) {
            read.error = QStringLiteral("无法读取日志文件");
            return read;
        }
        // Reads only the last budget bytes: a 250-byte file with 100 bytes of budget starts at
        // offset 150, and a file smaller than the budget is read from its start.
        const qint64 start = file.size() - budget;
        if (!file.seek(std::max<qint64>(start, 0))) {
            read.error = QStringLiteral("无法读取日志文件");
            return read;
        }
        if (start > 0) {
            file.readLine(budget + 1); // the cut line is incomplete: start at the next line
            read.trimmed = true;
        }
        QByteArray text;
        while (!file.atEnd() && budget > 0) {
            if (cancel.load()) {
                read.error = Cancelled;
                return read;
            }
            // Each read is capped by the remaining budget and by PieceBytes. A line longer than
            // the cap comes back without its newline and takes the branch below.
            QByteArray line = file.readLine(std::min<qint64>(budget + 1, DiagnosticBundleBuilder::PieceBytes));
            if (line.isEmpty()) {
                read.error = QStringLiteral("日志读取中断");
                return read;
            }
            // The budget is charged with raw bytes before redaction, so the kept text may be
            // somewhat shorter or longer than what was charged.
            budget -= line.size();
            if (!line.endsWith('\n')) {
                // An over-long line (or the cut end of the file) is dropped whole.
                while (!file.atEnd() && budget > 0) {
                    if (cancel.load()) {
                        read.error = Cancelled;
                        return read;
                    }
                    const QByteArray piece = file.readLine(DiagnosticBundleBuilder::PieceBytes);
                    if (piece.isEmpty())
                        break;
                    budget -= piece.size();
                    if (piece.endsWith('\n'))
                        break;
                }
                read.trimmed = true;
                continue;
            }
            text += DiagnosticBundleBuilder::redactLine(line);
        }
        // Prepending undoes the reverse walk; a part whose text ends up empty still yields an
        // entry.
        read.entries.prepend(Entry{name.toUtf8(), text, {}});
        ++made;
    }
    return read;
}

} // namespace

// Trims the surrounding whitespace, redacts identity values, sanitizes the result and ends it with
// exactly one newline. Before sanitizing, "  sign=abc\r\n" has become "sign=<redacted>".
QByteArray DiagnosticBundleBuilder::redactLine(const QByteArray &line)
{
    QString text = QString::fromUtf8(line).trimmed();
    text.replace(identityPattern(), QStringLiteral("\\1<redacted>"));
    return DiagnosticLog::sanitize(text).toUtf8() + '\n';
}

// Filters an evidence object by the whitelist. Booleans and numbers stay, and strings are cut to
// 160 characters and sanitized. Arrays survive only under events or samples, where each object
// element is filtered the same way and non-object elements are skipped. Nested objects and nulls
// are dropped.
QJsonObject DiagnosticBundleBuilder::safeEvidence(const QJsonObject &object)
{
    QJsonObject filtered;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!allowedEvidenceKeys().contains(it.key()))
            continue;
        const QJsonValue value = it.value();
        if (value.isBool() || value.isDouble()) {
            filtered.insert(it.key(), value);
        } else if (value.isString()) {
            filtered.insert(it.key(), DiagnosticLog::sanitize(value.toString().left(160)));
        } else if (value.isArray() && (it.key() == QLatin1String("events") || it.key() == QLatin1String("samples"))) {
            QJsonArray kept;
            for (const QJsonValue &element : value.toArray()) {
                if (!element.isObject())
                    continue;
                kept.append(safeEvidence(element.toObject()));
                // At most 128 filtered elements are kept per array, and skipped non-objects do not
                // count toward that limit.
                if (kept.size() >= 128)
                    break;
            }
            filtered.insert(it.key(), kept);
        }
    }
    return filtered;
}

// On success returns a Result with the bundle path, size, SHA-256 and omissions; on failure it
// carries only an error. An existing bundle is never overwritten and the logs and dump are only
// read. All scratch output lives in a send-work folder that QTemporaryDir deletes when build
// returns.
DiagnosticBundleBuilder::Result DiagnosticBundleBuilder::build(const QString &runDirArgument, const QString &dumpPath,
                                                               const std::atomic<bool> &cancel, Limits limits,
                                                               const std::function<void()> &afterSnapshot)
{
    if (cancel.load())
        return failure(Cancelled);
    const QString runDir = safeRunDirectory(runDirArgument);
    if (runDir.isEmpty())
        return failure(QStringLiteral("运行记录不存在或路径不安全"));
    const QString bundlePath = runDir + QStringLiteral("/send-bundle.zip");
    if (entryExists(bundlePath))
        return failure(QStringLiteral("已有诊断包，不能覆盖原发送内容"));
    // The work folder sits inside the run directory, so the final rename never leaves that
    // directory.
    QTemporaryDir work(runDir + QStringLiteral("/send-work-XXXXXX"));
    if (!work.isValid())
        return failure(QStringLiteral("无法创建临时诊断目录"));
    work.setAutoRemove(true);

    limits.archiveBytes = std::clamp<qint64>(limits.archiveBytes, 1, MaxBudget);
    limits.expandedBytes = std::clamp<qint64>(limits.expandedBytes, 1, MaxBudget);
    const QStorageInfo volume(runDir);
    // Needs more than archive budget + expanded budget + 4194303 bytes free. With both budgets at
    // 10 MiB the threshold is 25165823, so at least 24 MiB must be available.
    if (!volume.isValid() || volume.bytesAvailable() <= limits.archiveBytes + limits.expandedBytes + 4194303)
        return failure(QStringLiteral("磁盘剩余空间不足，未修改原始日志"));

    QByteArray sessionBytes;
    if (!readBoundedBytes(runDir + QStringLiteral("/session.json"), MaxEvidenceBytes, &sessionBytes))
        return failure(QStringLiteral("运行记录不可读取"));
    QJsonParseError parseError {};
    const QJsonDocument sessionDocument = QJsonDocument::fromJson(sessionBytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !sessionDocument.isObject())
        return failure(QStringLiteral("运行记录已损坏"));
    const QJsonObject subset = sessionSubset(sessionDocument.object());
    // The bundle carries only the whitelisted subset, never the raw session file.
    const Entry sessionEntry{QByteArrayLiteral("session.json"), compact(subset), {}};

    QList<Entry> evidence;
    QString captureStatus = QStringLiteral("unknown");
    QString lookupStatus = QStringLiteral("unknown");
    for (const char *name : EvidenceNames) {
        const QJsonObject object = readBoundedJson(runDir + QLatin1Char('/') + QLatin1String(name));
        // An evidence file that yields an empty object is left out without any omission note; the
        // two status texts come from the filtered object and otherwise stay "unknown".
        if (object.isEmpty())
            continue;
        const QJsonObject filtered = safeEvidence(object);
        if (std::strcmp(name, "capture-status.json") == 0)
            captureStatus = statusText(filtered, "startup_status");
        else if (std::strcmp(name, "dump-status.json") == 0)
            lookupStatus = statusText(filtered, "lookup_status");
        evidence.append(Entry{QByteArray(name), compact(filtered), {}});
    }

    // Logs get their own budget, clamped to the range from 1 byte to 32 MiB, yet they still count
    // toward the expanded total in the loop.
    const qint64 logBudget = std::clamp<qint64>(limits.logBytes, 1, MaxLogBudget);
    LogRead logs = readLogs(runDir, logBudget, cancel);
    if (!logs.error.isEmpty())
        return failure(logs.error);
    // The untouched log read is kept so that dropping the dump can restore the full logs.
    const QList<Entry> fullLogs = logs.entries;
    const bool fullTrimmed = logs.trimmed;

    QString packagingStatus;
    QString dumpNote;
    bool dumpIncluded = false;
    const QString snapshotPath = work.path() + QStringLiteral("/crash.dmp");
    qint64 snapshotSize = 0;
    if (dumpPath.isEmpty()) {
        packagingStatus = QStringLiteral("not_provided");
        dumpNote = QStringLiteral("崩溃转储未就绪或捕获不可用");
    } else {
        QFile dump;
        if (!pawsel::openRegularFile(dump, dumpPath).ok()) {
            packagingStatus = QStringLiteral("unreadable");
            dumpNote = QStringLiteral("崩溃转储不可读取");
        } else if (dump.size() >= limits.expandedBytes - sessionEntry.data.size() - 4095) {
            packagingStatus = QStringLiteral("expanded_budget_exceeded");
            dumpNote = QStringLiteral("崩溃转储超过展开预算");
        } else {
            const qint64 measured = dump.size();
            QFile snapshot(snapshotPath);
            // NewOnly refuses a file that already exists, and the copy is made owner-only.
            if (!snapshot.open(QIODevice::WriteOnly | QIODevice::NewOnly)
                || !snapshot.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
                return failure(QStringLiteral("无法保存转储快照"));
            qint64 total = 0;
            while (!dump.atEnd()) {
                if (cancel.load())
                    return failure(Cancelled);
                const QByteArray piece = dump.read(PieceBytes);
                total += piece.size();
                // The copy must match the size measured at open. A dump that grows or shrinks
                // while it is copied fails the build instead of being packaged half-written.
                if (piece.isEmpty() || total > measured || snapshot.write(piece) != piece.size())
                    return failure(QStringLiteral("转储快照失败"));
            }
            if (total != measured || !snapshot.flush())
                return failure(QStringLiteral("转储快照不完整"));
            snapshotSize = total;
            packagingStatus = QStringLiteral("included");
            dumpIncluded = true;
        }
    }
    // Called once the dump is settled, whether it was copied or passed over, and before any
    // archive is written.
    if (afterSnapshot)
        afterSnapshot();

    QList<Entry> workLogs = fullLogs;
    bool trimmed = fullTrimmed;
    QList<Entry> keptEvidence = evidence;
    QStringList evidenceOmitted;
    const QString zipPath = work.path() + QStringLiteral("/bundle.zip");
    QStringList omissions;
    // Each pass lays out the entries and the manifest. If the expanded total fits and the archive
    // is written, the loop ends; otherwise one reduction below is made and the pass repeats. A
    // Failed write, meaning any failure other than the budget, ends the build.
    for (;;) {
        if (cancel.load())
            return failure(Cancelled);
        omissions.clear();
        if (!dumpIncluded)
            omissions.append(dumpNote);
        if (trimmed)
            omissions.append(LogTrimmedNote);
        if (!evidenceOmitted.isEmpty())
            omissions.append(EvidenceNote);

        // Members go in the order session, logs, evidence, dump and manifest.
        QList<Entry> entries{sessionEntry};
        entries += workLogs;
        entries += keptEvidence;
        if (dumpIncluded)
            entries.append(Entry{QByteArrayLiteral("crash.dmp"), {}, snapshotPath});
        QJsonArray files;
        qint64 total = 0;
        for (const Entry &entry : std::as_const(entries)) {
            files.append(QString::fromUtf8(entry.name));
            // The expanded size counts in-memory bytes, and for the dump member the size of the
            // copied snapshot.
            total += entry.sourcePath.isEmpty() ? entry.data.size() : snapshotSize;
        }
        // The manifest lists every member except itself, along with this pass's omission notes and
        // the dump status; session keys that are missing become JSON null.
        const QJsonObject manifest{
            {QStringLiteral("schema"), 1},
            {QStringLiteral("run_id"), subset.contains(QLatin1String("run_id")) ? subset.value(QLatin1String("run_id")) : QJsonValue()},
            {QStringLiteral("app_version"),
             subset.contains(QLatin1String("app_version")) ? subset.value(QLatin1String("app_version")) : QJsonValue()},
            {QStringLiteral("build_id"), subset.contains(QLatin1String("build_id")) ? subset.value(QLatin1String("build_id")) : QJsonValue()},
            {QStringLiteral("files"), files},
            {QStringLiteral("omissions"), QJsonArray::fromStringList(omissions)},
            {QStringLiteral("evidence_omitted"), QJsonArray::fromStringList(evidenceOmitted)},
            {QStringLiteral("dump"),
             QJsonObject{{QStringLiteral("included"), dumpIncluded},
                         {QStringLiteral("packaging_status"), packagingStatus},
                         {QStringLiteral("lookup_status"), lookupStatus},
                         {QStringLiteral("capture_startup_status"), captureStatus}}}};
        entries.append(Entry{QByteArrayLiteral("manifest.json"), compact(manifest), {}});
        total += entries.last().data.size();

        // When the total is over the expanded budget, the write is skipped and the pass goes
        // straight to a reduction.
        if (total <= limits.expandedBytes) {
            const WriteOutcome outcome = writeArchive(zipPath, entries, cancel, limits.archiveBytes);
            if (outcome == WriteOutcome::Written)
                break;
            if (outcome == WriteOutcome::Failed)
                return failure(WriteFailed);
        }

        // One change per pass: older logs, then evidence, then the dump.
        auto dropEvidence = [&] {
            evidenceOmitted.append(QString::fromUtf8(keptEvidence.takeFirst().name));
        };
        auto dropDump = [&] {
            packagingStatus = QStringLiteral("archive_budget_exceeded");
            dumpNote = QStringLiteral("崩溃转储过大，未发送，已保留在本地");
            dumpIncluded = false;
            workLogs = fullLogs;
            trimmed = fullTrimmed;
        };
        // Example with a dump and two evidence files: logs shrink until one part of at most 4096
        // bytes remains, then both evidence files go, then the dump. Dropping the dump restores
        // the full logs, which shrink again toward empty if still too big. With nothing left to
        // drop, the build fails.
        if (workLogs.isEmpty()) {
            if (!keptEvidence.isEmpty())
                dropEvidence();
            else if (dumpIncluded)
                dropDump();
            else
                return failure(QStringLiteral("最小诊断包仍超过上传限制"));
        } else if (workLogs.size() == 1 && workLogs.first().data.size() <= 4096 && dumpIncluded) {
            if (!keptEvidence.isEmpty())
                dropEvidence();
            else
                dropDump();
        } else {
            shrink(workLogs);
            trimmed = true;
        }
    }

    if (cancel.load())
        return failure(WriteFailed);
    // Confirms that the finished archive can be opened before it is hashed.
    if (!QFile(zipPath).open(QIODevice::ReadOnly))
        return failure(QStringLiteral("无法校验诊断包"));
    Result result;
    // sha256OfFile also stores the byte count in result.bytes; an empty hash means the hashing
    // failed.
    result.sha256 = sha256OfFile(zipPath, &result.bytes);
    if (result.sha256.isEmpty())
        return failure(QStringLiteral("诊断包校验失败"));
    if (cancel.load())
        return failure(Cancelled);
    // Checked again just before the rename, so a bundle that appeared since the first check fails
    // the build. Once moved out, the archive outlives the removal of the work folder.
    if (entryExists(bundlePath) || !QFile::rename(zipPath, bundlePath))
        return failure(QStringLiteral("无法定稿诊断包"));
    result.path = bundlePath;
    result.dumpIncluded = dumpIncluded;
    // The omissions reported are those of the pass that was written.
    result.omissions = omissions;
    return result;
}
