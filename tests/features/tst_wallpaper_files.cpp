/*
 * Tests the wallpaper file helpers without a GUI: cache file naming for catalog wallpapers, theme
 * colour validation, which sources count as usable images, and atomic export to PNG or JPEG. All
 * images are written into one temporary directory that lives as long as the test object, so each
 * slot uses its own file names.
 */
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <features/WallpaperFiles.h>

using pawsel::wallpaper::Wallpaper;

class WallpaperFilesTest : public QObject
{
    Q_OBJECT

private:
    // Writes an 8x6 PNG that is either solid red, or fully transparent with only the top-left
    // pixel blue. The export test can then check both a kept alpha value and flattening onto
    // white. Returns an empty string if saving fails.
    QString writeImage(const QString &name, bool transparent)
    {
        QImage image(8, 6, QImage::Format_ARGB32);
        image.fill(transparent ? Qt::transparent : QColor(Qt::red));
        if (transparent)
            image.setPixelColor(0, 0, Qt::blue);
        const QString path = m_dir.filePath(name);
        if (!image.save(path, "PNG"))
            return QString();
        return path;
    }

    // Created once with the test object and shared by every slot rather than reset between them.
    QTemporaryDir m_dir;

private slots:
    // The id is percent-encoded, so ".", ".." and "/" cannot form path components. The extension
    // is the lowercased URL suffix for png and jpeg. Otherwise it is "jpg": webp, a query string
    // after the suffix, and no suffix at all all give "jpg".
    void cacheNames_data()
    {
        QTest::addColumn<QString>("wallpaperId");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("extension");
        QTest::newRow("plain") << "w1" << "img/w1.png" << "w1_desktop_" << "png";
        QTest::newRow("upper case") << "w1" << "img/w1.PNG" << "w1_desktop_" << "png";
        QTest::newRow("jpeg") << "w1" << "img/w1.jpeg" << "w1_desktop_" << "jpeg";
        QTest::newRow("webp") << "w1" << "img/w1.webp" << "w1_desktop_" << "jpg";
        QTest::newRow("query") << "w1" << "img/w1.png?sig=1" << "w1_desktop_" << "jpg";
        QTest::newRow("none") << "w1" << "img/w1" << "w1_desktop_" << "jpg";
        QTest::newRow("dot") << "." << "a.png" << "%2E_desktop_" << "png";
        QTest::newRow("dots") << ".." << "a.png" << "%2E%2E_desktop_" << "png";
        QTest::newRow("slash and space") << "a/b c" << "a.png" << "a%2Fb%20c_desktop_" << "png";
    }
    // A cache name is the encoded id, "_desktop_" or "_mobile_", 16 characters, a dot and the
    // extension. For "w1" with a png URL that is 11 + 16 + 1 + 3 = 31 characters.
    void cacheNames()
    {
        QFETCH(QString, wallpaperId);
        QFETCH(QString, url);
        QFETCH(QString, prefix);
        QFETCH(QString, extension);
        Wallpaper wallpaper;
        wallpaper.wallpaperId = wallpaperId;
        wallpaper.desktop.originalImage = url;
        const QString name = WallpaperPaths::cacheFileName(wallpaper, false);
        QVERIFY2(name.startsWith(prefix), qPrintable(name));
        QVERIFY(name.endsWith(QLatin1Char('.') + extension));
        // The 16 middle characters depend on the URL: appending "x" to it must change the name.
        QCOMPARE(name.size(), prefix.size() + 16 + 1 + extension.size());
        QVERIFY(!name.contains(QLatin1Char('/')));
        wallpaper.desktop.originalImage += QStringLiteral("x");
        QVERIFY(WallpaperPaths::cacheFileName(wallpaper, false) != name);
        QVERIFY(WallpaperPaths::cacheFileName(wallpaper, true).startsWith(QString(prefix).replace("desktop", "mobile")));
    }

    // Six or eight hex digits are accepted, with or without "#", after trimming. The case is kept
    // and "#" is added when missing. Three-digit short forms, five digits and colour names give an
    // empty string.
    void themeColours_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("colour");
        QTest::newRow("six") << " FFAFA2 " << "#FFAFA2";
        QTest::newRow("eight") << "#80ffffff" << "#80ffffff";
        QTest::newRow("three") << "#fff" << "";
        QTest::newRow("five") << "fffff" << "";
        QTest::newRow("name") << "red" << "";
    }
    void themeColours()
    {
        QFETCH(QString, value);
        QFETCH(QString, colour);
        QCOMPARE(WallpaperPaths::validThemeColor(value), colour);
    }

    // Plain paths, file URLs and paths with leading spaces are accepted. The file's content
    // decides, not its suffix. Directories, web URLs, missing qrc resources and empty input are
    // rejected, and filterUsable keeps only the usable entries in their given order.
    void usableSources()
    {
        const QString png = writeImage(QStringLiteral("ok.png"), false);
        QVERIFY(!png.isEmpty());
        QVERIFY(WallpaperSourcePolicy::isUsable(png));
        QVERIFY(WallpaperSourcePolicy::isUsable(QUrl::fromLocalFile(png).toString()));
        QVERIFY(WallpaperSourcePolicy::isUsable(QStringLiteral(" ") + png));

        // Content decides, not the name: PNG bytes under ".jpg" are fine, text under ".png" is not.
        QVERIFY(QFile::copy(png, m_dir.filePath(QStringLiteral("named.jpg"))));
        QVERIFY(WallpaperSourcePolicy::isUsable(m_dir.filePath(QStringLiteral("named.jpg"))));
        QFile junk(m_dir.filePath(QStringLiteral("junk.png")));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write("not an image at all");
        junk.close();
        QVERIFY(!WallpaperSourcePolicy::isUsable(junk.fileName()));
        QVERIFY(!WallpaperSourcePolicy::isUsable(m_dir.path()));
        QVERIFY(!WallpaperSourcePolicy::isUsable(QStringLiteral("https://example.invalid/a.png")));
        QVERIFY(!WallpaperSourcePolicy::isUsable(QStringLiteral("qrc:/missing/none.png")));
        QVERIFY(!WallpaperSourcePolicy::isUsable(QString()));
        QCOMPARE(WallpaperSourcePolicy::filterUsable({junk.fileName(), png}), QStringList{png});
    }

    // A PNG target keeps the alpha channel and creates missing intermediate folders such as
    // out/sub. An uppercase ".JPG" target still writes JPEG content, with transparency flattened
    // onto white.
    void exportPngAndJpegOnWhite()
    {
        const QString source = writeImage(QStringLiteral("alpha.png"), true);
        const QString png = m_dir.filePath(QStringLiteral("out/sub/copy.png"));
        QVERIFY(WallpaperExportService::exportAtomically(source, png));
        QImage readBack(png);
        QVERIFY(readBack.hasAlphaChannel());
        QCOMPARE(readBack.pixelColor(3, 3).alpha(), 0);

        const QString jpg = m_dir.filePath(QStringLiteral("out/copy.JPG"));
        QVERIFY(WallpaperExportService::exportAtomically(source, jpg));
        QImageReader reader(jpg);
        reader.setDecideFormatFromContent(true);
        // The format is read from the content, so the check does not merely echo the file suffix.
        QCOMPARE(reader.format(), QByteArray("jpeg"));
        const QImage flattened = reader.read();
        QVERIFY(!flattened.hasAlphaChannel());
        // Pixel (5,4) was transparent in the source; the loose threshold allows for JPEG
        // compression error.
        const QColor corner = flattened.pixelColor(5, 4);
        QVERIFY2(corner.red() > 245 && corner.green() > 245 && corner.blue() > 245, "transparent became white");
    }

    // A refused ".gif" target, a missing source and an undecodable source must all fail without
    // touching an existing file at the target.
    void failedExportKeepsTheTarget()
    {
        const QString source = writeImage(QStringLiteral("src.png"), false);
        const QString target = m_dir.filePath(QStringLiteral("keep.png"));
        QFile existing(target);
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("old");
        existing.close();
        QVERIFY(!WallpaperExportService::exportAtomically(source, m_dir.filePath(QStringLiteral("x.gif"))));
        QVERIFY(!WallpaperExportService::exportAtomically(m_dir.filePath(QStringLiteral("missing.png")), target));
        QFile junk(m_dir.filePath(QStringLiteral("broken.png")));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        // A real PNG signature followed by garbage, so the failure comes from decoding rather than
        // from format detection.
        junk.write("\x89PNG\r\n\x1a\n broken");
        junk.close();
        QVERIFY(!WallpaperExportService::exportAtomically(junk.fileName(), target));
        QVERIFY(existing.open(QIODevice::ReadOnly));
        QCOMPARE(existing.readAll(), QByteArray("old"));
    }
};

QTEST_GUILESS_MAIN(WallpaperFilesTest)
#include "tst_wallpaper_files.moc"
