/*
 * Turns the application's own diagnostic logs and network events into filtered, scrubbed log
 * records and hands them to a TelemetrySdk for export. The constructor validates the endpoint,
 * clamps queue and timing limits, builds attributes shared by every record and then installs two
 * hooks: a log observer on LocalDiagnostics feeding captureLog, and a network sink on
 * TelemetryContext feeding recordCaptured. Both paths end in recordCaptured, which keeps only
 * whitelisted or specially captured fields, adds identity values from the request context and
 * passes body, attributes, level and a kind to the SDK. stop removes the hooks and marks the
 * object stopped under m_mutex, so no record reaches the SDK afterwards.
 */
#include <telemetry/AppTelemetry.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QSysInfo>
#include <QUuid>

#include <foundation/DiagnosticLog.h>
#include <foundation/LocalDiagnostics.h>
#include <foundation/ReservedHostNetworkAccess.h>
#include <telemetry/TelemetryContext.h>
#include <telemetry/TelemetryPresentation.h>
#include <telemetry/TelemetryPrivacy.h>
#include <telemetry/TelemetrySdk.h>

#include "TelemetryPatterns.h"

namespace {

// The collector host is not resolvable: real deployments and tests set the endpoint.
const char *const BuiltInEndpoint = "https://collector.quillorin.invalid/v1/logs";
const char *const DefaultVersion = "1.7.3";

// Lengths count QString code units, since they are applied with QString::left.
constexpr qsizetype MaxSanitized = 512;
constexpr qsizetype MaxEventName = 80;
constexpr qsizetype MaxRoute = 180;

// Only these keys pass from event fields through safeFields, besides the address, payload and
// omission keys it adds itself.
const QStringList &whitelist()
{
    static const QStringList keys{
        QStringLiteral("message"),          QStringLiteral("category"),
        QStringLiteral("op_id"),            QStringLiteral("parent_op_id"),
        QStringLiteral("surface"),          QStringLiteral("action"),
        QStringLiteral("result"),           QStringLiteral("state"),
        QStringLiteral("stage"),            QStringLiteral("elapsed_ms"),
        QStringLiteral("http.method"),      QStringLiteral("url.path"),
        QStringLiteral("http.status_code"), QStringLiteral("http.request.duration_ms"),
        QStringLiteral("api.business_code"), QStringLiteral("api.trace_id"),
        QStringLiteral("api.failure_type"), QStringLiteral("network.error_code"),
        QStringLiteral("network.native_code"), QStringLiteral("network.source"),
        QStringLiteral("network.cancelled"), QStringLiteral("duration_ms")};
    return keys;
}

bool isRequestEvent(const QString &name)
{
    return name.startsWith(QLatin1String("api.request.")) || name.startsWith(QLatin1String("network.request."));
}

// Checks run in order: the event name decides first, so any api.request. event is request whatever
// its category, then the second category segment, then the level. A category ending in
// .storage.cache under the app prefix gives storage; an unknown segment at warning level gives
// log.
QString kindOf(const QString &name, const QString &category, QtMsgType level)
{
    if (isRequestEvent(name))
        return QStringLiteral("request");
    if (name.startsWith(QLatin1String("ui_")))
        return QStringLiteral("ui");
    if (name == QLatin1String("app.started"))
        return QStringLiteral("lifecycle");
    if (category.startsWith(QLatin1String("quillorin."))) {
        const QString part = category.section(QLatin1Char('.'), 1, 1);
        if (part == QLatin1String("network"))
            return QStringLiteral("network");
        if (part == QLatin1String("interaction"))
            return QStringLiteral("ui");
        if (part == QLatin1String("crash_capture"))
            return QStringLiteral("crash");
        static const QStringList own{QStringLiteral("lifecycle"), QStringLiteral("media"), QStringLiteral("render"),
                                     QStringLiteral("storage"),   QStringLiteral("skills"), QStringLiteral("toy"),
                                     QStringLiteral("trace")};
        if (own.contains(part))
            return part;
    }
    if (level == QtCriticalMsg || level == QtFatalMsg)
        return QStringLiteral("error");
    return QStringLiteral("log");
}

} // namespace

AppTelemetry::Config AppTelemetry::packagedConfig(bool enabled)
{
    Config config;
    config.enabled = enabled;
    config.endpoint = QUrl(QString::fromLatin1(BuiltInEndpoint));
    return config;
}

AppTelemetry::AppTelemetry(Config config, QNetworkAccessManager *manager, LocalDiagnostics *diagnostics,
                           std::shared_ptr<TelemetryContext> context, QObject *parent)
    : QObject(parent), m_config(std::move(config))
{
    if (m_config.enabled) {
        const QUrl &url = m_config.endpoint;
        // Telemetry stays off unless the endpoint is https with a host, no user info, query or
        // fragment, and the exact path /v1/logs; an http URL or /v1/logs?x=1 disables it, and a
        // disabled object installs no hooks and creates no SDK.
        m_config.enabled = url.isValid() && url.scheme() == QLatin1String("https")
            && !url.host(QUrl::FullyDecoded).isEmpty() && url.userInfo().isEmpty() && !url.hasQuery()
            && !url.hasFragment() && url.path(QUrl::FullyDecoded) == QLatin1String("/v1/logs");
    }
    if (!m_config.enabled)
        return;

    // Out-of-range settings are pulled into bounds rather than rejected: a maxQueue of 0 becomes 1
    // and 5000 becomes 1000.
    m_config.maxQueue = std::clamp(m_config.maxQueue, 1, 1000);
    m_config.exportTimeoutMs = std::clamp(m_config.exportTimeoutMs, 10, 10000);
    // A manager created here has this object as parent and is destroyed with it.
    m_manager = manager ? manager : new ReservedHostNetworkAccessManager(this);

    QString version = QCoreApplication::applicationVersion().trimmed();
    if (version.isEmpty())
        version = QString::fromLatin1(DefaultVersion);
    // Every record starts from a copy of these, and the session id is new for each AppTelemetry.
    m_commonAttributes = QJsonObject{
        {QStringLiteral("env"), QStringLiteral("production")},
        {QStringLiteral("appVersion"), version},
        {QStringLiteral("buildId"), QString::number(HOVERKIN_BUILD_NUMBER)},
        {QStringLiteral("platform"), QSysInfo::productType()},
        {QStringLiteral("architecture"), QSysInfo::buildCpuArchitecture()},
        {QStringLiteral("process.role"), sanitized(m_config.role)},
        {QStringLiteral("session_id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
    };
    m_config.scheduleDelayMs = std::clamp(m_config.scheduleDelayMs, 1, 1000);

    // The callback captures this, so the SDK must go before this object does, which the destructor
    // ensures.
    m_sdk = std::make_unique<TelemetrySdk>(m_config.endpoint, m_manager, m_config.maxQueue, m_config.scheduleDelayMs,
                                           m_config.exportTimeoutMs,
                                           [this](int status) { emit exportFinished(status); });

    // The context is in place before any hook can call in.
    m_context = std::move(context);
    if (diagnostics) {
        diagnostics->setLogObserver([this](QtMsgType level, const QString &category, const QString &message) {
            captureLog(level, category, message);
        });
        m_diagnostics = diagnostics;
    }
    if (m_context) {
        m_context->setNetworkSink([this](const QString &name, const QJsonObject &fields,
                                         const QJsonObject &requestContext, QtMsgType level) {
            recordCaptured(name, fields, requestContext, level);
        });
        m_networkSinkInstalled = true;
    }
}

AppTelemetry::~AppTelemetry()
{
    // Hooks are removed first so no callback can reach this object while the context and SDK are
    // released.
    stop();
    m_context.reset();
    m_sdk.reset();
}

void AppTelemetry::stop()
{
    // Hooks are cleared outside m_mutex; taking the mutex afterwards waits for any recordCaptured
    // already past its stopped check. A second call finds the hooks cleared and only marks the SDK
    // stopped again.
    if (m_networkSinkInstalled && m_context) {
        m_context->setNetworkSink({});
        m_networkSinkInstalled = false;
    }
    if (m_diagnostics) {
        m_diagnostics->setLogObserver({});
        m_diagnostics = nullptr;
    }
    QMutexLocker lock(&m_mutex);
    m_stopped = true;
    if (m_sdk)
        m_sdk->stop();
}

void AppTelemetry::captureLog(QtMsgType level, const QString &category, const QString &message)
{
    // Debug messages and categories outside the app prefix are dropped; info passes only from the
    // interaction, lifecycle and network categories, while warnings and above pass from any app
    // category.
    if (level == QtDebugMsg || !category.startsWith(QLatin1String("quillorin.")))
        return;
    if (level == QtInfoMsg && category != QLatin1String("quillorin.interaction")
        && category != QLatin1String("quillorin.lifecycle") && category != QLatin1String("quillorin.network"))
        return;

    // Text that is not a JSON object yields empty fields and so no event name.
    QJsonObject fields = QJsonDocument::fromJson(message.toUtf8()).object();
    const QString name = fields.value(QStringLiteral("event")).toString();

    if (category == QLatin1String("quillorin.network")) {
        // Local-only network events are never sent; events flagged telemetry.remote_handled are
        // dropped only when they are request events.
        if (fields.value(QStringLiteral("telemetry.local_only")).toBool())
            return;
        if (fields.value(QStringLiteral("telemetry.remote_handled")).toBool() && isRequestEvent(name))
            return;
    }

    if (!name.isEmpty()) {
        // The event name moves out of the fields and the log category moves in, so the whitelist
        // and kindOf see it.
        fields.remove(QStringLiteral("event"));
        fields.insert(QStringLiteral("category"), category);
        record(name, fields, level);
        return;
    }
    // Unnamed text at info level is kept only for lifecycle; warnings and above become app.log.
    if (level == QtInfoMsg && category != QLatin1String("quillorin.lifecycle"))
        return;
    // Broken structured text is never sent.
    const QString trimmed = message.trimmed();
    const bool structured = trimmed.startsWith(QLatin1Char('{')) || trimmed.startsWith(QLatin1Char('['));
    // A warning reading {bad json is recorded with only its category and an empty message.
    record(QStringLiteral("app.log"),
           {{QStringLiteral("category"), category}, {QStringLiteral("message"), structured ? QString() : message}},
           level);
}

void AppTelemetry::record(const QString &name, const QJsonObject &fields, QtMsgType level)
{
    QJsonObject requestContext;
    // Request events skip the lookup, so one captured from the log carries no identity values.
    if (!isRequestEvent(name) && m_context)
        requestContext = m_context->forEvent(fields);
    recordCaptured(name, fields, requestContext, level);
}

void AppTelemetry::recordCaptured(const QString &name, const QJsonObject &fields, const QJsonObject &requestContext,
                                  QtMsgType level)
{
    // Checked before locking; a disabled object has no SDK anyway.
    if (!m_config.enabled || name.isEmpty())
        return;
    QMutexLocker lock(&m_mutex);
    if (m_stopped || !m_sdk)
        return;

    QJsonObject kept = safeFields(fields, isRequestEvent(name), name.startsWith(QLatin1String("network.request.")));
    // Identity values come only from the request context, never from event fields, and only as
    // non-empty strings.
    for (const char *key : {"user_id", "pet_id", "pet_name"}) {
        const QJsonValue value = requestContext.value(QLatin1String(key));
        if (value.isString() && !value.toString().isEmpty())
            kept.insert(QLatin1String(key), value);
    }
    const QString phone = requestContext.value(QStringLiteral("phone")).toString().trimmed();
    // The phone is kept only when it already matches the masked pattern; anything else is dropped,
    // not masked here.
    if (telemetry_patterns::maskedPhone().match(phone).hasMatch())
        kept.insert(QStringLiteral("phone"), phone);

    const auto [body, described] = TelemetryPresentation::describe(name, kept);
    // Order sets precedence: described attributes override common ones with the same key, and
    // event.name and event.source are written last so nothing overrides them.
    QJsonObject attributes = m_commonAttributes;
    for (auto it = described.constBegin(); it != described.constEnd(); ++it)
        attributes.insert(it.key(), it.value());
    attributes.insert(QStringLiteral("event.name"), sanitized(name).left(MaxEventName));
    attributes.insert(QStringLiteral("event.source"), QStringLiteral("quillorin-pc"));

    // The kind reads the kept, scrubbed category; with no category it rests on name and level
    // alone.
    m_sdk->record(body, attributes, level, kindOf(name, kept.value(QStringLiteral("category")).toString(), level));
}

QJsonObject AppTelemetry::safeFields(const QJsonObject &fields, bool requestEvent, bool networkEvent) const
{
    QJsonObject kept;
    bool addressKept = false;
    // External address parts from url.full are kept for network request events, and once any are
    // kept url.path is skipped below.
    if (networkEvent) {
        const QJsonObject address =
            TelemetryPrivacy::externalAddress(QUrl(fields.value(QStringLiteral("url.full")).toString()));
        for (auto it = address.constBegin(); it != address.constEnd(); ++it)
            kept.insert(it.key(), it.value());
        addressKept = !address.isEmpty();
    }
    if (requestEvent) {
        static const QStringList reasons{QStringLiteral("too_large"), QStringLiteral("non_json"),
                                         QStringLiteral("invalid_json"), QStringLiteral("cancelled"),
                                         QStringLiteral("incomplete")};
        for (const QString &kind : {QStringLiteral("request"), QStringLiteral("response")}) {
            const QJsonValue body = fields.value(kind + QStringLiteral(".body"));
            // A string body is reduced by TelemetryPayload::capture; otherwise only an omission
            // reason from the fixed list survives.
            if (body.isString()) {
                const QJsonObject captured = TelemetryPayload::capture(body.toString().toUtf8(), kind);
                for (auto it = captured.constBegin(); it != captured.constEnd(); ++it)
                    kept.insert(it.key(), it.value());
                continue;
            }
            const QString omittedKey = kind + QStringLiteral(".body_omitted");
            const QJsonValue omitted = fields.value(omittedKey);
            if (omitted.isString() && reasons.contains(omitted.toString()))
                kept.insert(omittedKey, omitted);
        }
    }
    for (const QString &key : whitelist()) {
        const QJsonValue value = fields.value(key);
        // Booleans and numbers are kept as they are, strings are scrubbed and truncated, and
        // arrays, objects and null are dropped.
        if (value.isBool() || value.isDouble()) {
            kept.insert(key, value);
        } else if (value.isString()) {
            if (key != QLatin1String("url.path")) {
                kept.insert(key, sanitized(value.toString()));
            } else if (!addressKept) {
                const QString path = value.toString();
                // url.path is the only string kept unscrubbed, and only as the exact
                // /external/resource value or as an API route without query or fragment, reduced
                // by apiRoute and capped at 180.
                if (path == QLatin1String("/external/resource"))
                    kept.insert(key, path);
                else if (path.startsWith(QLatin1String("/digital-pet/api/")) && !path.contains(QLatin1Char('?'))
                         && !path.contains(QLatin1Char('#')))
                    kept.insert(key, TelemetryPrivacy::apiRoute(path).left(MaxRoute));
            }
        }
    }
    return kept;
}

QString AppTelemetry::sanitized(const QString &text)
{
    // Truncation follows scrubbing, so the result never exceeds 512 code units whatever the
    // scrubber produces.
    return telemetry_patterns::scrubText(text).left(MaxSanitized);
}

int AppTelemetry::pendingCount() const
{
    QMutexLocker lock(&m_mutex);
    // Zero when disabled, since no SDK exists; after stop the SDK still reports its counts.
    return m_sdk ? m_sdk->pendingCount() : 0;
}

qint64 AppTelemetry::droppedCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_sdk ? m_sdk->droppedCount() : 0;
}
