/*
 * Helpers for the notifier's file work: capped reads parsed into JSON objects, atomic owner-only
 * writes that refuse a linked parent folder, a streamed SHA-256 and UTC ISO timestamps. The JSON
 * readers return an empty object on any failure, so callers treat missing, oversized and malformed
 * files alike. save and writeBoundedJson both write through writeFileAtomically. save adds warning
 * lines keyed by an event name. writeBoundedJson adds a size cap and a check that the folder is
 * not a link.
 */
#include <notifier/NotifierFiles.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <sys/stat.h>

namespace notifier_files {

QString runPath(const QString &runDirectory)
{
    // Relative input resolves against the current directory, then cleanPath drops '.', '..' and
    // doubled slashes, so 'a/./b/../c' from /w becomes /w/a/c.
    return QDir::cleanPath(QFileInfo(runDirectory).absoluteFilePath());
}

bool isSymLink(const QString &path)
{
    struct stat info {};
    // lstat looks at the entry itself, not its target, so a link counts even when its target is
    // missing; no entry at all gives false.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool entryExists(const QString &path)
{
    struct stat info {};
    // Unlike QFileInfo::exists, a dangling link still counts here because lstat does not follow
    // it.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

bool readBoundedBytes(const QString &path, qint64 maxBytes, QByteArray *bytes)
{
    pawsel::FileReadResult file = pawsel::readFileCapped(path, maxBytes);
    *bytes = std::move(file.bytes);
    return file.ok();
}

static QJsonObject parseObject(const QByteArray &bytes)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // A valid array or scalar document also yields an empty object, the same as a parse error.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    return document.object();
}

QJsonObject readBoundedJson(const QString &path, qint64 maxBytes)
{
    QByteArray bytes;
    if (!readBoundedBytes(path, maxBytes, &bytes))
        return {};
    return parseObject(bytes);
}

QJsonObject readPrefixJson(const QString &path, qint64 prefixBytes)
{
    const pawsel::FileReadResult file = pawsel::readFileHead(path, prefixBytes);
    return file.ok() ? parseObject(file.bytes) : QJsonObject();
}

const char *stageName(WriteFailure failure)
{
    switch (failure) {
    case WriteFailure::None: return "none";
    case WriteFailure::UnsafePath: return "unsafe_path";
    case WriteFailure::Open: return "open";
    case WriteFailure::Read: return "read";
    case WriteFailure::Permissions: return "permissions";
    case WriteFailure::Write: return "write";
    case WriteFailure::Commit: return "commit";
    }
    // Reached only for a value outside the listed enumerators, such as one cast from an integer.
    return "unknown";
}

WriteFailure writeFileAtomically(const QString &path, const QByteArray &bytes, int *fileError)
{
    // Reset first so callers see 0 when the path check fails before any file operation.
    if (fileError)
        *fileError = 0;
    // Only the immediate parent folder is checked; if it is a link nothing is written and
    // UnsafePath comes back.
    if (isSymLink(QFileInfo(path).absolutePath()))
        return WriteFailure::UnsafePath;
    const pawsel::AtomicWriteResult result =
        pawsel::replaceFileAtomically(path, bytes, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (fileError)
        *fileError = int(result.fileError);
    return result.stage;
}

bool save(const QString &path, const QByteArray &bytes, const char *failureEvent)
{
    int fileError = 0;
    const WriteFailure failure = writeFileAtomically(path, bytes, &fileError);
    switch (failure) {
    case WriteFailure::None:
        return true;
    case WriteFailure::UnsafePath:
        // UnsafePath fails silently, with no warning line.
        return false;
    case WriteFailure::Permissions:
    case WriteFailure::Write:
        // Permissions and Write failures are both logged under stage=write.
        qWarning("event=%s stage=write file_error=%d", failureEvent, fileError);
        return false;
    case WriteFailure::Open:
    case WriteFailure::Read:
    case WriteFailure::Commit:
        qWarning("event=%s stage=%s file_error=%d", failureEvent, stageName(failure), fileError);
        return false;
    }
    return false;
}

bool writeBoundedJson(const QString &directory, const QString &name, const QJsonObject &object)
{
    const QByteArray bytes = compact(object);
    // The cap applies to the compact encoding and is checked before any disk access.
    if (bytes.size() > MaxEvidenceBytes || isSymLink(directory))
        return false;
    // Failure detail is dropped: no file error is requested and nothing is logged.
    return writeFileAtomically(directory + QLatin1Char('/') + name, bytes) == WriteFailure::None;
}

QByteArray sha256OfFile(const QString &path, qint64 *size)
{
    if (size)
        *size = 0;
    QFile file;
    if (!pawsel::openRegularFile(file, path).ok())
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 total = 0;
    // Reads in 64 KiB pieces, so a large file is hashed without being loaded whole.
    while (!file.atEnd()) {
        const QByteArray piece = file.read(65536);
        // An empty read before atEnd is treated as a read error and the partial hash is discarded.
        if (piece.isEmpty())
            return {};
        total += piece.size();
        hash.addData(piece);
    }
    if (file.error() != QFileDevice::NoError)
        return {};
    // size is set only after a full successful pass; on any failure it stays 0.
    if (size)
        *size = total;
    // Returns 64 lowercase hex characters, not the 32 raw digest bytes.
    return hash.result().toHex();
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QString utcNowIso()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

qint64 isoStamp(const QString &text)
{
    // 0 stands for both empty and unparseable text, so callers cannot tell those apart from the
    // epoch itself.
    if (text.isEmpty())
        return 0;
    const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    return time.isValid() ? time.toMSecsSinceEpoch() : 0;
}

} // namespace notifier_files
