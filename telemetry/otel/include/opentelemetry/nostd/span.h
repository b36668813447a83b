/*
 * nostd::span is std::span, with dynamic extent by default.
 */
#pragma once

#include <cstddef>
#include <span>

namespace opentelemetry::nostd {
template <class T, std::size_t Extent = std::dynamic_extent>
using span = std::span<T, Extent>;
} // namespace opentelemetry::nostd
