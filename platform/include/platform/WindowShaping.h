#pragma once

#include <QAbstractNativeEventFilter>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRegion>
#include <QWindow>

#include <memory>
#include <optional>

// Cutting the program's transparent desktop windows to what they draw. Without a compositing
// manager the X server shows the transparent parts of a window with an alpha channel as black;
// the shape extension then cuts the window to its drawn part. With a compositing manager windows
// stay whole.
namespace pawsel::platform {

class DesktopShapeLayer : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    // Whether a compositing manager shows windows with their alpha.
    virtual bool compositing() const = 0;
    // Cuts the window (created natively) to the region in its own device-independent coordinates;
    // an empty region leaves nothing of it, no region gives it its whole rectangle back. False
    // when the window cannot be cut.
    virtual bool setShape(QWindow *window, const std::optional<QRegion> &region) = 0;

signals:
    void compositingChanged();
};

// The X11 form: compositing while the selection "_NET_WM_CM_S<screen>" has an owner, followed
// through XFixes selection events on a connection of its own; shapes through the shape
// extension's bounding shape. Without an X display it reports compositing and cuts nothing.
// A cut that grows makes the X server expose the part it adds; for a window already on screen
// that becomes an ordinary repaint request (drawn with the window's next frame) instead of the
// toolkit's expose handling, which draws a whole frame at once and holds the GUI thread until
// it is shown. A Qt Quick window draws each frame whole: when a frame was synchronised after the
// cut (the pet's cut follows its frames), that frame draws the exposed part and no other is asked.
class CutFrameWatch;

class X11DesktopShapeLayer : public DesktopShapeLayer, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    explicit X11DesktopShapeLayer(QObject *parent = nullptr);
    ~X11DesktopShapeLayer() override;

    bool compositing() const override { return m_compositing; }
    bool setShape(QWindow *window, const std::optional<QRegion> &region) override;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    void readEvents();
    void refreshOwner();

    struct Connection;
    std::unique_ptr<Connection> m_connection;
    bool m_compositing = true;
    // The windows cut now, by their X window, with each one's cut and, for a Qt Quick window, what
    // it drew after its last growing cut.
    QHash<quint32, QPointer<QWindow>> m_cut;
    QHash<quint32, QRegion> m_cutRegions;
    QHash<quint32, QPointer<CutFrameWatch>> m_cutFrames;
};

// Keeps each window's cut to the part it draws as its owner reports it, and only while the
// desktop does not composite: a cut is sent only when it differs from the one the window has;
// when a compositing manager appears every cut is removed, and when it goes they are restored.
class DesktopWindowShaper : public QObject
{
    Q_OBJECT

public:
    explicit DesktopWindowShaper(DesktopShapeLayer *layer, QObject *parent = nullptr);

    // True while windows are cut (no compositing manager).
    bool shaping() const;
    void setShape(QWindow *window, const QRegion &drawn);

signals:
    void shapingChanged();

private:
    struct Entry
    {
        QPointer<QWindow> window;
        QRegion drawn;
        std::optional<QRegion> applied;
        WId appliedTo = 0;
    };

    void apply(Entry &entry);
    void onCompositingChanged();

    QPointer<DesktopShapeLayer> m_layer;
    QList<Entry> m_entries;
};

} // namespace pawsel::platform
