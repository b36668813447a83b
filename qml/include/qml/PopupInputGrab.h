#pragma once

#include <QObject>
#include <QPointer>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

// Makes a window behave as a popup menu: while `active` and the window is shown, it takes the
// focus and grabs the pointer and the keyboard, so that a press anywhere outside the window and
// the Escape key reach it (and nothing below it). It reports them; the view decides to close.
// Presses inside the window are left to the window's own items.
class PopupInputGrab : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QWindow *window READ window WRITE setWindow NOTIFY windowChanged)
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(bool grabbed READ grabbed NOTIFY grabbedChanged)

public:
    explicit PopupInputGrab(QObject *parent = nullptr);
    ~PopupInputGrab() override;

    QWindow *window() const { return m_window.data(); }
    void setWindow(QWindow *window);
    bool active() const { return m_active; }
    void setActive(bool active);
    // Both grabs are held.
    bool grabbed() const { return m_grabbed; }

signals:
    void windowChanged();
    void activeChanged();
    void grabbedChanged();
    void pressedOutside();
    void escapePressed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void update();
    void release();
    void setGrabbed(bool grabbed);

    QPointer<QWindow> m_window;
    bool m_active = false;
    bool m_grabbed = false;
};
