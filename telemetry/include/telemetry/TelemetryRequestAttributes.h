#pragma once

#include <QNetworkRequest>

// User attributes of QNetworkRequest with which requests are marked for telemetry.
//
// TelemetryExportRequestAttribute: true on the telemetry exporter's own requests; such requests
// are never tagged, captured or observed.
// TelemetryContextAttribute: the identity object of the request (a QJsonObject in a QVariant),
// from TelemetryContext::forRequest.
// TelemetryBodyCaptureAttribute: the scrubbed capture of the request body (a QJsonObject in a
// QVariant), or {"request.body_omitted": reason}.
inline constexpr QNetworkRequest::Attribute TelemetryExportRequestAttribute =
    static_cast<QNetworkRequest::Attribute>(QNetworkRequest::User + 49);
inline constexpr QNetworkRequest::Attribute TelemetryContextAttribute =
    static_cast<QNetworkRequest::Attribute>(QNetworkRequest::User + 50);
inline constexpr QNetworkRequest::Attribute TelemetryBodyCaptureAttribute =
    static_cast<QNetworkRequest::Attribute>(QNetworkRequest::User + 51);
