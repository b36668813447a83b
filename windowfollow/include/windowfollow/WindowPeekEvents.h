#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// The analytics record of one perch: its start (the first frame on the target), each answer to
// a click, and its end with a coarse reason and the time the pet was visible. Produces events,
// sends nothing.
class WindowPeekEvents
{
public:
    struct Event
    {
        QString name;
        QJsonObject fields;
    };

    void begin(const QString &petId, const QString &userId, int activityMode, bool record);
    std::optional<Event> presented(qint64 now, quint64 generation, bool responding);
    std::optional<Event> ended(const QString &reason, qint64 now);
    static QString endReason(const QString &reason);

    // The controller's own writes: a click asked for the response clip of this generation (only
    // while the start is reported and the end is not); the response ended; the pet was hidden.
    void requestInteraction(quint64 generation);
    void clearInteraction() { m_pendingInteraction = 0; }
    void hidden(qint64 now);

    const QJsonObject &base() const { return m_base; }
    qint64 visibleSince() const { return m_visibleSince; }
    qint64 visibleTotal() const { return m_visibleTotal; }
    quint64 pendingInteraction() const { return m_pendingInteraction; }
    bool startReported() const { return m_startReported; }
    bool endReported() const { return m_endReported; }

private:
    QJsonObject m_base;
    qint64 m_visibleSince = -1;
    qint64 m_visibleTotal = 0;
    quint64 m_pendingInteraction = 0;
    bool m_startReported = false;
    bool m_endReported = false;
};
