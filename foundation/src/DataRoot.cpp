/*
 * Turns a relative or not-yet-existing data root into an absolute path, with symbolic links
 * resolved in its existing part.
 */
#include <foundation/DataRoot.h>

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace pawsel {

// Walks up to the deepest existing ancestor, canonicalizes it and re-appends the missing tail. If
// /a links to /b, a missing /a/x gives /b/x. Empty input gives an empty string.
QString settledDataRoot(const QString &path)
{
    if (path.isEmpty())
        return {};
    const QString absolute = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    QString existing = absolute;
    QStringList missing;
    for (;;) {
        const QString resolved = QFileInfo(existing).canonicalFilePath();
        if (!resolved.isEmpty()) {
            missing.prepend(resolved);
            return QDir::cleanPath(missing.join(u'/'));
        }
        const QFileInfo info(existing);
        const QString parent = info.path();
        if (parent == existing)
            return absolute;
        missing.prepend(info.fileName());
        existing = parent;
    }
}

} // namespace pawsel
