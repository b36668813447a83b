#include "qml/GazeAtlasImages.h"

#include <QImageReader>
#include <QMutex>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGTexture>

#include <atomic>
#include <cmath>
#include <utility>

namespace {

std::atomic_int g_heldPictures{0};

// Holds the decoded picture until its texture is made, then lets it go; the picture is decoded
// again from the file should the scene graph ask once more (a new graphics context).
class AtlasTextureFactory : public QQuickTextureFactory
{
public:
    AtlasTextureFactory(QString fileName, QSize requested, QImage picture)
        : m_fileName(std::move(fileName))
        , m_requested(requested)
        , m_size(picture.size())
        , m_picture(std::move(picture))
    {
        ++g_heldPictures;
    }
    ~AtlasTextureFactory() override { release(); }

    QSGTexture *createTexture(QQuickWindow *window) const override
    {
        QImage picture = image();
        release();
        return picture.isNull() ? nullptr : window->createTextureFromImage(picture);
    }
    QSize textureSize() const override { return m_size; }
    int textureByteCount() const override { return m_size.width() * m_size.height() * 4; }
    QImage image() const override
    {
        QMutexLocker lock(&m_mutex);
        return m_picture.isNull() ? GazeAtlasImages::decode(m_fileName, m_requested) : m_picture;
    }

private:
    void release() const
    {
        QMutexLocker lock(&m_mutex);
        if (m_picture.isNull())
            return;
        m_picture = QImage();
        --g_heldPictures;
    }

    const QString m_fileName;
    const QSize m_requested;
    const QSize m_size;
    mutable QMutex m_mutex;
    mutable QImage m_picture;
};

} // namespace

GazeAtlasImages::GazeAtlasImages(QObject *parent)
    : QObject(parent)
{
}

GazeAtlasImages *GazeAtlasImages::create(QQmlEngine *qmlEngine, QJSEngine *)
{
    if (qmlEngine && !qmlEngine->imageProvider(QLatin1StringView(ProviderName)))
        qmlEngine->addImageProvider(QLatin1StringView(ProviderName), new GazeAtlasImageProvider);
    return new GazeAtlasImages;
}

QUrl GazeAtlasImages::imageSource(const QUrl &atlas) const
{
    if (!atlas.isLocalFile())
        return atlas;
    QUrl source;
    source.setScheme(QStringLiteral("image"));
    source.setHost(QLatin1StringView(ProviderName));
    source.setPath(atlas.toLocalFile());
    return source;
}

QSize GazeAtlasImages::decodedSize(const QSize &original, const QSize &requested)
{
    if (original.isEmpty())
        return original;
    double ratio = 0;
    if (requested.width() > 0 && requested.width() < original.width())
        ratio = double(requested.width()) / original.width();
    if (requested.height() > 0 && requested.height() < original.height()) {
        const double heightRatio = double(requested.height()) / original.height();
        ratio = ratio > 0 ? std::min(ratio, heightRatio) : heightRatio;
    }
    if (!(ratio > 0))
        return original;
    return QSize(std::max(1, int(std::lround(original.width() * ratio))),
                 std::max(1, int(std::lround(original.height() * ratio))));
}

QImage GazeAtlasImages::decode(const QString &fileName, const QSize &requested)
{
    QImageReader reader(fileName);
    const QSize size = decodedSize(reader.size(), requested);
    if (size.isValid() && size != reader.size())
        reader.setScaledSize(size);
    QImage picture = reader.read();
    // Converted in its own memory where the formats allow (8-bit RGBA to premultiplied does):
    // a copy would double the picture's 32 MiB for the moment of the conversion.
    return picture.isNull() ? picture : std::move(picture).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

int GazeAtlasImages::heldPictures()
{
    return g_heldPictures;
}

GazeAtlasImageProvider::GazeAtlasImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Texture, QQmlImageProviderBase::ForceAsynchronousImageLoading)
{
}

QQuickTextureFactory *GazeAtlasImageProvider::requestTexture(const QString &id, QSize *size, const QSize &requestedSize)
{
    // The id is the source's path without its leading slash, with what the URL keeps encoded
    // (a "%" at least) still encoded.
    const QString fileName = QLatin1Char('/') + QUrl::fromPercentEncoding(id.toUtf8());
    QImage picture = GazeAtlasImages::decode(fileName, requestedSize);
    if (picture.isNull())
        return nullptr;
    if (size)
        *size = picture.size();
    return new AtlasTextureFactory(fileName, requestedSize, std::move(picture));
}
