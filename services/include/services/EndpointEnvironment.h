#pragma once

#include <QString>
#include <QUrl>

// Where the programs find the backend and the telemetry collector, read once at start-up from
// the environment. With nothing set, the built-in endpoints stay (their hosts never resolve,
// so the program works offline with the demo pet). Whole-program tests use these to reach the
// local fake backend:
//
//   HOVERKIN_BACKEND_URL    backend base URL, e.g. https://127.0.0.1:8443/digital-pet
//   HOVERKIN_TELEMETRY_URL  telemetry collector URL, e.g. https://127.0.0.1:8443/v1/logs
//   HOVERKIN_EXTRA_CA_FILE  PEM file of certificates trusted in addition to the system's
//
// Both programs call EndpointEnvironment::fromEnvironment() and installExtraCertificates() before
// their first request, then hand backendUrl to ApiClient::setBaseUrlOverride and telemetryUrl to
// the telemetry configuration's endpoint when they are valid.
struct EndpointEnvironment
{
    static constexpr const char *BackendUrlVariable = "HOVERKIN_BACKEND_URL";
    static constexpr const char *TelemetryUrlVariable = "HOVERKIN_TELEMETRY_URL";
    static constexpr const char *ExtraCaFileVariable = "HOVERKIN_EXTRA_CA_FILE";

    QUrl backendUrl;     // empty unless the variable holds an https URL with a host
    QUrl telemetryUrl;   // empty unless the variable holds an https URL with a host
    QString extraCaFile; // empty unless set

    static EndpointEnvironment fromEnvironment();

    // Adds the certificates of extraCaFile to the process's default TLS configuration, so every
    // network access manager created afterwards trusts them. True when nothing was asked for or
    // at least one certificate was added; otherwise false with the reason in *error.
    bool installExtraCertificates(QString *error = nullptr) const;
};
