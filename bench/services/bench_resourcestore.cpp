// Both operations run on the GUI thread: the real time of one call is how long they block it.

#include <services/PetResourceStore.h>
#include <services/PetResourceStoreSupport.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr int PackageFiles = 60;
constexpr qint64 PackageBytes = 50LL << 20;

// A pet with 59 single-file clips and one key frame: 60 files of 50 MiB together. Versions keep
// the file names, so a new version replaces every file of the old one.
PetInfo packagePet(const QString &petId, const QString &version)
{
    PetInfo pet;
    pet.id = petId;
    pet.userId = QStringLiteral("u1");
    pet.avatarStatus = QStringLiteral("success");
    for (int i = 0; i < PackageFiles - 1; ++i)
        pet.videos.insert(QStringLiteral("Clip_%1").arg(i), QStringLiteral("pets/%1/%2/clip_%3.mp4").arg(petId, version).arg(i));
    pet.keyframes.insert(QStringLiteral("sit"), QStringLiteral("pets/%1/%2/sit.png").arg(petId, version));
    return pet;
}

void writeBytes(const QString &path, qint64 size, char seed)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    const QByteArray chunk(1 << 20, seed);
    for (qint64 left = size; left > 0; left -= chunk.size())
        file.write(chunk.constData(), qMin<qint64>(left, chunk.size()));
}

// Begins the sync and publishes every file; the package is then ready to commit.
void syncPackage(PetResourceStore &store, const PetResourceManifest &manifest, const QString &tmp, char seed)
{
    store.beginSync(manifest);
    const qint64 fileSize = PackageBytes / PackageFiles;
    for (const PetResourceDownload &download : store.pendingDownloads(manifest)) {
        const QString path = QDir(tmp).filePath(QStringLiteral("download.part"));
        writeBytes(path, qMax(fileSize, download.minimumSize), seed);
        store.publishDownloadedFile(manifest, download, path);
        store.markReady(manifest, download);
    }
}

// range(0) == 0: the first commit of a pet; 1: a commit that replaces a whole committed package
// (every file is backed up first).
void commitFiftyMebibytePackage(benchmark::State &state)
{
    const bool replacing = state.range(0) == 1;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        PetResourceStore store(dir.filePath(QStringLiteral("root")));
        if (replacing) {
            const PetResourceManifest old = PetResourceStore::manifestForPet(packagePet("p1", "v1"), "u1", false);
            syncPackage(store, old, dir.path(), 'a');
            store.commit(old, QStringLiteral("2.json"));
        }
        const PetResourceManifest manifest = PetResourceStore::manifestForPet(packagePet("p1", "v2"), "u1", false);
        syncPackage(store, manifest, dir.path(), 'b');
        state.ResumeTiming();
        if (!store.commit(manifest, QStringLiteral("2.json")))
            state.SkipWithError(qPrintable(store.lastError()));
        state.PauseTiming();
        dir.remove();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * PackageBytes);
}
BENCHMARK(commitFiftyMebibytePackage)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// A store of 20 committed pets of 60 files each. range(0) == 0: nothing to recover (every
// start-up); 1: one pet holds an interrupted commit of its whole 50 MiB package, which the scan
// restores from the backups.
void recoveryScanTwentyPets(benchmark::State &state)
{
    const bool interrupted = state.range(0) == 1;
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("root"));
    const QString pets = root + QStringLiteral("/qv_pet");
    const qint64 fileSize = PackageBytes / PackageFiles;
    for (int p = 0; p < 20; ++p) {
        const QString petDir = pets + QStringLiteral("/pet%1").arg(p);
        for (int f = 0; f < PackageFiles; ++f)
            writeBytes(petDir + QStringLiteral("/rgb/clip_%1.mp4").arg(f), p == 0 ? fileSize : 4096, 'c');
        writeBytes(petDir + QStringLiteral("/api_v1_pets.json"), 4096, '{');
        writeBytes(petDir + QStringLiteral("/2.json"), 0, ' ');
    }
    for (auto _ : state) {
        if (interrupted) {
            state.PauseTiming();
            const QString petDir = pets + QStringLiteral("/pet0");
            QJsonArray entries;
            for (int f = 0; f < PackageFiles; ++f) {
                const QString path = QStringLiteral("rgb/clip_%1.mp4").arg(f);
                writeBytes(petDir + QStringLiteral("/.resource-sync.backup/x/") + path, fileSize, 'o');
                entries.append(QJsonObject{{QStringLiteral("path"), path}, {QStringLiteral("existed"), true}});
            }
            for (const char *name : {"api_v1_pets.json", "1.json", "2.json"})
                entries.append(QJsonObject{{QStringLiteral("path"), QLatin1String(name)}, {QStringLiteral("existed"), false}});
            PetResourceStoreSupport::writeJsonAtomically(
                petDir + QStringLiteral("/.resource-sync.transaction.json"),
                QJsonObject{{QStringLiteral("version"), 1},
                            {QStringLiteral("backup"), QStringLiteral(".resource-sync.backup/x")},
                            {QStringLiteral("entries"), entries}});
            state.ResumeTiming();
        }
        PetResourceStore store(root);   // the constructor runs the scan
        benchmark::DoNotOptimize(store.lastError());
    }
}
BENCHMARK(recoveryScanTwentyPets)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
