/*
 * Keeps a queue of analytics events in a JSON file under the storage root and sends them one at a
 * time to the collect endpoint through ApiClient. start() must run first: it loads or creates the
 * device id, reloads the saved queue and starts the heartbeat, and until it succeeds every record
 * call is dropped. Each queued event carries bookkeeping keys (owner, attempts, retry time) that
 * wireEvent strips before sending. A reply either removes the event, quarantines a rejected
 * payload into a separate file, or schedules a retry with doubling backoff. Session and token
 * changes abort a reply that belongs to another user and trigger a new drain.
 */
#include <services/AnalyticsService.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QUuid>

#include <cmath>

#include <foundation/DiagnosticLog.h>
#include <foundation/DataRootPaths.h>
#include <foundation/SafeFiles.h>
#include <foundation/LogCategories.h>
#include <services/ApiClient.h>
#include <telemetry/NetworkObservation.h>

namespace {

// Every queued event is posted to this path, one request at a time.
const char *const CollectPath = "/api/bi/v1/events/collect";
// Local bookkeeping keys stored inside each queued event; they are persisted with the queue but
// never sent or quarantined.
const char *const OwnerKey = "_queue_owner";
const char *const AttemptsKey = "_queue_attempts";
const char *const RetryAtKey = "_queue_retry_at";

// Caps of the analytics files: each queue holds at most 500 events of a few hundred bytes, so
// these leave room for events with large fields while a huge or endless file is refused.
constexpr qint64 MaxQueueFileBytes = 16 * 1024 * 1024;
constexpr qint64 MaxDeviceFileBytes = 64 * 1024;

// One analytics file; a damaged one (a link, FIFO, folder, or past its cap) is logged and left
// in place.
pawsel::FileReadResult readAnalyticsFile(const QString &path, qint64 maxBytes)
{
    // A missing file is the normal state before the first write, so only other read failures are
    // logged.
    pawsel::FileReadResult file = pawsel::readFileCapped(path, maxBytes);
    if (!file.ok() && file.status != pawsel::FileReadStatus::Missing)
        qCWarning(quillorinStorageLog).noquote()
            << QStringLiteral("event=analytics_file_unreadable file=%1 %2")
                   .arg(QFileInfo(path).fileName(), pawsel::describeReadFailure(file));
    return file;
}

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Writes the whole file in one step (temporary file, then commit), creating its folder.
bool saveAtomically(const QString &path, const QByteArray &bytes)
{
    // Without its folder the save cannot happen, so a failed folder creation returns false before
    // any write is tried.
    if (!pawsel::makeDataFolder(QFileInfo(path).absolutePath()))
        return false;
    return pawsel::writeFileAtomically(path, bytes);
}

// Takes the event by value, so the queued copy keeps its bookkeeping keys while the sent or
// quarantined copy loses them.
QJsonObject wireEvent(QJsonObject event)
{
    event.remove(QLatin1String(OwnerKey));
    event.remove(QLatin1String(RetryAtKey));
    event.remove(QLatin1String(AttemptsKey));
    return event;
}

// event_data holds the event's fields as a JSON text, not an object, so it is parsed again here; a
// non-string value or text that does not parse yields an empty uid.
QString declaredUserId(const QJsonObject &event)
{
    const QJsonValue data = event.value(QLatin1String("event_data"));
    if (!data.isString())
        return {};
    const QJsonObject object = QJsonDocument::fromJson(data.toString().toUtf8()).object();
    return object.value(QLatin1String("uid")).toString().trimmed();
}

// Missing or non-numeric values read as 0. The ±9e15 bounds lie inside the range where a double
// holds integers exactly, so the cast is exact; NaN, infinities and anything beyond read as 0,
// which means no retry time and no attempts.
qint64 integerOf(const QJsonValue &value)
{
    const double number = value.toDouble(0);
    if (!std::isfinite(number) || number < -9.0e15 || number > 9.0e15)
        return 0;
    return static_cast<qint64>(number);
}

// Doubles from 5 s per attempt: attempts 0 gives 5000 ms, 2 gives 20000 ms. finishEvent clamps
// attempts to at most 6, so the shift stays at most 320000 ms before the MaxBackoffMs cap.
qint64 backoffMs(qint64 attempts)
{
    return qMin<qint64>(5000LL << attempts, AnalyticsService::MaxBackoffMs);
}

} // namespace

AnalyticsService::AnalyticsService(ApiClient *apiClient, const QString &storageRoot, const QString &buildId,
                                   QObject *parent)
    : QObject(parent), m_apiClient(apiClient), m_storageRoot(storageRoot), m_buildId(buildId)
{
    m_heartbeatTimer.setInterval(HeartbeatIntervalMs);
    // The heartbeat goes out through the normal record path, so it carries the current user as
    // owner; the timer only starts in start().
    connect(&m_heartbeatTimer, &QTimer::timeout, this, [this] { record(QStringLiteral("heart_beat")); });
    m_drainTimer.setInterval(DrainIntervalMs);
    // Single-shot so each drain decides afresh how long to wait next.
    m_drainTimer.setSingleShot(true);
    connect(&m_drainTimer, &QTimer::timeout, this, &AnalyticsService::drainPendingEvents);
    // A new token may make waiting authenticated events sendable, so the global send block is
    // lifted and a drain is queued.
    connect(m_apiClient, &ApiClient::accessTokenChanged, this, [this] {
        m_sendBlockedUntil = 0;
        scheduleDrain();
    });
}

AnalyticsService::~AnalyticsService() = default;

QString AnalyticsService::pendingEventsPath() const
{
    return QDir(m_storageRoot).filePath(QStringLiteral("qt_client/analytics-events.json"));
}

QString AnalyticsService::deviceFilePath() const
{
    return QDir(m_storageRoot).filePath(QStringLiteral("qt_client/device.json"));
}

QString AnalyticsService::rejectedEventsPath() const
{
    return QDir(m_storageRoot).filePath(QStringLiteral("qt_client/analytics-rejected-events.json"));
}

QString AnalyticsService::currentUserId() const
{
    // Signed-out sessions count as no user, so events recorded then get an empty owner and are
    // sent unauthenticated.
    return m_session && m_session->signedIn() ? m_session->userId() : QString();
}

void AnalyticsService::scheduleDrain()
{
    // Deferred to the event loop so the drain runs after the caller has finished updating the
    // in-flight state.
    QTimer::singleShot(0, this, &AnalyticsService::drainPendingEvents);
}

void AnalyticsService::setSession(SessionModel *session)
{
    // Same session again: connections and in-flight state need nothing.
    if (session == m_session.data() && (session != nullptr || m_session.isNull()))
        return;
    // The old session's connections are dropped so its signals no longer reach this service.
    for (const QMetaObject::Connection &connection : std::exchange(m_sessionConnections, {}))
        disconnect(connection);
    m_session = session;
    if (session) {
        m_sessionConnections.append(
            connect(session, &SessionModel::sessionChanged, this, &AnalyticsService::sessionChanged));
        // A destroyed session counts as a session change, so an in-flight event of the vanished
        // user is reconsidered.
        m_sessionConnections.append(connect(session, &QObject::destroyed, this, &AnalyticsService::sessionChanged));
    }
    sessionChanged();
}

void AnalyticsService::sessionChanged()
{
    // An in-flight event whose owner differs from the signed-in user, including an ownerless one
    // once someone signs in, is aborted. The event stays in the queue, and disconnecting first
    // keeps finishEvent from touching it.
    if (m_inFlightReply && m_inFlightEvent.value(QLatin1String(OwnerKey)).toString() != currentUserId()) {
        QNetworkReply *reply = m_inFlightReply;
        m_inFlightReply.clear();
        m_inFlightEvent = QJsonObject();
        disconnect(reply, nullptr, this, nullptr);
        NetworkObservation::abortOnPurpose(reply);
        reply->deleteLater();
    }
    scheduleDrain();
}

void AnalyticsService::start(bool startedAtLogin)
{
    // Only the first start counts; later calls change nothing.
    if (m_started)
        return;
    bool created = false;
    const QString deviceId = loadOrCreateDeviceId(&created);
    // Without a device id the service stays unstarted, so every later record is ignored.
    if (deviceId.isEmpty())
        return;
    m_deviceId = deviceId;
    // "first" only when the device file was created during this call.
    m_launchType = created ? QStringLiteral("first")
                           : (startedAtLogin ? QStringLiteral("auto_start") : QStringLiteral("manual"));
    m_sessionId = newUuid();
    m_started = true;
    m_pendingEvents = loadPendingEvents();
    // The load applies the queue's limit too: a file holding more than the limit keeps its newest events.
    if (m_pendingEvents.size() > MaxQueuedEvents) {
        // Removes from the front, so the newest MaxQueuedEvents events remain.
        m_pendingEvents.remove(0, m_pendingEvents.size() - MaxQueuedEvents);
        persistOrReport();
    }
    drainPendingEvents();
    record(QStringLiteral("app_launch"));
    m_heartbeatTimer.start();
    emit started();
}

void AnalyticsService::record(const QString &eventName, const QJsonObject &fields)
{
    enqueue(eventName, fields, currentUserId());
}

void AnalyticsService::record(const QString &eventName)
{
    record(eventName, QJsonObject());
}

// The owner comes from the argument, not the session. The uid is also written into the fields, so
// the owner check at drain time finds a matching declared uid.
void AnalyticsService::recordForUser(const QString &eventName, const QJsonObject &fields, const QString &userId)
{
    const QString user = userId.trimmed();
    if (user.isEmpty())
        return;
    QJsonObject copy = fields;
    copy.insert(QStringLiteral("uid"), user);
    enqueue(eventName, copy, user);
}

void AnalyticsService::recordInteraction(const QString &petId, const QString &interactionType, const QString &actionId)
{
    const QString pet = petId.trimmed();
    const QString action = actionId.trimmed();
    const QString type = interactionType.trimmed().toLower();
    // Only click and drag pass, compared trimmed and lower-cased; anything else records nothing.
    if (pet.isEmpty() || action.isEmpty() || (type != QLatin1String("click") && type != QLatin1String("drag")))
        return;
    record(QStringLiteral("pet_interaction"), QJsonObject{{QStringLiteral("event_id"), newUuid()},
                                                          {QStringLiteral("pet_id"), pet},
                                                          {QStringLiteral("interaction_type"), type},
                                                          {QStringLiteral("action_id"), action}});
}

namespace {

bool knownEntrySource(const QString &source)
{
    // The two entry sources accepted by the share events; others drop the event.
    return source == QLatin1String("generation_success") || source == QLatin1String("pet_home_top_right");
}

} // namespace

void AnalyticsService::recordShareEntryView(const QString &petId, const QString &entrySource)
{
    const QString pet = petId.trimmed();
    const QString source = entrySource.trimmed().toLower();
    if (pet.isEmpty() || !knownEntrySource(source))
        return;
    record(QStringLiteral("share_entry_view"),
           QJsonObject{{QStringLiteral("pet_id"), pet}, {QStringLiteral("entry_source"), source}});
}

void AnalyticsService::recordShareCopy(const QString &shareId, const QString &entrySource, bool success)
{
    const QString share = shareId.trimmed();
    const QString source = entrySource.trimmed().toLower();
    if (share.isEmpty() || !knownEntrySource(source))
        return;
    record(QStringLiteral("share_copy"), QJsonObject{{QStringLiteral("share_id"), share},
                                                     {QStringLiteral("entry_source"), source},
                                                     {QStringLiteral("result"), success ? "success" : "fail"},
                                                     {QStringLiteral("client_os"), QStringLiteral("win")}});
}

void AnalyticsService::recordShareCreate(const QString &shareId, const QString &userId, const QString &petId,
                                         const QString &entrySource)
{
    // The uid field comes from the argument but the owner is the signed-in user. ownerVerified
    // lets the event out only when these agree or the uid is blank; otherwise it is quarantined as
    // unverified_owner.
    enqueue(QStringLiteral("share_create"),
            QJsonObject{{QStringLiteral("share_id"), shareId},
                        {QStringLiteral("uid"), userId},
                        {QStringLiteral("pet_id"), petId},
                        {QStringLiteral("entry_source"), entrySource}},
            currentUserId());
}

void AnalyticsService::recordSessionEnd()
{
    // At most one session_end per service; the heartbeat stops with it.
    if (m_sessionEnded)
        return;
    m_sessionEnded = true;
    m_heartbeatTimer.stop();
    enqueue(QStringLiteral("session_end"), QJsonObject(), currentUserId());
}

QString AnalyticsService::eventData(const QJsonObject &fields) const
{
    QJsonObject data{{QStringLiteral("source"), QStringLiteral("qt")},
                     {QStringLiteral("build_id"), m_buildId},
                     {QStringLiteral("hotfix_id"), 0},
                     {QStringLiteral("abtest"), QStringLiteral("a")}};
    // Caller fields may override the defaults above, except build_id, which is written again
    // afterwards.
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it)
        data.insert(it.key(), it.value());
    data.insert(QStringLiteral("build_id"), m_buildId);
    return QString::fromUtf8(QJsonDocument(data).toJson(QJsonDocument::Compact));
}

void AnalyticsService::enqueue(const QString &eventType, const QJsonObject &fields, const QString &owner)
{
    const QString name = eventType.trimmed();
    // Events recorded before start() or with a blank name are dropped, not queued.
    if (!m_started || name.isEmpty())
        return;
    const qint64 now = nowMs();
    QJsonObject enriched = fields;
    // A blank event_id is replaced as if it were absent; the other defaults only fill keys that
    // are missing.
    if (enriched.value(QLatin1String("event_id")).toString().trimmed().isEmpty())
        enriched.insert(QStringLiteral("event_id"), newUuid());
    if (!enriched.contains(QLatin1String("event_time")))
        enriched.insert(QStringLiteral("event_time"), static_cast<double>(now));
    if (!enriched.contains(QLatin1String("session_id")))
        enriched.insert(QStringLiteral("session_id"), m_sessionId);
    if (!enriched.contains(QLatin1String("platform")))
        enriched.insert(QStringLiteral("platform"), QStringLiteral("win"));
    if (!enriched.contains(QLatin1String("app_version"))) {
        const QString version = QCoreApplication::applicationVersion().trimmed();
        enriched.insert(QStringLiteral("app_version"), version.isEmpty() ? QStringLiteral("1.0.0") : version);
    }
    m_pendingEvents.append(QJsonObject{{QLatin1String(OwnerKey), owner},
                                       {QStringLiteral("device_id"), m_deviceId},
                                       {QStringLiteral("event_type"), name},
                                       {QStringLiteral("timestamp"), static_cast<double>(now)},
                                       {QStringLiteral("launch_type"), m_launchType},
                                       {QStringLiteral("event_data"), eventData(enriched)}});
    // Drops the oldest events beyond the limit but never the one currently sent. Example: 501
    // events with the first in flight removes index 1 instead of 0.
    while (m_pendingEvents.size() > MaxQueuedEvents) {
        const bool oldestInFlight = m_inFlightReply && m_pendingEvents.first() == m_inFlightEvent;
        m_pendingEvents.removeAt(oldestInFlight ? 1 : 0);
    }
    // Persisted before draining, so the new event survives a crash even if the send never starts.
    persistOrReport();
    drainPendingEvents();
}

void AnalyticsService::persistOrReport()
{
    // A failed save keeps the queue in memory; only a diagnostic is written.
    if (!persistPendingEvents())
        DiagnosticLog::storageFailure(QStringLiteral("analytics_queue_persist"), QStringLiteral("无法持久化待发送埋点队列"));
}

bool AnalyticsService::persistPendingEvents() const
{
    const QString path = pendingEventsPath();
    // An empty queue is stored as no file at all.
    if (m_pendingEvents.isEmpty())
        return pawsel::removeDataFile(path);
    QJsonArray array;
    for (const QJsonObject &event : m_pendingEvents)
        array.append(event);
    return saveAtomically(path, QJsonDocument(array).toJson(QJsonDocument::Compact));
}

QList<QJsonObject> AnalyticsService::loadPendingEvents() const
{
    const pawsel::FileReadResult file = readAnalyticsFile(pendingEventsPath(), MaxQueueFileBytes);
    if (!file.ok())
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(file.bytes);
    if (!document.isArray())
        return {};
    QList<QJsonObject> events;
    for (const QJsonValue &value : document.array()) {
        if (!value.isObject())
            continue;
        QJsonObject event = value.toObject();
        // Entries without an owner key take the uid from their event_data. Entries with neither
        // stay ownerless, fail ownerVerified, and are quarantined at the next drain.
        if (!event.contains(QLatin1String(OwnerKey))) {
            const QString declared = declaredUserId(event);
            if (!declared.isEmpty())
                event.insert(QLatin1String(OwnerKey), declared);
        }
        events.append(event);
    }
    return events;
}

QString AnalyticsService::loadOrCreateDeviceId(bool *created) const
{
    if (created)
        *created = false;
    // An unreadable file, invalid JSON or a blank id leads to a fresh id; if that cannot be saved
    // the result is empty and start() gives up.
    if (const pawsel::FileReadResult file = readAnalyticsFile(deviceFilePath(), MaxDeviceFileBytes); file.ok()) {
        const QString id =
            QJsonDocument::fromJson(file.bytes).object().value(QLatin1String("device_id")).toString().trimmed();
        if (!id.isEmpty())
            return id;
    }
    const QString id = newUuid();
    if (!saveAtomically(deviceFilePath(),
                        QJsonDocument(QJsonObject{{QStringLiteral("device_id"), id}}).toJson(QJsonDocument::Compact)))
        return {};
    if (created)
        *created = true;
    return id;
}

bool AnalyticsService::quarantine(const QJsonObject &event, const QString &reason, int httpStatus, int errorCode)
{
    const QString path = rejectedEventsPath();
    QJsonArray rejected;
    // A missing rejected file starts a new list. An unreadable or non-array file makes the call
    // fail, so the caller keeps the event rather than overwrite that file.
    if (const pawsel::FileReadResult file = readAnalyticsFile(path, MaxQueueFileBytes);
        file.status != pawsel::FileReadStatus::Missing) {
        if (!file.ok())
            return false;
        const QJsonDocument document = QJsonDocument::fromJson(file.bytes);
        if (!document.isArray())
            return false;
        rejected = document.array();
    }
    const QJsonObject wire = wireEvent(event);
    bool known = false;
    // Duplicates are found by the stripped event, so quarantining the same event twice stores one
    // entry.
    for (const QJsonValue &entry : std::as_const(rejected))
        known = known || entry.toObject().value(QLatin1String("event")) == QJsonValue(wire);
    if (!known) {
        QJsonObject entry{{QStringLiteral("event"), wire},
                          {QStringLiteral("reason"), reason},
                          {QStringLiteral("http_status"), httpStatus},
                          {QStringLiteral("error_code"), errorCode},
                          {QStringLiteral("quarantined_at"), static_cast<double>(nowMs())}};
        if (event.contains(QLatin1String(OwnerKey)))
            entry.insert(QStringLiteral("owner"), event.value(QLatin1String(OwnerKey)));
        rejected.append(entry);
        // Keeps the file at MaxRejectedEvents entries by dropping the oldest.
        if (rejected.size() > MaxRejectedEvents) {
            rejected.removeFirst();
            qCWarning(quillorinStorageLog).noquote() << "analytics_quarantine_overflow dropped=1";
        }
    }
    // Written even when the event was already known; only a successful save counts as quarantined.
    if (!saveAtomically(path, QJsonDocument(rejected).toJson(QJsonDocument::Compact)))
        return false;
    qCWarning(quillorinNetworkLog).noquote().nospace()
        << "analytics_event_quarantined reason=" << reason << " http_status=" << httpStatus
        << " error_code=" << errorCode;
    return true;
}

bool AnalyticsService::ownerVerified(const QJsonObject &event) const
{
    const QJsonValue owner = event.value(QLatin1String(OwnerKey));
    // The owner key must be present as a string, even an empty one. A declared uid in event_data
    // must then be blank or equal the owner.
    if (!owner.isString())
        return false;
    const QString declared = declaredUserId(event);
    return declared.isEmpty() || declared == owner.toString();
}

bool AnalyticsService::ownerSignedIn(const QString &owner) const
{
    // Also requires the API client's token to equal the session's, so an owned event is not sent
    // with another account's token during a switch.
    return m_session && currentUserId() == owner && m_apiClient->accessToken() == m_session->accessToken();
}

void AnalyticsService::drainPendingEvents()
{
    // One request at a time: a drain while a reply is pending does nothing, and finishEvent drains
    // again.
    if (!m_started || m_pendingEvents.isEmpty() || m_inFlightReply)
        return;
    const qint64 now = nowMs();
    if (now < m_sendBlockedUntil) {
        // The global block, set by server-side or authentication failures, delays the whole queue;
        // the wait is capped at MaxBackoffMs.
        m_drainTimer.start(int(qMin(m_sendBlockedUntil - now, MaxBackoffMs)));
        return;
    }
    qint64 candidate = 0;
    qsizetype chosen = -1;
    bool authorised = false;
    // Walks the queue in order and sends the first eligible event. candidate tracks the earliest
    // pending retry time to wake up for. Events of owners who are not signed in are skipped
    // without a timer; they wait for a session or token change.
    for (qsizetype i = 0; i < m_pendingEvents.size();) {
        const QJsonObject &event = m_pendingEvents.at(i);
        const qint64 retryAt = integerOf(event.value(QLatin1String(RetryAtKey)));
        if (now < retryAt) {
            if (candidate == 0 || retryAt < candidate)
                candidate = retryAt;
            ++i;
            continue;
        }
        if (!ownerVerified(event)) {
            if (quarantine(event, QStringLiteral("unverified_owner"), 0, 0)) {
                m_pendingEvents.removeAt(i);
                persistOrReport();
            } else {
                // The event could not be quarantined, so the drain sets its wake-up 5 s from now
                // and leaves the event where it is.
                candidate = now + 5000;
                ++i;
            }
            continue;
        }
        const QString owner = event.value(QLatin1String(OwnerKey)).toString();
        if (owner.isEmpty() || ownerSignedIn(owner)) {
            chosen = i;
            // Ownerless events go without authentication; owned events only with it.
            authorised = !owner.isEmpty();
            break;
        }
        ++i;
    }
    if (chosen >= 0) {
        const QJsonObject event = m_pendingEvents.at(chosen);
        QNetworkReply *reply =
            m_apiClient->postJson(QString::fromLatin1(CollectPath), wireEvent(event), authorised);
        if (!reply) {
            // No reply object was created: retry after the drain timer's regular interval.
            m_drainTimer.start();
            return;
        }
        m_inFlightReply = reply;
        m_inFlightEvent = event;
        // The lambda keeps its own copy of the event, so finishEvent can find it in the queue by
        // value even after other entries shift.
        connect(reply, &QNetworkReply::finished, this, [this, reply, event] { finishEvent(reply, event); });
        return;
    }
    if (candidate == 0)
        return;
    // At least 1 ms, so a retry time already passed by the time the timer starts still fires
    // promptly.
    m_drainTimer.start(int(qBound<qint64>(1, candidate - now, MaxBackoffMs)));
}

void AnalyticsService::finishEvent(QNetworkReply *reply, const QJsonObject &event)
{
    // A reply that is no longer current, for example one replaced after an abort, is ignored.
    if (reply != m_inFlightReply.data())
        return;
    if (NetworkObservation::abortedOnPurpose(reply)) {
        // Cancelled by the program itself (it quits, or the account's requests were dropped):
        // nothing failed and there is no answer to read. The event stays queued as it was, with
        // no retry counted; it goes out with the next drain, or after the next start.
        m_inFlightReply.clear();
        m_inFlightEvent = QJsonObject();
        reply->deleteLater();
        scheduleDrain();
        return;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    AppError error;
    // An aborted reply (a timeout) holds no body any more.
    const bool envelopeSuccess =
        ApiClient::parseEnvelope(reply->isReadable() ? reply->readAll() : QByteArray(), nullptr, &error);
    const bool succeeded = reply->error() == QNetworkReply::NoError && status >= 200 && status <= 299 && envelopeSuccess;
    // The envelope's error code when the body reported one, else the network error number.
    const int errorCode = error.category != AppError::Category::None ? error.code : int(reply->error());
    m_inFlightReply.clear();
    m_inFlightEvent = QJsonObject();
    reply->deleteLater();

    // Found by value. If the enqueue limit already removed the event, only the next drain follows.
    const qsizetype index = m_pendingEvents.indexOf(event);
    if (index >= 0) {
        const bool authentication = error.category == AppError::Category::Authentication;
        bool retry = false;
        if (succeeded) {
            m_pendingEvents.removeAt(index);
        } else if (authentication) {
            retry = true;
        } else if (status == 400 || status == 413 || status == 415 || status == 422) {
            if (quarantine(event, QStringLiteral("payload_rejected"), status, errorCode))
                m_pendingEvents.removeAt(index);
            else
                retry = true;
        } else {
            retry = true;
        }
        if (retry) {
            QJsonObject &queued = m_pendingEvents[index];
            // Clamped to 0..6 so the backoff shift stays bounded. Example: a first failure stores
            // attempts 1 and retries after 5000 ms; a second stores 2 and waits 10000 ms.
            const qint64 attempts = qBound<qint64>(0, integerOf(queued.value(QLatin1String(AttemptsKey))), qint64(6));
            const qint64 retryAt = nowMs() + backoffMs(attempts);
            queued.insert(QLatin1String(AttemptsKey), attempts + 1);
            queued.insert(QLatin1String(RetryAtKey), static_cast<double>(retryAt));
            // Network failures, authentication, timeout, rate limiting and server errors block
            // every event until this retry time; other failures delay only this event.
            if (status == 0 || status == 401 || status == 403 || status == 408 || status == 429 || status >= 500
                || authentication)
                m_sendBlockedUntil = retryAt;
            // Only the first failure of an event is logged, keeping repeated retries out of the
            // log.
            if (attempts == 0)
                qCWarning(quillorinNetworkLog).noquote().nospace()
                    << "analytics_event_retry http_status=" << status << " error_code=" << errorCode;
        }
        persistOrReport();
    }
    // Deferred, so the next event is considered once this handler has returned.
    scheduleDrain();
}
