#pragma once

#include <QList>
#include <QPointer>
#include <QQuickItem>
#include <QSize>
#include <QVideoFrame>
#include <QVideoSink>

#include <memory>

class VideoFrameDelivery;

// Draws the frames of one video sink straight into its window in a single pass: the decoded
// planes of each new frame are uploaded once and one shader converts them and composes the
// side-by-side clip (colour left, matte right) into a premultiplied transparent picture. Only the
// box of the picture where the matte is not clear is drawn: what lies outside it would be drawn
// clear, which leaves the window as it is.
//
// While `live` is false the item keeps drawing the last frame it took (the retained frame), as it
// was drawn (mirroring and layout too), and takes no new ones, so nothing is uploaded or drawn
// again until it is live once more; a frame that came meanwhile is taken when it turns live.
// Changing the sink keeps the retained frame; `release` drops it. The item never reads a sink's
// current frame (this Qt reads it without the sink's lock while a player may be publishing the
// next): a frame the sink showed before it was bound is handed over by `adoptFrame`.
// The window renders at most once per new frame taken, and not at all for frames of a sink that
// is not shown. Where a CPU rasterizer (Mesa's llvmpipe or softpipe) draws the picture scaled, the
// item composes the box's premultiplied picture itself and draws it as one plain filtered
// texture: there the shader's filtered samples of every plane and of the matte at each pixel cost
// far more than composing the frame once.
//
// A looping clip drawn smaller than it is (a preview), with `replaysLoop`, on Qt Quick's software
// renderer: the item keeps the pictures of one whole play-through as it drew them, from the
// clip's start to its end, and reports `loopRecorded` when the clip starts over. The host may then
// rest its player and call `replayLoop`: the item draws the kept pictures at their times, over and
// over (each taken like a frame; paced, when `takeLatest` asks), and takes no frame of the sink,
// until `forgetLoop` or `release`.
class MixedVideoCompositor : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVideoSink *videoSink READ videoSink WRITE setVideoSink NOTIFY videoSinkChanged)
    Q_PROPERTY(bool live READ live WRITE setLive NOTIFY liveChanged)
    Q_PROPERTY(bool sideBySide READ sideBySide WRITE setSideBySide NOTIFY sideBySideChanged)
    Q_PROPERTY(bool mirrored READ mirrored WRITE setMirrored NOTIFY mirroredChanged)
    Q_PROPERTY(bool paced READ paced WRITE setPaced NOTIFY pacedChanged)
    Q_PROPERTY(bool hasFrame READ hasFrame NOTIFY frameChanged)
    Q_PROPERTY(QSize frameSize READ frameSize NOTIFY frameChanged)
    Q_PROPERTY(int takenFrames READ takenFrames NOTIFY takenFramesChanged)
    Q_PROPERTY(bool replaysLoop READ replaysLoop WRITE setReplaysLoop NOTIFY replaysLoopChanged)
    Q_PROPERTY(bool replaying READ replaying NOTIFY replayingChanged)
    Q_PROPERTY(QSize offeredFrameSize READ offeredFrameSize NOTIFY offeredFrameSizeChanged)

public:
    explicit MixedVideoCompositor(QQuickItem *parent = nullptr);
    ~MixedVideoCompositor() override;

    QVideoSink *videoSink() const { return m_videoSink.data(); }
    void setVideoSink(QVideoSink *sink);
    bool live() const { return m_live; }
    void setLive(bool live);
    bool sideBySide() const { return m_sideBySide; }
    void setSideBySide(bool sideBySide);
    bool mirrored() const { return m_mirrored; }
    void setMirrored(bool mirrored);
    // While paced, a live item takes a new frame only when takeLatest() asks for it, so that the
    // clips of one window can share their renders instead of each asking for its own.
    bool paced() const { return m_paced; }
    void setPaced(bool paced);
    bool hasFrame() const { return m_frame.isValid(); }
    QSize frameSize() const { return m_frame.size(); }
    // Frames taken for drawing since the item was made (each is drawn at most once).
    int takenFrames() const { return m_takenFrames; }
    // Size of the frame the sink published last, taken or not (empty for the empty frame of a
    // stopped player). Read here, on the item's thread, rather than from the sink's videoSize.
    QSize offeredFrameSize() const { return m_offeredSize; }

    // Where frames are composed; automatic: by the item for a scaled picture on a CPU rasterizer,
    // else by the shader.
    enum class Composition { Automatic, Shader, Item };
    static void setComposition(Composition composition);

    bool replaysLoop() const { return m_replaysLoop; }
    void setReplaysLoop(bool replaysLoop);
    bool replaying() const;
    // Starts drawing the kept play-through; false when none is kept whole.
    Q_INVOKABLE bool replayLoop();
    // Forgets the kept pictures (and stops drawing them): the sink's frames are taken again.
    Q_INVOKABLE void forgetLoop();

    // Forgets the retained frame: nothing is drawn until a frame is taken again.
    Q_INVOKABLE void release();
    // Takes the sink's newest frame if the item is live and has not taken it yet.
    Q_INVOKABLE void takeLatest();
    // A frame the bound sink showed before it was bound here (a prepared pipeline's first
    // frame, as its host kept it), offered as if the sink had just published it.
    Q_INVOKABLE void adoptFrame(const QVideoFrame &frame);
    // The sink's newest frame as received here, taken or not.
    Q_INVOKABLE QVideoFrame latestFrame() const { return m_latest; }

signals:
    void videoSinkChanged();
    void liveChanged();
    void sideBySideChanged();
    void mirroredChanged();
    void pacedChanged();
    void frameChanged();
    void takenFramesChanged();
    void offeredFrameSizeChanged();
    // The sink published a frame (also an empty one), on the item's thread.
    void frameOffered();
    void replaysLoopChanged();
    void replayingChanged();
    // A whole play-through is kept: replayLoop() may start.
    void loopRecorded();

protected:
    QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    void dropSink();
    void offer(const QVideoFrame &frame);
    void take(const QVideoFrame &frame);
    void latchLayout();
    // The node on Qt Quick's software renderer: the frame composed here into a picture.
    QSGNode *updatePictureNode(QSGNode *oldNode, QQuickWindow *window);
    // Keeps a picture drawn for the frame that starts at `start` (µs) while a play-through is kept.
    void keepPicture(qint64 start, const QImage &picture, QRectF shownPart, QSizeF drawn);
    // Takes the kept picture of the replay's time, if another than the one drawn.
    void advanceReplay();
    void scheduleReplay();

    struct Loop;
    std::unique_ptr<Loop> m_loop;
    bool m_replaysLoop = false;

    QPointer<QVideoSink> m_videoSink;
    std::unique_ptr<VideoFrameDelivery> m_delivery;
    QVideoFrame m_latest; // the newest frame of the sink, taken or not
    QVideoFrame m_frame;  // the frame drawn
    bool m_live = false;
    bool m_sideBySide = true;
    bool m_mirrored = false;
    bool m_paced = false;
    bool m_drawnSideBySide = true;
    bool m_drawnMirrored = false;
    bool m_frameDirty = false;
    bool m_geometryDirty = true;
    QList<QRectF> m_drawnParts; // each part drawn, in the item's coordinates, then its texture coordinates
    int m_takenFrames = 0;
    QSize m_offeredSize;
};
