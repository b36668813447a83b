/*
 * Checks the file-level parts of AnimationVisibleBounds and the pixel analysis beneath it, with no
 * decoding involved. Expected hashes for file identity, cache key and the version-3 checksum are
 * rebuilt byte by byte with local big-endian helpers, so any change to a layout shows up. Cache
 * files are written, read back, cut short, edited and re-signed, padded and linked, to pin down
 * what readCacheFile accepts. EnvelopeFrameTimeline is fed start/end pairs in microseconds.
 * MixedVideoEnvelope and AlphaSupportLine run on synthetic 400-wide RGB32 frames whose right half,
 * starting at x = 200, serves as the alpha half.
 */
#include <media/AnimationVisibleBounds.h>
#include <media/MixedVideoEnvelope.h>

#include "EnvelopeFrameTimeline.h"
#include "FileSizeLimit.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <cstring>

using AVB = AnimationVisibleBounds;

namespace {

// Big-endian packing written out by hand, to check the stream layouts independently.
QByteArray be32(quint32 v)
{
    // Writes the most significant byte first. For example, 33 becomes 00 00 00 21.
    QByteArray b(4, '\0');
    qToBigEndian(v, b.data());
    return b;
}
QByteArray be64(quint64 v)
{
    QByteArray b(8, '\0');
    qToBigEndian(v, b.data());
    return b;
}
QByteArray beDouble(double d)
{
    // Copies the double's raw bit pattern and writes it as one big-endian 64-bit value, so 0.125
    // and 0.25 are compared exactly.
    quint64 bits;
    std::memcpy(&bits, &d, 8);
    return be64(bits);
}
QByteArray beString(const QString &s)
{
    // The length prefix counts bytes, two per UTF-16 unit, and each unit is written high byte
    // first. For example, "ab" becomes 00 00 00 04 00 61 00 62.
    QByteArray b = be32(quint32(s.size() * 2));
    for (QChar c : s) {
        b.append(char(c.unicode() >> 8));
        b.append(char(c.unicode() & 0xff));
    }
    return b;
}
QByteArray sha(const QByteArray &b)
{
    // Returns the raw 32-byte digest. Callers add toHex() wherever the code under test returns hex
    // text.
    return QCryptographicHash::hash(b, QCryptographicHash::Sha256);
}

QString writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // On failure the result is an empty path, so a later check on that path fails instead of the
    // test stopping here. The QFile destructor flushes and closes the file.
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write(bytes);
    return path;
}

// The first frame's line at 0.7 lies inside its rect's vertical span, 0.2 to 0.8, with confidence
// 0.9. The second frame has no line and keeps its default confidence. The overall rect equals the
// first frame's rect, which contains the second frame's rect of 0.2–0.45 by 0.25–0.75.
AVB::Analysis supportAnalysis()
{
    AVB::Analysis a;
    a.rect = QRectF(0.1, 0.2, 0.5, 0.6);
    AVB::FrameAnalysis with;
    with.rect = QRectF(0.1, 0.2, 0.5, 0.6);
    with.supportLine = 0.7;
    with.confidence = 0.9;
    with.analyzed = true;
    AVB::FrameAnalysis without;
    without.rect = QRectF(0.2, 0.25, 0.25, 0.5);
    without.analyzed = true;
    a.frames = {with, without};
    a.complete = true;
    return a;
}

// Key is 64 characters, the length of a hex SHA-256. The cache file for it is named Key + ".json".
const QByteArray Key(64, 'a');

} // namespace

class VisibleBoundsCacheTest : public QObject
{
    Q_OBJECT

private slots:
    void identityAndKeyLayout()
    {
        QTemporaryDir dir;
        const QString clip = writeFile(dir.filePath("c.mp4"), "abc");
        const QFileInfo info(clip);
        // An invalid time contributes 0, so a filesystem without birth times still gives a stable
        // identity.
        const auto ms = [](const QDateTime &t) { return t.isValid() ? t.toMSecsSinceEpoch() : 0; };
        // The stream is the canonical path, then the size of 3 bytes for "abc", then the
        // modification, birth and metadata-change times, each as a 64-bit value.
        const QByteArray stream = beString(info.canonicalFilePath()) + be64(3) + be64(ms(info.lastModified()))
            + be64(ms(info.birthTime())) + be64(ms(info.metadataChangeTime()));
        const QByteArray identity = AVB::fileIdentity({clip});
        QCOMPARE(identity, sha(stream));
        QCOMPARE(AVB::fileIdentity({clip}), identity); // deterministic, with or without a birth time

        const QByteArray label = "mixed-envelope-v4-support-line-v1";
        // The layout is the label length of 33 and the label, then a 32-bit field that is 0 here
        // and 1 in the Envelope case, then the key length of 5 and "perch", then 32 and the
        // 32-byte identity, all hashed and hex-encoded.
        QCOMPARE(AVB::cacheKey(AVB::SupportLine, "perch", identity),
                 sha(be32(33) + label + be32(0) + be32(5) + "perch" + be32(32) + identity).toHex());
        QCOMPARE(AVB::cacheKey(AVB::Envelope, "k", identity),
                 sha(be32(17) + QByteArray("mixed-envelope-v3") + be32(1) + be32(1) + "k" + be32(32) + identity).toHex());

        const QRectF r(0.125, 0.25, 0.5, 0.75);
        // The version-3 checksum input is 4 + 64 + 4 × 8 = 100 bytes: the key's length, the key,
        // and then x, y, width and height.
        const QByteArray v3 = be32(64) + Key + beDouble(r.x()) + beDouble(r.y()) + beDouble(r.width()) + beDouble(r.height());
        QCOMPARE(v3.size(), 100);
        QCOMPARE(AVB::checksum(Key, r), sha(v3).toHex());
    }

    void identityRefusals_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("no paths") << 0;
        QTest::newRow("nine paths") << 1;
        QTest::newRow("missing") << 2;
        QTest::newRow("empty file") << 3;
        QTest::newRow("directory") << 4;
        QTest::newRow("symbolic link") << 5;
    }
    void identityRefusals()
    {
        QFETCH(int, kind);
        QTemporaryDir dir;
        const QString clip = writeFile(dir.filePath("c.mp4"), "abc");
        QStringList paths;
        switch (kind) {
        // These are nine copies of one valid clip, so the refusal comes from the count alone.
        case 1: for (int i = 0; i < 9; ++i) paths << clip; break;
        case 2: paths << dir.filePath("none.mp4"); break;
        case 3: paths << writeFile(dir.filePath("e.mp4"), ""); break;
        case 4: paths << dir.path(); break;
        // The link points to a valid clip, so the refusal comes from the link itself.
        case 5: QVERIFY(QFile::link(clip, dir.filePath("l.mp4"))); paths << dir.filePath("l.mp4"); break;
        default: break;
        }
        QVERIFY(AVB::fileIdentity(paths).isEmpty());
    }

    void roundTrip()
    {
        QTemporaryDir dir;
        const AVB::Analysis a = supportAnalysis();
        QVERIFY(AVB::writeCacheFile(dir.path(), Key, AVB::SupportLine, a));
        QFile file(dir.filePath(QString::fromLatin1(Key) + ".json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        // The file is written as compact JSON without any whitespace.
        QVERIFY(!text.contains(' ') && !text.contains('\n'));
        const QJsonObject root = QJsonDocument::fromJson(text).object();
        // QJsonObject keeps its keys sorted, so this checks the exact set of keys, not the order
        // in which they were written.
        QCOMPARE(root.keys(), (QStringList{"checksum", "frames", "height", "key", "version", "width", "x", "y"}));
        QCOMPARE(root.value("version").toInt(), 4);
        // A frame without a line stores an explicit null. The tampering rows show that a missing
        // support_line key is refused.
        QVERIFY(root.value("frames").toArray().at(1).toObject().value("support_line").isNull());
        // The checksum is the SHA-256 of the key followed by the compact analysisObject JSON,
        // which leaves out checksum, key and version.
        QCOMPARE(root.value("checksum").toString().toLatin1(),
                 sha(Key + QJsonDocument(AVB::analysisObject(a)).toJson(QJsonDocument::Compact)).toHex());
        // The last argument is the number of clip paths. It must equal the number of stored
        // frames, and a count of 3 is refused below.
        const auto back = AVB::readCacheFile(dir.path(), Key, AVB::SupportLine, 2);
        QVERIFY(back);
        QVERIFY(back->complete);
        QCOMPARE(back->rect, a.rect);
        QCOMPARE(back->frames.size(), 2);
        QCOMPARE(back->frames[0].supportLine, std::optional<double>(0.7));
        QVERIFY(!back->frames[1].supportLine);
        // Wrong path count, wrong policy.
        QVERIFY(!AVB::readCacheFile(dir.path(), Key, AVB::SupportLine, 3));
        QVERIFY(!AVB::readCacheFile(dir.path(), Key, AVB::Envelope, 2));

        // The aggregate order is rect, frames and complete. This Envelope analysis has no frames.
        QVERIFY(AVB::writeCacheFile(dir.path(), Key, AVB::Envelope, AVB::Analysis{QRectF(0, 0, 1, 1), {}, true}));
        const auto envelope = AVB::readCacheFile(dir.path(), Key, AVB::Envelope, 1);
        QVERIFY(envelope);
        QCOMPARE(envelope->rect, QRectF(0, 0, 1, 1));

        // A failed clip is never stored.
        AVB::Analysis failed = a;
        failed.frames[1].analyzed = false;
        // A single unanalysed frame is enough for writeCacheFile to refuse the whole analysis.
        QVERIFY(!AVB::writeCacheFile(dir.path(), QByteArray(64, 'b'), AVB::SupportLine, failed));
    }

    // A write cut short (a full disk, a quota) reports failure and leaves the previous file.
    void failedWriteKeepsThePreviousFile()
    {
        QTemporaryDir dir;
        QVERIFY(AVB::writeCacheFile(dir.path(), Key, AVB::Envelope, AVB::Analysis{QRectF(0, 0, 1, 1), {}, true}));
        const QString path = dir.filePath(QString::fromLatin1(Key) + ".json");
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray previous = file.readAll();
        file.close();
        bool written = true;
        {
            // The limit lasts for this scope only, and the support-line file is well over 16
            // bytes, so the write cannot finish.
            FileSizeLimit limit(16);
            QVERIFY(limit.active());
            written = AVB::writeCacheFile(dir.path(), Key, AVB::SupportLine, supportAnalysis());
        }
        QVERIFY(!written);
        // The directory must hold only the old file, with no partial or extra file beside it, and
        // that file must be unchanged.
        QCOMPARE(folderEntries(dir.path()), QStringList{QString::fromLatin1(Key) + ".json"});
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), previous);
    }

    // Edits applied to a valid version-4 file; "resign" recomputes the checksum afterwards.
    void tampering_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<bool>("resign");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("untouched") << "" << false << true;
        // Edits take the form target=value and are separated by ';'. A target of fN.field edits
        // frame N.
        QTest::newRow("number changed, checksum stale") << "x=0.2" << false << false;
        QTest::newRow("number changed, resigned") << "x=0.2" << true << true;
        QTest::newRow("support_line missing") << "f0.support_line=missing" << true << false;
        QTest::newRow("null line with confidence") << "f1.confidence=0.5" << true << false;
        // Each remaining row re-signs its edit, so the refusal comes from the reader's rules.
        // These rules refuse a confidence of 0.6 on a line, a line at 0.9 outside the rect's
        // 0.2–0.8, a non-number line, x + width = 1.1, an unanalysed frame, version 3 under
        // SupportLine, and another key.
        QTest::newRow("line with low confidence") << "f0.confidence=0.6" << true << false;
        QTest::newRow("line outside its rectangle") << "f0.support_line=0.9" << true << false;
        QTest::newRow("line of string type") << "f0.support_line=text" << true << false;
        QTest::newRow("rectangle leaves the square") << "x=0.5;width=0.6" << true << false;
        QTest::newRow("not analysed") << "f0.analyzed=false" << true << false;
        QTest::newRow("version 3") << "version=3" << true << false;
        QTest::newRow("foreign key") << "key=other" << true << false;
    }
    void tampering()
    {
        QFETCH(QString, edit);
        QFETCH(bool, resign);
        QFETCH(bool, accepted);
        QTemporaryDir dir;
        QVERIFY(AVB::writeCacheFile(dir.path(), Key, AVB::SupportLine, supportAnalysis()));
        const QString path = dir.filePath(QString::fromLatin1(Key) + ".json");
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
        file.close();
        QJsonArray frames = root.value("frames").toArray();
        for (const QString &change : edit.split(';', Qt::SkipEmptyParts)) {
            const QString target = change.section('=', 0, 0), value = change.section('=', 1);
            // "text" and "other" become strings and "false" becomes a boolean. Anything else
            // becomes a number, and "missing" is handled by removal before its 0 is used.
            QJsonValue v = value == "text" ? QJsonValue(value)
                : value == "false"         ? QJsonValue(false)
                : value == "other"         ? QJsonValue(value)
                                           : QJsonValue(value.toDouble());
            if (target.startsWith('f')) {
                // The frame index is the single digit after 'f', and the field name starts after
                // "fN.".
                const int i = target.mid(1, 1).toInt();
                QJsonObject f = frames.at(i).toObject();
                if (value == "missing")
                    f.remove(target.mid(3));
                else
                    f.insert(target.mid(3), v);
                frames.replace(i, f);
            } else {
                root.insert(target, v);
            }
        }
        root.insert("frames", frames);
        if (resign) {
            // Rebuild the checksum the way the writer does, from the edited values.
            QJsonObject body = root;
            // These fields are outside the signed body, so the version and key rows fail on their
            // own checks even after re-signing.
            body.remove("checksum");
            body.remove("key");
            body.remove("version");
            root.insert("checksum", QString::fromLatin1(sha(Key + QJsonDocument(body).toJson(QJsonDocument::Compact)).toHex()));
        }
        // Indented text with another key order must not matter.
        writeFile(path, QJsonDocument(root).toJson(QJsonDocument::Indented));
        QCOMPARE(bool(AVB::readCacheFile(dir.path(), Key, AVB::SupportLine, 2)), accepted);
    }

    // Version-3 (envelope) files carry a checksum of the key and the rectangle: an edit without
    // the matching checksum is a miss.
    void envelopeFileChecksum_data()
    {
        QTest::addColumn<QRectF>("stored");  // rectangle written into the file
        QTest::addColumn<QRectF>("signedAs"); // rectangle the checksum was made from
        QTest::addColumn<QByteArray>("key");  // key the checksum was made with
        QTest::addColumn<bool>("accepted");
        const QRectF r(0.125, 0.25, 0.5, 0.625);
        QTest::newRow("intact") << r << r << Key << true;
        // The stored height is 0.7 but the checksum covers 0.625, so the read is a miss.
        QTest::newRow("rectangle edited") << QRectF(0.125, 0.25, 0.5, 0.7) << r << Key << false;
        QTest::newRow("signed with another key") << r << r << QByteArray(64, 'b') << false;
        // A rectangle that is changed and signed again is accepted, because the checksum only
        // binds the key and the rectangle.
        QTest::newRow("edited and signed again") << QRectF(0, 0, 1, 1) << QRectF(0, 0, 1, 1) << Key << true;
    }
    void envelopeFileChecksum()
    {
        QFETCH(QRectF, stored);
        QFETCH(QRectF, signedAs);
        QFETCH(QByteArray, key);
        QFETCH(bool, accepted);
        QTemporaryDir dir;
        // A version-3 file holds just the rectangle fields, version, key and checksum, without
        // frames.
        QJsonObject root = AVB::rectObject(stored);
        root.insert("version", 3);
        root.insert("key", QString::fromLatin1(Key));
        root.insert("checksum", QString::fromLatin1(AVB::checksum(key, signedAs)));
        writeFile(dir.filePath(QString::fromLatin1(Key) + ".json"), QJsonDocument(root).toJson());
        const auto read = AVB::readCacheFile(dir.path(), Key, AVB::Envelope, 1);
        QCOMPARE(bool(read), accepted);
        if (read)
            QCOMPARE(read->rect, stored);
        // A version-3 file without a checksum is refused even when the rectangle is intact.
        root.remove("checksum");
        writeFile(dir.filePath(QString::fromLatin1(Key) + ".json"), QJsonDocument(root).toJson());
        QVERIFY(!AVB::readCacheFile(dir.path(), Key, AVB::Envelope, 1));
    }

    // The envelope pass must see every frame: frames (start, end in µs) follow from the clip's
    // start without a gap over 2 ms or a step back, and the last reaches the duration.
    void envelopeFrameTimeline_data()
    {
        QTest::addColumn<QList<qint64>>("frames"); // start, end, start, end, ...
        QTest::addColumn<qint64>("durationMs");
        QTest::addColumn<int>("accepted");          // frames taken before the first refusal
        QTest::addColumn<bool>("readThrough");
        // These rows pin down the rules. The first start may be up to 2000 µs late, and each gap
        // may be at most 2000 µs. A start may not fall before the previous end, and a frame must
        // have positive length and a non-negative start. After one refusal, every later frame is
        // refused too.
        QTest::newRow("back to back") << QList<qint64>{0, 40000, 40000, 80000} << qint64(80) << 2 << true;
        QTest::newRow("first frame 2 ms late") << QList<qint64>{2000, 40000} << qint64(40) << 1 << true;
        QTest::newRow("first frame later") << QList<qint64>{2001, 40000} << qint64(40) << 0 << false;
        QTest::newRow("gap of 2 ms") << QList<qint64>{0, 40000, 42000, 80000} << qint64(80) << 2 << true;
        QTest::newRow("gap over 2 ms") << QList<qint64>{0, 40000, 42001, 80000} << qint64(80) << 1 << false;
        QTest::newRow("repeated start") << QList<qint64>{0, 40000, 0, 40000} << qint64(40) << 1 << false;
        QTest::newRow("step back") << QList<qint64>{0, 40000, 40000, 80000, 39000, 80000} << qint64(80) << 2
                                   << false;
        QTest::newRow("empty frame") << QList<qint64>{0, 0} << qint64(40) << 0 << false;
        QTest::newRow("negative start") << QList<qint64>{-1, 40000} << qint64(40) << 0 << false;
        QTest::newRow("refused for good") << QList<qint64>{0, 40000, 50000, 80000, 80000, 120000} << qint64(120)
                                          << 1 << false;
        // The last end of 38000 µs against a 40 ms duration is exactly 2000 µs short and still
        // reads through. An end of 37999 µs is too short.
        QTest::newRow("ends 2 ms short") << QList<qint64>{0, 38000} << qint64(40) << 1 << true;
        QTest::newRow("ends more than 2 ms short") << QList<qint64>{0, 37999} << qint64(40) << 1 << false;
        QTest::newRow("no frame") << QList<qint64>{} << qint64(40) << 0 << false;
        // Thirty seconds is the longest duration accepted, and 30001 ms fails durationAcceptable
        // even with a complete timeline.
        QTest::newRow("30 s clip") << QList<qint64>{0, 30000000} << qint64(30000) << 1 << true;
        QTest::newRow("longer than 30 s") << QList<qint64>{0, 30001000} << qint64(30001) << 1 << false;
        // The single frame is taken, but a duration of 0 is never acceptable, so readThrough is
        // false.
        QTest::newRow("zero duration") << QList<qint64>{0, 1000} << qint64(0) << 1 << false;
    }
    void envelopeFrameTimeline()
    {
        QFETCH(QList<qint64>, frames);
        QFETCH(qint64, durationMs);
        QFETCH(int, accepted);
        QFETCH(bool, readThrough);
        pawsel::media_detail::EnvelopeFrameTimeline timeline;
        int taken = 0;
        bool refused = false;
        // Pairs are read two at a time, and a trailing odd value would be ignored.
        for (qsizetype i = 0; i + 1 < frames.size(); i += 2) {
            // The loop keeps feeding frames after a refusal so that the check below can catch any
            // frame accepted late.
            const bool ok = timeline.accept(frames.at(i), frames.at(i + 1));
            if (!ok)
                refused = true;
            else if (!refused)
                ++taken;
            QVERIFY(!(refused && ok)); // nothing is taken after a refusal
        }
        QCOMPARE(taken, accepted);
        QCOMPARE(timeline.readThrough(durationMs), readThrough);
        // The acceptable durations run from 1 to 30000 ms inclusive.
        QCOMPARE(pawsel::media_detail::EnvelopeFrameTimeline::durationAcceptable(durationMs),
                 durationMs >= 1 && durationMs <= 30000);
    }

    void sizeLimitAndLinks()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QString::fromLatin1(Key) + ".json");
        const QRectF r(0, 0, 1, 1);
        QJsonObject root = AVB::rectObject(r);
        root.insert("version", 3);
        root.insert("key", QString::fromLatin1(Key));
        root.insert("checksum", QString::fromLatin1(AVB::checksum(Key, r)));
        QByteArray text = QJsonDocument(root).toJson(QJsonDocument::Compact);
        // Padding with spaces brings the file to exactly 8192 bytes, which is accepted. One byte
        // more is refused, even though the extra byte is only whitespace.
        text.append(QByteArray(8192 - text.size(), ' '));
        writeFile(path, text);
        QVERIFY(AVB::readCacheFile(dir.path(), Key, AVB::Envelope, 1));
        writeFile(path, text + ' ');
        QVERIFY(!AVB::readCacheFile(dir.path(), Key, AVB::Envelope, 1));

        QTemporaryDir other;
        writeFile(other.filePath("target.json"), text);
        QFile::remove(path);
        // The cache name is now a symbolic link to a valid file elsewhere. Both reading and
        // writing through it are refused.
        QVERIFY(QFile::link(other.filePath("target.json"), path));
        QVERIFY(!AVB::readCacheFile(dir.path(), Key, AVB::Envelope, 1));
        QVERIFY(!AVB::writeCacheFile(dir.path(), Key, AVB::Envelope, AVB::Analysis{r, {}, true}));
        QVERIFY(AVB::validRect(QRectF(0, 0, 1, 1)));
        // 0.5 + 0.6 = 1.1 leaves the unit square.
        QVERIFY(!AVB::validRect(QRectF(0.5, 0, 0.6, 1)));
        // A field that is not a number yields the (-1, -1, -1, -1) rectangle, which validRect
        // refuses.
        QCOMPARE(AVB::readRect(QJsonObject{{"x", "a"}}), QRectF(-1, -1, -1, -1));
    }

    void envelope()
    {
        // 200 x 100 alpha half with one visible pixel at (0, 0).
        QImage frame(400, 100, QImage::Format_RGB32);
        frame.fill(Qt::black);
        // Pixel (200, 0) is the alpha half's (0, 0). Its grey value 8 stands for alpha 8.
        frame.setPixel(200, 0, qRgb(8, 8, 8));
        MixedVideoEnvelope env;
        MixedVideoEnvelope::Profile profile;
        QVERIFY(env.addFrame(frame, false, &profile));
        // The lone corner pixel gives a rectangle 3 pixels wide and tall in alpha-half units, that
        // is 3/200 by 3/100.
        QCOMPARE(env.rect, QRectF(0, 0, 3.0 / 200, 3.0 / 100));
        QVERIFY(profile.tightBounds.isNull()); // alpha 8 is visible but not tight
        // The pixel at (399, 99) is alpha-half (199, 99) with alpha 128. It stretches the rect to
        // the whole unit square and gives the first tight bounds.
        frame.setPixel(399, 99, qRgb(128, 128, 128));
        QVERIFY(env.addFrame(frame, false, &profile));
        QCOMPARE(env.rect, QRectF(0, 0, 1, 1));
        QCOMPARE(profile.rowCounts.at(99), 1);
        QCOMPARE(profile.tightBounds, QRect(QPoint(199, 99), QPoint(199, 99)));

        QImage empty(8, 4, QImage::Format_RGB32);
        empty.fill(Qt::black);
        MixedVideoEnvelope allowing;
        // With true, a fully black frame is accepted and leaves an empty rect. With false, the
        // same frame fails and the envelope stays failed, so even a frame with visible pixels is
        // refused afterwards.
        QVERIFY(allowing.addFrame(empty, true));
        QVERIFY(allowing.rect.isEmpty());
        QVERIFY(!allowing.addFrame(empty, false));
        QVERIFY(!allowing.addFrame(frame, false)); // failed for good

        // A width of 4097, a width of 9 and a height of 1 are each refused, and failed is set.
        for (const QSize size : {QSize(4097, 10), QSize(9, 10), QSize(10, 1)}) {
            MixedVideoEnvelope e;
            QImage bad(size, QImage::Format_RGB32);
            bad.fill(Qt::white);
            QVERIFY(!e.addFrame(bad, true));
            QVERIFY(e.failed);
        }
    }

    void supportLine_data()
    {
        // Stripes "top,bottom,left,right,alpha" (inclusive rows and columns of the 200-wide alpha half).
        QTest::addColumn<int>("height");
        QTest::addColumn<QStringList>("stripes");
        QTest::addColumn<double>("expected"); // -1: no line
        // The band covers rows 20 to 69 of a 100-row frame and stands on row 70, so the line is at
        // 70 / 100 = 0.70.
        QTest::newRow("band standing on row 70") << 100 << QStringList{"20,69,40,159,255"} << 0.70;
        QTest::newRow("band standing on row 85") << 100 << QStringList{"20,84,40,159,255"} << 0.85;
        QTest::newRow("three columns never make a line") << 100 << QStringList{"20,69,40,42,255"} << -1.0;
        // The edge at row 70 fails (a faint row lies under it), and so does row 69; row 71 passes.
        QTest::newRow("a candidate beside the peak row")
            << 100 << QStringList{"20,69,40,159,255", "71,71,40,159,100"} << 0.71;
        // Two equally strong edges, at rows 140 and 144: the first fails all its candidates.
        const QString body = "100,139,0,119,255", faintLeft = "140,143,0,59,100";
        // In a frame 200 rows tall, the edge at row 144 passes, so the line is at 144 / 200 =
        // 0.72.
        QTest::newRow("a second edge 2f rows further is examined")
            << 200 << QStringList{body, faintLeft, "140,143,60,119,255"} << 0.72;
        QTest::newRow("one 3 rows further is not")
            << 200 << QStringList{body, faintLeft, "140,142,60,119,255", "143,143,60,119,100"} << -1.0;
        // Edges at rows 110, 122, 134 fail (faint rows under them); the solid edge at 146 passes.
        const QStringList stripes{"0,0,0,119,20",     "100,109,0,119,255", "110,111,0,119,100",
                                  "112,121,0,119,255", "122,123,0,119,100"};
        // The edges at rows 110, 122 and 134 fail, and the solid edge at row 146 gives 146 / 200 =
        // 0.73.
        QTest::newRow("the third edge is still examined") << 200 << (stripes + QStringList{"124,145,0,119,255"})
                                                          << 0.73;
        QTest::newRow("three failed edges end the search")
            << 200 << (stripes + QStringList{"124,133,0,119,255", "134,135,0,119,100", "136,145,0,119,255"}) << -1.0;
    }
    void supportLine()
    {
        QFETCH(int, height);
        QFETCH(QStringList, stripes);
        QFETCH(double, expected);
        QImage frame(400, height, QImage::Format_RGB32);
        frame.fill(Qt::black);
        for (const QString &stripe : std::as_const(stripes)) {
            const QStringList v = stripe.split(u',');
            const int alpha = v[4].toInt();
            // Each stripe is painted into the right half as a grey level equal to its alpha, at x
            // + 200.
            for (int y = v[0].toInt(); y <= v[1].toInt(); ++y)
                for (int x = v[2].toInt(); x <= v[3].toInt(); ++x)
                    frame.setPixel(200 + x, y, qRgb(alpha, alpha, alpha));
        }
        MixedVideoEnvelope env;
        MixedVideoEnvelope::Profile profile;
        QVERIFY(env.addFrame(frame, false, &profile));
        // detect reads the profile that addFrame filled, so addFrame must run first with the same
        // frame.
        const auto line = AlphaSupportLine::detect(frame, profile);
        if (expected < 0) {
            QVERIFY2(!line, line ? qPrintable(QString::number(line->position)) : "");
            return;
        }
        QVERIFY(line);
        QCOMPARE(line->position, expected);
        QVERIFY(line->confidence >= 0.65 && line->confidence <= 1);
    }
};

// Every case here works on QImage and files, so a core application object is enough.
QTEST_GUILESS_MAIN(VisibleBoundsCacheTest)
#include "test_visible_bounds_cache.moc"
