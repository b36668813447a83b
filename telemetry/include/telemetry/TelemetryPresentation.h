#pragma once

#include <QHash>
#include <QJsonObject>
#include <QPair>
#include <QString>

// Presentation of an event for export: request timings and shown surfaces get the field names
// the collector's views use, and the event's message becomes the record's body text.
class TelemetryPresentation
{
public:
    TelemetryPresentation() = delete;

    static constexpr qsizetype MaxMessageLength = 512;

    // The body text and the rewritten fields (without "message").
    static QPair<QString, QJsonObject> describe(const QString &name, QJsonObject fields);
};
