#pragma once

#include <cstdint>

namespace opentelemetry::logs {

// Log severities; the numeric values are the OTLP severity numbers.
enum class Severity : uint8_t {
    kInvalid = 0,
    kTrace = 1, kTrace2, kTrace3, kTrace4,
    kDebug = 5, kDebug2, kDebug3, kDebug4,
    kInfo = 9, kInfo2, kInfo3, kInfo4,
    kWarn = 13, kWarn2, kWarn3, kWarn4,
    kError = 17, kError2, kError3, kError4,
    kFatal = 21, kFatal2, kFatal3, kFatal4,
};

// Short name of a severity as the SDK writes it when nobody chose a text ("INFO", "WARN2", ...).
const char *SeverityText(Severity severity) noexcept;

} // namespace opentelemetry::logs
