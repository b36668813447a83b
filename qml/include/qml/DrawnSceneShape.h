#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QRegion>

#include <functional>

// The part of a Qt Quick window that its items draw, reported before each frame while active:
// the union of the visible items with content that are not fully transparent (a rectangle
// with a clear fill counts as nothing), each as its rectangle in the window,
// rounded where the item has a "radius". Mouse areas and other items without content draw
// nothing. GUI thread only.
class DrawnSceneShape : public QObject
{
    Q_OBJECT

public:
    using Sink = std::function<void(QWindow *window, const QRegion &drawn)>;

    DrawnSceneShape(QQuickWindow *window, Sink sink, QObject *parent = nullptr);

    QQuickWindow *window() const { return m_window; }
    bool active() const { return m_active; }
    // While active, the drawn region goes to the sink now and before every frame of the window.
    void setActive(bool active);

    static QRegion drawnRegion(QQuickWindow *window);

private:
    void report();

    QPointer<QQuickWindow> m_window;
    Sink m_sink;
    QMetaObject::Connection m_frameConnection;
    bool m_active = false;
};
