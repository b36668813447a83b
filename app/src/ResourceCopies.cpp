#include "app/ResourceCopies.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace pawsel::app {

namespace {
constexpr qint64 CopyChunkBytes = 262144;
}

bool copyAtomically(const QString &sourcePath, const QString &destinationPath)
{
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    const QFileInfo destination(destinationPath);
    if (!QDir().mkpath(destination.absolutePath()))
        return false;
    QSaveFile target(destination.absoluteFilePath());
    if (!target.open(QIODevice::WriteOnly))
        return false;
    while (!source.atEnd()) {
        const QByteArray chunk = source.read(CopyChunkBytes);
        if (chunk.isEmpty()) {
            if (source.error() != QFileDevice::NoError) {
                target.cancelWriting();
                return false;
            }
            break;
        }
        if (target.write(chunk) != chunk.size()) {
            target.cancelWriting();
            return false;
        }
    }
    return target.commit();
}

QUrl keptLocalCopy(const QString &bundledPath, const QString &destinationPath)
{
    const QFileInfo kept(destinationPath);
    const QFileInfo bundled(bundledPath);
    if (kept.isFile() && bundled.exists() && kept.size() == bundled.size())
        return QUrl::fromLocalFile(kept.absoluteFilePath());
    if (!copyAtomically(bundledPath, destinationPath))
        return {};
    return QUrl::fromLocalFile(QFileInfo(destinationPath).absoluteFilePath());
}

} // namespace pawsel::app
