#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

// Packs one run directory into "send-bundle.zip": a filtered session record, the run's log
// parts redacted once more, filtered evidence files, the crash dump when it fits, and a manifest
// of what was left out. Three budgets bound the archive, the uncompressed total and the log
// text; older logs, then evidence, then the dump give way until the bundle fits. Files are
// streamed in 65536-byte pieces; nothing in the run directory changes on failure.
class DiagnosticBundleBuilder
{
public:
    DiagnosticBundleBuilder() = delete;

    struct Limits
    {
        qint64 archiveBytes = 209715200;
        qint64 expandedBytes = 209715200;
        qint64 logBytes = 33554432;
    };

    struct Result
    {
        QString path;
        QString error;
        QByteArray sha256;
        qint64 bytes = 0;
        bool dumpIncluded = false;
        QStringList omissions;

        bool isEmpty() const { return path.isEmpty() && error.isEmpty() && sha256.isEmpty() && bytes == 0; }
    };

    static Result build(const QString &runDir, const QString &dumpPath, const std::atomic<bool> &cancel,
                        Limits limits, const std::function<void()> &afterSnapshot);

    // The filter applied to every evidence file.
    static QJsonObject safeEvidence(const QJsonObject &object);
    // One kept log line: trimmed, identity values redacted, sanitised, "\n" appended.
    static QByteArray redactLine(const QByteArray &line);

    static constexpr qint64 PieceBytes = 65536;
    static constexpr int MaxLogParts = 997;
};
