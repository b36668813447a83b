// The controller against the local fake backend: a signed-in user "u1", the account's pet record
// as the catalog and detail answer, every package file served at its size (with per-file replies
// first), and the status messages shown.
#pragma once

#include <app/ApplicationController.h>

#include <FakeBackend.h>
#include <services/PetResourceStore.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>

namespace petfixture {

inline const QString User = QStringLiteral("u1");

// A record of `user` with `clips` clips (rgb and alpha each), a sitting key frame and the photo key
// frame; `tag` goes into every remote name.
inline PetInfo petRecord(const QString &id, int clips = 2, const QString &status = QStringLiteral("success"),
                         const QString &tag = QStringLiteral("v1"), const QString &user = User)
{
    PetInfo pet;
    pet.id = id;
    pet.userId = user;
    pet.name = QStringLiteral("Mimi");
    pet.species = QStringLiteral("cat");
    pet.avatarStatus = status;
    for (int i = 1; i <= clips; ++i) {
        const QString clip = QStringLiteral("Standby_%1").arg(i);
        pet.videos.insert(clip, QJsonObject{{QStringLiteral("rgb"), QStringLiteral("pets/%1/%2_%3_rgb.mp4").arg(id, clip, tag)},
                                            {QStringLiteral("alpha"), QStringLiteral("pets/%1/%2_%3_alpha.mp4").arg(id, clip, tag)}});
    }
    pet.keyframes.insert(QStringLiteral("sit"), QStringLiteral("pets/%1/sit_%2.png").arg(id, tag));
    pet.keyframes.insert(QStringLiteral("pet_photo"), QStringLiteral("pets/%1/photo_%2.png").arg(id, tag));
    return pet;
}

inline ApplicationRuntimeConfig onlineConfig()
{
    ApplicationRuntimeConfig config;
    config.networkRequestsEnabled = true;
    config.analyticsSuppressed = true;
    config.volatileCredentials = true;
    return config;
}

inline FakeBackend::Reply serverError()
{
    return FakeBackend::Reply::envelope(QJsonValue(), 50000, QStringLiteral("服务繁忙"), 500);
}

class Scenario
{
public:
    FakeBackend backend;
    std::optional<QTemporaryDir> data;
    std::unique_ptr<ApplicationController> controller;
    // The account's pet (none: "no pet", 44001), the file sizes, per file the replies used before
    // the full content, and when each file was asked for.
    PetInfo pet;
    QHash<QString, qint64> sizes;
    QHash<QString, QList<FakeBackend::Reply>> plans;
    QHash<QString, QList<qint64>> fileRequestTimes;
    QStringList messages;
    // Answers other requests first (generation endpoints and the like).
    std::function<std::optional<FakeBackend::Reply>(const FakeBackend::Request &)> extra;

    bool startBackend()
    {
        if (!backend.start())
            return false;
        FakeBackend::trustCertificate();
        // The controller's client talks to the local backend from its first request on.
        qputenv("HOVERKIN_BACKEND_URL", backend.baseUrl().toString().toUtf8());
        backend.setHandler([this](const FakeBackend::Request &request) { return answer(request); });
        return true;
    }

    void reset()
    {
        controller.reset();
        data.emplace();
        pet = PetInfo();
        sizes.clear();
        plans.clear();
        fileRequestTimes.clear();
        messages.clear();
        extra = nullptr;
        backend.clearRequests();
    }

    void finish()
    {
        controller.reset();
        data.reset();
    }

    void serve(const PetInfo &record)
    {
        pet = record;
        for (const PetResourceDownload &d : PetResourceStore::manifestForPet(record, record.userId, true).downloads)
            sizes.insert(d.remoteFileName, d.minimumSize + 100);
    }

    std::optional<FakeBackend::Reply> answer(const FakeBackend::Request &request)
    {
        if (extra) {
            if (auto reply = extra(request))
                return reply;
        }
        if (request.apiPath == QLatin1String("/api/v1/pets") && request.method == "GET") {
            if (pet.id.isEmpty())
                return FakeBackend::Reply::envelope(QJsonValue(), 44001, QStringLiteral("宠物不存在"));
            return FakeBackend::Reply::envelope(pet.toJson());
        }
        if (request.apiPath == QLatin1String("/api/v1/fs/s3/download")) {
            const QString name = request.query.queryItemValue(QStringLiteral("fileName"), QUrl::FullyDecoded);
            fileRequestTimes[name].append(QDateTime::currentMSecsSinceEpoch());
            QList<FakeBackend::Reply> &plan = plans[name];
            if (!plan.isEmpty())
                return plan.takeFirst();
            if (!sizes.contains(name))
                return FakeBackend::Reply::envelope(QJsonValue(), 40400, QStringLiteral("文件不存在"), 404);
            return FakeBackend::Reply::generated(sizes.value(name));
        }
        return std::nullopt;
    }

    // A signed-in controller of `user` whose client talks to the fake backend.
    bool start(const QString &user = User)
    {
        controller = std::make_unique<ApplicationController>(data->path(), data->path(), onlineConfig(), nullptr,
                                                             nullptr);
        if (controller->apiClient().baseUrl() != backend.baseUrl())
            return false;
        signIn(user);
        QObject::connect(controller.get(), &ApplicationController::statusMessageChanged, controller.get(),
                         [this] { messages.append(controller->statusMessage()); });
        return true;
    }

    void signIn(const QString &user)
    {
        controller->session().restore(QJsonObject{{QStringLiteral("user_id"), user},
                                                  {QStringLiteral("access_token"), QStringLiteral("a-") + user},
                                                  {QStringLiteral("refresh_token"), QStringLiteral("r-") + user}});
        controller->apiClient().setTokens(QStringLiteral("a-") + user, QStringLiteral("r-") + user);
        controller->settings().setUserId(user);
        controller->settings().load();
        controller->petProfiles().activateAccount(user);
    }

    QString petDirectory(const QString &id) const
    {
        return QDir(data->path()).filePath(QStringLiteral("qv_pet/") + id);
    }

    int fileRequests() const
    {
        int n = 0;
        for (const auto &times : fileRequestTimes)
            n += times.size();
        return n;
    }

    bool waitForMarker(const QString &marker, const QString &id = QStringLiteral("p1"), int timeoutMs = 60000)
    {
        return QTest::qWaitFor([&] { return QFileInfo::exists(QDir(petDirectory(id)).filePath(marker)); }, timeoutMs);
    }
};

// A small PNG-looking photo file in `directory`, as the generation views hand over.
inline QUrl photoFile(const QString &directory, const QString &name)
{
    const QString path = QDir(directory).filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(64, 'x'));
    return QUrl::fromLocalFile(path);
}

// The generation endpoints of pet "p1": recognition, reference uploads ("ref-1", "ref-2", ...),
// the start (after which the scenario serves `startedPet`), the name update and the generation
// poll answering `status`.
struct GenerationBackend
{
    QJsonObject recognition;
    QString status = QStringLiteral("generating");
    PetInfo startedPet;
    int uploads = 0;

    std::optional<FakeBackend::Reply> answer(const FakeBackend::Request &request, Scenario &scenario)
    {
        const QString path = request.apiPath;
        if (path == QLatin1String("/api/v1/pets/recognize"))
            return FakeBackend::Reply::envelope(recognition);
        if (path == QLatin1String("/api/v1/fs/s3/upload"))
            return FakeBackend::Reply::envelope(QJsonObject{{QStringLiteral("fileName"), QStringLiteral("ref-%1").arg(++uploads)}});
        if (path == QLatin1String("/api/v1/pets/avatar/start")) {
            scenario.serve(startedPet);
            return FakeBackend::Reply::envelope(QJsonObject{{QStringLiteral("avatar_generation_id"), QStringLiteral("g1")},
                                                            {QStringLiteral("pet_id"), QStringLiteral("p1")},
                                                            {QStringLiteral("estimated_time"), 1800}});
        }
        if (path == QLatin1String("/api/v1/pets/p1/update")) {
            PetInfo updated = scenario.pet;
            updated.name = request.json().value(QStringLiteral("pet_name")).toString();
            scenario.pet = updated;
            return FakeBackend::Reply::envelope(updated.toJson());
        }
        if (path == QLatin1String("/api/v1/pets/p1/avatar/generation"))
            return FakeBackend::Reply::envelope(QJsonObject{{QStringLiteral("avatar_generation_id"), QStringLiteral("g1")},
                                                            {QStringLiteral("status"), status}});
        return std::nullopt;
    }
};

} // namespace petfixture
