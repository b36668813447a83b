#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// Reading and writing the small state files under the data root.
//
// Reads never follow a symbolic link in the last path component, never block on a FIFO,
// refuse directories and other non-regular files, and stop at a size limit, so a damaged or
// planted file can only make a load fail. Writes go through a temporary file in the same
// folder that replaces the target on commit; a target that is a symbolic link is refused and
// left as it is.
namespace pawsel::statefile {

// Default size limit of a state file; every file written here is far smaller.
inline constexpr qint64 DefaultMaxBytes = 1024 * 1024;

enum class ReadStatus {
    Ok,
    Missing,    // nothing at the path
    FileError,  // cannot be opened or read; error holds the file's error text
    Invalid,    // too large, not JSON or not a JSON object; error holds the reason
};

struct ReadResult
{
    ReadStatus status = ReadStatus::Missing;
    QByteArray bytes;
    QJsonObject object;
    QString error;
    // FileError because a symbolic link stands at the path, which is never followed.
    bool linkRefused = false;
};

// Whether anything (a symbolic link included) is at the path.
bool entryExists(const QString &path);

// Reads a whole file of at most maxBytes bytes. Invalid is reported for a larger file.
ReadResult readBytes(const QString &path, qint64 maxBytes = DefaultMaxBytes);

// Reads a file holding one JSON object. For a document that parses but is no object the
// error tells so.
ReadResult readObject(const QString &path, qint64 maxBytes = DefaultMaxBytes);

// Creates the folder that holds path, with all missing parents. On failure the absolute
// folder path is stored in folderOut (when given).
bool ensureParentFolder(const QString &path, QString *folderOut = nullptr);

// Writes bytes to path atomically. On failure error receives the save file's error text and
// the previous file stays in place.
bool writeAtomically(const QString &path, const QByteArray &bytes, QString *error);

// What the user is told of a stored file the program refuses to use: what is wrong (problem, in
// the program's language), what to do and which file.
QString refusal(const QString &problem, const QString &path);

// The problem of a read that failed, for a file the user knows as subject ("设置文件"): a link,
// a file that cannot be read, or one of the wrong form (too large included).
QString readProblem(const QString &subject, const ReadResult &file);

// Compact JSON of an object (keys in ascending order).
QByteArray compactJson(const QJsonObject &object);

// A JSON value as a signed 64-bit integer the way the generic variant conversion reads it (a
// number, rounded, or a numeric string), with range checks: NaN, values outside the 64-bit
// range and anything unconvertible give fallback.
qint64 toInt64(const QJsonValue &value, qint64 fallback = 0);

} // namespace pawsel::statefile
