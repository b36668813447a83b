/*
 * Answers Qt Quick hit tests by whether the latest video frame is opaque at the point. A
 * VideoFrameDelivery keeps the newest frame from the sink, and contains maps the item point into
 * frameRect and defers to PetFrameHitTest. Replacing or losing the sink tears the delivery down
 * first and forgets the frame.
 */
#include <qml/VideoFrameHitMask.h>

#include <media/PetFrameHitTest.h>
#include <media/VideoFrameDelivery.h>

#include <cmath>

VideoFrameHitMask::VideoFrameHitMask(QQuickItem *parent)
    : QQuickItem(parent)
{
}

// The delivery goes first, so no frame callback can reach a half-destroyed item.
VideoFrameHitMask::~VideoFrameHitMask()
{
    m_delivery.reset();
}

void VideoFrameHitMask::setVideoSink(QVideoSink *sink)
{
    // A sink that was destroyed already reads as null here.
    if (sink == m_videoSink.data())
        return;

    // Reset before the old sink is disconnected and replaced, so no callback stores a frame from
    // the previous sink.
    m_delivery.reset();
    if (m_videoSink)
        disconnect(m_videoSink.data(), nullptr, this, nullptr);
    m_videoSink = sink;
    m_frame = QVideoFrame();

    if (sink) {
        m_delivery = std::make_unique<VideoFrameDelivery>(
            this, sink, [this](const QVideoFrame &frame) { m_frame = frame; },
            VideoFrameDelivery::Dispatch::Automatic, VideoFrameDelivery::PendingFrame::KeepLatest);
        // If the sink dies first, the delivery and stale frame go and QML sees videoSink turn
        // null.
        connect(sink, &QObject::destroyed, this, [this] {
            dropSink();
            emit videoSinkChanged();
        });
    }
    emit videoSinkChanged();
}

void VideoFrameHitMask::dropSink()
{
    m_delivery.reset();
    m_videoSink.clear();
    m_frame = QVideoFrame();
}

void VideoFrameHitMask::clear()
{
    if (m_delivery)
        m_delivery->clearPending();
    m_frame = QVideoFrame();
}

void VideoFrameHitMask::adoptFrame(const QVideoFrame &frame)
{
    // Frames are adopted only while a sink is set; an invalid frame keeps the previous one.
    if (m_videoSink && frame.isValid())
        m_frame = frame;
}

bool VideoFrameHitMask::contains(const QPointF &point) const
{
    if (!isEnabled() || !m_frame.isValid())
        return false;
    if (m_frameRect.width() <= 0.0 || m_frameRect.height() <= 0.0)
        return false;
    if (!std::isfinite(point.x()) || !std::isfinite(point.y()))
        return false;
    if (point.x() < 0.0 || point.y() < 0.0 || point.x() >= width() || point.y() >= height())
        return false;
    // Half-open bounds: with frameRect at x 10, width 100, x 110 is already outside.
    if (point.x() < m_frameRect.left() || point.y() < m_frameRect.top()
        || point.x() >= m_frameRect.left() + m_frameRect.width()
        || point.y() >= m_frameRect.top() + m_frameRect.height())
        return false;
    // The point is made relative to frameRect's corner: (60,40) with corner (10,20) tests (50,20).
    return PetFrameHitTest::mixedVideoFrameOpaqueAt(m_frame, point - m_frameRect.topLeft(), m_frameRect.size(),
                                                    false, false);
}
