#pragma once

#include <runtime/RuntimeClock.h>

#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QObject>
#include <QString>

#include <memory>

namespace pawsel {
class SafeIniSettings;
}

Q_DECLARE_LOGGING_CATEGORY(toyInviteLog)

// Invites the user to play with the desktop toy at most once a day per user, at a random moment
// between 14:00 and 18:00 local time, while the pet is idle. Keeps the per-user day record in
// "toy-invitations.ini" in the data root and reports its analytics events through `event`.
// Driven by the controller's 1000 ms environment tick; GUI thread only.
class ToyInvitationController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool visible READ visible NOTIFY changed)
    Q_PROPERTY(bool active READ active NOTIFY changed)
    Q_PROPERTY(bool toyAvailable READ toyAvailable WRITE setToyAvailable)

public:
    static constexpr int PreparationTimeoutMs = 30000;
    static constexpr int DisplayTimeoutMs = 10000;
    static constexpr qint64 RetryDelayMs = 60000;
    static QString fileName() { return QStringLiteral("toy-invitations.ini"); }
    // Lower-case hexadecimal SHA-256 of the user id's UTF-8 bytes: the INI group of that user.
    static QString userKey(const QString &userId);

    explicit ToyInvitationController(const QString &dataRoot, QObject *parent = nullptr);
    // clock: time source of the timeout timer; null uses the process clock.
    ToyInvitationController(const QString &dataRoot, RuntimeClock *clock, QObject *parent = nullptr);
    ~ToyInvitationController() override;

    bool visible() const { return m_greetingStarted && !m_suspended; }
    bool active() const { return m_active; }
    bool toyAvailable() const { return m_toyAvailable; }
    void setToyAvailable(bool available);

    void update(const QString &userId, const QString &petId, const QString &species, bool eligible, bool idle,
                const QDateTime &now, double randomFraction, bool forced = false);
    void greetingStarted();

    Q_INVOKABLE void reportSummonFailure();
    Q_INVOKABLE void presented();
    Q_INVOKABLE void accept();
    Q_INVOKABLE void cancel(const QString &reason);
    Q_INVOKABLE void setSuspended(bool suspended);

    // Read-only views for the owner and tests.
    QDateTime nextDue() const { return m_nextDue; }
    bool shownToday() const { return m_shownToday; }
    bool presentedNow() const { return m_presented; }
    bool suspended() const { return m_suspended; }

signals:
    void changed();
    void prepareRequested();
    void finished();
    void accepted();
    void summonFailed();
    void event(const QString &name, const QJsonObject &fields);

private:
    void loadDayRecord(const QDateTime &now, double randomFraction);
    void start(bool forced);
    void onTimeout();
    void report(const QString &name, const QString &reason);

    std::unique_ptr<pawsel::SafeIniSettings> m_settings;
    std::unique_ptr<RuntimeTimer> m_timeoutTimer;
    QString m_userId;
    QString m_petId;
    QString m_petType;
    QString m_userKey;
    QDate m_day;
    QDateTime m_lastUpdate;
    QDateTime m_nextDue;
    bool m_active = false;
    bool m_greetingStarted = false;
    bool m_presented = false;
    bool m_shownToday = false;
    bool m_toyAvailable = true;
    bool m_forced = false;
    bool m_suspended = false;
    qint64 m_remainingMs = -1;
};
