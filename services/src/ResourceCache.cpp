/*
 * Moves a downloaded temporary file into a per-user cache under the root path. It checks the
 * relative path, opens the source, optionally checks its size and SHA-256, then streams it into a
 * QSaveFile at root/user-segment/path. Each step that fails sets lastError and returns an empty
 * string, and success returns the destination path.
 */
#include <services/ResourceCache.h>

#include <services/PetResourceStoreSupport.h>

#include <foundation/DataRootPaths.h>
#include <foundation/SafeFiles.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>

ResourceCache::ResourceCache(QString rootPath, QObject *parent)
    : QObject(parent)
    , m_rootPath(std::move(rootPath))
{
}

void ResourceCache::setLastError(const QString &text)
{
    // lastErrorChanged is emitted only when the text really changes.
    if (m_lastError == text)
        return;
    m_lastError = text;
    emit lastErrorChanged();
}

QString ResourceCache::promote(const QString &temporaryPath, const QString &userId, const QString &relativePath,
                               qint64 expectedSize, const QByteArray &expectedSha256Hex)
{
    // Cleared first, so a success leaves no stale error from an earlier call.
    setLastError(QString());
    const QString user = userId.trimmed();
    const QString cleaned = QDir::cleanPath(relativePath);
    // cleanPath folds "a/../.." into "..", so every path that escapes the user's folder is caught
    // by these checks.
    if (user.isEmpty() || cleaned.isEmpty() || QDir::isAbsolutePath(cleaned) || cleaned == QLatin1String("..")
        || cleaned.startsWith(QLatin1String("../"))) {
        setLastError(QStringLiteral("资源缓存路径无效"));
        return {};
    }
    const QString segment = PetResourceStoreSupport::safePathSegment(user);

    QFile source;
    if (const pawsel::FileReadResult opened = pawsel::openRegularFile(source, temporaryPath); !opened.ok()) {
        setLastError(opened.status == pawsel::FileReadStatus::Missing ? qt_error_string(ENOENT) : opened.error);
        return {};
    }
    // A negative expectedSize skips the size check, and an empty hash skips the hash check.
    if (expectedSize >= 0 && source.size() != expectedSize) {
        setLastError(QStringLiteral("资源大小校验失败"));
        return {};
    }
    if (!expectedSha256Hex.isEmpty()) {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (!hash.addData(&source)) {
            setLastError(QStringLiteral("无法读取资源进行哈希校验"));
            return {};
        }
        const QByteArray digest = hash.result().toHex();
        // Hex digests are compared case-insensitively, and only when they have the same length.
        if (digest.size() != expectedSha256Hex.size() || digest.compare(expectedSha256Hex, Qt::CaseInsensitive) != 0) {
            setLastError(QStringLiteral("资源哈希校验失败"));
            return {};
        }
        // Hashing read the file to its end, so it is rewound before it is copied.
        if (!source.seek(0)) {
            setLastError(QStringLiteral("无法重新读取已校验资源"));
            return {};
        }
    }

    const QString destination = QDir(m_rootPath).filePath(QStringLiteral("%1/%2").arg(segment, cleaned));
    if (!pawsel::makeDataFolder(QFileInfo(destination).absolutePath())) {
        setLastError(QStringLiteral("无法创建资源缓存目录"));
        return {};
    }
    QSaveFile save(destination);
    if (const pawsel::AtomicWriteResult opened = pawsel::openSaveFile(save); !opened.ok()) {
        setLastError(opened.errorText);
        return {};
    }
    QString error;
    if (!PetResourceStoreSupport::streamIntoSaveFile(source, save, &error)) {
        setLastError(error);
        return {};
    }
    source.close();
    // The file is already cached, so a failed cleanup only sets an error and still returns the
    // destination.
    if (!QFile::remove(temporaryPath))
        setLastError(QStringLiteral("资源已缓存，但临时文件清理失败"));
    return destination;
}
