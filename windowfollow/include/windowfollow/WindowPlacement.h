#pragma once

#include <windowfollow/WindowPerchGeometry.h>

#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

Q_DECLARE_LOGGING_CATEGORY(quillorinWindowFollowLog)

class WindowObservation;
namespace windowfollow {
class NativeDesktop;
}

// Where the pet window goes when it perches on a captured foreign window: on the window's top
// edge, right of centre, or a refusal with a reason id and a user-visible message.
class WindowPlacement : public QObject
{
    Q_OBJECT

public:
    enum class TargetKind : qint32 {
        Window = 0,
        OwnWindow = 1,
        Desktop = 2,
        Shell = 3,
        Popup = 4,
        Unavailable = 5,
    };

    enum class CaptureFailure : quint32 {
        None = 0,
        ForegroundUnavailable = 1,
        WindowListUnavailable = 2,
        WindowMetadataIncomplete = 3,
        WindowMetadataInvalid = 4,
        FocusedGeometryInvalid = 5,
        ForegroundWindowMismatch = 6,
        SameAppFloatingWindow = 7,
        MultipleWindowCandidates = 8,
        FocusedWindowUnmatched = 9,
        NoVisibleWindow = 10,
        OcclusionMetadataUnavailable = 11,
        InsufficientWidth = 12,
    };

    struct Occluder
    {
        QRectF frame;
        quint64 window = 0;
        quint64 processId = 0;
        QString applicationName;
        // True when the given overlap is in fact not covered by this window; may be empty.
        std::function<bool(const QRectF &)> clearsOverlap;
    };

    // A captured foreign window in logical desktop units.
    struct Target
    {
        TargetKind kind = TargetKind::Unavailable;
        QRectF frame;
        QRectF available;
        bool fullscreen = false;
        bool maximized = false;
        QString message;
        std::shared_ptr<WindowObservation> observation;
        quint64 window = 0;
        quint64 processId = 0;
        QList<Occluder> occluders;
        QString applicationName;
        CaptureFailure failure = CaptureFailure::None;
    };

    struct Result
    {
        QPointF position;
        bool accepted = false;
        QString message;
        QString reason;
    };

    struct Rejection
    {
        QString reason;
        QString message;
    };

    using TargetProvider = std::function<Target()>;

    explicit WindowPlacement(TargetProvider targetProvider, QObject *parent = nullptr);
    ~WindowPlacement() override;

    bool request(double extent, int delay, const QRectF &displayRect, const WindowPerchGeometry &geometry);
    void cancel(const QString &reason);
    bool pending() const { return m_requestTimer.isActive(); }
    std::shared_ptr<WindowObservation> observation() const { return m_observation; }

    static Result calculate(const Target &target, double extent, const QRectF &displayRect, bool keepInside,
                            const WindowPerchGeometry &geometry);
    static QRectF displayBounds(const QPointF &position, double extent, const QRectF &rect,
                                const WindowPerchGeometry &geometry);
    static void logFailure(const QString &reason);
    static bool knownFailure(const QString &reason);

    // The current foreground window as a perch target (a Window target carries its observation).
    // The desktop defaults to this machine's (see NativeDesktop::system).
    static Target captureForegroundWindow(double extent);
    static Target captureForegroundWindow(double extent, windowfollow::NativeDesktop &desktop);
    static Target captureFailed(CaptureFailure failure);
    static Rejection captureRejection(CaptureFailure failure);

    // Message pieces, exposed for the controller's own texts.
    static QString describeRect(const QRectF &rect);
    static QString applicationDisplayName(const QString &name);

signals:
    void finished(bool accepted, QPointF position, QString message);

private:
    void handleRequest();

    TargetProvider m_targetProvider;
    QTimer m_requestTimer;
    double m_extent = 0;
    QRectF m_displayRect{0, 0, 1, 1};
    WindowPerchGeometry m_geometry;
    std::shared_ptr<WindowObservation> m_observation;
};
