/*
 * Finds the default pet package directory by trying candidate paths in a fixed order and returning
 * the first one, after cleaning, that holds a package metadata file.
 */
#include <media/DefaultPetDirectory.h>

#include "PackageMetadata.h"

#include <QDir>
#include <QFileInfo>

namespace pawsel {

QString defaultPetDirectory(const QString &applicationDirectory, const QString &resourceRoot,
                            bool tryResourceRoot)
{
    QStringList candidates;
    // When requested, the resource root is tried before the two paths relative to the application
    // directory.
    if (tryResourceRoot)
        candidates << QDir(resourceRoot).absoluteFilePath(QStringLiteral("pet_dovoro"));
    const QDir app(applicationDirectory);
    candidates << app.absoluteFilePath(QStringLiteral("../Resources/pet_dovoro"))
               << app.absoluteFilePath(QStringLiteral("resources/pet_dovoro"));
    for (const QString &candidate : std::as_const(candidates)) {
        const QString cleaned = QDir::cleanPath(candidate);
        if (hasPetPackageMetadata(cleaned))
            return cleaned;
    }
    return {};
}

bool hasPetPackageMetadata(const QString &directory)
{
    // Rejecting an empty string first keeps the probe from turning into a root path such as
    // "/name".
    if (directory.isEmpty())
        return false;
    // Any one of the metadata file names is enough.
    for (const QString &name : media_detail::metadataFileNames()) {
        if (QFileInfo(directory + u'/' + name).isFile())
            return true;
    }
    return false;
}

QString builtInResourceRoot()
{
    return QStringLiteral(HOVERKIN_MEDIA_RESOURCE_ROOT);
}

} // namespace pawsel
