#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace pawsel::media_detail {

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
// a file larger than maxBytes or one that cannot be opened is unavailable.
PackageMetadata readPackageMetadata(const QString &directory, qint64 maxBytes);

} // namespace pawsel::media_detail
