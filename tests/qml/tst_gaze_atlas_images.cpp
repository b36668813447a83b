// The gaze atlas images: the size a picture is decoded at for the size it is drawn, and the image
// source of an atlas file whose path holds spaces, a "%" and non-ASCII letters, served back from
// that very file as the image loader asks for it.
#include <qml/GazeAtlasImages.h>

#include <QImage>
#include <QQuickTextureFactory>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class GazeAtlasImagesTest : public QObject
{
    Q_OBJECT

private slots:
    void decodedSize_data()
    {
        QTest::addColumn<QSize>("original");
        QTest::addColumn<QSize>("requested");
        QTest::addColumn<QSize>("decoded");
        QTest::newRow("drawn at its own size") << QSize(4096, 2048) << QSize(4096, 2048) << QSize(4096, 2048);
        QTest::newRow("drawn smaller") << QSize(4096, 2048) << QSize(2048, 1024) << QSize(2048, 1024);
        QTest::newRow("drawn larger: never up") << QSize(4096, 2048) << QSize(8192, 4096) << QSize(4096, 2048);
        QTest::newRow("the smaller ratio") << QSize(4096, 2048) << QSize(2048, 2048) << QSize(2048, 1024);
        QTest::newRow("no size asked") << QSize(4096, 2048) << QSize() << QSize(4096, 2048);
        QTest::newRow("odd size") << QSize(4096, 2048) << QSize(5328, 1332) << QSize(2664, 1332);
    }
    void decodedSize()
    {
        QFETCH(QSize, original);
        QFETCH(QSize, requested);
        QFETCH(QSize, decoded);
        QCOMPARE(GazeAtlasImages::decodedSize(original, requested), decoded);
    }

    void sourceServesTheFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("pet 100% 猫")));
        const QString file = dir.path() + QStringLiteral("/pet 100% 猫/mouse_follow_atlas.png");
        QImage atlas(64, 32, QImage::Format_ARGB32);
        atlas.fill(QColor(10, 20, 30, 40));
        QVERIFY(atlas.save(file));

        std::unique_ptr<GazeAtlasImages> images(GazeAtlasImages::create(nullptr, nullptr));
        const QUrl source = images->imageSource(QUrl::fromLocalFile(file));
        QCOMPARE(source.scheme(), QStringLiteral("image"));
        QCOMPARE(source.host(), QLatin1StringView(GazeAtlasImages::ProviderName));
        QCOMPARE(images->imageSource(QUrl()), QUrl());
        QCOMPARE(images->imageSource(QUrl(QStringLiteral("qrc:/a.png"))), QUrl(QStringLiteral("qrc:/a.png")));

        // The id the image loader hands to the provider.
        const QString id = source.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).mid(1);
        GazeAtlasImageProvider provider;
        QSize size;
        std::unique_ptr<QQuickTextureFactory> factory(provider.requestTexture(id, &size, QSize(32, 16)));
        QVERIFY(factory);
        QCOMPARE(size, QSize(32, 16));
        QCOMPARE(factory->textureSize(), QSize(32, 16));
        QCOMPARE(GazeAtlasImages::heldPictures(), 1);
        QCOMPARE(factory->image().pixelColor(5, 5).alpha(), 40);
        factory.reset();
        QCOMPARE(GazeAtlasImages::heldPictures(), 0);
        QVERIFY(!provider.requestTexture(QStringLiteral("nonexistent/atlas.png"), &size, QSize()));

        // At its own size the picture is converted in place: premultiplied, the same colour.
        const QImage full = GazeAtlasImages::decode(file, QSize());
        QCOMPARE(full.size(), QSize(64, 32));
        QCOMPARE(full.format(), QImage::Format_ARGB32_Premultiplied);
        const QColor pixel = full.pixelColor(63, 31);
        QCOMPARE(pixel.alpha(), 40);
        QVERIFY2(qAbs(pixel.red() - 10) <= 3 && qAbs(pixel.green() - 20) <= 3 && qAbs(pixel.blue() - 30) <= 3,
                 qPrintable(pixel.name(QColor::HexArgb)));
    }
};

QTEST_GUILESS_MAIN(GazeAtlasImagesTest)
#include "tst_gaze_atlas_images.moc"
