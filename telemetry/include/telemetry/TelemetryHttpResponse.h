/*
 * Holds an export's HTTP status, and an initially empty body that the client fills through the
 * public field. Header queries find nothing.
 */
#pragma once

#include "opentelemetry/ext/http/client/http_client.h"

// A finished export as the exporter reads it: the HTTP status and a body, without headers.
class TelemetryHttpResponse final : public opentelemetry::ext::http::client::Response
{
public:
    explicit TelemetryHttpResponse(opentelemetry::ext::http::client::StatusCode status) : statusCode(status) {}

    const opentelemetry::ext::http::client::Body &GetBody() const noexcept override { return body; }
    bool ForEachHeader(const std::function<bool(opentelemetry::nostd::string_view,
                                                opentelemetry::nostd::string_view)> &) const noexcept override
    {
        // No headers are stored, so the callback is never called and the iteration reports that it
        // completed.
        return true;
    }
    bool ForEachHeader(const opentelemetry::nostd::string_view &,
                       const std::function<bool(opentelemetry::nostd::string_view,
                                                opentelemetry::nostd::string_view)> &) const noexcept override
    {
        // Name lookups likewise find nothing, and still report that they completed.
        return true;
    }
    opentelemetry::ext::http::client::StatusCode GetStatusCode() const noexcept override { return statusCode; }

    opentelemetry::ext::http::client::StatusCode statusCode;
    opentelemetry::ext::http::client::Body body;
};
