/*
 * Supplies shared helpers for the logging SDK: severity names, conversion of borrowed attribute
 * values into owned ones, an insertion-ordered attribute list, and building and merging resources.
 * Recordables pass values through ToOwned so strings outlive the caller's buffers, then store them
 * in OrderedAttributes.
 */
#include "opentelemetry/logs/severity.h"
#include "opentelemetry/sdk/common/attribute_utils.h"
#include "opentelemetry/sdk/resource/resource.h"

namespace opentelemetry::logs {

const char *SeverityText(Severity severity) noexcept
{
    // Indexed by the numeric severity value; any index past the last entry, such as a cast
    // out-of-range integer, falls back to INVALID.
    static constexpr const char *names[] = {
        "INVALID", "TRACE",  "TRACE2", "TRACE3", "TRACE4", "DEBUG",  "DEBUG2", "DEBUG3", "DEBUG4",
        "INFO",    "INFO2",  "INFO3",  "INFO4",  "WARN",   "WARN2",  "WARN3",  "WARN4",  "ERROR",
        "ERROR2",  "ERROR3", "ERROR4", "FATAL",  "FATAL2", "FATAL3", "FATAL4",
    };
    const auto index = static_cast<unsigned>(severity);
    return index < std::size(names) ? names[index] : names[0];
}

} // namespace opentelemetry::logs

namespace opentelemetry::sdk::common {

OwnedAttributeValue ToOwned(const opentelemetry::common::AttributeValue &value)
{
    return std::visit(
        [](const auto &v) -> OwnedAttributeValue {
            using T = std::decay_t<decltype(v)>;
            // A null C string becomes an empty std::string instead of being read, a string view
            // becomes an owned string, and every other kind is returned as is.
            if constexpr (std::is_same_v<T, const char *>)
                return std::string(v ? v : "");
            else if constexpr (std::is_same_v<T, nostd::string_view>)
                return std::string(v);
            else
                return v;
        },
        value);
}

// The linear search keeps keys unique: an existing key gets the new value in its original
// position, and only a new key is appended.
void OrderedAttributes::Set(std::string key, OwnedAttributeValue value)
{
    for (auto &entry : m_entries) {
        if (entry.first == key) {
            entry.second = std::move(value);
            return;
        }
    }
    m_entries.emplace_back(std::move(key), std::move(value));
}

bool OrderedAttributes::Take(std::string_view key, OwnedAttributeValue *value)
{
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->first == key) {
            // A null value just erases the entry; when the key is absent, false is returned and
            // value is untouched.
            if (value)
                *value = std::move(it->second);
            m_entries.erase(it);
            return true;
        }
    }
    return false;
}

} // namespace opentelemetry::sdk::common

namespace opentelemetry::sdk::resource {

Resource::Resource(ResourceAttributes attributes, std::string schemaUrl)
    : m_attributes(std::move(attributes)), m_schemaUrl(std::move(schemaUrl))
{
}

Resource Resource::GetDefault()
{
    return Resource({{"service.name", std::string("unknown_service")},
                     {"telemetry.sdk.language", std::string(kSdkLanguage)},
                     {"telemetry.sdk.name", std::string(kSdkName)},
                     {"telemetry.sdk.version", std::string(kSdkVersion)}},
                    {});
}

Resource Resource::GetEmpty()
{
    return Resource({}, {});
}

Resource Resource::Create(const ResourceAttributes &attributes, const std::string &schema_url)
{
    // Defaults go first so caller attributes win, e.g. a caller service.name of checkout replaces
    // unknown_service.
    return GetDefault().Merge(Resource(attributes, schema_url));
}

Resource Resource::Merge(const Resource &other) const
{
    // Keys of other overwrite equal keys here; other's schema URL is used unless it is empty.
    ResourceAttributes merged = m_attributes;
    for (const auto &[key, value] : other.m_attributes)
        merged.insert_or_assign(key, value);
    return Resource(std::move(merged), other.m_schemaUrl.empty() ? m_schemaUrl : other.m_schemaUrl);
}

} // namespace opentelemetry::sdk::resource
