/*
 * A behaviour engine for one pet runs an AnimationGraphRunner over a shared, immutable graph. The
 * owner feeds it ticks through advance(), playback reports, and commands, and it turns the
 * runner's decisions into queued clip chains. It publishes the current clip, looping flag and
 * posture as properties. All readings that change with behaviour share the behaviorChanged signal.
 * The working state lives in plain fields that the read-only accessors expose: the queued clips,
 * the pending and current state ids, the deferred decisions and the timers.
 */
#pragma once

// The behaviour engine of one pet: turns runtime ticks, random draws, playback reports and the
// owner's commands into the clip the pet window plays, whether it loops, and the pet's posture.
// Pure logic on the GUI thread: no timers, no random source, no I/O.
//
// The view restarts clipName() whenever playbackRevision() changes; every clip assignment
// increases the revision, also when the same clip is assigned again. Callers tell whether a
// command was accepted by comparing playbackRevision() before and after the call.

#include <domain/animation/AnimationGraphRunner.h>
#include <domain/animation/Graph.h>

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <utility>

class PetV5Behavior : public QObject {
    Q_OBJECT
    Q_PROPERTY(PetType petType READ petType WRITE setPetType NOTIFY petTypeChanged)
    Q_PROPERTY(LoopType loopType READ loopType WRITE setLoopType NOTIFY loopTypeChanged)
    Q_PROPERTY(Posture posture READ posture NOTIFY behaviorChanged)
    Q_PROPERTY(QString clipName READ clipName NOTIFY behaviorChanged)
    Q_PROPERTY(bool looping READ looping NOTIFY behaviorChanged)
    Q_PROPERTY(bool sleepEndFramePauseEnabled READ sleepEndFramePauseEnabled WRITE setSleepEndFramePauseEnabled
                   NOTIFY sleepEndFramePauseEnabledChanged)
    Q_PROPERTY(bool forceInterrupt READ forceInterrupt NOTIFY behaviorChanged)
    Q_PROPERTY(bool transitionPending READ transitionPending NOTIFY behaviorChanged)
    Q_PROPERTY(bool stable READ stable NOTIFY behaviorChanged)
    Q_PROPERTY(bool locked READ locked NOTIFY behaviorChanged)
    Q_PROPERTY(bool mouseFollowing READ mouseFollowing NOTIFY behaviorChanged)
    Q_PROPERTY(bool roaming READ roaming NOTIFY behaviorChanged)
    Q_PROPERTY(bool roamingMovementActive READ roamingMovementActive NOTIFY behaviorChanged)
    Q_PROPERTY(quint64 playbackRevision READ playbackRevision NOTIFY behaviorChanged)

public:
    // Q_ENUM registers the enumerator names, so QML and QMetaEnum see "Dog" and "Cat" rather than
    // bare integers.
    enum class PetType { Dog = 0, Cat = 1 };
    Q_ENUM(PetType)
    enum class LoopType { DefaultFull = 0, Mini = 1, RemoteFull = 2, Activity = 3 };
    Q_ENUM(LoopType)
    enum class Posture { Standing = 0, Sitting = 1, Prone = 2, Sleep = 3, Carried = 4 };
    Q_ENUM(Posture)

    // The facts of one runtime tick.
    struct AdvanceContext {
        // A default-constructed context reports no mouse movement and no walk assets, and allows
        // no screen approach. Autonomous roaming is the one field that is enabled by default.
        bool mouseMovementAboveThreshold = false;
        bool walkAssetsAvailable = false;
        bool decorrelateCheckGroups = false;
        bool autonomousRoamEnabled = true;
        bool screenApproachAllowed = false;
    };

    // The gaze cooldown is 30000 ms (30 s) and the sleep hold is 60000 ms (one minute). The
    // matching remaining-time readings are in milliseconds too.
    static constexpr qint64 kGazeCooldownMilliseconds = 30000;
    static constexpr qint64 kSleepHoldMilliseconds = 60000;

    explicit PetV5Behavior(QObject *parent = nullptr);
    ~PetV5Behavior() override;

    // Session operations.
    Q_INVOKABLE void setAvailableClips(const QStringList &clipNames);
    // For a Q_INVOKABLE with a default argument, moc also registers a variant without that
    // argument, so QML may call activateSession(clips) alone.
    Q_INVOKABLE void activateSession(const QStringList &clipNames, bool greeting = true);
    Q_INVOKABLE void startFullLoop(bool greeting = true);
    // The enum parameter is spelled with its class name so that moc's metatype registration
    // resolves it outside the class.
    Q_INVOKABLE void startAtPosture(PetV5Behavior::Posture posture);
    // Clip chains, walks and playback reports.
    Q_INVOKABLE void startWalk();
    Q_INVOKABLE void animationBoundary();
    Q_INVOKABLE void playbackFailed();
    Q_INVOKABLE void finishRoamRoute();
    // Commands.
    Q_INVOKABLE void click();
    Q_INVOKABLE void beginDrag();
    Q_INVOKABLE void endDrag();
    // canPlayEvent is const, so an owner can ask whether an event clip would be accepted without
    // changing any state. playEvent performs the change.
    Q_INVOKABLE bool canPlayEvent(const QString &clipName) const;
    Q_INVOKABLE bool playEvent(const QString &clipName);
    Q_INVOKABLE bool wakeAndGreetForToy();
    Q_INVOKABLE bool inviteForToy();
    Q_INVOKABLE bool requestSkillPosture(const QString &skill);
    Q_INVOKABLE bool beginToyTracking();
    Q_INVOKABLE void endToyTracking();
    Q_INVOKABLE bool playFrisbeeCatch();
    Q_INVOKABLE bool playCatWand();
    Q_INVOKABLE void pauseForSystemLock();
    Q_INVOKABLE void prepareSystemUnlock();
    Q_INVOKABLE void restoreAfterSystemUnlock();
    Q_INVOKABLE bool resumeAfterSystemUnlock();

    void setPetType(PetType petType);
    void setLoopType(LoopType loopType, bool greeting);
    // The one-argument overload is the one the loopType Q_PROPERTY WRITE uses, since a property
    // setter takes a single value.
    void setLoopType(LoopType loopType);
    void setSleepEndFramePauseEnabled(bool enabled);
    // Swaps in another graph; refused (false, nothing changed) unless it validates, defines the
    // current profile and its entry chain can be planned with the available clips.
    bool replaceAnimationGraph(pawsel::domain::animation::GraphPtr graph);
    void restoreDefaultAnimationGraph();

    pawsel::domain::animation::Profile graphProfile() const;
    Posture graphPosture(pawsel::domain::animation::Posture posture) const;
    QString stableClip(Posture posture) const;
    bool isClipAvailable(const QString &clipName) const;

    // One runtime tick; returns whether it changed what the view shows. derivedRandomUnit is
    // accepted for the caller's convenience and not read.
    bool advance(qint64 elapsedMilliseconds, double intervalRandomUnit, double derivedRandomUnit,
                 double actionRandomUnit, const AdvanceContext &context);
    bool advance(qint64 elapsedMilliseconds, double intervalRandomUnit, double derivedRandomUnit,
                 double actionRandomUnit);
    bool cancelScreenApproach();
    static int mouseAtlasFrameForAngle(double angleDegrees, int columns, int rows, int frameCount, int firstFrame,
                                       int lastFrame, double zeroAngleDegrees, bool reverse, double offsetDegrees);
    bool canRequestSkillPosture(const QString &skill) const;
    void rememberLockedState();
    void startMouseGazeCooldown();

    // Readings.
    PetType petType() const { return m_petType; }
    LoopType loopType() const { return m_loopType; }
    Posture posture() const { return m_posture; }
    QString clipName() const { return m_clipName; }
    bool looping() const { return m_looping; }
    bool sleepEndFramePauseEnabled() const { return m_sleepEndFramePauseEnabled; }
    bool forceInterrupt() const { return m_forceInterrupt; }
    bool transitionPending() const { return m_transitionPending; }
    bool stable() const { return m_stable; }
    bool locked() const { return m_locked; }
    bool mouseFollowing() const;
    bool roaming() const { return m_roaming; }
    bool roamRight() const { return m_roamRight; }
    bool roamingMovementActive() const;
    bool screenApproachActive() const;
    bool screenApproachPending() const;
    quint64 playbackRevision() const { return m_playbackRevision; }
    // The snapshot shares the runner's current pointer. Because it points to a const Graph, a
    // caller cannot alter the graph being run through it.
    pawsel::domain::animation::GraphPtr animationGraphSnapshot() const { return m_runner.graphSnapshot(); }

    // Read-only views of the working state, for owners that mirror it and for diagnostics.
    QString currentStateId() const { return m_currentStateId; }
    QString pendingStateId() const { return m_pendingStateId; }
    QStringList queuedClips() const { return m_queuedClips; }
    Posture targetPosture() const { return m_targetPosture; }
    bool keepChecksRunning() const { return m_keepChecksRunning; }
    bool dragging() const { return m_dragging; }
    bool toyTracking() const { return m_toyTracking; }
    QStringList availableClips() const { return m_availableClips; }
    QString walkLoopClip() const { return m_walkLoopClip; }
    QStringList roamEndClips() const { return m_roamEndClips; }
    // Only the number of deferred decisions is exposed, never the decisions themselves.
    qsizetype deferredDecisionCount() const { return m_deferredDecisions.size(); }
    qint64 sleepHoldRemainingMilliseconds() const { return m_sleepHoldRemainingMilliseconds; }
    qint64 gazeCooldownRemainingMilliseconds() const { return m_gazeCooldownRemainingMilliseconds; }
    Posture lockedPosture() const { return m_lockedPosture; }
    QString stableGraphStateIdForPosture(Posture posture) const;
    QStringList skillPostureChain(const QString &skill) const;

signals:
    void petTypeChanged();
    void loopTypeChanged();
    // This signal is the NOTIFY of eleven properties, from posture to playbackRevision, so one
    // emission makes QML re-read all of them. petType, loopType and sleepEndFramePauseEnabled have
    // their own signals.
    void behaviorChanged();
    void playbackChanged();
    void sleepEndFramePauseEnabledChanged();

private:
    using Decision = pawsel::domain::animation::AnimationGraphDecision;
    using Policy = pawsel::domain::animation::TransitionPolicy;

    void setClip(const QString &clip, bool looping, bool forceInterrupt);
    void clearPlaybackState();
    QString safeAvailableClip() const;
    void enterStable(Posture posture);
    void enterGraphStableState(QString stateId);
    void resetSessionState();
    bool startGraphProfile(bool greeting);
    void startDefaultGraphLoop();
    bool runnerHoldsDefaultGraph() const;

    // The facts the graph's guards read; the object is made again only when one of them changed
    // since the last advance (the pet's tick asks for it thirty times a second).
    const QJsonObject &guardContext(const AdvanceContext &context) const;
    QList<Decision> advanceRunner(qint64 elapsedMilliseconds, double intervalRandomUnit, double actionRandomUnit,
                                  const QJsonObject &guards, const AdvanceContext &context);
    bool queueGraphSequence(const QString &sequenceId, Policy policy);
    bool applyGraphDecision(const Decision &decision);
    bool applyActivityStandingLocalDecision(double x);
    std::pair<bool, bool> advanceMouseFollowing(qint64 elapsedMilliseconds, bool pointerMoved);
    bool isApproachCandidate(const Decision &decision, const AdvanceContext &context) const;
    bool isApproachPossible(const AdvanceContext &context) const;
    bool isLocalLike(const Decision &decision, const AdvanceContext &context) const;
    void deferDecisions(const QList<Decision> &decisions, const AdvanceContext &context);
    bool applyFirstDecision(const QList<Decision> &decisions, const AdvanceContext &context);

    // The clips and the state id are taken by value, so the function can store them in the fields
    // without the caller's lists staying alive.
    void queueTransition(QStringList clips, Posture targetPosture, bool immediate, bool keepChecksRunning,
                         QString stateToEnter);
    void startQueuedTransition(bool forceInterrupt);
    void startNowOrAtLoopEnd(bool immediate);
    void settleChain();
    bool queueSafeFallback(bool immediate);
    void startRoute(const QStringList &chain, const QString &loopClip, const QStringList &endClips,
                    const QString &targetStateId, Posture targetPosture, Policy policy);
    void finishRoaming();
    bool playToyClip(PetType species, const QString &clip);
    bool allAvailable(const QStringList &clips) const;

    PetType m_petType = PetType::Dog;
    LoopType m_loopType = LoopType::DefaultFull;
    Posture m_posture = Posture::Standing;
    QString m_clipName;
    bool m_looping = false;
    bool m_sleepEndFramePauseEnabled = false;
    bool m_forceInterrupt = false;
    bool m_transitionPending = false;
    bool m_locked = false;
    bool m_stable = false;
    bool m_dragging = false;
    bool m_roaming = false;
    bool m_roamRight = true;
    bool m_keepChecksRunning = false;
    bool m_currentClipFailed = false;
    bool m_availableClipsRestricted = false;
    bool m_unlockRestorePending = false;
    bool m_toyGreetingActive = false;
    bool m_toyTracking = false;
    quint64 m_playbackRevision = 0;
    pawsel::domain::animation::GraphPtr m_defaultGraph;
    // The runner holds the active graph and the check countdowns; animationGraphSnapshot reads its
    // graph. m_defaultGraph is kept alongside it as a separate pointer.
    pawsel::domain::animation::AnimationGraphRunner m_runner;
    QStringList m_availableClips;
    QStringList m_queuedClips;
    QString m_walkLoopClip;
    QStringList m_roamEndClips;
    QString m_roamTargetStateId;
    // The roam target posture is kept apart from m_targetPosture, which targetPosture() reports
    // for queued transitions.
    Posture m_roamTargetPosture = Posture::Standing;
    Posture m_targetPosture = Posture::Standing;
    QString m_pendingStateId;
    QString m_currentStateId;
    QString m_dragReturnStateId;
    // These decisions are held between ticks; deferredDecisionCount reports their number.
    QList<Decision> m_deferredDecisions;
    qint64 m_sleepHoldRemainingMilliseconds = -1;
    qint64 m_mouseFollowElapsedMilliseconds = 0;
    qint64 m_mouseStillElapsedMilliseconds = 0;
    qint64 m_gazeCooldownRemainingMilliseconds = 0;
    Posture m_lockedPosture = Posture::Standing;
    // Both cache fields are mutable so that the const guardContext can rebuild the cached object
    // and record its key.
    mutable QJsonObject m_guards;
    mutable int m_guardsKey = -1;
};

// Trims each name, drops empty names and later duplicates, keeps first-seen order.
QStringList normalizedClipNames(const QStringList &clipNames);
