#pragma once

#include <QString>
#include <QUrl>

namespace pawsel::app {

// Copies source to destination in chunks through a save file: an existing destination is
// replaced only by a complete copy. False when the source cannot be read or the copy fails.
bool copyAtomically(const QString &sourcePath, const QString &destinationPath);

// The local file URL of a copy of a bundled file (for example a Qt resource): a destination of
// the bundled file's size is kept as it is; anything else is replaced by a fresh copy. An empty
// URL when no copy could be made.
QUrl keptLocalCopy(const QString &bundledPath, const QString &destinationPath);

} // namespace pawsel::app
