#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <optional>

class QSaveFile;

class QFile;

// Reading and replacing the files of the data root, which someone else may have planted or
// damaged. Every reader of such a file goes through readFileCapped, readFileHead or
// openRegularFile, every writer through the atomic replacement below:
// - only a regular file is opened: a symbolic link in the last path component is never followed
//   (where a link is allowed, the caller resolves and confines it first and passes the resolved
//   path), and a FIFO, socket, device or folder is refused without blocking;
// - a read stops at a cap that fits the file's format, so a huge or growing file costs no more
//   memory than the cap;
// - a write never goes through a link: it replaces the file by renaming a complete temporary
//   file over it, and refuses a link or other non-regular entry at the path.
// The readers never log (they also serve the diagnostics recorder and the crash notifier, which
// read under their own locks): callers log a refusal with describeReadFailure.
namespace pawsel {

enum class FileReadStatus {
    Ok,
    Missing,      // nothing at the path
    SymbolicLink, // a link in the last component: refused, never followed
    NotRegular,   // a folder, FIFO, socket or device: refused without blocking
    TooLarge,     // a regular file past the cap (readFileCapped only)
    Error,        // could not be opened or read
};

struct FileReadResult
{
    FileReadStatus status = FileReadStatus::Missing;
    QByteArray bytes;  // the content when status is Ok
    QString error;     // the reason otherwise (empty for Missing)

    bool ok() const { return status == FileReadStatus::Ok; }
    // Something is at the path that this reader refuses as damaged (a link, a folder, a FIFO or
    // device, a file past its cap); it is left in place.
    bool damaged() const
    {
        return status == FileReadStatus::SymbolicLink || status == FileReadStatus::NotRegular
               || status == FileReadStatus::TooLarge;
    }
};

// The whole content of a regular file of at most maxBytes bytes; TooLarge for a larger one (also
// one that grows past the cap while it is read). The buffer never exceeds what the file holds.
FileReadResult readFileCapped(const QString &path, qint64 maxBytes);

// The first maxBytes bytes of a regular file (all of a shorter one); never TooLarge.
FileReadResult readFileHead(const QString &path, qint64 maxBytes);

// Opens a regular file for reading into file (for streaming a large file, a hash or a copy) with
// the same refusals as the readers; on success the file is open and owns the descriptor. The
// result's bytes stay empty.
FileReadResult openRegularFile(QFile &file, const QString &path);

// One line for a log: what was refused and why, e.g. "refused as damaged: File is larger than
// 65536 bytes".
QString describeReadFailure(const FileReadResult &result);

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

// The first step of every atomic replacement, for writers that stream into a save file
// themselves: opens the save file (its name set) for writing into a temporary file beside the
// target, never in place. A save file follows a symbolic link at its path and replaces the
// link's target: here a link, folder, FIFO or device at the path is refused (UnsafePath or Open)
// and left alone.
AtomicWriteResult openSaveFile(QSaveFile &file);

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

// Whether a symbolic link stands at path (not followed).
bool isSymbolicLink(const QString &path);

// Flushes the folder holding path to disk, so that a rename or removal in it survives a power
// loss. False when the folder cannot be opened or synchronised.
bool syncParentDirectory(const QString &path);

} // namespace pawsel
