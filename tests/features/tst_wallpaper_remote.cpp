/*
 * Exercises WallpaperFacade against a local FakeBackend. Each test scripts replies for the catalog
 * endpoint and the image download endpoint, then builds a facade over a fresh temporary data
 * directory. It calls refreshLibrary or refreshCatalog and waits with QTRY macros for the catalog
 * state, the presentation items and the per-user, per-pet cache directory to settle. init rebuilds
 * the client, settings and session before every test, so each test starts signed in as u1 with pet
 * p1 selected, and every download returns a small valid PNG unless the test overrides it.
 */
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <FakeBackend.h>
#include <features/WallpaperFacade.h>
#include <features/WallpaperFiles.h>
#include <foundation/AppSettings.h>
#include <foundation/SessionModel.h>
#include <platform/WallpaperPlatformPort.h>
#include <services/ApiClient.h>

namespace {

using Reply = FakeBackend::Reply;

// Platform port whose applyWallpaper reports success for any path and does nothing, so apply never
// touches the real desktop.
class NullPort : public pawsel::ports::WallpaperPlatformPort
{
public:
    bool applyWallpaper(const QString &) override { return true; }
};

// Encodes an 8x8 red image as PNG in memory. It is the default decodable download body, and
// pruningKeepsTheAppliedFile also writes it as a local file to apply.
QByteArray pngBytes()
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Builds one catalog entry in the backend's JSON shape: a desktop image with the given status and
// original_image path, and a mobile image that is always not_generated. The cache checks below
// therefore look only for *_desktop_* files.
QJsonObject wallpaper(const QString &id, const QString &desktop, const QString &url, const QString &theme = "t1")
{
    return QJsonObject{{"wallpaper_id", id},
                       {"theme_id", theme},
                       {"images", QJsonObject{{"desktop", QJsonObject{{"status", desktop}, {"original_image", url}}},
                                              {"mobile", QJsonObject{{"status", "not_generated"}}}}}};
}

} // namespace

class WallpaperRemoteTest : public QObject
{
    Q_OBJECT

private:
    // Started once in initTestCase and reset in init. script sets the reply for the next matching
    // request and always sets the reply for the requests after it, which the two-stage catalogs
    // below rely on.
    FakeBackend m_backend;
    // Recreated per test. The facade's data directory and the cache under
    // data/qt_client/users/<user>/wallpapers/<pet> live inside it, so no files carry over between
    // tests.
    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<ApiClient> m_client;
    std::unique_ptr<AppSettings> m_settings;
    SessionModel m_session;
    NullPort m_port;

private slots:
    // Runs once for the whole suite. It makes the fake server's certificate trusted so the
    // client's connections to it succeed.
    void initTestCase()
    {
        QVERIFY(m_backend.start());
        FakeBackend::trustCertificate();
    }

    // The user and pet are stored in settings before any facade is built. The catalog request
    // takes pet_id from the settings, as readyImagesAreCachedAndPollingStops checks. The session
    // member is not recreated, so it is restored again on every run.
    void init()
    {
        m_backend.reset();
        m_root = std::make_unique<QTemporaryDir>();
        m_client = std::make_unique<ApiClient>();
        m_client->setBaseUrlOverride(m_backend.baseUrl());
        m_client->setTokens(QStringLiteral("a"), QStringLiteral("r"));
        m_settings = std::make_unique<AppSettings>(m_root->filePath("data"), m_root->filePath("data"));
        m_settings->setUserId(QStringLiteral("u1"));
        m_settings->setSelectedPetId(QStringLiteral("p1"));
        QVERIFY(m_session.restore(QJsonObject{{"user_id", "u1"}, {"access_token", "a"}}));
        m_backend.always("GET", QStringLiteral("/api/v1/fs/s3/download"), Reply::raw(200, pngBytes(), "image/png"));
    }

    // refreshLibrary is asynchronous, so catalogLoading is true right after the call. Once the
    // ready image is downloaded, its source points into the u1/p1 cache, and no poll remains
    // because nothing is generating.
    void readyImagesAreCachedAndPollingStops()
    {
        m_backend.always("GET", QStringLiteral("/api/v1/wallpapers"),
                         Reply::envelope(QJsonObject{{"pet_id", "p1"},
                                                     {"wallpapers", QJsonArray{wallpaper("w1", "ready", "img/w1.png")}}}));
        WallpaperFacade facade(m_root->filePath("data"), QString(), m_settings.get(), &m_session, &m_port,
                               m_client.get());
        QSignalSpy state(&facade, &WallpaperFacade::catalogStateChanged);
        facade.refreshLibrary();
        QVERIFY(facade.catalogLoading());
        QTRY_VERIFY_WITH_TIMEOUT(facade.catalogAvailable(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(facade.previewItems().size(), 4, 20000);
        const QVariantMap item = facade.presentationItemById(QStringLiteral("w1"));
        QCOMPARE(item.value("status").toString(), QStringLiteral("ready"));
        QVERIFY(item.value("source").toString().contains(QStringLiteral("/qt_client/users/u1/wallpapers/p1/w1_desktop_")));
        // The first catalog request carried pet_id=p1 from the settings.
        QCOMPARE(m_backend.requests("GET", QStringLiteral("/api/v1/wallpapers")).first().query.queryItemValue("pet_id"),
                 QStringLiteral("p1"));
        QVERIFY(!facade.catalogPollScheduled());
    }

    // The first catalog has w2 generating, which schedules a catalog poll 5000 ms out. The test
    // triggers that poll at once with refreshCatalog. The second catalog gives w1 a new image URL
    // and w2 a ready one. The old w1 file is then pruned, and with nothing generating, no poll
    // stays scheduled.
    void generatingCatalogIsPolledAndSupersededFilesPruned()
    {
        m_backend.script("GET", QStringLiteral("/api/v1/wallpapers"),
                         Reply::envelope(QJsonObject{{"wallpapers", QJsonArray{wallpaper("w1", "ready", "img/old.png"),
                                                                               wallpaper("w2", "generating", "")}}}));
        m_backend.always("GET", QStringLiteral("/api/v1/wallpapers"),
                         Reply::envelope(QJsonObject{{"wallpapers", QJsonArray{wallpaper("w1", "ready", "img/new.png"),
                                                                               wallpaper("w2", "ready", "img/w2.png")}}}));
        WallpaperFacade facade(m_root->filePath("data"), QString(), m_settings.get(), &m_session, &m_port,
                               m_client.get());
        facade.refreshLibrary();
        QTRY_VERIFY_WITH_TIMEOUT(facade.catalogPollScheduled(), 20000);
        QCOMPARE(facade.catalogPollInterval(), 5000);
        // The old w1 image must be on disk before the next poll. Otherwise the final count of one
        // w1 file could not show that the old copy was removed.
        QTRY_VERIFY_WITH_TIMEOUT(facade.downloadsInFlight() == 0, 20000);
        facade.refreshCatalog(); // the next poll, now
        QTRY_VERIFY_WITH_TIMEOUT(facade.presentationItemById(QStringLiteral("w2")).value("status").toString()
                                     == QLatin1String("ready"),
                                 20000);
        QTRY_VERIFY_WITH_TIMEOUT(facade.downloadsInFlight() == 0, 20000);
        const QDir cache(m_root->filePath(QStringLiteral("data/qt_client/users/u1/wallpapers/p1")));
        // Two different w1 images were downloaded, yet only one w1 file remains.
        QTRY_COMPARE_WITH_TIMEOUT(cache.entryList({QStringLiteral("w1_desktop_*")}, QDir::Files).size(), 1, 20000);
        QVERIFY(!facade.catalogPollScheduled());
    }

    // The file the desktop shows is the cached file itself: a newer image of the same wallpaper
    // replaces it in the library, but the applied file stays on disk.
    void pruningKeepsTheAppliedFile()
    {
        m_backend.script("GET", QStringLiteral("/api/v1/wallpapers"),
                         Reply::envelope(QJsonObject{{"wallpapers", QJsonArray{wallpaper("w1", "ready", "img/old.png")}}}));
        m_backend.always("GET", QStringLiteral("/api/v1/wallpapers"),
                         Reply::envelope(QJsonObject{{"wallpapers", QJsonArray{wallpaper("w1", "ready", "img/new.png")}}}));
        WallpaperFacade facade(m_root->filePath("data"), QString(), m_settings.get(), &m_session, &m_port,
                               m_client.get());
        facade.refreshLibrary();
        QTRY_COMPARE_WITH_TIMEOUT(facade.presentationItemById(QStringLiteral("w1")).value("status").toString(),
                                  QStringLiteral("ready"), 20000);
        const QString applied = facade.presentationItemById(QStringLiteral("w1")).value("source").toString();
        // apply takes the item's source string, which is a file URL. That is why the existence
        // check below converts it with toLocalFile.
        QVERIFY(facade.apply(applied));
        facade.refreshCatalog();
        QTRY_VERIFY_WITH_TIMEOUT(facade.presentationItemById(QStringLiteral("w1")).value("source").toString() != applied,
                                 20000);
        // The item's source leaves the applied file as soon as the newer image is on its way; the
        // newer file joins the applied one once its download is done.
        const QDir cache(m_root->filePath(QStringLiteral("data/qt_client/users/u1/wallpapers/p1")));
        QTRY_COMPARE_WITH_TIMEOUT(cache.entryList({QStringLiteral("w1_desktop_*")}, QDir::Files).size(), 2, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(facade.downloadsInFlight() == 0, 20000);
        QVERIFY(QFile::exists(QUrl(applied).toLocalFile()));
        QCOMPARE(cache.entryList({QStringLiteral("w1_desktop_*")}, QDir::Files).size(), 2);

        // Once another picture is applied, the next newer image prunes both older files.
        const QString own = m_root->filePath("own.png");
        QFile file(own);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(pngBytes()) > 0);
        file.close();
        // Applying a file outside the cache releases the old w1 file, so the next newer image can
        // prune it.
        QVERIFY(facade.apply(QUrl::fromLocalFile(own).toString()));
        m_backend.always("GET", QStringLiteral("/api/v1/wallpapers"),
                         Reply::envelope(QJsonObject{{"wallpapers", QJsonArray{wallpaper("w1", "ready", "img/newest.png")}}}));
        facade.refreshCatalog();
        QTRY_COMPARE_WITH_TIMEOUT(cache.entryList({QStringLiteral("w1_desktop_*")}, QDir::Files).size(), 1, 20000);
    }

    // An image past the size limit is cut off while it streams, not after the whole body is on
    // disk, and nothing is cached.
    void oversizedImageIsCutOffWhileStreaming()
    {
        // The size exceeds MaxImageBytes by 32 MiB. If the whole body were sent, bodyBytesSent
        // would reach size, so the check below shows the transfer was cut short.
        const qint64 size = WallpaperFacade::MaxImageBytes + 32 * 1024 * 1024;
        m_backend.always("GET", QStringLiteral("/api/v1/fs/s3/download"),
                         Reply::generated(size, "image/png").framed(pngBytes(), QByteArray()).undeclared());
        m_backend.always("GET", QStringLiteral("/api/v1/wallpapers"),
                         Reply::envelope(QJsonObject{{"wallpapers", QJsonArray{wallpaper("w1", "ready", "img/w1.png")}}}));
        WallpaperFacade facade(m_root->filePath("data"), QString(), m_settings.get(), &m_session, &m_port,
                               m_client.get());
        facade.refreshLibrary();
        QTRY_VERIFY_WITH_TIMEOUT(facade.catalogAvailable(), 20000);
        // The longer timeout leaves room for the large body to stream until the facade stops it.
        QTRY_VERIFY_WITH_TIMEOUT(facade.downloadsInFlight() == 0, 60000);
        // The download was aborted, so the item never reaches ready.
        QCOMPARE(facade.presentationItemById(QStringLiteral("w1")).value("status").toString(),
                 QStringLiteral("downloading"));
        QVERIFY2(m_backend.bodyBytesSent() < size, QByteArray::number(m_backend.bodyBytesSent()));
        const QDir cache(m_root->filePath(QStringLiteral("data/qt_client/users/u1/wallpapers/p1")));
        // QDir::Hidden is included so that a partly written dot-file would also fail the check.
        QVERIFY(cache.entryList(QDir::Files | QDir::Hidden).isEmpty());
    }

    // The pet switches from p1 to p2 between two refreshLibrary calls. The p1 reply is delayed 800
    // ms so it arrives after the p2 reply and must be dropped as stale. Downloads return text that
    // is not an image, so w9 stays downloading and nothing is cached for p2.
    void staleRepliesAndUndecodableImagesAreDropped()
    {
        m_backend.always("GET", QStringLiteral("/api/v1/fs/s3/download"), Reply::raw(200, "not a picture", "image/png"));
        // The two catalog requests go out on parallel connections: each pet's reply is scripted for
        // its own request, whichever arrives first.
        m_backend.script("GET", QStringLiteral("/api/v1/wallpapers?pet_id=p1"),
                         Reply::envelope(QJsonObject{{"wallpapers", QJsonArray{wallpaper("old", "ready", "img/o.png")}}})
                             .delayed(800));
        m_backend.always("GET", QStringLiteral("/api/v1/wallpapers?pet_id=p2"),
                         Reply::envelope(QJsonObject{{"wallpapers", QJsonArray{wallpaper("w9", "ready", "img/w9.png")}}}));
        WallpaperFacade facade(m_root->filePath("data"), QString(), m_settings.get(), &m_session, &m_port,
                               m_client.get());
        facade.refreshLibrary();
        m_settings->setSelectedPetId(QStringLiteral("p2"));
        facade.refreshLibrary();
        QTRY_VERIFY_WITH_TIMEOUT(facade.catalogAvailable(), 20000);
        // 1200 ms is longer than the 800 ms delay, so the stale p1 reply has surely arrived before
        // the check that it was ignored.
        QTest::qWait(1200);
        QVERIFY(facade.presentationItemById(QStringLiteral("old")).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(facade.downloadsInFlight() == 0, 20000);
        QCOMPARE(facade.presentationItemById(QStringLiteral("w9")).value("status").toString(),
                 QStringLiteral("downloading"));
        const QDir cache(m_root->filePath(QStringLiteral("data/qt_client/users/u1/wallpapers/p2")));
        QVERIFY(cache.entryList(QDir::Files).isEmpty());
    }

    void failedCatalogKeepsTheErrorText()
    {
        // The server sends a null payload with code 50001 and an empty message. catalogError must
        // still be non-empty, and loading must end without the catalog becoming available.
        m_backend.always("GET", QStringLiteral("/api/v1/wallpapers"), Reply::envelope(QJsonValue(), 50001, QString()));
        WallpaperFacade facade(m_root->filePath("data"), QString(), m_settings.get(), &m_session, &m_port,
                               m_client.get());
        facade.refreshLibrary();
        QTRY_VERIFY_WITH_TIMEOUT(!facade.catalogError().isEmpty(), 20000);
        QVERIFY(!facade.catalogAvailable());
        QVERIFY(!facade.catalogLoading());
    }
};

QTEST_MAIN(WallpaperRemoteTest)
#include "tst_wallpaper_remote.moc"
