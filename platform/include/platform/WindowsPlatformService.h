#pragma once

#include <QAbstractNativeEventFilter>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QWindow>

#include <memory>

#include <platform/PlatformService.h>
#include <platform/SystemLayers.h>
#include <platform/WindowShaping.h>

// The platform service of the desktop program, built by PlatformService::create. Window styles
// are toolkit window flags (added or cleared one at a time, never replaced as a set); presence,
// suspend, wallpaper and start at login go through the layers of SystemLayers.h.
class WindowsPlatformService : public PlatformService, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    struct Layers
    {
        std::unique_ptr<pawsel::platform::SessionStateSource> session;
        std::unique_ptr<pawsel::platform::IdleTimeSource> idle;
        std::unique_ptr<pawsel::platform::CursorSource> cursor;
        std::unique_ptr<pawsel::platform::ForegroundProbe> foreground;
        std::unique_ptr<pawsel::platform::WallpaperSetter> wallpaper;
        std::unique_ptr<pawsel::platform::DesktopShapeLayer> shape;
        QString autostartDirectory;
        QString applicationFilePath; // empty: this program's own path

        static Layers system();
    };

    struct OverlayOwner
    {
        QPointer<QWindow> overlay;
        QPointer<QWindow> petWindow;
        QMetaObject::Connection overlayConnection;
        QMetaObject::Connection petConnection;
    };

    explicit WindowsPlatformService(QObject *parent = nullptr);
    WindowsPlatformService(Layers layers, QObject *parent);
    ~WindowsPlatformService() override;

    bool startupAtLogin() const override;
    bool startupRegistrationExists() const override;
    bool setStartupAtLogin(bool enabled) override;
    bool applyWallpaper(const QString &localImagePath) override;
    void configurePanelWindow(QWindow *window) override;
    void configurePetWindow(QWindow *window) override;
    void configurePetOverlayWindow(QWindow *overlay, QWindow *petWindow) override;
    bool setWindowBackdrop(QWindow *window, bool enabled) override;
    void configureDesktopToolWindow(QWindow *window, bool flag) override;
    bool setWindowClickThrough(QWindow *window, bool enabled) override;
    qint64 millisecondsSinceLastUserInput() const override;
    QPoint cursorPosition() override;
    QPoint exactCursorPosition() override;
    bool sessionLocked() const override;
    bool foregroundApplicationIsFullscreen() const override;
    bool windowShapingNeeded() const override;
    void setWindowShape(QWindow *window, const QRegion &drawn) override;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

    // The start-at-login command for this program: "\"<path>\" --startup".
    QString startupCommand() const;
    bool sessionStateAvailable() const;

    // The resize edges of the frameless control panel under a point of its client area (logical
    // units): the 8-unit border of a panel that is not maximised; none elsewhere. A left-button
    // press there hands the resize to the window manager, as a window frame would.
    static Qt::Edges panelResizeEdges(const QPointF &position, const QSizeF &size, bool maximized);

private:
    void bindOverlay(QWindow *overlay, QWindow *petWindow);
    void releaseOverlayOwnership(QWindow *window);
    void updatePanelNativeAppearance();

    Layers m_layers;
    std::unique_ptr<pawsel::platform::DesktopWindowShaper> m_shaper;
    bool m_startupAtLogin = false;
    QPointer<QWindow> m_panelWindow;
    QList<QPointer<QWindow>> m_petWindows;
    QList<OverlayOwner> m_overlayOwners;
};
