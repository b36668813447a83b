/*
 * Implements the activity stores' file helpers on top of the foundation file functions. It
 * provides SHA-256 hashing, capped reads that also report a missing file, atomic writes that
 * refuse symbolic links and create the parent folder first, and lookup of a pet's side-by-side
 * clip.
 */
#include "ActivityFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <foundation/DataRootPaths.h>
#include <foundation/SafeFiles.h>
#include <media/PetInfo.h>
#include <media/PetMediaController.h>

namespace pawsel::activity {

QString sha256Hex(const QString &text)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

bool isSymbolicLink(const QString &path)
{
    return QFileInfo(path).isSymLink();
}

std::optional<QByteArray> readCapped(const QString &path, qint64 maxBytes, bool *missing)
{
    FileReadResult file = readFileCapped(path, maxBytes);
    // missing is filled before the ok check, so it is set even when the read fails.
    if (missing)
        *missing = file.status == FileReadStatus::Missing;
    if (!file.ok())
        return std::nullopt;
    return std::move(file.bytes);
}

bool playableFile(const QUrl &url)
{
    const QFileInfo info(url.toLocalFile());
    return url.isLocalFile() && info.isFile() && info.size() > 0;
}

QUrl resolveSideBySideClip(const QString &packageDirectory, const PetInfo &pet, const QString &clip)
{
    // A fresh PetMediaController per call, used only to load the pet and read its primary source.
    PetMediaController media;
    if (!media.loadPet(packageDirectory, pet, clip) || !media.mixedSideBySide())
        return {};
    const QUrl source = media.primarySource();
    return playableFile(source) ? source : QUrl();
}

bool writeAtomically(const QString &path, const QByteArray &bytes)
{
    if (isSymbolicLink(path))
        return false;
    if (!pawsel::makeDataFolder(QFileInfo(path).absolutePath()))
        return false;
    return pawsel::writeFileAtomically(path, bytes);
}

} // namespace pawsel::activity
