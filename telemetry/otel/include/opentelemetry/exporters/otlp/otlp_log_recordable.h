/*
 * Holds the fields of one OTLP log record while the SDK fills it in and the exporter reads it
 * back. The Set* overrides store timestamps, severity, body and attributes by value, but keep only
 * pointers to the resource and scope, so those must outlive the record. The const getters expose
 * the stored fields to serialisation. Attributes keep the order they were set in, and a body is
 * tracked by a flag because its stored value alone cannot show whether SetBody was ever called.
 */
#pragma once

#include <string>

#include "opentelemetry/sdk/common/attribute_utils.h"
#include "opentelemetry/sdk/logs/recordable.h"

namespace opentelemetry::exporter::otlp {

// The record type of the OTLP exporters: the fields of one OTLP LogRecord.
class OtlpLogRecordable final : public opentelemetry::sdk::logs::Recordable
{
public:
    void SetTimestamp(opentelemetry::common::SystemTimestamp timestamp) noexcept override;
    void SetObservedTimestamp(opentelemetry::common::SystemTimestamp timestamp) noexcept override;
    void SetSeverity(opentelemetry::logs::Severity severity) noexcept override;
    void SetBody(const opentelemetry::common::AttributeValue &message) noexcept override;
    void SetAttribute(nostd::string_view key, const opentelemetry::common::AttributeValue &value) noexcept override;
    void SetResource(const opentelemetry::sdk::resource::Resource &resource) noexcept override;
    void SetInstrumentationScope(
        const opentelemetry::sdk::instrumentationscope::InstrumentationScope &scope) noexcept override;

    // Replaces the severity text derived from the severity number.
    void SetSeverityText(std::string text) noexcept;
    // Removes the first attribute with this key; true and its value when there was one.
    bool TakeAttribute(nostd::string_view key, opentelemetry::sdk::common::OwnedAttributeValue *value) noexcept;

    opentelemetry::common::SystemTimestamp timestamp() const noexcept { return m_timestamp; }
    opentelemetry::common::SystemTimestamp observedTimestamp() const noexcept { return m_observed; }
    opentelemetry::logs::Severity severity() const noexcept { return m_severity; }
    const std::string &severityText() const noexcept { return m_severityText; }
    // Check this before body(): without a SetBody call body() still returns a value, the variant's
    // default bool false.
    bool hasBody() const noexcept { return m_hasBody; }
    const opentelemetry::sdk::common::OwnedAttributeValue &body() const noexcept { return m_body; }
    const opentelemetry::sdk::common::OrderedAttributes &attributes() const noexcept { return m_attributes; }
    // Null until SetResource is called; the same holds for scope() and SetInstrumentationScope.
    const opentelemetry::sdk::resource::Resource *resource() const noexcept { return m_resource; }
    const opentelemetry::sdk::instrumentationscope::InstrumentationScope *scope() const noexcept { return m_scope; }

private:
    opentelemetry::common::SystemTimestamp m_timestamp;
    opentelemetry::common::SystemTimestamp m_observed;
    // Stays kInvalid, severity number 0, until SetSeverity is called.
    opentelemetry::logs::Severity m_severity = opentelemetry::logs::Severity::kInvalid;
    std::string m_severityText;
    // Separates a record with no body from one whose body really is bool false, which the default
    // m_body also holds.
    bool m_hasBody = false;
    opentelemetry::sdk::common::OwnedAttributeValue m_body;
    // Kept in set order; TakeAttribute removes only the first entry with a given key.
    opentelemetry::sdk::common::OrderedAttributes m_attributes;
    // Borrowed: the logger provider that set these must outlive the record.
    const opentelemetry::sdk::resource::Resource *m_resource = nullptr;
    const opentelemetry::sdk::instrumentationscope::InstrumentationScope *m_scope = nullptr;
};

} // namespace opentelemetry::exporter::otlp
