/*
 * Supports QML file dialogs. It reports, once per instance, why no file dialog can open: this
 * happens when the platform offers no native dialog and Qt Quick's own FileDialog component fails
 * to load. It picks a start folder for each kind ("photo", "save") from the folder last remembered
 * for that kind, then the standard location, then home. It maps a folder URL to the nearest
 * existing folder, optionally creating it first. In Qt Quick's drawn dialogs it also widens each
 * file row's detail column to the list's width.
 */
#include "qml/FileDialogSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformtheme.h>

namespace {

Q_LOGGING_CATEGORY(lcFileDialog, "pawsel.qml.filedialog")

// The dialog Qt Quick draws itself when the platform has none.
const QUrl QuickFileDialogUrl(QStringLiteral("qrc:/qt-project.org/imports/QtQuick/Dialogs/quickimpl/qml/FileDialog.qml"));

bool platformDialogAvailable()
{
    // Native dialogs turned off by this attribute count as unavailable, even where the theme could
    // show one.
    if (QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs))
        return false;
    const QPlatformTheme *theme = QGuiApplicationPrivate::platformTheme();
    return theme && theme->usePlatformNativeDialog(QPlatformTheme::FileDialog);
}

QString standardFolder(const QString &kind)
{
    if (kind == QLatin1String("photo"))
        return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (kind == QLatin1String("save"))
        return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return {};
}

bool isFolder(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

} // namespace

FileDialogSupport::FileDialogSupport(QQmlEngine *engine, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
{
}

FileDialogSupport *FileDialogSupport::create(QQmlEngine *engine, QJSEngine *)
{
    return new FileDialogSupport(engine);
}

QString FileDialogSupport::unavailableReason()
{
    // An empty reason is cached too, meaning a dialog can open, so the component is loaded at most
    // once.
    if (m_reason)
        return *m_reason;
    if (!m_engine)
        return {};
    QString reason;
    if (!platformDialogAvailable()) {
        // The component comes from qrc, so with PreferSynchronous its errors are known when this
        // line returns.
        QQmlComponent component(m_engine.data(), QuickFileDialogUrl, QQmlComponent::PreferSynchronous);
        if (component.isError()) {
            const QList<QQmlError> errors = component.errors();
            // The first error's description is the reason; the fallback text covers a failed
            // component that lists no errors.
            reason = errors.isEmpty() ? QStringLiteral("file dialog unavailable") : errors.first().description();
            qCWarning(lcFileDialog).noquote() << "No file dialog can open:" << component.errorString().trimmed();
        }
    }
    m_reason = reason;
    return reason;
}

QUrl FileDialogSupport::startFolder(const QString &kind) const
{
    // A remembered folder that no longer exists is skipped, falling back to the standard location.
    for (const QString &folder : {m_lastFolders.value(kind), standardFolder(kind)}) {
        if (isFolder(folder))
            return QUrl::fromLocalFile(QDir::cleanPath(folder));
    }
    // A save goes to the Downloads folder even before there is one: the dialog makes it.
    const QString downloads = standardFolder(kind);
    // Example: kind "save" with no Downloads folder on disk still starts there, while "photo" with
    // no Pictures folder starts at home.
    if (kind == QLatin1String("save") && !downloads.isEmpty())
        return QUrl::fromLocalFile(QDir::cleanPath(downloads));
    return QUrl::fromLocalFile(QDir::homePath());
}

void FileDialogSupport::rememberFolder(const QString &kind, const QUrl &file)
{
    if (kind.isEmpty() || !file.isLocalFile())
        return;
    // Only the file's folder is kept, e.g. /home/u/a.png gives /home/u.
    const QString folder = QFileInfo(file.toLocalFile()).absolutePath();
    if (isFolder(folder))
        m_lastFolders.insert(kind, folder);
}

QUrl FileDialogSupport::shownFolder(const QUrl &folder, bool create) const
{
    if (!folder.isLocalFile())
        return folder;
    const QString path = QDir::cleanPath(folder.toLocalFile());
    if (QFileInfo(path).isDir())
        return folder;
    if (create && QDir().mkpath(path) && QFileInfo(path).isDir())
        return folder;
    QString above = path;
    // Climbs to the nearest existing ancestor: for a missing /a/b/c where /a exists, /a is
    // returned. At the root the parent equals the path, and the folder is returned unchanged.
    while (!QFileInfo(above).isDir()) {
        const QString parent = QFileInfo(above).path();
        if (parent == above)
            return folder;
        above = parent;
    }
    return QUrl::fromLocalFile(above);
}

void FileDialogSupport::keepFileDetailsApart(QWindow *window) const
{
    auto *quickWindow = qobject_cast<QQuickWindow *>(window);
    if (!quickWindow)
        return;
    for (QObject *dialog : quickWindow->findChildren<QObject *>()) {
        if (!dialog->inherits("QQuickFileDialogImpl"))
            continue;
        auto *list = dialog->findChild<QQuickItem *>(QStringLiteral("fileDialogListView"));
        auto *rows = list ? list->property("contentItem").value<QQuickItem *>() : nullptr;
        // The fileDetailsApart flag marks a list already handled, so a repeated call connects no
        // second time.
        if (!rows || list->property("fileDetailsApart").toBool())
            continue;
        list->setProperty("fileDetailsApart", true);
        // Within the rows' right padding; the write replaces the row's own binding.
        const auto widen = [list, rows] {
            for (QQuickItem *row : rows->childItems()) {
                QQmlProperty width(row, QStringLiteral("fileDetailRowWidth"));
                const QVariant padding = row->property("rightPadding");
                if (width.isValid())
                    width.write(int(list->width() - padding.toReal()));
            }
        };
        widen();
        // Rows created later and width changes rerun the widening; both connections live as long
        // as the list.
        connect(rows, &QQuickItem::childrenChanged, list, widen);
        connect(list, &QQuickItem::widthChanged, list, widen);
    }
}
