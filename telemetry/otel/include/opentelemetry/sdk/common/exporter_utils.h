/*
 * Outcome of one export: kSuccess is zero, and every failure kind is nonzero.
 */
#pragma once

namespace opentelemetry::sdk::common {

enum class ExportResult {
    kSuccess = 0,
    kFailure,
    kFailureFull,
    kFailureInvalidArgument,
};

} // namespace opentelemetry::sdk::common
