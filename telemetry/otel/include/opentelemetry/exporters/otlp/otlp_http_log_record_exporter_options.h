#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "opentelemetry/exporters/otlp/otlp_http.h"
#include "opentelemetry/ext/http/client/http_client.h"

namespace opentelemetry::exporter::otlp {

// Options of the OTLP/HTTP log record exporter. Default-initialised options read no environment
// variables. Only the JSON encoding is implemented: kBinary makes every export fail.
struct OtlpHttpLogRecordExporterOptions
{
    std::string url = "http://localhost:4318/v1/logs";
    HttpRequestContentType content_type = HttpRequestContentType::kJson;
    JsonBytesMappingKind json_bytes_mapping = JsonBytesMappingKind::kHexId;
    // lowerCamelCase JSON names; protobuf field names are not supported (exports fail).
    bool use_json_name = true;
    bool console_debug = false;
    std::chrono::system_clock::duration timeout = std::chrono::seconds(10);
    std::multimap<std::string, std::string> http_headers;
    ext::http::client::HttpSslOptions ssl_options;
    std::string compression = "none";
    std::uint32_t retry_policy_max_attempts = 5;
    std::chrono::duration<float> retry_policy_initial_backoff{1.0f};
    std::chrono::duration<float> retry_policy_max_backoff{5.0f};
    float retry_policy_backoff_multiplier = 1.5f;
};

} // namespace opentelemetry::exporter::otlp
