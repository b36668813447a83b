#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QHash>
#include <QString>
#include <QUrl>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

#include <optional>


// Whether a file dialog can be shown in the engine that asks. Where the platform offers no dialog
// of its own, Qt Quick builds one from QML that needs further QML modules; opening that dialog
// while one of them is missing crashes inside Qt, so the views ask here first and refuse the
// action with the reason. The answer is found once per engine.
//
// It also keeps where the dialogs start: a dialog of a kind ("photo" for the photos the user
// picks, "save" for the files the program saves) opens in the folder the user last took a file
// from or saved to through a dialog of that kind in this run, else in the user's Pictures or
// Downloads folder, never in the process's working folder.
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

    // The folder a dialog of `kind` opens in (a local file URL): the folder remembered for the
    // kind while it still exists, else the kind's standard folder, else the home folder.
    Q_INVOKABLE QUrl startFolder(const QString &kind) const;
    // Remembers the folder of `file`, a local file the user accepted in a dialog of `kind`.
    Q_INVOKABLE void rememberFolder(const QString &kind, const QUrl &file);

    // The folder a dialog can show for `folder`: the folder itself when it is one; when it is
    // missing, the folder made (`create`, for saving into it) or else the nearest folder above it
    // that exists. Qt Quick's own dialog lists the working directory for a missing folder while
    // its path bar names the folder. Anything but a local path comes back unchanged.
    Q_INVOKABLE QUrl shownFolder(const QUrl &folder, bool create) const;

    // Qt Quick's own dialog lays each file's size and date out in a row as wide as its filter box,
    // the size at the left and the date at the right end; where the box is narrow (a save
    // dialog's, beside its wider file name label) the date is drawn over the size. The open
    // dialogs in `window` lay the row out over the width of their file list instead.
    Q_INVOKABLE void keepFileDetailsApart(QWindow *window) const;

private:
    QPointer<QQmlEngine> m_engine;
    std::optional<QString> m_reason;
    QHash<QString, QString> m_lastFolders; // kind -> folder
};
