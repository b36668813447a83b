/*
 * Tests the diagnostic bundle builder and the upload retention check against run directories made
 * inside a temporary folder. Each test lays out a session record, logs, evidence files or a dump.
 * It then builds a bundle and opens the zip with a small reader of its own, checking entry names,
 * contents, the manifest and what was left out. The builder's limits are passed as three numbers:
 * the first caps the finished archive, the second the expanded size, the third the log bytes. The
 * retention tests hold locks from a helper process to show which runs are only counted rather than
 * cleared.
 */
#include "NotifierTestSupport.h"

#include <notifier/DiagnosticBundleBuilder.h>
#include <notifier/DiagnosticUploadRetention.h>

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <zlib.h>

using namespace notifier_test;
using Builder = DiagnosticBundleBuilder;

namespace {

// Reads the central directory of a zip file: entry names with their date/time fields, and the
// inflated content of each entry.
struct ZipEntry
{
    QByteArray name;
    quint32 dosTime = 0;
    QByteArray content;
};

quint32 le32(const QByteArray &data, qsizetype at)
{
    // Reads four bytes as a little-endian number, as the zip format stores them: bytes 01 02 03 04
    // give 0x04030201.
    return quint32(quint8(data[at])) | quint32(quint8(data[at + 1])) << 8 | quint32(quint8(data[at + 2])) << 16
        | quint32(quint8(data[at + 3])) << 24;
}

quint16 le16(const QByteArray &data, qsizetype at)
{
    return quint16(quint8(data[at]) | quint8(data[at + 1]) << 8);
}

QList<ZipEntry> readZip(const QString &path)
{
    const QByteArray data = readBytes(path);
    QList<ZipEntry> entries;
    // The end-of-central-directory record is searched from the back; offset 10 holds the entry
    // count and offset 16 the start of the central directory.
    const qsizetype end = data.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (end < 0)
        return entries;
    qsizetype at = le32(data, end + 16);
    const int count = le16(data, end + 10);
    for (int i = 0; i < count; ++i) {
        ZipEntry entry;
        // Central-directory fields: offset 12 is the DOS time and date, 20 and 24 the compressed
        // and plain sizes, 28 to 32 the name, extra and comment lengths, and 42 the local header's
        // offset.
        entry.dosTime = le32(data, at + 12);
        const quint32 compressed = le32(data, at + 20);
        const quint32 size = le32(data, at + 24);
        const int nameLength = le16(data, at + 28);
        const int extra = le16(data, at + 30);
        const int comment = le16(data, at + 32);
        const quint32 local = le32(data, at + 42);
        entry.name = data.mid(at + 46, nameLength);
        // The data starts after the 30-byte local header plus that header's own name and extra
        // lengths, which can differ from the central copy.
        const qsizetype body = local + 30 + le16(data, local + 26) + le16(data, local + 28);
        QByteArray out(qsizetype(size), '\0');
        z_stream stream {};
        // The negative window bits make zlib inflate raw deflate data without a zlib header, the
        // form zip entries use.
        inflateInit2(&stream, -MAX_WBITS);
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData() + body));
        stream.avail_in = compressed;
        stream.next_out = reinterpret_cast<Bytef *>(out.data());
        stream.avail_out = size;
        inflate(&stream, Z_FINISH);
        inflateEnd(&stream);
        entry.content = out;
        entries.append(entry);
        // The next central record starts after the fixed 46 bytes and this record's three variable
        // fields.
        at += 46 + nameLength + extra + comment;
    }
    return entries;
}

QJsonObject manifestOf(const QList<ZipEntry> &entries)
{
    // The manifest is read from the last entry; every bundle checked here ends with manifest.json.
    return QJsonDocument::fromJson(entries.last().content).object();
}

QStringList names(const QList<ZipEntry> &entries)
{
    QStringList list;
    for (const ZipEntry &entry : entries)
        list << QString::fromUtf8(entry.name);
    return list;
}

QByteArray logLines(int count, const QByteArray &prefix)
{
    QByteArray text;
    for (int i = 0; i < count; ++i)
        text += prefix + " line " + QByteArray::number(i) + " of the log with some words in it\n";
    return text;
}

} // namespace

class TestBundle : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_diagnostics;
    // Never set, so builds through build() never see a cancel request.
    std::atomic<bool> m_noCancel{false};

    QString run(int index = 1)
    {
        // The extra key and the digits in "os" let tests check that the bundle drops unknown
        // session keys and redacts that value.
        return makeRun(m_diagnostics, index, {{"extra_key", "dropped"}, {"os", "user 13812345678 here"}});
    }
    Builder::Result build(const QString &runDir, const QString &dump = {}, Builder::Limits limits = {})
    {
        return Builder::build(runDir, dump, m_noCancel, limits, {});
    }

private slots:
    void init()
    {
        // Removing and recreating the folder before each test keeps runs and bundles from earlier
        // tests out of the builder and the retention scan.
        m_diagnostics = m_dir.path() + "/diagnostics";
        QDir(m_diagnostics).removeRecursively();
        QDir().mkpath(m_diagnostics);
    }

    void plainRunWithEvidence()
    {
        const QString runDir = run();
        writeJson(runDir + "/capture-status.json", {{"startup_status", "started"}, {"secret", "x"}});
        writeJson(runDir + "/dump-status.json", {{"lookup_status", "no_report_yet"}});
        QJsonArray events;
        for (int i = 0; i < 200; ++i)
            events.append(QJsonObject{{"event", "e"}, {"nested", QJsonObject{{"a", 1}}}, {"time", i}});
        writeJson(runDir + "/recent-events.json", {{"events", events}, {"other", QJsonObject{{"x", 1}}}});
        // 65530 bytes of padding plus the JSON around it come to 65551 bytes, over 64 KiB, so this
        // file is left out of the bundle.
        writeFile(runDir + "/resources.json", "{\"schema\":1,\"pad\":\"" + QByteArray(65530, 'x') + "\"}"); // too large
        // A symlinked evidence file is not followed; last-alive.json does not show up among the
        // entries.
        QVERIFY(QFile::link(runDir + "/session.json", runDir + "/last-alive.json"));
        writeFile(runDir + "/boot-evidence.json", "{}");
        writeFile(runDir + "/exit-observation.json", "not json");

        const Builder::Result result = build(runDir);
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        QCOMPARE(result.path, runDir + "/send-bundle.zip");
        QCOMPARE(result.bytes, QFileInfo(result.path).size());
        QCOMPARE(result.sha256, QCryptographicHash::hash(readBytes(result.path), QCryptographicHash::Sha256).toHex());
        // Masking with 0077 checks that the group and other permission bits are all clear.
        QCOMPARE(QFile(result.path).permissions() & 0x0077, QFileDevice::Permissions());
        const QList<ZipEntry> entries = readZip(result.path);
        QCOMPARE(names(entries), (QStringList{"session.json", "recent-events.json", "capture-status.json", "dump-status.json",
                                               "manifest.json"}));
        for (const ZipEntry &entry : entries)
            QCOMPARE(entry.dosTime, 0u);
        const QJsonObject session = QJsonDocument::fromJson(entries.first().content).object();
        QVERIFY(!session.contains("extra_key"));
        QVERIFY(!session.contains("signed_in"));
        QCOMPARE(session.value("os").toString(), QStringLiteral("user <redacted> here"));
        const QJsonObject recent = QJsonDocument::fromJson(entries.at(1).content).object();
        // Of 200 events only 128 are kept, nested objects are stripped from each event, and
        // unknown top-level keys are dropped.
        QCOMPARE(recent.value("events").toArray().size(), 128);
        QVERIFY(!recent.value("events").toArray().first().toObject().contains("nested"));
        QVERIFY(!recent.contains("other"));
        const QJsonObject manifest = manifestOf(entries);
        // Four listed files are the four entries before the manifest; the oversized and unparsable
        // evidence is not counted in evidence_omitted.
        QCOMPARE(manifest.value("files").toArray().size(), 4);
        QCOMPARE(manifest.value("evidence_omitted").toArray().size(), 0);
        QCOMPARE(manifest.value("omissions").toArray(), QJsonArray{"崩溃转储未就绪或捕获不可用"});
        const QJsonObject dump = manifest.value("dump").toObject();
        QCOMPARE(dump.value("packaging_status").toString(), QStringLiteral("not_provided"));
        QCOMPARE(dump.value("lookup_status").toString(), QStringLiteral("no_report_yet"));
        QCOMPARE(dump.value("capture_startup_status").toString(), QStringLiteral("started"));
        QCOMPARE(manifest.value("run_id").toString(), QFileInfo(runDir).fileName().mid(4));
        // The temporary send-work folder is gone once the build succeeds.
        QVERIFY(QDir(runDir).entryList({"send-work-*"}, QDir::AllEntries | QDir::Hidden).isEmpty());

        // A bundle is never replaced.
        const QByteArray before = readBytes(result.path);
        // A second build on the same run is refused and the first bundle's bytes stay as they
        // were.
        QCOMPARE(build(runDir).error, QStringLiteral("已有诊断包，不能覆盖原发送内容"));
        QCOMPARE(readBytes(result.path), before);
    }

    void logsAreBudgetedAndRedacted()
    {
        const QString runDir = run();
        writeFile(runDir + "/part-000001.log", logLines(50, "old"));
        QByteArray newest = "first partial line that gets cut\n" + logLines(40, "new");
        newest += "event=x access_token=tok-secret refresh_token: r-secret\n";
        newest += "visitor_id=abc \"sign\": \"zzz\" USER_ID: 'u1' Bearer tok123 mail 13900001111\n";
        newest += QByteArray(70000, 'L') + "\n"; // an over-long line
        newest += "after the long line\n";
        writeFile(runDir + "/part-000002.log", newest);
        // A part name without the six-digit number is not taken as a log part.
        writeFile(runDir + "/part-x.log", "ignored\n");
        // Counting back from the end of the newest part, the budget runs out ten bytes into its
        // first line. That line is then dropped whole, not cut, and the over-long line is dropped
        // too.
        const qint64 budget = newest.size() - 10; // cuts into the first line of the newest part
        const Builder::Result result = build(runDir, {}, {209715200, 209715200, budget});
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        const QList<ZipEntry> entries = readZip(result.path);
        // The older part gets what is left of the budget: less than one line, so an empty entry.
        QCOMPARE(names(entries), (QStringList{"session.json", "part-000001.log", "part-000002.log", "manifest.json"}));
        // The older part is still listed but empty, because the few bytes left of the budget are
        // not enough for one of its lines.
        QVERIFY(entries.at(1).content.isEmpty());
        const QByteArray text = entries.at(2).content;
        QVERIFY(text.startsWith("new line 0"));
        QVERIFY(!text.contains("LLLL"));
        QVERIFY(text.endsWith("after the long line\n"));
        // Redaction covers key=value, quoted "sign", upper-case keys with quoted values and Bearer
        // tokens, and removes long digit runs.
        QVERIFY(text.contains("visitor_id=<redacted> \"sign\": <redacted> USER_ID: <redacted> Bearer <redacted>"));
        QVERIFY(!text.contains("13900001111"));
        QVERIFY(!text.contains("tok-secret"));
        QVERIFY(!text.contains("r-secret"));
        QVERIFY(result.omissions.contains("已裁剪较早日志或超长行"));
    }

    void dumpStates()
    {
        const QString runDir = run();
        writeFile(runDir + "/dump.bin", QByteArray(5000, 'd'));
        Builder::Result result = build(runDir, runDir + "/dump.bin");
        QVERIFY(result.dumpIncluded);
        QList<ZipEntry> entries = readZip(result.path);
        QCOMPARE(names(entries).at(1), QStringLiteral("crash.dmp"));
        QCOMPARE(entries.at(1).content, QByteArray(5000, 'd'));

        // Exactly at the expanded threshold the dump is not taken.
        QFile::remove(result.path);
        const qint64 sessionSize = entries.first().content.size();
        // The second limit is the dump size plus the session entry plus 4095; with a 200-byte
        // session that is 9295, and a build at exactly that limit leaves the dump out.
        result = build(runDir, runDir + "/dump.bin", {209715200, 5000 + sessionSize + 4095, 33554432});
        QVERIFY(!result.dumpIncluded);
        QCOMPARE(manifestOf(readZip(result.path)).value("dump").toObject().value("packaging_status").toString(),
                 QStringLiteral("expanded_budget_exceeded"));

        QFile::remove(result.path);
        // A dump reached through a symlink is reported as unreadable, not packed.
        QVERIFY(QFile::link(runDir + "/dump.bin", runDir + "/linked.bin"));
        result = build(runDir, runDir + "/linked.bin");
        QCOMPARE(manifestOf(readZip(result.path)).value("dump").toObject().value("packaging_status").toString(),
                 QStringLiteral("unreadable"));
    }

    // A dump and logs under a tiny archive budget: logs shrink to one small entry, evidence goes
    // from the front, then the dump goes and the logs come back.
    void shrinkPasses()
    {
        const QString runDir = run();
        writeFile(runDir + "/part-000001.log", logLines(30, "a"));
        writeFile(runDir + "/part-000002.log", logLines(30, "b"));
        writeJson(runDir + "/recent-events.json", {{"schema", 1}});
        writeJson(runDir + "/resources.json", {{"schema", 1}});
        QByteArray noise;
        for (int i = 0; i < 60000; ++i)
            noise += char(QRandomGenerator::global()->bounded(256));
        writeFile(runDir + "/dump.bin", noise);
        const Builder::Result result = build(runDir, runDir + "/dump.bin", {20000, 209715200, 33554432});
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        QVERIFY(!result.dumpIncluded);
        QVERIFY(result.bytes <= 20000);
        const QList<ZipEntry> entries = readZip(result.path);
        QCOMPARE(names(entries), (QStringList{"session.json", "part-000001.log", "part-000002.log", "manifest.json"}));
        const QJsonObject manifest = manifestOf(entries);
        // Evidence files go in the order they are listed; the log parts stay because dropping the
        // dump made room for them again.
        QCOMPARE(manifest.value("evidence_omitted").toArray(), (QJsonArray{"recent-events.json", "resources.json"}));
        QCOMPARE(manifest.value("dump").toObject().value("packaging_status").toString(), QStringLiteral("archive_budget_exceeded"));
        QCOMPARE(manifest.value("omissions").toArray(),
                 (QJsonArray{"崩溃转储过大，未发送，已保留在本地", "附加诊断证据超出预算，部分未附带"}));
        // A dump left out of the bundle is kept on disk.
        QVERIFY(QFile::exists(runDir + "/dump.bin"));
    }

    void minimalBundleTooLarge()
    {
        const QString runDir = run();
        writeFile(runDir + "/part-000001.log", logLines(10, "a"));
        // A 100-byte archive cannot hold even the session record and manifest, so the build fails
        // and leaves neither a bundle nor a work folder.
        const Builder::Result result = build(runDir, {}, {100, 209715200, 33554432});
        QCOMPARE(result.error, QStringLiteral("最小诊断包仍超过上传限制"));
        QVERIFY(result.path.isEmpty());
        QVERIFY(!QFile::exists(runDir + "/send-bundle.zip"));
        QVERIFY(QDir(runDir).entryList({"send-work-*"}, QDir::AllEntries | QDir::Hidden).isEmpty());
    }

    void refusedInputs()
    {
        const QString runDir = run();
        // Unparsable JSON and an oversized session file give two different errors.
        writeFile(runDir + "/session.json", "{broken");
        QCOMPARE(build(runDir).error, QStringLiteral("运行记录已损坏"));
        writeFile(runDir + "/session.json", "{\"a\":\"" + QByteArray(65540, 'x') + "\"}");
        QCOMPARE(build(runDir).error, QStringLiteral("运行记录不可读取"));
        const QString linked = m_diagnostics + "/" + runName(9);
        // A run directory that is itself a symlink, even to a real run, is refused.
        QVERIFY(QFile::link(run(2), linked));
        QCOMPARE(build(linked).error, QStringLiteral("运行记录不存在或路径不安全"));
        std::atomic<bool> cancelled{true};
        // A cancel flag that is already set stops the build before it starts.
        QCOMPARE(Builder::build(run(3), {}, cancelled, {}, {}).error, QStringLiteral("已取消准备"));
    }

    // Links above the data root are the user's layout (a home folder linked elsewhere): the
    // bundle is built through them, and lies under the run exactly as it was handed, which is
    // where the upload looks for it. From the data root down a link is still refused.
    void linksAboveTheDataRootAreFollowed()
    {
        const QString runDir = run();
        const QString home = m_dir.path() + "/home";
        QFile::remove(home);
        // home links to the folder above the data root, so the handed path goes through the link
        // only above the diagnostics folder.
        QVERIFY(QFile::link(m_dir.path(), home));
        const QString handed = home + "/diagnostics/" + QFileInfo(runDir).fileName();
        const Builder::Result result = build(handed);
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        QCOMPARE(result.path, handed + "/send-bundle.zip");
        // The bundle written through the handed path is the same file under the real run
        // directory.
        QVERIFY(QFile::exists(runDir + "/send-bundle.zip"));
        QCOMPARE(readZip(result.path).size(), 2); // the session and the manifest

        const QString otherRoot = m_dir.path() + "/other";
        QDir(otherRoot).removeRecursively();
        QVERIFY(QDir().mkpath(otherRoot));
        // Here the link is the diagnostics folder itself, at the data root, which the builder
        // refuses.
        QVERIFY(QFile::link(m_diagnostics, otherRoot + "/diagnostics"));
        QCOMPARE(build(otherRoot + "/diagnostics/" + QFileInfo(run(2)).fileName()).error,
                 QStringLiteral("运行记录不存在或路径不安全"));
    }

    // A FIFO or a socket named like a log part is no log: it is passed over, never opened.
    void onlyPlainFilesAreLogParts()
    {
        const QString runDir = run();
        writeFile(runDir + "/part-000001.log", logLines(3, "kept"));
        QCOMPARE(::mkfifo(QFile::encodeName(runDir + "/part-000002.log").constData(), 0600), 0);
        // The socket is bound by a relative name: the run's full path is longer than a socket address.
        const int socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(socketFd >= 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, "part-000003.log");
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(runDir));
        const int bound = ::bind(socketFd, reinterpret_cast<sockaddr *>(&address), sizeof(address));
        // The working directory is put back before the bind result is checked, so a failed check
        // cannot leave it changed.
        QDir::setCurrent(previous);
        QCOMPARE(bound, 0);
        const Builder::Result result = build(runDir);
        ::close(socketFd);
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        const QList<ZipEntry> entries = readZip(result.path);
        QCOMPARE(names(entries), (QStringList{"session.json", "part-000001.log", "manifest.json"}));
        QCOMPARE(entries.at(1).content, logLines(3, "kept"));
    }

    void cancelDuringBuildLeavesNothing()
    {
        const QString runDir = run();
        writeFile(runDir + "/part-000001.log", logLines(1000, "a"));
        writeFile(runDir + "/dump.bin", QByteArray(300000, 'd'));
        std::atomic<bool> cancel{false};
        int calls = 0;
        // The callback runs once during the build and raises the cancel flag, so cancellation
        // arrives in the middle of the work.
        const Builder::Result result = Builder::build(runDir, runDir + "/dump.bin", cancel, {}, [&] {
            ++calls;
            cancel.store(true);
        });
        QCOMPARE(calls, 1);
        // Which of the two errors appears depends on where the builder notices the flag; either
        // way nothing is left behind.
        QVERIFY(result.error == QStringLiteral("已取消准备") || result.error == QStringLiteral("诊断包写入失败或已取消"));
        QVERIFY(!QFile::exists(runDir + "/send-bundle.zip"));
        QVERIFY(QDir(runDir).entryList({"send-work-*"}, QDir::AllEntries | QDir::Hidden).isEmpty());
    }

    void retention()
    {
        // With no runs in the diagnostics folder, admission succeeds with an empty message.
        QCOMPARE(DiagnosticUploadRetention::admit(m_diagnostics, m_diagnostics + "/" + runName(1)), QString());
        const QString old = run(1);
        writeFile(old + "/send-bundle.zip", "zip");
        QFile bundle(old + "/send-bundle.zip");
        QVERIFY(bundle.open(QIODevice::ReadWrite));
        // The old bundle is dated just past seven days, so it is cleared and replaced by a
        // send.expired marker.
        QVERIFY(bundle.setFileTime(QDateTime::currentDateTimeUtc().addDays(-7).addSecs(-60), QFileDevice::FileModificationTime));
        bundle.close();
        const QString alive = run(2);
        writeFile(alive + "/send-bundle.zip", "zip");
        writeFile(alive + "/send-state.json", "{}");
        QFile state(alive + "/send-state.json");
        QVERIFY(state.open(QIODevice::ReadWrite));
        // The other run's send state is eight days old, but its lock is held during the scan
        // below, so its bundle is kept.
        QVERIFY(state.setFileTime(QDateTime::currentDateTimeUtc().addDays(-8), QFileDevice::FileModificationTime));
        state.close();
        const QString own = run(3);
        QDir().mkpath(own + "/send-work-abc123");
        writeFile(own + "/send-work-abc123/bundle.zip", "z");
        writeFile(own + "/send-work-abc123/crash.dmp", "d");
        // A directory whose name only looks like a run does not make admission fail.
        QDir().mkpath(m_diagnostics + "/run-not-a-run");
        {
            LockHolder holder(NOTIFIER_TEST_HELPER, alive + "/active.lock");
            QVERIFY(holder.locked());
            // The lock is released at the end of this block; the checks below show what admission
            // did while it was held.
            QCOMPARE(DiagnosticUploadRetention::admit(m_diagnostics, own), QString());
        }
        QVERIFY(!QFile::exists(old + "/send-bundle.zip"));
        QCOMPARE(readBytes(old + "/send.expired"), QByteArray("expired\n"));
        QVERIFY(QFile::exists(alive + "/send-bundle.zip")); // its program is alive: only counted
        QVERIFY(!QFile::exists(own + "/send-work-abc123"));

        QDir().mkpath(own + "/send-work-def456");
        writeFile(own + "/send-work-def456/bundle.zip", "z");
        writeFile(own + "/send-work-def456/other", "o");
        // A work folder holding an unknown file stops admission, though its bundle.zip has already
        // been removed.
        QCOMPARE(DiagnosticUploadRetention::admit(m_diagnostics, own), QStringLiteral("临时诊断目录存在未知文件，已停止准备"));
        QVERIFY(!QFile::exists(own + "/send-work-def456/bundle.zip"));
    }

    void retentionSpaceLimit()
    {
        const QString a = run(1);
        const QString b = run(2);
        auto sized = [](const QString &path, qint64 size) {
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.resize(size);
        };
        // resize sets the file size without writing data, so large sizes cost little to set up.
        QVERIFY(sized(a + "/send-bundle.zip", 120 * 1024 * 1024));
        QVERIFY(sized(b + "/send-bundle.zip", 80 * 1024 * 1024));
        LockHolder holdA(NOTIFIER_TEST_HELPER, a + "/send.lock");
        QVERIFY(holdA.locked());
        // 120 MiB plus 80 MiB is 209715200 bytes, exactly 200 MiB, and admission succeeds even
        // though run a's lock is held.
        QCOMPARE(DiagnosticUploadRetention::admit(m_diagnostics, run(3)), QString());
        QVERIFY(sized(b + "/send-bundle.zip", 81 * 1024 * 1024));
        // Growing b to 81 MiB brings the total to 201 MiB and admission is refused.
        QCOMPARE(DiagnosticUploadRetention::admit(m_diagnostics, run(3)), QStringLiteral("诊断包保留空间不足，请手动发送本地文件"));
    }
};

// The tests need no GUI, so a core application runs them.
QTEST_GUILESS_MAIN(TestBundle)
#include "tst_bundle.moc"
