/*
 * Owns the tray icon and its menu, turning clicks and menu entries into request signals for other
 * code to connect to. initialize builds both once, and only if a tray is available;
 * setAccountState, setPetVisible and showNotice do nothing before it succeeds. The availability
 * check can be given per instance, or set once for every instance constructed without one.
 */
#include "app/SystemTrayController.h"

#include <QAction>
#include <QCursor>
#include <QIcon>
#include <QMenu>

#include <utility>

namespace {

const QString DisplayName = QStringLiteral("悬宠小伴");
// Long enough to read a reason with a file's path in it.
constexpr int NoticeMs = 10000;

// Shared fallback check for instances constructed without their own; while it is empty, the
// system's tray check is used.
SystemTrayController::Availability &defaultAvailability()
{
    static SystemTrayController::Availability availability;
    return availability;
}

} // namespace

SystemTrayController::SystemTrayController(QObject *parent, Availability availability)
    : QObject(parent)
    , m_availability(std::move(availability))
{
}

void SystemTrayController::setDefaultAvailability(Availability availability)
{
    defaultAvailability() = std::move(availability);
}

SystemTrayController::~SystemTrayController()
{
    // The menu has no parent, so it is deleted by hand; the icon is first told to hold no context
    // menu.
    if (m_icon)
        m_icon->setContextMenu(nullptr);
    delete m_menu;
}

bool SystemTrayController::initialize()
{
    // A second call keeps the icon and menu already built.
    if (m_icon)
        return true;
    const Availability &available = m_availability ? m_availability : defaultAvailability();
    // An empty callable falls through to the system check; a set one alone decides availability.
    if (available ? !available() : !QSystemTrayIcon::isSystemTrayAvailable())
        return false;

    m_icon = new QSystemTrayIcon(QIcon(QStringLiteral(":/icons/TrayIcon.ico")), this);
    m_icon->setToolTip(DisplayName);

    m_menu = new QMenu;
    auto add = [this](const QString &text, void (SystemTrayController::*request)()) {
        QAction *action = m_menu->addAction(text);
        connect(action, &QAction::triggered, this, request);
        return action;
    };
    m_customPetAction = add(QStringLiteral("自定义宠物形象"), &SystemTrayController::customPetRequested);
    m_loginAction = add(QStringLiteral("登录/注册"), &SystemTrayController::loginRequested);
    m_menu->addSeparator();
    m_settingsAction = add(QStringLiteral("设置"), &SystemTrayController::showSettingsRequested);
    m_wallpaperAction = add(QStringLiteral("更换壁纸"), &SystemTrayController::showWallpaperRequested);
    m_menu->addSeparator();
    m_togglePetAction = add(QStringLiteral("隐藏宠物"), &SystemTrayController::togglePetRequested);
    // The wallpaper entry starts hidden; setAccountState shows it together with the settings entry
    // when signed in.
    m_wallpaperAction->setVisible(false);
    m_menu->addSeparator();
    add(QStringLiteral("关于悬宠小伴"), &SystemTrayController::showAboutRequested);
    m_menu->addSeparator();
    add(QStringLiteral("退出"), &SystemTrayController::quitRequested);

    // The menu is not the icon's own context menu: a right click pops it up here.
    connect(m_icon, &QSystemTrayIcon::activated, this, &SystemTrayController::onActivated);
    m_icon->show();
    // Starts in the signed-out state: custom pet and login shown, settings and wallpaper hidden.
    setAccountState(false, false);
    return true;
}

void SystemTrayController::setAccountState(bool signedIn, bool hasPet)
{
    // The custom pet entry hides only when signed in with a pet, so being signed in without a pet
    // still shows it.
    if (m_customPetAction)
        m_customPetAction->setVisible(!(signedIn && hasPet));
    if (m_loginAction)
        m_loginAction->setVisible(!signedIn);
    if (m_settingsAction)
        m_settingsAction->setVisible(signedIn);
    if (m_wallpaperAction)
        m_wallpaperAction->setVisible(signedIn);
}

void SystemTrayController::setPetVisible(bool visible)
{
    if (m_togglePetAction)
        m_togglePetAction->setText(visible ? QStringLiteral("隐藏宠物") : QStringLiteral("显示宠物"));
    if (m_icon)
        m_icon->setToolTip(DisplayName + (visible ? QStringLiteral(" · 宠物显示中") : QStringLiteral(" · 宠物已隐藏")));
}

void SystemTrayController::onActivated(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::Context:
        if (m_menu)
            m_menu->popup(QCursor::pos());
        break;
    case QSystemTrayIcon::Trigger:
    case QSystemTrayIcon::DoubleClick:
        emit showPanelRequested();
        break;
    default:
        break;
    }
}

bool SystemTrayController::showNotice(const QString &message)
{
    // Before initialize, or for an empty message, nothing is shown and noticeShown is not emitted.
    if (!m_icon || message.isEmpty())
        return false;
    m_icon->showMessage(DisplayName, message, QSystemTrayIcon::Warning, NoticeMs);
    emit noticeShown(message);
    return true;
}
