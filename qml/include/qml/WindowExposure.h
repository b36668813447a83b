#pragma once

#include <QObject>
#include <QPointer>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

class QQuickItem;

// Attached to any item as `WindowExposure.shown`: true while the item's window is on screen, that is
// visible and not minimised. An item's own `visible` stays true when its window hides or is
// minimised, so infinite animations and repeating timers bind their `running` to this as well and
// rest with their window.
class WindowExposure : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Attached property only")
    QML_ATTACHED(WindowExposure)
    Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)

public:
    explicit WindowExposure(QObject *attachee);

    bool shown() const { return m_shown; }

    static bool shownFor(const QWindow *window);
    static WindowExposure *qmlAttachedProperties(QObject *object) { return new WindowExposure(object); }

signals:
    void shownChanged();

private:
    void trackWindow(QWindow *window);
    void refresh();

    QPointer<QWindow> m_window;
    QMetaObject::Connection m_visibilityConnection;
    bool m_shown = false;
};
