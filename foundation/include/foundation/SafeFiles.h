#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <optional>

class QSaveFile;

// Reading and replacing small files that someone else may have planted or damaged.
namespace pawsel {

// The whole content of a regular file of at most maxBytes bytes. Nothing (nullopt) when the
// path is missing, a symbolic link (never followed), a FIFO, device or folder (the open never
// blocks), larger than maxBytes, or unreadable.
std::optional<QByteArray> readRegularFile(const QString &path, qint64 maxBytes);

// Replaces the file at path with bytes, all or nothing: the bytes go into a temporary file in
// the same folder, every write and the final flush are checked, and only a complete temporary
// file is renamed over the target. On any failure the temporary file is removed, the previous
// file stays as it was, error (when given) receives the reason and the call returns false.
//
// Only a regular file is ever replaced: a symbolic link, folder, FIFO or device at the path is
// refused and left alone. With permissions given, the new file gets exactly those; otherwise
// an existing file keeps its permissions and a new one gets the default ones.
//
// A symbolic link planted at the path while the temporary file is written is refused as well,
// just before the rename.
bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error = nullptr,
                         std::optional<QFileDevice::Permissions> permissions = std::nullopt);

// Where an atomic replacement stopped, for callers that report the failing step.
enum class AtomicWriteStage {
    None,        // written and renamed over the target
    UnsafePath,  // a symbolic link is at the path
    Open,        // the temporary file could not be created, or the path is no regular file
    Read,        // the source of a copy could not be read
    Permissions, // the permissions could not be set
    Write,       // a write or the final flush fell short
    Commit,      // the rename failed
};

struct AtomicWriteResult
{
    AtomicWriteStage stage = AtomicWriteStage::None;
    QFileDevice::FileError fileError = QFileDevice::NoError; // the save file's error at that step
    QString errorText;

    bool ok() const { return stage == AtomicWriteStage::None; }
};

// writeFileAtomically with the failing step and the save file's error code.
AtomicWriteResult replaceFileAtomically(const QString &path, const QByteArray &bytes,
                                        std::optional<QFileDevice::Permissions> permissions = std::nullopt);

// The last step of every atomic replacement, for writers that stream into an open save file
// themselves (and checked each write): pushes out what the save file still buffers and renames
// only a complete file over the target. A save file's own commit() renames even when that final
// flush fell short. On failure the temporary file is discarded and the target stays as it was.
//
// After the rename the folder itself is synchronised too, so the new name survives a power loss:
// once this returns, the target holds the old or the new bytes also after a crash of the whole
// machine (the save file already synchronised the bytes before renaming).
AtomicWriteResult commitSaveFile(QSaveFile &file);

// Streams the rest of `in` into the open save file in 256 KiB chunks and finishes with
// commitSaveFile; a failed read or write discards the temporary file.
AtomicWriteResult streamIntoSaveFile(QIODevice &in, QSaveFile &out);

// Copies the source file over the destination, all or nothing (the destination's folder must
// exist).
AtomicWriteResult copyFileAtomically(const QString &source, const QString &destination);

// Flushes the folder holding path to disk, so that a rename or removal in it survives a power
// loss. False when the folder cannot be opened or synchronised.
bool syncParentDirectory(const QString &path);

} // namespace pawsel
