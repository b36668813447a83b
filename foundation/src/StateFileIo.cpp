#include "StateFileIo.h"

#include <foundation/SafeFiles.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pawsel::statefile {
namespace {

QString errnoText(int error)
{
    return qt_error_string(error);
}

QString symlinkRefusedText()
{
    return QStringLiteral("Refusing to follow a symbolic link");
}

QString notRegularText()
{
    return QStringLiteral("Not a regular file");
}

QString tooLargeText(qint64 maxBytes)
{
    return QStringLiteral("File is larger than %1 bytes").arg(maxBytes);
}

class FdCloser
{
public:
    explicit FdCloser(int fd) : m_fd(fd) {}
    ~FdCloser()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FdCloser(const FdCloser &) = delete;
    FdCloser &operator=(const FdCloser &) = delete;

private:
    int m_fd;
};

} // namespace

bool entryExists(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

ReadResult readBytes(const QString &path, qint64 maxBytes)
{
    ReadResult result;
    const QByteArray nativePath = QFile::encodeName(path);
    // O_NONBLOCK keeps a FIFO planted at the path from blocking the open.
    const int fd = ::open(nativePath.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) {
            result.status = ReadStatus::Missing;
        } else {
            result.status = ReadStatus::FileError;
            result.error = error == ELOOP ? symlinkRefusedText() : errnoText(error);
        }
        return result;
    }
    FdCloser closer(fd);

    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        result.status = ReadStatus::FileError;
        result.error = errnoText(errno);
        return result;
    }
    if (S_ISDIR(info.st_mode)) {
        result.status = ReadStatus::FileError;
        result.error = errnoText(EISDIR);
        return result;
    }
    if (!S_ISREG(info.st_mode)) {
        result.status = ReadStatus::FileError;
        result.error = notRegularText();
        return result;
    }
    if (info.st_size > maxBytes) {
        result.status = ReadStatus::Invalid;
        result.error = tooLargeText(maxBytes);
        return result;
    }

    // Read to the end, stopping once more than the limit has come in, so a file that grew
    // after fstat is caught as well.
    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(info.st_size) + 1);
    char chunk[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            result.status = ReadStatus::FileError;
            result.error = errnoText(errno);
            return result;
        }
        if (n == 0)
            break;
        bytes.append(chunk, n);
        if (bytes.size() > maxBytes) {
            result.status = ReadStatus::Invalid;
            result.error = tooLargeText(maxBytes);
            return result;
        }
    }
    result.status = ReadStatus::Ok;
    result.bytes = bytes;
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
        result.error = parseError.errorString();
        return result;
    }
    if (!document.isObject()) {
        result.status = ReadStatus::Invalid;
        result.error = QJsonParseError{}.errorString();
        return result;
    }
    result.object = document.object();
    return result;
}

bool ensureParentFolder(const QString &path, QString *folderOut)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (QDir().mkpath(folder))
        return true;
    if (folderOut)
        *folderOut = folder;
    return false;
}

bool writeAtomically(const QString &path, const QByteArray &bytes, QString *error)
{
    return writeFileAtomically(path, bytes, error);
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
        if (variant.typeId() == QMetaType::LongLong)
            return variant.toLongLong();
        const double number = std::round(value.toDouble());
        if (!std::isfinite(number) || number >= limit || number < -limit)
            return fallback;
        return static_cast<qint64>(number);
    }
    if (value.isString()) {
        bool ok = false;
        const qint64 number = value.toString().toLongLong(&ok);
        return ok ? number : fallback;
    }
    if (value.isBool())
        return value.toBool() ? 1 : 0;
    return fallback;
}

} // namespace pawsel::statefile
