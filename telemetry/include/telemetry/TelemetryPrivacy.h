#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>

// Scrubbing of request and response bodies before they leave the process as telemetry.
// Pure functions; any thread.
class TelemetryPayload
{
public:
    TelemetryPayload() = delete;

    // Largest body (and scrubbed text) that is captured.
    static constexpr qsizetype MaxBodyBytes = 16384;

    // kind is "request" or "response". Returns {} (other kind, empty body), {kind + ".body": the
    // scrubbed body as compact JSON text} or {kind + ".body_omitted": "too_large" | "invalid_json"}.
    // Request bodies are scrubbed strictly: every sensitive key, "code" at every level.
    static QJsonObject capture(const QByteArray &body, const QString &kind);
};

// Reduction of addresses and backend paths for telemetry. Pure functions; any thread.
class TelemetryPrivacy
{
public:
    TelemetryPrivacy() = delete;

    // An outside http(s) address without user information, query, fragment or personal path
    // segments: {"url.full", "url.path"}, or {} when the address cannot be reported.
    static QJsonObject externalAddress(const QUrl &url);

    // The backend route template of a path or URL, every identifier replaced by ":id"
    // ("/digital-pet/api/v1/pets/:id/update"); "/digital-pet/api/unknown" outside the API.
    static QString apiRoute(const QString &route);
};
