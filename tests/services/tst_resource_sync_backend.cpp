// The download queue driven the way the application drives it, against the local fake backend:
// every file comes from "/api/v1/fs/s3/download?fileName=..." into a temporary file.

#include "ResourceStoreFixtures.h"
#include "ServicesTestSupport.h"

#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimer>
#include <QUrlQuery>
#include <QtTest>

#include <services/PetResourceSyncCoordinator.h>

#include <memory>

using namespace storefixtures;
using Outcome = PetResourceSyncCoordinator::DownloadOutcome;

namespace {

// Plays the controller's part: takes the next download, fetches it, hands the result back,
// waits the retry delay (shortened by `delayDivisor`) after a queued retry, commits when ready.
class SyncDriver
{
public:
    SyncDriver(ApiClient &client, PetResourceSyncCoordinator &coordinator)
        : m_client(client)
        , m_coordinator(coordinator)
    {
    }
    ~SyncDriver() { ++m_epoch; }

    // Retry delays are divided by this before waiting, so a 1000 ms delay waits 10 ms, while
    // delays records the undivided values.
    int delayDivisor = 100;
    // The default of -1 never equals a count of accepted downloads, so the driver runs until
    // commit or the end of the queue.
    int stopAfterAccepted = -1;   // stop (as a quitting program would) after this many, with the next one in flight
    QList<Outcome> outcomes;
    QList<int> delays;
    bool finished = false;
    bool committed = false;

    void start() { step(); }

private:
    // Commit is tried before taking work, so the last accepted download leads straight to commit;
    // an empty queue that is not ready to commit ends with finished set and committed still false.
    void step()
    {
        if (m_coordinator.readyToCommit()) {
            committed = m_coordinator.commit(QStringLiteral("2.json"));
            finished = true;
            return;
        }
        const auto next = m_coordinator.takeNextDownload();
        if (!next) {
            finished = true;
            return;
        }
        // Reserves a unique .part name in the system temp folder and then deletes the file,
        // leaving only an unused name for the client to write the download to.
        QTemporaryFile reserve(QDir::temp().filePath(QStringLiteral("pawsel-download-XXXXXX.part")));
        reserve.setAutoRemove(false);
        reserve.open();
        const QString temporary = reserve.fileName();
        reserve.close();
        QFile::remove(temporary);
        QUrlQuery query;
        // The file name goes through QUrlQuery and FullyEncoded so reserved characters reach the
        // backend intact; the fake backend reads it back with FullyDecoded.
        query.addQueryItem(QStringLiteral("fileName"), next->remoteFileName);
        const QString name = next->remoteFileName;
        const quint64 epoch = m_epoch;
        m_client.downloadAuthenticatedToFile(
            QStringLiteral("/api/v1/fs/s3/download?") + query.toString(QUrl::FullyEncoded), temporary,
            [this, name, temporary, epoch](const QString &path, const AppError &error) {
                if (epoch != m_epoch) {
                    QFile::remove(path.isEmpty() ? temporary : path);
                    return;
                }
                // A request error goes to failActiveDownload; otherwise the file is offered to
                // acceptDownload, which can still refuse it, as the too-short replies in the retry
                // tests show.
                const Outcome outcome = error.category == AppError::Category::None
                    ? m_coordinator.acceptDownload(name, path, true)
                    : m_coordinator.failActiveDownload(error.message, true);
                outcomes.append(outcome);
                if (outcome == Outcome::Accepted) {
                    // Simulates quitting: the next download is taken so the coordinator counts it
                    // as in flight, but it is never requested and step is not called again.
                    if (outcomes.count(Outcome::Accepted) == stopAfterAccepted) {
                        m_coordinator.takeNextDownload();   // handed out, and the program quits
                        finished = true;
                        return;
                    }
                    step();
                } else if (outcome == Outcome::RetryScheduled) {
                    // The delay is read after the outcome is known, so it records the wait the
                    // coordinator chose for this retry.
                    delays.append(m_coordinator.retryDelayMilliseconds());
                    QTimer::singleShot(m_coordinator.retryDelayMilliseconds() / delayDivisor, [this, epoch] {
                        if (epoch == m_epoch)
                            step();
                    });
                } else {
                    // Any other outcome, such as Abandoned, ends the run without committing.
                    finished = true;
                }
            });
    }

    ApiClient &m_client;
    PetResourceSyncCoordinator &m_coordinator;
    quint64 m_epoch = 1;
};

} // namespace

class ResourceSyncBackendTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    BackendFixture m_fixture;
    // Plans are consumed front to back by the handler; m_requests counts every request per decoded
    // file name, whether scripted or not.
    QHash<QString, QList<FakeBackend::Reply>> m_plans;   // per file name: replies used in order
    QHash<QString, int> m_requests;

    QString root() const { return m_dir.filePath(QStringLiteral("root")); }

    // Each file answers with its scripted replies in order, then with its full content.
    void serveFiles(const PetResourceManifest &m)
    {
        // Each file is served at its minimum size plus 100 bytes, so the full content passes the
        // size check.
        QHash<QString, qint64> sizes;
        for (const PetResourceDownload &d : m.downloads)
            sizes.insert(d.remoteFileName, d.minimumSize + 100);
        m_fixture.backend.setHandler([this, sizes](const FakeBackend::Request &request) -> std::optional<FakeBackend::Reply> {
            // Requests to any other path are not answered by this handler.
            if (request.apiPath != QLatin1String("/api/v1/fs/s3/download"))
                return std::nullopt;
            const QString name = request.query.queryItemValue(QStringLiteral("fileName"), QUrl::FullyDecoded);
            ++m_requests[name];
            QList<FakeBackend::Reply> &plan = m_plans[name];
            if (!plan.isEmpty())
                return plan.takeFirst();
            // A name outside the manifest gets a 404 envelope.
            if (!sizes.contains(name))
                return FakeBackend::Reply::envelope(QJsonValue(), 40400, QStringLiteral("文件不存在"), 404);
            return FakeBackend::Reply::generated(sizes.value(name));
        });
    }

    static FakeBackend::Reply serverError()
    {
        return FakeBackend::Reply::envelope(QJsonValue(), 50000, QStringLiteral("服务繁忙"), 500);
    }

private slots:
    void initTestCase() { QVERIFY(m_fixture.start()); }
    void init()
    {
        // Each test starts from an empty store, no scripted replies and zero request counts.
        QDir(root()).removeRecursively();
        m_plans.clear();
        m_requests.clear();
        m_fixture.backend.clearRequests();
    }

    void syncDownloadsEachFileOnceAndCommits()
    {
        const PetResourceManifest m = manifest(pet(QStringLiteral("p1"), 3));
        serveFiles(m);
        PetResourceSyncCoordinator coordinator(root());
        QCOMPARE(coordinator.begin(m), PetResourceSyncCoordinator::Started);
        SyncDriver driver(*m_fixture.client, coordinator);
        driver.start();
        QTRY_VERIFY_WITH_TIMEOUT(driver.finished, 60000);
        QVERIFY(driver.committed);
        // The number of requests equals the number of downloads, so no file was fetched twice.
        QCOMPARE(m_fixture.backend.requests().size(), m.downloads.size());
        for (const PetResourceDownload &d : m.downloads)
            QCOMPARE(m_requests.value(d.remoteFileName), 1);
        QVERIFY(coordinator.committedPackageMatches(m));
        // The served bytes are what landed in the package.
        const QByteArray content = readAll(PetResourceStore(root()).absoluteResourcePath(m.downloads.at(0).relativePath));
        QCOMPARE(content.size(), m.downloads.at(0).minimumSize + 100);
        // Checking one byte against the fake backend's generator shows the content, not just the
        // size, came through.
        QCOMPARE(content.at(5), FakeBackend::generatedByte(5));
    }

    void resumeAfterRestartFetchesOnlyWhatIsMissing()
    {
        const PetResourceManifest m = manifest(pet(QStringLiteral("p1"), 3));
        serveFiles(m);
        {
            PetResourceSyncCoordinator coordinator(root());
            coordinator.begin(m);
            SyncDriver driver(*m_fixture.client, coordinator);
            driver.stopAfterAccepted = 3;
            driver.start();
            QTRY_VERIFY_WITH_TIMEOUT(driver.finished, 60000);
            // After the driver stops, the fourth download is still counted as in flight.
            QVERIFY(coordinator.inFlight());
            QCOMPARE(m_fixture.backend.requests().size(), 3);   // the fourth was handed out but never asked for
        }
        // The program starts again: a new coordinator over the same store resumes the sync.
        PetResourceSyncCoordinator coordinator(root());
        // A new coordinator over the same root starts again, and its pending keys plus the three
        // accepted files add up to every resource in the manifest, so accepted files persisted and
        // the handed-out one is pending again.
        QCOMPARE(coordinator.begin(m), PetResourceSyncCoordinator::Started);
        QCOMPARE(coordinator.pendingLogicalKeys().size() + 3, PetResourceStore(root()).stateForManifest(m, {}).resources.size());
        SyncDriver driver(*m_fixture.client, coordinator);
        driver.start();
        QTRY_VERIFY_WITH_TIMEOUT(driver.finished, 60000);
        QVERIFY(driver.committed);
        // Counts span both runs: each file was requested exactly once, so the three accepted files
        // were not fetched again.
        QCOMPARE(m_fixture.backend.requests().size(), m.downloads.size());
        for (const PetResourceDownload &d : m.downloads)
            QCOMPARE(m_requests.value(d.remoteFileName), 1);
    }

    void retriesAfterOneAndThreeSeconds()
    {
        const PetResourceManifest m = manifest(pet(QStringLiteral("p1"), 1));
        const QString flaky = m.downloads.at(0).remoteFileName;
        // Three bad replies come before the full content: error, short file, error, giving four
        // requests for this file and retry delays of 1 s, then 3 s twice.
        m_plans[flaky] = {serverError(), FakeBackend::Reply::generated(100), serverError()};   // 100 bytes: too short
        serveFiles(m);
        PetResourceSyncCoordinator coordinator(root());
        coordinator.begin(m);
        SyncDriver driver(*m_fixture.client, coordinator);
        driver.start();
        QTRY_VERIFY_WITH_TIMEOUT(driver.finished, 60000);
        QVERIFY(driver.committed);
        QCOMPARE(driver.delays, (QList<int>{1000, 3000, 3000}));
        QCOMPARE(m_requests.value(flaky), 4);
        // The three retries are the only extra requests; requests 0 to 3 are all for the flaky
        // file.
        QCOMPARE(m_fixture.backend.requests().size(), m.downloads.size() + 3);
        // The queue handed the retried file out again before the others.
        QCOMPARE(m_fixture.backend.requests().at(3).query.queryItemValue("fileName", QUrl::FullyDecoded), flaky);
    }

    void fifthFailureAbandons()
    {
        const PetResourceManifest m = manifest(pet(QStringLiteral("p1"), 1));
        const QString broken = m.downloads.at(1).remoteFileName;
        // Five bad replies in a row for the second download: two errors, a short file, an error
        // and a raw 503, and the fifth failure abandons instead of retrying.
        m_plans[broken] = {serverError(), serverError(), FakeBackend::Reply::generated(10), serverError(),
                           FakeBackend::Reply::raw(503, "busy")};
        serveFiles(m);
        PetResourceSyncCoordinator coordinator(root());
        coordinator.begin(m);
        SyncDriver driver(*m_fixture.client, coordinator);
        driver.start();
        QTRY_VERIFY_WITH_TIMEOUT(driver.finished, 60000);
        QVERIFY(!driver.committed);
        QCOMPARE(driver.outcomes.last(), Outcome::Abandoned);
        QVERIFY(coordinator.abandoned());
        QCOMPARE(coordinator.abandonedLogicalKeys(), m.downloads.at(1).logicalKeys);
        QCOMPARE(m_requests.value(broken), 5);
        QCOMPARE(m_requests.value(m.downloads.at(2).remoteFileName), 0);   // the queue was cleared
        // An abandoned coordinator refuses to begin the same manifest again.
        QCOMPARE(coordinator.begin(m), PetResourceSyncCoordinator::AlreadyAbandoned);
        // Nothing was committed, so no package belongs to user u1 and pet p1.
        QVERIFY(!coordinator.committedPackageBelongsTo("u1", "p1"));
    }
};

QTEST_GUILESS_MAIN(ResourceSyncBackendTest)
#include "tst_resource_sync_backend.moc"
