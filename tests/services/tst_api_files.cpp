/*
 * Exercises ApiClient's file transfers against a FakeBackend: authenticated downloads,
 * plain-address downloads, multipart uploads and cancellation. init builds a fresh fixture and
 * temporary folder before every test function and cleanup destroys them, so scripted replies,
 * recorded requests, tokens and request ids never carry over. Each client callback appends a
 * FileResult through collect(), and tests wait on the size of results before checking the error,
 * the saved path, the bytes on disk, what the backend recorded and which log events were captured.
 * The helpers read and seed files, filter captured log lines down to network observation events,
 * and list files left behind in the folder.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "FileSizeLimit.h"
#include "ServicesTestSupport.h"

namespace {

// Request paths as the fake backend scripts and records them; full URLs built to reach them carry
// a /digital-pet prefix in front, as the redirect tests show.
const char *const Download = "/api/v1/fs/s3/download";
const char *const Upload = "/api/v1/fs/s3/upload";
const char *const Refresh = "/api/v1/auth/refresh";

// One invocation of a file callback: the saved path, which every failing case here expects to be
// empty, and the error it came with.
struct FileResult
{
    QString path;
    AppError error;
};

// An unopenable or missing file reads as an empty array, so comparing against a body never throws
// and simply fails.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only when the file opened and every byte was written; used to seed an "old" target before a
// download.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The network observation events among captured log lines, by name; with levels, each as
// "<name> <level>" ("info", "warning") and cancellations as well.
QStringList networkEvents(const LogCapture &log, bool withLevels = false)
{
    QStringList names;
    for (qsizetype i = 0; i < log.lines.size(); ++i) {
        // A line that is not JSON, or has no "event", yields an empty name, which matches none of
        // the suffixes below and is skipped.
        const QString name = QJsonDocument::fromJson(log.lines.at(i).toUtf8()).object().value(QStringLiteral("event")).toString();
        // Completed and failed requests are always counted; cancellations only when levels are
        // asked for.
        if (name.endsWith(QLatin1String(".request.completed")) || name.endsWith(QLatin1String(".request.failed")))
            names.append(name);
        else if (withLevels && name.endsWith(QLatin1String(".request.cancelled")))
            names.append(name);
        else
            continue;
        // The level is appended to the entry just added; log.types is indexed in step with
        // log.lines.
        if (withLevels)
            names.last() += log.types.at(i) == QtInfoMsg ? QStringLiteral(" info")
                            : log.types.at(i) == QtWarningMsg ? QStringLiteral(" warning") : QStringLiteral(" other");
    }
    return names;
}

// Entries of a folder other than the given target (leftover temporary files).
QStringList leftovers(const QTemporaryDir &dir, const QString &keep = {})
{
    // Hidden is included so dot-prefixed temporary files are caught; with the default empty keep,
    // removeAll drops nothing and every file counts.
    QStringList names = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    names.removeAll(keep);
    return names;
}

} // namespace

class TestApiFiles : public QObject
{
    Q_OBJECT

private:
    // Held in optionals so init and cleanup can construct and destroy them once per test function.
    std::optional<BackendFixture> f;
    std::optional<QTemporaryDir> dir;
    QList<FileResult> results;

    // The returned callback appends to results through the captured this, so results keep the
    // order in which callbacks ran.
    ApiClient::FileCallback collect()
    {
        return [this](const QString &path, const AppError &error) { results.append({path, error}); };
    }
    // The fixed name pet.mp4 is what tests pass to leftovers as the one file allowed to remain.
    QString target() const { return dir->filePath(QStringLiteral("pet.mp4")); }

private slots:
    void init()
    {
        f.emplace();
        // A failed start ends init through QVERIFY, and the test function is then not run.
        QVERIFY(f->start());
        dir.emplace();
        results.clear();
    }

    void cleanup()
    {
        // The fixture goes before the folder, so client and backend are torn down before the files
        // they may still touch.
        f.reset();
        dir.reset();
    }

    void downloadOutcomes_data()
    {
        QTest::addColumn<FakeBackend::Reply>("reply");
        QTest::addColumn<bool>("saved");
        // Compared as an int against the cast AppError category; 0 is the value every successful
        // row uses.
        QTest::addColumn<int>("category");
        QTest::addColumn<int>("code");
        // How many times authenticationInvalidated is expected to fire.
        QTest::addColumn<int>("invalidations");
        using R = FakeBackend::Reply;
        QTest::newRow("file") << R::raw(200, "video bytes", "video/mp4") << true << 0 << 0 << 0;
        // An envelope with code 0 is not an error: the JSON body itself is saved as the file.
        QTest::newRow("json file with code 0") << R::envelope(QJsonObject{{"x", 1}}) << true << 0 << 0 << 0;
        QTest::newRow("envelope failure") << R::envelope(QJsonValue::Null, 40400, "文件不存在") << false << 3 << 40400 << 0;
        // Code 45002 fails as a different category from 40400 and also signals invalidation once.
        QTest::newRow("auth envelope 45002") << R::envelope(QJsonValue::Null, 45002, "x") << false << 2 << 45002 << 1;
        // Leading blanks and a newline before the envelope still get it read as an error with code
        // 7.
        QTest::newRow("blank then envelope") << R::raw(200, "  \n {\"code\":7,\"message\":\"m\"}") << false << 3 << 7 << 0;
        // 70000 spaces inside the message make the body large enough that it is saved as a file
        // despite being an error envelope.
        QString pad(70000, QLatin1Char(' '));
        QTest::newRow("70000-byte error envelope is a file")
            << R::raw(200, "{\"code\":5,\"message\":\"" + pad.toUtf8() + "\"}", "application/json") << true << 0 << 0 << 0;
        // An HTTP status failure reports the matching QNetworkReply error code, here
        // ContentNotFoundError.
        QTest::newRow("404") << R::raw(404, "missing") << false << 1 << int(QNetworkReply::ContentNotFoundError) << 0;
        // A 200000-byte body cut off mid-stream reports the same error as a dropped connection.
        QTest::newRow("truncated") << R::failing(FakeBackend::Fault::Truncate, R::raw(200, QByteArray(200000, 'v')))
                                   << false << 1 << int(QNetworkReply::RemoteHostClosedError) << 0;
        QTest::newRow("dropped") << R::failing(FakeBackend::Fault::Drop) << false << 1
                                 << int(QNetworkReply::RemoteHostClosedError) << 0;
        // 3 MiB plus 7 bytes, a generated body, whose bytes are checked by size and last byte
        // rather than whole.
        QTest::newRow("large streamed") << R::generated(3 * 1024 * 1024 + 7) << true << 0 << 0 << 0;
    }

    void downloadOutcomes()
    {
        QFETCH(FakeBackend::Reply, reply);
        QFETCH(bool, saved);
        QFETCH(int, category);
        QFETCH(int, code);
        QFETCH(int, invalidations);
        f->backend.always("GET", Download, reply); // the network layer may resend a dropped GET
        QSignalSpy invalidated(&*f->client, &ApiClient::authenticationInvalidated);
        // The query string must reach the backend intact; it is checked at the end.
        const quint64 id = f->client->downloadAuthenticatedToFile(QString::fromLatin1(Download) + "?file_name=a.mp4",
                                                                  target(), collect());
        // The fixture is fresh for each row, so the first request id is always 1.
        QCOMPARE(id, quint64(1));
        QTRY_COMPARE_WITH_TIMEOUT(results.size(), 1, 30000);
        QCOMPARE(int(results.first().error.category), category);
        QCOMPARE(results.first().error.code, code);
        QCOMPARE(results.first().path, saved ? target() : QString());
        QCOMPARE(QFile::exists(target()), saved);
        QCOMPARE(invalidated.count(), invalidations);
        // A negative generatedBytes marks a scripted body, compared whole; generated bodies
        // compare length and the byte generatedByte gives for the last offset.
        if (saved && reply.generatedBytes < 0)
            QCOMPARE(readAll(target()), reply.body);
        if (saved && reply.generatedBytes >= 0) {
            const QByteArray bytes = readAll(target());
            QCOMPARE(bytes.size(), reply.generatedBytes);
            QCOMPARE(bytes.at(bytes.size() - 1), FakeBackend::generatedByte(bytes.size() - 1));
        }
        // Polled rather than checked once, so a temporary file removed shortly after the callback
        // still passes.
        QTRY_COMPARE_WITH_TIMEOUT(leftovers(*dir, saved ? "pet.mp4" : QString()), QStringList(), 5000);
        QCOMPARE(f->backend.requests("GET", Download).first().query.queryItemValue("file_name"), QString("a.mp4"));
    }

    // A body longer than the caller's limit fails the download while it streams, before it is on
    // disk: announced longer (never fetched), undeclared and longer, or never ending. The previous
    // file stays; a body of exactly the limit is a file.
    void downloadStopsPastItsLimit_data()
    {
        QTest::addColumn<FakeBackend::Reply>("reply");
        QTest::addColumn<bool>("saved");
        using R = FakeBackend::Reply;
        // 1 MiB; the declared row announces 64 MiB, which must be refused without fetching it.
        constexpr qint64 limit = 1024 * 1024;
        QTest::newRow("declared past the limit") << R::generated(64 * limit) << false;
        QTest::newRow("undeclared, one byte past") << R::generated(limit + 1).undeclared() << false;
        QTest::newRow("endless") << R::endless() << false;
        QTest::newRow("undeclared, exactly the limit") << R::generated(limit).undeclared() << true;
        QTest::newRow("declared, exactly the limit") << R::generated(limit) << true;
    }

    void downloadStopsPastItsLimit()
    {
        QFETCH(FakeBackend::Reply, reply);
        QFETCH(bool, saved);
        constexpr qint64 limit = 1024 * 1024;
        // The previous content that every failing row must leave in place.
        QVERIFY(writeFile(target(), "old"));
        f->backend.always("GET", Download, reply);
        // The last argument passes the 1 MiB byte limit for this download.
        f->client->downloadAuthenticatedToFile(Download, target(), collect(), true, limit);
        QTRY_COMPARE_WITH_TIMEOUT(results.size(), 1, 30000);
        if (saved) {
            QVERIFY2(results.first().error.category == AppError::Category::None, describe(results.first().error));
            // A body of exactly the limit is saved byte for byte: 1048576 bytes.
            QCOMPARE(QFileInfo(target()).size(), limit);
        } else {
            QCOMPARE(results.first().path, QString());
            QCOMPARE(results.first().error.category, AppError::Category::Protocol);
            QVERIFY(results.first().error.recoverable);
            QCOMPARE(readAll(target()), QByteArray("old"));
            // Cut off near the limit, not after the whole body (socket buffers may hold a few MiB).
            QVERIFY2(f->backend.bodyBytesSent() < 32 * limit, QByteArray::number(f->backend.bodyBytesSent()));
        }
        // Whether saved or refused, only the target itself may remain in the folder.
        QTRY_COMPARE_WITH_TIMEOUT(leftovers(*dir, "pet.mp4"), QStringList(), 5000);
    }

    // A failed download keeps an existing target untouched.
    void failureKeepsExistingTarget()
    {
        QVERIFY(writeFile(target(), "old"));
        f->backend.script("GET", Download, FakeBackend::Reply::raw(500, "no"));
        f->client->downloadAuthenticatedToFile(Download, target(), collect());
        QTRY_COMPARE_WITH_TIMEOUT(results.size(), 1, 20000);
        QCOMPARE(readAll(target()), QByteArray("old"));
    }

    // A write cut short (a full disk or a quota would do it; here a file-size limit) fails the
    // download, keeps the previous file and leaves no partial one: whether the last bytes fall
    // short in the final flush or a chunk falls short as it is written.
    void writeCutShortFailsTheDownload_data()
    {
        QTest::addColumn<int>("size");
        // 200 bytes arrive in one piece, so the 12-byte cap is hit only when the last bytes are
        // flushed.
        QTest::newRow("cut in the final flush") << 200;
        // 3 MiB arrives in many chunks, so a chunk falls short while it is being written.
        QTest::newRow("cut while streaming") << 3 * 1024 * 1024;
    }

    void writeCutShortFailsTheDownload()
    {
        QFETCH(int, size);
        QVERIFY(writeFile(target(), "old"));
        f->backend.always("GET", Download, FakeBackend::Reply::generated(size));
        {
            // Scoped to this block: the cap is lifted at the closing brace, before the second
            // download.
            FileSizeLimit limit(12);
            // Fails the test outright if the cap could not be applied, rather than passing with no
            // write error.
            QVERIFY(limit.active());
            f->client->downloadAuthenticatedToFile(Download, target(), collect());
            // Waited for inside the block so the cap holds for the whole download.
            QTRY_COMPARE_WITH_TIMEOUT(results.size(), 1, 30000);
        }
        QCOMPARE(results.first().path, QString());
        QCOMPARE(results.first().error.category, AppError::Category::Storage);
        QVERIFY(results.first().error.recoverable);
        QCOMPARE(readAll(target()), QByteArray("old"));
        // Checked once, not polled: the failed write must already have removed its partial file.
        QCOMPARE(leftovers(*dir, "pet.mp4"), QStringList());

        // Without the limit the same download goes through.
        f->client->downloadAuthenticatedToFile(Download, target(), collect());
        // The second callback is results' second entry; the first still holds the failure.
        QTRY_COMPARE_WITH_TIMEOUT(results.size(), 2, 30000);
        QCOMPARE(results.last().path, target());
        QCOMPARE(QFileInfo(target()).size(), qint64(size));
    }

    void expiredTokenRefreshesAndRetriesOnce_data()
    {
        QTest::addColumn<FakeBackend::Reply>("first");
        QTest::addColumn<FakeBackend::Reply>("second");
        QTest::addColumn<int>("code");
        using R = FakeBackend::Reply;
        // The expected code 0 means the retried request succeeds and saves "ok".
        QTest::newRow("envelope 45001 then file") << R::envelope(QJsonValue::Null, 45001, "exp") << R::raw(200, "ok") << 0;
        QTest::newRow("401 html then file") << R::raw(401, "<html/>", "text/html") << R::raw(200, "ok") << 0;
        QTest::newRow("45001 twice") << R::envelope(QJsonValue::Null, 45001, "exp")
                                     << R::envelope(QJsonValue::Null, 45001, "exp") << 45001;
        // An HTTP 401 on both attempts is reported with the same code 45001 as the envelope form.
        QTest::newRow("401 twice") << R::raw(401, "<html/>", "text/html") << R::raw(401, "<html/>", "text/html")
                                   << 45001;
    }

    void expiredTokenRefreshesAndRetriesOnce()
    {
        QFETCH(FakeBackend::Reply, first);
        QFETCH(FakeBackend::Reply, second);
        QFETCH(int, code);
        // script queues replies consumed one per request in order, unlike always, which answers
        // every request alike.
        f->backend.script("GET", Download, first);
        f->backend.script("GET", Download, second);
        f->backend.script("POST", Refresh, BackendFixture::tokens("access-2", "refresh-2"));
        QSignalSpy invalidated(&*f->client, &ApiClient::authenticationInvalidated);
        f->client->downloadAuthenticatedToFile(Download, target(), collect());
        QTRY_COMPARE_WITH_TIMEOUT(results.size(), 1, 20000);
        QCOMPARE(results.first().error.code, code);
        // Exactly one retry and one refresh, even when the retry expires too.
        QCOMPARE(f->backend.requests("GET", Download).size(), 2);
        QCOMPARE(f->backend.requests("POST", Refresh).size(), 1);
        // The retry carries the refreshed access token, not the one from the fixture.
        QCOMPARE(f->backend.requests("GET", Download).last().header("authorization"), QByteArray("Bearer access-2"));
        // Invalidation fires only when the retry also fails.
        QCOMPARE(invalidated.count(), code ? 1 : 0);
        QCOMPARE(QFile::exists(target()), code == 0);
        if (code == 0)
            QCOMPARE(readAll(target()), QByteArray("ok"));
    }

    void crossOriginRedirectDropsTheToken()
    {
        // A second server on its own port, so its URLs are a different origin from the backend's.
        FakeBackend storage;
        QVERIFY(storage.start());
        storage.always("GET", "/bucket/clip.mp4", FakeBackend::Reply::raw(200, "clip"));
        QUrl location = storage.url("/bucket/clip.mp4");
        // The signed query on the redirect target must reach storage unchanged.
        location.setQuery("X-Amz-Signature=abc");
        f->backend.script("GET", Download, FakeBackend::Reply::redirect(location));
        // An optional so capture can end at reset, before the second half of the test logs more.
        std::optional<LogCapture> log(std::in_place);
        f->client->downloadAuthenticatedToFile(Download, target(), collect());
        QTRY_COMPARE_WITH_TIMEOUT(results.size(), 1, 20000);
        QTest::qWait(50); // the hop's reply is gone too
        // The hop the client follows itself is no failed request: one observation, the file's.
        QCOMPARE(networkEvents(*log), QStringList{"network.request.completed"});
        log.reset();
        QVERIFY2(results.first().error.category == AppError::Category::None, describe(results.first().error));
        QCOMPARE(results.first().path, target());
        QCOMPARE(readAll(target()), QByteArray("clip"));
        QCOMPARE(storage.requests().size(), 1);
        // The bearer token is withheld from the other origin.
        QVERIFY(!storage.requests().first().hasHeader("authorization"));
        QCOMPARE(storage.requests().first().query.queryItemValue("X-Amz-Signature"), QString("abc"));

        // On the backend's own origin the token goes along.
        f->backend.script("GET", Download, FakeBackend::Reply::redirect(f->backend.url("/digital-pet/api/v1/fs/s3/moved")));
        f->backend.script("GET", "/api/v1/fs/s3/moved", FakeBackend::Reply::raw(200, "same"));
        f->client->downloadAuthenticatedToFile(Download, target(), collect());
        QTRY_COMPARE_WITH_TIMEOUT(results.size(), 2, 20000);
        QCOMPARE(readAll(target()), QByteArray("same"));
        // access-1 is the fixture's starting token; on the same origin it follows the redirect.
        QCOMPARE(f->backend.requests("GET", "/api/v1/fs/s3/moved").first().header("authorization"),
                 QByteArray("Bearer access-1"));
    }

    // A download is never taken from https down to plain http, neither by the network layer nor
    // by the fresh request the client makes after refusing a redirect to another origin; the
    // caller gets the refusal and the plain server never sees a request.
    void redirectNeverLowersTheScheme_data()
    {
        QTest::addColumn<bool>("viaStorage"); // first to another https origin, from there to http
        QTest::addColumn<bool>("urlDownload");
        QTest::newRow("backend to http") << false << false;
        QTest::newRow("backend to https storage to http") << true << false;
        QTest::newRow("url download to http") << false << true;
    }

    void redirectNeverLowersTheScheme()
    {
        QFETCH(bool, viaStorage);
        QFETCH(bool, urlDownload);
        FakeBackend plain;
        // A plain http server; no request may ever reach it.
        QVERIFY(plain.startPlain());
        plain.always("GET", "/clip.mp4", FakeBackend::Reply::raw(200, "clear text"));
        FakeBackend storage;
        QVERIFY(storage.start());
        // Storage itself sends the client on to plain http, the second hop of the via-storage row.
        storage.always("GET", "/clip.mp4", FakeBackend::Reply::redirect(plain.url("/clip.mp4")));
        f->backend.always("GET", Download,
                          FakeBackend::Reply::redirect(viaStorage ? storage.url("/clip.mp4") : plain.url("/clip.mp4")));
        std::optional<LogCapture> log(std::in_place);
        if (urlDownload)
            f->client->downloadUnauthenticatedUrlToFile(f->backend.url(Download), target(), collect());
        else
            f->client->downloadAuthenticatedToFile(Download, target(), collect());
        QTRY_COMPARE_WITH_TIMEOUT(results.size(), 1, 20000);
        QCOMPARE(results.first().path, QString());
        QCOMPARE(results.first().error.category, AppError::Category::Network);
        QCOMPARE(results.first().error.code, int(QNetworkReply::InsecureRedirectError));
        QCOMPARE(plain.requests().size(), 0);
        QVERIFY(!QFile::exists(target()));
        // A pause long enough for a late second callback to show up in results.
        QTest::qWait(200);
        QCOMPARE(results.size(), 1);
        // The refused hop is the request's end: reported once as a failure.
        const QStringList events = networkEvents(*log);
        QCOMPARE(events.size(), 1);
        QVERIFY2(events.first().endsWith(".request.failed"), qPrintable(events.first()));
    }

    // A redirect loop ends after five hops with a failure the caller receives: between two
    // origins (the client's own hop to the other origin counts), and on the backend's own origin.
    void redirectLoopEndsAfterFiveHops_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<bool>("sameOrigin");
        QTest::newRow("https origins") << true << false;
        QTest::newRow("http origins") << false << false;
        QTest::newRow("same origin") << true << true;
    }

    void redirectLoopEndsAfterFiveHops()
    {
        QFETCH(bool, tls);
        QFETCH(bool, sameOrigin);
        FakeBackend backend;
        FakeBackend storage;
        // Both servers run with or without TLS per row, unlike the fixture's own backend.
        QVERIFY(tls ? backend.start() : backend.startPlain());
        QVERIFY(tls ? storage.start() : storage.startPlain());
        // Points the client at this test's backend instead of the fixture's, so relative paths
        // reach it.
        f->client->setBaseUrlOverride(backend.baseUrl());
        // The full URL the client itself requests, which the backend records under Download.
        const QUrl download = backend.url(QStringLiteral("/digital-pet") + QString::fromLatin1(Download));
        // On the same origin the download redirects to itself; otherwise it bounces between the
        // two servers.
        backend.always("GET", Download, FakeBackend::Reply::redirect(sameOrigin ? download : storage.url("/loop")));
        storage.always("GET", "/loop", FakeBackend::Reply::redirect(download));
        std::optional<LogCapture> log(std::in_place);
        f->client->downloadAuthenticatedToFile(Download, target(), collect());
        QTRY_COMPARE_WITH_TIMEOUT(results.size(), 1, 20000);
        QCOMPARE(results.first().path, QString());
        QCOMPARE(results.first().error.category, AppError::Category::Network);
        QCOMPARE(results.first().error.code, int(QNetworkReply::TooManyRedirectsError));
        QVERIFY(!results.first().error.message.isEmpty());
        QTest::qWait(300);
        QCOMPARE(results.size(), 1);
        // The first request plus one per allowed hop, counted across both servers: with five hops,
        // 1 + 5 = 6 requests.
        QCOMPARE(backend.requests().size() + storage.requests().size(), 1 + ApiClient::MaxRedirects);
        const QStringList events = networkEvents(*log);
        QCOMPARE(events.size(), 1);
        QVERIFY2(events.first().endsWith(".request.failed"), qPrintable(events.first()));
    }

    void urlDownloadHasNoBackendHeaders()
    {
        // A 401 on a plain address: reported as 45001 and signalled as invalidation, yet no
        // refresh is attempted.
        f->backend.script("GET", "/cdn/a.png", FakeBackend::Reply::raw(401, "<html/>"));
        QSignalSpy invalidated(&*f->client, &ApiClient::authenticationInvalidated);
        f->client->downloadUnauthenticatedUrlToFile(f->backend.url("/cdn/a.png"), target(), collect());
        QTRY_COMPARE_WITH_TIMEOUT(results.size(), 1, 20000);
        QCOMPARE(results.first().error.code, 45001);
        QCOMPARE(invalidated.count(), 1);
        QCOMPARE(f->backend.requests("POST", Refresh).size(), 0);
        const FakeBackend::Request request = f->backend.requests().first();
        // Neither the bearer token nor the client-type header is sent with a plain-address
        // request.
        QVERIFY(!request.hasHeader("authorization") && !request.hasHeader("x-client-type"));
    }

    void cancelById()
    {
        QVERIFY(writeFile(target(), "old"));
        const QString other = dir->filePath("other.mp4");
        // A 300 ms delay keeps both downloads in flight while the first is cancelled.
        f->backend.always("GET", Download, FakeBackend::Reply::raw(200, "data").delayed(300));
        const quint64 first = f->client->downloadAuthenticatedToFile(Download, target(), collect());
        const quint64 second = f->client->downloadAuthenticatedToFile(Download, other, collect());
        // Ids are handed out consecutively by the client.
        QCOMPARE(second, first + 1);
        // Id 0 is never handed out, so cancelling it must touch neither download.
        f->client->cancelFileRequest(0);
        f->client->cancelFileRequest(first);
        // Cancelling the same id twice has no further effect and no callback.
        f->client->cancelFileRequest(first);
        QTRY_COMPARE_WITH_TIMEOUT(results.size(), 1, 20000);
        QTest::qWait(100);
        // A cancelled download never calls back; only the second one reports.
        QCOMPARE(results.size(), 1);
        QCOMPARE(results.first().path, other);
        // Cancelling by id leaves no file at the target, not even the one written before.
        QVERIFY(!QFile::exists(target()));
    }

    void cancelWhileWaitingForRefresh()
    {
        f->backend.script("GET", Download, FakeBackend::Reply::raw(401, "x"));
        // The delayed refresh leaves a window in which the download waits for new tokens.
        f->backend.script("POST", Refresh, BackendFixture::tokens("a2", "r2").delayed(300));
        const quint64 id = f->client->downloadAuthenticatedToFile(Download, target(), collect());
        QTRY_COMPARE_WITH_TIMEOUT(f->backend.requests("POST", Refresh).size(), 1, 20000);
        // Written only after the download is waiting, then expected to be gone once it is
        // cancelled.
        QVERIFY(writeFile(target(), "old"));
        f->client->cancelFileRequest(id);
        QTest::qWait(600);
        QCOMPARE(results.size(), 0);
        QVERIFY(!QFile::exists(target()));
        // After the refresh no retry is sent for the cancelled download.
        QCOMPARE(f->backend.requests("GET", Download).size(), 1);
    }

    void cancelAllKeepsExistingTarget()
    {
        QVERIFY(writeFile(target(), "old"));
        // A 300 ms delay keeps the download in flight while every request is cancelled.
        f->backend.always("GET", Download, FakeBackend::Reply::raw(200, "new").delayed(300));
        f->client->downloadAuthenticatedToFile(Download, target(), collect());
        QTRY_COMPARE_WITH_TIMEOUT(f->backend.requests().size(), 1, 20000);
        f->client->cancelPendingRequests();
        QTest::qWait(600);
        QCOMPARE(results.size(), 0);
        // Unlike cancelling by id, cancelling every pending request keeps the earlier file.
        QCOMPARE(readAll(target()), QByteArray("old"));
    }

    // A pet package (a backend file) or a wallpaper (a plain address) held in flight halfway
    // through its body and then given up on purpose, by its id (another pet chosen, the page
    // left) or with every request (quit, sign-out, another account): logged as a cancellation at
    // info level, never as a failure. A connection the backend drops is still a failure.
    void givenUpDownloadIsNoFailure_data()
    {
        QTest::addColumn<bool>("wallpaper");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("logged");
        QTest::newRow("pet package cancelled") << false << "by id" << "api.request.cancelled info";
        QTest::newRow("wallpaper cancelled") << true << "by id" << "network.request.cancelled info";
        QTest::newRow("pet package, all given up") << false << "all" << "api.request.cancelled info";
        QTest::newRow("wallpaper, all given up") << true << "all" << "network.request.cancelled info";
        QTest::newRow("pet package, connection dropped") << false << "dropped" << "api.request.failed warning";
        QTest::newRow("wallpaper, connection dropped") << true << "dropped" << "network.request.failed warning";
    }

    void givenUpDownloadIsNoFailure()
    {
        QFETCH(bool, wallpaper);
        QFETCH(QString, end);
        QFETCH(QString, logged);
        const QString path = wallpaper ? QStringLiteral("/cdn/wallpaper.jpg") : QString::fromLatin1(Download);
        // A dropped connection ends on its own; the stalled 200000-byte body waits until the test
        // gives it up.
        const FakeBackend::Reply held =
            end == QLatin1String("dropped")
                ? FakeBackend::Reply::failing(FakeBackend::Fault::Drop)
                : FakeBackend::Reply::failing(FakeBackend::Fault::StallBody, FakeBackend::Reply::raw(200, QByteArray(200000, 'v')));
        f->backend.always("GET", path, held);
        LogCapture log;
        const quint64 id = wallpaper ? f->client->downloadUnauthenticatedUrlToFile(f->backend.url(path), target(), collect())
                                     : f->client->downloadAuthenticatedToFile(path, target(), collect());
        if (end == QLatin1String("dropped")) {
            QTRY_COMPARE_WITH_TIMEOUT(results.size(), 1, 20000);
        } else {
            // Waits for the request to reach the backend before pausing for the body to start.
            QTRY_COMPARE_WITH_TIMEOUT(f->backend.requests("GET", path).size(), 1, 20000);
            QTest::qWait(300); // the headers and half the body are in
            if (end == QLatin1String("by id"))
                f->client->cancelFileRequest(id);
            else
                f->client->cancelPendingRequests();
            QTest::qWait(300);
            QCOMPARE(results.size(), 0);
        }
        // Exactly one event, with its level, whichever way the download ended.
        QCOMPARE(networkEvents(log, true), QStringList{logged});
        // No temporary file is left after a cancellation or a drop, and no target is written.
        QTRY_COMPARE_WITH_TIMEOUT(leftovers(*dir), QStringList(), 5000);
    }

    void unwritableTargetFailsInsideTheCall()
    {
        // The parent folders do not exist, so the target cannot be opened.
        f->client->downloadAuthenticatedToFile(Download, dir->filePath("missing/folder/x.mp4"), collect());
        // Checked without waiting: the callback has already run before the call returned.
        QCOMPARE(results.size(), 1);
        QCOMPARE(results.first().error.category, AppError::Category::Storage);
        QCOMPARE(results.first().error.code, -1);
        QVERIFY(results.first().error.recoverable);
    }

    void uploadForm()
    {
        // A file name with quotes, a CR LF and text shaped like a header, to check how it is
        // placed in the form.
        const QString file = dir->filePath("my \"cat\"\r\nX-Evil: 1.png");
        QVERIFY(writeFile(file, "\x89PNG\r\n\x1a\n-image-"));
        f->backend.always("POST", Upload, FakeBackend::Reply::envelope(QJsonObject{{"file_name", "k"}}));
        Results<JsonResult> json;
        f->client->postMultipartAuthenticated(Upload, file, true, ::collect(json));
        QVERIFY(json.waitFor(1));
        QCOMPARE(json.list.first().value.toObject().value("file_name").toString(), QString("k"));
        const FakeBackend::Request request = f->backend.requests("POST", Upload).first();
        QCOMPARE(request.header("authorization"), QByteArray("Bearer access-1"));
        // Two parts: the plain fileName field, then the file itself.
        QCOMPARE(request.parts.size(), 2);
        QCOMPARE(request.parts.at(0).name, QByteArray("fileName"));
        // The CR and LF are dropped from the field value while the quotes stay.
        QCOMPARE(request.parts.at(0).body, QByteArray("my \"cat\"X-Evil: 1.png"));
        QCOMPARE(request.parts.at(1).name, QByteArray("file"));
        // In the filename parameter the quotes become underscores as well.
        QCOMPARE(request.parts.at(1).fileName, QByteArray("my _cat_X-Evil: 1.png"));
        QCOMPARE(request.parts.at(1).contentType, QByteArray("image/png"));
        QCOMPARE(request.parts.at(1).body, QByteArray("\x89PNG\r\n\x1a\n-image-"));
        // The name's header-like text never turns into a header of its own.
        QVERIFY(!request.parts.at(1).headers.contains("x-evil"));
    }

    void uploadOfMissingOrOversizedFileFails()
    {
        Results<JsonResult> json;
        f->client->postMultipartAuthenticated(Upload, dir->filePath("gone.png"), false, ::collect(json));
        // Unlike an unwritable download target, a missing upload file reports asynchronously, not
        // inside the call.
        QCOMPARE(json.count(), 0);
        QVERIFY(json.waitFor(1));
        QCOMPARE(json.list.first().error.category, AppError::Category::Network);
        QCOMPARE(json.list.first().error.code, int(QNetworkReply::ContentNotFoundError));

        const QString big = dir->filePath("big.png");
        QFile file(big);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // One byte past MaxUploadBytes; resize extends the file without writing the bytes out.
        QVERIFY(file.resize(ApiClient::MaxUploadBytes + 1));
        file.close();
        f->client->postMultipartAuthenticated(Upload, big, false, ::collect(json));
        QVERIFY(json.waitFor(2));
        QCOMPARE(json.list.last().error.category, AppError::Category::Network);
        // Neither the missing nor the oversized file leads to any request.
        QVERIFY(f->backend.requests().isEmpty());
    }

    // The retry after a refresh reads the file again; a file gone by then fails the upload.
    void uploadRetryRereadsTheFile()
    {
        const QString file = dir->filePath("photo.jpg");
        QVERIFY(writeFile(file, "jpeg"));
        f->backend.script("POST", Upload, FakeBackend::Reply::envelope(QJsonValue::Null, 45001, "exp"));
        // The 200 ms delay gives the test time to delete the file before the retry reads it.
        f->backend.script("POST", Refresh, BackendFixture::tokens("a2", "r2").delayed(200));
        Results<JsonResult> json;
        f->client->postMultipartAuthenticated(Upload, file, false, ::collect(json));
        QTRY_COMPARE_WITH_TIMEOUT(f->backend.requests("POST", Refresh).size(), 1, 20000);
        QVERIFY(QFile::remove(file));
        QVERIFY(json.waitFor(1));
        QCOMPARE(json.list.first().error.code, int(QNetworkReply::ContentNotFoundError));
        // The file is gone before the retry, so only the first upload was sent.
        QCOMPARE(f->backend.requests("POST", Upload).size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestApiFiles)
#include "tst_api_files.moc"
