/*
 * Sends one crash run's diagnostic bundle in two signed HTTPS stages: a multipart upload of
 * send-bundle.zip, then a JSON submit naming the attachment id the upload returned. Progress lives
 * in send-state.json in the run directory, so a restart resumes with the same upload id, frozen
 * submit body, owner and retry deadline rather than making new ones. start and reuploadAttachment
 * pass the gates reserve, load, checkIdentity and identity before calling request, which signs and
 * posts. finished sorts each reply into success, retry, token refresh or stop, and handleSuccess
 * moves from upload to submit. Outcomes end in fail or stopWith, which set m_busy, m_retryable and
 * m_message and emit changed.
 */
#include <notifier/FeedbackUpload.h>

#include <notifier/FeedbackSigner.h>
#include <notifier/NotifierFiles.h>

#include <foundation/CredentialStore.h>
#include <foundation/DataRootPaths.h>
#include <foundation/ProcessLockFile.h>
#include <services/ApiClient.h>
#include <services/EndpointEnvironment.h>
#include <telemetry/NetworkObservation.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUuid>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace notifier_files;

namespace {

// User-facing messages reused by several outcomes; SentText is also shown at construction when the
// stored state already holds a feedback_id.
const QString SentText = QStringLiteral("诊断日志已发送，可关闭本窗口");
const QString SignatureText = QStringLiteral("签名或设备时间校验失败，请检查密钥和系统时间后重试");
const QString UnconfirmedText = QStringLiteral("发送未确认成功，已保留原记录，可重试或手动发送文件");
const QString RefusedText = QStringLiteral("服务端拒绝了本次请求，请手动提供本地文件");
const QString FileSizeText = QStringLiteral("服务端拒绝文件大小，请手动提供本地文件");
const QString SignInText = QStringLiteral("登录状态已失效，请在应用中登录原账号后重试");
// Fed to uploadHash, so the signed hash depends on it; the multipart header sets the same file
// name as a literal.
const QString AttachmentFileName = QStringLiteral("diagnostic.zip");

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// QUuid::fromString gives a null id for unparseable text, so only well-formed, non-nil UUIDs pass.
bool validUuid(const QString &text)
{
    const QUuid id = QUuid::fromString(text);
    return !id.isNull();
}

// A JSON number read as a 64-bit integer with range checks; fallback for anything else.
qint64 integerOf(const QJsonValue &value, qint64 fallback)
{
    if (!value.isDouble())
        return fallback;
    const double number = value.toDouble();
    // 9.2e18 sits just inside qint64's range of about ±9.22e18, so the cast cannot overflow; a
    // fractional value is truncated toward zero.
    if (!std::isfinite(number) || number < -9.2e18 || number > 9.2e18)
        return fallback;
    return qint64(number);
}

// Non-strings, empty strings and ids over 200 UTF-16 units become empty, which handleSuccess
// treats as an incomplete receipt.
QString boundedId(const QJsonValue &value)
{
    const QString text = value.toString();
    return value.isString() && !text.isEmpty() && text.size() <= 200 ? text : QString();
}

} // namespace

QUrl FeedbackUpload::defaultBaseUrl()
{
    const EndpointEnvironment environment = EndpointEnvironment::fromEnvironment();
    // A backend URL from the environment wins over the build default.
    return environment.backendUrl.isEmpty() ? BackendBuildPolicy::baseUrl() : environment.backendUrl;
}

FeedbackUpload::FeedbackUpload(const QString &runDirectory, CredentialStore *credentials, QNetworkAccessManager *network,
                               const QByteArray &signingKeyHex, QObject *parent)
    : QObject(parent)
    , m_runDir(runPath(runDirectory))
    , m_credentials(credentials)
    , m_network(network)
    , m_signingKeyHex(signingKeyHex)
    , m_baseUrl(defaultBaseUrl())
{
    // Single-shot, so each retry arms it explicitly; precise, so long waits are not coarsened.
    m_retryTimer.setSingleShot(true);
    m_retryTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_retryTimer, &QTimer::timeout, this, &FeedbackUpload::request);
    // Stored state is adopted only when schema, environment and run name match; otherwise m_state
    // stays empty and load reports the mismatch when a send starts.
    const QJsonObject stored = object(m_runDir + QStringLiteral("/send-state.json"));
    if (stored.value(QLatin1String("schema")).toDouble() == 1
        && stored.value(QLatin1String("environment")).toString() == QLatin1String("production")
        && stored.value(QLatin1String("run")).toString() == runName()) {
        m_state = stored;
        if (!m_state.value(QLatin1String("feedback_id")).toString().isEmpty())
            m_message = SentText;
    }
}

FeedbackUpload::~FeedbackUpload()
{
    cancel();
}

QString FeedbackUpload::runName() const
{
    // The run's last path component, recorded in the state to tie the record to this run.
    return QFileInfo(m_runDir).fileName();
}

QString FeedbackUpload::diagnosticsDirectory() const
{
    // The parent of the run directory; the visitor lock and credential key derive from it, so runs
    // under the same root share one visitor id.
    return QFileInfo(m_runDir).absolutePath();
}

bool FeedbackUpload::configured() const
{
    return FeedbackSigner::validKey(m_signingKeyHex);
}

void FeedbackUpload::setIdentityProvider(IdentityProvider provider, TokenRefresher refresher)
{
    m_identityProvider = std::move(provider);
    m_refreshTokens = std::move(refresher);
}

// Every stop path goes through here, so a failure always leaves the object idle with a message and
// a retryable flag.
void FeedbackUpload::fail(const QString &text, bool retryable)
{
    m_busy = false;
    m_retryable = retryable;
    m_message = text;
    emit changed();
}

void FeedbackUpload::stopWith(const QString &text, bool retryable)
{
    fail(text, retryable);
}

QJsonObject FeedbackUpload::object(const QString &path)
{
    return readBoundedJson(path, MaxEvidenceBytes);
}

// Atomic replace; on failure logs the stage, file error and errno and returns false, leaving the
// caller to decide how to fail.
bool FeedbackUpload::writeState(const QString &path, const QByteArray &bytes)
{
    int fileError = 0;
    const WriteFailure failure = writeFileAtomically(path, bytes, &fileError);
    if (failure == WriteFailure::None)
        return true;
    qWarning("event=feedback_state_write_failed stage=%s file_error=%d native_error=%lu", stageName(failure), fileError,
             static_cast<unsigned long>(errno));
    return false;
}

void FeedbackUpload::auditReply(const QString &runDirectory, const QJsonObject &record, int httpStatus, int code,
                                const QString &traceId)
{
    // A traceId is logged only if it matches this pattern, so arbitrary server text never lands in
    // the log.
    static const QRegularExpression tracePattern(QStringLiteral("^[a-zA-Z0-9_-]{1,128}$"));
    // One JSON line per reply; the operation field is the first 12 hex characters of the upload
    // id's hash, not the id itself.
    QJsonObject line{
        {QStringLiteral("time"), double(nowMs())},
        {QStringLiteral("http"), httpStatus},
        {QStringLiteral("code"), code},
        {QStringLiteral("phase"),
         record.value(QLatin1String("stage")).toString() == QLatin1String("submit") ? QStringLiteral("submit")
                                                                                     : QStringLiteral("upload")},
        {QStringLiteral("operation"),
         QString::fromLatin1(FeedbackSigner::sha256(record.value(QLatin1String("upload_id")).toString().toUtf8()).left(12))}};
    if (tracePattern.match(traceId).hasMatch())
        line.insert(QStringLiteral("traceId"), traceId);
    const QByteArray bytes = compact(line) + '\n';
    const QString path = runDirectory + QStringLiteral("/send-events.jsonl");
    // Audit failures only print to stderr and never change the send flow.
    auto failed = [] { std::fputs("Crash upload audit write failed.\n", stderr); };
    // Refuses a symlinked log or run directory; O_NOFOLLOW also refuses a link at the final
    // component when opening.
    if (isSymLink(path) || isSymLink(runDirectory))
        return failed();
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return failed();
    struct stat info {};
    // The target must be a regular file that inPlaceWriteRefusal does not refuse, and its mode is
    // reset to 0600 even if it already existed with wider permissions.
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && pawsel::inPlaceWriteRefusal(fd, path).isEmpty()
              && ::fchmod(fd, 0600) == 0;
    // Kept near 64 KiB: a full log starts over before the next line.
    if (ok && info.st_size > AuditLimitBytes)
        ok = ::ftruncate(fd, 0) == 0;
    if (ok)
        ok = ::write(fd, bytes.constData(), size_t(bytes.size())) == ssize_t(bytes.size());
    // Flushed to disk before closing so the line survives a crash right after the reply.
    if (ok)
        ok = ::fsync(fd) == 0;
    ::close(fd);
    if (!ok)
        failed();
}

bool FeedbackUpload::reserve()
{
    // Gates in order: cancelled, closed by the user (silent, no message), expired marker
    // (permanent), missing key, identity, and finally the cross-process send lock.
    if (m_cancelled)
        return false;
    if (entryExists(m_runDir + QStringLiteral("/notice.closed")))
        return false;
    if (entryExists(m_runDir + QStringLiteral("/send.expired"))) {
        fail(QStringLiteral("发送记录已过期，请手动提供本地文件"), false);
        return false;
    }
    if (!configured()) {
        fail(QStringLiteral("未配置日志发送密钥，可查看本地文件并手动发送"), false);
        return false;
    }
    if (!checkIdentity())
        return false;
    // The old lock is released before a new one is made, so a second reserve by the same object
    // does not contend with its own lock; the lock stays held in m_sendLock until the next reserve
    // or destruction.
    m_sendLock.reset();
    m_sendLock = std::make_unique<ProcessLockFile>(m_runDir + QStringLiteral("/send.lock"));
    if (m_sendLock->tryLock())
        return true;
    m_sendLock.reset();
    // Another process holds send.lock; this is retryable because that holder may finish.
    fail(QStringLiteral("另一个窗口正在处理本次诊断日志"), true);
    return false;
}

bool FeedbackUpload::checkIdentity()
{
    // The provider is asked on every call, so a refreshed token is used by the next request.
    m_identity = m_identityProvider ? m_identityProvider() : FeedbackIdentity();
    if (!m_identity.error.isEmpty()) {
        fail(m_identity.error, true);
        return false;
    }
    const bool regionOk = m_identity.country == "cn" || m_identity.country == "os";
    // Authorization and user id must be both present or both absent.
    if (!regionOk || m_identity.authorization.isEmpty() != m_identity.userId.isEmpty()) {
        fail(QStringLiteral("上报身份无效，请恢复原账号登录后重试"), true);
        return false;
    }
    // Owner hash is sha256 of userId, newline, country; user "42" in "cn" hashes "42\ncn".
    const QByteArray owner = FeedbackSigner::sha256(m_identity.userId.toUtf8() + '\n' + m_identity.country);
    const QByteArray recorded = m_state.value(QLatin1String("owner_hash")).toString().toLatin1();
    // The owner must match any hash held from an earlier call and any recorded in the state; a
    // state with no recorded owner may be continued only by an anonymous identity.
    const bool accepted = (m_ownerHash.isEmpty() || m_ownerHash == owner) && (recorded.isEmpty() || recorded == owner)
        && (m_state.isEmpty() || !recorded.isEmpty() || m_identity.userId.isEmpty());
    if (!accepted) {
        fail(QStringLiteral("上报身份已变化，不能复用原身份的日志和附件；请恢复原身份后重试"), true);
        return false;
    }
    m_ownerHash = owner;
    return true;
}

bool FeedbackUpload::identity()
{
    const QString diagnostics = diagnosticsDirectory();
    // Serialises visitor creation between processes sharing the diagnostics root.
    ProcessLockFile visitorLock(diagnostics + QStringLiteral("/feedback-visitor.lock"));
    if (!visitorLock.tryLock()) {
        fail(QStringLiteral("访客凭证正在初始化，请稍后重试"), true);
        return false;
    }
    const QString key =
        QStringLiteral("feedback-visitor-v1/") + QString::fromLatin1(FeedbackSigner::sha256(diagnostics.toUtf8()));
    // An existing record must name the same credential key, or its attachments belong to another
    // visitor.
    if (!m_state.isEmpty() && m_state.value(QLatin1String("credential_ref")).toString() != key) {
        fail(QStringLiteral("原访客身份不可用，不能继续使用旧附件"), false);
        return false;
    }
    QString readError;
    m_visitorId = m_credentials ? m_credentials->read(key, &readError) : QByteArray();
    if (!m_credentials)
        readError = QStringLiteral("no credential store");
    if (!readError.isEmpty()) {
        fail(QStringLiteral("无法读取安全凭证，请手动提供本地文件"), false);
        return false;
    }
    // A new visitor id is created only when both the credential and the state are empty; a stored
    // state with a missing credential falls through and fails below.
    if (m_visitorId.isEmpty() && m_state.isEmpty()) {
        const QByteArray random = FeedbackSigner::randomBytes(32);
        m_visitorId = random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        QString writeError;
        if (random.size() != 32 || !FeedbackSigner::validVisitor(m_visitorId)
            || !m_credentials->write(key, m_visitorId, &writeError)) {
            m_visitorId.clear();
            fail(QStringLiteral("无法安全保存访客凭证，未发送日志"), false);
            return false;
        }
    }
    if (!FeedbackSigner::validVisitor(m_visitorId)
        || (!m_state.isEmpty()
            && m_state.value(QLatin1String("identity_hash")).toString().toLatin1() != FeedbackSigner::sha256(m_visitorId))) {
        fail(QStringLiteral("访客凭证丢失或改变，不能继续旧发送操作"), false);
        return false;
    }
    // The fresh record is not saved here; start saves it once the bundle hash is added.
    if (m_state.isEmpty()) {
        m_state = QJsonObject{{QStringLiteral("schema"), 1},
                              {QStringLiteral("environment"), QStringLiteral("production")},
                              {QStringLiteral("run"), runName()},
                              {QStringLiteral("created_at"), double(nowMs())},
                              {QStringLiteral("credential_ref"), key},
                              {QStringLiteral("identity_hash"), QString::fromLatin1(FeedbackSigner::sha256(m_visitorId))},
                              {QStringLiteral("upload_id"), newUuid()},
                              {QStringLiteral("stage"), QStringLiteral("upload")}};
    }
    return true;
}

bool FeedbackUpload::load()
{
    const QString path = m_runDir + QStringLiteral("/send-state.json");
    // No file means a fresh send: m_state is cleared so identity creates a new record.
    if (!entryExists(path)) {
        m_state = {};
        return true;
    }
    m_state = object(path);
    if (m_state.value(QLatin1String("schema")).toDouble() != 1
        || m_state.value(QLatin1String("environment")).toString() != QLatin1String("production")
        || m_state.value(QLatin1String("run")).toString() != runName()
        || !validUuid(m_state.value(QLatin1String("upload_id")).toString())) {
        fail(QStringLiteral("发送记录损坏或环境不匹配，已停止发送，请手动提供本地文件"), false);
        return false;
    }
    // 604800000 ms is seven days; a missing or non-numeric created_at reads as 0 and is also
    // refused.
    if (integerOf(m_state.value(QLatin1String("created_at")), 0) < nowMs() - 604800000) {
        fail(QStringLiteral("发送记录已过保留期限，请手动提供本地文件"), false);
        return false;
    }
    return true;
}

bool FeedbackUpload::save()
{
    if (writeState(m_runDir + QStringLiteral("/send-state.json"), compact(m_state)))
        return true;
    fail(QStringLiteral("无法保存发送记录，已停止发送；请检查磁盘或手动提供文件"), false);
    return false;
}

bool FeedbackUpload::validBundle() const
{
    const QString path = m_runDir + QStringLiteral("/send-bundle.zip");
    const qint64 bytes = integerOf(m_state.value(QLatin1String("bytes")), 0);
    // Size and length checks run before hashing, so a mismatched file is refused without reading
    // it.
    if (isSymLink(path) || bytes <= 0 || bytes > MaxBundleBytes)
        return false;
    if (QFileInfo(path).size() != bytes)
        return false;
    qint64 hashed = 0;
    const QByteArray hash = sha256OfFile(path, &hashed);
    // The streamed hash must cover exactly the recorded byte count and equal the recorded hash.
    return !hash.isEmpty() && hashed == bytes && hash == m_state.value(QLatin1String("hash")).toString().toLatin1();
}

void FeedbackUpload::cancel()
{
    m_busy = false;
    // Once set, reserve, request, finished and the refresh callback all return early.
    m_cancelled = true;
    m_retryTimer.stop();
    if (QNetworkReply *reply = m_reply.data()) {
        // Disconnected before abort so the abort's finished signal never reaches finished.
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        reply->deleteLater();
    }
    m_reply = nullptr;
}

bool FeedbackUpload::closeByUser()
{
    cancel();
    // reserve checks this marker, so later starts for this run stop silently.
    return writeState(m_runDir + QStringLiteral("/notice.closed"), QByteArrayLiteral("user_closed\n"));
}

void FeedbackUpload::start(const DiagnosticBundleBuilder::Result &result)
{
    if (m_busy || !reserve() || !load())
        return;
    // Already submitted: only the sent message is shown.
    if (!m_state.value(QLatin1String("feedback_id")).toString().isEmpty()) {
        m_message = SentText;
        emit changed();
        return;
    }
    // A resumed record must still match the bundle on disk before anything else runs.
    if (!m_state.isEmpty() && !validBundle()) {
        fail(QStringLiteral("原诊断包丢失或改变，不能重新创建发送编号"), false);
        return;
    }
    if (!checkIdentity() || !identity())
        return;
    m_state.insert(QStringLiteral("owner_hash"), QString::fromLatin1(m_ownerHash));
    // First send: the builder's result must be this run's bundle without error; its hash, size and
    // omissions are recorded, checked against the file and saved, which freezes what later retries
    // may send.
    if (!m_state.contains(QLatin1String("hash"))) {
        if (result.path != m_runDir + QStringLiteral("/send-bundle.zip") || !result.error.isEmpty()) {
            fail(QStringLiteral("尚未生成有效诊断包"), false);
            return;
        }
        m_state.insert(QStringLiteral("hash"), QString::fromLatin1(result.sha256));
        m_state.insert(QStringLiteral("bytes"), double(result.bytes));
        m_state.insert(QStringLiteral("omissions"), QJsonArray::fromStringList(result.omissions));
        if (!validBundle()) {
            fail(QStringLiteral("诊断包校验失败"), false);
            return;
        }
        if (!save())
            return;
    }
    // Set by a 41504 reply; only reuploadAttachment clears it.
    if (m_state.value(QLatin1String("attachment_invalid")) == QJsonValue(true)) {
        fail(QStringLiteral("附件不可用，请点击重新上传"), false);
        return;
    }
    // A new start resets the single token refresh and the retry count.
    m_authRefreshTried = false;
    m_attempts = 0;
    request();
}

QByteArray FeedbackUpload::submitBody()
{
    const QJsonObject session = object(m_runDir + QStringLiteral("/session.json"));
    QJsonObject clientInfo{{QStringLiteral("platform"), QStringLiteral("windows")}};
    const QString appVersion = session.value(QLatin1String("app_version")).toString();
    const QString os = session.value(QLatin1String("os")).toString();
    // toUcs4 counts code points, so the limits are 50 and 200 characters, not UTF-16 units; longer
    // or missing values are omitted.
    if (!appVersion.isEmpty() && appVersion.toUcs4().size() <= 50)
        clientInfo.insert(QStringLiteral("app_version"), appVersion);
    if (!os.isEmpty() && os.toUcs4().size() <= 200)
        clientInfo.insert(QStringLiteral("os_version"), os);
    const QString requestId = newUuid();
    // A new request_id per body; request stores the body and its hash so retries resend identical
    // bytes.
    m_state.insert(QStringLiteral("request_id"), requestId);
    return compact(QJsonObject{
        {QStringLiteral("attachment_ids"), QJsonArray{m_state.value(QLatin1String("attachment_id")).toString()}},
        {QStringLiteral("client_info"), clientInfo},
        {QStringLiteral("content"), QStringLiteral("应用意外退出，用户主动发送本次诊断信息。")},
        {QStringLiteral("request_id"), requestId},
        {QStringLiteral("source"), QStringLiteral("crash_dialog")}});
}

void FeedbackUpload::request()
{
    if (m_cancelled || !checkIdentity())
        return;
    // A recorded wait, possibly from an earlier process, is honoured first; the timer is clamped
    // to int range, about 24.8 days, and calls request again.
    const qint64 retryAfter = integerOf(m_state.value(QLatin1String("retry_after")), 0);
    if (retryAfter > nowMs()) {
        m_busy = true;
        m_retryable = false;
        m_message = QStringLiteral("请求受限，等待后重试（保留原发送编号）");
        emit changed();
        m_retryTimer.start(int(std::min<qint64>(retryAfter - nowMs(), 2147483647)));
        return;
    }
    if (!validBundle()) {
        fail(QStringLiteral("原诊断包丢失或被修改，停止发送"), false);
        return;
    }
    // No attachment id yet means the upload stage; once one is recorded, the submit stage.
    const bool submit = !m_state.value(QLatin1String("attachment_id")).toString().isEmpty();
    QByteArray body;
    if (submit) {
        // The body is built once and then frozen; each later attempt re-checks that request_id is
        // a UUID, that the body parses, that its request_id and attachment_ids agree with the
        // state, and that its hash matches.
        if (m_state.value(QLatin1String("body")).toString().isEmpty()) {
            const QByteArray built = submitBody();
            m_state.insert(QStringLiteral("body"), QString::fromUtf8(built));
            m_state.insert(QStringLiteral("body_hash"), QString::fromLatin1(FeedbackSigner::sha256(built)));
        }
        body = m_state.value(QLatin1String("body")).toString().toUtf8();
        QJsonParseError error {};
        const QJsonDocument parsed = QJsonDocument::fromJson(body, &error);
        const QString requestId = m_state.value(QLatin1String("request_id")).toString();
        const bool intact = validUuid(requestId) && error.error == QJsonParseError::NoError && parsed.isObject()
            && parsed.object().value(QLatin1String("request_id")).toString() == requestId
            && parsed.object().value(QLatin1String("attachment_ids"))
                == QJsonValue(QJsonArray{m_state.value(QLatin1String("attachment_id")).toString()})
            && m_state.value(QLatin1String("body_hash")).toString().toLatin1() == FeedbackSigner::sha256(body);
        if (!intact) {
            fail(QStringLiteral("已冻结的反馈正文损坏，停止发送"), false);
            return;
        }
    }
    // Stage saved before sending so a restart and handleSuccess know which phase the reply belongs
    // to.
    m_state.insert(QStringLiteral("stage"), submit ? QStringLiteral("submit") : QStringLiteral("upload"));
    if (!save())
        return;

    const QString path = submit ? FeedbackSigner::submitPath() : FeedbackSigner::uploadPath();
    // Submit signs the hash of the JSON bytes; upload signs uploadHash of upload id, file name and
    // bundle hash, binding the archive without hashing multipart bytes.
    const QByteArray bodyHash = submit
        ? FeedbackSigner::sha256(body)
        : FeedbackSigner::uploadHash(m_state.value(QLatin1String("upload_id")).toString(), AttachmentFileName,
                                     m_state.value(QLatin1String("hash")).toString().toLatin1());
    const QByteArray signature =
        FeedbackSigner::sign(m_signingKeyHex, m_visitorId, path, bodyHash, m_identity.country, m_identity.authorization);
    if (signature.isEmpty()) {
        fail(QStringLiteral("无法生成请求签名，未发送日志"), false);
        return;
    }
    QUrl url = m_baseUrl;
    url.setPath(path);
    // Only an absolute https URL with a host and no query or fragment; the path is replaced by the
    // signer's path so the requested path equals the signed one.
    if (url.scheme() != QLatin1String("https") || url.hasQuery() || url.hasFragment() || url.host().isEmpty()) {
        fail(QStringLiteral("发送地址配置错误"), false);
        return;
    }
    m_busy = true;
    m_retryable = false;
    m_message = submit ? QStringLiteral("正在提交反馈") : QStringLiteral("正在上传日志");
    emit changed();
    if (m_cancelled || !m_network)
        return;

    QNetworkRequest request(url);
    const QString version = QCoreApplication::applicationVersion().trimmed();
    request.setRawHeader("X-Client-Type", "win");
    request.setRawHeader("X-Client-Version", version.isEmpty() ? QByteArrayLiteral("1.7.3") : version.toUtf8());
    request.setRawHeader("sign", signature);
    if (!m_identity.authorization.isEmpty())
        request.setRawHeader("Authorization", m_identity.authorization);
    // Redirects are not followed and cookies are neither sent nor stored; a redirect ends as a
    // non-2xx reply.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Transfer timeout limits idle time; the watchdog below limits total time with the same value.
    const int timeout = submit ? SubmitTimeoutMs : UploadTimeoutMs;
    request.setTransferTimeout(timeout);

    QNetworkReply *reply = nullptr;
    if (submit) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        NetworkObservation::tagJsonRequest(request, body);
        reply = m_network->post(request, body);
    } else {
        // On success the file is owned by the multipart, and the multipart by the reply, so both
        // are freed with the reply; on open failure it is deleted here.
        auto *file = new QFile;
        if (!pawsel::openRegularFile(*file, m_runDir + QStringLiteral("/send-bundle.zip")).ok()) {
            delete file;
            fail(QStringLiteral("无法读取诊断包"), false);
            return;
        }
        auto *multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        file->setParent(multipart);
        QHttpPart uploadId;
        uploadId.setHeader(QNetworkRequest::ContentDispositionHeader, QByteArrayLiteral("form-data; name=\"upload_request_id\""));
        uploadId.setBody(m_state.value(QLatin1String("upload_id")).toString().toUtf8());
        QHttpPart kind;
        kind.setHeader(QNetworkRequest::ContentDispositionHeader, QByteArrayLiteral("form-data; name=\"kind\""));
        kind.setBody(QByteArrayLiteral("archive"));
        QHttpPart archive;
        archive.setHeader(QNetworkRequest::ContentDispositionHeader,
                          QByteArrayLiteral("form-data; name=\"file\"; filename=\"diagnostic.zip\""));
        archive.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/zip"));
        archive.setBodyDevice(file);
        multipart->append(uploadId);
        multipart->append(kind);
        multipart->append(archive);
        reply = m_network->post(request, multipart);
        multipart->setParent(reply);
    }
    m_reply = reply;
    NetworkObservation::Options options;
    options.role = QStringLiteral("crash_notifier");
    options.backendReply = true;
    NetworkObservation::observe(reply, this, options);
    // Aborts once more than MaxReplyBytes are buffered, bounding memory; finished still runs and
    // sees an error.
    connect(reply, &QNetworkReply::readyRead, this, [reply] {
        if (reply->bytesAvailable() > MaxReplyBytes)
            reply->abort();
    });
    // The reply is captured, so finished gets the exact reply even if m_reply has changed.
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finished(reply); });
    // Parented to the reply, so it is freed with it and never fires for a later request.
    auto *watchdog = new QTimer(reply);
    watchdog->setSingleShot(true);
    watchdog->setTimerType(Qt::CoarseTimer);
    connect(watchdog, &QTimer::timeout, reply, [reply] {
        if (!reply->isFinished())
            reply->abort();
    });
    watchdog->start(timeout);
}

void FeedbackUpload::finished(QNetworkReply *reply)
{
    reply->deleteLater();
    // Clears m_reply only if it is still this reply.
    if (m_reply == reply)
        m_reply = nullptr;
    if (m_cancelled)
        return;
    const int http = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Reads one byte over the limit to detect oversize; an oversized body is dropped, leaving code
    // at -1.
    QByteArray body = reply->read(MaxReplyBytes + 1);
    if (body.size() > MaxReplyBytes)
        body.clear();
    QJsonParseError parseError {};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    const QJsonObject envelope = document.isObject() ? document.object() : QJsonObject();
    const QJsonValue codeValue = envelope.value(QLatin1String("code"));
    int code = -1;
    if (codeValue.isDouble()) {
        const double number = codeValue.toDouble();
        // Non-numeric, non-finite or out-of-int codes become -1, the same as no code.
        code = std::isfinite(number) && number >= -2147483648.0 && number <= 2147483647.0 ? int(number) : -1;
    }
    const QString traceId = envelope.value(QLatin1String("traceId")).toString();
    // Every reply is audited before it is classified.
    auditReply(m_runDir, m_state, http, code, traceId);

    const bool transportOk = reply->error() == QNetworkReply::NoError && http >= 200 && http <= 299;
    // Branch order matters: 401 with code 45001 refreshes the token rather than reaching the 401
    // rules below. Example: HTTP 503 without JSON gives code -1, not transportOk, and falls into
    // the retry class.
    if (code == 45001 || code == 45003) {
        refreshAfterAuthFailure();
        return;
    }
    if (code == 41504) {
        m_state.insert(QStringLiteral("attachment_invalid"), true);
        // The stop message is shown only if the flag was saved; a failed save has already reported
        // through fail.
        if (save())
            stopWith(QStringLiteral("附件不可用，请点击重新上传；原诊断包已保留"), false);
        return;
    }
    // Success needs no network error, a 2xx status, code 0 and a data object.
    if (transportOk && code == 0) {
        const QJsonValue data = envelope.value(QLatin1String("data"));
        if (data.isObject()) {
            handleSuccess(data.toObject());
            return;
        }
        stopWith(RefusedText, false);
        return;
    }
    if (code == 20001) {
        stopWith(SignatureText, true);
        return;
    }
    if (code == 41506) {
        if (http == 401)
            stopWith(SignatureText, true);
        else
            stopWith(QStringLiteral("发送编号与内容冲突，已停止发送；请手动提供本地文件"), false);
        return;
    }
    if (code == 30001 || code == 41501 || code == 41502 || code == 41503 || code == 41505) {
        if (http == 401)
            stopWith(SignatureText, true);
        else if (http == 413 || code == 41501)
            stopWith(FileSizeText, false);
        else
            stopWith(RefusedText, false);
        return;
    }
    if (http == 413) {
        stopWith(FileSizeText, false);
        return;
    }
    // Listed codes, 429, and transport failures with no status or 5xx retry; a 401 in this class
    // ends with the signature message once retries run out.
    const bool retryClass = code == 10001 || code == 10002 || code == 41507 || code == 41511 || code == 50001
        || code == 60001 || code == 60002 || http == 429 || (!transportOk && (http == 0 || http >= 500));
    if (retryClass) {
        scheduleRetry(http, code, reply, http == 401);
        return;
    }
    if (http == 401) {
        stopWith(SignatureText, true);
        return;
    }
    // A 2xx without a code may have been accepted; the state is kept so a retry reuses the same
    // ids.
    if (http >= 200 && http <= 299 && code < 0) {
        stopWith(UnconfirmedText, true);
        return;
    }
    stopWith(RefusedText, false);
}

QDateTime FeedbackUpload::retryAfterDate(const QByteArray &header)
{
    const QString text = QString::fromLatin1(header).simplified();
    if (text.isEmpty())
        return {};
    // The toolkit's RFC 2822 reader refuses the zone name "GMT" that HTTP dates carry. The day's
    // name goes first: a two-digit year would make it disagree with the date read.
    const QString dated = text.mid(text.indexOf(QLatin1Char(text.contains(QLatin1Char(',')) ? ',' : ' ')) + 1).trimmed();
    static const char *const HttpForms[] = {"dd MMM yyyy HH:mm:ss 'GMT'", "dd-MMM-yy HH:mm:ss 'GMT'",
                                            "MMM d HH:mm:ss yyyy"};
    const QLocale c = QLocale::c();
    for (const char *form : HttpForms) {
        QDateTime parsed = c.toDateTime(dated, QLatin1String(form));
        if (!parsed.isValid())
            parsed = c.toDateTime(text, QLatin1String(form)); // written without the day's name
        if (!parsed.isValid())
            continue;
        QDate date = parsed.date();
        // A two-digit year is read in the 1900s: such a date lies in this century.
        if (date.year() < 1970)
            date = date.addYears(100);
        return QDateTime(date, parsed.time(), Qt::UTC);
    }
    // Nothing matched: RFC 2822 is tried last and yields an invalid value if that fails too.
    return QDateTime::fromString(text, Qt::RFC2822Date);
}

void FeedbackUpload::scheduleRetry(int httpStatus, int code, QNetworkReply *reply, bool signatureTextAtEnd)
{
    const int n = m_attempts;
    // n is the count before this failure: 0, 1, 2 and 3 or more give 1, 2, 4 and 8 seconds.
    const qint64 backoff = 1000LL << std::min(n, 3);
    qint64 delay = backoff;
    if (httpStatus == 429 || code == 41511) {
        const QByteArray header = reply->rawHeader("Retry-After").trimmed();
        bool numeric = false;
        const qint64 seconds = header.toLongLong(&numeric, 10);
        const QDateTime date = retryAfterDate(header);
        const qint64 now = nowMs();
        // 604800 s is seven days; a longer wait stores retry_after eight days ahead (691200000 ms)
        // and stops.
        if ((numeric && seconds > 604800) || (!numeric && date.isValid() && date.toMSecsSinceEpoch() - now > 604800000)) {
            m_state.insert(QStringLiteral("retry_after"), double(now + 691200000));
            if (save())
                stopWith(QStringLiteral("限流等待超过保留期限，请手动提供本地文件"), false);
            return;
        }
        // Example: n = 1 and "Retry-After: 30" give max(2000, 30000) = 30000 ms; a negative or
        // unreadable header falls back to 60 s.
        if (numeric && seconds >= 0)
            delay = std::max(backoff, seconds * 1000);
        else if (!numeric && date.isValid())
            delay = std::max(backoff, date.toMSecsSinceEpoch() - now);
        else
            delay = 60000;
    }
    // Saved before arming the timer so a restart waits out the same deadline in request.
    m_state.insert(QStringLiteral("retry_after"), double(nowMs() + delay));
    if (!save())
        return;
    ++m_attempts;
    // The first try plus retries at n = 0, 1 and 2 run automatically; the failure at n = 3 records
    // the wait and stops.
    if (n > 2) {
        // Retries are used up; the recorded wait still holds back the next manual attempt.
        stopWith(signatureTextAtEnd ? SignatureText : UnconfirmedText, true);
        return;
    }
    m_message = QStringLiteral("发送暂未成功，等待后重试（保留原发送编号）");
    emit changed();
    m_retryTimer.start(int(std::min<qint64>(delay, 2147483647)));
}

void FeedbackUpload::handleSuccess(const QJsonObject &data)
{
    // An upload receipt needs an attachment id and a numeric expires_at that is 0 or in the
    // future.
    if (m_state.value(QLatin1String("stage")).toString() == QLatin1String("upload")) {
        const QString attachment = boundedId(data.value(QLatin1String("attachment_id")));
        const QJsonValue expires = data.value(QLatin1String("expires_at"));
        const double expiresAt = expires.isDouble() ? expires.toDouble() : -1;
        if (attachment.isEmpty() || !std::isfinite(expiresAt) || expiresAt < 0
            || (expiresAt != 0 && expiresAt <= double(nowMs()))) {
            stopWith(QStringLiteral("附件回执不完整，请重试原上传"), true);
            return;
        }
        m_state.insert(QStringLiteral("attachment_id"), attachment);
        m_state.insert(QStringLiteral("expires_at"), expiresAt);
        // Counters reset for the submit stage, which starts immediately once the receipt is saved.
        m_authRefreshTried = false;
        m_attempts = 0;
        if (save())
            request();
        return;
    }
    const QString feedback = boundedId(data.value(QLatin1String("feedback_id")));
    if (feedback.isEmpty()) {
        stopWith(QStringLiteral("反馈回执不完整，请重试原提交"), true);
        return;
    }
    m_state.insert(QStringLiteral("feedback_id"), feedback);
    m_state.insert(QStringLiteral("stage"), QStringLiteral("submitted"));
    // Written with writeState rather than save, so a failed write is appended to the success text
    // instead of calling fail.
    const bool saved = writeState(m_runDir + QStringLiteral("/send-state.json"), compact(m_state));
    m_busy = false;
    m_retryable = false;
    QString text = SentText;
    if (!saved) {
        text += QStringLiteral("\n服务端已受理，但本地回执保存失败");
    } else if (!QFile::remove(m_runDir + QStringLiteral("/send-bundle.zip"))) {
        text += QStringLiteral("\n临时诊断包清理失败，文件仍在本地");
    }
    // Recorded omissions are listed after the success text.
    for (const QJsonValue &omission : m_state.value(QLatin1String("omissions")).toArray())
        text += QLatin1Char('\n') + omission.toString();
    m_message = text;
    if (saved)
        emit receiptSaved();
    emit changed();
}

void FeedbackUpload::refreshAfterAuthFailure()
{
    // One refresh per start or successful upload; an anonymous identity or no refresher asks the
    // user to sign in.
    if (m_identity.userId.isEmpty() || m_authRefreshTried || !m_refreshTokens) {
        stopWith(SignInText, true);
        return;
    }
    m_authRefreshTried = true;
    m_message = QStringLiteral("正在恢复登录状态");
    emit changed();
    // Guards against the object being destroyed before the refresher calls back.
    QPointer<FeedbackUpload> self(this);
    m_refreshTokens([self](bool ok) {
        if (!self || self->m_cancelled)
            return;
        // request re-runs checkIdentity, which picks up the refreshed token.
        if (ok)
            self->request();
        else
            self->stopWith(SignInText, true);
    });
}

void FeedbackUpload::reuploadAttachment()
{
    // Only after a 41504 reply has marked the attachment invalid.
    if (m_busy || m_cancelled || m_state.value(QLatin1String("attachment_invalid")) != QJsonValue(true))
        return;
    if (!reserve() || !load() || !checkIdentity() || !identity())
        return;
    if (!validBundle()) {
        fail(QStringLiteral("原诊断包丢失或改变，无法重新上传"), false);
        return;
    }
    // Drops everything tied to the old attachment and submission; the bundle hash, size and owner
    // stay.
    for (const char *key : {"attachment_id", "expires_at", "body", "body_hash", "request_id", "retry_after",
                            "attachment_invalid"})
        m_state.remove(QLatin1String(key));
    // A new upload id makes the server see a new upload rather than a repeat of the rejected one.
    m_state.insert(QStringLiteral("upload_id"), newUuid());
    m_state.insert(QStringLiteral("stage"), QStringLiteral("upload"));
    m_authRefreshTried = false;
    m_attempts = 0;
    if (save())
        request();
}
