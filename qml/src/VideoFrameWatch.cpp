/*
 * Reports each frame from a QML-set video sink through frameArrived and keeps the latest one.
 * dropSink tears down the delivery, connections and frame together, and runs on destruction, on a
 * sink change and when the sink itself is destroyed.
 */
#include "qml/VideoFrameWatch.h"

#include <media/VideoFrameDelivery.h>

VideoFrameWatch::VideoFrameWatch(QObject *parent)
    : QObject(parent)
{
}

VideoFrameWatch::~VideoFrameWatch()
{
    dropSink();
}

void VideoFrameWatch::dropSink()
{
    // Reset first so no callback refills m_lastFrame after it is cleared below.
    m_delivery.reset();
    if (m_videoSink)
        disconnect(m_videoSink, nullptr, this, nullptr);
    m_videoSink.clear();
    m_lastFrame = QVideoFrame();
}

void VideoFrameWatch::forget()
{
    // Keeps the sink; only the pending and latest frames are dropped.
    if (m_delivery)
        m_delivery->clearPending();
    m_lastFrame = QVideoFrame();
}

void VideoFrameWatch::setVideoSink(QVideoSink *sink)
{
    if (m_videoSink.data() == sink)
        return;
    dropSink();
    m_videoSink = sink;
    if (sink) {
        m_delivery = std::make_unique<VideoFrameDelivery>(this, sink, [this](const QVideoFrame &frame) {
            m_lastFrame = frame;
            emit frameArrived();
        });
        connect(sink, &QObject::destroyed, this, [this] {
            dropSink();
            emit videoSinkChanged();
        });
    }
    emit videoSinkChanged();
}
