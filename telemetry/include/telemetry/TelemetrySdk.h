#pragma once

#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <QtGlobal>

#include <functional>
#include <memory>

class QNetworkAccessManager;

// The logs pipeline through which every telemetry record leaves the process: a logger provider
// with one logger, a batch processor exporting one record per request, and the OTLP/HTTP JSON
// exporter sending through TelemetryQtHttp. It neither filters nor scrubs: everything given to
// record() is sent. The number of records waiting is bounded by maxQueue; records beyond it are
// dropped and counted.
//
// record() may be called from any thread; construction, stop() and destruction happen on the
// thread of the network manager (the GUI thread).
class TelemetrySdk
{
public:
    TelemetrySdk(const QUrl &endpoint, QNetworkAccessManager *manager, int maxQueue, int scheduleDelayMs,
                 int exportTimeoutMs, std::function<void(int)> onExportFinished);
    ~TelemetrySdk();

    TelemetrySdk(const TelemetrySdk &) = delete;
    TelemetrySdk &operator=(const TelemetrySdk &) = delete;

    // Emits one log record: severity from the message type, the body as a string, severityText as
    // the record's severity text and every boolean, number and string attribute.
    void record(const QString &body, const QJsonObject &attributes, QtMsgType type, const QString &severityText);
    // Stops for good: requests in flight are aborted and queued records discarded.
    void stop();

    int pendingCount() const;
    qint64 droppedCount() const;

    // Attribute through which the severity text travels to the exporter; never sent.
    static constexpr const char *SeverityTextAttribute = "pawsel.internal.severity_text";

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
