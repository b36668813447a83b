/*
 * Name, version and schema URL of an instrumentation scope. They are moved in at construction and
 * afterwards read only through the const getters, so a scope never changes.
 */
#pragma once

#include <string>

namespace opentelemetry::sdk::instrumentationscope {

// Name and version of the code that emits records.
class InstrumentationScope
{
public:
    // Version and schema URL default to empty strings.
    InstrumentationScope(std::string name, std::string version = {}, std::string schemaUrl = {})
        : m_name(std::move(name)), m_version(std::move(version)), m_schemaUrl(std::move(schemaUrl))
    {
    }

    const std::string &GetName() const noexcept { return m_name; }
    const std::string &GetVersion() const noexcept { return m_version; }
    const std::string &GetSchemaURL() const noexcept { return m_schemaUrl; }

private:
    std::string m_name;
    std::string m_version;
    std::string m_schemaUrl;
};

} // namespace opentelemetry::sdk::instrumentationscope
