// Window attachment: the root scene's windows are found by object name, handed to the platform
// service and the owned-window registry; the panel's place is restored, the pet put on the
// desktop, and the per-frame and per-second timers started.
#include "app/ApplicationController.h"
#include "app/WindowGraphicsRelease.h"

#include <domain/PetGeometry.h>
#include <media/FrisbeeAlphaHitMask.h>
#include <services/PetParityRules.h>

#include <QGuiApplication>
#include <QMetaObject>
#include <QQmlApplicationEngine>
#include <QScreen>

namespace {

// Gap in pixels between the right edge of the available area and a pet placed by default.
constexpr qreal PetRightInset = 24.0;
constexpr auto OwnedWindowKind = pawsel::domain::SurfaceKind::OwnedWindow;

// The root itself matches when it is a window with that name. Otherwise the first descendant
// window with that name is returned, or null.
QWindow *findWindow(QObject *root, const QString &name)
{
    if (auto *window = qobject_cast<QWindow *>(root); window && root->objectName() == name)
        return window;
    return root->findChild<QWindow *>(name);
}

// Falls back to the primary screen when no screen contains the point, e.g. a saved panel centre on
// a screen that has since been removed.
QScreen *screenAt(const QPoint &point)
{
    if (QScreen *screen = QGuiApplication::screenAt(point))
        return screen;
    return QGuiApplication::primaryScreen();
}

} // namespace

// Only a window for which install returns a release is connected. Each release then requests an
// allocator trim, and UniqueConnection prevents a second connection when a window is passed twice.
void ApplicationController::releaseGraphicsWhileAway(QWindow *window)
{
    if (auto *release = WindowGraphicsRelease::install(qobject_cast<QQuickWindow *>(window)))
        connect(release, &WindowGraphicsRelease::released, &m_allocatorTrim, &AllocatorTrim::request,
                Qt::UniqueConnection);
}

// Finds the four required windows, registers and styles them, and restores the panel and pet
// placement. It then starts the tray, analytics, timers and media. It returns false with a status
// message at the first failure, before m_windowsAttached is set.
bool ApplicationController::attachWindows(QQmlApplicationEngine &engine)
{
    const QList<QObject *> roots = engine.rootObjects();
    if (roots.isEmpty() || !roots.first()) {
        setStatusMessage(QStringLiteral("QML 根对象创建失败"));
        return false;
    }
    QObject *root = roots.first();
    m_panelWindow = findWindow(root, QStringLiteral("panelWindow"));
    m_petWindow = findWindow(root, QStringLiteral("petWindow"));
    m_bubbleWindow = findWindow(root, QStringLiteral("bubbleWindow"));
    m_frisbeeWindow = findWindow(root, QStringLiteral("frisbeeWindow"));
    // All four windows must exist, and they are looked up before any registration or platform
    // call.
    if (!m_panelWindow || !m_petWindow || !m_bubbleWindow || !m_frisbeeWindow) {
        setStatusMessage(QStringLiteral("控制面板、宠物、气泡或飞盘窗口创建失败"));
        return false;
    }

    // Away most of the time: the panel once the pet alone is wanted, the bubble and the toy between
    // their appearances. The pet window keeps its graphics (it shows nearly always).
    for (QWindow *window : {m_panelWindow.data(), m_bubbleWindow.data(), m_frisbeeWindow.data()})
        releaseGraphicsWhileAway(window);
    m_windowRegistry.registerWindow(pawsel::domain::SurfaceId{QStringLiteral("owned:panel")}, m_panelWindow,
                                    OwnedWindowKind);
    m_windowRegistry.registerWindow(pawsel::domain::SurfaceId{QStringLiteral("owned:toy:frisbee")},
                                    m_frisbeeWindow, OwnedWindowKind);

    // Each platform call reports through lastError: a text stops the attachment.
    const auto platformFailed = [this] {
        const QString error = m_platform->lastError();
        if (error.isEmpty())
            return false;
        setStatusMessage(error);
        return true;
    };
    m_platform->configurePanelWindow(m_panelWindow);
    if (platformFailed())
        return false;
    // The property is written only if the QML window declares it; setProperty would otherwise add
    // a dynamic property.
    if (m_panelWindow->metaObject()->indexOfProperty("topPadding") >= 0)
        m_panelWindow->setProperty("topPadding", 0.0);
    m_platform->configurePetWindow(m_petWindow);
    if (platformFailed())
        return false;
    m_platform->configurePetWindow(m_bubbleWindow);
    if (platformFailed())
        return false;
    m_platform->configureDesktopToolWindow(m_frisbeeWindow, false);
    if (platformFailed())
        return false;

    // The frisbee's alpha hit mask is a required child found by object name; without it the
    // attachment fails.
    m_frisbeeAlphaHitMask = m_frisbeeWindow->findChild<FrisbeeAlphaHitMask *>(QStringLiteral("frisbeeAlphaHitMask"));
    if (!m_frisbeeAlphaHitMask) {
        setStatusMessage(QStringLiteral("飞盘窗口透明遮罩创建失败"));
        return false;
    }

    // The panel keeps its size (cut to the screen) and returns to its saved corner.
    QRect saved;
    // Restoring needs both a saved geometry and a screen. restoredPanelGeometry combines the saved
    // rectangle with the panel's current size and the screen's available area, and an invalid
    // result leaves the panel where it is.
    if (m_windowStateStore.loadPanelGeometry(&saved)) {
        if (QScreen *screen = screenAt(saved.center())) {
            const QRect target =
                WindowStateStore::restoredPanelGeometry(saved, m_panelWindow->size(), screen->availableGeometry());
            if (target.isValid())
                m_panelWindow->setGeometry(target);
        }
    }
    // Moves before the end of the attachment (the restore included) start no save.
    for (auto signal : {&QWindow::xChanged, &QWindow::yChanged, &QWindow::widthChanged, &QWindow::heightChanged}) {
        connect(m_panelWindow, signal, this, [this] {
            if (m_windowsAttached)
                m_panelGeometryTimer.start();
        });
    }

    const bool hadPetPosition = m_settings.hasPetPosition();
    const QPointF storedPetPosition = m_settings.petPosition();
    updateRuntimeGeometry();
    const QRectF area = m_runtime.availableGeometry();
    const qreal extent = m_runtime.petExtent();
    // Without a stored position, the pet goes to the bottom-right corner. For example, an area of
    // (0, 0, 1920, 1040) with extent 200 gives (1920 − 200 − 24, 1040 − 200) = (1696, 840). In
    // either case the top-left is clamped into the area.
    const QPointF wanted = hadPetPosition ? storedPetPosition
                                          : QPointF(area.x() + area.width() - extent - PetRightInset,
                                                    area.y() + area.height() - extent);
    m_runtime.setPosition(pawsel::domain::PetGeometry::clampTopLeft(wanted, QSizeF(extent, extent), area));
    // Any screen change recomputes the available area, and updateRuntimeGeometry follows the pet
    // window's current screen.
    connect(qGuiApp, &QGuiApplication::screenAdded, this, &ApplicationController::updateRuntimeGeometry);
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, &ApplicationController::updateRuntimeGeometry);
    connect(m_petWindow, &QWindow::screenChanged, this, &ApplicationController::updateRuntimeGeometry);

    // Without a notification area, closing the last window quits.
    m_trayAvailable = initializeTray();
    // The application quits on the last window closed only when no tray icon is available.
    QGuiApplication::setQuitOnLastWindowClosed(!m_trayAvailable);
    emit trayAvailableChanged();

    updatePetWindowVisibility();

    if (!m_runtimeConfig.analyticsSuppressed) {
        m_analytics.start(m_startedAtLogin);
        m_toyEvents.setRecorder(
            [this](const QString &name, const QJsonObject &fields) { recordAnalytics(name, fields); });
        recordAnalytics(m_settings.petVisible() ? QStringLiteral("pet_show") : QStringLiteral("pet_hide"));
    }

    // A signed-in user who starts with a tray icon sees only the pet.
    if (m_runtimeConfig.forcePanelVisible || !(m_session.signedIn() && m_trayAvailable))
        m_panelWindow->show();
    else
        m_panelWindow->hide();
    // The notices of the start-up wait for the panel's first frame on screen.
    watchPanelForNotices();

    m_environmentTimer->start();
    for (QWindow *window : {m_petWindow.data(), m_frisbeeWindow.data()})
        connect(window, &QWindow::visibleChanged, this, &ApplicationController::updateDesktopTimers,
                Qt::UniqueConnection);
    // The timers start after the visibility connections exist, so later visibility changes reach
    // updateDesktopTimers.
    startDesktopTimers();
    refreshPetMediaPackage();
    // From here on, panel moves and resizes start the geometry save timer.
    m_windowsAttached = true;
    configureWindowFollow();
    // Queued, so the QML root's function runs from the event loop after attachWindows returns.
    QMetaObject::invokeMethod(root, "synchronizeToyEvents", Qt::QueuedConnection);
    checkEnterUserEvents();
    refreshWallpaperSources();
    if (m_runtimeConfig.initialRoute)
        m_navigation.navigate(*m_runtimeConfig.initialRoute);
    configureAutoWallpaper();
    return true;
}

// Uses the pet window's screen, or else the primary screen. It reconnects to that screen's
// geometry signals only when the screen changes, so the previous screen is no longer watched.
void ApplicationController::updateRuntimeGeometry()
{
    QScreen *screen = m_petWindow && m_petWindow->screen() ? m_petWindow->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    if (m_runtimeScreen != screen) {
        disconnect(m_runtimeScreenAvailableConnection);
        disconnect(m_runtimeScreenGeometryConnection);
        m_runtimeScreen = screen;
        m_runtimeScreenAvailableConnection = connect(screen, &QScreen::availableGeometryChanged, this,
                                                     &ApplicationController::updateRuntimeGeometry);
        m_runtimeScreenGeometryConnection =
            connect(screen, &QScreen::geometryChanged, this, &ApplicationController::updateRuntimeGeometry);
    }
    const QRect available = screen->availableGeometry();
    // QRect's right and bottom are inclusive, hence the +1: a screen spanning 0 to 1919 gets a
    // width of 1920.
    m_runtime.setAvailableGeometry(QRectF(available.left(), available.top(), available.right() - available.left() + 1,
                                          available.bottom() - available.top() + 1));
}
