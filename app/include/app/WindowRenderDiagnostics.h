#pragma once

#include <QObject>
#include <QQuickWindow>
#include <QTimer>

#include <atomic>
#include <memory>

// Watches the control panel's quick window and writes to "quillorin.render" when it becomes
// visible, which graphics back end its scene graph uses, when its first frame is presented, when
// that frame does not come within the time limit (once per window), and when the scene graph
// reports an error. A child of the window; dies with it.
class WindowRenderDiagnostics : public QObject
{
    Q_OBJECT

public:
    WindowRenderDiagnostics(QQuickWindow *window, int firstFrameTimeoutMs);

    // The back-end name logged for a graphics API.
    static QString backendName(QSGRendererInterface::GraphicsApi api);

private:
    void refreshVisibility();
    void setWaitingForFrame(bool waiting);
    void firstFrameTimedOut();

    QQuickWindow *m_window;
    QTimer m_firstFrameTimer;
    // Shared with the frame-presented handler, which runs on the render thread.
    std::shared_ptr<std::atomic_bool> m_firstFramePresented;
    bool m_waitingForFrame = false;
    bool m_timeoutReported = false;
};
