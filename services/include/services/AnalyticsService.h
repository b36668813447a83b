#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <foundation/SessionModel.h>

class ApiClient;
class QNetworkReply;

// The program's analytics: events are enriched (device, session, launch type, time, owner),
// queued per owner, mirrored to "qt_client/analytics-events.json" under the data root after
// every change, and sent one at a time to "/api/bi/v1/events/collect" - an owned event only
// under its owner's token, an anonymous one without a token. Refused events go to
// "qt_client/analytics-rejected-events.json"; failures back off per event and, after server or
// authentication trouble, block all sending for a while. GUI thread only.
class AnalyticsService : public QObject
{
    Q_OBJECT

public:
    static constexpr int MaxQueuedEvents = 500;
    static constexpr int MaxRejectedEvents = 500;
    static constexpr int HeartbeatIntervalMs = 3600000;
    static constexpr int DrainIntervalMs = 5000;
    static constexpr qint64 MaxBackoffMs = 300000;

    AnalyticsService(ApiClient *apiClient, const QString &storageRoot, const QString &buildId,
                     QObject *parent = nullptr);
    ~AnalyticsService() override;

    void setSession(SessionModel *session);
    // Starts once; a start that cannot get a device id leaves the service stopped (retry later).
    void start(bool startedAtLogin);
    bool isStarted() const { return m_started; }

    void record(const QString &eventName, const QJsonObject &fields);
    void record(const QString &eventName);
    void recordForUser(const QString &eventName, const QJsonObject &fields, const QString &userId);
    Q_INVOKABLE void recordInteraction(const QString &petId, const QString &interactionType, const QString &actionId);
    void recordShareEntryView(const QString &petId, const QString &entrySource);
    void recordShareCopy(const QString &shareId, const QString &entrySource, bool success);
    void recordShareCreate(const QString &shareId, const QString &userId, const QString &petId,
                           const QString &entrySource);
    void recordSessionEnd();

    // Storage.
    QString pendingEventsPath() const;
    QString deviceFilePath() const;
    QString rejectedEventsPath() const;
    QList<QJsonObject> pendingEvents() const { return m_pendingEvents; }
    QString deviceId() const { return m_deviceId; }
    QString sessionId() const { return m_sessionId; }
    QString launchType() const { return m_launchType; }
    qint64 sendBlockedUntil() const { return m_sendBlockedUntil; }
    QString currentUserId() const;
    QString eventData(const QJsonObject &fields = {}) const;
    bool persistPendingEvents() const;
    QList<QJsonObject> loadPendingEvents() const;
    QString loadOrCreateDeviceId(bool *created = nullptr) const;
    bool quarantine(const QJsonObject &event, const QString &reason, int httpStatus, int errorCode);

signals:
    void started();

private:
    void enqueue(const QString &eventType, const QJsonObject &fields, const QString &owner);
    void sessionChanged();
    void drainPendingEvents();
    void finishEvent(QNetworkReply *reply, const QJsonObject &event);
    void scheduleDrain();
    void persistOrReport();
    bool ownerVerified(const QJsonObject &event) const;
    bool ownerSignedIn(const QString &owner) const;

    ApiClient *m_apiClient = nullptr;
    QPointer<SessionModel> m_session;
    QString m_storageRoot;
    QString m_buildId;
    QString m_deviceId;
    QString m_sessionId;
    QString m_launchType;
    QTimer m_heartbeatTimer;
    QTimer m_drainTimer;
    qint64 m_sendBlockedUntil = 0;
    QList<QJsonObject> m_pendingEvents;
    QJsonObject m_inFlightEvent;
    QPointer<QNetworkReply> m_inFlightReply;
    bool m_started = false;
    bool m_sessionEnded = false;
    QList<QMetaObject::Connection> m_sessionConnections;
};
