#pragma once

#include <runtime/RuntimeClock.h>

#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

// Turns what happens to the desktop toy into analytics events (through the recorder function) and
// structured log lines on "quillorin.interaction": toy sessions with one operation id, a summary of
// completed interactions every 30 s, and a watchdog that reports once when the toy should be on
// screen but neither the dock nor the desktop window shows it. GUI thread only.
class DesktopToyEventReporter : public QObject
{
    Q_OBJECT

public:
    using UserIdProvider = std::function<QString()>;
    using Recorder = std::function<void(const QString &name, const QJsonObject &fields)>;
    static constexpr qint64 SummaryIntervalMs = 30000;

    DesktopToyEventReporter(UserIdProvider userIdProvider, qint64 lostCheckDelayMs, QObject *parent = nullptr);
    // clock: time source of the lost-check and summary timers and the session clock.
    DesktopToyEventReporter(UserIdProvider userIdProvider, qint64 lostCheckDelayMs, RuntimeClock *clock,
                            QObject *parent = nullptr);
    ~DesktopToyEventReporter() override;

    void setRecorder(Recorder recorder);

    Q_INVOKABLE void setContext(const QString &petId, const QString &petType, const QString &toyType);
    Q_INVOKABLE void clearContext();
    Q_INVOKABLE void availableView();
    Q_INVOKABLE void takenOut();
    Q_INVOKABLE void greetingTriggered(bool wakeFromSleep);
    Q_INVOKABLE void interactionCompleted(const QString &actionId);
    Q_INVOKABLE void putAway();
    Q_INVOKABLE void observePresentation(bool homeVisible, bool desktopVisible, bool intentionallyHidden,
                                         const QString &expectedLocation);

    // Read-only views for the owner and tests.
    QString petId() const { return m_petId; }
    QString petType() const { return m_petType; }
    QString toyType() const { return m_toyType; }
    bool sessionOpen() const { return !m_sessionOperationId.isEmpty(); }
    QString sessionOperationId() const { return m_sessionOperationId; }
    bool lostCheckPending() const;

private:
    void record(const QString &name, QJsonObject fields);
    void logEvent(const QString &name, QJsonObject fields);
    QJsonObject commonFields() const;
    bool hasValidContext() const;
    QString currentUserId() const;
    void flushInteractionSummary();
    void finishLogSession(const QString &reason);
    void cancelLostCheck();
    void reportWindowLostIfStillMissing();

    RuntimeClock *m_clock;
    UserIdProvider m_userIdProvider;
    Recorder m_recorder;
    std::unique_ptr<RuntimeTimer> m_lostCheckTimer;
    QString m_petId;
    QString m_petType;
    QString m_toyType;
    QString m_expectedLocation;
    QSet<QString> m_reportedViews;
    bool m_homeVisible = false;
    bool m_desktopVisible = false;
    bool m_intentionallyHidden = true;
    bool m_windowLostReported = false;
    std::unique_ptr<RuntimeTimer> m_summaryTimer;
    RuntimeElapsed m_sessionTimer;
    QString m_sessionOperationId;
    QString m_sessionUserId;
    QString m_sessionPetId;
    QString m_sessionToyType;
    QString m_lastActionId;
    int m_completedCount = 0;
};
