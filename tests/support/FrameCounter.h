#pragma once

// Counts a Qt Quick window's frames (frameSwapped, or another of its render signals such as
// sceneGraphInitialized) where a QSignalSpy would be unsafe. The threaded render loop emits these
// signals on its render thread, and a spy takes them there through a direct connection: a spy
// that goes away while the render thread still emits into it (the next frame of a window that
// keeps drawing) is used after it was freed. Here the count belongs to the connection's own
// function, which the emission holds on to while it calls it, and the connection is cut when the
// counter goes away.

#include <QMetaObject>
#include <QQuickWindow>
#include <QTest>

#include <atomic>
#include <memory>

class FrameCounter
{
public:
    explicit FrameCounter(QQuickWindow *window, void (QQuickWindow::*signal)() = &QQuickWindow::frameSwapped)
        : m_count(std::make_shared<std::atomic<int>>(0))
    {
        m_connection = QObject::connect(
            window, signal, window, [count = m_count] { count->fetch_add(1); }, Qt::DirectConnection);
    }
    ~FrameCounter() { QObject::disconnect(m_connection); }
    FrameCounter(const FrameCounter &) = delete;
    FrameCounter &operator=(const FrameCounter &) = delete;

    int count() const { return m_count->load(); }
    bool isEmpty() const { return count() == 0; }
    void clear() { m_count->store(0); }

    // Runs the event loop until one more frame was counted (as QSignalSpy::wait does).
    bool wait(int timeoutMs = 5000)
    {
        const int before = count();
        return QTest::qWaitFor([&] { return count() > before; }, timeoutMs);
    }

private:
    std::shared_ptr<std::atomic<int>> m_count;
    QMetaObject::Connection m_connection;
};
