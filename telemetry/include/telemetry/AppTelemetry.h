#pragma once

#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtGlobal>

#include <memory>

class LocalDiagnostics;
class QNetworkAccessManager;
class TelemetryContext;
class TelemetrySdk;

// What of the program's life is reported to the telemetry collector, and in what form: named
// events, log messages of the program's own categories (through the diagnostics recorder's log
// observer) and network events (through the context's network sink) become log records cut
// down to a fixed whitelist of scrubbed fields, with the identity of the context and the
// common attributes of the run.
//
// Construction, stop() and destruction happen on the GUI thread; record() and captureLog() may
// be called from any thread. Nothing here logs.
class AppTelemetry : public QObject
{
    Q_OBJECT

public:
    struct Config
    {
        bool enabled = false;
        QUrl endpoint;             // https, non-empty host, path exactly "/v1/logs", nothing else
        int maxQueue = 100;        // 1..1000
        int exportTimeoutMs = 3000; // 10..10000
        int scheduleDelayMs = 250; // 1..1000
        QString role = QStringLiteral("main");
    };

    // The built-in configuration with this enabled flag.
    static Config packagedConfig(bool enabled);

    // An unusable endpoint silently disables telemetry. manager may be null (one is created on
    // first need); diagnostics and context may be null.
    AppTelemetry(Config config, QNetworkAccessManager *manager, LocalDiagnostics *diagnostics,
                 std::shared_ptr<TelemetryContext> context, QObject *parent = nullptr);
    ~AppTelemetry() override;

    // Records one named event.
    void record(const QString &name, const QJsonObject &fields, QtMsgType level);
    // The common path of every record; installed as the context's network sink.
    void recordCaptured(const QString &name, const QJsonObject &fields, const QJsonObject &requestContext,
                        QtMsgType level);
    // Installed as the recorder's log observer.
    void captureLog(QtMsgType level, const QString &category, const QString &message);
    // Detaches both hooks and stops the pipeline for good.
    void stop();

    int pendingCount() const;
    qint64 droppedCount() const;
    // The configuration after validation and clamping.
    const Config &config() const { return m_config; }

    // Text as it may leave the process: log-sanitised, then e-mail addresses, web addresses,
    // file paths and 4- to 8-digit numbers replaced; at most 512 characters.
    static QString sanitized(const QString &text);

signals:
    void exportFinished(int httpStatus);

private:
    QJsonObject safeFields(const QJsonObject &fields, bool requestEvent, bool networkEvent) const;

    Config m_config;
    QNetworkAccessManager *m_manager = nullptr;
    LocalDiagnostics *m_diagnostics = nullptr;
    mutable QMutex m_mutex;
    bool m_stopped = false;
    std::unique_ptr<TelemetrySdk> m_sdk;
    QJsonObject m_commonAttributes;
    std::shared_ptr<TelemetryContext> m_context;
    bool m_networkSinkInstalled = false;
};
