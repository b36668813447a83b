#include "qml/MixedVideoCompositor.h"

#include <media/VideoFrameDelivery.h>

#include <QImage>
#include <QMatrix4x4>
#include <QQuickWindow>
#include <QSGGeometryNode>
#include <QSGMaterial>
#include <QSGMaterialShader>
#include <QSGRendererInterface>
#include <QSGTexture>
#include <QVideoFrameFormat>
#include <QtGui/private/qrhi_p.h>

#include <array>
#include <cstring>

namespace {

// How the frame's pixels reach the shader (the fragment shader's `planeLayout`).
enum class PlaneLayout { Rgba = 0, ThreePlanes = 1, InterleavedUv = 2, InterleavedVu = 3 };

// One plane of a frame in a texture of its own: the bytes are kept until the renderer asks the
// texture to commit them, then uploaded once; the texture keeps its picture until the next upload.
class PlaneTexture final : public QSGTexture
{
public:
    ~PlaneTexture() override { delete m_texture; }

    // Called on the render thread with the window's QRhi. The texture object is made here, before
    // the renderer first binds it, and is kept for good: a change of size or format rebuilds it in
    // place, so the renderer's bindings stay valid.
    bool setPixels(QRhi *rhi, QRhiTexture::Format format, QSize size, QByteArray pixels)
    {
        if (!m_texture) {
            m_texture = rhi->newTexture(format, size, 1, {});
            if (!m_texture->create()) {
                delete m_texture;
                m_texture = nullptr;
                return false;
            }
        } else if (m_texture->pixelSize() != size || m_texture->format() != format) {
            m_texture->setFormat(format);
            m_texture->setPixelSize(size);
            if (!m_texture->create())
                return false;
        }
        m_format = format;
        m_size = size;
        m_pixels = std::move(pixels);
        m_pending = true;
        return true;
    }

    qint64 comparisonKey() const override { return qint64(quintptr(this)); }
    QRhiTexture *rhiTexture() const override { return m_texture; }
    QSize textureSize() const override { return m_size; }
    bool hasAlphaChannel() const override { return m_format == QRhiTexture::RGBA8; }
    bool hasMipmaps() const override { return false; }

    void commitTextureOperations(QRhi *rhi, QRhiResourceUpdateBatch *batch) override
    {
        Q_UNUSED(rhi);
        if (!m_pending || !m_texture)
            return;
        m_pending = false;
        batch->uploadTexture(m_texture, QRhiTextureUploadEntry(0, 0, QRhiTextureSubresourceUploadDescription(m_pixels)));
        m_pixels.clear();
    }

private:
    QRhiTexture *m_texture = nullptr;
    QRhiTexture::Format m_format = QRhiTexture::R8;
    QSize m_size;
    QByteArray m_pixels;
    bool m_pending = false;
};

// The rows of one plane, packed without padding.
QByteArray packedRows(const uchar *bits, int bytesPerLine, int rowBytes, int rows)
{
    if (bytesPerLine == rowBytes)
        return QByteArray(reinterpret_cast<const char *>(bits), rowBytes * rows);
    QByteArray out(rowBytes * rows, Qt::Uninitialized);
    for (int y = 0; y < rows; ++y)
        std::memcpy(out.data() + y * rowBytes, bits + y * bytesPerLine, size_t(rowBytes));
    return out;
}

// The matrix that turns (Y, Cb, Cr, 1) samples in 0..1 into RGB, for the frame's colour space
// and range. An undefined space is taken as BT.601 up to standard-definition height and BT.709
// above it; an unknown range as the video range.
QMatrix4x4 colourMatrix(const QVideoFrameFormat &format)
{
    float kr = 0.299f;
    float kb = 0.114f;
    QVideoFrameFormat::ColorSpace space = format.colorSpace();
    if (space == QVideoFrameFormat::ColorSpace_Undefined)
        space = format.frameHeight() > 576 ? QVideoFrameFormat::ColorSpace_BT709 : QVideoFrameFormat::ColorSpace_BT601;
    if (space == QVideoFrameFormat::ColorSpace_BT709) {
        kr = 0.2126f;
        kb = 0.0722f;
    } else if (space == QVideoFrameFormat::ColorSpace_BT2020) {
        kr = 0.2627f;
        kb = 0.0593f;
    }
    const float kg = 1.0f - kr - kb;
    const bool full = format.colorRange() == QVideoFrameFormat::ColorRange_Full
                      || space == QVideoFrameFormat::ColorSpace_AdobeRgb;
    const float ys = full ? 1.0f : 255.0f / 219.0f;
    const float yo = full ? 0.0f : 16.0f / 255.0f;
    const float cs = full ? 1.0f : 255.0f / 224.0f;
    const float co = 128.0f / 255.0f;
    const float rv = 2.0f * (1.0f - kr) * cs;
    const float gu = -2.0f * kb * (1.0f - kb) / kg * cs;
    const float gv = -2.0f * kr * (1.0f - kr) / kg * cs;
    const float bu = 2.0f * (1.0f - kb) * cs;
    return QMatrix4x4(ys, 0.0f, rv, -ys * yo - rv * co,
                      ys, gu, gv, -ys * yo - (gu + gv) * co,
                      ys, bu, 0.0f, -ys * yo - bu * co,
                      0.0f, 0.0f, 0.0f, 1.0f);
}

class MixedVideoMaterial final : public QSGMaterial
{
public:
    MixedVideoMaterial()
    {
        setFlag(Blending);
        for (auto &plane : planes)
            plane.setFiltering(QSGTexture::Linear);
    }

    QSGMaterialType *type() const override
    {
        static QSGMaterialType type;
        return &type;
    }
    QSGMaterialShader *createShader(QSGRendererInterface::RenderMode) const override;
    int compare(const QSGMaterial *other) const override
    {
        return this == other ? 0 : (this < other ? -1 : 1);
    }

    std::array<PlaneTexture, 3> planes;
    int planeCount = 0;
    PlaneLayout layout = PlaneLayout::Rgba;
    QSizeF lumaSize{1, 1};
    QSizeF chromaSize{1, 1};
    QMatrix4x4 colour;
    float mirrorX = 0.0f;
    float sideBySide = 1.0f;
};

// Uniform block (std140), the same in both stages: qt_Matrix at 0, qt_Opacity at 64, mirrorX,
// sideBySide and planeLayout at 68..79, the luma and chroma plane sizes at 80 and 88, the colour
// matrix at 96; 160 bytes in all.
class MixedVideoShader final : public QSGMaterialShader
{
public:
    MixedVideoShader()
    {
        setShaderFileName(VertexStage, QStringLiteral(":/shaders/mixed_video.vert.qsb"));
        setShaderFileName(FragmentStage, QStringLiteral(":/shaders/mixed_video.frag.qsb"));
    }

    bool updateUniformData(RenderState &state, QSGMaterial *newMaterial, QSGMaterial *) override
    {
        const auto *material = static_cast<const MixedVideoMaterial *>(newMaterial);
        QByteArray *buffer = state.uniformData();
        if (buffer->size() < 160)
            return false;
        char *data = buffer->data();
        // Written every time: the buffer is the batch's own and starts out empty.
        const QMatrix4x4 matrix = state.combinedMatrix();
        std::memcpy(data, matrix.constData(), 64);
        const float opacity = state.opacity();
        std::memcpy(data + 64, &opacity, 4);
        const float params[3] = {material->mirrorX, material->sideBySide, float(int(material->layout))};
        std::memcpy(data + 68, params, sizeof params);
        const float sizes[4] = {float(material->lumaSize.width()), float(material->lumaSize.height()),
                                float(material->chromaSize.width()), float(material->chromaSize.height())};
        std::memcpy(data + 80, sizes, sizeof sizes);
        std::memcpy(data + 96, material->colour.constData(), 64);
        return true;
    }

    void updateSampledImage(RenderState &state, int binding, QSGTexture **texture, QSGMaterial *newMaterial,
                            QSGMaterial *) override
    {
        auto *material = static_cast<MixedVideoMaterial *>(newMaterial);
        const int index = binding - 1;
        // Samplers the layout does not use get the first plane: every binding needs a texture.
        PlaneTexture *plane = &material->planes[size_t(index >= 0 && index < material->planeCount ? index : 0)];
        plane->commitTextureOperations(state.rhi(), state.resourceUpdateBatch());
        *texture = plane;
    }
};

QSGMaterialShader *MixedVideoMaterial::createShader(QSGRendererInterface::RenderMode) const
{
    return new MixedVideoShader;
}

// Puts the frame's planes into the material's textures (pixels copied once, uploaded when the
// renderer commits the textures). False when the frame cannot be read.
bool loadFrame(MixedVideoMaterial *material, const QVideoFrame &source, QRhi *rhi)
{
    QVideoFrame frame = source;
    const QSize size = frame.size();
    if (size.isEmpty())
        return false;
    const QSize chroma((size.width() + 1) / 2, (size.height() + 1) / 2);
    const QVideoFrameFormat::PixelFormat pixelFormat = frame.pixelFormat();
    const bool planar = pixelFormat == QVideoFrameFormat::Format_YUV420P
                        || pixelFormat == QVideoFrameFormat::Format_YV12;
    const bool interleaved = pixelFormat == QVideoFrameFormat::Format_NV12
                             || pixelFormat == QVideoFrameFormat::Format_NV21;
    const bool texturesFit = rhi->isTextureFormatSupported(QRhiTexture::R8)
                             && (!interleaved || rhi->isTextureFormatSupported(QRhiTexture::RG8));
    if ((planar || interleaved) && texturesFit && frame.map(QVideoFrame::ReadOnly)) {
        const int expected = planar ? 3 : 2;
        if (frame.planeCount() == expected) {
            material->planes[0].setPixels(rhi, QRhiTexture::R8, size,
                                          packedRows(frame.bits(0), frame.bytesPerLine(0), size.width(), size.height()));
            if (planar) {
                // YV12 holds Cr before Cb.
                const int cb = pixelFormat == QVideoFrameFormat::Format_YUV420P ? 1 : 2;
                const int cr = 3 - cb;
                material->planes[1].setPixels(rhi, QRhiTexture::R8, chroma,
                                              packedRows(frame.bits(cb), frame.bytesPerLine(cb), chroma.width(), chroma.height()));
                material->planes[2].setPixels(rhi, QRhiTexture::R8, chroma,
                                              packedRows(frame.bits(cr), frame.bytesPerLine(cr), chroma.width(), chroma.height()));
                material->layout = PlaneLayout::ThreePlanes;
            } else {
                material->planes[1].setPixels(rhi, QRhiTexture::RG8, chroma,
                                              packedRows(frame.bits(1), frame.bytesPerLine(1), 2 * chroma.width(), chroma.height()));
                material->layout = pixelFormat == QVideoFrameFormat::Format_NV12 ? PlaneLayout::InterleavedUv
                                                                                 : PlaneLayout::InterleavedVu;
            }
            material->planeCount = expected;
            material->lumaSize = size;
            material->chromaSize = chroma;
            material->colour = colourMatrix(frame.surfaceFormat());
            frame.unmap();
            return true;
        }
        frame.unmap();
    }
    // Any other kind of frame: converted to RGBA once, in one texture.
    const QImage image = frame.toImage().convertToFormat(QImage::Format_RGBA8888);
    if (image.isNull())
        return false;
    material->planes[0].setPixels(rhi, QRhiTexture::RGBA8, image.size(),
                                  packedRows(image.constBits(), int(image.bytesPerLine()), 4 * image.width(), image.height()));
    material->planeCount = 1;
    material->layout = PlaneLayout::Rgba;
    material->lumaSize = image.size();
    material->chromaSize = image.size();
    material->colour = QMatrix4x4();
    return true;
}

} // namespace

MixedVideoCompositor::MixedVideoCompositor(QQuickItem *parent)
    : QQuickItem(parent)
{
    setFlag(ItemHasContents);
}

MixedVideoCompositor::~MixedVideoCompositor()
{
    dropSink();
}

void MixedVideoCompositor::dropSink()
{
    m_delivery.reset();
    if (m_videoSink)
        disconnect(m_videoSink, nullptr, this, nullptr);
    m_videoSink.clear();
    m_latest = QVideoFrame();
}

void MixedVideoCompositor::setVideoSink(QVideoSink *sink)
{
    if (m_videoSink.data() == sink)
        return;
    dropSink();
    m_videoSink = sink;
    if (sink) {
        // A sink that has already decoded a frame (a prepared pipeline) offers it at once.
        offer(sink->videoFrame());
        m_delivery = std::make_unique<VideoFrameDelivery>(this, sink, [this](const QVideoFrame &frame) { offer(frame); });
        connect(sink, &QObject::destroyed, this, [this] {
            dropSink();
            emit videoSinkChanged();
        });
    }
    emit videoSinkChanged();
}

void MixedVideoCompositor::setLive(bool live)
{
    if (m_live == live)
        return;
    m_live = live;
    if (m_live) {
        latchLayout();
        if (m_latest.isValid() && m_latest != m_frame)
            take(m_latest);
    }
    emit liveChanged();
}

void MixedVideoCompositor::setSideBySide(bool sideBySide)
{
    if (m_sideBySide == sideBySide)
        return;
    m_sideBySide = sideBySide;
    if (m_live)
        latchLayout();
    emit sideBySideChanged();
}

void MixedVideoCompositor::setMirrored(bool mirrored)
{
    if (m_mirrored == mirrored)
        return;
    m_mirrored = mirrored;
    if (m_live)
        latchLayout();
    emit mirroredChanged();
}

void MixedVideoCompositor::latchLayout()
{
    if (m_drawnMirrored == m_mirrored && m_drawnSideBySide == m_sideBySide)
        return;
    m_drawnMirrored = m_mirrored;
    m_drawnSideBySide = m_sideBySide;
    update();
}

void MixedVideoCompositor::release()
{
    if (!m_frame.isValid())
        return;
    m_frame = QVideoFrame();
    m_frameDirty = true;
    update();
    emit frameChanged();
}

void MixedVideoCompositor::offer(const QVideoFrame &frame)
{
    // A stopped player publishes an empty frame: the frame already shown stays.
    if (!frame.isValid())
        return;
    m_latest = frame;
    if (m_live)
        take(frame);
}

void MixedVideoCompositor::take(const QVideoFrame &frame)
{
    const bool changed = !m_frame.isValid() || m_frame.size() != frame.size();
    m_frame = frame;
    m_frameDirty = true;
    ++m_takenFrames;
    update();
    if (changed)
        emit frameChanged();
    emit takenFramesChanged();
}

void MixedVideoCompositor::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size()) {
        m_geometryDirty = true;
        update();
    }
}

QSGNode *MixedVideoCompositor::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *)
{
    auto *node = static_cast<QSGGeometryNode *>(oldNode);
    QQuickWindow *win = window();
    QSGRendererInterface *renderer = win ? win->rendererInterface() : nullptr;
    QRhi *rhi = renderer && renderer->graphicsApi() != QSGRendererInterface::Software
                    ? static_cast<QRhi *>(renderer->getResource(win, QSGRendererInterface::RhiResource))
                    : nullptr;
    if (!rhi || !m_frame.isValid() || width() <= 0 || height() <= 0) {
        delete node;
        m_geometryDirty = true;
        return nullptr;
    }
    const bool fresh = node == nullptr;
    if (fresh) {
        node = new QSGGeometryNode;
        auto *geometry = new QSGGeometry(QSGGeometry::defaultAttributes_TexturedPoint2D(), 4);
        geometry->setDrawingMode(QSGGeometry::DrawTriangleStrip);
        node->setGeometry(geometry);
        node->setFlag(QSGNode::OwnsGeometry);
        node->setMaterial(new MixedVideoMaterial);
        node->setFlag(QSGNode::OwnsMaterial);
    }
    auto *material = static_cast<MixedVideoMaterial *>(node->material());
    if (fresh || m_geometryDirty) {
        QSGGeometry::updateTexturedRectGeometry(node->geometry(), QRectF(0, 0, width(), height()), QRectF(0, 0, 1, 1));
        node->markDirty(QSGNode::DirtyGeometry);
        m_geometryDirty = false;
    }
    // A new node (after the scene graph was released) uploads the retained frame again.
    if (fresh || m_frameDirty) {
        m_frameDirty = false;
        if (!loadFrame(material, m_frame, rhi)) {
            delete node;
            m_geometryDirty = true;
            return nullptr;
        }
    }
    material->mirrorX = m_drawnMirrored ? 1.0f : 0.0f;
    material->sideBySide = m_drawnSideBySide ? 1.0f : 0.0f;
    node->markDirty(QSGNode::DirtyMaterial);
    return node;
}
