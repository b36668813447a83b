#include <foundation/SafeFiles.h>

#include "StateFileIo.h"

#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <sys/stat.h>

namespace pawsel {

std::optional<QByteArray> readRegularFile(const QString &path, qint64 maxBytes)
{
    statefile::ReadResult result = statefile::readBytes(path, maxBytes);
    if (result.status != statefile::ReadStatus::Ok)
        return std::nullopt;
    return std::move(result.bytes);
}

namespace {

bool isSymbolicLink(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Records the failing step, discards the temporary file and returns the result.
AtomicWriteResult failed(QSaveFile &file, AtomicWriteStage stage)
{
    const int code = errno;
    AtomicWriteResult result;
    result.stage = stage;
    // A short write that stored some bytes leaves no error on the device.
    result.fileError = file.error() != QFileDevice::NoError ? file.error()
                       : stage == AtomicWriteStage::Write   ? QFileDevice::WriteError
                                                            : QFileDevice::UnspecifiedError;
    // The save file's text is often empty.
    result.errorText = code != 0 ? qt_error_string(code) : file.errorString();
    // Discards the temporary file: nothing replaces the target.
    file.cancelWriting();
    return result;
}

} // namespace

AtomicWriteResult commitSaveFile(QSaveFile &file)
{
    // The save file buffers: a short write may only show when the buffer goes out, and
    // commit() would rename a partial file when that final flush fails. Push everything out
    // and check it before committing.
    errno = 0;
    if (!file.flush())
        return failed(file, AtomicWriteStage::Write);
    if (!file.commit()) {
        AtomicWriteResult result;
        result.stage = AtomicWriteStage::Commit;
        result.fileError = file.error();
        result.errorText = file.errorString();
        return result;
    }
    return {};
}

AtomicWriteResult replaceFileAtomically(const QString &path, const QByteArray &bytes,
                                        std::optional<QFileDevice::Permissions> permissions)
{
    AtomicWriteResult result;
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0 && !S_ISREG(info.st_mode)) {
        if (S_ISLNK(info.st_mode)) {
            result.stage = AtomicWriteStage::UnsafePath;
            result.errorText = QStringLiteral("Refusing to replace a symbolic link");
        } else {
            result.stage = AtomicWriteStage::Open;
            result.fileError = QFileDevice::OpenError;
            result.errorText = S_ISDIR(info.st_mode) ? qt_error_string(EISDIR) : QStringLiteral("Not a regular file");
        }
        return result;
    }

    QSaveFile file(path);
    // Never write in place: a failure must leave the previous file whole.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly)) {
        result.stage = AtomicWriteStage::Open;
        result.fileError = file.error();
        result.errorText = file.errorString();
        return result;
    }
    errno = 0;
    if (permissions && !file.setPermissions(*permissions))
        return failed(file, AtomicWriteStage::Permissions);
    errno = 0;
    if (file.write(bytes) != bytes.size())
        return failed(file, AtomicWriteStage::Write);
    // The rename must not replace a link planted while the temporary file was written.
    if (isSymbolicLink(path)) {
        file.cancelWriting();
        result.stage = AtomicWriteStage::UnsafePath;
        result.errorText = QStringLiteral("Refusing to replace a symbolic link");
        return result;
    }
    return commitSaveFile(file);
}

bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error,
                         std::optional<QFileDevice::Permissions> permissions)
{
    const AtomicWriteResult result = replaceFileAtomically(path, bytes, permissions);
    if (!result.ok() && error)
        *error = result.errorText;
    return result.ok();
}

} // namespace pawsel
