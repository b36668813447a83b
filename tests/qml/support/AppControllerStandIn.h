#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QVideoFrame>
#include <QSet>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <memory>

// Forward declarations are enough because this header holds only pointers to these types.
class PetMediaController;
class VideoFrameDelivery;

// Test stand-ins for the program's controllers, registered as the "Pawsel.Application" singletons
// and objects the views use. They keep only what the views read and record every call the views
// make, so a test can check what a view asked for. Properties are writable so a test can put the
// controller into any state; every write emits the change signal the program's object emits.

// Records calls as {"name": ..., "args": [...]} in `calls` and emits `called` for each.
class CallRecorder : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantList calls READ calls NOTIFY callsChanged)

public:
    using QObject::QObject;
    // Returns the log by value, so a list a test kept does not show later calls. Re-read it or
    // listen for callsChanged.
    QVariantList calls() const { return m_calls; }
    // Emits callsChanged even when the log was already empty. Counts and argsOf start from zero
    // afterwards.
    Q_INVOKABLE void clearCalls()
    {
        m_calls.clear();
        emit callsChanged();
    }
    Q_INVOKABLE int count(const QString &name) const;
    Q_INVOKABLE QVariantList argsOf(const QString &name) const; // args of every call of that name
    Q_INVOKABLE QStringList names() const;

signals:
    // Emitted once per logged call, right after callsChanged, with the same name and arguments.
    void called(const QString &name, const QVariantList &args);
    void callsChanged();

protected:
    // Only subclasses log calls. Omitted args are stored as an empty list.
    void record(const QString &name, const QVariantList &args = {});

private:
    // Grows with every call until clearCalls. Each query scans it from the start.
    QVariantList m_calls;
};

// Expands to a public getter and setter and a private member m_<name> initialised with {} (false,
// 0 or empty). The setter returns silently when the new value equals the stored one, so the type
// needs operator==. The expansion ends in private:, so anything after the macro stays private
// until the next access specifier. The matching Q_PROPERTY line must be written separately.
#define PAWSEL_STANDIN_PROPERTY(type, name, setter, signal)                                             \
public:                                                                                                \
    type name() const { return m_##name; }                                                             \
    void setter(const type &value)                                                                     \
    {                                                                                                  \
        if (m_##name == value)                                                                         \
            return;                                                                                    \
        m_##name = value;                                                                              \
        emit signal();                                                                                 \
    }                                                                                                  \
                                                                                                       \
private:                                                                                               \
    type m_##name{};

// The skill page's controller: only `opened` is read by the desktop views.
class SkillControllerStandIn : public CallRecorder
{
    Q_OBJECT
    Q_PROPERTY(bool opened READ opened WRITE setOpened NOTIFY changed)
    PAWSEL_STANDIN_PROPERTY(bool, opened, setOpened, changed)
public:
    using CallRecorder::CallRecorder;
signals:
    // Notify signal of opened, this class's only property.
    void changed();
};

// completeDesktopRestore is its one logged call, and it also clears restoringDesktop.
class HomeSleepStandIn : public CallRecorder
{
    Q_OBJECT
    Q_PROPERTY(bool restoringDesktop READ restoringDesktop WRITE setRestoringDesktop NOTIFY changed)
    PAWSEL_STANDIN_PROPERTY(bool, restoringDesktop, setRestoringDesktop, changed)
public:
    using CallRecorder::CallRecorder;
    Q_INVOKABLE void completeDesktopRestore();
signals:
    void changed();
};

// The rest reminder and stretch session controller.
class WellnessStandIn : public CallRecorder
{
    Q_OBJECT
    Q_PROPERTY(QString phase READ phase WRITE setPhase NOTIFY changed)
    Q_PROPERTY(int secondsRemaining READ secondsRemaining WRITE setSecondsRemaining NOTIFY changed)
    Q_PROPERTY(bool invitation READ invitation WRITE setInvitation NOTIFY changed)
    Q_PROPERTY(bool trialActive READ trialActive WRITE setTrialActive NOTIFY changed)
    Q_PROPERTY(bool playbackActive READ playbackActive WRITE setPlaybackActive NOTIFY changed)
    Q_PROPERTY(bool restoringDesktop READ restoringDesktop WRITE setRestoringDesktop NOTIFY changed)
    Q_PROPERTY(bool replacesDesktop READ replacesDesktop WRITE setReplacesDesktop NOTIFY changed)
    Q_PROPERTY(bool smallPet READ smallPet WRITE setSmallPet NOTIFY changed)
    Q_PROPERTY(bool presentationReady READ presentationReady WRITE setPresentationReady NOTIFY changed)
    Q_PROPERTY(bool presentationVisible READ presentationVisible WRITE setPresentationVisible NOTIFY changed)
    Q_PROPERTY(QObject *sink READ sink NOTIFY changed)
    PAWSEL_STANDIN_PROPERTY(QString, phase, setPhase, changed)
    PAWSEL_STANDIN_PROPERTY(int, secondsRemaining, setSecondsRemaining, changed)
    PAWSEL_STANDIN_PROPERTY(bool, invitation, setInvitation, changed)
    PAWSEL_STANDIN_PROPERTY(bool, trialActive, setTrialActive, changed)
    PAWSEL_STANDIN_PROPERTY(bool, playbackActive, setPlaybackActive, changed)
    PAWSEL_STANDIN_PROPERTY(bool, restoringDesktop, setRestoringDesktop, changed)
    PAWSEL_STANDIN_PROPERTY(bool, replacesDesktop, setReplacesDesktop, changed)
    PAWSEL_STANDIN_PROPERTY(bool, smallPet, setSmallPet, changed)
    PAWSEL_STANDIN_PROPERTY(bool, presentationReady, setPresentationReady, changed)
    PAWSEL_STANDIN_PROPERTY(bool, presentationVisible, setPresentationVisible, changed)
public:
    // All eleven properties, sink included, share changed, so one write re-notifies bindings on
    // any of them.
    explicit WellnessStandIn(QObject *parent = nullptr);
    // m_sink is a QPointer, so this reads null once the sink object is destroyed. Only attachSink
    // changes it.
    QObject *sink() const { return m_sink.data(); }
    Q_INVOKABLE void start();
    // The reason defaults to "close" and is logged as the only argument.
    Q_INVOKABLE void cancel(const QString &reason = QStringLiteral("close"));
    Q_INVOKABLE void invitationPresented();
    Q_INVOKABLE void attachSink(QObject *sink);
    Q_INVOKABLE void completeDesktopRestore();
signals:
    void changed();

private:
    QPointer<QObject> m_sink;
};

// The application controller: the parts the desktop views read and call.
class AppControllerStandIn : public CallRecorder
{
    Q_OBJECT
    Q_PROPERTY(QObject *wellness READ wellness CONSTANT)
    Q_PROPERTY(QObject *homeSleep READ homeSleep CONSTANT)
    Q_PROPERTY(QObject *skills READ skills CONSTANT)
    Q_PROPERTY(QObject *toyInvitation READ toyInvitation WRITE setToyInvitation NOTIFY toyInvitationChanged)
    Q_PROPERTY(bool petPresentationReady READ petPresentationReady WRITE setPetPresentationReady
                   NOTIFY petPresentationChanged)
    Q_PROPERTY(bool systemSuspended READ systemSuspended WRITE setSystemSuspended NOTIFY systemSuspendedChanged)
    Q_PROPERTY(bool onboardingPending READ onboardingPending WRITE setOnboardingPending
                   NOTIFY onboardingPendingChanged)
    Q_PROPERTY(bool desktopSkillMenuOpen READ desktopSkillMenuOpen NOTIFY desktopSkillMenuChanged)
    Q_PROPERTY(QStringList availableDesktopSkills READ availableDesktopSkills WRITE setAvailableDesktopSkills
                   NOTIFY availableDesktopSkillsChanged)
    Q_PROPERTY(bool petPointerCaptured READ petPointerCaptured NOTIFY petPointerCapturedChanged)
    // Window perch state.
    Q_PROPERTY(bool externalWindowFollowing READ externalWindowFollowing WRITE setExternalWindowFollowing
                   NOTIFY externalWindowFollowChanged)
    Q_PROPERTY(bool externalWindowSequenceActive READ externalWindowSequenceActive
                   WRITE setExternalWindowSequenceActive NOTIFY externalWindowFollowChanged)
    Q_PROPERTY(bool externalWindowResponding READ externalWindowResponding WRITE setExternalWindowResponding
                   NOTIFY externalWindowFollowChanged)
    Q_PROPERTY(bool externalWindowSequenceLooping READ externalWindowSequenceLooping
                   WRITE setExternalWindowSequenceLooping NOTIFY externalWindowFollowChanged)
    Q_PROPERTY(bool externalWindowAwaitingFrame READ externalWindowAwaitingFrame
                   WRITE setExternalWindowAwaitingFrame NOTIFY externalWindowFollowChanged)
    Q_PROPERTY(bool externalWindowHidden READ externalWindowHidden WRITE setExternalWindowHidden
                   NOTIFY externalWindowFollowChanged)
    Q_PROPERTY(double externalWindowInteractionHeight READ externalWindowInteractionHeight
                   WRITE setExternalWindowInteractionHeight NOTIFY externalWindowFollowChanged)
    Q_PROPERTY(QUrl externalWindowPreparationSource READ externalWindowPreparationSource
                   WRITE setExternalWindowPreparationSource NOTIFY externalWindowPreparationChanged)
    Q_PROPERTY(qulonglong externalWindowPreparationId READ externalWindowPreparationId
                   WRITE setExternalWindowPreparationId NOTIFY externalWindowPreparationChanged)
    // Answers of the perch calls that return a value.
    Q_PROPERTY(bool followPreparedAnswer MEMBER m_followPreparedAnswer)
    Q_PROPERTY(bool prepareFrameAnswer MEMBER m_prepareFrameAnswer)
    Q_PROPERTY(bool registerWindowsAnswer MEMBER m_registerWindowsAnswer)
    // The last sink handed over by attachPetVideoSink.
    Q_PROPERTY(QObject *attachedSink READ attachedSink NOTIFY sinkAttached)
    Q_PROPERTY(qulonglong attachedGeneration READ attachedGeneration NOTIFY sinkAttached)
    // Frames delivered from the attached sinks (all actors) and the size of the latest one.
    Q_PROPERTY(int deliveredFrames READ deliveredFrames NOTIFY frameDelivered)
    Q_PROPERTY(QSize latestFrameSize READ latestFrameSize NOTIFY frameDelivered)

    PAWSEL_STANDIN_PROPERTY(bool, petPresentationReady, setPetPresentationReady, petPresentationChanged)
    PAWSEL_STANDIN_PROPERTY(bool, systemSuspended, setSystemSuspended, systemSuspendedChanged)
    PAWSEL_STANDIN_PROPERTY(bool, onboardingPending, setOnboardingPending, onboardingPendingChanged)
    PAWSEL_STANDIN_PROPERTY(QStringList, availableDesktopSkills, setAvailableDesktopSkills,
                            availableDesktopSkillsChanged)
    PAWSEL_STANDIN_PROPERTY(bool, externalWindowFollowing, setExternalWindowFollowing, externalWindowFollowChanged)
    PAWSEL_STANDIN_PROPERTY(bool, externalWindowSequenceActive, setExternalWindowSequenceActive,
                            externalWindowFollowChanged)
    PAWSEL_STANDIN_PROPERTY(bool, externalWindowResponding, setExternalWindowResponding,
                            externalWindowFollowChanged)
    PAWSEL_STANDIN_PROPERTY(bool, externalWindowSequenceLooping, setExternalWindowSequenceLooping,
                            externalWindowFollowChanged)
    PAWSEL_STANDIN_PROPERTY(bool, externalWindowAwaitingFrame, setExternalWindowAwaitingFrame,
                            externalWindowFollowChanged)
    PAWSEL_STANDIN_PROPERTY(bool, externalWindowHidden, setExternalWindowHidden, externalWindowFollowChanged)
    PAWSEL_STANDIN_PROPERTY(QUrl, externalWindowPreparationSource, setExternalWindowPreparationSource,
                            externalWindowPreparationChanged)
    PAWSEL_STANDIN_PROPERTY(qulonglong, externalWindowPreparationId, setExternalWindowPreparationId,
                            externalWindowPreparationChanged)

public:
    explicit AppControllerStandIn(QObject *parent = nullptr);
    // Declared so the deliveries are released before the frame members they write.
    ~AppControllerStandIn() override;

    // Like the program's actor wiring: the media controller whose frame generations the actor's
    // attached sink feeds.
    Q_INVOKABLE void registerActorMedia(const QString &actorId, QObject *media);
    // Counts valid frames accepted from any actor's sink since construction. It is never reset.
    int deliveredFrames() const { return m_deliveredFrames; }
    // Size of the latest valid frame from any actor, taken from a default QVideoFrame before the
    // first one.
    QSize latestFrameSize() const { return m_latestFrame.size(); }
    // Not invokable, so only C++ can read it. An unknown actor gives a default QVideoFrame.
    QVideoFrame latestFrame(const QString &actorId) const { return m_latestFrames.value(actorId); }

    // Plain QObject pointers, valid for this controller's whole life.
    QObject *wellness() const { return m_wellness; }
    QObject *homeSleep() const { return m_homeSleep; }
    QObject *skills() const { return m_skills; }
    QObject *toyInvitation() const { return m_toyInvitation.data(); }
    void setToyInvitation(QObject *invitation);
    // Read-only for QML. Only setDesktopSkillMenuOpen changes it, and that call is logged.
    bool desktopSkillMenuOpen() const { return m_desktopSkillMenuOpen; }
    bool petPointerCaptured() const { return m_petPointerCaptured; }
    double externalWindowInteractionHeight() const { return m_interactionHeight; }
    void setExternalWindowInteractionHeight(double height);
    // Reads null once the last attached sink object is destroyed.
    QObject *attachedSink() const { return m_attachedSink.data(); }
    qulonglong attachedGeneration() const { return m_attachedGeneration; }

    // Typed accessors let C++ reach the setters that the QObject-typed properties hide.
    WellnessStandIn *wellnessStandIn() const { return m_wellness; }
    HomeSleepStandIn *homeSleepStandIn() const { return m_homeSleep; }
    SkillControllerStandIn *skillsStandIn() const { return m_skills; }

    // Actors, media and activities.
    // Recorded with whether a shown frame was handed over.
    Q_INVOKABLE void attachPetVideoSink(const QString &actorId, QObject *videoSink, qulonglong generation,
                                        const QVideoFrame &shownFrame = QVideoFrame());
    // Logs the call and returns registerWindowsAnswer, true unless a test sets it false.
    Q_INVOKABLE bool registerActorWindows(const QString &actorId, QObject *petWindow, QObject *bubbleWindow);
    Q_INVOKABLE void unregisterActorWindows(const QString &actorId);
    Q_INVOKABLE void setPetPointerCaptured(bool captured);
    Q_INVOKABLE void releaseFreedMemorySoon() { record(QStringLiteral("releaseFreedMemorySoon")); }
    Q_INVOKABLE void setDesktopSkillMenuOpen(bool open);
    Q_INVOKABLE bool desktopSkillAvailable(const QString &skillId);
    // Both request calls log and answer true for any id.
    Q_INVOKABLE bool requestDesktopMenuSkill(const QString &skillId);
    Q_INVOKABLE bool requestDesktopSkill(const QString &skillId);
    Q_INVOKABLE void requestWellnessPanel();
    // Window perch.
    Q_INVOKABLE bool reportExternalWindowFollowPrepared(qulonglong requestId, qulonglong generation);
    Q_INVOKABLE void reportExternalWindowPreparationFailed(qulonglong requestId);
    Q_INVOKABLE bool prepareExternalWindowFrame(qulonglong generation);
    Q_INVOKABLE void reportExternalWindowFollowPresented(qulonglong generation);
    Q_INVOKABLE void reportExternalWindowSequencePresented(qulonglong generation);
    Q_INVOKABLE void reportExternalWindowSequenceBoundary(qulonglong generation);
    Q_INVOKABLE void reportExternalWindowResponseEnded(qulonglong generation);
    Q_INVOKABLE void requestExternalWindowResponse(qulonglong generation);
    Q_INVOKABLE void reportExternalWindowPlaybackFailure();

signals:
    void toyInvitationChanged();
    void petPresentationChanged();
    void systemSuspendedChanged();
    void onboardingPendingChanged();
    void desktopSkillMenuChanged();
    void availableDesktopSkillsChanged();
    void petPointerCapturedChanged();
    // Shared by all seven perch properties, including the interaction height.
    void externalWindowFollowChanged();
    // Shared by the preparation source and id.
    void externalWindowPreparationChanged();
    // Emitted only for valid frames, after the counter and latest frames are updated.
    void frameDelivered();
    // Emitted on every attachPetVideoSink, before the media checks.
    void sinkAttached();

private:
    // One entry per actor. An entry reads null once its controller is destroyed, and
    // attachPetVideoSink then stops early.
    QHash<QString, QPointer<PetMediaController>> m_media;
    // At most one delivery per actor. Replacing the entry or the destructor's clear drops this
    // object's owning reference.
    QHash<QString, std::shared_ptr<VideoFrameDelivery>> m_deliveries;
    // Latest valid frame per actor, kept after that actor's delivery is replaced.
    QHash<QString, QVideoFrame> m_latestFrames;
    QVideoFrame m_latestFrame;
    int m_deliveredFrames = 0;
    // Children created in the constructor, so they are never null while this object exists.
    WellnessStandIn *m_wellness;
    HomeSleepStandIn *m_homeSleep;
    SkillControllerStandIn *m_skills;
    // Guarded, so toyInvitation reads null once the invitation object is destroyed.
    QPointer<QObject> m_toyInvitation;
    bool m_desktopSkillMenuOpen = false;
    bool m_petPointerCaptured = false;
    double m_interactionHeight = -1.0;
    // Answers for the three bool calls. Tests write them through MEMBER properties that have no
    // notify signal.
    bool m_followPreparedAnswer = true;
    bool m_prepareFrameAnswer = true;
    bool m_registerWindowsAnswer = true;
    // Set by every attachPetVideoSink, even when the media is missing or refuses the generation.
    QPointer<QObject> m_attachedSink;
    qulonglong m_attachedGeneration = 0;
};
