/*
 * Tracks a fixed bucket of eight named behaviour events, marks them ready when day, time-of-day or
 * screen-lock conditions are met, and hands out the highest-priority ready one a single time. All
 * state sits in one PersistentState: the local ISO date each daily trigger last fired, lock
 * timing, the ready flags with their sequence numbers, and a capped history of recorded events.
 * That state is loaded from and saved to a JSON file chosen by the active user and pet ids.
 * Callers activate a context, call checkEnterEvents on open and checkCurrentEvents periodically,
 * report lock start and end, then peek or take an event. Taking an event clears its flag and
 * records it, and rolls both back if the save fails.
 */
#include <features/UserEventService.h>

#include <foundation/DataRootPaths.h>

#include "ActivityFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

using namespace Qt::StringLiterals;

// The bounds are inclusive. Early morning is a local time at or before 06:30, and overtime and
// Friday-off apply at or after their start times.
const QTime UserEventService::earlyMorningEnd(6, 30, 0, 0);
const QTime UserEventService::overtimeStart(20, 0, 0, 0);
const QTime UserEventService::fridayOffStart(18, 0, 0, 0);

namespace {

// Accepts a JSON number or a numeric string. Any other type, a non-numeric string, NaN or an
// out-of-range number gives 0. The bound of 9.2e18 lies just under the qint64 maximum (about
// 9.22e18), so the cast cannot overflow.
qint64 readInt64(const QJsonValue &value)
{
    if (value.isDouble()) {
        const double d = value.toDouble();
        // Range-checked before the conversion; NaN fails both comparisons.
        if (!(d >= -9.2e18 && d <= 9.2e18))
            return 0;
        // The cast truncates toward zero, so 1.9 becomes 1.
        return qint64(d);
    }
    if (value.isString()) {
        bool ok = false;
        const qint64 v = value.toString().trimmed().toLongLong(&ok);
        return ok ? v : 0;
    }
    return 0;
}

// Only strings are accepted, because save writes sequence numbers and readyAt as decimal strings;
// a JSON double would lose precision above 2^53. A missing or unparsable value gives 0, which load
// treats as "not pending".
quint64 parseUnsigned(const QJsonValue &value)
{
    if (!value.isString())
        return 0;
    bool ok = false;
    const quint64 v = value.toString().toULongLong(&ok, 10);
    return ok ? v : 0;
}

qint64 parseSigned(const QJsonValue &value)
{
    if (!value.isString())
        return 0;
    bool ok = false;
    const qint64 v = value.toString().toLongLong(&ok, 10);
    return ok ? v : 0;
}

// Takes the array by value and drops the oldest entries from the front until at most
// MaxRecordedEvents remain. For example, one entry over the cap loses index 0.
QJsonArray lastEvents(QJsonArray events)
{
    while (events.size() > UserEventService::MaxRecordedEvents)
        events.removeFirst();
    return events;
}

} // namespace

// The bucket is built before load so that restored pending entries have items to attach to. With
// no context yet, both ids are empty and the file is user_events.json in the root.
UserEventService::UserEventService(const QString &rootDirectory) : m_rootDirectory(rootDirectory)
{
    resetState();
    load();
}

// Percent-encoding the trimmed id keeps separators out of the path, so "a/b" becomes "a%2Fb".
// ("pet", "a b") gives "pet-value-a%20b". An empty id gives "pet-empty", which cannot collide with
// any value because values always carry "-value-".
QString UserEventService::contextPathSegment(const QString &prefix, const QString &value)
{
    const QByteArray encoded = QUrl::toPercentEncoding(value.trimmed());
    if (encoded.isEmpty())
        return prefix + u"-empty"_s;
    return prefix + u"-value-"_s + QString::fromLatin1(encoded);
}

QString UserEventService::localDate(const QDateTime &dateTime)
{
    return dateTime.toLocalTime().date().toString(Qt::ISODate);
}

qint64 UserEventService::unixMilliseconds(const QDateTime &dateTime)
{
    return dateTime.toMSecsSinceEpoch();
}

QString UserEventService::storageFilePath() const
{
    // Only when both ids are empty is the shared root file used. Otherwise each user and pet pair
    // gets its own file under user_events/<account>/<pet>.json.
    if (m_userId.isEmpty() && m_petId.isEmpty())
        return QDir(m_rootDirectory).filePath(u"user_events.json"_s);
    return QDir(m_rootDirectory)
        .filePath(u"user_events/%1/%2.json"_s.arg(contextPathSegment(u"account"_s, m_userId),
                                                   contextPathSegment(u"pet"_s, m_petId)));
}

void UserEventService::activateContext(const QString &userId, const QString &petId)
{
    const QString user = userId.trimmed();
    const QString pet = petId.trimmed();
    // Ids are compared after trimming, so whitespace-only differences do not switch files or lose
    // state.
    if (user == m_userId && pet == m_petId)
        return;
    // Saving must happen before the ids change, because storageFilePath derives from them and the
    // current state belongs to the old file. A failed load of the new file leaves the fresh reset
    // state.
    save();
    m_userId = user;
    m_petId = pet;
    resetState();
    load();
}

void UserEventService::resetState()
{
    m_state = PersistentState{};
    rebuildBucket();
}

// Priority 0 is the most urgent. The second field is the item's animation, which
// acknowledgeReadyEvent records as the event payload.
void UserEventService::rebuildBucket()
{
    m_state.bucket = {
        {u"P0_欢迎回来"_s, u"Base_1"_s, 0},
        {u"P0_每日问好"_s, u"Base_1"_s, 0},
        {u"P1_久坐提醒"_s, u"Connect_6"_s, 1},
        {u"P1_好久不见"_s, u"Base_1"_s, 1},
        {u"P2_你加班了"_s, u"Connect_2"_s, 2},
        {u"P2_周五下班"_s, u"Base_5"_s, 2},
        {u"P2_宠物生日"_s, u"Base_1"_s, 2},
        {u"P2_早起"_s, u"Base_1"_s, 2},
    };
}

// An unknown name is ignored. An item that is already ready keeps its original readyAt and
// sequence. Otherwise the shared counter is advanced, so with the counter at 4 this item gets
// sequence 5.
void UserEventService::markReady(const QString &eventName, const QDateTime &now)
{
    for (UserEventBucketItem &item : m_state.bucket) {
        if (item.eventName != eventName)
            continue;
        if (item.ready)
            return;
        item.ready = true;
        item.readyAt = unixMilliseconds(now);
        item.readySequence = ++m_state.readySequence;
        return;
    }
}

void UserEventService::checkEnterEvents(const QDateTime &now)
{
    const QString today = localDate(now);
    const QDate todayDate = now.toLocalTime().date();
    const QDate lastOpen = QDate::fromString(m_state.lastOpenDate, Qt::ISODate);
    // Fires when the last open was more than two days ago: last open on day D and today D+3 gives
    // 3 > 2, while D+2 does not. On first use lastOpenDate is empty, so the date is invalid and
    // nothing fires.
    if (today != m_state.lastLongTimeNoSeeDate && lastOpen.isValid() && lastOpen.daysTo(todayDate) > 2) {
        m_state.lastLongTimeNoSeeDate = today;
        markReady(u"P1_好久不见"_s, now);
    }
    if (today != m_state.lastDailyGreetingDate) {
        m_state.lastDailyGreetingDate = today;
        markReady(u"P0_每日问好"_s, now);
    }
    // Updated only after the checks above, so they compare against the previous open rather than
    // today.
    m_state.lastOpenDate = today;
    save();
}

void UserEventService::checkCurrentEvents(bool enabled, qint64 petBirthday, const QDateTime &now)
{
    Q_UNUSED(petBirthday)
    if (!enabled)
        return;
    const QDateTime local = now.toLocalTime();
    const QString today = localDate(now);
    const QTime time = local.time();
    const int weekday = local.date().dayOfWeek();
    // Each daily trigger stores today's local date when it fires, so it fires at most once per day
    // whatever the call frequency.
    if (today != m_state.lastEarlyMorningDate && time <= earlyMorningEnd) {
        m_state.lastEarlyMorningDate = today;
        markReady(u"P2_早起"_s, now);
    }
    // dayOfWeek counts 1 for Monday through 7 for Sunday. A Friday call at or after 20:00 can mark
    // both overtime and Friday-off in the same pass.
    if (today != m_state.lastOvertimeDate && weekday >= Qt::Monday && weekday <= Qt::Friday
        && time >= overtimeStart) {
        m_state.lastOvertimeDate = today;
        markReady(u"P2_你加班了"_s, now);
    }
    if (today != m_state.lastFridayOffDate && weekday == Qt::Friday && time >= fridayOffStart) {
        m_state.lastFridayOffDate = today;
        markReady(u"P2_周五下班"_s, now);
    }
    save();
}

void UserEventService::handleSystemLockStarted(const QDateTime &now)
{
    m_state.systemLockStartedAt = unixMilliseconds(now);
    // Clearing the last duration means a stale value is not read while a lock is in progress.
    m_state.lastSystemLockDurationSeconds = 0;
    save();
}

void UserEventService::handleSystemLockEnded(const QDateTime &now)
{
    const qint64 started = m_state.systemLockStartedAt;
    const qint64 duration = unixMilliseconds(now) - started;
    // A missing start (0) or a lock under one second is discarded. Both branches clear the start,
    // so a second end without a new start is ignored.
    if (started <= 0 || duration < 1000) {
        m_state.systemLockStartedAt = 0;
        m_state.lastSystemLockDurationSeconds = 0;
    } else {
        m_state.systemLockStartedAt = 0;
        m_state.lastSystemLockDurationSeconds = duration / 1000;
        // 1799999 ms is 30 minutes less 1 ms, so welcome-back needs a lock of at least 30 minutes.
        // 1800000 ms stores 1800 seconds and marks the event ready.
        if (duration > 1799999)
            markReady(u"P0_欢迎回来"_s, now);
    }
    save();
}

// The lowest priority number wins, and ties go to the smaller eventName by QString ordering.
// Priority-2 items are skipped unless allowed. No state changes, so the result may be stale by the
// time it is acknowledged.
std::optional<UserEventBucketItem> UserEventService::peekHighestPriorityReadyEvent(const QDateTime &now,
                                                                                   bool allowPriority2) const
{
    Q_UNUSED(now)
    std::optional<UserEventBucketItem> candidate;
    for (const UserEventBucketItem &item : m_state.bucket) {
        if (!item.ready || (item.priority == 2 && !allowPriority2))
            continue;
        if (!candidate || item.priority < candidate->priority
            || (item.priority == candidate->priority && item.eventName < candidate->eventName))
            candidate = item;
    }
    return candidate;
}

void UserEventService::appendRecordedEvent(const QString &eventType, const QString &source,
                                           const QString &payload, const QString &userId,
                                           const QString &petId, const QDateTime &now)
{
    // The timestamp is stored as a JSON double, which stays exact for millisecond values below
    // 2^53. Nothing is saved here; callers save afterwards.
    m_state.events.append(QJsonObject{{u"eventType"_s, eventType},
                                      {u"source"_s, source},
                                      {u"payloadJson"_s, payload},
                                      {u"userId"_s, userId},
                                      {u"petId"_s, petId},
                                      {u"timestamp"_s, double(unixMilliseconds(now))}});
    m_state.events = lastEvents(m_state.events);
}

bool UserEventService::acknowledgeReadyEvent(const UserEventBucketItem &item, const QDateTime &now)
{
    // The snapshot lets a failed save undo both the cleared flag and the appended history, keeping
    // memory in step with the file on disk.
    const PersistentState snapshot = snapshotState();
    auto it = std::find_if(m_state.bucket.begin(), m_state.bucket.end(), [&](const UserEventBucketItem &entry) {
        // Matching on readySequence as well as the name means an item from an earlier peek does
        // not clear a later readiness of the same event.
        return entry.ready && entry.eventName == item.eventName && entry.readySequence == item.readySequence;
    });
    if (it == m_state.bucket.end())
        return false;
    it->ready = false;
    it->readyAt = 0;
    it->readySequence = 0;
    appendRecordedEvent(item.eventName, u"ShowFullPetBehaviour"_s, item.animation, QString(), QString(), now);
    if (save())
        return true;
    restoreState(snapshot);
    return false;
}

std::optional<UserEventBucketItem> UserEventService::takeHighestPriorityReadyEvent(const QDateTime &now,
                                                                                   bool allowPriority2)
{
    const auto item = peekHighestPriorityReadyEvent(now, allowPriority2);
    // Returns nullopt both when nothing is ready and when the acknowledgement fails. The returned
    // copy is the peeked one, so it still shows ready and its old sequence.
    if (!item || !acknowledgeReadyEvent(*item, now))
        return std::nullopt;
    return item;
}

bool UserEventService::recordEvent(const QString &eventType, const QString &source, const QString &payload,
                                   const QString &userId, const QString &petId, const QDateTime &now)
{
    appendRecordedEvent(eventType, source, payload, userId, petId, now);
    return save();
}

bool UserEventService::load()
{
    const QString path = storageFilePath();
    bool missing = false;
    const auto bytes = pawsel::activity::readCapped(path, MaxFileBytes, &missing);
    // A missing file counts as success and leaves the state as reset.
    if (missing)
        return true;
    QJsonParseError error{};
    const QJsonDocument document = bytes ? QJsonDocument::fromJson(*bytes, &error) : QJsonDocument();
    // Null bytes from readCapped, a parse error and a non-object document are all treated as
    // unreadable. Load then returns false and the reset state stays in place.
    if (!bytes || error.error != QJsonParseError::NoError || !document.isObject()) {
        // Keep an unreadable file for inspection instead of overwriting it with the next save
        // (never in a folder linked out of the data root).
        const QString aside = path + u".unreadable"_s;
        if (pawsel::removeDataFile(aside))
            QFile::rename(path, aside);
        return false;
    }
    const QJsonObject root = document.object();
    const QJsonValue events = root.value(u"events"_s);
    // A missing or non-array "events" yields an empty history. A stored history longer than the
    // cap is trimmed on load.
    m_state.events = lastEvents(events.isArray() ? events.toArray() : QJsonArray());
    m_state.systemLockStartedAt = readInt64(root.value(u"systemLockStartedAt"_s));
    m_state.lastSystemLockDurationSeconds = readInt64(root.value(u"lastSystemLockDurationSeconds"_s));
    const auto date = [&](const char16_t *key) {
        const QJsonValue v = root.value(QString::fromUtf16(key));
        return v.isString() ? v.toString() : QString();
    };
    m_state.lastOpenDate = date(u"lastOpenDate");
    m_state.lastLongTimeNoSeeDate = date(u"lastLongTimeNoSeeDate");
    m_state.lastDailyGreetingDate = date(u"lastDailyGreetingDate");
    m_state.lastBirthdayDate = date(u"lastBirthdayDate");
    m_state.lastEarlyMorningDate = date(u"lastEarlyMorningDate");
    m_state.lastOvertimeDate = date(u"lastOvertimeDate");
    m_state.lastFridayOffDate = date(u"lastFridayOffDate");
    m_state.readySequence = parseUnsigned(root.value(u"readySequence"_s));
    // Entries whose readyAt or sequence is missing, unparsable or not positive are skipped, as are
    // names not in the bucket. The counter is raised to the highest restored sequence, so new ones
    // never repeat it. For example, a stored counter of 3 with a pending sequence of 7 becomes 7,
    // and the next markReady gives 8.
    const QJsonArray pending = root.value(u"pendingEvents"_s).toArray();
    for (const QJsonValue &value : pending) {
        const QJsonObject element = value.toObject();
        const QString name = element.value(u"eventName"_s).toString();
        const qint64 readyAt = parseSigned(element.value(u"readyAt"_s));
        const quint64 sequence = parseUnsigned(element.value(u"readySequence"_s));
        if (sequence == 0 || readyAt <= 0)
            continue;
        for (UserEventBucketItem &item : m_state.bucket) {
            if (item.eventName != name)
                continue;
            item.ready = true;
            item.readyAt = readyAt;
            item.readySequence = sequence;
            m_state.readySequence = std::max(m_state.readySequence, sequence);
            break;
        }
    }
    return true;
}

bool UserEventService::save()
{
    // Only ready items are written. Their readyAt and sequence are written as strings to match
    // parseSigned and parseUnsigned on load.
    QJsonArray pending;
    for (const UserEventBucketItem &item : m_state.bucket) {
        if (!item.ready)
            continue;
        pending.append(QJsonObject{{u"eventName"_s, item.eventName},
                                   {u"readyAt"_s, QString::number(item.readyAt)},
                                   {u"readySequence"_s, QString::number(item.readySequence)}});
    }
    const QJsonObject root{
        {u"events"_s, m_state.events},
        {u"systemLockStartedAt"_s, double(m_state.systemLockStartedAt)},
        {u"lastSystemLockDurationSeconds"_s, double(m_state.lastSystemLockDurationSeconds)},
        {u"lastOpenDate"_s, m_state.lastOpenDate},
        {u"lastLongTimeNoSeeDate"_s, m_state.lastLongTimeNoSeeDate},
        {u"lastDailyGreetingDate"_s, m_state.lastDailyGreetingDate},
        {u"lastBirthdayDate"_s, m_state.lastBirthdayDate},
        {u"lastEarlyMorningDate"_s, m_state.lastEarlyMorningDate},
        {u"lastOvertimeDate"_s, m_state.lastOvertimeDate},
        {u"lastFridayOffDate"_s, m_state.lastFridayOffDate},
        {u"readySequence"_s, QString::number(m_state.readySequence)},
        {u"pendingEvents"_s, pending},
    };
    const QString path = storageFilePath();
    const QByteArray bytes = QJsonDocument(root).toJson(QJsonDocument::Indented);
    // The checks run every second while the user is active: each write replaces the file and
    // syncs it to disk, so only a change (or a file gone meanwhile) is written.
    if (path == m_writtenPath && bytes == m_writtenBytes && QFileInfo(path).isFile())
        return true;
    if (!pawsel::activity::writeAtomically(path, bytes))
        return false;
    // The cache is updated only after a successful write, so a failed write is attempted again on
    // the next call even if nothing changed.
    m_writtenPath = path;
    m_writtenBytes = bytes;
    return true;
}
