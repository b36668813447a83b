#pragma once

#include <QObject>
#include <QQuickWindow>

// A window that spends most of its time away from the screen (the panel minimised to the task bar,
// the bubble and the toy window hidden) gives back its scene graph and graphics context once it is
// no longer exposed, and rebuilds them when it shows again. On a software rasterizer every context
// holds its own compiled shaders, textures and buffers in the program's memory. A child of the
// window; dies with it.
class WindowGraphicsRelease : public QObject
{
    Q_OBJECT

public:
    // The window's release, made on the first call (null for no window).
    static WindowGraphicsRelease *install(QQuickWindow *window);

signals:
    // The window was asked to give its graphics back (its render thread frees them meanwhile).
    void released();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit WindowGraphicsRelease(QQuickWindow *window);
    void releaseIfAway();

    QQuickWindow *m_window; // the parent
};
