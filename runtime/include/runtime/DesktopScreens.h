#pragma once

#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>

class PetRuntimeModel;
class QScreen;

// One monitor as the pet sees it, in logical desktop pixels.
struct DesktopScreenInfo
{
    QRectF geometry;
    QRectF availableGeometry;
    bool primary = false;
};

// The monitors of the desktop, injectable so that tests can add and remove screens.
class DesktopScreenProvider : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    virtual QList<DesktopScreenInfo> screens() const = 0;

    // The available area for a pet whose centre is at point: the screen that contains it, else the
    // nearest one; the primary screen for a point without a position; empty without screens.
    QRectF availableGeometryFor(const QPointF &point) const;

signals:
    void screensChanged();
};

// The toolkit's screens; follows screens that appear, vanish or change their areas.
class QtDesktopScreenProvider final : public DesktopScreenProvider
{
    Q_OBJECT

public:
    explicit QtDesktopScreenProvider(QObject *parent = nullptr);
    QList<DesktopScreenInfo> screens() const override;

private:
    void watch(QScreen *screen);
};

// Screens set by hand (tests, isolated runs).
class FakeDesktopScreenProvider final : public DesktopScreenProvider
{
    Q_OBJECT

public:
    using DesktopScreenProvider::DesktopScreenProvider;
    QList<DesktopScreenInfo> screens() const override { return m_screens; }
    void setScreens(const QList<DesktopScreenInfo> &screens)
    {
        m_screens = screens;
        emit screensChanged();
    }

private:
    QList<DesktopScreenInfo> m_screens;
};

// Keeps a pet runtime's available geometry on the screen under the pet: on every change of the
// screens and whenever the runtime asks for its area again (after a route or a skill away).
class PetScreenBinding : public QObject
{
    Q_OBJECT

public:
    PetScreenBinding(PetRuntimeModel *runtime, DesktopScreenProvider *screens, QObject *parent = nullptr);
    void refresh();

private:
    QPointer<PetRuntimeModel> m_runtime;
    QPointer<DesktopScreenProvider> m_screens;
};
