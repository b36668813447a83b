#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QRectF>
#include <QVideoFrame>
#include <QVideoSink>

#include <memory>

class VideoFrameDelivery;

// A QML item that answers hit tests from the latest frame of a side-by-side (colour | alpha)
// video: a point is inside only where the pet drawn from that frame is opaque. Used as the
// containment mask of an interactive area that plays a pet clip. The frames are read from the
// bound sink through a latest-frame delivery; nothing is read back from the screen, nor the sink's
// current frame (this Qt reads it without the sink's lock while a player may publish the next):
// a frame the sink showed before it was bound is handed over by `adoptFrame`.
class VideoFrameHitMask : public QQuickItem
{
    Q_OBJECT
    Q_PROPERTY(QVideoSink *videoSink READ videoSink WRITE setVideoSink NOTIFY videoSinkChanged)
    Q_PROPERTY(QRectF frameRect MEMBER m_frameRect)

public:
    explicit VideoFrameHitMask(QQuickItem *parent = nullptr);
    ~VideoFrameHitMask() override;

    QVideoSink *videoSink() const { return m_videoSink.data(); }
    void setVideoSink(QVideoSink *sink);

    Q_INVOKABLE void clear();
    // A frame the bound sink showed before it was bound here, as its host kept it.
    Q_INVOKABLE void adoptFrame(const QVideoFrame &frame);
    Q_INVOKABLE bool contains(const QPointF &point) const override;

signals:
    void videoSinkChanged();

private:
    void dropSink();

    QPointer<QVideoSink> m_videoSink;
    std::unique_ptr<VideoFrameDelivery> m_delivery;
    QVideoFrame m_frame;
    QRectF m_frameRect;
};
