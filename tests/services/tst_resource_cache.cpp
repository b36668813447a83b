/*
 * Exercises ResourceCache::promote, which moves a downloaded file into the cache root under a
 * per-user folder plus a relative path, optionally checking its size and SHA-256 digest first.
 * Cases cover refused user and path input, percent-encoding of dot-only user names, collapsing of
 * the relative path, overwriting an entry, a copy cut short by a file-size limit, and the error
 * text reported through lastError and lastErrorChanged. Every case takes fresh source files from
 * file().
 */
#include "FileSizeLimit.h"
#include "ResourceStoreFixtures.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <services/ResourceCache.h>

using namespace storefixtures;

class ResourceCacheTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Each call writes size bytes of seed to a new numbered file under tmp/, so sources from
    // different tests sharing m_dir never collide.
    QString file(qint64 size, char seed = 'c') { return writeFile(m_dir.filePath(QStringLiteral("tmp/f%1").arg(++m_n)), size, seed); }
    int m_n = 0;

private slots:
    void refusedPaths_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("path");
        QTest::newRow("blank user") << "  " << "a.mp4";
        QTest::newRow("dot dot") << "u" << "..";
        QTest::newRow("climbing") << "u" << "x/../../a.mp4";
        QTest::newRow("absolute") << "u" << "/etc/a.mp4";
        QTest::newRow("empty") << "u" << "";
    }
    void refusedPaths()
    {
        QFETCH(QString, user);
        QFETCH(QString, path);
        ResourceCache cache(m_dir.filePath("cache"));
        const QString source = file(3);
        // A refused user or path returns an empty path, and the checks below show the source file
        // is left where it was.
        QCOMPARE(cache.promote(source, user, path), QString());
        QCOMPARE(cache.lastError(), QStringLiteral("资源缓存路径无效"));
        QVERIFY(QFileInfo::exists(source));
    }

    void promotesUnderUserSegment()
    {
        ResourceCache cache(m_dir.filePath("cache"));
        QCOMPARE(cache.rootPath(), m_dir.filePath("cache"));
        const QString source = file(5, 'x');
        // The expected digest is given in uppercase hex here and in lowercase in checks(), and
        // both are accepted.
        const QString digest = QString::fromLatin1(QCryptographicHash::hash(QByteArray(5, 'x'), QCryptographicHash::Sha256).toHex().toUpper());
        // The user " .. " is trimmed to "..", which is stored as the folder %2E%2E rather than
        // climbing out of the root, and "a/./b/../c.bin" collapses to "a/c.bin".
        const QString result = cache.promote(source, QStringLiteral(" .. "), QStringLiteral("a/./b/../c.bin"), 5, digest.toLatin1());
        QCOMPARE(result, m_dir.filePath("cache/%2E%2E/a/c.bin"));
        QCOMPARE(readAll(result), QByteArray(5, 'x'));
        // On success the source is moved, not copied: it no longer exists.
        QVERIFY(!QFileInfo::exists(source));
        QCOMPARE(cache.promote(file(1, 'y'), QStringLiteral("."), QStringLiteral("c.bin")), m_dir.filePath("cache/%2E/c.bin"));
        // Replacing a cached file.
        QCOMPARE(cache.promote(file(7, 'z'), QStringLiteral(".."), QStringLiteral("a/c.bin"), -1), result);
        QCOMPARE(readAll(result), QByteArray(7, 'z'));
    }

    // A copy cut short (a full disk) caches nothing: the cached file and the download stay.
    void shortWriteKeepsTheCachedFile()
    {
        ResourceCache cache(m_dir.filePath("short"));
        const QString cached = cache.promote(file(3, 'o'), "u", "clip.bin");
        QVERIFY(!cached.isEmpty());
        const QString source = file(5000, 'n');
        QString promoted = QStringLiteral("not called");
        {
            // The limit is scoped to this block, so it covers only this promote of a 5000-byte
            // source.
            FileSizeLimit limit(1024);
            QVERIFY(limit.active());
            promoted = cache.promote(source, "u", "clip.bin");
        }
        QCOMPARE(promoted, QString());
        QVERIFY(!cache.lastError().isEmpty());
        QCOMPARE(readAll(cached), QByteArray(3, 'o'));
        QCOMPARE(readAll(source), QByteArray(5000, 'n'));
        // No partial or temporary file is left beside clip.bin in the user folder.
        QCOMPARE(folderEntries(m_dir.filePath("short/u")), QStringList{"clip.bin"});
    }

    void checks()
    {
        ResourceCache cache(m_dir.filePath("cache"));
        QSignalSpy changed(&cache, &ResourceCache::lastErrorChanged);
        const QString source = file(4, 'q');
        // The 4-byte source fails against an expected size of 5.
        QCOMPARE(cache.promote(source, "u", "x.bin", 5), QString());
        QCOMPARE(cache.lastError(), QStringLiteral("资源大小校验失败"));
        const QByteArray digest = QCryptographicHash::hash(QByteArray(4, 'q'), QCryptographicHash::Sha256).toHex();
        // A trailing space makes the digest fail, so the expected digest is not trimmed before
        // comparison.
        QCOMPARE(cache.promote(source, "u", "x.bin", 4, digest + ' '), QString());
        QCOMPARE(cache.lastError(), QStringLiteral("资源哈希校验失败"));
        QCOMPARE(changed.count(), 3);   // set; then cleared and set to another text
        QVERIFY(QFileInfo::exists(source));
        // The failed checks left the source in place, so the same file can be promoted once size
        // and digest match; success clears lastError and emits a fourth change.
        QVERIFY(!cache.promote(source, "u", "x.bin", 4, digest).isEmpty());
        QCOMPARE(changed.count(), 4);
        QVERIFY(cache.lastError().isEmpty());
        // An empty file with an expected size of 0 is accepted.
        QCOMPARE(cache.promote(file(0), "u", "empty.bin", 0), m_dir.filePath("cache/u/empty.bin"));
        QCOMPARE(cache.promote(m_dir.filePath("missing"), "u", "m.bin"), QString());
        QVERIFY(!cache.lastError().isEmpty());
        // A regular file named blocker sits where a folder is needed, so the cache cannot create
        // the directory for blocker/x.bin.
        writeFile(m_dir.filePath("cache/u/blocker"), 1);
        QCOMPARE(cache.promote(file(1), "u", "blocker/x.bin"), QString());
        QCOMPARE(cache.lastError(), QStringLiteral("无法创建资源缓存目录"));
    }
};

QTEST_GUILESS_MAIN(ResourceCacheTest)
#include "tst_resource_cache.moc"
