#pragma once

#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include <functional>

class QAction;
class QMenu;

// The notification-area icon and its menu. Clicks and menu choices become request signals that
// the application controller connects to its own operations; the controller pushes the account
// state (which entries show) and the pet visibility (show/hide wording and tooltip) into it.
class SystemTrayController : public QObject
{
    Q_OBJECT

public:
    // Whether the desktop offers a notification area (the toolkit's answer unless a test injects one).
    using Availability = std::function<bool()>;

    // Without an availability the process-wide default answers (see setDefaultAvailability).
    explicit SystemTrayController(QObject *parent = nullptr, Availability availability = {});
    ~SystemTrayController() override;

    // Creates and shows the icon with its menu. False when the desktop has no notification area;
    // a second call does nothing and returns true.
    bool initialize();
    // Replaces the toolkit's answer for every tray made without its own availability (tests
    // that run the whole controller); an empty function restores the toolkit's answer.
    static void setDefaultAvailability(Availability availability);
    void setAccountState(bool signedIn, bool hasPet);
    void setPetVisible(bool visible);
    // Shows a message by the icon, for what the user must learn while the panel is hidden. False
    // without an icon.
    bool showNotice(const QString &message);

    QSystemTrayIcon *icon() const { return m_icon.data(); }
    QMenu *menu() const { return m_menu; }

signals:
    void showPanelRequested();
    void customPetRequested();
    void loginRequested();
    void showAboutRequested();
    void togglePetRequested();
    void showWallpaperRequested();
    void showSettingsRequested();
    void quitRequested();
    // A notice was handed to the icon (showNotice).
    void noticeShown(const QString &message);

private:
    void onActivated(QSystemTrayIcon::ActivationReason reason);

    Availability m_availability;
    QPointer<QSystemTrayIcon> m_icon;
    QMenu *m_menu = nullptr;
    QAction *m_customPetAction = nullptr;
    QAction *m_loginAction = nullptr;
    QAction *m_settingsAction = nullptr;
    QAction *m_wallpaperAction = nullptr;
    QAction *m_togglePetAction = nullptr;
};
