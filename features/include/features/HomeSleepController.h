#pragma once

#include <features/ActivityTime.h>

#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QPointF>
#include <QUrl>
#include <QVideoFrame>

#include <memory>

class ActivityMediaPlayer;
class QVideoSink;
class VideoFrameDelivery;
struct PetInfo;

// Sleeping in the bed and eating at the bowl in the pet's home (the panel's room scene). While an
// activity runs the desktop pet is away and the room shows a side-by-side clip of the pet; at the
// end the pet fades out of the room and the desktop pet comes back through the desktop-restore
// handshake. The desktop skill "away" sends the pet home for a 15-minute sleep that survives a
// restart (the skill-away record). GUI thread only; times are milliseconds since the epoch.
class HomeSleepController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool ready READ ready NOTIFY changed)
    Q_PROPERTY(bool eatingReady READ eatingReady NOTIFY changed)
    Q_PROPERTY(bool active READ active NOTIFY changed)
    Q_PROPERTY(bool returning READ returning NOTIFY changed)
    Q_PROPERTY(bool restoringDesktop READ restoringDesktop NOTIFY changed)
    Q_PROPERTY(QString phase READ phase NOTIFY changed)
    Q_PROPERTY(bool presentationReady READ presentationReady NOTIFY changed)
    Q_PROPERTY(bool hasFrame READ hasFrame NOTIFY changed)
    Q_PROPERTY(double sleepBodyBottom READ sleepBodyBottom NOTIFY changed)

public:
    enum class RequestSource { ObjectClick = 0, PetDrop = 1, SkillAway = 2 };
    Q_ENUM(RequestSource)

    static constexpr qint64 SleepLength = 1800000;
    static constexpr qint64 SkillAwaySleepLength = 900000;
    static constexpr qint64 TickInterval = 500;
    static constexpr qint64 ReturnFadeLimit = 1000;
    static constexpr qint64 StartDelay = 16;
    static constexpr qint64 FirstFrameWait = 2000;
    static constexpr qint64 FrameGapLimit = 15000;
    static constexpr qint64 TickGapLimit = 5000;
    static constexpr qint64 RestoreTimeout = 7999;
    static constexpr qint64 MaxAwayRecordBytes = 4096;

    explicit HomeSleepController(QObject *parent = nullptr, ActivityTime time = {},
                                 std::unique_ptr<ActivityMediaPlayer> player = nullptr);
    ~HomeSleepController() override;

    Q_INVOKABLE void start(HomeSleepController::RequestSource source);
    Q_INVOKABLE void start() { start(RequestSource::ObjectClick); }
    Q_INVOKABLE void eat(HomeSleepController::RequestSource source);
    Q_INVOKABLE void eat() { eat(RequestSource::ObjectClick); }
    Q_INVOKABLE void wake();
    Q_INVOKABLE void completeReturn();
    Q_INVOKABLE void completeDesktopRestore();
    Q_INVOKABLE bool containsSleepBody(const QPointF &point);
    Q_INVOKABLE void attachSink(QObject *sink);

    void setDataRoot(const QString &dataRoot) { m_dataRoot = dataRoot; }
    void refresh(const PetInfo &pet, const QString &packageDirectory);
    void clear();
    void setBlocked(bool blocked);
    bool startSkillAway(const QPointF &returnPoint, const QString &screenName);
    // The program is ending: the room view and its sink go away with the QML engine before this
    // controller does, and that no longer ends the activity, so a skill-away sleep keeps its
    // record for the next start.
    void prepareForExit() { m_exiting = true; }
    QString skillAwayFile() const;

    bool ready() const { return m_sleepSources.size() == 1; }
    bool eatingReady() const { return !m_eatSource.isEmpty(); }
    bool active() const { return m_activity != 0 || m_returning || m_returnClipPlaying; }
    bool returning() const { return m_returning; }
    bool restoringDesktop() const { return m_restoringDesktop; }
    QString phase() const;
    bool presentationReady() const { return m_presentationReady; }
    bool hasFrame() const { return m_hasFrame; }
    double sleepBodyBottom() const { return m_sleepBodyBottom; }

    // Readings for the application controller and tests.
    QString locationState() const;
    int activity() const { return m_activity; }
    bool skillAway() const { return m_skillAway; }
    // The return clip ("Connect_7") is resolved: a skill-away sleep can end at home.
    bool returnReady() const { return !m_returnSource.isEmpty(); }
    bool returnClipPlaying() const { return m_returnClipPlaying; }
    bool deferred() const { return m_deferred; }
    qint64 deadline() const { return m_deadlineMs; }
    QPointF returnPoint() const { return m_returnPoint; }
    QString returnScreen() const { return m_returnScreen; }
    int playCount() const { return m_playCount; }

signals:
    void eventRecorded(const QString &name, const QJsonObject &fields);
    void changed();
    void unavailable();
    void entering();
    void desktopRestoreRequested();

private:
    void requestActivity(bool eat, RequestSource source);
    int startActivity(bool eat, RequestSource source);
    bool activityResourceReady(bool eat) const;
    void finish(const QString &trigger, bool allowReturnClip);
    void tick();
    void recordStateEnd(const QString &trigger);
    void recordEvent(const QString &name, QJsonObject fields);
    void diagnostic(const QString &name, QJsonObject fields, bool warn, bool forRequest);
    void playPhase(bool retry);
    void startStep(quint64 activityGeneration, quint64 frameGeneration);
    void tryStartPlayback();
    void stopPlayback();
    void bindFrameDelivery();
    void handleFrame(const QVideoFrame &frame, quint64 frameGeneration);
    void handleMediaStatus(int status);
    void handleError(int error, const QString &text);
    void mediaWatchdog();
    void sinkDestroyed();
    QUrl currentPhaseUrl() const;
    bool persistSkillAway();
    void clearSkillAway();
    void restoreSkillAway();
    void measureBodyBottom(const QImage &image);
    qint64 nowMs() const { return m_time.epochMilliseconds(); }

    ActivityTime m_time;
    QString m_dataRoot;
    QPointF m_returnPoint;
    QString m_returnScreen;
    bool m_skillAway = false;
    bool m_awayPersisted = false;
    bool m_returnClipPlaying = false;
    bool m_returnClipPlayed = false;
    QUrl m_returnSource;
    quint64 m_activityGeneration = 0;
    quint64 m_frameGeneration = 0;
    bool m_firstFrameRetried = false;
    bool m_startPending = false;
    QString m_requestOpId;
    QString m_activityOpId;
    qint64 m_playStartedMs = 0;
    int m_activity = 0;
    bool m_exitPending = false;
    qint64 m_deadlineMs = 0;
    int m_playCount = 0;
    std::unique_ptr<ActivityMediaPlayer> m_player;
    QPointer<QVideoSink> m_sink;
    std::unique_ptr<VideoFrameDelivery> m_frameDelivery;
    QMetaObject::Connection m_sinkDestroyedConnection;
    quint64 m_attachGeneration = 0;
    bool m_stopping = false;
    bool m_destroying = false;
    bool m_exiting = false;
    std::unique_ptr<RuntimeTimer> m_tickTimer;
    std::unique_ptr<RuntimeTimer> m_returnTimer;
    std::unique_ptr<RuntimeTimer> m_startTimer;
    bool m_returning = false;
    bool m_restoringDesktop = false;
    qint64 m_restoreStartedMs = 0;
    QString m_exitTrigger;
    QList<QUrl> m_sleepSources;
    QUrl m_eatSource;
    QString m_petId;
    QString m_userId;
    bool m_blocked = false;
    bool m_deferred = false;
    bool m_deferredEat = false;
    RequestSource m_deferredSource = RequestSource::ObjectClick;
    bool m_presentationReady = false;
    QVideoFrame m_lastFrame;
    QImage m_frameImage;
    double m_sleepBodyBottom = 1.0;
    bool m_hasFrame = false;
    bool m_stoppingPlayback = false;
    bool m_finishing = false;
    qint64 m_lastFrameMs = 0;
    qint64 m_lastTickMs = 0;
    qint64 m_activityStartedMs = 0;
    bool m_eating = false;
    QString m_activityPetId;
    QString m_activityUserId;
    QString m_pendingTrigger;
};
