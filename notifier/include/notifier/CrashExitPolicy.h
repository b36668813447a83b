#pragma once

#include <QJsonObject>
#include <QString>

// Decides from the evidence a run left behind how it ended. Pure: reads no file and no clock.
class CrashExitPolicy
{
public:
    CrashExitPolicy() = delete;

    // {"schema": 1, "kind", "reason", "automatic"}.
    static QJsonObject classify(const QJsonObject &session, const QJsonObject &exitObservation,
                                const QJsonObject &bootEvidence, const QJsonObject &lastAlive,
                                const QJsonObject &systemEvidence, bool hasDump);

    // Milliseconds since the epoch of the ISO 8601 time under key; 0 when absent or invalid.
    static qint64 stamp(const QJsonObject &object, const QString &key);
    // The object's own boot time agrees (within 5000 ms) with its check time minus its uptime.
    static bool consistentBoot(const QJsonObject &evidence);
    static bool isCrashExitCode(quint32 code);
};
