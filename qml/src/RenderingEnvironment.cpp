/*
 * Detects a software OpenGL rasterizer (llvmpipe or softpipe, by renderer name) and adjusts the Qt
 * Quick setup for it, leaving any environment value the user set. adaptToOpenGlDriver probes the
 * renderer with a throwaway context and stores the name process-wide, where new instances read it
 * at construction. It then switches to the software backend or, when a backend was chosen
 * explicitly, drops depth and stencil buffers.
 */
#include "qml/RenderingEnvironment.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>

namespace {

// Function-local static holding the renderer name for the whole process; each new
// RenderingEnvironment initialises its renderer from it when constructed.
QString &programRenderer()
{
    static QString renderer;
    return renderer;
}

} // namespace

RenderingEnvironment::RenderingEnvironment(QObject *parent)
    : QObject(parent)
    , m_openGlRenderer(programRenderer())
{
}

bool RenderingEnvironment::isSoftwareRasterizer(const QString &renderer)
{
    return renderer.contains(QLatin1StringView("llvmpipe"), Qt::CaseInsensitive)
           || renderer.contains(QLatin1StringView("softpipe"), Qt::CaseInsensitive);
}

void RenderingEnvironment::limitSoftwareRasterizerThreads(int threads)
{
    // A negative count or a non-empty existing value leaves the variable alone; an empty value is
    // overwritten.
    if (threads >= 0 && qEnvironmentVariableIsEmpty("LP_NUM_THREADS"))
        qputenv("LP_NUM_THREADS", QByteArray::number(threads));
}

void RenderingEnvironment::dropDepthBufferOnSoftwareRasterizer(const QString &renderer)
{
    if (!isSoftwareRasterizer(renderer))
        return;
    // The user's own choice of either stays.
    if (!qEnvironmentVariableIsSet("QSG_NO_DEPTH_BUFFER"))
        qputenv("QSG_NO_DEPTH_BUFFER", "1");
    if (!qEnvironmentVariableIsSet("QSG_NO_STENCIL_BUFFER"))
        qputenv("QSG_NO_STENCIL_BUFFER", "1");
}

bool RenderingEnvironment::chooseSoftwareRendererOnSoftwareRasterizer(const QString &renderer)
{
    // An explicit QT_QUICK_BACKEND or QSG_RHI_BACKEND wins; false then makes adaptToOpenGlDriver
    // drop buffers instead.
    if (!isSoftwareRasterizer(renderer) || !qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")
        || !qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND"))
        return false;
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    return true;
}

void RenderingEnvironment::adaptToOpenGlDriver()
{
    // Only the OpenGL API is probed; other APIs keep their setup.
    if (QQuickWindow::graphicsApi() != QSGRendererInterface::OpenGL)
        return;
    const QString renderer = probeOpenGlRenderer();
    setOpenGlRenderer(renderer);
    if (!chooseSoftwareRendererOnSoftwareRasterizer(renderer))
        dropDepthBufferOnSoftwareRasterizer(renderer);
}

QString RenderingEnvironment::probeOpenGlRenderer()
{
    QOpenGLContext context;
    // Any failure creating the context or surface, or making it current, yields an empty name,
    // which isSoftwareRasterizer reads as hardware.
    if (!context.create())
        return {};
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface))
        return {};
    const auto *name = reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER));
    QString renderer = name ? QString::fromLatin1(name) : QString();
    context.doneCurrent();
    return renderer;
}

void RenderingEnvironment::setOpenGlRenderer(const QString &renderer)
{
    programRenderer() = renderer;
}
