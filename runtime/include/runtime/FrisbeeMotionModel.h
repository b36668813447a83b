/*
 * Declares the toy's state as a QObject whose properties all notify through the one stateChanged
 * signal, so a single emit refreshes every QML binding at once. The model keeps no clock: drag
 * calls bring pointer positions and millisecond timestamps, and the advance calls bring elapsed
 * time or timestamps plus the flight bounds. It answers the pet through its catch and cat-wand
 * signals. The phase alone decides which surface takes input: the dock while Docked or
 * DraggingFromDock, the desktop window while Detached, DraggingDetached or Flying, and neither
 * while CaughtHidden.
 */
#pragma once

#include <QObject>
#include <QPointF>
#include <QRectF>

// State of the one desktop toy: a frisbee for a dog, a cat wand for a cat. It rests in the panel's
// dock, is dragged onto the desktop, thrown (frisbee), flies with gravity, friction and bounces,
// is caught by the pet, or is shaken to play (cat wand). No timers: the views pass pointer
// positions, timestamps (ms) and bounds in every call. GUI thread only.
class FrisbeeMotionModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Phase phase READ phase NOTIFY stateChanged)
    Q_PROPERTY(bool invitationAvailable READ invitationAvailable NOTIFY stateChanged)
    Q_PROPERTY(QPointF dockCenter READ dockCenter WRITE setDockCenter NOTIFY stateChanged)
    Q_PROPERTY(QPointF globalTopLeft READ globalTopLeft NOTIFY stateChanged)
    Q_PROPERTY(double visualSize READ visualSize NOTIFY stateChanged)
    Q_PROPERTY(double petExtent READ petExtent WRITE setPetExtent NOTIFY stateChanged)
    Q_PROPERTY(double petScale READ petScale NOTIFY stateChanged)
    Q_PROPERTY(QRectF visualOpaqueBounds READ visualOpaqueBounds WRITE setVisualOpaqueBounds NOTIFY stateChanged)
    Q_PROPERTY(QPointF velocity READ velocity NOTIFY stateChanged)
    Q_PROPERTY(bool pointerInsidePanel READ pointerInsidePanel NOTIFY stateChanged)
    Q_PROPERTY(bool desktopHandoffPending READ desktopHandoffPending NOTIFY stateChanged)
    Q_PROPERTY(bool dragging READ dragging NOTIFY stateChanged)
    Q_PROPERTY(bool flying READ flying NOTIFY stateChanged)
    Q_PROPERTY(bool detached READ detached NOTIFY stateChanged)
    Q_PROPERTY(bool dockInputVisible READ dockInputVisible NOTIFY stateChanged)
    Q_PROPERTY(bool dockVisualVisible READ dockVisualVisible NOTIFY stateChanged)
    Q_PROPERTY(bool desktopWindowVisible READ desktopWindowVisible NOTIFY stateChanged)
    Q_PROPERTY(bool desktopWindowAcceptsInput READ desktopWindowAcceptsInput NOTIFY stateChanged)
    Q_PROPERTY(bool catWandMode READ catWandMode WRITE setCatWandMode NOTIFY stateChanged)
    Q_PROPERTY(bool catWandInteractionInProgress READ catWandInteractionInProgress NOTIFY stateChanged)
    Q_PROPERTY(bool catWandInteractionClockActive READ catWandInteractionClockActive NOTIFY stateChanged)
    Q_PROPERTY(bool toyTrackingActive READ toyTrackingActive NOTIFY stateChanged)
    Q_PROPERTY(QPointF toyTargetCenter READ toyTargetCenter NOTIFY stateChanged)

public:
    // The numbers are explicit, so QML sees fixed values through Q_ENUM. The inline getters group
    // them: dragging() holds for 1 and 3, detached() for 2, 3 and 4, dockInputVisible() for 0 and
    // 1. CaughtHidden (5) falls in none of these groups, so dockInputVisible() and
    // desktopWindowAcceptsInput() are both false in that phase.
    enum Phase { Docked = 0, DraggingFromDock = 1, Detached = 2, DraggingDetached = 3, Flying = 4, CaughtHidden = 5 };
    Q_ENUM(Phase)

    // Physics and gesture constants (speeds and gravity are multiplied by petScale).
    static constexpr double MaxStepSeconds = 0.05;
    static constexpr double FrictionPerSixtieth = 0.992;
    static constexpr double Gravity = 900.0;
    static constexpr double WallRestitution = 0.78;
    static constexpr double CeilingRestitution = 0.68;
    static constexpr double FloorRestitution = 0.55;
    static constexpr double FloorFriction = 0.78;
    static constexpr double FloorStopSpeed = 110.0;
    static constexpr double RestDistance = 0.5;
    static constexpr double RestSpeedAcross = 8.0;
    static constexpr double RestSpeedDown = 25.0;
    static constexpr double ThrowSpeed = 180.0;
    static constexpr qint64 StaleReleaseMs = 100;
    static constexpr double CatchDistanceFactor = 0.85;
    static constexpr double CatchSpeed = 900.0;
    static constexpr double ShakeSpeed = 600.0;
    static constexpr qint64 ShakePauseMs = 1000;
    static constexpr qint64 WandStopDelayMs = 500;
    static constexpr double WandRelocationFactor = 0.9;
    static constexpr qint64 TrackingTimeoutMs = 10000;
    // m_visualSize starts at this value.
    static constexpr double DockedSize = 200.0;

    // Nothing is computed here. The member initializers give a Docked model with zero velocity,
    // the default dock center, a pet extent of 256 and a unit opaque-bounds rectangle, with the
    // pointer counted as inside the panel and no desktop handoff pending.
    explicit FrisbeeMotionModel(QObject *parent = nullptr);

    Phase phase() const { return m_phase; }
    bool invitationAvailable() const;
    QPointF dockCenter() const { return m_dockCenter; }
    void setDockCenter(const QPointF &center);
    QPointF globalTopLeft() const { return m_globalTopLeft; }
    double visualSize() const { return m_visualSize; }
    double petExtent() const { return m_petExtent; }
    void setPetExtent(double extent);
    double petScale() const;
    QRectF visualOpaqueBounds() const { return m_visualOpaqueBounds; }
    void setVisualOpaqueBounds(const QRectF &bounds);
    QPointF velocity() const { return m_velocity; }
    bool pointerInsidePanel() const { return m_pointerInsidePanel; }
    bool desktopHandoffPending() const { return m_desktopHandoffPending; }
    bool dragging() const { return m_phase == DraggingFromDock || m_phase == DraggingDetached; }
    bool flying() const { return m_phase == Flying; }
    bool detached() const { return m_phase == Detached || m_phase == DraggingDetached || m_phase == Flying; }
    bool dockInputVisible() const { return m_phase == Docked || m_phase == DraggingFromDock; }
    bool dockVisualVisible() const;
    bool desktopWindowVisible() const;
    bool desktopWindowAcceptsInput() const { return detached(); }
    bool catWandMode() const { return m_catWandMode; }
    void setCatWandMode(bool catWand);
    bool catWandInteractionInProgress() const { return m_catWandInteractionInProgress; }
    // Returns the same flag as catWandInteractionInProgress, so the two properties never differ
    // and both refresh on stateChanged.
    bool catWandInteractionClockActive() const { return m_catWandInteractionInProgress; }
    bool toyTrackingActive() const;
    QPointF toyTargetCenter() const;

    // The gesture calls store the timestamps they receive (m_lastSampleMs, m_lastGestureMs) and
    // sample velocity from position and time. All timestamps passed to one model should therefore
    // come from the same time base.
    Q_INVOKABLE bool beginDockedDrag(const QPointF &position, double visualSize, qint64 timestampMilliseconds);
    Q_INVOKABLE bool beginDetachedDrag(qint64 timestampMilliseconds);
    Q_INVOKABLE bool updateDrag(const QPointF &position, const QPointF &candidateDockCenter, bool insidePanel,
                                qint64 timestampMilliseconds);
    Q_INVOKABLE bool endDrag(qint64 timestampMilliseconds, const QRectF &flightBounds);
    Q_INVOKABLE bool cancelDrag(qint64 timestampMilliseconds, const QRectF &flightBounds);
    Q_INVOKABLE bool beginPetInteraction();
    Q_INVOKABLE bool confirmDesktopFramePresented();
    Q_INVOKABLE bool advanceToyTracking(qint64 timestampMilliseconds);
    // Takes seconds, unlike the millisecond timestamps that every other advancing call receives.
    Q_INVOKABLE void advancePhysics(double elapsedSeconds, const QRectF &flightBounds);
    Q_INVOKABLE bool advanceCatWandInteraction(qint64 timestampMilliseconds);
    Q_INVOKABLE void completeCatch();
    Q_INVOKABLE void completeCatWandInteraction();
    Q_INVOKABLE void showBelowPet(const QPointF &petTopLeft);
    Q_INVOKABLE bool showForInvitation(const QPointF &petTopLeft);
    Q_INVOKABLE void resetDocked();
    Q_INVOKABLE void clampToBounds(const QRectF &bounds);

signals:
    void stateChanged();
    void dragStarted();
    void catchRequested(const QPointF &targetCenter, bool movingRight);
    void catWandInteractionRequested(const QPointF &targetCenter);
    void catWandInteractionRelocationRequested(const QPointF &targetCenter);
    void catWandInteractionStopRequested();

private:
    // Minimum top-left in x/y, range in width/height.
    QRectF topLeftLimits(const QRectF &bounds) const;
    QPointF clampedTopLeft(const QPointF &topLeft, const QRectF &bounds) const;
    // Static, so the bound it applies cannot depend on the pet extent, the visual size or any
    // flight bounds the model holds.
    static QPointF boundedDockCenter(const QPointF &point);
    void sampleVelocity(const QPointF &position, qint64 timestampMilliseconds);
    void resetCatWandGesture();
    // Only zeroes the velocity and emits nothing. The velocity property refreshes only when the
    // calling path emits stateChanged.
    void stopMotion() { m_velocity = QPointF(0, 0); }
    void placeBelowPet(const QPointF &petTopLeft);
    void clearInteractionState();
    // Common start of both drags: the pointer's first sample, a fresh gesture, then the signals.
    void startDrag(Phase phase, bool insidePanel, qint64 timestampMilliseconds);
    void shakeStep(qint64 timestampMilliseconds);
    bool releaseOrSettle(qint64 timestampMilliseconds, const QRectF &flightBounds);
    bool desktopPresenter() const;
    QPointF playPoint() const;

    Phase m_phase = Docked;
    QPointF m_dockCenter{0.21, 0.84};
    QPointF m_globalTopLeft{0, 0};
    double m_visualSize = DockedSize;
    double m_petExtent = 256;
    QRectF m_visualOpaqueBounds{0, 0, 1, 1};
    QPointF m_velocity{0, 0};
    QPointF m_lastSamplePosition{0, 0};
    QPointF m_launchCenter{0, 0};
    qint64 m_lastSampleMs = 0;
    // Starts true, which matches the Docked start phase. startDrag and updateDrag both receive an
    // insidePanel flag.
    bool m_pointerInsidePanel = true;
    bool m_desktopHandoffPending = false;
    bool m_heldForPetInteraction = false;
    bool m_catchRequested = false;
    bool m_catWandMode = false;
    bool m_catWandGestureArmed = false;
    bool m_catWandInteractionInProgress = false;
    bool m_catWandStopRequested = false;
    int m_catWandReversalCount = 0;
    QPointF m_lastGestureVelocity{0, 0};
    qint64 m_lastGestureMs = 0;
    qint64 m_catWandClockStartMs = 0;
    QPointF m_catWandTarget{0, 0};
    QPointF m_catWandAnchor{0, 0};
    qint64 m_lastActivityMs = -1;
    bool m_toyTrackingExpired = false;
    QRectF m_lastBounds{0, 0, 0, 0};
};
