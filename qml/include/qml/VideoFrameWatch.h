#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QVideoFrame>
#include <QVideoSink>
#include <QtQml/qqmlregistration.h>

#include <memory>

class VideoFrameDelivery;

// Tells on its own thread that a video sink published a frame (the empty frame of a stopped
// player too). A sink publishes from its player's rendering thread; a QML handler of the sink's
// own signal would have each frame carried over by the QML engine (a new object and a queued call
// with a copy of the frame, every frame). Here the frame waits in one slot: frames that come while
// the last report is on its way make one report. A frame published on the watch's own thread is
// reported at once, as a handler of the sink's signal would be.
//
// The watch keeps the frame it reported last. That is the frame to hand over when the sink's
// pipeline is taken over (a prepared clip paused on its first frame): the sink's own current
// frame must not be read here while its player may publish the next one, since this Qt reads it
// without the sink's lock.
class VideoFrameWatch : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVideoSink *videoSink READ videoSink WRITE setVideoSink NOTIFY videoSinkChanged)

public:
    explicit VideoFrameWatch(QObject *parent = nullptr);
    ~VideoFrameWatch() override;

    QVideoSink *videoSink() const { return m_videoSink.data(); }
    void setVideoSink(QVideoSink *sink);

    // The frame reported last (an empty frame when none came since the sink was bound or the
    // watch forgot it).
    Q_INVOKABLE QVideoFrame lastFrame() const { return m_lastFrame; }
    // Its size (empty for an empty frame).
    Q_INVOKABLE QSize lastFrameSize() const { return m_lastFrame.isValid() ? m_lastFrame.size() : QSize(); }
    // Forgets the kept frame and drops one on its way: the sink's player was let go, and what it
    // published before is no frame of the next clip.
    Q_INVOKABLE void forget();

signals:
    void videoSinkChanged();
    void frameArrived();

private:
    void dropSink();

    QPointer<QVideoSink> m_videoSink;
    std::unique_ptr<VideoFrameDelivery> m_delivery;
    QVideoFrame m_lastFrame;
};
