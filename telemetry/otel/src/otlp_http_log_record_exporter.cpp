/*
 * Encodes batches of log recordables as the JSON form of an OTLP logs export request and posts
 * them over HTTP. OtlpLogRecordable collects timestamps, severity, body and attributes, holding
 * the resource and scope only by pointer, so both must outlive the export. SerializeJson groups
 * records by those pointers and writes the text through the append helpers; Export builds one POST
 * request from the options and blocks on a ResultHandler until the first outcome or the timeout.
 * Only JSON with JSON field names is encoded, and Shutdown just refuses later exports.
 */
#include "opentelemetry/exporters/otlp/otlp_http_log_record_exporter.h"
#include "opentelemetry/exporters/otlp/otlp_http_log_record_exporter_factory.h"
#include "opentelemetry/exporters/otlp/otlp_log_recordable.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>

namespace opentelemetry::exporter::otlp {

namespace client = opentelemetry::ext::http::client;
using opentelemetry::sdk::common::ExportResult;
using opentelemetry::sdk::common::OwnedAttributeValue;

// ---- recordable -----------------------------------------------------------------------------

void OtlpLogRecordable::SetTimestamp(opentelemetry::common::SystemTimestamp timestamp) noexcept
{
    m_timestamp = timestamp;
}

void OtlpLogRecordable::SetObservedTimestamp(opentelemetry::common::SystemTimestamp timestamp) noexcept
{
    m_observed = timestamp;
}

void OtlpLogRecordable::SetSeverity(opentelemetry::logs::Severity severity) noexcept
{
    m_severity = severity;
    // A severity also overwrites any text set before; call SetSeverityText afterwards to keep
    // custom text.
    m_severityText = opentelemetry::logs::SeverityText(severity);
}

void OtlpLogRecordable::SetBody(const opentelemetry::common::AttributeValue &message) noexcept
{
    // m_hasBody lets a body that is empty or false still be encoded, since the value alone cannot
    // tell set from unset.
    m_body = opentelemetry::sdk::common::ToOwned(message);
    m_hasBody = true;
}

void OtlpLogRecordable::SetAttribute(nostd::string_view key,
                                     const opentelemetry::common::AttributeValue &value) noexcept
{
    // Setting one key twice leaves a single entry holding the latest value.
    m_attributes.Set(std::string(key), opentelemetry::sdk::common::ToOwned(value));
}

void OtlpLogRecordable::SetResource(const opentelemetry::sdk::resource::Resource &resource) noexcept
{
    // Only the address is kept; records sharing a resource share this pointer, which SerializeJson
    // groups on.
    m_resource = &resource;
}

void OtlpLogRecordable::SetInstrumentationScope(
    const opentelemetry::sdk::instrumentationscope::InstrumentationScope &scope) noexcept
{
    m_scope = &scope;
}

void OtlpLogRecordable::SetSeverityText(std::string text) noexcept
{
    m_severityText = std::move(text);
}

bool OtlpLogRecordable::TakeAttribute(nostd::string_view key, OwnedAttributeValue *value) noexcept
{
    // Removes the attribute so it is not encoded; value may be null to just discard it.
    return m_attributes.Take(key, value);
}

// ---- JSON encoding (protobuf JSON mapping of ExportLogsServiceRequest) ------------------------

namespace {

// Appends text as a JSON string. Bytes that are not valid UTF-8 become U+FFFD, so the body is
// always valid JSON for the collector.
void appendString(std::string &out, std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const auto *end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += "\\u00";
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 15]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
            }
            ++p;
            continue;
        }
        // The lead byte gives the length and its payload bits; a stray continuation byte or a lead
        // byte of 0xf8 or above leaves length at 0 and is replaced.
        int length = 0;
        std::uint32_t cp = 0;
        if ((c & 0xe0) == 0xc0) { length = 2; cp = c & 0x1f; }
        else if ((c & 0xf0) == 0xe0) { length = 3; cp = c & 0x0f; }
        else if ((c & 0xf8) == 0xf0) { length = 4; cp = c & 0x07; }
        // A sequence cut off by the end of the text is invalid.
        bool valid = length > 0 && end - p >= length;
        for (int i = 1; valid && i < length; ++i) {
            if ((p[i] & 0xc0) != 0x80)
                valid = false;
            else
                cp = (cp << 6) | (p[i] & 0x3f);
        }
        if (valid) {
            // Rejects overlong forms, values past U+10FFFF and surrogates. For bytes 0xc0 0x80, cp
            // is 0, below the two-byte minimum of 0x80, so the lead is replaced, and the lone 0x80
            // is then replaced on its own: two U+FFFD.
            static constexpr std::uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
            valid = cp >= minimum[length] && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff);
        }
        if (valid) {
            out.append(reinterpret_cast<const char *>(p), static_cast<std::size_t>(length));
            p += length;
        } else {
            out += "\xef\xbf\xbd";
            // Stepping one byte lets a valid sequence that starts right after a bad lead byte
            // still be kept.
            ++p;
        }
    }
    out.push_back('"');
}

// quoted writes the integer as a JSON string, as the protobuf JSON mapping does for 64-bit
// integers; severityNumber passes false to stay a bare number.
void appendInt(std::string &out, long long value, bool quoted)
{
    char buffer[32];
    // 32 characters hold any long long in decimal, so to_chars has room for every value.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (quoted)
        out.push_back('"');
    out.append(buffer, result.ptr);
    if (quoted)
        out.push_back('"');
}

// Used for nanosecond timestamps, which are always quoted.
void appendUnsigned(std::string &out, unsigned long long value)
{
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.push_back('"');
    out.append(buffer, result.ptr);
    out.push_back('"');
}

void appendDouble(std::string &out, double value)
{
    // JSON has no literal for NaN or infinities, so they go out as the strings the protobuf
    // mapping accepts; finite values use the shortest round-trip form of to_chars.
    if (std::isnan(value)) {
        out += "\"NaN\"";
    } else if (std::isinf(value)) {
        out += value > 0 ? "\"Infinity\"" : "\"-Infinity\"";
    } else {
        char buffer[64];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        out.append(buffer, result.ptr);
    }
}

void appendAnyValue(std::string &out, const OwnedAttributeValue &value)
{
    std::visit(
        [&](const auto &v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) {
                out += v ? "{\"boolValue\":true}" : "{\"boolValue\":false}";
            } else if constexpr (std::is_same_v<T, std::string>) {
                out += "{\"stringValue\":";
                appendString(out, v);
                out += "}";
            } else if constexpr (std::is_same_v<T, double>) {
                out += "{\"doubleValue\":";
                appendDouble(out, v);
                out += "}";
            } else if constexpr (std::is_same_v<T, std::uint64_t>) {
                // AnyValue has no unsigned kind: values beyond int64 travel as doubles.
                if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                    out += "{\"intValue\":";
                    appendInt(out, static_cast<long long>(v), true);
                    out += "}";
                } else {
                    // As a double, a value such as 2^63 + 1 is rounded and loses its low digits.
                    out += "{\"doubleValue\":";
                    appendDouble(out, static_cast<double>(v));
                    out += "}";
                }
            } else {
                // Every other kind is cast to long long and sent as a quoted intValue.
                out += "{\"intValue\":";
                appendInt(out, static_cast<long long>(v), true);
                out += "}";
            }
        },
        value);
}

template <class Range>
void appendAttributes(std::string &out, const Range &attributes)
{
    // Writes the attributes key with its array, so callers add only a separating comma; an empty
    // range gives an empty array.
    out += "\"attributes\":[";
    bool first = true;
    for (const auto &[key, value] : attributes) {
        if (!first)
            out.push_back(',');
        first = false;
        out += "{\"key\":";
        appendString(out, key);
        out += ",\"value\":";
        appendAnyValue(out, value);
        out += "}";
    }
    out += "]";
}

void appendRecord(std::string &out, const OtlpLogRecordable &record)
{
    out.push_back('{');
    bool first = true;
    // field writes the separating comma and the quoted key; unset parts are skipped, so a record
    // with nothing set encodes as {}.
    const auto field = [&](const char *name) {
        if (!first)
            out.push_back(',');
        first = false;
        out.push_back('"');
        out += name;
        out += "\":";
    };
    // A zero timestamp counts as unset and is left out.
    if (record.timestamp().time_since_epoch().count() != 0) {
        field("timeUnixNano");
        appendUnsigned(out, static_cast<unsigned long long>(record.timestamp().time_since_epoch().count()));
    }
    if (record.observedTimestamp().time_since_epoch().count() != 0) {
        field("observedTimeUnixNano");
        appendUnsigned(out, static_cast<unsigned long long>(record.observedTimestamp().time_since_epoch().count()));
    }
    if (record.severity() != opentelemetry::logs::Severity::kInvalid) {
        field("severityNumber");
        appendInt(out, static_cast<int>(record.severity()), false);
    }
    if (!record.severityText().empty()) {
        field("severityText");
        appendString(out, record.severityText());
    }
    if (record.hasBody()) {
        field("body");
        appendAnyValue(out, record.body());
    }
    if (!record.attributes().entries().empty()) {
        // The comma is handled here because appendAttributes writes its own key instead of going
        // through field.
        if (!first)
            out.push_back(',');
        first = false;
        appendAttributes(out, record.attributes().entries());
    }
    out.push_back('}');
}

std::string uriPathOf(const std::string &url)
{
    const auto scheme = url.find("://");
    const auto hostStart = scheme == std::string::npos ? 0 : scheme + 3;
    const auto slash = url.find_first_of("/?#", hostStart);
    if (slash == std::string::npos || url[slash] != '/')
        return "/";
    const auto end = url.find('#', slash);
    return url.substr(slash, end == std::string::npos ? std::string::npos : end - slash);
}

// Waits for the one outcome of a request.
class ResultHandler final : public client::EventHandler
{
public:
    void OnResponse(client::Response &response) noexcept override
    {
        const auto status = response.GetStatusCode();
        // Only 2xx statuses count as success; redirects and error statuses fail.
        finish(status >= 200 && status < 300 ? ExportResult::kSuccess : ExportResult::kFailure);
    }

    void OnEvent(client::SessionState state, nostd::string_view) noexcept override
    {
        // Only terminal failure states finish the wait; other states are ignored.
        switch (state) {
        case client::SessionState::CreateFailed:
        case client::SessionState::ConnectFailed:
        case client::SessionState::SendFailed:
        case client::SessionState::SSLHandshakeFailed:
        case client::SessionState::TimedOut:
        case client::SessionState::NetworkError:
        case client::SessionState::ReadError:
        case client::SessionState::WriteError:
        case client::SessionState::Cancelled:
            finish(ExportResult::kFailure);
            break;
        default:
            break;
        }
    }

    // kFailure when no outcome arrived in time.
    ExportResult wait(std::chrono::system_clock::duration timeout)
    {
        std::unique_lock lock(m_mutex);
        // The predicate covers spurious wakeups and an outcome that arrived before wait was
        // called.
        if (!m_done.wait_for(lock, timeout, [&] { return m_finished; }))
            return ExportResult::kFailure;
        return m_result;
    }

private:
    void finish(ExportResult result)
    {
        {
            std::lock_guard lock(m_mutex);
            // The first outcome wins; any later response or failure event changes nothing.
            if (m_finished)
                return;
            m_finished = true;
            m_result = result;
        }
        // Notifying after the lock is released lets the waiter take the mutex at once.
        m_done.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    ExportResult m_result = ExportResult::kFailure;
};

} // namespace

std::string OtlpHttpLogRecordExporter::SerializeJson(
    const nostd::span<std::unique_ptr<opentelemetry::sdk::logs::Recordable>> &records)
{
    // Group the records by resource, then by scope, keeping the order of first appearance.
    using Scope = opentelemetry::sdk::instrumentationscope::InstrumentationScope;
    using Resource = opentelemetry::sdk::resource::Resource;
    // Groups hold raw pointers to the records and to their resources and scopes, so they are valid
    // only while the span's recordables live.
    struct ScopeGroup { const Scope *scope; std::vector<const OtlpLogRecordable *> records; };
    struct ResourceGroup { const Resource *resource; std::vector<ScopeGroup> scopes; };
    std::vector<ResourceGroup> groups;
    for (const auto &recordable : records) {
        // Recordables of other types are skipped; if none remain the output is an empty
        // resourceLogs array.
        const auto *record = dynamic_cast<const OtlpLogRecordable *>(recordable.get());
        if (!record)
            continue;
        // Groups match by pointer identity with linear searches, so two equal resources at
        // different addresses form two groups.
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const ResourceGroup &g) { return g.resource == record->resource(); });
        if (group == groups.end())
            group = groups.insert(groups.end(), ResourceGroup{record->resource(), {}});
        auto scope = std::find_if(group->scopes.begin(), group->scopes.end(),
                                  [&](const ScopeGroup &g) { return g.scope == record->scope(); });
        if (scope == group->scopes.end())
            scope = group->scopes.insert(group->scopes.end(), ScopeGroup{record->scope(), {}});
        scope->records.push_back(record);
    }

    std::string out = "{\"resourceLogs\":[";
    for (std::size_t r = 0; r < groups.size(); ++r) {
        if (r)
            out.push_back(',');
        out.push_back('{');
        // A null resource leaves the resource object out entirely, as a null scope does for the
        // scope object.
        if (const Resource *resource = groups[r].resource) {
            out += "\"resource\":{";
            appendAttributes(out, resource->GetAttributes());
            out += "},";
        }
        out += "\"scopeLogs\":[";
        for (std::size_t s = 0; s < groups[r].scopes.size(); ++s) {
            const ScopeGroup &group = groups[r].scopes[s];
            if (s)
                out.push_back(',');
            out.push_back('{');
            if (group.scope) {
                out += "\"scope\":{";
                bool any = false;
                // Empty name or version is left out; with both empty the scope object is written
                // as {}.
                if (!group.scope->GetName().empty()) {
                    out += "\"name\":";
                    appendString(out, group.scope->GetName());
                    any = true;
                }
                if (!group.scope->GetVersion().empty()) {
                    out += any ? ",\"version\":" : "\"version\":";
                    appendString(out, group.scope->GetVersion());
                }
                out += "},";
            }
            out += "\"logRecords\":[";
            for (std::size_t i = 0; i < group.records.size(); ++i) {
                if (i)
                    out.push_back(',');
                appendRecord(out, *group.records[i]);
            }
            out += "]";
            // The scope's schema URL goes on its scopeLogs entry, and the resource's on the
            // resourceLogs entry below.
            if (group.scope && !group.scope->GetSchemaURL().empty()) {
                out += ",\"schemaUrl\":";
                appendString(out, group.scope->GetSchemaURL());
            }
            out += "}";
        }
        out += "]";
        if (groups[r].resource && !groups[r].resource->GetSchemaURL().empty()) {
            out += ",\"schemaUrl\":";
            appendString(out, groups[r].resource->GetSchemaURL());
        }
        out += "}";
    }
    out += "]}";
    return out;
}

// ---- exporter -------------------------------------------------------------------------------

OtlpHttpLogRecordExporter::OtlpHttpLogRecordExporter(const OtlpHttpLogRecordExporterOptions &options,
                                                     std::shared_ptr<client::HttpClient> httpClient)
    : m_options(options), m_http(std::move(httpClient)), m_uriPath(uriPathOf(options.url))
{
}

std::unique_ptr<opentelemetry::sdk::logs::Recordable> OtlpHttpLogRecordExporter::MakeRecordable() noexcept
{
    return std::make_unique<OtlpLogRecordable>();
}

ExportResult OtlpHttpLogRecordExporter::Export(
    const nostd::span<std::unique_ptr<opentelemetry::sdk::logs::Recordable>> &records) noexcept
{
    // After Shutdown or without an HTTP client nothing is sent.
    if (m_shutdown.load() || !m_http)
        return ExportResult::kFailure;
    // An empty batch succeeds before the format check, so it never fails for unsupported options.
    if (records.empty())
        return ExportResult::kSuccess;
    // Protobuf content or original field names fail every non-empty export.
    if (m_options.content_type != HttpRequestContentType::kJson || !m_options.use_json_name)
        return ExportResult::kFailure;

    const std::string json = SerializeJson(records);
    client::Body body(json.begin(), json.end());

    std::shared_ptr<client::Session> session = m_http->CreateSession(m_options.url);
    if (!session)
        return ExportResult::kFailure;
    std::shared_ptr<client::Request> request = session->CreateRequest();
    if (!request)
        return ExportResult::kFailure;
    request->SetMethod(client::Method::Post);
    // The request gets only the path and query taken from options.url in the constructor; the
    // session was created from the full URL.
    request->SetUri(m_uriPath);
    request->SetSslOptions(m_options.ssl_options);
    request->SetBody(body);
    request->AddHeader("Content-Type", "application/json");
    for (const auto &[name, value] : m_options.http_headers)
        request->AddHeader(name, value);
    request->SetTimeoutMs(std::chrono::duration_cast<std::chrono::milliseconds>(m_options.timeout));
    // Only the exact string gzip turns compression on; any other value sends the body
    // uncompressed.
    request->SetCompression(m_options.compression == "gzip" ? client::Compression::kGzip
                                                             : client::Compression::kNone);
    request->EnableLogging(m_options.console_debug);
    client::RetryPolicy retry;
    retry.max_attempts = m_options.retry_policy_max_attempts;
    retry.initial_backoff = m_options.retry_policy_initial_backoff;
    retry.max_backoff = m_options.retry_policy_max_backoff;
    retry.backoff_multiplier = m_options.retry_policy_backoff_multiplier;
    request->SetRetryPolicy(retry);

    auto handler = std::make_shared<ResultHandler>();
    session->SendRequest(handler);
    // The same timeout bounds the request and this wait; a reply arriving after it no longer
    // changes the returned failure.
    return handler->wait(m_options.timeout);
}

bool OtlpHttpLogRecordExporter::ForceFlush(std::chrono::microseconds) noexcept
{
    // Nothing is buffered here, so success is reported without any work.
    return true;
}

bool OtlpHttpLogRecordExporter::Shutdown(std::chrono::microseconds) noexcept
{
    // Only refuses later exports; an Export already waiting runs to its end.
    m_shutdown.store(true);
    return true;
}

std::unique_ptr<opentelemetry::sdk::logs::LogRecordExporter>
OtlpHttpLogRecordExporterFactory::Create(const OtlpHttpLogRecordExporterOptions &options,
                                         std::shared_ptr<client::HttpClient> httpClient)
{
    return std::make_unique<OtlpHttpLogRecordExporter>(options, std::move(httpClient));
}

} // namespace opentelemetry::exporter::otlp
