/*
 * Exercises the helpers in PetResourceStoreSupport that the resource store relies on. They turn
 * ids into single path segments, check and compare relative paths, check remote references and the
 * video/keyframe schema, reduce references to base names, and validate manifests. They also write,
 * copy and remove files so that a failed operation leaves the earlier file as it was. Each
 * data-driven check pairs a _data table with a slot that QtTest runs once per row. File tests run
 * in a fresh QTemporaryDir and count the files left behind. Failures are forced through the shared
 * fault plan, which cleanup() clears, or through a FileSizeLimit held inside a block.
 */
#include "FileSizeLimit.h"
#include "ResourceStoreFixtures.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>

using namespace PetResourceStoreSupport;
using namespace storefixtures;

class StoreSupportTest : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls cleanup after every test function, so a fault plan armed by one test cannot
    // make a write in the next test fail.
    void cleanup() { clearFaultPlan(); }

    // The rows show the rule: the id is trimmed, and characters other than letters, digits and
    // -_.~ become percent-encoded UTF-8 bytes, so the result is always one folder name.
    void pathSegment_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("segment");
        // Only the outer spaces go; hyphen, underscore, dot and tilde stay as they are.
        QTest::newRow("trimmed") << QStringLiteral("  pet-1_a.b~ ") << QStringLiteral("pet-1_a.b~");
        QTest::newRow("slash") << QStringLiteral("a/b") << QStringLiteral("a%2Fb");
        QTest::newRow("backslash and colon") << QStringLiteral("a\\b:c") << QStringLiteral("a%5Cb%3Ac");
        // A segment that is exactly one or two dots is encoded whole, so it cannot mean the
        // current or parent folder, while three dots name an ordinary file and stay.
        QTest::newRow("dot") << QStringLiteral(".") << QStringLiteral("%2E");
        QTest::newRow("dot dot") << QStringLiteral("..") << QStringLiteral("%2E%2E");
        QTest::newRow("three dots stay") << QStringLiteral("...") << QStringLiteral("...");
        QTest::newRow("climbing") << QStringLiteral("../x") << QStringLiteral("..%2Fx");
        // The explicit length 3 keeps the embedded NUL in the id, and it comes out as %00.
        QTest::newRow("nul") << QString::fromUtf16(u"a\0b", 3) << QStringLiteral("a%00b");
        // One character becomes three UTF-8 bytes, each percent-encoded on its own.
        QTest::newRow("chinese") << QStringLiteral("猫") << QStringLiteral("%E7%8C%AB");
        QTest::newRow("space inside") << QStringLiteral("a b") << QStringLiteral("a%20b");
        // An id that is empty after trimming gives an empty result, not a folder name.
        QTest::newRow("blank") << QStringLiteral("   ") << QString();
    }
    void pathSegment()
    {
        QFETCH(QString, id);
        QFETCH(QString, segment);
        QCOMPARE(safePathSegment(id), segment);
    }

    // Safe means relative, free of backslashes and drive prefixes, and never resolving above its
    // starting folder once dot steps are applied.
    void relativePath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("safe");
        QTest::newRow("plain") << QStringLiteral("a/b") << true;
        QTest::newRow("dot step") << QStringLiteral("a/./b") << true;
        QTest::newRow("lone dot") << QStringLiteral(".") << true;
        // The path a/../b resolves to b and stays inside, while a/../../x ends one level above the
        // start and is refused.
        QTest::newRow("inner climb") << QStringLiteral("a/../b") << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("climb") << QStringLiteral("../x") << false;
        QTest::newRow("deep climb") << QStringLiteral("a/../../x") << false;
        QTest::newRow("dot dot") << QStringLiteral("..") << false;
        QTest::newRow("absolute") << QStringLiteral("/x") << false;
        // Both drive forms are refused, including C:x, which carries no slash after the colon.
        QTest::newRow("drive absolute") << QStringLiteral("C:/x") << false;
        QTest::newRow("drive relative") << QStringLiteral("C:x") << false;
        // A backslash anywhere makes the path unsafe, whether it would climb or just sits inside a
        // name.
        QTest::newRow("backslash climb") << QStringLiteral("a\\..\\..\\x") << false;
        QTest::newRow("backslash name") << QStringLiteral("a/b\\c") << false;
    }
    void relativePath()
    {
        QFETCH(QString, path);
        QFETCH(bool, safe);
        QCOMPARE(safeRelativePath(path), safe);
    }

    // Identities compare equal across letter case, Unicode composition and dot steps, while
    // different names keep different identities.
    void pathIdentityFoldsCaseAndComposition()
    {
        QCOMPARE(localPathIdentity(QStringLiteral("p1/RGB/A.mp4")), localPathIdentity(QStringLiteral("p1/rgb/a.mp4")));
        // The precomposed U+00E9 and an e followed by the combining U+0301 give one identity.
        QCOMPARE(localPathIdentity(QString::fromUtf8("p1/caf\u00e9")), localPathIdentity(QString::fromUtf8("p1/cafe\u0301")));
        QCOMPARE(localPathIdentity(QStringLiteral("p1/./x/../a")), localPathIdentity(QStringLiteral("p1/a")));
        QVERIFY(localPathIdentity(QStringLiteral("p1/a")) != localPathIdentity(QStringLiteral("p1/b")));
    }

    // The base is the text after the last slash with surrounding spaces trimmed. A reference is
    // valid only if it is a string whose base is non-empty, is not . or .., and holds no backslash
    // or colon.
    void remoteReferences_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("base");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << QJsonValue(QStringLiteral(" clips/a.mp4 ")) << QStringLiteral("a.mp4") << true;
        QTest::newRow("url") << QJsonValue(QStringLiteral("https://h/x/a.mp4")) << QStringLiteral("a.mp4") << true;
        // Nothing follows the last slash, so the base is empty and the reference is invalid.
        QTest::newRow("trailing separator") << QJsonValue(QStringLiteral("dir/sub/")) << QString() << false;
        QTest::newRow("blank") << QJsonValue(QStringLiteral("  ")) << QString() << false;
        QTest::newRow("number") << QJsonValue(3) << QString() << false;
        QTest::newRow("dot") << QJsonValue(QStringLiteral("x/.")) << QStringLiteral(".") << false;
        QTest::newRow("dot dot") << QJsonValue(QStringLiteral("x/..")) << QStringLiteral("..") << false;
        QTest::newRow("backslash") << QJsonValue(QStringLiteral("x/a\\..\\b.mp4")) << QStringLiteral("a\\..\\b.mp4") << false;
        QTest::newRow("colon") << QJsonValue(QStringLiteral("x/C:b.mp4")) << QStringLiteral("C:b.mp4") << false;
    }
    void remoteReferences()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QString, base);
        QFETCH(bool, valid);
        // baseName only takes strings, so for the number row only validity is checked.
        if (value.isString())
            QCOMPARE(baseName(value.toString()), base);
        QCOMPARE(validRemoteReference(value), valid);
    }

    // Schema rules: there must be at least one video entry with a non-blank key, and each value
    // must be either a string reference or an object of named tracks. Keyframe values must be
    // string references.
    void schema_data()
    {
        QTest::addColumn<QJsonObject>("videos");
        QTest::addColumn<QJsonObject>("keyframes");
        QTest::addColumn<bool>("valid");
        const QString a = QStringLiteral("x/a.mp4");
        // Builds a track object from name/value pairs. For example, {rgb, alpha} gives an entry
        // with two track references.
        auto tracks = [](std::initializer_list<std::pair<const char *, QJsonValue>> list) {
            QJsonObject o;
            for (const auto &p : list)
                o.insert(QLatin1String(p.first), p.second);
            return QJsonValue(o);
        };
        // An empty video object is refused, even with no keyframes to check.
        QTest::newRow("empty videos") << QJsonObject() << QJsonObject() << false;
        QTest::newRow("plain clip") << QJsonObject{{"Standby_1", QStringLiteral("clips/Standby_1.mp4")}} << QJsonObject() << true;
        // A plain clip whose name ends in _ALPHA is refused whatever its case, while a name ending
        // in _Mixed_alpha is accepted.
        QTest::newRow("plain alpha clip") << QJsonObject{{"S", QStringLiteral("standby_1_ALPHA.mp4")}} << QJsonObject() << false;
        QTest::newRow("plain mixed alpha clip") << QJsonObject{{"S", QStringLiteral("standby_1_Mixed_alpha.mp4")}} << QJsonObject() << true;
        // A track object needs a string rgb track: alpha alone is refused, and so is a numeric
        // alpha next to rgb.
        QTest::newRow("alpha only") << QJsonObject{{"S", tracks({{"alpha", a}})}} << QJsonObject() << false;
        QTest::newRow("rgb alpha") << QJsonObject{{"S", tracks({{"rgb", a}, {"alpha", a}})}} << QJsonObject() << true;
        QTest::newRow("alpha number") << QJsonObject{{"S", tracks({{"rgb", a}, {"alpha", 3}})}} << QJsonObject() << false;
        QTest::newRow("no track") << QJsonObject{{"S", tracks({{"other", a}})}} << QJsonObject() << false;
        QTest::newRow("image only") << QJsonObject{{"S", tracks({{"image", a}})}} << QJsonObject() << false;
        // An image-only entry fails on its own but passes beside another entry that holds a clip
        // reference.
        QTest::newRow("image beside clip") << QJsonObject{{"S", tracks({{"image", a}})}, {"T", a}} << QJsonObject() << true;
        QTest::newRow("blank key") << QJsonObject{{" ", a}} << QJsonObject() << false;
        QTest::newRow("array value") << QJsonObject{{"S", QJsonArray{a}}} << QJsonObject() << false;
        // A keyframe value that is an object, not a string reference, makes the whole schema
        // invalid.
        QTest::newRow("keyframe object") << QJsonObject{{"S", a}} << QJsonObject{{"sit", QJsonObject()}} << false;
        QTest::newRow("keyframe ok") << QJsonObject{{"S", a}} << QJsonObject{{"sit", QStringLiteral("k/sit.png")}} << true;
        QTest::newRow("dot dot name") << QJsonObject{{"S", QStringLiteral("x/..")}} << QJsonObject() << false;
        // A backslash inside the rgb track's reference is refused just as it is for plain entries.
        QTest::newRow("backslash track") << QJsonObject{{"S", tracks({{"rgb", QStringLiteral("x/..\\a.mp4")}})}} << QJsonObject() << false;
    }
    void schema()
    {
        QFETCH(QJsonObject, videos);
        QFETCH(QJsonObject, keyframes);
        QFETCH(bool, valid);
        QCOMPARE(validResourceSchema(videos, keyframes), valid);
    }

    void normalizationKeepsEntriesButReducesReferences()
    {
        // The top-level string and the rgb track become base names, while the note string and the
        // numeric alpha pass through unchanged.
        const QJsonObject videos{{"A", QStringLiteral("x/y/a.mp4")},
                                 {"B", QJsonObject{{"rgb", QStringLiteral("p/b.mp4")}, {"note", QStringLiteral("k/e/p")}, {"alpha", 5}}}};
        const QJsonObject expected{{"A", QStringLiteral("a.mp4")},
                                   {"B", QJsonObject{{"rgb", QStringLiteral("b.mp4")}, {"note", QStringLiteral("k/e/p")}, {"alpha", 5}}}};
        QCOMPARE(normalizedVideos(videos), expected);
        // For keyframes, the string is reduced to its base name and the number is kept.
        QCOMPARE(normalizedKeyframes(QJsonObject{{"k", QStringLiteral("a/b.png")}, {"n", 1}}),
                 (QJsonObject{{"k", QStringLiteral("b.png")}, {"n", 1}}));
    }

    void manifestValidity_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("valid");
        QTest::newRow("as built") << QString() << true;
        QTest::newRow("pet id number") << QStringLiteral("petIdNumber") << false;
        QTest::newRow("user id differs") << QStringLiteral("userIdDiffers") << false;
        QTest::newRow("no downloads") << QStringLiteral("noDownloads") << false;
        QTest::newRow("climbing path") << QStringLiteral("climb") << false;
        QTest::newRow("case clash other remote") << QStringLiteral("caseClash") << false;
        QTest::newRow("case clash same remote") << QStringLiteral("caseSame") << true;
        QTest::newRow("blank remote") << QStringLiteral("blankRemote") << false;
    }
    void manifestValidity()
    {
        QFETCH(QString, change);
        QFETCH(bool, valid);
        PetResourceManifest m = manifest(pet());
        QVERIFY(m.isValid());
        // Copied before any edit, so extra is the original first download.
        PetResourceDownload extra = m.downloads.first();
        if (change == QLatin1String("petIdNumber"))
            m.petJson.insert(QStringLiteral("pet_id"), 1);
        else if (change == QLatin1String("userIdDiffers"))
            m.petJson.insert(QStringLiteral("user_id"), QStringLiteral("u2"));
        else if (change == QLatin1String("noDownloads"))
            m.downloads.clear();
        else if (change == QLatin1String("climb"))
            m.downloads[0].relativePath = QStringLiteral("../x");
        else if (change == QLatin1String("caseClash") || change == QLatin1String("caseSame")) {
            // Upper-casing gives a second download whose path differs from the first only by case.
            // With a different remote name the pair is refused; with the same remote it is
            // accepted.
            extra.relativePath = extra.relativePath.toUpper();
            if (change == QLatin1String("caseClash"))
                extra.remoteFileName += QLatin1Char('2');
            m.downloads.append(extra);
        } else if (change == QLatin1String("blankRemote"))
            m.downloads[0].remoteFileName = QStringLiteral(" ");
        QCOMPARE(m.isValid(), valid);
    }

    // With no logical keys, a download is keyed by its relative path; explicit keys replace that
    // fallback.
    void logicalKeysFallBackToPath()
    {
        PetResourceDownload d;
        d.relativePath = QStringLiteral("p1/rgb/a.mp4");
        QCOMPARE(logicalKeysFor(d), QStringList{d.relativePath});
        d.logicalKeys = {QStringLiteral("k")};
        QCOMPARE(logicalKeysFor(d), QStringList{QStringLiteral("k")});
        // A default-constructed download has minimumSize 1.
        QCOMPARE(PetResourceDownload().minimumSize, 1);
    }

    // Missing parent folders a and b are created, the JSON is written compactly with no spaces or
    // newline, and the error stays empty on success.
    void jsonWriteCreatesParentsAndIsCompact()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a/b/c.json"));
        QString error;
        QVERIFY(writeJsonAtomically(path, QJsonObject{{"k", 1}}, &error));
        QCOMPARE(readAll(path), QByteArray("{\"k\":1}"));
        QVERIFY(error.isEmpty());
    }

    void jsonWriteIntoFileAsFolderFails()
    {
        QTemporaryDir dir;
        // A 3-byte file named blocker sits where a folder must go, so the parent cannot be created
        // and a fixed message is reported.
        writeFile(dir.filePath(QStringLiteral("blocker")), 3);
        QString error;
        QVERIFY(!writeJsonAtomically(dir.filePath(QStringLiteral("blocker/x.json")), QJsonObject(), &error));
        QCOMPARE(error, QStringLiteral("无法创建宠物资源目录"));
    }

    // A failure at the first fault point must leave both state.json and the copy target as they
    // were, with the planned text returned as the error.
    void fullDiskKeepsOldContent()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("state.json"));
        QVERIFY(writeJsonAtomically(path, QJsonObject{{"old", true}}));
        const QString copyTarget = writeFile(dir.filePath(QStringLiteral("copy.bin")), 10, 'o');
        const QString source = writeFile(dir.filePath(QStringLiteral("src.bin")), 700000, 'n');
        // The plan carries the C library text for ENOSPC, and the write must pass it through
        // unchanged as its error.
        const QString noSpace = QString::fromLocal8Bit(std::strerror(ENOSPC));
        // Fails the first fault point with that text, before state.json can be replaced.
        setFaultPlan({1, FaultAction::Fail, noSpace});
        QString error;
        QVERIFY(!writeJsonAtomically(path, QJsonObject{{"new", true}}, &error));
        QCOMPARE(error, noSpace);
        // Armed again, so the copy also fails at its first fault point.
        setFaultPlan({1, FaultAction::Fail, noSpace});
        QVERIFY(!copyFileAtomically(source, copyTarget, &error));
        QCOMPARE(readJson(path), (QJsonObject{{"old", true}}));
        QCOMPARE(readAll(copyTarget), QByteArray(10, 'o'));
        // Only state.json, copy.bin and src.bin remain.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 3); // no stray temporary files
    }

    // Writes cut short by a file-size limit (a full disk, a quota) fail and keep the old file.
    void shortWriteKeepsOldContent()
    {
        QTemporaryDir dir;
        const QString json = dir.filePath(QStringLiteral("state.json"));
        QVERIFY(writeJsonAtomically(json, QJsonObject{{"old", true}}));
        const QString copyTarget = writeFile(dir.filePath(QStringLiteral("copy.bin")), 10, 'o');
        const QString source = writeFile(dir.filePath(QStringLiteral("src.bin")), 5000, 'n');
        // 100 entries of about 50 bytes each (the key, its quotes and 40 v's) give roughly 5000
        // bytes of JSON, far past the 1024-byte limit; the 5000-byte source exceeds it too.
        QJsonObject large;
        for (int i = 0; i < 100; ++i)
            large.insert(QStringLiteral("key%1").arg(i), QString(40, QLatin1Char('v')));
        QString jsonError;
        QString copyError;
        bool jsonWritten = true;
        bool copied = true;
        {
            // The limit is held only for this block, so the reads below run after it has gone out
            // of scope.
            FileSizeLimit limit(1024);
            // If no limit could be applied, the test fails here instead of passing without a
            // cut-short write.
            QVERIFY(limit.active());
            jsonWritten = writeJsonAtomically(json, large, &jsonError);
            copied = copyFileAtomically(source, copyTarget, &copyError);
        }
        QVERIFY(!jsonWritten);
        QVERIFY(!jsonError.isEmpty());
        QVERIFY(!copied);
        QVERIFY(!copyError.isEmpty());
        QCOMPARE(readJson(json), (QJsonObject{{"old", true}}));
        QCOMPARE(readAll(copyTarget), QByteArray(10, 'o'));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 3); // no stray temporary files
    }

    void copyStreamsAndReplaces()
    {
        QTemporaryDir dir;
        // A zero-byte source still gives a zero-byte file, and the missing out folder is created
        // for it.
        const QString empty = writeFile(dir.filePath(QStringLiteral("empty")), 0);
        QVERIFY(copyFileAtomically(empty, dir.filePath(QStringLiteral("out/empty"))));
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("out/empty"))).isFile());
        QCOMPARE(QFileInfo(dir.filePath(QStringLiteral("out/empty"))).size(), 0);
        // The source is 786437 bytes, three times 262144 plus 5, and it replaces a 4-byte target;
        // the contents must match byte for byte.
        const QString big = writeFile(dir.filePath(QStringLiteral("big")), 3 * 262144 + 5, 'b');
        const QString target = writeFile(dir.filePath(QStringLiteral("out/big")), 4, 'x');
        QVERIFY(copyFileAtomically(big, target));
        QCOMPARE(readAll(target), readAll(big));
        QString error;
        // A missing source fails with an error and leaves the previously copied target intact.
        QVERIFY(!copyFileAtomically(dir.filePath(QStringLiteral("missing")), target, &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(readAll(target), readAll(big));
    }

    void writesNeverFollowLinks()
    {
        QTemporaryDir dir;
        const QString outside = writeFile(dir.filePath(QStringLiteral("outside.txt")), 5, 'o');
        const QString link = dir.filePath(QStringLiteral("store/link.json"));
        QDir().mkpath(dir.filePath(QStringLiteral("store")));
        // store/link.json is a symbolic link to a file outside the store folder.
        QVERIFY(QFile::link(outside, link));
        QString error;
        QVERIFY(!writeJsonAtomically(link, QJsonObject{{"x", 1}}, &error));
        QVERIFY(!error.isEmpty());
        const QString source = writeFile(dir.filePath(QStringLiteral("s")), 9, 's');
        QVERIFY(!copyFileAtomically(source, link, &error));
        // All three writers refuse the link path, so the outside file keeps its 5 bytes.
        QVERIFY(!writeEmptyFileAtomically(link, &error));
        QCOMPARE(readAll(outside), QByteArray(5, 'o'));
        // removeFile deletes the link itself; the file it points to survives.
        QVERIFY(removeFile(link));
        QVERIFY(QFileInfo::exists(outside));
        QVERIFY(!isPlainFile(link));
    }

    void faultPointsCountEveryMutation()
    {
        QTemporaryDir dir;
        clearFaultPlan();
        const QString a = dir.filePath(QStringLiteral("a.json"));
        QVERIFY(writeJsonAtomically(a, QJsonObject()));
        QVERIFY(copyFileAtomically(a, dir.filePath(QStringLiteral("b.json"))));
        QVERIFY(writeEmptyFileAtomically(dir.filePath(QStringLiteral("1.json"))));
        QVERIFY(removeFile(a));
        // Removing a tree that does not exist succeeds and still logs a fault point.
        QVERIFY(removeTree(dir.filePath(QStringLiteral("none"))));
        // The log has one entry per mutation, in call order, each named by its kind.
        QCOMPARE(faultPointLog(), (QStringList{"write", "copy", "save", "remove", "removeTree"}));
        // The plan fails the second call at a save point; calls of other kinds do not advance its
        // count.
        setFaultPlan({2, FaultAction::Fail, QStringLiteral("boom"), QStringLiteral("save")});
        QVERIFY(writeEmptyFileAtomically(dir.filePath(QStringLiteral("2.json"))));
        QVERIFY(writeJsonAtomically(a, QJsonObject()));
        QString error;
        QVERIFY(!writeEmptyFileAtomically(dir.filePath(QStringLiteral("2.json")), &error));
        QCOMPARE(error, QStringLiteral("boom"));
        // Two save calls were counted; the JSON write between them was not.
        QCOMPARE(faultPointCalls(), 2);
    }
};

// Runs the tests with a QCoreApplication only, without a GUI application object.
QTEST_GUILESS_MAIN(StoreSupportTest)
#include "tst_store_support.moc"
