#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// What the views need to know about the machine's OpenGL driver: whether it draws with the CPU
// (Mesa's llvmpipe or softpipe). There every shader pass and every offscreen layer is a full
// render on the processor, so the views take the same forms as on Qt Quick's software renderer.
// The program reads the driver's name once at start, before any view exists.
class RenderingEnvironment : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool softwareRasterizer READ softwareRasterizer CONSTANT)
    Q_PROPERTY(QString openGlRenderer READ openGlRenderer CONSTANT)

public:
    explicit RenderingEnvironment(QObject *parent = nullptr);

    bool softwareRasterizer() const { return isSoftwareRasterizer(m_openGlRenderer); }
    QString openGlRenderer() const { return m_openGlRenderer; }

    // True for the renderer strings of Mesa's CPU rasterizers ("llvmpipe (LLVM 15.0.6, 256 bits)").
    static bool isSoftwareRasterizer(const QString &renderer);

    // The program's limit on the CPU rasterizer's worker threads (every other driver ignores it).
    // None: the scene graph's render thread rasterizes its frames itself instead of handing each
    // one to a single worker and waiting for it at the swap (the pet: ~40 % fewer thread switches
    // of the render thread, and the worker's thread gone).
    static constexpr int ProgramRasterizerThreads = 0;

    // Limits the CPU rasterizer's worker threads unless the user chose a number: the desktop
    // windows are small, and on a loaded machine a render spread over every core costs more
    // than it saves. Must run before the first OpenGL context exists.
    static void limitSoftwareRasterizerThreads(int threads);

    // Lets Qt Quick draw without a depth buffer on a CPU rasterizer (unless the user set it):
    // there a depth test costs at every pixel of every item, while the panels' few opaque items
    // hide little. The windows get no stencil buffer either (unless the user set it): without any
    // depth or stencil buffer Mesa's llvmpipe takes its cheaper span path for window-aligned
    // drawing, and Qt Quick needs the stencil only to clip an item that is itself rotated (no
    // view clips that way: the clipping items are axis-aligned, rotated content inside them is
    // clipped by the scissor). Nothing drawn changes. Must run before the first Qt Quick window
    // is made.
    static void dropDepthBufferOnSoftwareRasterizer(const QString &renderer);

    // Lets Qt Quick draw with its software renderer where OpenGL is a CPU rasterizer, unless the
    // user chose a scene graph back end (QT_QUICK_BACKEND, QSG_RHI_BACKEND): there the OpenGL
    // renderer draws the whole window again for every new video frame, while the software renderer
    // paints and sends only the part that changed (the clip, a moving control). The views then take
    // the software renderer's forms. True when chosen. Must run before the first Qt Quick window
    // is made.
    static bool chooseSoftwareRendererOnSoftwareRasterizer(const QString &renderer);

    // The program's adaptation to its OpenGL driver, before the first view exists: where Qt Quick
    // would draw with OpenGL, reads the driver's name for the views and chooses the software
    // renderer or drops the depth and stencil buffers on a CPU rasterizer. Needs the application
    // object.
    static void adaptToOpenGlDriver();

    // The OpenGL renderer's name from a short-lived context; empty when no context can be made.
    // Needs the application object.
    static QString probeOpenGlRenderer();

    // The name every instance reports; set by the program after its probe.
    static void setOpenGlRenderer(const QString &renderer);

private:
    QString m_openGlRenderer;
};
