// Signed-in pets on the controller's GUI thread:
//   PetCatalogReconcile   one catalog of 50 pets of the account, every package already in place,
//                         applied by the controller (profiles, selection, generation, which pet
//                         to synchronise next);
//   PetPackageFullSync    the whole package of a pet the size of the demo pet (its 32 clips and
//                         key frame, required and optional) fetched from the local fake backend,
//                         which runs on its own thread, and committed: wall time from the catalog
//                         request to both commits, and how long the GUI thread was held at most
//                         and in total in stretches over 5 ms (a 1 ms probe timer's lateness);
//                         BENCH_TRACE=1 prints every stretch over 20 ms with its time.
#include "app/ApplicationController.h"

#include <FakeBackend.h>
#include <services/PetResourceStore.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

// The one account every benchmark signs in as; the same id goes into each pet and each manifest,
// so they all belong to this user.
const QString User = QStringLiteral("u1");

// Only the network switch differs between the two benchmarks: off for the catalog, on for the full
// sync against the fake backend.
ApplicationRuntimeConfig benchConfig(bool network)
{
    ApplicationRuntimeConfig config;
    config.networkRequestsEnabled = network;
    config.analyticsSuppressed = true;
    config.volatileCredentials = true;
    return config;
}

// Puts the controller into the signed-in state without a sign-in request: the session, the API
// client's tokens, the settings and the pet profiles all get the same user. The settings are
// loaded after the user id is set, so they load for that account.
void signIn(ApplicationController &controller)
{
    controller.session().restore(QJsonObject{{QStringLiteral("user_id"), User},
                                             {QStringLiteral("access_token"), QStringLiteral("a-u1")},
                                             {QStringLiteral("refresh_token"), QStringLiteral("r-u1")}});
    controller.apiClient().setTokens(QStringLiteral("a-u1"), QStringLiteral("r-u1"));
    controller.settings().setUserId(User);
    controller.settings().load();
    controller.petProfiles().activateAccount(User);
}

// Runs the event loop in 5 ms slices until done() holds and returns false once more than timeoutMs
// have passed with done() still false. done() is checked before each slice, so a condition that
// already holds returns at once without processing events.
bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// ---- a catalog of 50 pets, every package committed ----

PetInfo catalogPet(int index)
{
    // Index i gives the id p<i>, with odd indexes dogs and even ones cats; each pet lists six
    // mixed clips and a photo key frame under pets/<id>/.
    PetInfo pet;
    pet.id = QStringLiteral("p%1").arg(index);
    pet.userId = User;
    pet.name = QStringLiteral("Pet %1").arg(index);
    pet.species = index % 2 ? QStringLiteral("dog") : QStringLiteral("cat");
    pet.avatarStatus = QStringLiteral("success");
    for (const char *clip : {"Standby_1", "Standby_2", "Standby_3", "Connect_1", "Connect_6", "Base_5"})
        pet.videos.insert(QLatin1String(clip), QJsonObject{{QStringLiteral("mixed"), QStringLiteral("pets/%1/%2.mp4").arg(pet.id, QLatin1String(clip))}});
    pet.keyframes.insert(QStringLiteral("pet_photo"), QStringLiteral("pets/%1/photo.png").arg(pet.id));
    return pet;
}

// Commits a package without any network: every download the coordinator asks for is replaced by a
// file of x bytes written to one reused temporary path, and any refusal or failed write fails the
// whole commit.
bool commitPackage(const QString &root, const PetInfo &pet)
{
    PetResourceSyncCoordinator sync(root);
    // With true this is the same kind of manifest that PetPackageFullSync calls whole.
    const PetResourceManifest manifest = PetResourceStore::manifestForPet(pet, User, true);
    if (sync.begin(manifest) != PetResourceSyncCoordinator::Started)
        return false;
    // The loop ends once takeNextDownload yields an empty optional.
    while (const auto next = sync.takeNextDownload()) {
        const QString temporary = QDir(root).filePath(QStringLiteral("download.part"));
        QFile file(temporary);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        // Each fake file is 64 bytes larger than the minimum size asked for.
        file.write(QByteArray(next->minimumSize + 64, 'x'));
        file.close();
        if (sync.acceptDownload(next->remoteFileName, temporary, true) != PetResourceSyncCoordinator::DownloadOutcome::Accepted)
            return false;
    }
    return sync.commit(QStringLiteral("2.json"));
}

void PetCatalogReconcile(benchmark::State &state)
{
    // The packages and the controller share this data directory, so the controller finds every
    // package already committed.
    QTemporaryDir data;
    PetListResult catalog;
    // range(0) is the pet count, 50 from Arg(50).
    for (int i = 0; i < state.range(0); ++i) {
        catalog.pets.append(catalogPet(i));
        if (!commitPackage(data.path(), catalog.pets.last())) {
            state.SkipWithError("could not commit a package");
            return;
        }
    }
    catalog.capacity.used = 1;
    catalog.capacity.max = 1;
    ApplicationController controller(data.path(), data.path(), benchConfig(false), nullptr, nullptr);
    signIn(controller);
    // p0 is the first pet of the catalog, so the selection names a pet that every catalog
    // contains.
    controller.settings().setSelectedPetId(QStringLiteral("p0"));
    // The first catalog registers the profiles; the measured ones find everything in place.
    emit controller.petApi().petListFetched(catalog);
    // Lets work queued by the first catalog run before the timing starts.
    QCoreApplication::processEvents();
    for (auto _ : state) {
        // The signal is emitted on the GUI thread inside the timed loop, and no events are
        // processed there, so only work done synchronously by its receivers is timed.
        emit controller.petApi().petListFetched(catalog);
    }
    state.counters["pets"] = double(state.range(0));
    // If the profile count differs from the catalog's, the run is marked as failed even though its
    // time was taken.
    if (controller.petProfiles().profiles().size() != catalog.pets.size())
        state.SkipWithError("the catalog was not applied");
}
BENCHMARK(PetCatalogReconcile)->Arg(50)->Unit(benchmark::kMicrosecond);

// ---- the demo-sized package from the local backend ----

// The demo pet's files, served under the backend's names by a fake backend on its own thread.
struct Backend
{
    QThread thread;
    FakeBackend *backend = nullptr;
    // Maps the backend's file names (pets/p1/<clip>.mp4 and the photo) to their bytes; the MB
    // counter is also summed from it.
    QHash<QString, QByteArray> files;
    PetInfo pet;

    bool start()
    {
        const QString demo = QStringLiteral(HOVERKIN_DEMO_PET_DIR);
        pet.id = QStringLiteral("p1");
        pet.userId = User;
        pet.name = QStringLiteral("zu");
        pet.species = QStringLiteral("cat");
        pet.avatarStatus = QStringLiteral("success");
        // Every .mp4 in the demo pet's mixed folder becomes one clip, named by the file's complete
        // base name.
        QDirIterator it(demo + QStringLiteral("/mixed"), {QStringLiteral("*.mp4")}, QDir::Files);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString clip = QFileInfo(path).completeBaseName();
            const QString name = QStringLiteral("pets/p1/%1.mp4").arg(clip);
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                return false;
            files.insert(name, file.readAll());
            pet.videos.insert(clip, QJsonObject{{QStringLiteral("mixed"), name}});
        }
        QFile photo(demo + QStringLiteral("/keyframes/pet_photo.png"));
        // Starting fails if there is no clip at all or the photo cannot be read.
        if (files.isEmpty() || !photo.open(QIODevice::ReadOnly))
            return false;
        files.insert(QStringLiteral("pets/p1/pet_photo.png"), photo.readAll());
        pet.keyframes.insert(QStringLiteral("pet_photo"), QStringLiteral("pets/p1/pet_photo.png"));

        backend = new FakeBackend;
        const QByteArray record = QJsonDocument(QJsonObject{{QStringLiteral("code"), 0},
                                                            {QStringLiteral("message"), QStringLiteral("ok")},
                                                            {QStringLiteral("data"), pet.toJson()}}).toJson(QJsonDocument::Compact);
        // The handler captures its own copies of the record and the files, since it runs on the
        // backend's thread.
        const QHash<QString, QByteArray> served = files;
        // Only two routes are answered: GET of the pet list with the one-pet record, and downloads
        // by fileName among the served files. Everything else, including an unknown file name,
        // returns nullopt.
        backend->setHandler([record, served](const FakeBackend::Request &request) -> std::optional<FakeBackend::Reply> {
            if (request.apiPath == QLatin1String("/api/v1/pets") && request.method == "GET")
                return FakeBackend::Reply::raw(200, record, "application/json");
            if (request.apiPath == QLatin1String("/api/v1/fs/s3/download")) {
                const QString name = request.query.queryItemValue(QStringLiteral("fileName"), QUrl::FullyDecoded);
                if (served.contains(name))
                    return FakeBackend::Reply::raw(200, served.value(name), "application/octet-stream");
            }
            return std::nullopt;
        });
        FakeBackend::trustCertificate();
        // The backend is moved to the thread before the thread starts, so start() and baseUrl()
        // run there. The blocking invocations wait for each result, which is why they can capture
        // locals by reference.
        backend->moveToThread(&thread);
        thread.start();
        bool started = false;
        QMetaObject::invokeMethod(backend, [this, &started] { started = backend->start(); }, Qt::BlockingQueuedConnection);
        if (!started)
            return false;
        QUrl base;
        QMetaObject::invokeMethod(backend, [this, &base] { base = backend->baseUrl(); }, Qt::BlockingQueuedConnection);
        // Set before any controller of the benchmarks is built.
        qputenv("HOVERKIN_BACKEND_URL", base.toString().toUtf8());
        return true;
    }

    // The backend is deleted on its own thread before that thread is stopped; if no backend was
    // ever created, only the thread is stopped.
    ~Backend()
    {
        if (backend)
            QMetaObject::invokeMethod(backend, [this] { delete backend; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
};

// Stays null when the backend did not start, and PetPackageFullSync then skips.
Backend *g_backend = nullptr;

// The GUI thread's lateness as a 1 ms timer sees it.
struct StallProbe
{
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    qint64 held = 0;

    StallProbe()
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            // How late this tick came past the 1 ms interval, in ns: a tick 7 ms after the last
            // one gives 6000000 ns, which is over 5 ms and adds 6 ms to held.
            const qint64 gap = now - last - 1000000;
            last = now;
            longest = std::max(longest, gap);
            if (qEnvironmentVariableIsSet("BENCH_TRACE") && gap > 20000000)
                std::fprintf(stderr, "stall %lld ms at %lld ms\n", gap / 1000000, now / 1000000);
            // Every gap counts toward longest, but only gaps over 5 ms add to held.
            if (gap > 5000000)
                held += gap;
        });
    }
    // last is reset together with the clock, so the first gap is measured from this start.
    void start()
    {
        clock.start();
        last = 0;
        timer.start();
    }
};

void PetPackageFullSync(benchmark::State &state)
{
    if (!g_backend) {
        state.SkipWithError("no backend");
        return;
    }
    // Both manifests are built from the same pet and differ only in the flag. The sync counts as
    // done when the required package and the whole package are both committed.
    const PetResourceManifest required = PetResourceStore::manifestForPet(g_backend->pet, User, false);
    const PetResourceManifest whole = PetResourceStore::manifestForPet(g_backend->pet, User, true);
    qint64 bytes = 0;
    for (const QByteArray &file : std::as_const(g_backend->files))
        bytes += file.size();
    double longest = 0;
    double held = 0;
    for (auto _ : state) {
        // A fresh data directory and controller in each iteration, so every iteration downloads
        // every file again.
        QTemporaryDir data;
        ApplicationController controller(data.path(), data.path(), benchConfig(true), nullptr, nullptr);
        signIn(controller);
        // A new probe in each iteration, so longest and held start from zero.
        StallProbe probe;
        QElapsedTimer wall;
        probe.start();
        wall.start();
        controller.requestPetReconciliation();
        const bool done = waitFor([&] {
            return controller.petResourceSync().committedPackageMatches(required)
                   && controller.optionalPetResourceSync().committedPackageMatches(whole);
        }, 120000);
        // The iteration time is set before the failure check, from the reconciliation request
        // until both commits are seen or the 120 s wait runs out.
        state.SetIterationTime(double(wall.nsecsElapsed()) / 1e9);
        probe.timer.stop();
        if (!done) {
            state.SkipWithError("the package did not commit");
            return;
        }
        // The counters keep the worst of the iterations, not a mean.
        longest = std::max(longest, double(probe.longest) / 1e6);
        held = std::max(held, double(probe.held) / 1e6);
    }
    state.counters["files"] = double(whole.downloads.size());
    state.counters["MB"] = double(bytes) / 1e6;
    state.counters["gui_longest_stall_ms"] = longest;
    state.counters["gui_held_over_5ms_total_ms"] = held;
}
// With UseManualTime the reported time is the SetIterationTime values; five iterations, in
// milliseconds.
BENCHMARK(PetPackageFullSync)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    Backend backend;
    // The benchmarks run even when the backend did not start; only PetPackageFullSync skips then.
    if (backend.start())
        g_backend = &backend;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The backend is destroyed here, when main returns and its local goes out of scope, after all
    // benchmarks have finished.
    return 0;
}
