/*
 * Downloads pet package files into a private per-user folder under the system temporary directory
 * and removes leftovers there. downloadS3File checks the folder, reserves a unique .part name, and
 * sends either a direct http(s) request or an authenticated backend request that carries the file
 * name as a query. onDownload then forgets the request id and temporary path and reports either
 * the written file or a failure. sweepStaleDownloads deletes files matching the download pattern.
 */
#include <services/PetApiService.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryFile>
#include <QUrlQuery>

#include <unistd.h>

#include <foundation/DiagnosticLog.h>
#include <media/AnimationVisibleBounds.h>
#include <services/ApiClient.h>

QString PetApiService::defaultDownloadDirectory()
{
    // The user id in the name keeps users who share a temporary folder apart.
    return QDir::temp().filePath(QStringLiteral("pawsel-downloads-%1").arg(::getuid()));
}

QString PetApiService::downloadDirectory() const
{
    return m_downloadDirectory;
}

void PetApiService::setDownloadDirectory(const QString &directory)
{
    m_downloadDirectory = directory;
}

namespace {

// The download folder, made owner-only; false when it is not a real folder of this user
// (another user's folder or a link planted in the shared temporary folder).
bool preparePrivateFolder(const QString &directory, QString *error)
{
    // The mkpath result is not checked, because the checks below also reject a folder that could
    // not be made.
    QDir().mkpath(directory);
    const QFileInfo info(directory);
    if (info.isSymLink() || !info.isDir() || info.ownerId() != ::getuid()) {
        *error = QStringLiteral("临时下载目录不可用：%1").arg(directory);
        return false;
    }
    if (!QFile::setPermissions(directory, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        *error = QStringLiteral("临时下载目录不可用：%1").arg(directory);
        return false;
    }
    return true;
}

} // namespace

void PetApiService::sweepStaleDownloads(const QString &directory)
{
    const QFileInfo info(directory);
    // A folder that fails the same ownership checks is skipped, so nothing is deleted through a
    // link or in another user's folder.
    if (!info.isDir() || info.isSymLink() || info.ownerId() != ::getuid())
        return;
    // The download files and the save files a transfer writes beside them.
    QDirIterator it(directory, {QStringLiteral("pawsel-download-*.part*")}, QDir::Files | QDir::Hidden);
    while (it.hasNext())
        QFile::remove(it.next());
}

void PetApiService::downloadS3File(const QString &fileName, bool algorithmOutput)
{
    const QString name = fileName.trimmed();
    if (name.isEmpty())
        return;
    const QString operation = QStringLiteral("download_file");
    const QUrl url(name, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    const bool absolute = url.isValid() && !url.isRelative() && !url.host(QUrl::FullyDecoded).isEmpty()
                          && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));

    QString folderError;
    if (!preparePrivateFolder(m_downloadDirectory, &folderError)) {
        fail(operation, AppError{AppError::Category::Storage, -1, folderError, true});
        return;
    }
    QString temporaryPath;
    {
        // The temporary file only reserves a unique name: it is closed and removed, and the
        // transfer later writes to that path.
        QTemporaryFile reserved(QDir(m_downloadDirectory).filePath(QStringLiteral("pawsel-download-XXXXXX.part")));
        reserved.setAutoRemove(false);
        if (!reserved.open()) {
            fail(operation, AppError{AppError::Category::Storage, -1, reserved.errorString(), true});
            return;
        }
        temporaryPath = reserved.fileName();
        reserved.close();
        QFile::remove(temporaryPath);
    }
    // Recorded before sending, so the path is known while the transfer is in flight; onDownload
    // removes the entry.
    m_downloadTemporaryFiles.insert(temporaryPath);
    const quint64 epoch = beginOperation(OperationKind::Transfer);

    // Filled once the client has returned the id; a callback that runs inside the call sees 0
    // and marks the holder finished.
    struct Holder
    {
        quint64 id = 0;
        bool finished = false;
    };
    auto holder = std::make_shared<Holder>();
    auto callback = [self = QPointer(this), epoch, holder, name, algorithmOutput,
                     temporaryPath](const QString &path, const AppError &error) {
        holder->finished = true;
        // When the service is gone, the callback deletes the written file, or the reserved path if
        // nothing was written.
        if (self)
            self->onDownload(epoch, holder->id, name, algorithmOutput, temporaryPath, path, error);
        else
            QFile::remove(path.isEmpty() ? temporaryPath : path);
    };

    // Every file of a pet package is at most as large as a clip the player accepts.
    constexpr qint64 maxBytes = AnimationVisibleBounds::MaxClipBytes;
    quint64 id = 0;
    // Absolute http or https addresses with a host are fetched without authentication. Anything
    // else is taken as a storage file name, so a.png becomes
    // /api/v1/fs/s3/download?fileName=a.png, or algo_download for algorithm output.
    if (absolute) {
        id = m_client->downloadUnauthenticatedUrlToFile(url, temporaryPath, callback, maxBytes);
    } else {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("fileName"), name);
        const QString path = (algorithmOutput ? QStringLiteral("/api/v1/fs/s3/algo_download")
                                              : QStringLiteral("/api/v1/fs/s3/download"))
                             + QLatin1Char('?') + query.query(QUrl::FullyEncoded);
        id = m_client->downloadAuthenticatedToFile(path, temporaryPath, callback, true, maxBytes);
    }
    holder->id = id;
    // Only a request that is still pending is recorded, newest first; a callback that already ran
    // inside the call would otherwise leave a stale id.
    if (!holder->finished)
        m_downloadRequestIds.prepend(id);
}

void PetApiService::onDownload(quint64 epoch, quint64 requestId, const QString &fileName, bool algorithmOutput,
                               const QString &temporaryPath, const QString &localPath, const AppError &error)
{
    m_downloadRequestIds.removeAll(requestId);
    m_downloadTemporaryFiles.remove(temporaryPath);
    // A stale download deletes its file and does not end an operation.
    if (!operationIsCurrent(epoch)) {
        QFile::remove(localPath.isEmpty() ? temporaryPath : localPath);
        return;
    }
    endOperation(OperationKind::Transfer);
    const QString operation = QStringLiteral("download_file");
    if (error.category != AppError::Category::None) {
        fail(operation, error);
        return;
    }
    const QFileInfo file(localPath);
    // A missing or empty file counts as an invalid response and is removed.
    if (file.isFile() && file.size() > 0) {
        setLastError(AppError{});
        emit downloadFinished(fileName, localPath, algorithmOutput);
        return;
    }
    QFile::remove(localPath);
    fail(operation, invalidResponse(QStringLiteral("宠物资源下载")));
}
