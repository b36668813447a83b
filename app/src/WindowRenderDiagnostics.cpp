/*
 * Logs render milestones of the panel window: the backend when the scene graph starts, the first
 * swapped frame, scene graph errors and each time the window becomes visible. It warns once if no
 * frame was swapped within the timeout after the window became visible. The scene graph and frame
 * slots run directly on the render thread, so the first-frame state is an atomic flag behind a
 * shared pointer, while the timer and the waiting state stay on the GUI thread. Visibility changes
 * drive setWaitingForFrame, which starts or stops the timer, and firstFrameTimedOut checks
 * everything again before it warns.
 */
#include "app/WindowRenderDiagnostics.h"

#include <foundation/DiagnosticLog.h>
#include <foundation/LogCategories.h>

#include <QDebug>
#include <QScreen>

WindowRenderDiagnostics::WindowRenderDiagnostics(QQuickWindow *window, int firstFrameTimeoutMs)
    : QObject(window)
    , m_window(window)
    , m_firstFramePresented(std::make_shared<std::atomic_bool>(false))
{
    // Single-shot, so each start of the wait gives at most one timeout.
    m_firstFrameTimer.setSingleShot(true);
    m_firstFrameTimer.setInterval(firstFrameTimeoutMs);
    connect(&m_firstFrameTimer, &QTimer::timeout, this, &WindowRenderDiagnostics::firstFrameTimedOut);

    // Render thread: only the shared flag and the log are touched there.
    connect(
        window, &QQuickWindow::sceneGraphInitialized, this,
        [window] {
            // rendererInterface can be null here, and the backend is then logged as unknown.
            const QSGRendererInterface *renderer = window->rendererInterface();
            const QString backend =
                renderer ? backendName(renderer->graphicsApi()) : QStringLiteral("unknown");
            qCInfo(quillorinRenderLog).noquote()
                << "event=scene_graph_initialized window=panel" << "backend=" << backend;
        },
        Qt::DirectConnection);
    // The lambda holds its own copy of the shared pointer rather than this, so the render thread
    // touches only the atomic flag.
    const std::shared_ptr<std::atomic_bool> presented = m_firstFramePresented;
    connect(
        window, &QQuickWindow::frameSwapped, this,
        [presented] {
            // exchange returns the old value, so only the first swap logs; every later swap finds
            // true already set.
            if (!presented->exchange(true))
                qCInfo(quillorinRenderLog).noquote() << "event=window_first_frame window=panel";
        },
        Qt::DirectConnection);
    connect(window, &QQuickWindow::sceneGraphError, this,
            [](QQuickWindow::SceneGraphError error, const QString &message) {
                qCWarning(quillorinRenderLog).noquote()
                    << "event=scene_graph_error window=panel code=" << int(error)
                    << "message=" << DiagnosticLog::sanitize(message);
            });
    connect(window, &QWindow::visibleChanged, this, &WindowRenderDiagnostics::refreshVisibility);
    connect(window, &QWindow::visibilityChanged, this, &WindowRenderDiagnostics::refreshVisibility);
    // Run once at construction so that a window that is already visible starts its wait at once.
    refreshVisibility();
}

// Maps the graphics API to the lowercase name used in the log; any value without a case, such as
// Direct3D12 when built against Qt before 6.6, gives "unknown".
QString WindowRenderDiagnostics::backendName(QSGRendererInterface::GraphicsApi api)
{
    switch (api) {
    case QSGRendererInterface::Software:
        return QStringLiteral("software");
    case QSGRendererInterface::OpenGL:
        return QStringLiteral("opengl");
    case QSGRendererInterface::Direct3D11:
        return QStringLiteral("d3d11");
    case QSGRendererInterface::Vulkan:
        return QStringLiteral("vulkan");
    case QSGRendererInterface::Metal:
        return QStringLiteral("metal");
    case QSGRendererInterface::Null:
        return QStringLiteral("null");
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    case QSGRendererInterface::Direct3D12:
        return QStringLiteral("d3d12");
#endif
    default:
        return QStringLiteral("unknown");
    }
}

void WindowRenderDiagnostics::refreshVisibility()
{
    // A window that is visible but minimised draws nothing, so it does not count as waiting for a
    // frame.
    setWaitingForFrame(m_window->isVisible() && m_window->visibility() != QWindow::Minimized);
}

void WindowRenderDiagnostics::setWaitingForFrame(bool waiting)
{
    // Repeated signals that leave the result unchanged are ignored, so each transition to visible
    // logs one line and starts the timer once.
    if (waiting == m_waitingForFrame)
        return;
    m_waitingForFrame = waiting;
    if (!waiting) {
        m_firstFrameTimer.stop();
        return;
    }
    QScreen *screen = m_window->screen();
    qCInfo(quillorinRenderLog).noquote()
        << "event=window_visible window=panel" << "size=" << m_window->size()
        << "dpr=" << m_window->devicePixelRatio() << "screen="
        << (screen ? DiagnosticLog::sanitize(screen->name()) : QString()) << "screen_geometry="
        << (screen ? screen->geometry() : QRect());
    // Each new transition to visible restarts the full interval until a frame has been presented
    // or a timeout has been reported.
    if (!m_firstFramePresented->load() && !m_timeoutReported)
        m_firstFrameTimer.start();
}

void WindowRenderDiagnostics::firstFrameTimedOut()
{
    // The flag can be set on the render thread after the timer started, and the window may have
    // been hidden meanwhile; either cancels the warning, and m_timeoutReported keeps it to one
    // warning per object.
    if (m_firstFramePresented->load() || !m_waitingForFrame || m_timeoutReported)
        return;
    m_timeoutReported = true;
    qCWarning(quillorinRenderLog).noquote()
        << "event=window_first_frame_timeout window=panel" << "timeout_ms=" << m_firstFrameTimer.interval();
}
