#pragma once

#include <QObject>
#include <QPointer>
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

signals:
    void videoSinkChanged();
    void frameArrived();

private:
    void dropSink();

    QPointer<QVideoSink> m_videoSink;
    std::unique_ptr<VideoFrameDelivery> m_delivery;
};
