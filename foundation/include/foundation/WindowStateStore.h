#pragma once

#include <QRect>
#include <QSize>
#include <QString>
#include <QtCore/qnamespace.h>

// The control panel's remembered geometry in "qt_client/window_state.json" under the data
// root, and the rules for when it may be saved, how it is fitted to a screen again and which
// window states the panel takes when shown.
class WindowStateStore
{
public:
    // An empty data root becomes the writable application-data location.
    explicit WindowStateStore(const QString &dataRoot = QString());

    QString lastError() const { return m_lastError; }
    QString filePath() const;

    // False with an empty lastError when nothing is saved yet. The output is left unchanged
    // on failure.
    bool loadPanelGeometry(QRect *geometry);
    bool savePanelGeometry(const QRect &geometry);

    // False when the window is minimized, maximized or full screen.
    static bool canSavePanelGeometry(Qt::WindowStates states);
    // The states with minimized removed.
    static Qt::WindowStates statesForShowingPanel(Qt::WindowStates states);
    // The saved top-left corner, moved so that a rectangle of the given size (cut to the
    // available area) fits into the available area. The null rectangle when the area is not
    // valid or the size is negative.
    static QRect restoredPanelGeometry(const QRect &saved, const QSize &size, const QRect &available);

private:
    QString m_dataRoot;
    QString m_lastError;
};
