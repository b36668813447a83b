#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

// Small file helpers shared by the activity stores.
namespace pawsel::activity {

// Lower-case hexadecimal SHA-256 of the UTF-8 bytes of text.
QString sha256Hex(const QString &text);

// The whole file when it is a regular file (not a symbolic link) of at most maxBytes bytes and
// can be read; nothing otherwise. missing is set when nothing is at the path.
std::optional<QByteArray> readCapped(const QString &path, qint64 maxBytes, bool *missing = nullptr);

// Creates the parent folder and replaces the file atomically; false when any step fails, the
// previous file then stays as it was. A path that is a symbolic link is refused.
bool writeAtomically(const QString &path, const QByteArray &bytes);

bool isSymbolicLink(const QString &path);

// A local file URL naming a regular file of more than 0 bytes.
bool playableFile(const QUrl &url);

} // namespace pawsel::activity

struct PetInfo;

namespace pawsel::activity {

// The pet's clip as a side-by-side video file that can be played now; empty when the package
// does not resolve it, it is no side-by-side clip, or its file is missing or empty.
QUrl resolveSideBySideClip(const QString &packageDirectory, const PetInfo &pet, const QString &clip);

} // namespace pawsel::activity
