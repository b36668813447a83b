#pragma once

#include <QList>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QString>

#include <initializer_list>
#include <memory>

#include <platform/WallpaperPlatformPort.h>

class QWindow;

// The one object through which the user interface reaches the operating system: start at login,
// wallpaper, the styles of the program's own windows, click-through, backdrop, idle time, session
// lock, full-screen detection, suspend state and the per-event wheel direction. GUI thread only.
//
// Operations without a result report failure only through lastError(): read it right after the
// call; an empty text means success.
class PlatformService : public QObject, public pawsel::ports::WallpaperPlatformPort
{
    Q_OBJECT
    Q_PROPERTY(bool startupAtLogin READ startupAtLogin NOTIFY startupAtLoginChanged)
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)
    Q_PROPERTY(bool systemSuspended READ systemSuspended NOTIFY systemSuspendedChanged)

public:
    struct SkillWheelDirection
    {
        quint32 messageTime = 0;
        QPoint angleDelta;
        int direction = 0;
    };

    static constexpr int MaxRememberedWheelDirections = 32;

    explicit PlatformService(QObject *parent = nullptr);
    ~PlatformService() override;

    // Builds the service for this machine.
    static std::unique_ptr<PlatformService> create(QObject *parent = nullptr);

    virtual bool startupAtLogin() const = 0;
    virtual bool startupRegistrationExists() const;
    Q_INVOKABLE virtual bool setStartupAtLogin(bool enabled) = 0;
    Q_INVOKABLE bool applyWallpaper(const QString &localImagePath) override = 0;
    virtual void configurePanelWindow(QWindow *window) = 0;
    virtual void configurePetWindow(QWindow *window) = 0;
    virtual void configurePetOverlayWindow(QWindow *overlay, QWindow *petWindow);
    virtual bool setWindowBackdrop(QWindow *window, bool enabled);
    virtual void configureDesktopToolWindow(QWindow *window, bool flag) = 0;
    virtual bool setWindowClickThrough(QWindow *window, bool enabled) = 0;
    virtual qint64 millisecondsSinceLastUserInput() const = 0;
    // The cursor's position in logical pixels, as QCursor::pos gives it (which this base uses).
    virtual QPoint cursorPosition();
    // The cursor's position now, never an earlier reading answered again: for a window that
    // follows the pointer, which no later event would correct.
    virtual QPoint exactCursorPosition();
    virtual bool sessionLocked() const = 0;
    virtual bool foregroundApplicationIsFullscreen() const;
    // Whether the desktop shows the program's transparent windows as black where they draw
    // nothing (no compositing manager); the windows are then cut to what they draw.
    virtual bool windowShapingNeeded() const;
    // The part of the window that it draws, in its own coordinates: the window is cut to it while
    // shaping is needed (a cut is sent only when it changes); otherwise it stays whole.
    virtual void setWindowShape(QWindow *window, const QRegion &drawn);

    QString lastError() const { return m_lastError; }
    bool systemSuspended() const { return m_systemSuspended; }

    // Connects a window's "backdropRequested" to the native backdrop; the outcome is written
    // into its "nativeBackdropActive" property on the next request or visibility change.
    void observeWindowBackdrop(QWindow *window);

    // Monitor choice for the wallpaper: the primary monitor is the one whose top-left is (0, 0).
    static int primaryDisplayIndex(const QList<QRect> &rects);
    static int wallpaperDisplayIndex(const QList<QRect> &rects, const QRect &reference);

    bool eventFilter(QObject *watched, QEvent *event) override;

public slots:
    void refreshWindowBackdrop();

signals:
    void startupAtLoginChanged();
    void lastErrorChanged();
    void reopenRequested();
    void systemSuspendedChanged();
    void windowShapingNeededChanged();

protected:
    void setLastError(const QString &text);
    void setSystemSuspended(bool suspended);
    void rememberSkillWheelDirection(quint32 messageTime, const QPoint &angleDelta, int direction);

    // The toolkit-flag forms both implementations use: frameless, on top, tool type; the panel's
    // flags; and the input-transparency flag. Each reports through lastError like the operation
    // it serves and tells whether there was a window.
    void applyDesktopToolWindowFlags(QWindow *window);
    bool applyPanelWindowFlags(QWindow *window, std::initializer_list<Qt::WindowType> flags);
    bool applyClickThroughFlag(QWindow *window, bool enabled);

private:
    // Adds the flags one at a time, so flags the view set itself (input transparency, no focus)
    // stay, and empties lastError; without a window it sets missingWindowText instead.
    bool addWindowFlags(QWindow *window, const QString &missingWindowText,
                        std::initializer_list<Qt::WindowType> flags);
    void refreshBackdropOf(QWindow *window);

    QList<SkillWheelDirection> m_skillWheelDirections;
    QString m_lastError;
    bool m_systemSuspended = false;
};

// Toolkit window flags only; every operating-system feature reports "unsupported".
class PortablePlatformService : public PlatformService
{
    Q_OBJECT

public:
    explicit PortablePlatformService(QObject *parent = nullptr);

    bool startupAtLogin() const override;
    bool setStartupAtLogin(bool enabled) override;
    bool applyWallpaper(const QString &localImagePath) override;
    void configurePanelWindow(QWindow *window) override;
    void configurePetWindow(QWindow *window) override;
    void configureDesktopToolWindow(QWindow *window, bool flag) override;
    bool setWindowClickThrough(QWindow *window, bool enabled) override;
    qint64 millisecondsSinceLastUserInput() const override;
    bool sessionLocked() const override;
};
