#pragma once

#include <string_view>

namespace opentelemetry::nostd {
using std::string_view;
} // namespace opentelemetry::nostd
