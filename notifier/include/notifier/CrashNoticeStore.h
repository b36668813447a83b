#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

// Which runs ended abnormally, which still need a crash notice and which were acknowledged,
// answered from the run directories' own files at the moment of the call.
class CrashNoticeStore
{
public:
    CrashNoticeStore() = delete;

    static bool isRunDirectoryName(const QString &name);
    static bool hasRecord(const QString &runDirectory);
    static bool needsNotice(const QString &runDirectory);
    static bool systemSessionEnding(const QString &runDirectory);
    // Finished runs with a record, newest first, at most 100.
    static QStringList records(const QString &diagnosticsDirectory);
    // Finished runs that need a notice, oldest first.
    static QStringList pendingRuns(const QString &diagnosticsDirectory);
    static bool acknowledge(const QString &runDirectory);
    // The first 8192 bytes of a state file as one object; empty for a link or anything invalid.
    static QJsonObject readState(const QString &path);

    static constexpr int MaxRecords = 100;
};
