// The demo pet as a personal pet of the local fake backend: the catalog record of user "u1"'s pet
// "p1" carrying every clip of the demo package, and the downloads answered with the package's own
// files. Shared by the tests that run the program (in-process or as its own process) signed in.
#pragma once

#include "PetBackendScenario.h"
#include "../features/ActivityTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <optional>

namespace petfixture {

// Where the backend keeps pet "p1"'s files: its remote names carry this folder.
inline const QString RemoteFolder = QStringLiteral("pets/p1/");

// The demo package as the catalog record of the user's pet "p1": every clip with its colour, alpha
// and side-by-side tracks, the gaze atlas and the photo key frame, each under a remote name with
// the backend's folders, as the backend gives them.
inline PetInfo demoPetCatalogRecord()
{
    QFile file(QDir(demoPetDirectory()).filePath(QStringLiteral("videos.json")));
    file.open(QIODevice::ReadOnly);
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    PetInfo pet;
    pet.id = QStringLiteral("p1");
    pet.userId = User;
    pet.name = QStringLiteral("团团");
    pet.species = QStringLiteral("cat");
    pet.avatarStatus = QStringLiteral("success");
    const QJsonObject videos = root.value(QStringLiteral("videos")).toObject();
    for (auto it = videos.begin(); it != videos.end(); ++it) {
        const QJsonObject local = it.value().toObject();
        QJsonObject entry;
        if (local.contains(QStringLiteral("image"))) {
            entry.insert(QStringLiteral("image"), RemoteFolder + local.value(QStringLiteral("image")).toString());
        } else {
            const QString mixed = local.value(QStringLiteral("mixed")).toString();
            const QString stem = QFileInfo(mixed).completeBaseName();
            entry.insert(QStringLiteral("mixed"), RemoteFolder + mixed);
            entry.insert(QStringLiteral("rgb"), RemoteFolder + stem + QStringLiteral(".rgb.mp4"));
            entry.insert(QStringLiteral("alpha"), RemoteFolder + stem + QStringLiteral(".alpha.mp4"));
        }
        pet.videos.insert(it.key(), entry);
    }
    pet.keyframes.insert(QStringLiteral("pet_photo"), RemoteFolder + QStringLiteral("pet_photo.png"));
    return pet;
}

// A download of a remote name in the pet's folder is the demo package's own file of that file
// name; the package keeps separate colour and alpha tracks of a few clips only, and the
// side-by-side clip stands in for the others. Like the backend, it knows a file only by its whole
// remote name.
inline std::optional<FakeBackend::Reply> demoFile(const FakeBackend::Request &request)
{
    if (request.apiPath != QLatin1String("/api/v1/fs/s3/download"))
        return std::nullopt;
    const QString remote = request.query.queryItemValue(QStringLiteral("fileName"), QUrl::FullyDecoded);
    if (!remote.startsWith(RemoteFolder))
        return FakeBackend::Reply::envelope(QJsonValue(), 40400, QStringLiteral("文件不存在"), 404);
    const QString name = remote.mid(RemoteFolder.size());
    const QDir package(demoPetDirectory());
    QStringList candidates;
    for (const char *track : {"rgb", "alpha"}) {
        const QString suffix = QStringLiteral(".%1.mp4").arg(QLatin1String(track));
        if (name.endsWith(suffix)) {
            const QString clip = name.chopped(suffix.size()) + QStringLiteral(".mp4");
            candidates << QLatin1String(track) + u'/' + clip << QStringLiteral("mixed/") + clip;
        }
    }
    for (const char *folder : {"mixed", "mouse_follow_atlas", "keyframes"})
        candidates << QLatin1String(folder) + u'/' + name;
    for (const QString &candidate : std::as_const(candidates)) {
        QFile file(package.filePath(candidate));
        if (!QFileInfo(file).isFile() || name.contains(u'/') || !file.open(QIODevice::ReadOnly))
            continue;
        return FakeBackend::Reply::raw(200, file.readAll(), "application/octet-stream");
    }
    return FakeBackend::Reply::envelope(QJsonValue(), 40400, QStringLiteral("文件不存在"), 404);
}

// The demo pet's endpoints beside its downloads. The pet came with every clip in its record, not
// from a generation on this backend: the optional-actions poll finds no generation record (as for
// any such pet), so the program downloads the optional clips the record names and stops polling.
// (An unanswered poll fails instead, and each failure abandons the optional download in progress
// until a later check starts it again.)
inline std::optional<FakeBackend::Reply> demoPetEndpoints(const FakeBackend::Request &request)
{
    if (request.apiPath == QLatin1String("/api/v1/pets/p1/avatar/generation"))
        return FakeBackend::Reply::envelope(QJsonValue(), 42001, QStringLiteral("生成记录不存在"));
    return demoFile(request);
}

} // namespace petfixture
