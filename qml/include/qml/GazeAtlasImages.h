#pragma once

#include <QObject>
#include <QQuickImageProvider>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

// The gaze atlas as the pet window's atlas image loads it: decoded off the GUI thread at the size it
// is drawn (never above the file's own), and kept in the program only until the scene graph has
// made its texture from it. A 16 x 8 atlas of 256-pixel cells is 32 MiB of pixels; an image item
// would hold that copy beside the texture for as long as it shows the atlas. The singleton hands
// out the image source for an atlas file and installs the image provider it names in its engine.
class GazeAtlasImages : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static constexpr char ProviderName[] = "gazeatlas";

    static GazeAtlasImages *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    // The image source for a local atlas file; other sources pass unchanged (empty stays empty).
    Q_INVOKABLE QUrl imageSource(const QUrl &atlas) const;

    // The size an image item loads a picture of `original` pixels at for `requested` (its
    // sourceSize, stretched): scaled down, never up, by the smaller of the two ratios.
    static QSize decodedSize(const QSize &original, const QSize &requested);
    // The picture of a file at its decoded size, premultiplied as textures take it; null when
    // the file cannot be read.
    static QImage decode(const QString &fileName, const QSize &requested);
    // Pictures decoded for atlas textures that are still held in memory (for the tests).
    static int heldPictures();

private:
    explicit GazeAtlasImages(QObject *parent = nullptr);
};

class GazeAtlasImageProvider : public QQuickImageProvider
{
public:
    GazeAtlasImageProvider();
    QQuickTextureFactory *requestTexture(const QString &id, QSize *size, const QSize &requestedSize) override;
};
