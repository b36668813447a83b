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

bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error,
                         std::optional<QFileDevice::Permissions> permissions)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0 && !S_ISREG(info.st_mode)) {
        if (error) {
            if (S_ISLNK(info.st_mode))
                *error = QStringLiteral("Refusing to replace a symbolic link");
            else if (S_ISDIR(info.st_mode))
                *error = qt_error_string(EISDIR);
            else
                *error = QStringLiteral("Not a regular file");
        }
        return false;
    }

    QSaveFile file(path);
    // Never write in place: a failure must leave the previous file whole.
    file.setDirectWriteFallback(false);
    const auto fail = [&] {
        const int code = errno;
        if (error)
            *error = code != 0 ? qt_error_string(code) : file.errorString(); // the save file's text is often empty
        // Discards the temporary file: nothing replaces the target.
        file.cancelWriting();
        return false;
    };
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    errno = 0;
    if (permissions && !file.setPermissions(*permissions))
        return fail();
    // The save file buffers: a short write may only show when the buffer goes out, and
    // commit() would rename a partial file when that final flush fails. Push everything out
    // and check it before committing.
    errno = 0;
    if (file.write(bytes) != bytes.size() || !file.flush())
        return fail();
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace pawsel
