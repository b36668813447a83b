#pragma once

#include <windowfollow/WindowObservation.h>
#include <windowfollow/WindowPerchGeometry.h>

#include <QElapsedTimer>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

// Keeps the perched pet on its target window while the window moves: samples the observation
// every 16 ms, places the pet again and reports the position, or hides the pet while no spot
// exists, and ends the follow with a reason when the target is lost, restless or the cap runs out.
class WindowFollower : public QObject
{
    Q_OBJECT

public:
    using Clock = std::function<qint64()>;

    static constexpr int PollInterval = 16;
    static constexpr qint64 FollowCap = 300000;
    static constexpr qint64 HiddenLimit = 1999;
    static constexpr qint64 SettleTime = 299;

    explicit WindowFollower(Clock clock = {}, QObject *parent = nullptr);
    ~WindowFollower() override;

    bool begin(std::shared_ptr<WindowObservation> observation, double extent, const QRectF &displayRect,
               const WindowPerchGeometry &geometry);
    void poll();
    bool commitPose(bool reach);
    void markPresented();
    void setCaptureTool(const QString &tool);
    void cancel(const QString &reason);
    void logEnd(const QString &reason);
    static QString endMessage(const QString &reason);

    bool active() const { return m_observation != nullptr; }
    bool hidden() const { return m_hidden; }
    QString captureTool() const { return m_captureTool; }
    qint64 stillSince() const { return m_stillSince; }
    qint64 now() const;
    QString followId() const { return m_followId; }
    qint64 deadline() const { return m_deadline; }
    bool pollTimerActive() const { return m_pollTimer.isActive(); }
    const WindowPerchGeometry &geometry() const { return m_geometry; }

signals:
    void frameChanged(bool visible, QPointF position, QRectF available);
    void stateChanged();
    void finished(QString reason);

private:
    bool current(quint64 generation) const { return m_observation && m_generation == generation; }
    void lostCheck();
    // Ends the follow's bookkeeping; returns the observation it held (null when idle).
    std::shared_ptr<WindowObservation> detach();

    Clock m_clock;
    QElapsedTimer m_elapsed;
    QTimer m_pollTimer;
    QTimer m_lostCheckTimer;
    std::shared_ptr<WindowObservation> m_observation;
    double m_extent = 0;
    QRectF m_displayRect{0, 0, 1, 1};
    WindowPerchGeometry m_geometry;
    qint64 m_deadline = 0;
    qint64 m_hiddenSince = -1;
    qint64 m_stableSince = -1;
    QRectF m_stableFrame;
    QRectF m_stableAvailable;
    QRectF m_lastFrame;
    QRectF m_lastAvailable;
    qint64 m_stillSince = -1;
    quint64 m_generation = 0;
    QString m_followId;
    QString m_captureTool;
    qint64 m_startedAt = 0;
    bool m_hidden = false;
    bool m_presented = false;
    bool m_placed = false;
};
