/*
 * Implements the state-file helpers. Reads go through readFileCapped and map its finer statuses
 * onto the four ReadStatus values, readObject parses on top of readBytes, and writes are handed to
 * writeFileAtomically. The rest are small helpers for the user-facing refusal text, compact JSON
 * and a range-checked integer conversion for stored numbers.
 */
#include "StateFileIo.h"

#include <foundation/DataRootPaths.h>
#include <foundation/SafeFiles.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>
#include <sys/stat.h>

namespace pawsel::statefile {
namespace {

// The parser has nothing to say about valid JSON of the wrong kind.
QString notAnObjectText(const QJsonDocument &document)
{
    return document.isArray() ? QStringLiteral("JSON document is an array, not an object")
                              : QStringLiteral("JSON document is not an object");
}

} // namespace

bool entryExists(const QString &path)
{
    struct stat info {};
    // lstat does not follow a final symbolic link, so a dangling link still counts as present. The
    // path is encoded for the filesystem with QFile::encodeName.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

ReadResult readBytes(const QString &path, qint64 maxBytes)
{
    FileReadResult file = readFileCapped(path, maxBytes);
    ReadResult result;
    // The error text is moved over for every status, not only for failures.
    result.error = std::move(file.error);
    switch (file.status) {
    case FileReadStatus::Ok:
        result.status = ReadStatus::Ok;
        result.bytes = std::move(file.bytes);
        break;
    case FileReadStatus::Missing:
        result.status = ReadStatus::Missing;
        break;
    // An oversized file is reported as Invalid rather than FileError, so callers present it as a
    // file of the wrong form.
    case FileReadStatus::TooLarge:
        result.status = ReadStatus::Invalid;
        break;
    case FileReadStatus::SymbolicLink:
        // A link sets linkRefused and then falls through, so it is also reported as a FileError.
        result.linkRefused = true;
        [[fallthrough]];
    case FileReadStatus::NotRegular:
    case FileReadStatus::Error:
        result.status = ReadStatus::FileError;
        break;
    }
    return result;
}

ReadResult readObject(const QString &path, qint64 maxBytes)
{
    ReadResult result = readBytes(path, maxBytes);
    if (result.status != ReadStatus::Ok)
        return result;
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(result.bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        result.status = ReadStatus::Invalid;
        // The parser's message replaces any text left by the read.
        result.error = parseError.errorString();
        return result;
    }
    if (!document.isObject()) {
        result.status = ReadStatus::Invalid;
        result.error = notAnObjectText(document);
        return result;
    }
    result.object = document.object();
    return result;
}

bool ensureParentFolder(const QString &path, QString *folderOut)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (makeDataFolder(folder))
        return true;
    if (folderOut)
        *folderOut = folder;
    return false;
}

bool writeAtomically(const QString &path, const QByteArray &bytes, QString *error)
{
    return writeFileAtomically(path, bytes, error);
}

QString refusal(const QString &problem, const QString &path)
{
    return QStringLiteral("%1，请修复或删除该文件后重新启动：%2").arg(problem, QDir::toNativeSeparators(path));
}

QString readProblem(const QString &subject, const ReadResult &file)
{
    if (file.status == ReadStatus::Invalid)
        return subject + QStringLiteral("格式无效");
    return subject + (file.linkRefused ? QStringLiteral("是链接，已拒绝读取") : QStringLiteral("无法读取"));
}

QByteArray compactJson(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

qint64 toInt64(const QJsonValue &value, qint64 fallback)
{
    // 2^63 is exactly representable as a double; every double below it fits a qint64.
    constexpr double limit = 9223372036854775808.0;
    if (value.isDouble()) {
        const QVariant variant = value.toVariant();
        // Integers that Qt holds as 64-bit values are returned exactly, avoiding the precision
        // loss of going through a double.
        if (variant.typeId() == QMetaType::LongLong)
            return variant.toLongLong();
        // Otherwise the number is rounded with halves away from zero: 2.5 gives 3 and -2.5 gives
        // -3. A value such as 1e19 is at or above the limit and gives the fallback.
        const double number = std::round(value.toDouble());
        if (!std::isfinite(number) || number >= limit || number < -limit)
            return fallback;
        return static_cast<qint64>(number);
    }
    if (value.isString()) {
        bool ok = false;
        // A numeric string such as "1700000000" parses exactly, while "12.5" or an empty string
        // fails and gives the fallback.
        const qint64 number = value.toString().toLongLong(&ok);
        return ok ? number : fallback;
    }
    if (value.isBool())
        return value.toBool() ? 1 : 0;
    return fallback;
}

} // namespace pawsel::statefile
