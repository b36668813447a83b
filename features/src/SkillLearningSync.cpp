// Sending the skill learning records to the backend one at a time, and reading the backend's
// learned flags back from the pet record.
#include <features/SkillController.h>

#include <media/PetMediaController.h>

#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace {

// Delays in milliseconds: FirstBackOff doubles with each earlier failure, LongBackOff applies from
// the sixth failure on, and UnavailableBackOff applies to codes 404, 405 and 203.
constexpr qint64 FirstBackOff = 5000;
constexpr qint64 LongBackOff = 300000;
constexpr qint64 UnavailableBackOff = 900000;
constexpr int MaxStoredAttempts = 30;

// Codes after which a record is stored as stopped instead of pending, so syncLearning no longer
// sends it.
bool stopsRecord(int code)
{
    return code == 44001 || code == 44003 || code == 44008;
}

} // namespace

// Drops the old service's connections and invalidates any request in flight first, so
// finishLearning ignores a late reply from the previous service.
void SkillController::configureLearning(SkillLearningPort *service)
{
    if (m_learningService)
        disconnect(m_learningService, nullptr, this, nullptr);
    invalidateSync();
    m_learningService = service;
    if (service)
        connect(service, &SkillLearningPort::readinessChanged, this, &SkillController::scheduleLearning);
    scheduleLearning();
}

// Bumping the generation makes any pending timeout or service callback stale, because
// finishLearning compares it before touching the store.
void SkillController::invalidateSync()
{
    ++m_syncGeneration;
    m_syncInFlightKey.clear();
    m_syncTimeoutTimer->stop();
    m_syncTimer->stop();
}

void SkillController::scheduleLearning()
{
    // At most one request is in flight; while one is, nothing is scheduled, and finishLearning
    // reschedules when it ends.
    if (m_learningService && m_storeWritable && !m_userId.isEmpty() && m_syncInFlightKey.isEmpty())
        m_syncTimer->start(0);
}

void SkillController::syncLearning()
{
    if (!m_learningService || !m_storeWritable || !m_syncInFlightKey.isEmpty())
        return;
    if (!m_learningService->canSend(m_userId))
        return;
    const qint64 now = m_time.epochMilliseconds();
    // After a failed store write, scanning waits out the hold-off and checks again at most
    // LongestWait later.
    if (now < m_syncHoldOffUntil) {
        m_syncTimer->start(std::min(m_syncHoldOffUntil - now, LongestWait));
        return;
    }
    // Records are visited in QJsonObject key order, and the first due one is sent.
    const QJsonObject records = m_store.value(u"learning_sync"_s).toObject();
    qint64 earliest = 0;
    for (auto it = records.constBegin(); it != records.constEnd(); ++it) {
        const QJsonObject record = it.value().toObject();
        const QString petId = record.value(u"pet_id"_s).toString();
        const QString key = record.value(u"action_key"_s).toString();
        const QString source = record.value(u"source"_s).toString();
        if (record.value(u"status"_s).toString() != u"pending"_s || petId.isEmpty() || key.isEmpty())
            continue;
        // Skips records whose storage key differs from the key rebuilt from pet and action, and
        // any source other than daily or training.
        if (it.key() != syncKey(petId, key) || (source != u"daily"_s && source != u"training"_s))
            continue;
        const double retryAt = record.value(u"retry_at"_s).toDouble(0);
        if (retryAt > double(now)) {
            // Retry times are capped at now plus LongestWait, so a far-off retry only wakes an
            // early rescan, which then re-arms the timer.
            const qint64 due = retryAt < double(now + LongestWait) ? qint64(retryAt) : now + LongestWait;
            earliest = earliest == 0 ? due : std::min(earliest, due);
            continue;
        }
        // Both the timeout and the service callback call finishLearning with this generation;
        // whichever comes first wins and the other is dropped.
        const quint64 generation = ++m_syncGeneration;
        const QString recordKey = it.key();
        m_syncInFlightKey = recordKey;
        m_syncTimeoutTimer->setCallback([this, generation, recordKey] {
            finishLearning(generation, recordKey,
                           AppError{AppError::Category::Network, 0, u"学习同步超时"_s, true});
        });
        m_syncTimeoutTimer->start(RequestTimeout);
        QPointer<SkillController> self(this);
        m_learningService->learn(m_userId, petId, key, source, [self, generation, recordKey](const AppError &error) {
            if (self)
                self->finishLearning(generation, recordKey, error);
        });
        return;
    }
    // With nothing due, the timer wakes at the earliest capped retry time, at least 1 ms ahead.
    if (earliest > 0)
        m_syncTimer->start(std::max<qint64>(1, earliest - now));
}

void SkillController::finishLearning(quint64 generation, const QString &key, const AppError &error)
{
    // Stale replies are ignored, such as one from an earlier generation or one arriving after the
    // timeout already finished this request.
    if (generation != m_syncGeneration || key != m_syncInFlightKey)
        return;
    ++m_syncGeneration;
    m_syncInFlightKey.clear();
    m_syncTimeoutTimer->stop();
    QJsonObject store = m_store;
    QJsonObject records = store.value(u"learning_sync"_s).toObject();
    // The record may have been removed in the meantime, for example by applyRemoteLearning.
    if (!records.contains(key)) {
        scheduleLearning();
        return;
    }
    QJsonObject record = records.value(key).toObject();
    const QString petId = record.value(u"pet_id"_s).toString();
    const double storedAttempts = record.value(u"attempts"_s).toDouble(0);
    // Range-checked before the conversion: a garbled count never becomes an out-of-range int.
    const int earlier = storedAttempts >= 0 && storedAttempts < 1e9 ? int(storedAttempts) : 0;
    // The count saturates: a stored 30 clamps to 29 and is written back as 30.
    const int clamped = std::clamp(earlier, 0, MaxStoredAttempts - 1);
    record.insert(u"attempts"_s, clamped + 1);
    record.insert(u"status"_s, stopsRecord(error.code) ? u"stopped"_s : u"pending"_s);
    if (error.category != AppError::Category::None) {
        // Worked numbers: 0 earlier failures give 5000 ms, 3 give 40000 ms, 5 give 160000 ms, and
        // 6 or more give 300000 ms.
        qint64 backOff = earlier < 6 ? (FirstBackOff << clamped) : LongBackOff;
        if (error.code == 404 || error.code == 405 || error.code == 203)
            backOff = UnavailableBackOff;
        record.insert(u"retry_at"_s, double(m_time.epochMilliseconds() + backOff));
        qCWarning(skillLog).noquote() << "learning_sync_failed" << "code=" << error.code << "stopped="
                                      << (stopsRecord(error.code) ? "true" : "false");
        records.insert(key, record);
    } else {
        records.remove(key);
    }
    if (records.isEmpty())
        store.remove(u"learning_sync"_s);
    else
        store.insert(u"learning_sync"_s, records);
    // A failed write blocks new scans until HoldOffAfterWriteFailure has passed.
    if (!save(store))
        m_syncHoldOffUntil = m_time.epochMilliseconds() + HoldOffAfterWriteFailure;
    // Success and codes 44001 and 44008 request a fresh learning state; a receiver may destroy the
    // controller, so the guard returns before scheduling.
    if (error.category == AppError::Category::None || error.code == 44001 || error.code == 44008) {
        QPointer<SkillController> self(this);
        emit learningStateRefreshRequested(m_userId, petId);
        if (!self)
            return;
    }
    scheduleLearning();
}

// Rebuilds m_learned from the pet's per-clip learned flags and drops pending sync records for
// clips the backend already marks learned.
void SkillController::applyRemoteLearning(const PetInfo &pet)
{
    m_learned.clear();
    if (m_userId.isEmpty() || pet.id.isEmpty())
        return;
    QJsonObject store = m_store;
    QJsonObject records = store.value(u"learning_sync"_s).toObject();
    for (const QString &skill : SkillTrainingSession::ids()) {
        // Element 1 of the skill's chain is the action clip whose declared animation key carries
        // the learned flag.
        const QString actionClip = SkillTrainingSession::chain(skill).at(1);
        const QString key = PetMediaController::resolveDeclaredAnimationKey(pet.videos, actionClip);
        const QJsonValue entry = key.isEmpty() ? QJsonValue() : pet.videos.value(key);
        // Only a JSON true counts; a missing key, a non-object entry or any other value leaves the
        // skill unlearned.
        const bool isLearned = entry.isObject() && entry.toObject().value(u"learned"_s) == QJsonValue(true);
        m_learned.insert(skill, isLearned);
        if (isLearned)
            records.remove(syncKey(pet.id, key));
    }
    if (records.isEmpty())
        store.remove(u"learning_sync"_s);
    else
        store.insert(u"learning_sync"_s, records);
    // Writes only when the store actually changed.
    if (store != m_store)
        save(store);
}
