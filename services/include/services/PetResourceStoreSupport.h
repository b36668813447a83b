#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

struct PetResourceDownload;
class QFile;
class QSaveFile;

// Path rules, write primitives and the media-schema helpers that the pet package store and its
// neighbours share. Everything here is stateless, apart from the fault-injection seam at the end.
namespace PetResourceStoreSupport {

// ---- Path rules -------------------------------------------------------------------------------

// The one directory name of an id: the trimmed id's UTF-8 bytes percent-encoded (only letters,
// digits, "-", ".", "_" and "~" stay), with "." and ".." written as "%2E" and "%2E%2E". Empty for
// an id of blanks only.
QString safePathSegment(const QString &id);

// True when the cleaned path is not empty, relative, does not climb out ("..", "../...") and holds
// neither a backslash nor a ":". The last two are refused on every platform alike, so a path that
// a Windows build would read as a drive or a different folder never passes here either.
bool safeRelativePath(const QString &path);

// When two paths name the same file: the cleaned path in Unicode form C, case-folded.
QString localPathIdentity(const QString &path);

// ---- Write primitives -------------------------------------------------------------------------

// Writes the object as compact JSON, atomically: the file holds either its old content or the
// whole new document. On failure returns false and, when `error` is given, a user-facing text.
bool writeJsonAtomically(const QString &path, const QJsonObject &object, QString *error = nullptr);

// Copies the source onto the destination atomically, streaming 256 KiB chunks.
bool copyFileAtomically(const QString &source, const QString &destination, QString *error = nullptr);

// Streams the rest of `in` into the open save file in 256 KiB chunks and commits it; a failed read
// or write cancels the save, so the destination keeps its earlier content.
bool streamIntoSaveFile(QFile &in, QSaveFile &out, QString *error = nullptr);

// Replaces the path by an empty file through an atomic save (the completion markers).
bool writeEmptyFileAtomically(const QString &path, QString *error = nullptr);

// Deletes one file (not a folder). True when nothing is left at the path. A symbolic link is
// removed itself, never its target.
bool removeFile(const QString &path, QString *error = nullptr);

// Removes a folder with everything below it; true when nothing is left. Symbolic links below it
// are removed as links.
bool removeTree(const QString &path);

// Cap of the store's JSON documents (package documents, manifests, the transaction log): the
// backend's largest reply.
inline constexpr qint64 MaxJsonDocumentBytes = 16 * 1024 * 1024;

// Reads a whole file as a JSON object; *ok is false when it cannot be read, is no object, or is
// no regular file of at most maxBytes bytes (a link, FIFO or folder is never opened; such a
// damaged file is logged and left in place).
QJsonObject readJsonObjectFile(const QString &path, bool *ok, qint64 maxBytes = MaxJsonDocumentBytes);

// True when the path names a regular file that is not a symbolic link.
bool isPlainFile(const QString &path);

// ---- Manifest helpers -------------------------------------------------------------------------

// The file-name part of the trimmed reference: the text after its last "/"; empty when the
// reference ends with "/".
QString baseName(const QString &reference);

// A file name part this store can use as one file: not empty, not "." or "..", and without a
// backslash or ":" (refused alike on every platform).
bool usableFileName(const QString &name);

// A JSON string whose trimmed text is not empty and whose base name is usable.
bool validRemoteReference(const QJsonValue &value);

QString normalizedAvatarStatus(const QString &status);

// The schema test of a pet's "videos" and "keyframes" objects.
bool validResourceSchema(const QJsonObject &videos, const QJsonObject &keyframes);

// Copies of the media objects in which every file reference is reduced to its base name.
QJsonObject normalizedVideos(const QJsonObject &videos);
QJsonObject normalizedKeyframes(const QJsonObject &keyframes);

// The download's logical keys, or its relative path when it has none.
QStringList logicalKeysFor(const PetResourceDownload &download);

// ---- Fault injection (tests and benchmarks only) ----------------------------------------------

// Every mutating step of the store (JSON write, file copy, marker save, file or folder removal)
// passes one numbered fault point. A test can make call N fail with a given error text (for
// example the text of a full disk) or end the whole process at call N, which it does in a child
// process to see what a crash at that point leaves behind.
enum class FaultAction { Fail, ExitProcess };

struct FaultPlan
{
    int call = 0;                    // 1-based number of the call that faults; 0 = none
    FaultAction action = FaultAction::Fail;
    QString errorText;               // the text a failing call reports
    QString onlyOperation;           // when not empty, only calls of this operation count
    bool fromThenOn = false;         // every call from `call` on faults, not only that one
    int exitCode = 86;               // for ExitProcess
};

void setFaultPlan(const FaultPlan &plan);
void clearFaultPlan();
// Calls counted since the last setFaultPlan or clearFaultPlan (also when no fault is planned).
int faultPointCalls();
// Names of the counted operations, in order ("write", "copy", "save", "remove", "removeTree").
QStringList faultPointLog();

} // namespace PetResourceStoreSupport
