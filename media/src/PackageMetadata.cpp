/*
 * Locates, confines and parses a pet package's metadata JSON. readPackageMetadata picks the first
 * existing name from metadataFileNames and hands it to readDocument. readDocument reads the file
 * only when regularFileInside accepts it, then takes the videos and keyframes objects from
 * whichever nesting the document uses. readPackageDocuments puts the live snapshot ahead of that
 * choice and keeps only documents that parsed.
 */
#include "PackageMetadata.h"

#include <foundation/SafeFiles.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>

namespace pawsel::media_detail {

bool isConfinedRelativeName(const QString &name)
{
    if (name.isEmpty() || QDir::isAbsolutePath(name) || name.startsWith(u'/')
        || name.startsWith(u'\\'))
        return false;
    if (name.size() >= 2 && name.at(1) == u':') // drive-qualified name such as C:x or C:/x
        return false;
    // Backslashes count as separators before cleaning, so "a\..\..\x" cleans to "../x" and is
    // refused, while "a/../b" cleans to "b" and passes; the check looks only at text and touches
    // no file.
    const QString cleaned = QDir::cleanPath(QString(name).replace(u'\\', u'/'));
    return cleaned != QLatin1String("..") && !cleaned.startsWith(QLatin1String("../"));
}

QString regularFileInside(const QDir &root, const QString &relative)
{
    if (!isConfinedRelativeName(relative))
        return {};
    const QString path = QDir::cleanPath(root.absoluteFilePath(relative));
    const QFileInfo info(path);
    // isSymLink looks only at the last component; links in folders along the way are caught by the
    // canonical comparison below.
    if (info.isSymLink() || !info.isFile())
        return {};
    QString realRoot = QFileInfo(root.absolutePath()).canonicalFilePath();
    const QString real = info.canonicalFilePath();
    // A canonical path is empty when the file does not exist, so a missing root or file is refused
    // here.
    if (realRoot.isEmpty() || real.isEmpty())
        return {};
    // The trailing slash keeps a root of /pkg from accepting /pkg2/x.
    if (!realRoot.endsWith(u'/'))
        realRoot += u'/';
    return real.startsWith(realRoot) ? info.absoluteFilePath() : QString();
}

const QStringList &metadataFileNames()
{
    static const QStringList names{QStringLiteral("api_v1_pets.json"),
                                   QStringLiteral("api_v1_pets.live.json"),
                                   QStringLiteral("videos.json")};
    return names;
}

namespace {

// One metadata document of the package, by its file name.
PackageMetadata readDocument(const QDir &dir, const QString &name, qint64 maxBytes)
{
    PackageMetadata meta;
    meta.path = dir.filePath(name);
    // A directory opens on some platforms; only a regular file of the package itself counts as
    // readable metadata, never one reached through a link, like the clips it names.
    const QString inside = regularFileInside(dir, QFileInfo(meta.path).fileName());
    // Only the file-name part of meta.path is checked against dir; on this return and the next,
    // status stays Unavailable.
    if (inside.isEmpty())
        return meta;
    // Read only what the file holds, up to the cap.
    const FileReadResult file = readFileCapped(inside, maxBytes);
    if (!file.ok())
        return meta;
    const QByteArray &bytes = file.bytes;

    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        meta.status = PackageMetadata::Invalid;
        meta.detail = error.errorString();
        return meta;
    }
    const QJsonObject root = document.object();
    const QJsonObject data = root.value(QLatin1String("data")).toObject();
    meta.videos = data.value(QLatin1String("videos")).toObject();
    // Videos come from data.videos, else top-level videos, else the whole root; for example,
    // {"data":{},"a":{}} yields the root itself, "data" key included.
    if (meta.videos.isEmpty())
        meta.videos = root.value(QLatin1String("videos")).toObject();
    if (meta.videos.isEmpty())
        meta.videos = root;
    // The key frames likewise: those inside "data" unless that object is missing or empty.
    meta.keyframes = data.value(QLatin1String("keyframes")).toObject();
    if (meta.keyframes.isEmpty())
        meta.keyframes = root.value(QLatin1String("keyframes")).toObject();
    meta.status = PackageMetadata::Ok;
    return meta;
}

} // namespace

PackageMetadata readPackageMetadata(const QString &directory, qint64 maxBytes)
{
    const QDir dir(directory);
    QString chosen;
    for (const QString &name : metadataFileNames()) {
        chosen = name;
        // exists is also true for a directory or a link, so such a name ends the search and
        // readDocument then reports Unavailable without trying later names; when nothing exists,
        // chosen is left at the last name.
        if (QFileInfo::exists(dir.filePath(name)))
            break;
    }
    return readDocument(dir, chosen, maxBytes);
}

QList<PackageMetadata> readPackageDocuments(const QString &directory, qint64 maxBytes)
{
    const QDir dir(directory);
    const QString liveName = QStringLiteral("api_v1_pets.live.json");
    PackageMetadata package = readPackageMetadata(directory, maxBytes);
    QList<PackageMetadata> documents;
    // When the live file was already the chosen one, it is not read a second time.
    if (QFileInfo(package.path).fileName() != liveName) {
        PackageMetadata live = readDocument(dir, liveName, maxBytes);
        if (live.status == PackageMetadata::Ok)
            documents.append(std::move(live));
    }
    if (package.status == PackageMetadata::Ok)
        documents.append(std::move(package));
    return documents;
}

} // namespace pawsel::media_detail
