#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>

class QLockFile;

namespace pawsel::platform {

// One report as the database lists it.
struct CrashReport
{
    QString uuid;
    QString filePath;     // the report file: header, attachment and end marker in one file
    qint64 creationTime = 0; // seconds since the Unix epoch
    qint64 totalSize = 0;    // bytes on disk
};

// The parsed content of one report file.
struct CrashReportContents
{
    QString uuid;
    qint64 creationTime = 0;
    int signal = 0;
    qint64 processId = 0;
    QMap<QByteArray, QByteArray> annotations; // UTF-8 key -> UTF-8 value
    QByteArray attachmentName;
    QByteArray attachment;
};

// What retention and removal need of a report store.
class CrashReportStore
{
public:
    virtual ~CrashReportStore() = default;
    virtual bool listPending(QList<CrashReport> *reports) const = 0;
    virtual bool listCompleted(QList<CrashReport> *reports) const = 0;
    virtual bool deleteReport(const CrashReport &report) = 0;
};

// The crash report database: a private directory with "settings.json", "new" (reports being
// written), "pending" (finished reports) and "completed". Reports are never uploaded.
class CrashReportDatabase : public CrashReportStore
{
public:
    // Opens the database at path; with create, makes the missing folders (owner-only). A path
    // that is a symbolic link, or a database missing one of its folders, is not opened.
    static std::unique_ptr<CrashReportDatabase> open(const QString &path, bool create);

    QString path() const { return m_path; }
    QString pendingDirectory() const;
    QString newDirectory() const;

    bool listPending(QList<CrashReport> *reports) const override;
    bool listCompleted(QList<CrashReport> *reports) const override;
    bool deleteReport(const CrashReport &report) override;

    bool setUploadsEnabled(bool enabled);
    bool uploadsEnabled() const;

    // Writes a finished report into "pending" (through "new") and returns its uuid, or empty.
    QString storeReport(const CrashReportContents &contents);

    // Reads and checks one report file; empty when it is missing, truncated or not a report.
    static std::optional<CrashReportContents> readReport(const QString &filePath);

    // Text forms shared with the crash-time writer.
    static QByteArray headerMagic();
    static QByteArray endMarker();
    static bool isReportFileName(const QString &fileName);

private:
    explicit CrashReportDatabase(QString path);
    bool list(const QString &directory, QList<CrashReport> *reports) const;

    QString m_path;
};

// A header value as reports store it: line breaks become blanks.
QByteArray crashHeaderText(QByteArray text);

// The crash-retention lock beside the database: never waited for, never taken over as stale.
// Returns the held lock, or null when another holder has it or it cannot be made.
std::unique_ptr<QLockFile> tryCrashRetentionLock(const QString &diagnosticsDirectory);

// Keeps at most 5 reports, 100 MiB and 7 days; the oldest report of the last 7 days that fits
// by itself is always kept, then the newest. The caller holds the crash-retention lock.
void pruneCrashReports(CrashReportStore &store, qint64 nowSeconds);

} // namespace pawsel::platform
