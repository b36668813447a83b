#pragma once

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QTest>

#include <media/PetInfo.h>
#include <services/PetResourceStore.h>
#include <services/PetResourceStoreSupport.h>

namespace storefixtures {

// A pet record for user "u1" with `clips` clips (rgb + alpha tracks each) and one key frame.
// `tag` goes into every remote name, so two records with other tags name other files.
inline PetInfo pet(const QString &petId = QStringLiteral("p1"), int clips = 2,
                   const QString &status = QStringLiteral("success"), const QString &tag = QStringLiteral("v1"))
{
    PetInfo info;
    info.id = petId;
    info.userId = QStringLiteral("u1");
    info.species = QStringLiteral("cat");
    info.avatarStatus = status;
    for (int i = 1; i <= clips; ++i) {
        const QString clip = QStringLiteral("Standby_%1").arg(i);
        info.videos.insert(clip, QJsonObject{{QStringLiteral("rgb"), QStringLiteral("pets/%1/%2_%3_rgb.mp4").arg(petId, clip, tag)},
                                             {QStringLiteral("alpha"), QStringLiteral("pets/%1/%2_%3_alpha.mp4").arg(petId, clip, tag)}});
    }
    info.keyframes.insert(QStringLiteral("sit"), QStringLiteral("pets/%1/sit_%2.png").arg(petId, tag));
    return info;
}

inline PetResourceManifest manifest(const PetInfo &info, bool includeOptional = false)
{
    return PetResourceStore::manifestForPet(info, QStringLiteral("u1"), includeOptional);
}

// Writes a file of `size` bytes whose content depends on `seed`.
inline QString writeFile(const QString &path, qint64 size, char seed = 'a')
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    QByteArray chunk(qMin<qint64>(size, 65536), seed);
    for (qint64 left = size; left > 0; left -= chunk.size())
        file.write(chunk.constData(), qMin<qint64>(left, chunk.size()));
    return path;
}

inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QJsonObject readJson(const QString &path)
{
    return QJsonDocument::fromJson(readAll(path)).object();
}

// Every entry below `dir` (hidden ones too): relative path -> "dir", "link" or the content's
// digest. Folders listed in `skip` (relative paths) are left out with everything below them.
inline QMap<QString, QString> snapshot(const QString &dir, const QStringList &skip = {})
{
    QMap<QString, QString> result;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(dir).relativeFilePath(path);
        bool skipped = false;
        for (const QString &s : skip)
            skipped = skipped || relative == s || relative.startsWith(s + QLatin1Char('/'));
        if (skipped)
            continue;
        const QFileInfo info(path);
        if (info.isSymLink())
            result.insert(relative, QStringLiteral("link"));
        else if (info.isDir())
            result.insert(relative, QStringLiteral("dir"));
        else
            result.insert(relative, QString::fromLatin1(
                QCryptographicHash::hash(readAll(path), QCryptographicHash::Sha1).toHex()));
    }
    return result;
}

// Begins a sync of the manifest and publishes every pending download with files of their
// minimum size (content from `seed`). Fails the calling test on any store error.
inline bool syncAll(PetResourceStore &store, const PetResourceManifest &m, const QString &tempDir, char seed = 'a')
{
    if (!store.beginSync(m))
        return false;
    int n = 0;
    for (const PetResourceDownload &d : store.pendingDownloads(m)) {
        const QString temp = writeFile(QDir(tempDir).filePath(QStringLiteral("dl-%1.part").arg(++n)),
                                       d.minimumSize + 7, seed);
        if (!store.publishDownloadedFile(m, d, temp) || !store.markReady(m, d))
            return false;
    }
    return store.allReady(m);
}

} // namespace storefixtures
