/*
 * Provides the base platform service with defaults that subclasses override, and create() returns
 * the Windows subclass. The base keeps the last error text and emits a signal only when it
 * changes, and it tracks a suspended flag. It also keeps a bounded list of wheel directions keyed
 * by message time and angle delta, which eventFilter consumes into a window's skillWheelDirection
 * property. Backdrop handling connects window signals to refreshBackdropOf, which records the
 * platform's answer in nativeBackdropActive. PortablePlatformService implements the window setup
 * with Qt flags alone and refuses startup and wallpaper changes with an error text.
 */
#include <platform/PlatformService.h>
#include <platform/WindowsPlatformService.h>

#include <QCursor>
#include <QDebug>
#include <QMetaMethod>
#include <QVariant>
#include <QWheelEvent>
#include <QWindow>

namespace {

const QString InvalidOverlayText = QStringLiteral("效果窗口或宠物窗口无效");
const QString NoStartupText = QStringLiteral("当前平台不支持开机自启");
const QString NoWallpaperText = QStringLiteral("当前平台不支持设置桌面壁纸");
const QString NoPanelText = QStringLiteral("控制面板窗口不存在");
const QString NoToolWindowText = QStringLiteral("桌面工具窗口不存在");
const QString NoClickThroughWindowText = QStringLiteral("点击穿透窗口不存在");

} // namespace

PlatformService::PlatformService(QObject *parent)
    : QObject(parent)
{
}

PlatformService::~PlatformService() = default;

// Both cursor queries return QCursor::pos in the base class; only a subclass can make the exact
// one differ.
QPoint PlatformService::cursorPosition()
{
    return QCursor::pos();
}

QPoint PlatformService::exactCursorPosition()
{
    return QCursor::pos();
}

// The shown code returns the Windows service unconditionally.
std::unique_ptr<PlatformService> PlatformService::create(QObject *parent)
{
    return std::make_unique<WindowsPlatformService>(parent);
}

bool PlatformService::startupRegistrationExists() const
{
    return startupAtLogin();
}

// Click-through is applied only when configureDesktopToolWindow left the last error empty, since
// the flag helpers clear it on success.
void PlatformService::configurePetOverlayWindow(QWindow *overlay, QWindow *petWindow)
{
    if (!overlay || !petWindow || overlay == petWindow) {
        setLastError(InvalidOverlayText);
        return;
    }
    overlay->setFlag(Qt::WindowDoesNotAcceptFocus, true);
    overlay->setFlag(Qt::WindowTransparentForInput, true);
    configureDesktopToolWindow(overlay, false);
    if (m_lastError.isEmpty())
        setWindowClickThrough(overlay, true);
}

bool PlatformService::setWindowBackdrop(QWindow *, bool)
{
    return false;
}

bool PlatformService::foregroundApplicationIsFullscreen() const
{
    return false;
}

bool PlatformService::windowShapingNeeded() const
{
    return false;
}

void PlatformService::setWindowShape(QWindow *, const QRegion &)
{
}

// An unchanged text emits nothing, so repeated failures with the same message signal only once.
void PlatformService::setLastError(const QString &text)
{
    if (text == m_lastError)
        return;
    m_lastError = text;
    emit lastErrorChanged();
}

void PlatformService::setSystemSuspended(bool suspended)
{
    if (suspended == m_systemSuspended)
        return;
    m_systemSuspended = suspended;
    qInfo().noquote() << QStringLiteral("event=system_power_state suspended=%1").arg(suspended ? 1 : 0);
    emit systemSuspendedChanged();
}

// An entry with the same time and delta is updated in place, and a zero direction never overwrites
// a stored one. When the list is full, the oldest entry is dropped first.
void PlatformService::rememberSkillWheelDirection(quint32 messageTime, const QPoint &angleDelta,
                                                  int direction)
{
    for (SkillWheelDirection &entry : m_skillWheelDirections) {
        if (entry.messageTime == messageTime && entry.angleDelta == angleDelta) {
            if (direction != 0)
                entry.direction = direction;
            return;
        }
    }
    if (m_skillWheelDirections.size() >= MaxRememberedWheelDirections)
        m_skillWheelDirections.removeFirst();
    m_skillWheelDirections.append({messageTime, angleDelta, direction});
}

// Always returns false, so the wheel event is still delivered, but only after skillWheelDirection
// is set. Only windows that already carry that property take part, and with no matching entry the
// property becomes 0.
bool PlatformService::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Wheel)
        return false;
    auto *window = qobject_cast<QWindow *>(watched);
    if (!window || !window->property("skillWheelDirection").isValid())
        return false;
    const auto *wheel = static_cast<QWheelEvent *>(event);
    int direction = 0;
    for (qsizetype i = 0; i < m_skillWheelDirections.size(); ++i) {
        const SkillWheelDirection &entry = m_skillWheelDirections.at(i);
        // The timestamp is narrowed to 32 bits to match how messageTime is stored.
        if (entry.messageTime == static_cast<quint32>(wheel->timestamp())
            && entry.angleDelta == wheel->angleDelta()) {
            direction = entry.direction;
            // The entry is removed once used, so each remembered direction applies to one wheel
            // event only.
            m_skillWheelDirections.removeAt(i);
            break;
        }
    }
    window->setProperty("skillWheelDirection", direction);
    return false;
}

// A successful call clears the last error.
bool PlatformService::addWindowFlags(QWindow *window, const QString &missingWindowText,
                                     std::initializer_list<Qt::WindowType> flags)
{
    if (!window) {
        setLastError(missingWindowText);
        return false;
    }
    for (Qt::WindowType flag : flags)
        window->setFlag(flag, true);
    setLastError({});
    return true;
}

void PlatformService::applyDesktopToolWindowFlags(QWindow *window)
{
    addWindowFlags(window, NoToolWindowText,
                   {Qt::FramelessWindowHint, Qt::WindowStaysOnTopHint, Qt::Tool});
}

bool PlatformService::applyPanelWindowFlags(QWindow *window, std::initializer_list<Qt::WindowType> flags)
{
    return addWindowFlags(window, NoPanelText, flags);
}

bool PlatformService::applyClickThroughFlag(QWindow *window, bool enabled)
{
    if (!window) {
        setLastError(NoClickThroughWindowText);
        return false;
    }
    window->setFlag(Qt::WindowTransparentForInput, enabled);
    setLastError({});
    return true;
}

void PlatformService::observeWindowBackdrop(QWindow *window)
{
    if (!window)
        return;
    const QMetaObject *meta = window->metaObject();
    // The signal is looked up at run time, so windows without backdropRequestedChanged are left
    // alone.
    const int signalIndex = meta->indexOfSignal("backdropRequestedChanged()");
    if (signalIndex < 0)
        return;
    const QMetaMethod signal = meta->method(signalIndex);
    const QMetaMethod slot = staticMetaObject.method(staticMetaObject.indexOfSlot("refreshWindowBackdrop()"));
    // UniqueConnection keeps repeated calls from connecting the refresh slot more than once.
    connect(window, signal, this, slot, Qt::UniqueConnection);
    // The lambda checks the guarded pointer, so it does nothing once the window is gone.
    QPointer<QWindow> guarded(window);
    connect(window, &QWindow::visibleChanged, this, [this, guarded](bool) {
        if (guarded)
            refreshBackdropOf(guarded);
    });
}

void PlatformService::refreshWindowBackdrop()
{
    if (auto *window = qobject_cast<QWindow *>(sender()))
        refreshBackdropOf(window);
}

void PlatformService::refreshBackdropOf(QWindow *window)
{
    const bool requested = window->property("backdropRequested").toBool();
    window->setProperty("nativeBackdropActive", setWindowBackdrop(window, requested));
}

// Picks the rectangle whose top-left corner is at the origin, otherwise the first one, and returns
// -1 for an empty list.
int PlatformService::primaryDisplayIndex(const QList<QRect> &rects)
{
    for (qsizetype i = 0; i < rects.size(); ++i) {
        if (rects.at(i).topLeft() == QPoint(0, 0))
            return static_cast<int>(i);
    }
    return rects.isEmpty() ? -1 : 0;
}

// Picks the display that overlaps reference the most; for a tie, the earlier index wins. For
// example, a 100×100 reference split 60/40 across displays 0 and 1 gives 0. With no overlap or an
// invalid reference, the primary index is used.
int PlatformService::wallpaperDisplayIndex(const QList<QRect> &rects, const QRect &reference)
{
    if (!reference.isValid())
        return primaryDisplayIndex(rects);
    int best = -1;
    qint64 bestArea = 0;
    for (qsizetype i = 0; i < rects.size(); ++i) {
        const QRect overlap = rects.at(i).intersected(reference);
        // The area is computed in 64 bits so that large rectangles cannot overflow int.
        const qint64 area = overlap.isEmpty()
            ? 0
            : static_cast<qint64>(overlap.width()) * static_cast<qint64>(overlap.height());
        if (area > bestArea) {
            bestArea = area;
            best = static_cast<int>(i);
        }
    }
    return best >= 0 ? best : primaryDisplayIndex(rects);
}

PortablePlatformService::PortablePlatformService(QObject *parent)
    : PlatformService(parent)
{
}

bool PortablePlatformService::startupAtLogin() const
{
    return false;
}

bool PortablePlatformService::setStartupAtLogin(bool)
{
    setLastError(NoStartupText);
    return false;
}

bool PortablePlatformService::applyWallpaper(const QString &)
{
    setLastError(NoWallpaperText);
    return false;
}

// Portable panels only become frameless; applyPanelWindowFlags sets the error text when the window
// is null.
void PortablePlatformService::configurePanelWindow(QWindow *window)
{
    applyPanelWindowFlags(window, {Qt::FramelessWindowHint});
}

void PortablePlatformService::configurePetWindow(QWindow *window)
{
    // Pet windows get the same tool-window flags as other desktop tool windows.
    configureDesktopToolWindow(window, true);
}

void PortablePlatformService::configureDesktopToolWindow(QWindow *window, bool)
{
    applyDesktopToolWindowFlags(window);
}

bool PortablePlatformService::setWindowClickThrough(QWindow *window, bool enabled)
{
    return applyClickThroughFlag(window, enabled);
}

// Always reports 0, so the user always counts as just active.
qint64 PortablePlatformService::millisecondsSinceLastUserInput() const
{
    return 0;
}

bool PortablePlatformService::sessionLocked() const
{
    return false;
}
