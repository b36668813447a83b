#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "opentelemetry/common/attribute_value.h"

namespace opentelemetry::sdk::common {

// An attribute value owned by the SDK (strings copied).
using OwnedAttributeValue = std::variant<bool, int32_t, uint32_t, int64_t, double, std::string, uint64_t>;

// Copies a borrowed value; a null C string becomes the empty string.
OwnedAttributeValue ToOwned(const opentelemetry::common::AttributeValue &value);

// Attributes keyed by name, kept in key order so that output is deterministic.
using AttributeMap = std::map<std::string, OwnedAttributeValue, std::less<>>;

// Attributes in the order they were set; setting a key again replaces its value in place.
class OrderedAttributes
{
public:
    void Set(std::string key, OwnedAttributeValue value);
    // Removes the first entry with this key and returns its value, if there was one.
    bool Take(std::string_view key, OwnedAttributeValue *value);
    const std::vector<std::pair<std::string, OwnedAttributeValue>> &entries() const noexcept { return m_entries; }

private:
    std::vector<std::pair<std::string, OwnedAttributeValue>> m_entries;
};

} // namespace opentelemetry::sdk::common
