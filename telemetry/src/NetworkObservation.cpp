/*
 * Observes HTTP and HTTPS replies and publishes one event per finished request. The event carries
 * a privacy-reduced route, method, status, duration, error, captured JSON bodies and, for backend
 * routes, the business code and trace id read from the response envelope. observe() marks a reply
 * once, resolves its identity and connects two direct handlers sharing a ResponseCapture:
 * downloadProgress records the byte count, and finished calls finishObservation. finishObservation
 * decides failure, names the event and passes it to publishObservation, which uses the callback or
 * else the context sink plus the local log. TelemetryNetworkAccessManager tags identity and
 * request bodies before creating each request, and a refused redirect's event can be held until
 * settleRedirect.
 */
#include <telemetry/NetworkObservation.h>

#include <QElapsedTimer>
#include <QIODevice>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QVariant>

#include <cmath>

#include <foundation/DiagnosticLog.h>
#include <foundation/LogCategories.h>
#include <telemetry/TelemetryPrivacy.h>

#include "TelemetryPatterns.h"

namespace {

// Set by observe(), so a reply passed to it twice gets only one pair of handlers.
const char *const ObservedProperty = "_pawselTelemetryObserved";
// Holds the HeldRedirect as a QObject pointer until settleRedirect takes it.
const char *const HeldRedirectProperty = "_pawselTelemetryHeldRedirect";
// Set by abortOnPurpose() and read in finishObservation to tell a withdrawn request from any other
// cancellation.
const char *const AbortedOnPurposeProperty = "_pawselAbortedOnPurpose";

// The event of a refused redirect that the caller may follow itself, a child of its reply: it is
// published when the caller does not follow it, at the latest when the reply goes.
class HeldRedirect : public QObject
{
public:
    // Parented to the reply, so Qt deletes it with the reply, and the destructor then publishes if
    // nothing settled it first.
    HeldRedirect(QNetworkReply *reply, std::function<void()> publish) : QObject(reply), m_publish(std::move(publish))
    {
    }
    ~HeldRedirect() override
    {
        // Publishes at most once: on delete in settleRedirect, or when the reply destroys its
        // children, unless drop() ran.
        if (m_publish)
            m_publish();
    }
    // Used when the caller followed the redirect, so the destructor publishes nothing.
    void drop() { m_publish = nullptr; }

private:
    std::function<void()> m_publish;
};

// Shared by the two handlers of one reply.
struct ResponseCapture
{
    // -1 until the first downloadProgress; afterwards the last cumulative received count.
    qint64 bytesReceived = -1;

    // Whether bytesReceived can be compared with the bytes buffered in the reply.
    bool countComparable(const QNetworkReply *reply) const
    {
        // Without any progress signal, completeness cannot be judged.
        if (bytesReceived < 0)
            return false;
        // With no encoding or "identity", the received count is the body length itself.
        const QString encoding = QString::fromLatin1(reply->rawHeader("Content-Encoding")).trimmed().toLower();
        if (encoding.isEmpty() || encoding == QLatin1String("identity"))
            return true;
        // A caller-set Accept-Encoding or a synchronous request makes any encoded reply not
        // comparable; otherwise only the four listed encodings are, and any other value returns
        // false.
        if (reply->request().hasRawHeader("Accept-Encoding")
            || reply->request().attribute(QNetworkRequest::SynchronousRequestAttribute).toBool())
            return false;
        // Encodings the network layer decodes itself.
        return encoding == QLatin1String("gzip") || encoding == QLatin1String("zstd")
            || encoding == QLatin1String("deflate") || encoding == QLatin1String("br");
    }
};

QString mediaType(const QByteArray &contentType)
{
    // Drops parameters: "application/json; charset=utf-8" gives "application/json".
    const qsizetype semicolon = contentType.indexOf(';');
    return QString::fromLatin1(semicolon >= 0 ? contentType.left(semicolon) : contentType).trimmed().toLower();
}

bool isJsonType(const QString &type)
{
    // Structured suffixes count too, e.g. "application/problem+json".
    return type == QLatin1String("application/json") || type.endsWith(QLatin1String("+json"));
}

QString methodName(QNetworkAccessManager::Operation operation)
{
    switch (operation) {
    case QNetworkAccessManager::HeadOperation: return QStringLiteral("HEAD");
    case QNetworkAccessManager::GetOperation: return QStringLiteral("GET");
    case QNetworkAccessManager::PutOperation: return QStringLiteral("PUT");
    case QNetworkAccessManager::PostOperation: return QStringLiteral("POST");
    case QNetworkAccessManager::DeleteOperation: return QStringLiteral("DELETE");
    // Any other operation, including custom verbs, is reported as CUSTOM.
    default: return QStringLiteral("CUSTOM");
    }
}

const QRegularExpression &traceIdPattern()
{
    // Trace ids that are not 1 to 128 of these characters are dropped rather than logged.
    static const QRegularExpression pattern(QStringLiteral(R"(^[a-zA-Z0-9_-]{1,128}$)"));
    return pattern;
}

void merge(QJsonObject &into, const QJsonObject &from)
{
    // Keys from "from" overwrite equal keys already in "into", so later merges win.
    for (auto it = from.constBegin(); it != from.constEnd(); ++it)
        into.insert(it.key(), it.value());
}

// A whole-number business code inside the int64 range, checked before any conversion.
bool businessCode(const QJsonValue &value, qint64 *code)
{
    // A string such as "0" or a boolean is not a business code.
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    // Checked before the cast, because converting an out-of-range double to an integer is
    // undefined.
    if (!telemetry_patterns::withinInt64(number))
        return false;
    *code = static_cast<qint64>(std::trunc(number));
    return true;
}

void publishObservation(const QString &name, QJsonObject fields, const QJsonObject &identity, bool failed,
                        const NetworkObservation::Options &options)
{
    // The level follows the failure decision only: any failed event is a warning, everything else
    // info.
    const QtMsgType level = failed ? QtWarningMsg : QtInfoMsg;
    // The same op id goes to the callback, the sink and the local line, so they can be matched.
    const QString operationId = DiagnosticLog::nextOperationId();
    fields.insert(QStringLiteral("op_id"), operationId);

    // A callback replaces both the sink and the local log for this event.
    if (options.callback) {
        options.callback(name, fields, level);
        return;
    }
    // The flag is inserted after the sink call, so only the local log line carries it;
    // publishNetwork returns false when no sink is set.
    if (options.context && options.context->publishNetwork(name, fields, identity, level))
        fields.insert(QStringLiteral("telemetry.remote_handled"), true);

    // The local log never carries bodies. No lock is held here.
    fields.remove(QStringLiteral("request.body"));
    fields.remove(QStringLiteral("response.body"));
    if (failed)
        qCWarning(quillorinNetworkLog).noquote() << DiagnosticLog::eventMessage(name, operationId, fields);
    else
        qCInfo(quillorinNetworkLog).noquote() << DiagnosticLog::eventMessage(name, operationId, fields);
}

void finishObservation(QNetworkReply *reply, const QElapsedTimer &timer, const QJsonObject &identity,
                       const QJsonObject &requestCapture, const ResponseCapture &capture,
                       const NetworkObservation::Options &options)
{
    const QNetworkRequest request = reply->request();
    const QString path = request.url().path(QUrl::FullyEncoded);
    // Backend paths are reduced by apiRoute; every other URL collapses to one placeholder path
    // plus the externalAddress fields.
    const bool backend = path.startsWith(QLatin1String("/digital-pet/api/")) || options.role == QLatin1String("api");
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A reply without an HTTP status, such as a connection failure, reports 0, which counts as
    // failed below.
    const int status = statusAttribute.isValid() ? statusAttribute.toInt() : 0;
    const int error = static_cast<int>(reply->error());
    const bool cancelled = reply->error() == QNetworkReply::OperationCanceledError;
    // Only a cancellation requested through abortOnPurpose is a withdrawal; other cancellations
    // stay failures.
    const bool withdrawn = cancelled && NetworkObservation::abortedOnPurpose(reply);

    QJsonObject fields{
        {QStringLiteral("url.path"), backend ? TelemetryPrivacy::apiRoute(path) : QStringLiteral("/external/resource")},
        {QStringLiteral("http.method"), methodName(reply->operation())},
        {QStringLiteral("http.status_code"), status},
        {QStringLiteral("http.request.duration_ms"), timer.elapsed()},
        {QStringLiteral("network.source"), options.role},
        {QStringLiteral("network.error_code"), error},
        {QStringLiteral("network.cancelled"), cancelled},
    };
    if (!backend)
        merge(fields, TelemetryPrivacy::externalAddress(request.url()));
    merge(fields, requestCapture);
    // Only when no capture was attached does a multipart content type alone mark the request body
    // omitted.
    if (requestCapture.isEmpty()
        && mediaType(request.header(QNetworkRequest::ContentTypeHeader).toByteArray())
               .startsWith(QLatin1String("multipart/")))
        fields.insert(QStringLiteral("request.body_omitted"), QStringLiteral("non_json"));

    // bytesAvailable counts only what is still unread; peek() does not consume, so the caller can
    // still read the whole body.
    const qint64 buffered = reply->bytesAvailable();
    // Example: received 512 and buffered 512 captures the body; if the caller already read 100,
    // buffered is 412 and the body is "incomplete".
    const bool comparable = capture.countComparable(reply);
    if (cancelled) {
        fields.insert(QStringLiteral("response.body_omitted"), QStringLiteral("cancelled"));
    } else {
        const QString type = mediaType(reply->header(QNetworkRequest::ContentTypeHeader).toByteArray());
        // A missing content type counts as JSON only for backendReply requests.
        const bool json = isJsonType(type) || (type.isEmpty() && options.backendReply);
        if (!json)
            fields.insert(QStringLiteral("response.body_omitted"), QStringLiteral("non_json"));
        else if (buffered > TelemetryPayload::MaxBodyBytes)
            fields.insert(QStringLiteral("response.body_omitted"), QStringLiteral("too_large"));
        else if (comparable && capture.bytesReceived == buffered)
            merge(fields, TelemetryPayload::capture(reply->peek(TelemetryPayload::MaxBodyBytes + 1),
                                                    QStringLiteral("response")));
        else
            fields.insert(QStringLiteral("response.body_omitted"), QStringLiteral("incomplete"));
    }

    // Any status outside 200 to 299, including 0, or any network error marks the request failed.
    bool failed = status < 200 || status > 299 || error != 0;

    // When the counts cannot be compared, the envelope is still parsed. The content-type test here
    // is a looser substring check than isJsonType.
    if (backend && !cancelled && (!comparable || capture.bytesReceived == buffered)
        && buffered <= NetworkObservation::MaxEnvelopeBytes
        && (options.backendReply || reply->header(QNetworkRequest::ContentTypeHeader).toString().contains(QLatin1String("json")))) {
        const QJsonObject envelope =
            QJsonDocument::fromJson(reply->peek(NetworkObservation::MaxEnvelopeBytes)).object();
        const QJsonValue code = envelope.value(QStringLiteral("code"));
        qint64 number = 0;
        // A nonzero business code fails the request even on HTTP 200.
        if (businessCode(code, &number)) {
            fields.insert(QStringLiteral("api.business_code"), number);
            if (code.toDouble() != 0)
                failed = true;
        } else if (options.backendReply) {
            fields.insert(QStringLiteral("api.failure_type"), QStringLiteral("protocol"));
            failed = true;
        } else if (code.isDouble() && code.toDouble() != 0) {
            // A number outside the 64-bit range is no business code to report, but it is not 0:
            // the request did not succeed.
            failed = true;
        }
        // Only a string matching traceIdPattern is kept.
        const QJsonValue traceId = envelope.value(QStringLiteral("traceId"));
        if (traceId.isString() && traceIdPattern().match(traceId.toString()).hasMatch())
            fields.insert(QStringLiteral("api.trace_id"), traceId.toString());
    }

    // A request its caller gave up on purpose did not fail: nothing went wrong with it.
    if (withdrawn)
        failed = false;
    // A withdrawal overrides failure. Examples: a failed backend call is "api.request.failed", and
    // a withdrawn external call is "network.request.cancelled".
    const QString name = (backend ? QStringLiteral("api.request.") : QStringLiteral("network.request."))
        + (withdrawn ? QStringLiteral("cancelled") : failed ? QStringLiteral("failed") : QStringLiteral("completed"));
    // Captures everything by value so the call can outlive this function while held.
    auto publish = [name, fields, identity, failed, options] {
        publishObservation(name, fields, identity, failed, options);
    };
    // A refused redirect the caller may follow is held instead of published, until settleRedirect
    // or the reply's destruction.
    if (options.callerFollowsRedirects && error == QNetworkReply::InsecureRedirectError) {
        reply->setProperty(HeldRedirectProperty, QVariant::fromValue<QObject *>(new HeldRedirect(reply, publish)));
        return;
    }
    publish();
}

} // namespace

// Export requests are skipped, so telemetry's own uploads never capture their bodies; observe()
// reads the stored attribute.
void NetworkObservation::tagJsonRequest(QNetworkRequest &request, const QByteArray &body)
{
    if (request.attribute(TelemetryExportRequestAttribute).toBool())
        return;
    request.setAttribute(TelemetryBodyCaptureAttribute,
                         QVariant::fromValue(TelemetryPayload::capture(body, QStringLiteral("request"))));
}

// The property is cleared before deleting, so a second call finds nothing and the event cannot be
// published twice. Not followed means the event is published now, rather than when the reply goes.
void NetworkObservation::settleRedirect(QNetworkReply *reply, bool followed)
{
    if (!reply)
        return;
    auto *held = static_cast<HeldRedirect *>(reply->property(HeldRedirectProperty).value<QObject *>());
    if (!held)
        return;
    reply->setProperty(HeldRedirectProperty, QVariant());
    if (followed)
        held->drop();
    delete held;
}

// Finished replies are left alone, so a late call cannot mark a completed request as withdrawn.
void NetworkObservation::abortOnPurpose(QNetworkReply *reply)
{
    if (!reply || reply->isFinished())
        return;
    // Set before abort(), so the flag is visible if the direct finished handler runs during the
    // abort.
    reply->setProperty(AbortedOnPurposeProperty, true);
    reply->abort();
}

bool NetworkObservation::abortedOnPurpose(const QNetworkReply *reply)
{
    return reply && reply->property(AbortedOnPurposeProperty).toBool();
}

// Replies to export requests and to schemes other than http and https are returned without
// handlers.
QNetworkReply *NetworkObservation::observe(QNetworkReply *reply, QObject *contextObject, Options options)
{
    if (!reply)
        return reply;
    const QNetworkRequest request = reply->request();
    const QString scheme = request.url().scheme().toLower();
    if (request.attribute(TelemetryExportRequestAttribute).toBool()
        || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return reply;
    if (reply->property(ObservedProperty).toBool())
        return reply;
    reply->setProperty(ObservedProperty, true);

    // An identity tagged on the request wins, even if empty; otherwise it is computed from the
    // context at observe time.
    QJsonObject identity;
    const QVariant tagged = request.attribute(TelemetryContextAttribute);
    if (tagged.isValid())
        identity = tagged.toJsonObject();
    else if (options.context)
        identity = options.context->forRequest(request.url());
    const QJsonObject requestCapture = request.attribute(TelemetryBodyCaptureAttribute).toJsonObject();

    // Handlers stop when contextObject is destroyed; without one they live as long as the reply.
    // Direct connections run them in the emitting thread.
    QObject *receiver = contextObject ? contextObject : reply;
    auto capture = std::make_shared<ResponseCapture>();
    QObject::connect(
        reply, &QNetworkReply::downloadProgress, receiver,
        [capture](qint64 received, qint64) { capture->bytesReceived = received; }, Qt::DirectConnection);

    QElapsedTimer timer;
    // Duration is measured from observation, after the request was created, not from any earlier
    // point.
    timer.start();
    // One copy of the options is shared by the handler instead of copying the callback and context
    // into it.
    auto shared = std::make_shared<const Options>(std::move(options));
    QObject::connect(
        reply, &QNetworkReply::finished, receiver,
        [reply, timer, identity, requestCapture, capture, shared] {
            finishObservation(reply, timer, identity, requestCapture, *capture, *shared);
        },
        Qt::DirectConnection);
    return reply;
}

TelemetryNetworkAccessManager::TelemetryNetworkAccessManager(QString role, NetworkObservation::Callback callback,
                                                             QObject *parent,
                                                             std::shared_ptr<TelemetryContext> context)
    : ReservedHostNetworkAccessManager(parent), m_role(std::move(role)), m_callback(std::move(callback)),
      m_context(std::move(context))
{
}

TelemetryNetworkAccessManager::~TelemetryNetworkAccessManager() = default;

// The request is copied because the original is const; export requests are neither tagged nor
// captured.
QNetworkReply *TelemetryNetworkAccessManager::createRequest(Operation operation, const QNetworkRequest &request,
                                                            QIODevice *outgoingData)
{
    QNetworkRequest copy = request;
    const bool exportRequest = request.attribute(TelemetryExportRequestAttribute).toBool();
    if (m_context && !exportRequest)
        m_context->tagRequest(copy);
    // A body is captured only when one exists and none was attached already. peek() leaves
    // outgoingData unread and takes at most one byte past MaxBodyBytes.
    if (outgoingData && !exportRequest && !request.attribute(TelemetryBodyCaptureAttribute).isValid()) {
        const QString type = mediaType(request.header(QNetworkRequest::ContentTypeHeader).toByteArray());
        if (isJsonType(type))
            NetworkObservation::tagJsonRequest(copy, outgoingData->peek(TelemetryPayload::MaxBodyBytes + 1));
        else
            copy.setAttribute(TelemetryBodyCaptureAttribute,
                              QVariant::fromValue(QJsonObject{{QStringLiteral("request.body_omitted"),
                                                               QStringLiteral("non_json")}}));
    }
    QNetworkReply *reply = ReservedHostNetworkAccessManager::createRequest(operation, copy, outgoingData);
    // backendReply applies only to the crash_notifier role on API paths. It makes a missing
    // content type count as JSON and a missing business code a protocol failure.
    const bool backendReply = m_role == QLatin1String("crash_notifier")
        && copy.url().path(QUrl::FullyDecoded).startsWith(QLatin1String("/digital-pet/api/"));
    return NetworkObservation::observe(reply, this, {m_role, backendReply, m_callback, m_context});
}
