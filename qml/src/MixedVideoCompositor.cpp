#include "qml/MixedVideoCompositor.h"
#include "qml/RenderingEnvironment.h"

#include <media/VideoFrameDelivery.h>

#include <QElapsedTimer>
#include <QImage>
#include <QMatrix4x4>
#include <QQuickWindow>
#include <QSGGeometryNode>
#include <QSGImageNode>
#include <QSGMaterial>
#include <QSGMaterialShader>
#include <QSGRendererInterface>
#include <QSGTexture>
#include <QSGTextureMaterial>
#include <QTimer>
#include <QVideoFrameFormat>
#include <QtGui/private/qrhi_p.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <optional>

namespace {

// How the frame's pixels reach the shader: the number of planes (the fragment shader's PLANES).
enum class PlaneLayout { Rgba = 1, InterleavedChroma = 2, ThreePlanes = 3 };

// One plane of a frame in a texture of its own: the bytes are kept until the renderer asks the
// texture to commit them, then uploaded once; the texture keeps its picture until the next upload.
// Rows may lie `stride` bytes apart (the plane of a mapped frame read in place).
class PlaneTexture final : public QSGTexture
{
public:
    ~PlaneTexture() override
    {
        if (m_texture)
            m_texture->deleteLater();
    }

    // Called on the render thread with the window's QRhi. The texture object is made here, before
    // the renderer first binds it, and is kept for good: a change of size or format rebuilds it in
    // place, so the renderer's bindings stay valid.
    bool setPixels(QRhi *rhi, QRhiTexture::Format format, QSize size, QByteArray pixels, int stride = 0)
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
        m_stride = stride;
        m_pending = true;
        return true;
    }

    qint64 comparisonKey() const override { return qint64(quintptr(this)); }
    QRhiTexture *rhiTexture() const override { return m_texture; }
    QSize textureSize() const override { return m_size; }
    bool hasAlphaChannel() const override { return m_format == QRhiTexture::RGBA8 || m_format == QRhiTexture::BGRA8; }
    bool hasMipmaps() const override { return false; }

    void commitTextureOperations(QRhi *rhi, QRhiResourceUpdateBatch *batch) override
    {
        Q_UNUSED(rhi);
        if (!m_pending || !m_texture)
            return;
        m_pending = false;
        QRhiTextureSubresourceUploadDescription description(m_pixels);
        if (m_stride > 0)
            description.setDataStride(quint32(m_stride));
        batch->uploadTexture(m_texture, QRhiTextureUploadEntry(0, 0, description));
        m_pixels.clear();
    }

private:
    QRhiTexture *m_texture = nullptr;
    QRhiTexture::Format m_format = QRhiTexture::R8;
    QSize m_size;
    QByteArray m_pixels;
    int m_stride = 0;
    bool m_pending = false;
};

// The rows of one plane, packed without padding (a copy).
QByteArray packedRows(const uchar *bits, int bytesPerLine, int rowBytes, int rows)
{
    if (bytesPerLine == rowBytes)
        return QByteArray(reinterpret_cast<const char *>(bits), rowBytes * rows);
    QByteArray out(rowBytes * rows, Qt::Uninitialized);
    for (int y = 0; y < rows; ++y)
        std::memcpy(out.data() + y * rowBytes, bits + y * bytesPerLine, size_t(rowBytes));
    return out;
}

// The bytes of one plane of a mapped frame for a texture of rowBytes x rows, with the distance
// between its rows (0: packed): read in place where the renderer takes rows apart, else copied.
std::pair<QByteArray, int> planeBytes(const QVideoFrame &mapped, int plane, int rowBytes, int rows, int texelBytes,
                                      QRhi *rhi)
{
    const uchar *bits = mapped.bits(plane);
    const int stride = mapped.bytesPerLine(plane);
    const qsizetype extent = qsizetype(stride) * (rows - 1) + rowBytes;
    const bool inPlace = stride == rowBytes
                         || (stride > rowBytes && stride % texelBytes == 0 && rhi->isFeatureSupported(QRhi::ImageDataStride));
    if (inPlace && rows > 0 && extent <= mapped.mappedBytes(plane))
        return {QByteArray::fromRawData(reinterpret_cast<const char *>(bits), extent), stride == rowBytes ? 0 : stride};
    return {packedRows(bits, stride, rowBytes, rows), 0};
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

// How a grey matte's luma becomes alpha under a frame's colour matrix: alpha = luma * scale +
// offset (its red brought to full range; no chroma to read), and the highest byte that is clear
// (the video range's black and below).
struct MatteRange
{
    float scale = 1.0f;
    float offset = 0.0f;
    int clearLuma = 0;
};

MatteRange matteRange(const QMatrix4x4 &colour)
{
    MatteRange range;
    range.scale = colour(0, 0);
    range.offset = colour(0, 3) + (colour(0, 1) + colour(0, 2)) * (128.0f / 255.0f);
    range.clearLuma = int(std::floor(-range.offset * 255.0f / range.scale + 1e-3f));
    return range;
}

class MixedVideoMaterial final : public QSGMaterial
{
public:
    // The shader is chosen by the layout and the matte half and cannot change afterwards: a frame
    // of another layout or a change of the matte half takes a new material.
    MixedVideoMaterial(PlaneLayout layout, bool sideBySide)
        : layout(layout)
        , sideBySide(sideBySide)
    {
        setFlag(Blending);
        for (auto &plane : planes)
            plane.setFiltering(QSGTexture::Linear);
    }

    // One type, and so one shader, for each plane layout with and without the matte half.
    QSGMaterialType *type() const override
    {
        static QSGMaterialType types[3][2];
        return &types[int(layout) - 1][sideBySide ? 1 : 0];
    }
    QSGMaterialShader *createShader(QSGRendererInterface::RenderMode) const override;
    int compare(const QSGMaterial *other) const override
    {
        return this == other ? 0 : (this < other ? -1 : 1);
    }

    ~MixedVideoMaterial() override { releaseHeldFrame(); }

    // The mapped frame whose planes the textures upload in place, kept mapped until the next
    // frame is loaded (by when the renderer has read it).
    void holdFrame(const QVideoFrame &mapped)
    {
        releaseHeldFrame();
        heldFrame = mapped;
    }
    void releaseHeldFrame()
    {
        if (heldFrame.isMapped())
            heldFrame.unmap();
        heldFrame = QVideoFrame();
    }

    const PlaneLayout layout;
    const bool sideBySide;
    std::array<PlaneTexture, 3> planes;
    QVideoFrame heldFrame;
    QSizeF lumaSize{1, 1};
    QSizeF chromaSize{1, 1};
    QMatrix4x4 colour;
    float matteScale = 1.0f;  // the matte's luma to alpha: alpha = luma * scale + offset
    float matteOffset = 0.0f;
    float mirrorX = 0.0f;
    // The parts of the picture (0..1 across the colour half, before mirroring) that can be
    // anything but clear: everything without a matte.
    QList<QRectF> shownParts{QRectF(0, 0, 1, 1)};
};

// The box of a plane of the given size that samples of the half [low, high] of the frame may
// take: half a texel inside the half's edges, so that filtering never reaches across them.
std::array<float, 4> sampleBox(QSizeF planeSize, float low, float high)
{
    const float hx = 0.5f / float(std::max(planeSize.width(), 1.0));
    const float hy = 0.5f / float(std::max(planeSize.height(), 1.0));
    return {low + hx, hy, high - hx, 1.0f - hy};
}

// Uniform block (std140), the same in both stages: qt_Matrix at 0, qt_Opacity at 64, mirrorX,
// sideBySide and matteOffset at 68..79, the sample boxes of the colour half's luma and chroma and
// of the matte at 80, 96 and 112, the colour matrix at 128 and matteScale at 192.
class MixedVideoShader final : public QSGMaterialShader
{
public:
    MixedVideoShader(PlaneLayout layout, bool sideBySide)
    {
        setShaderFileName(VertexStage, QStringLiteral(":/shaders/mixed_video.vert.qsb"));
        setShaderFileName(FragmentStage, QStringLiteral(":/shaders/mixed_video_%1_%2.frag.qsb")
                                             .arg(int(layout))
                                             .arg(sideBySide ? 1 : 0));
    }

    bool updateUniformData(RenderState &state, QSGMaterial *newMaterial, QSGMaterial *) override
    {
        const auto *material = static_cast<const MixedVideoMaterial *>(newMaterial);
        QByteArray *buffer = state.uniformData();
        if (buffer->size() < 196)
            return false;
        char *data = buffer->data();
        // Written every time: the buffer is the batch's own and starts out empty.
        const QMatrix4x4 matrix = state.combinedMatrix();
        std::memcpy(data, matrix.constData(), 64);
        const float params[4] = {state.opacity(), material->mirrorX, material->sideBySide ? 1.0f : 0.0f,
                                 material->matteOffset};
        std::memcpy(data + 64, params, sizeof params);
        const float colourEnd = material->sideBySide ? 0.5f : 1.0f;
        const auto colourLuma = sampleBox(material->lumaSize, 0.0f, colourEnd);
        const auto colourChroma = sampleBox(material->chromaSize, 0.0f, colourEnd);
        const auto matte = sampleBox(material->lumaSize, 0.5f, 1.0f);
        std::memcpy(data + 80, colourLuma.data(), 16);
        std::memcpy(data + 96, colourChroma.data(), 16);
        std::memcpy(data + 112, matte.data(), 16);
        std::memcpy(data + 128, material->colour.constData(), 64);
        std::memcpy(data + 192, &material->matteScale, 4);
        return true;
    }

    void updateSampledImage(RenderState &state, int binding, QSGTexture **texture, QSGMaterial *newMaterial,
                            QSGMaterial *) override
    {
        auto *material = static_cast<MixedVideoMaterial *>(newMaterial);
        const int index = binding - 1;
        PlaneTexture *plane = &material->planes[size_t(index >= 0 && index < int(material->layout) ? index : 0)];
        plane->commitTextureOperations(state.rhi(), state.resourceUpdateBatch());
        *texture = plane;
    }
};

QSGMaterialShader *MixedVideoMaterial::createShader(QSGRendererInterface::RenderMode) const
{
    return new MixedVideoShader(layout, sideBySide);
}

// The rows of the matte that one drawn band spans.
constexpr int MatteBandRows = 8;

// The parts of a side-by-side frame's picture (0..1 across a half) whose matte may be above the
// threshold, from the matte half's samples (every `step` bytes, from column `firstColumn` on): in
// bands of MatteBandRows rows, the span of the samples above it in the band's rows, one sample
// wider all round (the rows next to the band count) so that filtering at the edges still sees
// only clear samples outside. A pet is drawn over its outline's rows, not over its whole box.
// None when the matte is clear.
QList<QRectF> matteParts(const uchar *bits, int bytesPerLine, int step, int firstColumn, QSize half, int threshold)
{
    const int width = half.width();
    const int height = std::max(half.height(), 0);
    // Each row's first and last sample above the threshold (last -1: none).
    std::vector<int> firsts(size_t(height), width);
    std::vector<int> lasts(size_t(height), -1);
    // Samples next to each other (a plane of bytes) are looked at a block at a time while the
    // block holds nothing above the threshold: the clear rows and the clear ends of the others.
    constexpr int Block = 16;
    const auto blockClear = [threshold](const uchar *samples) {
        uchar high = 0;
        for (int k = 0; k < Block; ++k)
            high = std::max(high, samples[k]);
        return high <= threshold;
    };
    for (int y = 0; y < height; ++y) {
        const uchar *row = bits + qsizetype(y) * bytesPerLine + qsizetype(firstColumn) * step;
        int first = 0;
        if (step == 1) {
            while (first + Block <= width && blockClear(row + first))
                first += Block;
        }
        while (first < width && row[first * step] <= threshold)
            ++first;
        if (first == width)
            continue;
        int last = width - 1;
        if (step == 1) {
            while (last + 1 - Block > first && blockClear(row + last + 1 - Block))
                last -= Block;
        }
        while (last > first && row[last * step] <= threshold)
            --last;
        firsts[size_t(y)] = first;
        lasts[size_t(y)] = last;
    }
    QList<QRectF> parts;
    for (int band = 0; band < height; band += MatteBandRows) {
        int left = width;
        int right = -1;
        int top = height;
        int bottom = -1;
        const int end = std::min(height, band + MatteBandRows);
        for (int y = std::max(0, band - 1); y < std::min(height, end + 1); ++y) {
            if (lasts[size_t(y)] < 0)
                continue;
            left = std::min(left, firsts[size_t(y)]);
            right = std::max(right, lasts[size_t(y)]);
            top = std::min(top, y);
            bottom = y;
        }
        const int y0 = std::max(band, top - 1);
        const int y1 = std::min(end, bottom + 2);
        if (right < 0 || y0 >= y1)
            continue;
        const int x0 = std::max(0, left - 1);
        const int x1 = std::min(width, right + 2);
        const QRectF part(double(x0) / width, double(y0) / height, double(x1 - x0) / width, double(y1 - y0) / height);
        // A band as wide as the one above it, and touching it, makes that one taller.
        if (!parts.isEmpty() && parts.last().left() == part.left() && parts.last().right() == part.right()
            && qFuzzyCompare(parts.last().bottom(), part.top()))
            parts.last().setBottom(part.bottom());
        else
            parts.append(part);
    }
    return parts;
}

// The box of those parts: empty when the matte is clear.
QRectF mattePart(const uchar *bits, int bytesPerLine, int step, int firstColumn, QSize half, int threshold)
{
    QRectF box;
    for (const QRectF &part : matteParts(bits, bytesPerLine, step, firstColumn, half, threshold))
        box = box.united(part);
    return box;
}

// The layout a frame's planes take on this renderer: YUV frames go to the shader as they were
// decoded, anything else is converted to RGBA once.
PlaneLayout layoutFor(const QVideoFrame &frame, QRhi *rhi)
{
    const QVideoFrameFormat::PixelFormat format = frame.pixelFormat();
    if (!rhi->isTextureFormatSupported(QRhiTexture::R8))
        return PlaneLayout::Rgba;
    if (format == QVideoFrameFormat::Format_YUV420P || format == QVideoFrameFormat::Format_YV12)
        return PlaneLayout::ThreePlanes;
    if ((format == QVideoFrameFormat::Format_NV12 || format == QVideoFrameFormat::Format_NV21)
        && rhi->isTextureFormatSupported(QRhiTexture::RG8))
        return PlaneLayout::InterleavedChroma;
    return PlaneLayout::Rgba;
}

// Puts the frame's planes into the material's textures (pixels copied once, uploaded when the
// renderer commits the textures). False when the frame cannot be read in the material's layout.
bool loadFrame(MixedVideoMaterial *material, const QVideoFrame &source, QRhi *rhi)
{
    QVideoFrame frame = source;
    const QSize size = frame.size();
    if (size.isEmpty())
        return false;
    if (material->layout == PlaneLayout::Rgba) {
        const QImage image = frame.toImage().convertToFormat(QImage::Format_RGBA8888);
        if (image.isNull())
            return false;
        material->planes[0].setPixels(rhi, QRhiTexture::RGBA8, image.size(),
                                      packedRows(image.constBits(), int(image.bytesPerLine()), 4 * image.width(),
                                                 image.height()));
        material->lumaSize = image.size();
        material->chromaSize = image.size();
        material->colour = QMatrix4x4();
        material->matteScale = 1.0f;
        material->matteOffset = 0.0f;
        material->shownParts = material->sideBySide
                                   ? matteParts(image.constBits(), int(image.bytesPerLine()), 4, image.width() / 2,
                                                QSize(image.width() / 2, image.height()), 0)
                                   : QList<QRectF>{QRectF(0, 0, 1, 1)};
        return true;
    }
    const int planeCount = int(material->layout);
    if (!frame.map(QVideoFrame::ReadOnly))
        return false;
    if (frame.planeCount() != planeCount) {
        frame.unmap();
        return false;
    }
    const QSize chroma((size.width() + 1) / 2, (size.height() + 1) / 2);
    const QVideoFrameFormat::PixelFormat pixelFormat = frame.pixelFormat();
    const auto load = [&](PlaneTexture &texture, QRhiTexture::Format format, QSize planeSize, int plane, int texelBytes) {
        auto [bytes, stride] = planeBytes(frame, plane, texelBytes * planeSize.width(), planeSize.height(), texelBytes, rhi);
        texture.setPixels(rhi, format, planeSize, std::move(bytes), stride);
    };
    load(material->planes[0], QRhiTexture::R8, size, 0, 1);
    QMatrix4x4 colour = colourMatrix(frame.surfaceFormat());
    const bool crFirst = pixelFormat == QVideoFrameFormat::Format_NV21;
    if (material->layout == PlaneLayout::ThreePlanes) {
        // YV12 holds Cr before Cb: its planes are bound the other way round.
        const int cb = pixelFormat == QVideoFrameFormat::Format_YUV420P ? 1 : 2;
        const int cr = 3 - cb;
        load(material->planes[1], QRhiTexture::R8, chroma, cb, 1);
        load(material->planes[2], QRhiTexture::R8, chroma, cr, 1);
    } else {
        load(material->planes[1], QRhiTexture::RG8, chroma, 1, 2);
    }
    if (crFirst) {
        // NV21 interleaves Cr before Cb: the matrix takes its chroma columns the other way round.
        const QVector4D cbColumn = colour.column(1);
        colour.setColumn(1, colour.column(2));
        colour.setColumn(2, cbColumn);
    }
    const MatteRange matte = matteRange(colour);
    material->matteScale = matte.scale;
    material->matteOffset = matte.offset;
    if (material->sideBySide) {
        material->shownParts = matteParts(frame.bits(0), frame.bytesPerLine(0), 1, size.width() / 2,
                                          QSize(size.width() / 2, size.height()), matte.clearLuma);
    } else {
        material->shownParts = {QRectF(0, 0, 1, 1)};
    }
    // The textures may read the planes in place: the frame stays mapped until the next one.
    material->holdFrame(frame);
    material->lumaSize = size;
    material->chromaSize = chroma;
    material->colour = colour;
    return true;
}

// The frame's picture composed on the CPU into one premultiplied RGBA texture of the matte's box
// (the whole frame without a matte), drawn by Qt Quick's plain texture material: on a CPU
// rasterizer one texture fetch per pixel instead of a sample of every plane and of the matte and
// the colour conversion in the shader.
class ComposedVideoMaterial final : public QSGTextureMaterial
{
public:
    explicit ComposedVideoMaterial(bool sideBySide)
        : sideBySide(sideBySide)
    {
        setTexture(&picture);
        setFlag(Blending);
        setHorizontalWrapMode(QSGTexture::ClampToEdge);
        setVerticalWrapMode(QSGTexture::ClampToEdge);
    }

    const bool sideBySide;
    PlaneTexture picture;
    QRectF shownPart{0, 0, 1, 1};
    // The picture holds the box as drawn, a texel a device pixel, for a half drawn this large.
    bool atDrawnSize = false;
    QSizeF composedFor;
};

// The byte order of a composed picture: blue first where the renderer takes such textures (Mesa's
// llvmpipe samples only those on its fast path for window-aligned drawing), else red first.
struct PixelOrder
{
    QRhiTexture::Format format = QRhiTexture::RGBA8;
    int red = 0;
    int blue = 2;
};

PixelOrder pixelOrderFor(QRhi *rhi)
{
    if (rhi->isTextureFormatSupported(QRhiTexture::BGRA8))
        return {QRhiTexture::BGRA8, 2, 0};
    return {};
}

// A frame's picture composed on the CPU: the premultiplied pixels of the matte's box, where the
// box lies (fractions of the colour half, or of its drawn size when composed at that size) and
// whether the pixels hold the box as drawn, a texel a device pixel.
struct ComposedPicture
{
    QRectF shownPart;
    QSize size;
    QByteArray pixels;
    bool atDrawnSize = false;
};

// One 8-bit premultiplied pixel from colour and alpha already in 0..1, in `order`.
inline void premultipliedPixel(float r, float g, float b, float a, const PixelOrder &order, uchar *out)
{
    const float scale = a * 255.0f;
    out[order.red] = uchar(r * scale + 0.5f);
    out[1] = uchar(g * scale + 0.5f);
    out[order.blue] = uchar(b * scale + 0.5f);
    out[3] = uchar(scale + 0.5f);
}

// A frame's colour matrix and matte range as tables of each byte's share, so that a premultiplied
// pixel costs a few integer additions and multiplications. Colours are kept in 1/256 of a byte
// and alpha in 1/65536: the result differs from the exact one by at most one in a byte.
class YuvTables
{
public:
    YuvTables(const QMatrix4x4 &colour, const MatteRange &matte, bool sideBySide)
    {
        const float *m = colour.constData(); // column-major
        for (int v = 0; v < 256; ++v) {
            const float unit = float(v) / 255.0f;
            for (int c = 0; c < 3; ++c) {
                // The constant term rides with the luma.
                m_luma[c][v] = int(std::lround((m[c] * unit + m[12 + c]) * 255.0f * 256.0f));
                m_cb[c][v] = int(std::lround(m[4 + c] * unit * 255.0f * 256.0f));
                m_cr[c][v] = int(std::lround(m[8 + c] * unit * 255.0f * 256.0f));
            }
            const float alpha = sideBySide ? std::clamp(unit * matte.scale + matte.offset, 0.0f, 1.0f) : 1.0f;
            m_alpha[v] = quint32(std::lround(alpha * 65536.0f));
            m_alphaByte[v] = uchar(alpha * 255.0f + 0.5f);
        }
    }

    // Whether matte sample a gives a clear pixel (every byte of it zero).
    inline bool clear(int a) const { return m_alphaByte[a] == 0; }

    // The premultiplied pixel of luma l, chroma cb and cr, and matte sample a, in `order`.
    inline void pixel(int l, int cb, int cr, int a, const PixelOrder &order, uchar *out) const
    {
        const quint32 alpha = m_alpha[a];
        const int at[3] = {order.red, 1, order.blue};
        for (int c = 0; c < 3; ++c) {
            const int value = std::clamp(m_luma[c][l] + m_cb[c][cb] + m_cr[c][cr], 0, 255 * 256);
            out[at[c]] = uchar((quint32(value) * alpha + (1u << 23)) >> 24);
        }
        out[3] = m_alphaByte[a];
    }

private:
    int m_luma[3][256];
    int m_cb[3][256];
    int m_cr[3][256];
    quint32 m_alpha[256];
    uchar m_alphaByte[256];
};

// Where a picture is drawn smaller than its half of the frame: the box's premultiplied pixels
// (`box` in texels of the half) as a filtered texture of them would be sampled at the centres of
// the window's pixels, the half being drawn `drawn` device pixels large, for the device pixels
// the box touches (`covered`, in device pixels of the half). Samples beyond the box are clear.
// The device pixels a box of texels of the half touches, the half being drawn `drawn` device
// pixels large.
QRect coveredBy(QRect box, QSize half, QSizeF drawn)
{
    const double sx = drawn.width() / half.width();
    const double sy = drawn.height() / half.height();
    const int left = int(std::floor(box.left() * sx));
    const int top = int(std::floor(box.top() * sy));
    const int right = std::max(left + 1, int(std::ceil((box.right() + 1) * sx)));
    const int bottom = std::max(top + 1, int(std::ceil((box.bottom() + 1) * sy)));
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

// Where a filtered texture is sampled at the centres of the device pixels `from` to `to` (one
// axis, the texture drawn `scale` device pixels a texel): each pixel's first texel (relative to
// `origin`) and the second one's weight in 1/256.
std::vector<std::pair<int, int>> filterTaps(int from, int to, double scale, double origin)
{
    std::vector<std::pair<int, int>> out;
    out.reserve(size_t(std::max(0, to - from)));
    for (int i = from; i < to; ++i) {
        const double at = (i + 0.5) / scale - 0.5 - origin;
        const double first = std::floor(at);
        out.emplace_back(int(first), int(std::lround((at - first) * 256)));
    }
    return out;
}

// Two filter weights in 1/256 applied to four samples (upper left, upper right, lower left, lower
// right).
inline int bilinear(int a, int b, int c, int d, int fx, int fy)
{
    const int upper = a * (256 - fx) + b * fx;
    const int lower = c * (256 - fx) + d * fx;
    return (upper * (256 - fy) + lower * fy + 32768) >> 16;
}

QByteArray resampled(const QByteArray &pixels, QRect box, QSize half, QSizeF drawn, QRect *covered)
{
    const double sx = drawn.width() / half.width();
    const double sy = drawn.height() / half.height();
    *covered = coveredBy(box, half, drawn);
    const auto columns = filterTaps(covered->left(), covered->right() + 1, sx, box.left());
    const auto rows = filterTaps(covered->top(), covered->bottom() + 1, sy, box.top());
    static const uchar clear[4] = {0, 0, 0, 0};
    const auto *in = reinterpret_cast<const uchar *>(pixels.constData());
    const auto texel = [&](int x, int y) {
        return x < 0 || y < 0 || x >= box.width() || y >= box.height() ? clear : in + (qsizetype(y) * box.width() + x) * 4;
    };
    QByteArray out(qsizetype(columns.size()) * qsizetype(rows.size()) * 4, Qt::Uninitialized);
    auto *to = reinterpret_cast<uchar *>(out.data());
    for (const auto &[y, fy] : rows) {
        for (const auto &[x, fx] : columns) {
            const uchar *a = texel(x, y);
            const uchar *b = texel(x + 1, y);
            const uchar *c = texel(x, y + 1);
            const uchar *d = texel(x + 1, y + 1);
            for (int k = 0; k < 4; ++k)
                *to++ = uchar(bilinear(a[k], b[k], c[k], d[k], fx, fy));
        }
    }
    return out;
}

// The picture of a frame as the shader would compose it at each texel of the colour half: the
// colour (YUV converted by the frame's matrix, chroma of the texel's 2 x 2 block) times the
// matte's alpha, premultiplied, for the box of the half where the matte is not clear (one clear
// sample around it, so filtering at its edge blends towards clear as before). The box is stored
// in `shownPart` (fractions of the half); an empty box gives one clear texel. Where the half is
// drawn smaller than it is (`drawn`, device pixels), the picture is the box as it is sampled at
// the window's pixels, one texel a pixel.
std::optional<ComposedPicture> composePicture(const QVideoFrame &source, bool sideBySide, QSizeF drawn,
                                              const PixelOrder &order, QByteArray spare = {})
{
    // The pixels go into `spare`'s storage where it is large enough (a picture composed for each
    // frame would otherwise take fresh pages from the system every time).
    const auto pixelsOf = [&spare](qsizetype bytes) {
        QByteArray pixels = std::move(spare);
        pixels.resize(bytes);
        return pixels;
    };
    QVideoFrame frame = source;
    const QSize size = frame.size();
    if (size.isEmpty())
        return std::nullopt;
    const QSize half(sideBySide ? size.width() / 2 : size.width(), size.height());
    if (half.isEmpty())
        return std::nullopt;
    const auto boxOf = [&](QRectF part) {
        return QRect(int(std::lround(part.x() * half.width())), int(std::lround(part.y() * half.height())),
                     int(std::lround(part.width() * half.width())), int(std::lround(part.height() * half.height())));
    };
    const bool smaller = drawn.width() < half.width() && drawn.height() < half.height() && !drawn.isEmpty();
    const auto finish = [&](QRectF part, QRect box, QByteArray pixels) -> std::optional<ComposedPicture> {
        if (box.isEmpty())
            return ComposedPicture{part, QSize(1, 1), QByteArray(4, '\0'), smaller};
        if (smaller) {
            QRect covered;
            pixels = resampled(pixels, box, half, drawn, &covered);
            const QRectF shown(covered.x() / drawn.width(), covered.y() / drawn.height(),
                               covered.width() / drawn.width(), covered.height() / drawn.height());
            return ComposedPicture{shown, covered.size(), std::move(pixels), true};
        }
        return ComposedPicture{part, box.size(), std::move(pixels), false};
    };
    const QVideoFrameFormat::PixelFormat format = frame.pixelFormat();
    const bool yuv = format == QVideoFrameFormat::Format_YUV420P || format == QVideoFrameFormat::Format_YV12
                     || format == QVideoFrameFormat::Format_NV12 || format == QVideoFrameFormat::Format_NV21;
    if (!yuv) {
        const QImage image = frame.toImage().convertToFormat(QImage::Format_RGBA8888);
        if (image.isNull())
            return std::nullopt;
        const QRectF part = sideBySide ? mattePart(image.constBits(), int(image.bytesPerLine()), 4, half.width(), half, 0)
                                       : QRectF(0, 0, 1, 1);
        const QRect box = boxOf(part);
        QByteArray pixels = pixelsOf(qsizetype(box.width()) * box.height() * 4);
        auto *out = reinterpret_cast<uchar *>(pixels.data());
        for (int y = box.top(); y <= box.bottom(); ++y) {
            const uchar *row = image.constScanLine(y);
            for (int x = box.left(); x <= box.right(); ++x, out += 4) {
                const uchar *colour = row + x * 4;
                const float a = sideBySide ? float(row[(x + half.width()) * 4]) / 255.0f : 1.0f;
                premultipliedPixel(colour[0] / 255.0f, colour[1] / 255.0f, colour[2] / 255.0f, a, order, out);
            }
        }
        return finish(part, box, std::move(pixels));
    }
    if (!frame.map(QVideoFrame::ReadOnly))
        return std::nullopt;
    const bool interleaved = format == QVideoFrameFormat::Format_NV12 || format == QVideoFrameFormat::Format_NV21;
    if (frame.planeCount() != (interleaved ? 2 : 3)) {
        frame.unmap();
        return std::nullopt;
    }
    const QMatrix4x4 colour = colourMatrix(frame.surfaceFormat());
    const MatteRange matte = matteRange(colour);
    const uchar *luma = frame.bits(0);
    const int lumaStride = frame.bytesPerLine(0);
    // Drawn smaller than the frame has it, the picture is composed for every device pixel of the
    // item: a clear pixel costs only its matte samples there, less than finding the matte's box.
    const QRectF part = sideBySide && !smaller ? mattePart(luma, lumaStride, 1, half.width(), half, matte.clearLuma)
                                               : QRectF(0, 0, 1, 1);
    const QRect box = boxOf(part);
    // Where Cb and Cr of a chroma texel lie: their plane, the step between texels and the offset.
    int cbPlane = 1;
    int crPlane = 2;
    int chromaStep = 1;
    int cbOffset = 0;
    int crOffset = 0;
    if (interleaved) {
        cbPlane = crPlane = 1;
        chromaStep = 2;
        cbOffset = format == QVideoFrameFormat::Format_NV21 ? 1 : 0;
        crOffset = 1 - cbOffset;
    } else if (format == QVideoFrameFormat::Format_YV12) {
        std::swap(cbPlane, crPlane);
    }
    const uchar *cbBits = frame.bits(cbPlane);
    const uchar *crBits = frame.bits(crPlane);
    const int cbStride = frame.bytesPerLine(cbPlane);
    const int crStride = frame.bytesPerLine(crPlane);
    const YuvTables tables(colour, matte, sideBySide);
    if (smaller && !box.isEmpty()) {
        // Drawn smaller than the frame has it: each device pixel the box touches samples the
        // planes and the matte at its centre as filtered textures of them would be sampled, and is
        // composed once (as the shader composes it), instead of every texel of the box being
        // composed and the picture filtered after.
        const QRect covered = coveredBy(box, half, drawn);
        const double sx = drawn.width() / half.width();
        const double sy = drawn.height() / half.height();
        // Samples beyond the half take its edge, as a texture clamped to its edge does.
        const auto clamped = [](std::vector<std::pair<int, int>> taps, int count) {
            std::vector<std::array<int, 3>> out; // first, second, weight of the second
            out.reserve(taps.size());
            for (const auto &[first, weight] : taps)
                out.push_back({std::clamp(first, 0, count - 1), std::clamp(first + 1, 0, count - 1), weight});
            return out;
        };
        const int chromaColumns = (half.width() + 1) / 2;
        const int chromaRows = (half.height() + 1) / 2;
        const auto columns = clamped(filterTaps(covered.left(), covered.right() + 1, sx, 0), half.width());
        const auto rows = clamped(filterTaps(covered.top(), covered.bottom() + 1, sy, 0), half.height());
        // A chroma texel spans two of luma.
        const auto chromaColumnTaps = clamped(filterTaps(covered.left(), covered.right() + 1, 2 * sx, 0), chromaColumns);
        const auto chromaRowTaps = clamped(filterTaps(covered.top(), covered.bottom() + 1, 2 * sy, 0), chromaRows);
        QByteArray pixels = pixelsOf(qsizetype(covered.width()) * covered.height() * 4);
        auto *out = reinterpret_cast<uchar *>(pixels.data());
        const int matteColumn = sideBySide ? half.width() : 0;
        for (size_t r = 0; r < rows.size(); ++r) {
            const auto [y0, y1, fy] = rows[r];
            const auto [cy0, cy1, cfy] = chromaRowTaps[r];
            const uchar *upper = luma + qsizetype(y0) * lumaStride;
            const uchar *lower = luma + qsizetype(y1) * lumaStride;
            const uchar *cbUpper = cbBits + qsizetype(cy0) * cbStride + cbOffset;
            const uchar *cbLower = cbBits + qsizetype(cy1) * cbStride + cbOffset;
            const uchar *crUpper = crBits + qsizetype(cy0) * crStride + crOffset;
            const uchar *crLower = crBits + qsizetype(cy1) * crStride + crOffset;
            for (size_t c = 0; c < columns.size(); ++c, out += 4) {
                const auto [x0, x1, fx] = columns[c];
                const auto [cx0, cx1, cfx] = chromaColumnTaps[c];
                const int a = sideBySide ? bilinear(upper[x0 + matteColumn], upper[x1 + matteColumn],
                                                    lower[x0 + matteColumn], lower[x1 + matteColumn], fx, fy)
                                         : 255;
                if (tables.clear(a)) {
                    std::memset(out, 0, 4);
                    continue;
                }
                const int l = bilinear(upper[x0], upper[x1], lower[x0], lower[x1], fx, fy);
                const int c0 = cx0 * chromaStep;
                const int c1 = cx1 * chromaStep;
                const int cb = bilinear(cbUpper[c0], cbUpper[c1], cbLower[c0], cbLower[c1], cfx, cfy);
                const int cr = bilinear(crUpper[c0], crUpper[c1], crLower[c0], crLower[c1], cfx, cfy);
                tables.pixel(l, cb, cr, a, order, out);
            }
        }
        frame.unmap();
        const QRectF shown(covered.x() / drawn.width(), covered.y() / drawn.height(),
                           covered.width() / drawn.width(), covered.height() / drawn.height());
        return ComposedPicture{shown, covered.size(), std::move(pixels), true};
    }
    QByteArray pixels = pixelsOf(qsizetype(box.width()) * box.height() * 4);
    auto *out = reinterpret_cast<uchar *>(pixels.data());
    for (int y = box.top(); y <= box.bottom(); ++y) {
        const uchar *lumaRow = luma + qsizetype(y) * lumaStride;
        const uchar *cbRow = cbBits + qsizetype(y / 2) * cbStride + cbOffset;
        const uchar *crRow = crBits + qsizetype(y / 2) * crStride + crOffset;
        for (int x = box.left(); x <= box.right(); ++x, out += 4) {
            const int a = sideBySide ? lumaRow[x + half.width()] : 255;
            if (tables.clear(a)) {
                std::memset(out, 0, 4);
                continue;
            }
            const int cb = cbRow[(x / 2) * chromaStep];
            const int cr = crRow[(x / 2) * chromaStep];
            tables.pixel(lumaRow[x], cb, cr, a, order, out);
        }
    }
    frame.unmap();
    return finish(part, box, std::move(pixels));
}

// The frame composed into the material's picture, in the byte order the renderer takes fastest.
bool composeFrame(ComposedVideoMaterial *material, const QVideoFrame &source, QRhi *rhi, QSizeF drawn)
{
    const PixelOrder order = pixelOrderFor(rhi);
    std::optional<ComposedPicture> picture = composePicture(source, material->sideBySide, drawn, order);
    if (!picture)
        return false;
    material->shownPart = picture->shownPart;
    material->atDrawnSize = picture->atDrawnSize;
    return material->picture.setPixels(rhi, order.format, picture->size, std::move(picture->pixels));
}

std::atomic<MixedVideoCompositor::Composition> &compositionChoice()
{
    static std::atomic<MixedVideoCompositor::Composition> choice{MixedVideoCompositor::Composition::Automatic};
    return choice;
}

// Whether frames are composed by the item for this window's renderer: on a CPU rasterizer, where
// the picture is scaled (one to one, the shader's nearest samples cost less than composing).
bool composesOnCpu(QRhi *rhi, bool oneToOne)
{
    switch (compositionChoice().load()) {
    case MixedVideoCompositor::Composition::Shader:
        return false;
    case MixedVideoCompositor::Composition::Item:
        return true;
    case MixedVideoCompositor::Composition::Automatic:
        break;
    }
    return !oneToOne && RenderingEnvironment::isSoftwareRasterizer(QString::fromLatin1(rhi->driverInfo().deviceName));
}

// The scene graph node of the item: the material it holds is the shader's or the composed one.
class CompositorNode final : public QSGGeometryNode
{
public:
    bool composed = false;
};

// On Qt Quick's software renderer: the composed picture, drawn by an image node the window makes,
// with what it was composed from. The node owns the picture's texture.
class PictureNode final : public QSGNode
{
public:
    explicit PictureNode(QSGImageNode *image)
        : image(image)
    {
        appendChildNode(image);
    }

    void setPicture(QSGTexture *next)
    {
        image->setTexture(next);
        texture.reset(next);
    }

    QSGImageNode *image;
    QByteArray pixels; // the picture's pixels, shared by the texture
    std::unique_ptr<QSGTexture> texture;
    QRectF shownPart;
    bool sideBySide = true;
    bool atDrawnSize = false;
    QSizeF composedFor;
};

// The pixels of a picture for QPainter, in its own premultiplied format (no conversion when drawn).
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
constexpr PixelOrder PainterOrder{QRhiTexture::BGRA8, 2, 0};
constexpr QImage::Format PainterFormat = QImage::Format_ARGB32_Premultiplied;
#else
constexpr PixelOrder PainterOrder{QRhiTexture::RGBA8, 0, 2};
constexpr QImage::Format PainterFormat = QImage::Format_RGBA8888_Premultiplied;
#endif

// A play-through starts with a frame at most this far from the clip's start (µs).
constexpr qint64 PlayThroughStartUs = 100000;
// At most this much of pictures is kept for one play-through (a 100 x 100 preview: 8 s at 25 fps).
constexpr qsizetype KeptLoopBytes = 8 * 1024 * 1024;

} // namespace

// The pictures of one play-through as they were drawn, and their replay.
struct MixedVideoCompositor::Loop
{
    struct Picture
    {
        qint64 start = 0; // µs from the clip's start
        QImage image;
        QRectF shownPart;
    };
    QList<Picture> pictures;
    qsizetype bytes = 0;
    QSizeF drawnFor;
    qint64 duration = -1; // µs, once a whole play-through is kept
    bool abandoned = false; // too large to keep
    bool replaying = false;
    int shown = 0;
    QElapsedTimer clock;
    QTimer timer;

    void clearPictures()
    {
        pictures.clear();
        bytes = 0;
    }
};

MixedVideoCompositor::MixedVideoCompositor(QQuickItem *parent)
    : QQuickItem(parent)
    , m_loop(std::make_unique<Loop>())
{
    setFlag(ItemHasContents);
    m_loop->timer.setSingleShot(true);
    m_loop->timer.setTimerType(Qt::PreciseTimer);
    connect(&m_loop->timer, &QTimer::timeout, this, [this] {
        advanceReplay();
        scheduleReplay();
    });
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

void MixedVideoCompositor::setReplaysLoop(bool replaysLoop)
{
    if (m_replaysLoop == replaysLoop)
        return;
    m_replaysLoop = replaysLoop;
    if (!replaysLoop)
        forgetLoop();
    emit replaysLoopChanged();
}

bool MixedVideoCompositor::replaying() const
{
    return m_loop->replaying;
}

void MixedVideoCompositor::keepPicture(qint64 start, const QImage &picture, QRectF shownPart, QSizeF drawn)
{
    Loop &loop = *m_loop;
    if (loop.abandoned || loop.duration >= 0)
        return;
    if (loop.drawnFor != drawn || start < 0) {
        loop.clearPictures();
        loop.drawnFor = drawn;
        if (start < 0)
            return;
    }
    if (!loop.pictures.isEmpty() && start <= loop.pictures.constLast().start) {
        // The clip starts over: a play-through kept from the clip's start is whole.
        if (start <= PlayThroughStartUs && loop.pictures.size() >= 2 && loop.pictures.constFirst().start <= PlayThroughStartUs) {
            const qint64 last = loop.pictures.constLast().start;
            loop.duration = last + std::max<qint64>(1, last - loop.pictures.at(loop.pictures.size() - 2).start);
            QMetaObject::invokeMethod(this, &MixedVideoCompositor::loopRecorded, Qt::QueuedConnection);
            return;
        }
        loop.clearPictures();
    }
    if (loop.pictures.isEmpty() && start > PlayThroughStartUs)
        return;
    loop.bytes += picture.sizeInBytes();
    if (loop.bytes > KeptLoopBytes) {
        loop.abandoned = true;
        loop.clearPictures();
        return;
    }
    loop.pictures.append({start, picture, shownPart});
}

bool MixedVideoCompositor::replayLoop()
{
    Loop &loop = *m_loop;
    if (loop.replaying || loop.duration < 0 || loop.pictures.isEmpty())
        return false;
    // The picture drawn is the first one's twin: the clip has just started over.
    loop.replaying = true;
    loop.shown = 0;
    loop.clock.start();
    emit replayingChanged();
    scheduleReplay();
    return true;
}

void MixedVideoCompositor::forgetLoop()
{
    Loop &loop = *m_loop;
    const bool wasReplaying = loop.replaying;
    loop.timer.stop();
    loop.clearPictures();
    loop.duration = -1;
    loop.abandoned = false;
    loop.replaying = false;
    loop.drawnFor = QSizeF();
    if (wasReplaying) {
        // The frame taken last is drawn again.
        m_frameDirty = true;
        update();
        emit replayingChanged();
    }
}

void MixedVideoCompositor::advanceReplay()
{
    Loop &loop = *m_loop;
    if (!loop.replaying || !m_live)
        return;
    const qint64 at = (loop.clock.nsecsElapsed() / 1000 + loop.pictures.constFirst().start) % loop.duration;
    int index = 0;
    while (index + 1 < loop.pictures.size() && loop.pictures.at(index + 1).start <= at)
        ++index;
    if (index == loop.shown)
        return;
    loop.shown = index;
    m_frameDirty = true;
    ++m_takenFrames;
    update();
    emit takenFramesChanged();
}

// Unpaced, the next kept picture is taken at its time.
void MixedVideoCompositor::scheduleReplay()
{
    Loop &loop = *m_loop;
    if (!loop.replaying || m_paced || !m_live) {
        loop.timer.stop();
        return;
    }
    const qint64 at = (loop.clock.nsecsElapsed() / 1000 + loop.pictures.constFirst().start) % loop.duration;
    const int next = loop.shown + 1;
    const qint64 nextStart = next < loop.pictures.size() ? loop.pictures.at(next).start
                                                         : loop.duration + loop.pictures.constFirst().start;
    loop.timer.start(int(std::clamp<qint64>((nextStart - at + 999) / 1000, 1, 1000)));
}

void MixedVideoCompositor::setComposition(Composition composition)
{
    compositionChoice() = composition;
}

void MixedVideoCompositor::setVideoSink(QVideoSink *sink)
{
    if (m_videoSink.data() == sink)
        return;
    forgetLoop();
    dropSink();
    m_videoSink = sink;
    if (sink) {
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
    scheduleReplay();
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

void MixedVideoCompositor::setPaced(bool paced)
{
    if (m_paced == paced)
        return;
    m_paced = paced;
    if (!m_paced)
        takeLatest();
    scheduleReplay();
    emit pacedChanged();
}

void MixedVideoCompositor::takeLatest()
{
    if (m_loop->replaying) {
        advanceReplay();
        return;
    }
    if (m_live && m_latest.isValid() && m_latest != m_frame)
        take(m_latest);
}

void MixedVideoCompositor::adoptFrame(const QVideoFrame &frame)
{
    if (m_videoSink && frame.isValid())
        offer(frame);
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
    forgetLoop();
    if (!m_frame.isValid())
        return;
    m_frame = QVideoFrame();
    m_frameDirty = true;
    update();
    emit frameChanged();
}

void MixedVideoCompositor::offer(const QVideoFrame &frame)
{
    const QSize size = frame.isValid() ? frame.size() : QSize();
    if (size != m_offeredSize) {
        m_offeredSize = size;
        emit offeredFrameSizeChanged();
    }
    // A stopped player publishes an empty frame: the frame already shown stays.
    if (frame.isValid()) {
        m_latest = frame;
        if (m_live && !m_paced)
            take(frame);
    }
    emit frameOffered();
}

void MixedVideoCompositor::take(const QVideoFrame &frame)
{
    // While the kept play-through is drawn, the sink's frames wait.
    if (m_loop->replaying)
        return;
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
    QQuickWindow *win = window();
    QSGRendererInterface *renderer = win ? win->rendererInterface() : nullptr;
    if (renderer && renderer->graphicsApi() == QSGRendererInterface::Software)
        return updatePictureNode(oldNode, win);
    auto *node = static_cast<CompositorNode *>(oldNode);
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
        node = new CompositorNode;
        auto *geometry = new QSGGeometry(QSGGeometry::defaultAttributes_TexturedPoint2D(), 0);
        geometry->setDrawingMode(QSGGeometry::DrawTriangles);
        node->setGeometry(geometry);
        node->setFlag(QSGNode::OwnsGeometry);
        node->setFlag(QSGNode::OwnsMaterial);
    }
    // A new node (after the scene graph was released) uploads the retained frame again, and so
    // does a new material (the node deletes the old one), which starts with empty textures.
    bool reload = fresh || m_frameDirty;
    // Where the colour half meets the window's pixels one to one, each pixel takes its own texel:
    // nearest sampling draws the same picture as filtering, at a fraction of the cost on a CPU
    // rasterizer. Scaled pictures are filtered.
    const qreal ratio = win->effectiveDevicePixelRatio();
    const QSize half(m_drawnSideBySide ? m_frame.width() / 2 : m_frame.width(), m_frame.height());
    const bool oneToOne = qFuzzyCompare(width() * ratio, qreal(half.width())) && qFuzzyCompare(height() * ratio, qreal(half.height()));
    QSGTexture::Filtering filtering = oneToOne ? QSGTexture::Nearest : QSGTexture::Linear;
    const bool composed = composesOnCpu(rhi, oneToOne);
    QList<QRectF> parts;
    std::array<PlaneTexture *, 3> planes{};
    if (composed) {
        auto *material = node->composed ? static_cast<ComposedVideoMaterial *>(node->material()) : nullptr;
        if (!material || material->sideBySide != m_drawnSideBySide) {
            material = new ComposedVideoMaterial(m_drawnSideBySide);
            node->setMaterial(material);
            node->composed = true;
            m_geometryDirty = true;
            reload = true;
        }
        // A picture composed at the size it was drawn is composed again when that changes.
        const QSizeF drawnHalf(width() * ratio, height() * ratio);
        if (reload || (material->atDrawnSize && material->composedFor != drawnHalf)) {
            m_frameDirty = false;
            material->composedFor = drawnHalf;
            if (!composeFrame(material, m_frame, rhi, drawnHalf)) {
                delete node;
                m_geometryDirty = true;
                return nullptr;
            }
        }
        if (!material->shownPart.isEmpty())
            parts = {material->shownPart};
        planes[0] = &material->picture;
        if (material->atDrawnSize)
            filtering = QSGTexture::Nearest;
        material->setFiltering(filtering);
    } else {
        auto *material = node->composed ? nullptr : static_cast<MixedVideoMaterial *>(node->material());
        const PlaneLayout layout = layoutFor(m_frame, rhi);
        if (!material || material->layout != layout || material->sideBySide != m_drawnSideBySide) {
            material = new MixedVideoMaterial(layout, m_drawnSideBySide);
            node->setMaterial(material);
            node->composed = false;
            m_geometryDirty = true;
            reload = true;
        }
        if (reload) {
            m_frameDirty = false;
            if (!loadFrame(material, m_frame, rhi)) {
                delete node;
                m_geometryDirty = true;
                return nullptr;
            }
        }
        material->mirrorX = m_drawnMirrored ? 1.0f : 0.0f;
        parts = material->shownParts;
        for (size_t i = 0; i < planes.size(); ++i)
            planes[i] = &material->planes[i];
    }
    // Only the parts of the picture the matte may show are drawn: the rest would be drawn clear,
    // which leaves the window as it is. Each point of a part samples the picture where it
    // stands: the shader mirrors the parts' coordinates; the composed picture holds just its one
    // part, taken the other way round when mirrored.
    QList<QRectF> drawn;
    drawn.reserve(2 * parts.size());
    for (const QRectF &part : parts) {
        const QRectF shown = m_drawnMirrored ? QRectF(1.0 - part.right(), part.top(), part.width(), part.height()) : part;
        drawn.append(QRectF(shown.x() * width(), shown.y() * height(), shown.width() * width(), shown.height() * height()));
        drawn.append(!composed ? shown : (m_drawnMirrored ? QRectF(1, 0, -1, 1) : QRectF(0, 0, 1, 1)));
    }
    if (m_geometryDirty || drawn != m_drawnParts) {
        QSGGeometry *geometry = node->geometry();
        geometry->allocate(int(3 * drawn.size()));
        QSGGeometry::TexturedPoint2D *vertex = geometry->vertexDataAsTexturedPoint2D();
        for (qsizetype i = 0; i < drawn.size(); i += 2) {
            const QRectF &rect = drawn.at(i);
            const QRectF &texture = drawn.at(i + 1);
            const auto corner = [&](bool right, bool bottom) {
                (vertex++)->set(float(right ? rect.right() : rect.left()), float(bottom ? rect.bottom() : rect.top()),
                                float(right ? texture.right() : texture.left()),
                                float(bottom ? texture.bottom() : texture.top()));
            };
            // Two triangles a part.
            corner(false, false);
            corner(true, false);
            corner(false, true);
            corner(true, false);
            corner(true, true);
            corner(false, true);
        }
        node->markDirty(QSGNode::DirtyGeometry);
        m_geometryDirty = false;
        m_drawnParts = drawn;
    }
    for (PlaneTexture *plane : planes) {
        if (plane)
            plane->setFiltering(filtering);
    }
    node->markDirty(QSGNode::DirtyMaterial);
    return node;
}

QSGNode *MixedVideoCompositor::updatePictureNode(QSGNode *oldNode, QQuickWindow *win)
{
    auto *node = static_cast<PictureNode *>(oldNode);
    if (!m_frame.isValid() || width() <= 0 || height() <= 0) {
        delete node;
        return nullptr;
    }
    if (!node) {
        node = new PictureNode(win->createImageNode());
        m_frameDirty = true;
    }
    const qreal ratio = win->effectiveDevicePixelRatio();
    const QSizeF drawnHalf(width() * ratio, height() * ratio);
    const Loop &loop = *m_loop;
    if (loop.replaying && loop.drawnFor == drawnHalf && node->sideBySide == m_drawnSideBySide) {
        if (m_frameDirty) {
            m_frameDirty = false;
            const Loop::Picture &kept = loop.pictures.at(loop.shown);
            node->setPicture(win->createTextureFromImage(kept.image));
            node->shownPart = kept.shownPart;
            node->atDrawnSize = true;
            node->composedFor = drawnHalf;
            node->image->setSourceRect(QRectF(QPointF(0, 0), kept.image.size()));
        }
    } else if (m_frameDirty || node->sideBySide != m_drawnSideBySide
               || (node->atDrawnSize && node->composedFor != drawnHalf)) {
        // A picture composed at the size it was drawn is composed again when that changes.
        m_frameDirty = false;
        std::optional<ComposedPicture> picture = composePicture(m_frame, m_drawnSideBySide, drawnHalf, PainterOrder,
                                                                std::move(node->pixels));
        if (!picture) {
            delete node;
            return nullptr;
        }
        // The node keeps the pixels, which the texture shares, and composes the next frame into
        // them once that texture is replaced: nothing is drawn between the two.
        node->pixels = std::move(picture->pixels);
        const QImage image(reinterpret_cast<const uchar *>(node->pixels.constData()), picture->size.width(),
                           picture->size.height(), picture->size.width() * 4, PainterFormat);
        node->setPicture(win->createTextureFromImage(image));
        if (m_replaysLoop && picture->atDrawnSize)
            keepPicture(m_frame.startTime(), image.copy(), picture->shownPart, drawnHalf);
        node->shownPart = picture->shownPart;
        node->atDrawnSize = picture->atDrawnSize;
        node->sideBySide = m_drawnSideBySide;
        node->composedFor = drawnHalf;
        node->image->setSourceRect(QRectF(QPointF(0, 0), picture->size));
    }
    // The picture holds its one part of the frame, taken the other way round when mirrored.
    const QRectF part = node->shownPart;
    const QRectF shown = m_drawnMirrored ? QRectF(1.0 - part.right(), part.top(), part.width(), part.height()) : part;
    node->image->setRect(QRectF(shown.x() * width(), shown.y() * height(), shown.width() * width(),
                                shown.height() * height()));
    node->image->setTextureCoordinatesTransform(m_drawnMirrored ? QSGImageNode::MirrorHorizontally
                                                                : QSGImageNode::NoTransform);
    // One texel a pixel where the picture meets the window's pixels one to one; scaled, filtered.
    const QSize half(m_drawnSideBySide ? m_frame.width() / 2 : m_frame.width(), m_frame.height());
    const bool oneToOne = qFuzzyCompare(drawnHalf.width(), qreal(half.width()))
                          && qFuzzyCompare(drawnHalf.height(), qreal(half.height()));
    node->image->setFiltering(oneToOne || node->atDrawnSize ? QSGTexture::Nearest : QSGTexture::Linear);
    node->image->markDirty(QSGNode::DirtyMaterial);
    return node;
}
