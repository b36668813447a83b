#include <foundation/SafeFiles.h>

#include "StateFileIo.h"

#include <QFile>
#include <QSaveFile>

#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // The file is in place whatever the folder's sync reports: a failure there only weakens
    // what survives a power loss, it undoes nothing.
    syncParentDirectory(file.fileName());
    return {};
}

AtomicWriteResult streamIntoSaveFile(QIODevice &in, QSaveFile &out)
{
    constexpr qint64 ChunkSize = 262144;
    const qint64 left = in.isSequential() ? ChunkSize : in.size() - in.pos();
    // One buffer for the whole copy, no larger than the file.
    QByteArray buffer(qBound<qint64>(1, left, ChunkSize), Qt::Uninitialized);
    for (;;) {
        errno = 0;
        const qint64 read = in.read(buffer.data(), buffer.size());
        if (read < 0) {
            AtomicWriteResult result = failed(out, AtomicWriteStage::Read);
            result.fileError = QFileDevice::ReadError;
            if (!in.errorString().isEmpty())
                result.errorText = in.errorString();
            return result;
        }
        if (read == 0)
            break;
        errno = 0;
        if (out.write(buffer.constData(), read) != read)
            return failed(out, AtomicWriteStage::Write);
    }
    return commitSaveFile(out);
}

AtomicWriteResult copyFileAtomically(const QString &source, const QString &destination)
{
    AtomicWriteResult result;
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        result.stage = AtomicWriteStage::Read;
        result.fileError = in.error();
        result.errorText = in.errorString();
        return result;
    }
    QSaveFile out(destination);
    if (!out.open(QIODevice::WriteOnly)) {
        result.stage = AtomicWriteStage::Open;
        result.fileError = out.error();
        result.errorText = out.errorString();
        return result;
    }
    return streamIntoSaveFile(in, out);
}

bool syncParentDirectory(const QString &path)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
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
