#pragma once

namespace opentelemetry::exporter::otlp {

enum class HttpRequestContentType { kJson, kBinary };

// How trace and span ids (bytes) are written in JSON.
enum class JsonBytesMappingKind { kHexId, kHex, kBase64 };

} // namespace opentelemetry::exporter::otlp
