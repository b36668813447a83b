#pragma once

#include <foundation/SafeFiles.h>

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// Small-file reading and writing of the crash notifier. Every read is bounded and refuses a
// symbolic link; every write goes through an atomic save file with owner-only permissions,
// refuses a symbolic link at the target or its folder, and commits only when every byte was
// written.
namespace notifier_files {

inline constexpr qint64 MaxEvidenceBytes = 65536;
inline constexpr qint64 MaxNoticeStateBytes = 8192;

// A run directory as the notifier names it everywhere: made absolute and cleaned, in the form it
// was handed (the data root above it comes settled), never resolved again. Every path of a run the
// notifier compares is built from this form.
QString runPath(const QString &runDirectory);

bool isSymLink(const QString &path);
// Something (a symbolic link included) is at the path.
bool entryExists(const QString &path);

// An empty object for a symbolic link, an unopenable file, a file larger than maxBytes, a read
// that does not end the file, or content that is no JSON object.
QJsonObject readBoundedJson(const QString &path, qint64 maxBytes = MaxEvidenceBytes);
// The first prefixBytes of a file parsed as one JSON object; empty on any failure or link.
QJsonObject readPrefixJson(const QString &path, qint64 prefixBytes = MaxNoticeStateBytes);
// Whole content of at most maxBytes bytes; false when refused or larger.
bool readBoundedBytes(const QString &path, qint64 maxBytes, QByteArray *bytes);

using WriteFailure = pawsel::AtomicWriteStage;

// Atomic owner-only write through the shared checked writer (a folder that is a symbolic link is
// refused too). The failing stage and the file error are reported to the caller.
WriteFailure writeFileAtomically(const QString &path, const QByteArray &bytes, int *fileError = nullptr);
const char *stageName(WriteFailure failure);

// The notice state writer: logs "event=<failureEvent> stage=... file_error=..." on open, write
// and commit failures; a symbolic link fails silently.
bool save(const QString &path, const QByteArray &bytes, const char *failureEvent = "notice_state_write_failed");
// Compact JSON of at most 65536 bytes into directory/name; neither may be a symbolic link.
bool writeBoundedJson(const QString &directory, const QString &name, const QJsonObject &object);

// Lower-case hexadecimal SHA-256 of a regular file (never through a symbolic link), read in
// 65536-byte pieces; empty when it cannot be read whole. size receives the bytes hashed.
QByteArray sha256OfFile(const QString &path, qint64 *size = nullptr);

QByteArray compact(const QJsonObject &object);
QString utcNowIso();
// Milliseconds since the epoch of an ISO 8601 text with milliseconds; 0 when it does not parse.
qint64 isoStamp(const QString &text);

} // namespace notifier_files
