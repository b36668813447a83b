/*
 * Tests sending crash feedback against FeedbackBackend, a local server that checks each request's
 * signature with Key. FeedbackUpload takes a run folder whose bundle DiagnosticBundleBuilder has
 * built; reserve() admits it and start() sends in two steps, an attachment upload and then a
 * submit, keeping its progress in send-state.json so a later object can resume. Tests script
 * backend replies to drive retries, rate limits, refusals and token refresh, then read the state
 * file and the backend's received requests. FeedbackSession supplies account identities and
 * refreshes tokens against a SessionStore, and CrashSendCoordinator waits for a dump before
 * building and sending.
 */
#include "FeedbackBackend.h"
#include "NotifierTestSupport.h"

#include <notifier/CrashSendCoordinator.h>
#include <notifier/DiagnosticBundleBuilder.h>
#include <notifier/FeedbackSession.h>
#include <notifier/FeedbackSigner.h>
#include <notifier/FeedbackUpload.h>
#include <notifier/NotifierMain.h>

#include <foundation/CredentialStore.h>
#include <foundation/DataRootPaths.h>
#include <foundation/SessionModel.h>
#include <foundation/SessionStore.h>

#include <QLocale>
#include <QScopeGuard>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace notifier_test;

namespace {

// The signing key the backend checks with: 64 hex digits in mixed case.
const QByteArray Key = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";

// A token shaped like a JWT: only the middle part, the payload in base64url without padding,
// carries content, and FeedbackSession::regionOf reads the country from it; the header and
// signature parts are single letters.
QByteArray jwt(const QByteArray &payload)
{
    const auto url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
    return "h." + payload.toBase64(url) + ".s";
}

} // namespace

class TestFeedback : public QObject
{
    Q_OBJECT

private:
    // Data root for every test; init() empties it and recreates the diagnostics folder inside it.
    QTemporaryDir m_dir;
    QString m_diagnostics;
    std::unique_ptr<CredentialStore> m_credentials;
    // Replaced in init() so scripted replies and the received list never carry over between tests.
    std::unique_ptr<FeedbackBackend> m_backend;
    QNetworkAccessManager m_network;

    // A run with a built bundle, ready for the upload.
    QString preparedRun(int index = 1, const QJsonObject &extra = {})
    {
        // makeRun creates run number index under diagnostics, with extra passed through; one log
        // part is enough for the build, and an empty return tells the caller it failed.
        const QString run = makeRun(m_diagnostics, index, extra);
        writeFile(run + "/part-000001.log", "a log line\n");
        // Never set, so the build runs to its end.
        std::atomic<bool> cancel{false};
        const auto result = DiagnosticBundleBuilder::build(run, {}, cancel, {}, {});
        return result.error.isEmpty() ? run : QString();
    }
    std::unique_ptr<FeedbackUpload> upload(const QString &run, const QByteArray &key = Key)
    {
        // Every sender shares the test's credential store and network manager and talks to the
        // current backend; key may be wrong or empty to test refusals.
        auto object = std::make_unique<FeedbackUpload>(run, m_credentials.get(), &m_network, key);
        object->setBaseUrl(m_backend->baseUrl());
        return object;
    }
    DiagnosticBundleBuilder::Result bundleOf(const QString &run)
    {
        // Rebuilds the builder's result for a bundle already on disk, reading its size and SHA-256
        // from the file so they match what is uploaded.
        DiagnosticBundleBuilder::Result result;
        result.path = run + "/send-bundle.zip";
        const QByteArray bytes = readBytes(result.path);
        result.bytes = bytes.size();
        result.sha256 = FeedbackSigner::sha256(bytes);
        // This omission is the text that ends up on the line after the success message.
        result.omissions = {"崩溃转储未就绪或捕获不可用"};
        return result;
    }

private slots:
    void initTestCase()
    {
        // A backend exists before the first init(), which replaces it for every test.
        m_backend = std::make_unique<FeedbackBackend>(Key);
        QVERIFY(m_backend->start());
    }

    void init()
    {
        m_diagnostics = m_dir.path() + "/diagnostics";
        // The whole temporary folder goes, so runs, locks and sessions of the previous test are
        // gone before the diagnostics folder is made again.
        QDir(m_dir.path()).removeRecursively();
        QDir().mkpath(m_diagnostics);
        m_credentials = CredentialStore::createVolatile();
        m_backend = std::make_unique<FeedbackBackend>(Key);
        QVERIFY(m_backend->start());
    }

    void signer()
    {
        // validKey refuses 63 or 65 digits and a non-hex first digit.
        QVERIFY(!FeedbackSigner::validKey(Key.left(63)));
        QVERIFY(!FeedbackSigner::validKey(Key + "0"));
        QVERIFY(!FeedbackSigner::validKey("g" + Key.mid(1)));
        // randomBytes refuses 0 and 1025 bytes by returning empty.
        QVERIFY(FeedbackSigner::randomBytes(0).isEmpty());
        QVERIFY(FeedbackSigner::randomBytes(1025).isEmpty());
        // 32 random bytes in base64url without padding make a 43-character visitor id, which is
        // valid; a trailing '=', 31 bytes (42 characters) or a '+' from the standard alphabet are
        // not.
        const QByteArray visitor = FeedbackSigner::randomBytes(32).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        QVERIFY(FeedbackSigner::validVisitor(visitor));
        QVERIFY(!FeedbackSigner::validVisitor(visitor + "="));
        QVERIFY(!FeedbackSigner::validVisitor(QByteArray(31, 'a').toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)));
        QVERIFY(!FeedbackSigner::validVisitor(QByteArray(visitor).replace(0, 1, "+")));
        const QByteArray hash = FeedbackSigner::sha256("body");
        // payload refuses a Bearer prefix with no token, a token holding a newline, an upper-case
        // hash and an upper-case country by returning empty.
        QVERIFY(FeedbackSigner::payload(1, visitor, hash, "cn", "Bearer ").isEmpty());
        QVERIFY(FeedbackSigner::payload(1, visitor, hash, "cn", "Bearer a\nb").isEmpty());
        QVERIFY(FeedbackSigner::payload(1, visitor, hash.toUpper(), "cn", {}).isEmpty());
        QVERIFY(FeedbackSigner::payload(1, visitor, hash, "CN", {}).isEmpty());
        // The payload is compact JSON in a fixed key order; with no authorization, token_sha256 is
        // the hash of empty input.
        QCOMPARE(FeedbackSigner::payload(5, visitor, hash, "os", {}),
                 "{\"timestamp\":5,\"visitor_id\":\"" + visitor + "\",\"country\":\"os\",\"body_sha256\":\"" + hash
                     + "\",\"token_sha256\":\"" + FeedbackSigner::sha256({}) + "\"}");
        // sign refuses submitPath() with a trailing slash.
        QVERIFY(FeedbackSigner::sign(Key, visitor, FeedbackSigner::submitPath() + "/", hash, "cn", {}).isEmpty());
        const QByteArray one = FeedbackSigner::sign(Key, visitor, FeedbackSigner::submitPath(), hash, "cn", "Bearer t");
        const QByteArray two = FeedbackSigner::sign(Key, visitor, FeedbackSigner::submitPath(), hash, "cn", "Bearer t");
        // Two signatures of identical inputs differ, so each carries fresh randomness.
        QVERIFY(one != two);
        // The associated data is the method and path joined by a newline; opening with the upload
        // path instead fails.
        const QByteArray aad = "POST\n" + FeedbackSigner::submitPath().toUtf8();
        const QByteArray plain = FeedbackSignatureCheck::open(QByteArray::fromHex(Key), one, aad);
        QVERIFY(!plain.isEmpty());
        QVERIFY(FeedbackSignatureCheck::open(QByteArray::fromHex(Key), two, "POST\n" + FeedbackSigner::uploadPath().toUtf8()).isEmpty());
        // Past a 3-character prefix the signature is base64url whose bytes number 12 more before
        // and 16 more after the plaintext's length, the sizes of a nonce and an authentication tag
        // around the ciphertext.
        const auto raw = QByteArray::fromBase64(one.mid(3), QByteArray::Base64UrlEncoding);
        QCOMPARE(raw.size(), 12 + plain.size() + 16);
    }

    void visitorSendsInTwoSignedSteps()
    {
        const QString run = preparedRun();
        QVERIFY(!run.isEmpty());
        auto sender = upload(run);
        QSignalSpy receipt(sender.get(), &FeedbackUpload::receiptSaved);
        // reserve() must succeed before start(), which takes the bundle result.
        QVERIFY(sender->reserve());
        sender->start(bundleOf(run));
        QTRY_COMPARE_WITH_TIMEOUT(receipt.size(), 1, 60000);
        const QJsonObject state = readJson(run + "/send-state.json");
        // After success the state file holds stage submitted, the backend's feedback id and the
        // run's folder name, and the bundle has been deleted.
        QCOMPARE(state.value("stage").toString(), QStringLiteral("submitted"));
        QCOMPARE(state.value("feedback_id").toString(), QStringLiteral("fb-1"));
        QCOMPARE(state.value("run").toString(), QFileInfo(run).fileName());
        QVERIFY(!QFile::exists(run + "/send-bundle.zip"));
        // The message is the sent line followed, after a newline, by the bundle result's omission.
        QVERIFY(sender->message().startsWith("诊断日志已发送，可关闭本窗口\n崩溃转储未就绪或捕获不可用"));
        // 0x0077 covers the group and other permission bits, none of which the state file may
        // have.
        QCOMPARE(QFile(run + "/send-state.json").permissions() & 0x0077, QFileDevice::Permissions());
        const auto &received = m_backend->received();
        // Exactly two requests, the upload and then the submit, both with valid signatures; a
        // visitor's upload has no authorization header.
        QCOMPARE(received.size(), 2);
        QVERIFY(received.at(0).signatureValid);
        QVERIFY2(received.at(1).signatureValid, qPrintable(received.at(1).signatureProblem));
        QCOMPARE(received.at(0).path, FeedbackBackend::uploadPath());
        // The upload's upload_request_id part is the upload_id kept in the state file.
        QCOMPARE(received.at(0).parts.value("upload_request_id"), state.value("upload_id").toString().toUtf8());
        QVERIFY(!received.at(0).headers.contains("authorization"));
        const QJsonObject submit = QJsonDocument::fromJson(received.at(1).body).object();
        QCOMPARE(submit.value("attachment_ids").toArray(), QJsonArray{"att-1"});
        QCOMPARE(submit.value("source").toString(), QStringLiteral("crash_dialog"));
        QCOMPARE(submit.value("client_info").toObject().value("app_version").toString(), QStringLiteral("1.7.3"));
        // The submit body is kept byte for byte in the state file, which lets a resumed send
        // repeat it.
        QCOMPARE(received.at(1).body, state.value("body").toString().toUtf8());
        // The audit log: one line per reply, no ids of the visitor.
        const QList<QByteArray> lines = readBytes(run + "/send-events.jsonl").trimmed().split('\n');
        QCOMPARE(lines.size(), 2);
        QCOMPARE(QJsonDocument::fromJson(lines.at(1)).object().value("phase").toString(), QStringLiteral("submit"));
        // The visitor id from the signed payload never reaches the audit log.
        QVERIFY(!readBytes(run + "/send-events.jsonl").contains(received.at(0).payload.value("visitor_id").toString().toUtf8()));
        // A new object for the sent run starts in the sent state.
        auto again = upload(run);
        // Without a bundle result to take omissions from, only the sent line shows.
        QCOMPARE(again->message(), QStringLiteral("诊断日志已发送，可关闭本窗口"));
    }

    void restartResumesWithIdenticalSubmit()
    {
        const QString run = preparedRun();
        // The upload gets a receipt (expires_at 0 is accepted) and the submit's reply hangs, so
        // the first object is destroyed while the submit is out.
        m_backend->script(FeedbackBackend::envelope(0, {{"attachment_id", "att-9"}, {"expires_at", 0}}));
        m_backend->script(FeedbackBackend::hang());
        {
            auto first = upload(run);
            QVERIFY(first->reserve());
            first->start(bundleOf(run));
            // Waits until the submit has reached the backend before the object goes.
            QTRY_COMPARE_WITH_TIMEOUT(m_backend->count(FeedbackBackend::submitPath()), 1, 60000);
            QCOMPARE(first->message(), QStringLiteral("正在提交反馈"));
        } // the notifier goes away between the upload and the submit's reply
        auto second = upload(run);
        QSignalSpy receipt(second.get(), &FeedbackUpload::receiptSaved);
        QVERIFY(second->reserve());
        // start({}) with no bundle resumes from the state file: no second upload, the same submit
        // body as request 1, and a signature made anew that still checks.
        second->start({});
        QTRY_COMPARE_WITH_TIMEOUT(receipt.size(), 1, 60000);
        QCOMPARE(m_backend->count(FeedbackBackend::uploadPath()), 1);
        const auto &received = m_backend->received();
        QCOMPARE(received.at(1).body, received.at(2).body);
        QVERIFY(received.at(2).signatureValid);
    }

    void retriesThenStops()
    {
        const QString run = preparedRun();
        // One 503 per attempt; the sender stops after the fourth.
        const FakeBackend::Reply failure = FeedbackBackend::envelope(-1, {}, 503);
        for (int i = 0; i < 4; ++i)
            m_backend->script(failure);
        auto sender = upload(run);
        QVERIFY(sender->reserve());
        QElapsedTimer elapsed;
        elapsed.start();
        sender->start(bundleOf(run));
        QTRY_VERIFY_WITH_TIMEOUT(!sender->busy(), 60000);
        // The waits between the four attempts add up to at least 7000 ms.
        QVERIFY(elapsed.elapsed() >= 7000);
        QCOMPARE(m_backend->count(FeedbackBackend::uploadPath()), 4);
        QCOMPARE(sender->message(), QStringLiteral("发送未确认成功，已保留原记录，可重试或手动发送文件"));
        // Retryable by the user, from the time retry_after in the state file names.
        QVERIFY(sender->retryable());
        const qint64 retryAfter = qint64(readJson(run + "/send-state.json").value("retry_after").toDouble());
        QVERIFY(retryAfter > QDateTime::currentMSecsSinceEpoch() + 5000); // 8000 ms after the last reply
        // All four uploads carried one upload_request_id.
        QSet<QByteArray> ids;
        for (const auto &request : m_backend->received())
            ids.insert(request.parts.value("upload_request_id"));
        QCOMPARE(ids.size(), 1);
    }

    void rateLimits_data()
    {
        QTest::addColumn<QByteArray>("retryAfter");
        QTest::addColumn<qint64>("expectedWait");
        QTest::addColumn<bool>("givesUp");
        QTest::addColumn<qint64>("slackMs"); // an HTTP date counts whole seconds from when the row was made
        // HTTP's own date form, in UTC with the zone name "GMT".
        const auto httpDate = [](qint64 seconds) {
            return QLocale::c()
                .toString(QDateTime::currentDateTimeUtc().addSecs(seconds), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"))
                .toLatin1();
        };
        // A delay in seconds becomes milliseconds: 120 gives 120000.
        QTest::newRow("120 s") << QByteArray("120") << qint64(120000) << false << qint64(0);
        // Without a Retry-After header the wait defaults to 60000 ms.
        QTest::newRow("no header") << QByteArray() << qint64(60000) << false << qint64(0);
        // 604801 s is one second over seven days, so the sender gives up, yet retry_after is still
        // written 691200000 ms (eight days) ahead.
        QTest::newRow("beyond seven days") << QByteArray("604801") << qint64(691200000) << true << qint64(0);
        // An HTTP date 300 s ahead gives 300000 ms.
        QTest::newRow("date in 5 minutes") << httpDate(300) << qint64(300000) << false << qint64(3000);
        // Ten days ahead gives up too, with the same eight-day retry_after.
        QTest::newRow("date ten days ahead") << httpDate(864000) << qint64(691200000) << true << qint64(0);
        // An unreadable value falls back to the 60000 ms default.
        QTest::newRow("unreadable date") << QByteArray("soon, maybe") << qint64(60000) << false << qint64(0);
    }

    void retryAfterDates_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QDateTime>("expected");
        // Every date row names this instant, 2026-10-21 07:28 UTC, in HTTP's three date forms, a
        // form without the weekday and one with a numeric zone.
        const QDateTime when(QDate(2026, 10, 21), QTime(7, 28), Qt::UTC);
        QTest::newRow("fixed form") << QByteArray("Wed, 21 Oct 2026 07:28:00 GMT") << when;
        QTest::newRow("older form") << QByteArray("Wednesday, 21-Oct-26 07:28:00 GMT") << when;
        QTest::newRow("asctime form") << QByteArray("Wed Oct 21 07:28:00 2026") << when;
        QTest::newRow("without the day") << QByteArray("21 Oct 2026 07:28:00 GMT") << when;
        // 09:28 at +0200 is 07:28 UTC.
        QTest::newRow("numeric zone") << QByteArray("Wed, 21 Oct 2026 09:28:00 +0200") << when;
        // A count of seconds is not a date, nor is an empty header: both give an invalid
        // QDateTime.
        QTest::newRow("seconds") << QByteArray("120") << QDateTime();
        QTest::newRow("empty") << QByteArray() << QDateTime();
    }

    void retryAfterDates()
    {
        QFETCH(QByteArray, header);
        QFETCH(QDateTime, expected);
        const QDateTime parsed = FeedbackUpload::retryAfterDate(header);
        QCOMPARE(parsed.isValid(), expected.isValid());
        if (expected.isValid())
            QCOMPARE(parsed.toMSecsSinceEpoch(), expected.toMSecsSinceEpoch());
    }

    void rateLimits()
    {
        QFETCH(QByteArray, retryAfter);
        QFETCH(qint64, expectedWait);
        QFETCH(bool, givesUp);
        QFETCH(qint64, slackMs);
        const QString run = preparedRun();
        // Code 41511 with status 429 is the rate-limit reply, with the row's Retry-After added
        // when it has one.
        FakeBackend::Reply limited = FeedbackBackend::envelope(41511, {}, 429);
        if (!retryAfter.isEmpty())
            limited = limited.withHeader("Retry-After", retryAfter);
        m_backend->script(limited);
        auto sender = upload(run);
        QVERIFY(sender->reserve());
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        sender->start(bundleOf(run));
        QTRY_VERIFY_WITH_TIMEOUT(readJson(run + "/send-state.json").contains("retry_after"), 60000);
        const qint64 at = qint64(readJson(run + "/send-state.json").value("retry_after").toDouble());
        // retry_after lies between the start time plus the wait, less the row's slack, and now
        // plus the wait, however long the request took.
        QVERIFY(at >= before + expectedWait - slackMs && at <= QDateTime::currentMSecsSinceEpoch() + expectedWait);
        // While it waits the sender stays busy to try again by itself; giving up ends the send.
        QCOMPARE(sender->busy(), !givesUp);
        QCOMPARE(sender->message(), givesUp ? QStringLiteral("限流等待超过保留期限，请手动提供本地文件")
                                            : QStringLiteral("发送暂未成功，等待后重试（保留原发送编号）"));
    }

    void refusedAttachmentIsUploadedAgain()
    {
        const QString run = preparedRun();
        // Code 41504: the backend refuses the attachment.
        m_backend->script(FeedbackBackend::envelope(41504));
        auto sender = upload(run);
        QVERIFY(sender->reserve());
        sender->start(bundleOf(run));
        // The refusal is kept in the state as attachment_invalid.
        QTRY_VERIFY_WITH_TIMEOUT(sender->state().value("attachment_invalid").toBool(), 60000);
        QCOMPARE(sender->message(), QStringLiteral("附件不可用，请点击重新上传；原诊断包已保留"));
        const QString firstId = sender->state().value("upload_id").toString();
        // A plain start() does not upload again: it only repeats the prompt, now without the note
        // that the bundle is kept.
        sender->start({});
        QCOMPARE(sender->message(), QStringLiteral("附件不可用，请点击重新上传"));
        QSignalSpy receipt(sender.get(), &FeedbackUpload::receiptSaved);
        // reuploadAttachment uploads under a new upload_id, unlike the retries, which keep one.
        sender->reuploadAttachment();
        QTRY_COMPARE_WITH_TIMEOUT(receipt.size(), 1, 60000);
        QVERIFY(readJson(run + "/send-state.json").value("upload_id").toString() != firstId);
    }

    void signatureMismatchAndMissingKey()
    {
        const QString run = preparedRun();
        // A well-formed key of 64 'a' digits that differs from Key, so the backend cannot open the
        // signature.
        auto wrong = upload(run, QByteArray(64, 'a'));
        QVERIFY(wrong->reserve());
        wrong->start(bundleOf(run));
        QTRY_VERIFY_WITH_TIMEOUT(!wrong->busy() && !wrong->message().isEmpty(), 60000);
        QCOMPARE(wrong->message(), QStringLiteral("签名或设备时间校验失败，请检查密钥和系统时间后重试"));
        QVERIFY(wrong->retryable());
        QCOMPARE(m_backend->received().first().signatureProblem, QStringLiteral("does not open"));

        // An empty key leaves the sender unconfigured and reserve() refused with the manual-send
        // prompt; run 2 keeps the first run's state out of the way.
        auto unconfigured = upload(preparedRun(2), QByteArray());
        QVERIFY(!unconfigured->configured());
        QVERIFY(!unconfigured->reserve());
        QCOMPARE(unconfigured->message(), QStringLiteral("未配置日志发送密钥，可查看本地文件并手动发送"));
    }

    void admissionRefusals()
    {
        const QString run = preparedRun();
        {
            // A helper process holds send.lock, so reserve() refuses with a retryable message that
            // another window is handling the run.
            LockHolder holder(NOTIFIER_TEST_HELPER, run + "/send.lock");
            QVERIFY(holder.locked());
            auto sender = upload(run);
            QVERIFY(!sender->reserve());
            QCOMPARE(sender->message(), QStringLiteral("另一个窗口正在处理本次诊断日志"));
            QVERIFY(sender->retryable());
        }
        // A send.expired marker refuses with the expired message and a notice.closed marker
        // refuses silently; each marker is removed before the next case.
        writeFile(run + "/send.expired", "expired\n");
        auto expired = upload(run);
        QVERIFY(!expired->reserve());
        QCOMPARE(expired->message(), QStringLiteral("发送记录已过期，请手动提供本地文件"));
        QFile::remove(run + "/send.expired");
        writeFile(run + "/notice.closed", "");
        auto closed = upload(run);
        QVERIFY(!closed->reserve());
        QVERIFY(closed->message().isEmpty());
        QFile::remove(run + "/notice.closed");

        // Damaged or foreign records are refused at start, never overwritten.
        writeJson(run + "/send-state.json", {{"schema", 1}, {"environment", "production"}, {"run", "run-other"}, {"upload_id", QUuid::createUuid().toString()}});
        // The record names another run: the new object reads empty state and admits reserve(),
        // then start() stops with the damaged-record message and leaves the file's bytes as they
        // were.
        const QByteArray foreign = readBytes(run + "/send-state.json");
        auto corrupt = upload(run);
        QVERIFY(corrupt->state().isEmpty());
        QVERIFY(corrupt->reserve());
        corrupt->start({});
        QCOMPARE(corrupt->message(), QStringLiteral("发送记录损坏或环境不匹配，已停止发送，请手动提供本地文件"));
        QCOMPARE(readBytes(run + "/send-state.json"), foreign);
        // A state file of 65551 bytes reads as empty through FeedbackUpload::object.
        writeFile(run + "/send-state.json", "{\"schema\":1,\"pad\":\"" + QByteArray(65530, 'p') + "\"}");
        QVERIFY(FeedbackUpload::object(run + "/send-state.json").isEmpty());
    }

    void identityCannotChange()
    {
        const QString run = preparedRun();
        // Four 503s keep the visitor's send from finishing, so its state stays, with owner_hash
        // set.
        m_backend->script(FeedbackBackend::envelope(-1, {}, 503));
        m_backend->script(FeedbackBackend::envelope(-1, {}, 503));
        m_backend->script(FeedbackBackend::envelope(-1, {}, 503));
        m_backend->script(FeedbackBackend::envelope(-1, {}, 503));
        {
            auto visitor = upload(run);
            QVERIFY(visitor->reserve());
            visitor->start(bundleOf(run));
            QTRY_VERIFY_WITH_TIMEOUT(readJson(run + "/send-state.json").contains("owner_hash"), 60000);
        }
        // The same run under an account identity: reserve() refuses because the stored owner
        // differs.
        auto account = upload(run);
        account->setIdentityProvider([] {
            FeedbackIdentity identity;
            identity.userId = "u1";
            identity.authorization = "Bearer " + jwt(R"({"country":"cn"})");
            return identity;
        }, {});
        QVERIFY(!account->reserve());
        QCOMPARE(account->message(), QStringLiteral("上报身份已变化，不能复用原身份的日志和附件；请恢复原身份后重试"));
    }

    void accountRefreshesOnce()
    {
        const QString run = preparedRun();
        // Both uploads are answered 401 with code 45001.
        m_backend->script(FeedbackBackend::envelope(45001, {}, 401));
        m_backend->script(FeedbackBackend::envelope(45001, {}, 401));
        auto sender = upload(run);
        int refreshes = 0;
        QByteArray token = jwt(R"({"country":"OS"})");
        // The identity is read from token for every request; the refresh callback swaps in a token
        // with country "os" and reports success.
        sender->setIdentityProvider([&token] {
            FeedbackIdentity identity;
            identity.userId = "u1";
            identity.country = FeedbackSession::regionOf(QString::fromLatin1(token));
            identity.authorization = "Bearer " + token;
            return identity;
        }, [&](std::function<void(bool)> done) {
            ++refreshes;
            token = jwt(R"({"country":"os","n":2})");
            done(true);
        });
        QVERIFY(sender->reserve());
        sender->start(bundleOf(run));
        QTRY_VERIFY_WITH_TIMEOUT(!sender->busy() && !sender->message().isEmpty(), 60000);
        // One refresh only: after the second 401 the sender stops with the sign-in-again message.
        QCOMPARE(refreshes, 1);
        QCOMPARE(sender->message(), QStringLiteral("登录状态已失效，请在应用中登录原账号后重试"));
        const auto &received = m_backend->received();
        QCOMPARE(received.size(), 2);
        // The second request carries the refreshed token, and its signed payload the country taken
        // from it.
        QCOMPARE(received.at(1).headers.value("authorization"), "Bearer " + token);
        QCOMPARE(received.at(1).payload.value("country").toString(), QStringLiteral("os"));
    }

    void oversizedReplyIsNoBody()
    {
        const QString run = preparedRun();
        // A 200 reply over 70000 bytes long counts as having no body, so no attachment_id is
        // stored.
        m_backend->script(FakeBackend::Reply::raw(200, "{\"code\":0,\"pad\":\"" + QByteArray(70000, 'x') + "\"}",
                                                  "application/json"));
        auto sender = upload(run);
        QVERIFY(sender->reserve());
        sender->start(bundleOf(run));
        // Waits for the sender to stop or to try the upload again, then cancels so no retry runs
        // on after the test.
        QTRY_VERIFY_WITH_TIMEOUT(!sender->busy() || m_backend->count(FeedbackBackend::uploadPath()) > 1, 60000);
        QVERIFY(!readJson(run + "/send-state.json").contains("attachment_id"));
        sender->cancel();
    }

    void replyTable_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("retryable");
        // Each row is one reply to the upload with the expected message and retryable flag; a 200
        // that is not JSON stays retryable, while an unknown code or success without a data object
        // is a final refusal.
        QTest::newRow("200 garbage") << 200 << QByteArray("<html>") << "发送未确认成功，已保留原记录，可重试或手动发送文件" << true;
        QTest::newRow("200 unknown code") << 200 << QByteArray(R"({"code":12345})") << "服务端拒绝了本次请求，请手动提供本地文件" << false;
        QTest::newRow("200 success without data") << 200 << QByteArray(R"({"code":0,"data":[1]})") << "服务端拒绝了本次请求，请手动提供本地文件" << false;
        // Code 20001 is the signature refusal.
        QTest::newRow("signature refused") << 200 << QByteArray(R"({"code":20001})") << "签名或设备时间校验失败，请检查密钥和系统时间后重试" << true;
        // Code 41506 is a final conflict under status 409, but status 401 decides first and gives
        // the retryable signature message.
        QTest::newRow("id conflict") << 409 << QByteArray(R"({"code":41506})") << "发送编号与内容冲突，已停止发送；请手动提供本地文件" << false;
        QTest::newRow("id conflict 401") << 401 << QByteArray(R"({"code":41506})") << "签名或设备时间校验失败，请检查密钥和系统时间后重试" << true;
        // A refused file size comes both from code 41501 and from status 413 with no body.
        QTest::newRow("file size code") << 400 << QByteArray(R"({"code":41501})") << "服务端拒绝文件大小，请手动提供本地文件" << false;
        QTest::newRow("413") << 413 << QByteArray() << "服务端拒绝文件大小，请手动提供本地文件" << false;
        QTest::newRow("401 other code") << 401 << QByteArray(R"({"code":777})") << "签名或设备时间校验失败，请检查密钥和系统时间后重试" << true;
        // A receipt already expired (expires_at 1000) and an attachment id of 201 characters are
        // both refused, asking to retry the original upload.
        QTest::newRow("expired receipt") << 200 << QByteArray(R"({"code":0,"data":{"attachment_id":"a","expires_at":1000}})")
                                         << "附件回执不完整，请重试原上传" << true;
        QTest::newRow("long attachment id") << 200 << ("{\"code\":0,\"data\":{\"attachment_id\":\"" + QByteArray(201, 'a') + "\",\"expires_at\":0}}")
                                            << "附件回执不完整，请重试原上传" << true;
    }

    void replyTable()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        const QString run = preparedRun();
        m_backend->script(FakeBackend::Reply::raw(status, body, "application/json"));
        auto sender = upload(run);
        QVERIFY(sender->reserve());
        sender->start(bundleOf(run));
        QTRY_VERIFY_WITH_TIMEOUT(!sender->busy(), 60000);
        QTEST(sender->message(), "text");
        QTEST(sender->retryable(), "retryable");
        // Whatever the reply, none of these rows uploads a second time, and the bundle stays on
        // disk.
        QCOMPARE(m_backend->count(FeedbackBackend::uploadPath()), 1);
        QVERIFY(QFile::exists(run + "/send-bundle.zip"));
    }

    // A failed preparation (a damaged session record here) leaves no lock behind.
    void failedPreparationReleasesLocks()
    {
        const QString run = makeRun(m_diagnostics, 1);
        auto sender = upload(run);
        // Built with no dump lookup, the coordinator starts in its dump wait, which has to end
        // before send() does anything.
        CrashSendCoordinator coordinator(run, sender.get(), {}, 10, 0, nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(!coordinator.m_waitingForDump, 60000);
        // session.json is damaged after the wait, so the preparation fails on it.
        writeFile(run + "/session.json", "{damaged");
        coordinator.send();
        QTRY_VERIFY_WITH_TIMEOUT(!coordinator.busy(), 60000);
        QCOMPARE(coordinator.m_error, QStringLiteral("运行记录已损坏"));
        // A helper process can take both diagnostics-wide locks afterwards, so the failed
        // preparation released them.
        for (const char *name : {"/crash-retention.lock", "/send-space.lock"}) {
            LockHolder probe(NOTIFIER_TEST_HELPER, m_diagnostics + name);
            QVERIFY2(probe.locked(), name);
        }
    }

    // The shared fake backend's own check (also behind the standalone program's key option).
    void installedCheckAnswersBadSignatures()
    {
        // A bare FakeBackend with the signature check installed and fixed success replies on both
        // paths.
        FakeBackend backend;
        QVERIFY(backend.start());
        FakeBackend::trustCertificate();
        FeedbackSignatureCheck::install(backend, Key);
        backend.always("POST", "/api/v1/feedback/attachments/upload", FakeBackend::Reply::envelope(QJsonObject{{"attachment_id", "x"}, {"expires_at", 0}}));
        backend.always("POST", "/api/v1/feedback/submit", FakeBackend::Reply::envelope(QJsonObject{{"feedback_id", "f"}}));
        // First a wrong key on run 1, then Key on run 2, each run keeping its own state.
        for (const QByteArray &key : {QByteArray(64, 'b'), Key}) {
            const QString run = preparedRun(key == Key ? 2 : 1);
            auto sender = std::make_unique<FeedbackUpload>(run, m_credentials.get(), &m_network, key);
            sender->setBaseUrl(backend.baseUrl());
            QVERIFY(sender->reserve());
            sender->start(bundleOf(run));
            QTRY_VERIFY_WITH_TIMEOUT(!sender->busy(), 60000);
            if (key == Key)
                QCOMPARE(readJson(run + "/send-state.json").value("stage").toString(), QStringLiteral("submitted"));
            else
                QCOMPARE(sender->message(), QStringLiteral("签名或设备时间校验失败，请检查密钥和系统时间后重试"));
        }
    }

    void auditLogIsCut()
    {
        const QString run = makeRun(m_diagnostics, 1);
        // The log already holds 64513 bytes.
        writeFile(run + "/send-events.jsonl", QByteArray(64513, 'x'));
        // After auditReply the whole log is one short line that parses as a single object, so the
        // old contents were dropped rather than appended to.
        FeedbackUpload::auditReply(run, {{"stage", "submit"}, {"upload_id", "u"}}, 200, -1, "bad trace");
        const QByteArray log = readBytes(run + "/send-events.jsonl");
        QVERIFY(log.size() < 200);
        const QJsonObject line = QJsonDocument::fromJson(log).object();
        QCOMPARE(line.value("code").toInt(), -1);
        // The stage is logged as phase, and the unusable trace id is left out.
        QCOMPARE(line.value("phase").toString(), QStringLiteral("submit"));
        QVERIFY(!line.contains("traceId"));
    }

    void sessionIdentities()
    {
        const QString dataRoot = m_dir.path();
        const QString visitorRun = makeRun(m_diagnostics, 1, {{"signed_in", false}});
        const QString accountRun = makeRun(m_diagnostics, 2, {{"signed_in", true}});
        const QString unknownRun = makeRun(m_diagnostics, 3, {{"signed_in", QJsonValue()}});
        // A run made while signed in, with no stored session: current() errors and never falls
        // back to a visitor.
        FeedbackSession signedOut(dataRoot, m_credentials.get(), &m_network, nullptr, accountRun, {});
        QCOMPARE(signedOut.current().error, QStringLiteral("本次崩溃发生于登录状态，请恢复登录后重试；不会降级为游客发送"));
        // signed_in null counts as a visitor run, with no error.
        FeedbackSession unknownVisitor(dataRoot, m_credentials.get(), &m_network, nullptr, unknownRun, {});
        QVERIFY(unknownVisitor.current().error.isEmpty());
        QVERIFY(unknownVisitor.current().userId.isEmpty());

        SessionStore store(dataRoot, dataRoot, m_credentials.get());
        SessionModel model;
        // Once a session is stored, the account run gets user u1 and the country "os" from the
        // token's "OS".
        QVERIFY(model.restore({{"user_id", "u1"}, {"access_token", QString::fromLatin1(jwt(R"({"country":"OS"})"))},
                               {"refresh_token", "r1"}}));
        QVERIFY(store.save(model));
        FeedbackSession account(dataRoot, m_credentials.get(), &m_network, nullptr, accountRun, {});
        const FeedbackIdentity identity = account.current();
        QVERIFY(identity.error.isEmpty());
        QCOMPARE(identity.country, QByteArray("os"));
        QCOMPARE(identity.userId, QStringLiteral("u1"));
        // A run made signed out stays a visitor even with a stored session.
        FeedbackSession visitor(dataRoot, m_credentials.get(), &m_network, nullptr, visitorRun, {});
        QVERIFY(visitor.current().userId.isEmpty());

        // current() reads the store each time: a token with country US gives the region error, and
        // a token not shaped like a JWT falls back to country "cn".
        model.updateTokens(QString::fromLatin1(jwt(R"({"country":"US"})")), "r1");
        QVERIFY(store.save(model));
        QCOMPARE(account.current().error, QStringLiteral("登录凭据缺少有效区域信息，请恢复登录后重试"));
        model.updateTokens("opaque-token", "r1");
        QVERIFY(store.save(model));
        QCOMPARE(account.current().country, QByteArray("cn"));
    }

    void sessionRefreshWritesBackOnlyWhenUnchanged()
    {
        const QString dataRoot = m_dir.path();
        const QString run = makeRun(m_diagnostics, 1, {{"signed_in", true}});
        SessionStore store(dataRoot, dataRoot, m_credentials.get());
        SessionModel model;
        QVERIFY(model.restore({{"user_id", "u1"}, {"access_token", "a1"}, {"refresh_token", "r1"}}));
        QVERIFY(store.save(model));

        FakeBackend &backend = m_backend->backend();
        auto tokens = [](const char *access, const char *refresh) {
            return FakeBackend::Reply::envelope(QJsonObject{{"access_token", access}, {"refresh_token", refresh},
                                                            {"access_token_expires_at", 10}, {"refresh_token_expires_at", 20}});
        };
        // The first refresh reply is delayed 300 ms and the second answers at once.
        backend.script("POST", "/api/v1/auth/refresh", tokens("a-notifier", "r-notifier").delayed(300));
        backend.script("POST", "/api/v1/auth/refresh", tokens("a-new", "r-new"));
        // The main program stores refreshed tokens of its own while the first refresh is out.
        bool mainRefreshed = false;
        // On the first request the backend sees, the stored session gets its own new tokens;
        // mainRefreshed keeps that to one time.
        connect(&backend, &FakeBackend::requestReceived, this, [&](const FakeBackend::Request &) {
            if (mainRefreshed)
                return;
            mainRefreshed = true;
            model.updateTokens("a-main", "r-main");
            QVERIFY(store.save(model));
        });

        FeedbackSession session(dataRoot, m_credentials.get(), &m_network, nullptr, run, {});
        session.setBaseUrlOverride(m_backend->baseUrl());
        std::optional<bool> first;
        std::optional<bool> second;
        session.refresh([&](bool ok) { first = ok; });
        session.refresh([&](bool ok) { second = ok; });
        // A second refresh while one is out fails at once, before the event loop runs.
        QCOMPARE(second, std::optional<bool>(false)); // one refresh at a time
        QTRY_VERIFY_WITH_TIMEOUT(first.has_value(), 60000);
        QVERIFY(*first);
        SessionModel reloaded;
        QVERIFY(store.load(&reloaded));
        // The notifier's refresh succeeded but left the store alone, since the store changed while
        // it was out.
        QCOMPARE(reloaded.accessToken(), QStringLiteral("a-main")); // theirs win

        std::optional<bool> third;
        // The third refresh starts from the stored r-main and, with the store unchanged meanwhile,
        // writes its tokens back.
        session.refresh([&](bool ok) { third = ok; });
        QTRY_VERIFY_WITH_TIMEOUT(third.has_value(), 60000);
        QVERIFY(*third);
        QVERIFY(store.load(&reloaded));
        QCOMPARE(reloaded.accessToken(), QStringLiteral("a-new"));
        QCOMPARE(reloaded.refreshToken(), QStringLiteral("r-new"));
        // Only two refreshes reached the backend; the refused second one never did.
        const auto refreshes = backend.requests("POST", "/api/v1/auth/refresh");
        QCOMPARE(refreshes.size(), 2);
        QCOMPARE(refreshes.at(0).json().value("refresh_token").toString(), QStringLiteral("r1"));
        QCOMPARE(refreshes.at(1).json().value("refresh_token").toString(), QStringLiteral("r-main"));
    }

    // The notifier settles its data root as the main program does, and with it the rule: a
    // token refresh during a send never saves session.json through a qt_client/ linked out of
    // the data root; the user's own file there keeps its bytes.
    void sessionRefreshNeverWritesThroughLinkedClientFolder()
    {
        const QString run = makeRun(m_diagnostics, 1, {{"signed_in", true}});
        // settledModeArguments settles the data root from manual-mode arguments; the data root is
        // taken as two folders above the second settled argument, and the guard lifts the write
        // confinement when the test ends.
        const QStringList settled = settledModeArguments({QStringLiteral("--manual"), run});
        const auto unsettle = qScopeGuard([] { pawsel::confineWritesToDataRoot({}); });
        const QString dataRoot = QDir::cleanPath(settled.at(1) + "/../..");
        {
            SessionStore store(dataRoot, dataRoot, m_credentials.get());
            SessionModel model;
            QVERIFY(model.restore({{"user_id", "u1"}, {"access_token", "a1"}, {"refresh_token", "r1"}}));
            QVERIFY(store.save(model));
        }
        // qt_client is moved beside the temporary folder and replaced by a symbolic link to it, so
        // the session file lives outside the data root.
        const QString outside = m_dir.path() + "/../" + QFileInfo(m_dir.path()).fileName() + "-outside";
        QDir(outside).removeRecursively();
        QVERIFY(QDir().rename(dataRoot + "/qt_client", outside));
        QVERIFY(QFile::link(outside, dataRoot + "/qt_client"));
        const auto removeOutside = qScopeGuard([outside] { QDir(outside).removeRecursively(); });
        // The file a save would put in place holds the same bytes: the entry itself shows a write.
        const auto entry = [&outside] { return fileEntry(outside + "/session.json"); };
        const QByteArray before = entry();
        // The session file must be present for its unchanged entry to mean anything.
        QVERIFY(before != "absent");

        FakeBackend &backend = m_backend->backend();
        backend.script("POST", "/api/v1/auth/refresh",
                       FakeBackend::Reply::envelope(QJsonObject{{"access_token", "a-new"}, {"refresh_token", "r-new"},
                                                                {"access_token_expires_at", 10},
                                                                {"refresh_token_expires_at", 20}}));
        FeedbackSession session(dataRoot, m_credentials.get(), &m_network, nullptr, run, {});
        session.setBaseUrlOverride(m_backend->baseUrl());
        std::optional<bool> refreshed;
        session.refresh([&](bool ok) { refreshed = ok; });
        QTRY_VERIFY_WITH_TIMEOUT(refreshed.has_value(), 60000);
        QCOMPARE(backend.requests("POST", "/api/v1/auth/refresh").size(), 1);
        // The entry is unchanged, and the linked folder holds nothing but session.json, so no
        // other file was left there either.
        QCOMPARE(entry(), before);
        QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"session.json"});
        // The refresh itself succeeded: the send goes on with the new tokens, held in memory, and
        // the identity tells where they could not be saved.
        QVERIFY(*refreshed);
        const FeedbackIdentity identity = session.current();
        QVERIFY(identity.error.isEmpty());
        // current() uses the refreshed tokens held in memory, and its notice names the folder they
        // could not be saved to.
        QCOMPARE(identity.authorization, QByteArray("Bearer a-new"));
        QCOMPARE(identity.notice, QStringLiteral("登录状态已恢复，但无法保存到：") + dataRoot + "/qt_client");
        // The next refresh starts from the held tokens, which the backend knows now.
        backend.script("POST", "/api/v1/auth/refresh",
                       FakeBackend::Reply::envelope(QJsonObject{{"access_token", "a-third"}, {"refresh_token", "r-third"}}));
        refreshed.reset();
        session.refresh([&](bool ok) { refreshed = ok; });
        QTRY_VERIFY_WITH_TIMEOUT(refreshed.has_value(), 60000);
        QVERIFY(*refreshed);
        // The next refresh sends the held r-new, and its tokens are held again while the file
        // stays untouched.
        QCOMPARE(backend.requests("POST", "/api/v1/auth/refresh").last().json().value("refresh_token").toString(),
                 QStringLiteral("r-new"));
        QCOMPARE(session.current().authorization, QByteArray("Bearer a-third"));
        QCOMPARE(entry(), before);
        // Tokens stored by someone else (the main program signing in again) win over the held ones.
        QVERIFY(QFile::remove(dataRoot + "/qt_client"));
        QVERIFY(QDir().rename(outside, dataRoot + "/qt_client"));
        {
            SessionStore store(dataRoot, dataRoot, m_credentials.get());
            SessionModel model;
            QVERIFY(model.restore({{"user_id", "u1"}, {"access_token", "a-main"}, {"refresh_token", "r-main"}}));
            QVERIFY(store.save(model));
        }
        const FeedbackIdentity replaced = session.current();
        // The stored tokens replace the held ones and the notice is gone.
        QCOMPARE(replaced.authorization, QByteArray("Bearer a-main"));
        QVERIFY(replaced.notice.isEmpty());
    }

    // Where the credential store refuses the refreshed tokens, the notice gives its reason and
    // does not blame the session's folder, which is fine.
    void sessionRefreshThatTheCredentialStoreRefusesSaysWhy()
    {
        // Forwards to a volatile store, but once refuse is set every write fails with a reason put
        // in error.
        struct RefusingStore final : CredentialStore
        {
            std::unique_ptr<CredentialStore> inner = CredentialStore::createVolatile();
            bool refuse = false;
            bool write(const QString &key, const QByteArray &value, QString *error) override
            {
                if (!refuse)
                    return inner->write(key, value, error);
                if (error)
                    *error = QStringLiteral("安全存储拒绝写入");
                return false;
            }
            QByteArray read(const QString &key, QString *error) override { return inner->read(key, error); }
            bool remove(const QString &key, QString *error) override { return inner->remove(key, error); }
        } credentials;
        const QString dataRoot = m_dir.path();
        const QString run = makeRun(m_diagnostics, 1, {{"signed_in", true}});
        {
            SessionStore store(dataRoot, dataRoot, &credentials);
            SessionModel model;
            QVERIFY(model.restore({{"user_id", "u1"}, {"access_token", "a1"}, {"refresh_token", "r1"}}));
            QVERIFY(store.save(model));
        }
        // Set only after the session is stored, so only the refresh's save is refused.
        credentials.refuse = true;
        m_backend->backend().script("POST", "/api/v1/auth/refresh",
                                    FakeBackend::Reply::envelope(QJsonObject{{"access_token", "a-new"},
                                                                             {"refresh_token", "r-new"}}));
        FeedbackSession session(dataRoot, &credentials, &m_network, nullptr, run, {});
        session.setBaseUrlOverride(m_backend->baseUrl());
        std::optional<bool> refreshed;
        session.refresh([&](bool ok) { refreshed = ok; });
        QTRY_VERIFY_WITH_TIMEOUT(refreshed.has_value(), 60000);
        QVERIFY(*refreshed);
        const FeedbackIdentity identity = session.current();
        QCOMPARE(identity.authorization, QByteArray("Bearer a-new"));
        // The notice quotes the store's reason.
        QCOMPARE(identity.notice, QStringLiteral("登录状态已恢复，但无法保存：安全存储拒绝写入"));
    }

    void coordinatorPreparesAndSends()
    {
        const QString run = makeRun(m_diagnostics, 1);
        writeFile(run + "/part-000001.log", "line\n");
        // notice.json says the exit was observed 20 s ago.
        writeJson(run + "/notice.json", {{"exit_observed_at", double(QDateTime::currentMSecsSinceEpoch() - 20000)}});
        auto sender = upload(run);
        int lookups = 0;
        // The dump lookup finds nothing each time and counts its calls.
        CrashSendCoordinator coordinator(run, sender.get(), [&lookups] {
            ++lookups;
            return QString();
        }, 50, 30000, nullptr);
        coordinator.send(); // during the wait: nothing
        QVERIFY(!coordinator.busy());
        QTRY_VERIFY_WITH_TIMEOUT(!coordinator.m_waitingForDump, 60000);
        // After the wait ends without a dump, the status offers sending the run's logs.
        QCOMPARE(coordinator.m_status, QStringLiteral("暂未获取到崩溃转储，可以发送运行日志"));
        QSignalSpy receipt(sender.get(), &FeedbackUpload::receiptSaved);
        coordinator.send();
        // send() now starts a job at once, so busy() is true before the receipt arrives.
        QVERIFY(coordinator.busy());
        QTRY_COMPARE_WITH_TIMEOUT(receipt.size(), 1, 60000);
        // By the time of the receipt the lookup has run at least twice.
        QVERIFY(lookups >= 2);
        QCOMPARE(readJson(run + "/send-state.json").value("stage").toString(), QStringLiteral("submitted"));
    }

    void coordinatorRefusals()
    {
        const QString run = makeRun(m_diagnostics, 1);
        auto sender = upload(run);
        {
            CrashSendCoordinator coordinator(run, sender.get(), {}, 10, 0, nullptr);
            QTRY_VERIFY_WITH_TIMEOUT(!coordinator.m_waitingForDump, 60000);
            // An orphan send-bundle.zip makes send() refuse at once and ask for a manual send
            // instead of making a new id.
            writeFile(run + "/send-bundle.zip", "orphan");
            coordinator.send();
            QCOMPARE(coordinator.m_error, QStringLiteral("存在未确认状态的诊断包，请手动发送，不重新生成编号"));
            QFile::remove(run + "/send-bundle.zip");
            // With send-space.lock held by a helper, the preparation ends with the error that the
            // files are in use by another task.
            LockHolder space(NOTIFIER_TEST_HELPER, m_diagnostics + "/send-space.lock");
            QVERIFY(space.locked());
            coordinator.send();
            QTRY_VERIFY_WITH_TIMEOUT(!coordinator.busy(), 60000);
            QCOMPARE(coordinator.m_error, QStringLiteral("诊断文件正在被其他任务使用，请稍后重试"));
        }
        auto second = upload(makeRun(m_diagnostics, 2));
        CrashSendCoordinator failing(m_diagnostics + "/" + runName(2), second.get(), {}, 10, 0, nullptr);
        // The worker launcher throws std::system_error: the error appears once the dump wait ends,
        // without any send(), and the coordinator is left idle.
        failing.m_launchWorker = [](CrashSendCoordinator::Job) -> std::thread {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        };
        QTRY_VERIFY_WITH_TIMEOUT(!failing.m_waitingForDump, 60000);
        QCOMPARE(failing.m_error, QStringLiteral("暂时无法启动诊断任务，请稍后重试，也可查看本地文件"));
        QVERIFY(!failing.busy());
    }
};

QTEST_GUILESS_MAIN(TestFeedback)
#include "tst_feedback.moc"
