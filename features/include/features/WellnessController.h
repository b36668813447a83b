/*
 * Declares the rest-reminder controller, whose state QML reads through properties that all share
 * the single changed signal. Timing runs from a private tick timer against the controller's own
 * clock. A session is tracked by m_state together with m_step, the index into
 * WellnessSession::actions. playbackActive, smallPet, replacesDesktop and sessionActive are all
 * derived from those two fields plus m_restoringDesktop. Playback, frame delivery and sink
 * attachment each carry a generation counter that stillCurrent is given, so callbacks from an
 * earlier run can be recognised. The desktop handover goes out as desktopRestoreRequested and
 * comes back through completeDesktopRestore.
 */
#pragma once

#include <features/ActivityTime.h>
#include <features/WellnessFirstInviteState.h>

#include <QImage>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QPointF>
#include <QSizeF>
#include <QUrl>
#include <QVideoFrame>

#include <array>
#include <memory>

class ActivityMediaPlayer;
class QVideoSink;
class VideoFrameDelivery;
struct PetInfo;

// Explicit values pin each enumerator's integer, so reordering the list would not change them.
enum class WellnessTriggerSource { Auto = 0, FirstInvite = 1, SettingsTrial = 2 };
enum class WellnessSessionState { Idle = 0, Starting = 1, Playing = 2, ReplayOffer = 3 };

namespace WellnessSession {
// Clip index of each of the nine steps of a stretch session.
inline constexpr std::array<int, 9> actions{0, 1, 2, 3, 3, 3, 4, 0, 1};
} // namespace WellnessSession

// The rest reminder of the desktop pet and its stretch session. At the chosen interval the pet
// invites the user to a short break in its speech bubble; an accepted invitation plays five clips
// in nine steps (leaving the desktop, stretching full-screen during a 30 s countdown, coming
// back), offers a replay and hands the pet back to the desktop pet window through the
// desktop-restore handshake. GUI thread only; all times are milliseconds of one monotonic clock
// that starts with the controller.
class WellnessController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool ready READ ready NOTIFY changed)
    Q_PROPERTY(bool presentationReady READ presentationReady NOTIFY changed)
    Q_PROPERTY(bool presentationVisible READ presentationVisible NOTIFY changed)
    Q_PROPERTY(bool invitation READ invitation NOTIFY changed)
    Q_PROPERTY(bool trialActive READ trialActive NOTIFY changed)
    Q_PROPERTY(bool active READ active NOTIFY changed)
    Q_PROPERTY(bool playbackActive READ playbackActive NOTIFY changed)
    Q_PROPERTY(bool smallPet READ smallPet NOTIFY changed)
    Q_PROPERTY(bool replacesDesktop READ replacesDesktop NOTIFY changed)
    Q_PROPERTY(bool restoringDesktop READ restoringDesktop NOTIFY changed)
    Q_PROPERTY(QString phase READ phase NOTIFY changed)
    Q_PROPERTY(int secondsRemaining READ secondsRemaining NOTIFY changed)

public:
    static constexpr qint64 TickInterval = 100;
    static constexpr qint64 GapLimit = 5000;
    static constexpr qint64 StartDeadline = 8000;
    static constexpr qint64 CountdownLength = 30000;
    static constexpr qint64 ReplayOfferLength = 10000;
    static constexpr qint64 FrameStallLimit = 8000;
    static constexpr qint64 RestoreTimeout = 8000;
    static constexpr qint64 RefreshInterval = 10000;
    static constexpr qint64 AutoInvitationTimeout = 20000;
    static constexpr qint64 FirstInvitationTimeout = 60000;
    // One name per clip index, five in all, covering the largest index, 4, used in
    // WellnessSession::actions.
    static const std::array<const char *, 5> clipNames;

    explicit WellnessController(QObject *parent = nullptr, ActivityTime time = {},
                                std::unique_ptr<ActivityMediaPlayer> player = nullptr);
    ~WellnessController() override;

    Q_INVOKABLE void completeDesktopRestore();
    Q_INVOKABLE void setEnvironment(bool enabled, int frequencySeconds, bool suppressed);
    Q_INVOKABLE void attachSink(QObject *sink);
    Q_INVOKABLE void start();
    Q_INVOKABLE bool requestTrial();
    Q_INVOKABLE void invitationPresented();
    Q_INVOKABLE void setReminderPaused(bool paused);
    Q_INVOKABLE void cancel(const QString &reason = QStringLiteral("close"));

    bool ready() const { return m_ready; }
    bool presentationReady() const { return m_presentationReady; }
    bool presentationVisible() const;
    bool invitation() const { return m_invitation; }
    bool trialActive() const { return m_trialActive; }
    // Stays true during the desktop restore even after m_state is back to Idle, so the handover
    // keeps the controller active.
    bool active() const { return m_restoringDesktop || sessionActive(); }
    // Any m_step above 8, such as 9, reads false here whatever the state.
    bool playbackActive() const { return m_state != WellnessSessionState::Idle && m_step <= 8; }
    // Checks no state, so with m_step at its default 0 it also reads true while Idle. Steps 0 and
    // 8 are the first and last of the nine.
    bool smallPet() const { return m_restoringDesktop || m_step == 0 || m_step == 8; }
    // Playback alone is not enough: the desktop is replaced only once m_presentationStarted is
    // set, or throughout a restore.
    bool replacesDesktop() const { return m_restoringDesktop || (playbackActive() && m_presentationStarted); }
    bool restoringDesktop() const { return m_restoringDesktop; }
    QString phase() const;
    int secondsRemaining() const;

    // Used by the application controller.
    void refresh(const PetInfo &pet, const QString &packageDirectory);
    bool resourcesAvailable() const;
    bool opaqueAt(const QPointF &point, const QSizeF &itemSize) const;
    void clear();
    void setDesktopNormallyVisible(bool visible);
    void initializeFirstInvitation(const QString &dataRoot);
    void setHealthClipsPending(bool pending) { m_healthClipsPending = pending; }
    bool healthClipsPending() const { return m_healthClipsPending; }

    // Readings for the controller's other parts and for tests.
    WellnessSessionState sessionState() const { return m_state; }
    int step() const { return m_step; }
    WellnessTriggerSource triggerSource() const { return m_triggerSource; }
    bool sessionActive() const
    {
        // Past step 8 only Playing still counts: Playing with step 9 is active, while ReplayOffer
        // with step 9 is not.
        return m_state != WellnessSessionState::Idle && (m_step <= 8 || m_state == WellnessSessionState::Playing);
    }
    // m_pausedAt is -1 when not paused. 0 is a valid pause time, because the clock starts with the
    // controller.
    bool reminderPaused() const { return m_pausedAt >= 0; }
    qint64 nextDueAt() const { return m_nextDueAt; }
    qint64 now() const;
    const WellnessFirstInviteState &firstInvite() const { return m_firstInvite; }
    QList<QUrl> clips() const { return m_clips; }

signals:
    void changed();
    void event(const QString &name, const QJsonObject &fields);
    void refreshRequested();
    void desktopRestoreRequested();

private:
    void tick();
    void sampleFirstInvitation();
    void runSessionTiming(bool *cancelled);
    void beginReplayOffer();
    void createInvitation(WellnessTriggerSource source);
    void endInvitation(const QString &reason);
    void resetReminder();
    void report(const QString &name, QJsonObject fields = {});
    void diagnostic(const QString &name, QJsonObject fields, bool warning);
    void reportExit(const QString &trigger, bool completed);
    void playAction();
    void stopPlayback();
    void bindFrameDelivery();
    void observeFrame(const QVideoFrame &frame);
    void handleMediaStatus(int status);
    void handleError(int error, const QString &text);
    void attachSinkNow(QVideoSink *sink, quint64 attachGeneration);
    // The QPointer turns null if the controller is deleted, so a deferred callback can test it
    // before comparing its generation with the current one.
    bool stillCurrent(const QPointer<WellnessController> &self, quint64 generation) const;
    void giveSinkEmptyFrame();

    ActivityTime m_time;
    qint64 m_clockStart = 0;
    std::unique_ptr<ActivityMediaPlayer> m_player;
    std::unique_ptr<RuntimeTimer> m_tickTimer;

    QString m_petId;
    QString m_userId;
    QString m_operationId;
    WellnessFirstInviteState m_firstInvite;
    bool m_desktopNormallyVisible = false;
    qint64 m_lastVisibleSample = 0;

    bool m_enabled = false;
    // One hour, given in seconds unlike the millisecond times; setEnvironment passes a new value.
    int m_frequencySeconds = 3600;
    // Defaults are disabled and suppressed until setEnvironment supplies its enabled, frequency
    // and suppressed values.
    bool m_suppressed = true;
    qint64 m_pausedAt = -1;
    qint64 m_lastReminderAt = 0;
    qint64 m_nextDueAt = 0;
    qint64 m_lastTickAt = 0;
    // Starts true and is changed through setHealthClipsPending.
    bool m_healthClipsPending = true;
    qint64 m_nextRefreshAt = 0;

    bool m_invitation = false;
    WellnessTriggerSource m_triggerSource = WellnessTriggerSource::Auto;
    bool m_invitationPresented = false;
    qint64 m_presentedAt = 0;
    bool m_trialActive = false;

    WellnessSessionState m_state = WellnessSessionState::Idle;
    int m_step = 0;
    bool m_presentationStarted = false;
    bool m_countdownStarted = false;
    qint64 m_deadline = 0;
    qint64 m_countdownStartedAt = 0;
    qint64 m_lastFrameAt = 0;
    qint64 m_stepStartedAt = 0;
    int m_repeatIndex = 0;
    bool m_exitReported = false;
    bool m_ready = false;
    QList<QUrl> m_clips;
    QByteArray m_resourceSignature;
    bool m_presentationReady = false;
    bool m_frameReady = false;
    bool m_frameSmall = false;
    bool m_restoringDesktop = false;
    qint64 m_restoreRequestedAt = 0;
    // A QPointer, so a sink destroyed elsewhere reads as null here. m_sinkDestroyedConnection
    // keeps the handle of the matching connection.
    QPointer<QVideoSink> m_sink;
    QMetaObject::Connection m_sinkDestroyedConnection;
    QVideoFrame m_lastFrame;
    QImage m_heldImage;
    std::unique_ptr<VideoFrameDelivery> m_frameDelivery;
    quint64 m_playbackGeneration = 0;
    quint64 m_frameDeliveryGeneration = 0;
    quint64 m_sinkAttachGeneration = 0;
    bool m_stopping = false;
    bool m_cancelling = false;
    bool m_destroying = false;
};
