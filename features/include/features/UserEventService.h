#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QList>
#include <QString>
#include <QTime>

#include <optional>

// One entry of the user-event bucket.
struct UserEventBucketItem
{
    QString eventName;
    QString animation;
    qint32 priority = 0;
    bool ready = false;
    qint64 readyAt = 0;
    quint64 readySequence = 0;
};

// The local bucket of greeting and reminder events of the signed-in user and the selected pet.
// Rules on the local calendar, the time of day, the first entry of a day and the length of a
// session lock mark events ready; playback acknowledges them. One JSON file per user and pet
// under the legacy data root. Plain class, GUI thread only.
class UserEventService
{
public:
    // Largest event file that is read; a larger or unreadable file is moved aside.
    static constexpr qint64 MaxFileBytes = 1024 * 1024;
    static constexpr int MaxRecordedEvents = 200;

    struct PersistentState
    {
        QJsonArray events;
        qint64 systemLockStartedAt = 0;
        qint64 lastSystemLockDurationSeconds = 0;
        QString lastOpenDate;
        QString lastLongTimeNoSeeDate;
        QString lastDailyGreetingDate;
        QString lastBirthdayDate;
        QString lastEarlyMorningDate;
        QString lastOvertimeDate;
        QString lastFridayOffDate;
        QList<UserEventBucketItem> bucket;
        quint64 readySequence = 0;
    };

    explicit UserEventService(const QString &rootDirectory);

    void activateContext(const QString &userId, const QString &petId);
    void checkEnterEvents(const QDateTime &now);
    void checkCurrentEvents(bool enabled, qint64 petBirthday, const QDateTime &now);
    void checkCurrentEvents(bool enabled, const QDateTime &now) { checkCurrentEvents(enabled, 0, now); }
    void handleSystemLockStarted(const QDateTime &now);
    void handleSystemLockEnded(const QDateTime &now);
    std::optional<UserEventBucketItem> peekHighestPriorityReadyEvent(const QDateTime &now,
                                                                     bool allowPriority2) const;
    bool acknowledgeReadyEvent(const UserEventBucketItem &item, const QDateTime &now);
    std::optional<UserEventBucketItem> takeHighestPriorityReadyEvent(const QDateTime &now,
                                                                     bool allowPriority2);
    bool recordEvent(const QString &eventType, const QString &source, const QString &payload,
                     const QString &userId, const QString &petId, const QDateTime &now);
    int recordedEventCount() const { return int(m_state.events.size()); }

    QList<UserEventBucketItem> bucket() const { return m_state.bucket; }
    const PersistentState &state() const { return m_state; }
    QString storageFilePath() const;

    static QString contextPathSegment(const QString &prefix, const QString &value);
    static QString localDate(const QDateTime &dateTime);
    static qint64 unixMilliseconds(const QDateTime &dateTime);

    static const QTime earlyMorningEnd;
    static const QTime overtimeStart;
    static const QTime fridayOffStart;

private:
    void markReady(const QString &eventName, const QDateTime &now);
    void appendRecordedEvent(const QString &eventType, const QString &source, const QString &payload,
                             const QString &userId, const QString &petId, const QDateTime &now);
    bool load();
    bool save();
    void resetState();
    void rebuildBucket();
    PersistentState snapshotState() const { return m_state; }
    void restoreState(const PersistentState &state) { m_state = state; }

    QString m_rootDirectory;
    QString m_userId;
    QString m_petId;
    PersistentState m_state;
    // What the last successful save wrote, and where: an unchanged state is not written again.
    QString m_writtenPath;
    QByteArray m_writtenBytes;
};
