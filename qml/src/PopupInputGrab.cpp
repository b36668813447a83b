/*
 * Grabs mouse and keyboard input for one window while active and the window is visible, and turns
 * presses outside the window and Escape into signals. setWindow and setActive feed update, which
 * either takes both grabs or releases them. The window's expose, show and hide events re-run
 * update through the event filter, so a grab that failed earlier is retried. grabbed is true only
 * while both grabs are held.
 */
#include "qml/PopupInputGrab.h"

#include <QKeyEvent>
#include <QMouseEvent>

PopupInputGrab::PopupInputGrab(QObject *parent)
    : QObject(parent)
{
}

PopupInputGrab::~PopupInputGrab()
{
    // Grabs are released while the filter is still on the window that holds them.
    release();
    if (m_window)
        m_window->removeEventFilter(this);
}

void PopupInputGrab::setWindow(QWindow *window)
{
    if (window == m_window)
        return;
    // The old window's grabs are released before its filter and pointer move to the new window.
    release();
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    if (m_window)
        m_window->installEventFilter(this);
    emit windowChanged();
    update();
}

void PopupInputGrab::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    emit activeChanged();
    update();
}

void PopupInputGrab::update()
{
    if (!m_active || !m_window || !m_window->isVisible()) {
        release();
        return;
    }
    if (m_grabbed)
        return;
    m_window->requestActivate();
    // A grab fails until the window is mapped; the next expose tries again.
    const bool pointer = m_window->setMouseGrabEnabled(true);
    const bool keyboard = m_window->setKeyboardGrabEnabled(true);
    // Both grabs or neither: a half grab is undone below, so grabbed never reports a partial state
    // and the next expose retries.
    if (pointer && keyboard) {
        setGrabbed(true);
        return;
    }
    if (pointer)
        m_window->setMouseGrabEnabled(false);
    if (keyboard)
        m_window->setKeyboardGrabEnabled(false);
}

void PopupInputGrab::release()
{
    if (!m_grabbed)
        return;
    if (m_window) {
        m_window->setMouseGrabEnabled(false);
        m_window->setKeyboardGrabEnabled(false);
    }
    setGrabbed(false);
}

void PopupInputGrab::setGrabbed(bool grabbed)
{
    if (grabbed == m_grabbed)
        return;
    m_grabbed = grabbed;
    emit grabbedChanged();
}

bool PopupInputGrab::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window)
        return false;
    switch (event->type()) {
    case QEvent::Expose:
    case QEvent::Show:
    case QEvent::Hide:
        update();
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        if (!m_active)
            break;
        const auto *mouse = static_cast<QMouseEvent *>(event);
        // Positions are window-local, so a press at x < 0 or x >= width is outside; it is
        // swallowed and reported instead of reaching the window.
        if (!QRectF(QPointF(0, 0), m_window->size()).contains(mouse->position())) {
            emit pressedOutside();
            return true;
        }
        break;
    }
    case QEvent::KeyPress:
        // Escape is consumed only while active; every other key passes through.
        if (m_active && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            emit escapePressed();
            return true;
        }
        break;
    default:
        break;
    }
    return false;
}
