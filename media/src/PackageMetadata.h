#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

class QDir;

namespace pawsel::media_detail {

// A name from package metadata must be relative and must not climb out of the package.
bool isConfinedRelativeName(const QString &name);

// The absolute path of a regular file named relative to the package root, or empty. The name
// itself may not climb out, the file may not be a link (the visible-bounds analysis refuses
// linked clips too), and its real location, with every linked folder on the way resolved, must
// lie under the root's real location.
QString regularFileInside(const QDir &root, const QString &relative);

// Metadata file names of a pet package, in lookup order.
const QStringList &metadataFileNames();

struct PackageMetadata
{
    enum Status { Ok, Unavailable, Invalid };
    Status status = Unavailable;
    QString path;   // the file chosen (or, when none exists, the last name tried)
    QString detail; // parser error text for Invalid
    QJsonObject videos;
    QJsonObject keyframes;
};

// Reads and parses the package's metadata file once: the first existing of the three names;
// a file larger than maxBytes, one that cannot be opened, and one that is a link or lies outside
// the package (as regularFileInside) is unavailable.
PackageMetadata readPackageMetadata(const QString &directory, qint64 maxBytes);

// The package's readable metadata documents, newest state first: the snapshot of a sync still
// open (its files are put in place as they arrive, before the sync commits), then the document
// readPackageMetadata chooses (the committed one, or a plain package's own list). Unreadable and
// invalid ones are left out.
QList<PackageMetadata> readPackageDocuments(const QString &directory, qint64 maxBytes);

} // namespace pawsel::media_detail
