#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>


// Whether a file dialog can be shown in the engine that asks. Where the platform offers no dialog
// of its own, Qt Quick builds one from QML that needs further QML modules; opening that dialog
// while one of them is missing crashes inside Qt, so the views ask here first and refuse the
// action with the reason. The answer is found once per engine.
class FileDialogSupport : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit FileDialogSupport(QQmlEngine *engine, QObject *parent = nullptr);
    static FileDialogSupport *create(QQmlEngine *engine, QJSEngine *);

    // Empty when a file dialog can open; otherwise what is missing, as QML reported it.
    Q_INVOKABLE QString unavailableReason();

    // The folder a dialog can show for `folder`: the folder itself when it is one; when it is
    // missing, the folder made (`create`, for saving into it) or else the nearest folder above it
    // that exists. Qt Quick's own dialog lists the working directory for a missing folder while
    // its path bar names the folder. Anything but a local path comes back unchanged.
    Q_INVOKABLE QUrl shownFolder(const QUrl &folder, bool create) const;

private:
    QPointer<QQmlEngine> m_engine;
    std::optional<QString> m_reason;
};
