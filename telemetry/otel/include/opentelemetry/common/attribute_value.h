#pragma once

#include <cstdint>
#include <variant>

#include "opentelemetry/nostd/string_view.h"

namespace opentelemetry::common {

// A borrowed attribute value as callers hand it to the API. Only scalar kinds are supported.
using AttributeValue =
    std::variant<bool, int32_t, int64_t, uint32_t, double, const char *, nostd::string_view, uint64_t>;

} // namespace opentelemetry::common
