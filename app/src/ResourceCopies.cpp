/*
 * Copies bundled files into data folders whole or not at all; keptLocalCopy reuses an earlier copy
 * of equal size, otherwise copies through copyAtomically, and returns a local-file URL, or an
 * empty URL on failure.
 */
#include "app/ResourceCopies.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <foundation/DataRootPaths.h>
#include <foundation/SafeFiles.h>

namespace pawsel::app {

bool copyAtomically(const QString &sourcePath, const QString &destinationPath)
{
    const QFileInfo destination(destinationPath);
    if (!QFile::exists(sourcePath) || !pawsel::makeDataFolder(destination.absolutePath()))
        return false;
    return pawsel::copyFileAtomically(sourcePath, destination.absoluteFilePath()).ok();
}

QUrl keptLocalCopy(const QString &bundledPath, const QString &destinationPath)
{
    const QFileInfo kept(destinationPath);
    const QFileInfo bundled(bundledPath);
    // Size alone decides reuse: a kept file of the bundled file's size is returned without
    // copying.
    if (kept.isFile() && bundled.exists() && kept.size() == bundled.size())
        return QUrl::fromLocalFile(kept.absoluteFilePath());
    if (!copyAtomically(bundledPath, destinationPath))
        return {};
    return QUrl::fromLocalFile(QFileInfo(destinationPath).absoluteFilePath());
}

} // namespace pawsel::app
