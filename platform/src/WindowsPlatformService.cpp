/*
 * Platform service that delegates each feature to an optional layer in Layers: session state, idle
 * time, cursor, foreground probe, wallpaper and window shaping. It falls back to a neutral answer
 * or the base class when a layer is absent. It installs itself as a native and an ordinary event
 * filter on the application. The ordinary filter starts panel resizes, refreshes panel colours and
 * releases overlay bindings before a window's native surface goes away. Overlay windows are tied
 * to pet windows as transients and tied again whenever either window becomes visible.
 */
#include <platform/WindowsPlatformService.h>

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPalette>
#include <QPlatformSurfaceEvent>
#include <QTimer>

using namespace pawsel::platform;

namespace {

const QString StartupWriteFailedText = QStringLiteral("无法更新 Windows 开机自启注册表");
const QString WallpaperMissingText = QStringLiteral("壁纸文件不存在");
const QString WallpaperUnsupportedText = QStringLiteral("当前平台不支持设置桌面壁纸");
const QString WallpaperFailedText = QStringLiteral("Windows 设置主显示器壁纸失败：0x%1");
const QString OverlayBindFailedText = QStringLiteral("无法保持效果窗口高于宠物窗口");

constexpr quint32 GenericFailure = 0x80004005u;

} // namespace

WindowsPlatformService::Layers WindowsPlatformService::Layers::system()
{
    Layers layers;
    layers.session = std::make_unique<LogindSessionSource>();
    layers.idle = std::make_unique<X11IdleTimeSource>();
    layers.cursor = std::make_unique<X11CursorSource>();
    layers.foreground = std::make_unique<X11ForegroundProbe>();
    layers.wallpaper = std::make_unique<DesktopWallpaperSetter>();
    layers.shape = std::make_unique<X11DesktopShapeLayer>();
    return layers;
}

WindowsPlatformService::WindowsPlatformService(QObject *parent)
    : WindowsPlatformService(Layers::system(), parent)
{
}

WindowsPlatformService::WindowsPlatformService(Layers layers, QObject *parent)
    : PlatformService(parent)
    , m_layers(std::move(layers))
{
    // Filters are installed only when an application object exists, and the destructor removes
    // them again.
    if (auto *app = QCoreApplication::instance()) {
        app->installNativeEventFilter(this);
        app->installEventFilter(this);
    }
    if (m_layers.session) {
        // The unique_ptr in Layers owns the source. Clearing the QObject parent keeps a parent
        // from deleting it a second time.
        m_layers.session->setParent(nullptr);
        connect(m_layers.session.get(), &SessionStateSource::sleepPreparing, this,
                [this](bool sleeping) { setSystemSuspended(sleeping); });
    }
    // Startup reads as on only when the stored command equals the one this executable would write
    // now, so an entry that points at another path reads as off.
    m_startupAtLogin = AutostartEntry(m_layers.autostartDirectory).command() == startupCommand();
    if (m_layers.shape) {
        m_layers.shape->setParent(nullptr);
        m_shaper = std::make_unique<DesktopWindowShaper>(m_layers.shape.get());
        connect(m_shaper.get(), &DesktopWindowShaper::shapingChanged, this,
                &PlatformService::windowShapingNeededChanged);
    }
}

WindowsPlatformService::~WindowsPlatformService()
{
    releaseOverlayOwnership(nullptr);
    for (const OverlayOwner &owner : std::as_const(m_overlayOwners)) {
        disconnect(owner.overlayConnection);
        disconnect(owner.petConnection);
    }
    if (auto *app = QCoreApplication::instance()) {
        app->removeEventFilter(this);
        app->removeNativeEventFilter(this);
    }
}

QString WindowsPlatformService::startupCommand() const
{
    const QString path = m_layers.applicationFilePath.isEmpty()
        ? QCoreApplication::applicationFilePath()
        : m_layers.applicationFilePath;
    // Inside the quoted argument the launcher's special characters are escaped.
    QString quoted;
    // Quote, backtick, dollar and backslash get a backslash, and a percent sign is doubled.
    // Example: /opt/a$b/50%/app yields "/opt/a\$b/50%%/app" --startup.
    for (QChar c : QDir::cleanPath(path)) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$')
            || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        else if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        quoted += c;
    }
    return QStringLiteral("\"%1\" --startup").arg(quoted);
}

bool WindowsPlatformService::sessionStateAvailable() const
{
    return m_layers.session && m_layers.session->available();
}

bool WindowsPlatformService::startupAtLogin() const
{
    return m_startupAtLogin;
}

bool WindowsPlatformService::startupRegistrationExists() const
{
    return AutostartEntry(m_layers.autostartDirectory).exists();
}

bool WindowsPlatformService::setStartupAtLogin(bool enabled)
{
    // Clearing first means a success leaves no stale message behind.
    setLastError({});
    AutostartEntry entry(m_layers.autostartDirectory);
    const bool written = enabled ? entry.write(startupCommand()) : entry.remove();
    if (!written) {
        setLastError(StartupWriteFailedText);
        return false;
    }
    // The stored state and the signal change only after the write or removal succeeded. The signal
    // fires even when the value stayed the same.
    m_startupAtLogin = enabled;
    emit startupAtLoginChanged();
    return true;
}

bool WindowsPlatformService::applyWallpaper(const QString &localImagePath)
{
    setLastError({});
    const QFileInfo info(localImagePath);
    // QFileInfo follows links, so a link to a regular file is accepted, and the setter receives
    // the link's absolute path.
    if (localImagePath.isEmpty() || !info.exists() || !info.isFile()) {
        setLastError(WallpaperMissingText);
        return false;
    }
    const WallpaperSetter::Outcome outcome = m_layers.wallpaper
        ? m_layers.wallpaper->apply(info.absoluteFilePath())
        : WallpaperSetter::Outcome::Unsupported;
    switch (outcome) {
    case WallpaperSetter::Outcome::Applied:
        return true;
    case WallpaperSetter::Outcome::Unsupported:
        setLastError(WallpaperUnsupportedText);
        return false;
    case WallpaperSetter::Outcome::Failed:
        break;
    }
    // A Failed outcome carries no code of its own, so the fixed GenericFailure value is shown as
    // eight hex digits.
    setLastError(WallpaperFailedText.arg(GenericFailure, 8, 16, QLatin1Char('0')));
    return false;
}

void WindowsPlatformService::configureDesktopToolWindow(QWindow *window, bool)
{
    applyDesktopToolWindowFlags(window);
}

void WindowsPlatformService::configurePetWindow(QWindow *window)
{
    if (!window) {
        applyDesktopToolWindowFlags(nullptr);
        return;
    }
    // Dead entries are pruned, and a window is listed only once however often it is configured.
    m_petWindows.removeIf([](const QPointer<QWindow> &w) { return w.isNull(); });
    if (!m_petWindows.contains(window))
        m_petWindows.append(window);
    // Without focus the window manager never activates the pet window on a click.
    window->setFlag(Qt::WindowDoesNotAcceptFocus, true);
    configureDesktopToolWindow(window, true);
}

bool WindowsPlatformService::setWindowClickThrough(QWindow *window, bool enabled)
{
    // Input transparency of the X window follows the flag at once, also while it is shown.
    return applyClickThroughFlag(window, enabled);
}

void WindowsPlatformService::configurePetOverlayWindow(QWindow *overlay, QWindow *petWindow)
{
    PlatformService::configurePetOverlayWindow(overlay, petWindow);
    if (!lastError().isEmpty() || !overlay || !petWindow || overlay == petWindow)
        return;

    // Walks backwards so that removeAt does not shift entries still to be visited. Entries with a
    // dead window, or for this same overlay, are dropped, so each overlay keeps one owner entry.
    for (qsizetype i = m_overlayOwners.size() - 1; i >= 0; --i) {
        const OverlayOwner &owner = m_overlayOwners.at(i);
        if (owner.overlay.isNull() || owner.petWindow.isNull() || owner.overlay == overlay) {
            disconnect(owner.overlayConnection);
            disconnect(owner.petConnection);
            m_overlayOwners.removeAt(i);
        }
    }
    bindOverlay(overlay, petWindow);

    QPointer<QWindow> guardedOverlay(overlay);
    QPointer<QWindow> guardedPet(petWindow);
    // Runs when either window becomes visible, and hiding does nothing. The bind waits for the
    // next event-loop turn, and the guarded pointers turn it into a no-op if either window is gone
    // by then.
    auto rebind = [this, guardedOverlay, guardedPet](bool visible) {
        if (!visible || guardedOverlay.isNull())
            return;
        QTimer::singleShot(0, this, [this, guardedOverlay, guardedPet] {
            if (guardedOverlay && guardedPet)
                bindOverlay(guardedOverlay, guardedPet);
        });
    };
    OverlayOwner owner;
    owner.overlay = overlay;
    owner.petWindow = petWindow;
    owner.overlayConnection = connect(overlay, &QWindow::visibleChanged, this, rebind);
    owner.petConnection = connect(petWindow, &QWindow::visibleChanged, this, rebind);
    m_overlayOwners.append(owner);
}

// The overlay becomes a transient window of the pet window: the window manager keeps a
// transient window above the window it belongs to.
void WindowsPlatformService::bindOverlay(QWindow *overlay, QWindow *petWindow)
{
    if (!overlay || !petWindow)
        return;
    overlay->setTransientParent(petWindow);
    // Reading the parent back catches a transient link that did not take, and reports it as the
    // last error.
    if (overlay->transientParent() != petWindow) {
        setLastError(OverlayBindFailedText);
        return;
    }
    // A shown overlay is raised at once. A hidden one is bound again by the rebind lambda when it
    // shows.
    if (overlay->isVisible())
        overlay->raise();
}

void WindowsPlatformService::releaseOverlayOwnership(QWindow *window)
{
    for (const OverlayOwner &owner : std::as_const(m_overlayOwners)) {
        // With a window, only entries whose pet is that window are released. With null, only
        // entries where either window is already gone are released.
        if (window ? owner.petWindow != window : (owner.overlay.isNull() || owner.petWindow.isNull()))
            continue;
        if (owner.overlay && owner.overlay->transientParent() == owner.petWindow)
            owner.overlay->setTransientParent(nullptr);
    }
}

void WindowsPlatformService::configurePanelWindow(QWindow *window)
{
    // The panel is remembered and coloured only when its flags were applied.
    if (!applyPanelWindowFlags(window, {Qt::FramelessWindowHint, Qt::WindowMinimizeButtonHint,
                                        Qt::WindowMaximizeButtonHint, Qt::WindowSystemMenuHint}))
        return;
    m_panelWindow = window;
    updatePanelNativeAppearance();
}

// The panel draws its title bar and controls in the desktop's own colours: those of the
// application palette, which follows the desktop theme. No high-contrast setting is read here.
void WindowsPlatformService::updatePanelNativeAppearance()
{
    if (!m_panelWindow)
        return;
    const QPalette palette = QGuiApplication::palette();
    const auto opaque = [&palette](QPalette::ColorRole role) {
        QColor color = palette.color(QPalette::Active, role);
        // Alpha is forced to 255, so the panel colours stay opaque even when the palette's colours
        // are not.
        color.setAlpha(255);
        return color;
    };
    m_panelWindow->setProperty("nativeHighContrast", false);
    m_panelWindow->setProperty("nativeWindowTextColor", opaque(QPalette::WindowText));
    m_panelWindow->setProperty("nativeButtonFaceColor", opaque(QPalette::Button));
    m_panelWindow->setProperty("nativeHighlightColor", opaque(QPalette::Highlight));
    m_panelWindow->setProperty("nativeHighlightTextColor", opaque(QPalette::HighlightedText));
}

bool WindowsPlatformService::setWindowBackdrop(QWindow *, bool)
{
    // No translucent system backdrop here: the views draw their own fill.
    return false;
}

qint64 WindowsPlatformService::millisecondsSinceLastUserInput() const
{
    // Without an idle layer, the user always counts as just active.
    return m_layers.idle ? m_layers.idle->millisecondsSinceLastUserInput() : 0;
}

QPoint WindowsPlatformService::cursorPosition()
{
    return m_layers.cursor ? m_layers.cursor->position() : PlatformService::cursorPosition();
}

QPoint WindowsPlatformService::exactCursorPosition()
{
    return m_layers.cursor ? m_layers.cursor->exactPosition() : PlatformService::exactCursorPosition();
}

bool WindowsPlatformService::sessionLocked() const
{
    // A source that never found its session reports unlocked, whatever state it has stored.
    return m_layers.session && m_layers.session->available() && m_layers.session->sessionLocked();
}

bool WindowsPlatformService::foregroundApplicationIsFullscreen() const
{
    return m_layers.foreground && m_layers.foreground->foregroundApplicationIsFullscreen();
}

bool WindowsPlatformService::windowShapingNeeded() const
{
    return m_shaper && m_shaper->shaping();
}

void WindowsPlatformService::setWindowShape(QWindow *window, const QRegion &drawn)
{
    if (m_shaper)
        m_shaper->setShape(window, drawn);
}

bool WindowsPlatformService::nativeEventFilter(const QByteArray &, void *, qintptr *)
{
    // Click activation, suspend and wheel direction arrive through the toolkit and the login
    // manager here; no native message needs an answer.
    return false;
}

Qt::Edges WindowsPlatformService::panelResizeEdges(const QPointF &position, const QSizeF &size,
                                                  bool maximized)
{
    // Example: with a size of 400 by 300, a press at (3, 150) gives LeftEdge and one at (395, 296)
    // gives RightEdge with BottomEdge. Points outside the window give no edge.
    constexpr qreal Border = 8;
    if (maximized)
        return {};
    const qreal x = position.x();
    const qreal y = position.y();
    const bool left = x >= 0 && x < Border;
    const bool right = x >= size.width() - Border && x < size.width();
    const bool top = y >= 0 && y < Border;
    const bool bottom = y >= size.height() - Border && y < size.height();
    // The first matching row decides, corners first.
    if (left && top)
        return Qt::LeftEdge | Qt::TopEdge;
    if (right && top)
        return Qt::RightEdge | Qt::TopEdge;
    if (bottom && left)
        return Qt::BottomEdge | Qt::LeftEdge;
    if (right && bottom)
        return Qt::RightEdge | Qt::BottomEdge;
    if (left)
        return Qt::LeftEdge;
    if (right)
        return Qt::RightEdge;
    if (top)
        return Qt::TopEdge;
    if (bottom)
        return Qt::BottomEdge;
    return {};
}

bool WindowsPlatformService::eventFilter(QObject *watched, QEvent *event)
{
    // The panel has no frame of its own: a press on its border starts the window manager's
    // resize. When the window system cannot resize, the press goes on to the view.
    if (event->type() == QEvent::MouseButtonPress && m_panelWindow && watched == m_panelWindow) {
        // The filter sees events for the whole application, so the target is compared with the
        // panel. The press is consumed only when the resize really started.
        const auto *press = static_cast<QMouseEvent *>(event);
        const Qt::Edges edges = press->button() == Qt::LeftButton
            ? panelResizeEdges(press->position(), m_panelWindow->size(),
                               m_panelWindow->windowStates().testFlag(Qt::WindowMaximized))
            : Qt::Edges();
        if (edges && m_panelWindow->startSystemResize(edges))
            return true;
    }
    // A new desktop theme or palette: the panel takes up its colours again.
    if ((event->type() == QEvent::ApplicationPaletteChange && watched == QCoreApplication::instance())
        || (event->type() == QEvent::ThemeChange && m_panelWindow && watched == m_panelWindow)) {
        updatePanelNativeAppearance();
    }
    // Any window about to lose its native surface releases the overlays bound to it as pet while
    // the surface still exists.
    if (event->type() == QEvent::PlatformSurface) {
        if (auto *window = qobject_cast<QWindow *>(watched)) {
            const auto type = static_cast<QPlatformSurfaceEvent *>(event)->surfaceEventType();
            if (type == QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed)
                releaseOverlayOwnership(window);
        }
    }
    // Every event this filter did not consume still goes through the base filter, which decides
    // the result.
    return PlatformService::eventFilter(watched, event);
}
