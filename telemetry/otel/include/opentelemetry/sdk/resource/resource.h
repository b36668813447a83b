#pragma once

#include <string>

#include "opentelemetry/sdk/common/attribute_utils.h"

namespace opentelemetry::sdk::resource {

using ResourceAttributes = opentelemetry::sdk::common::AttributeMap;

// The entity that produces telemetry, described by attributes.
class Resource
{
public:
    // The SDK's own resource: service.name "unknown_service" and the telemetry.sdk.* attributes
    // naming this SDK.
    static Resource GetDefault();
    static Resource GetEmpty();
    // Default resource merged with the given attributes (the given ones win).
    static Resource Create(const ResourceAttributes &attributes, const std::string &schema_url = {});

    // A new resource with the attributes of both; on a clash the other resource wins.
    Resource Merge(const Resource &other) const;

    const ResourceAttributes &GetAttributes() const noexcept { return m_attributes; }
    const std::string &GetSchemaURL() const noexcept { return m_schemaUrl; }

private:
    Resource(ResourceAttributes attributes, std::string schemaUrl);

    ResourceAttributes m_attributes;
    std::string m_schemaUrl;
};

// Values this SDK reports about itself.
inline constexpr const char *kSdkName = "pawsel-otel";
inline constexpr const char *kSdkLanguage = "cpp";
inline constexpr const char *kSdkVersion = "0.1.0";

} // namespace opentelemetry::sdk::resource
