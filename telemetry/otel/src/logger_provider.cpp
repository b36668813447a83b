/*
 * Implements the SDK logger provider: one shared LoggerContext holds the processor, the resource
 * and the instrumentation scopes, and every logger handed out keeps that context alive through a
 * shared pointer. A logger asks the processor for a recordable, stamps it with the resource and
 * its scope, and emits it back to the same processor. Shutting down, from the provider or its
 * destructor, flips one flag in the context, after which every logger of it creates and emits
 * nothing.
 */
#include "opentelemetry/sdk/logs/logger_provider.h"
#include "opentelemetry/sdk/logs/logger_provider_factory.h"

#include <string>

#include "opentelemetry/sdk/instrumentationscope/instrumentation_scope.h"

namespace opentelemetry::sdk::logs {

// What every logger of one provider shares: the processor and the resource.
class LoggerContext
{
public:
    LoggerContext(std::unique_ptr<LogRecordProcessor> &&processor, const resource::Resource &resource)
        : m_processor(std::move(processor)), m_resource(resource)
    {
    }

    LogRecordProcessor *processor() const noexcept { return m_processor.get(); }
    const resource::Resource &resource() const noexcept { return m_resource; }
    bool isShutdown() const noexcept { return m_shutdown.load(); }

    bool shutdown(std::chrono::microseconds timeout) noexcept
    {
        // exchange lets the processor shut down at most once; later calls return true without
        // touching it, whatever the first result was.
        if (m_shutdown.exchange(true))
            return true;
        return m_processor ? m_processor->Shutdown(timeout) : true;
    }

    // Scopes live here rather than in their loggers: queued records point at them, and a logger
    // may be released before the provider exports what is still queued.
    std::mutex loggersMutex;
    std::vector<std::unique_ptr<instrumentationscope::InstrumentationScope>> scopes;
    // Loggers are cached by name through weak pointers so the cache does not keep them alive;
    // expired entries stay in the list.
    std::vector<std::pair<std::string, std::weak_ptr<opentelemetry::logs::Logger>>> loggers;

private:
    std::unique_ptr<LogRecordProcessor> m_processor;
    resource::Resource m_resource;
    std::atomic<bool> m_shutdown{false};
};

namespace {

class Logger final : public opentelemetry::logs::Logger
{
public:
    Logger(std::string name, const instrumentationscope::InstrumentationScope *scope,
           std::shared_ptr<LoggerContext> context)
        : m_name(std::move(name)), m_scope(scope), m_context(std::move(context))
    {
    }

    const nostd::string_view GetName() noexcept override { return m_name; }

    std::unique_ptr<opentelemetry::logs::LogRecord> CreateLogRecord() noexcept override
    {
        // A null record tells the caller to skip logging, both after shutdown and when no
        // processor was given.
        if (m_context->isShutdown() || !m_context->processor())
            return nullptr;
        std::unique_ptr<Recordable> record = m_context->processor()->MakeRecordable();
        if (!record)
            return nullptr;
        record->SetResource(m_context->resource());
        // m_scope points into the context's scopes, which this logger keeps alive through
        // m_context.
        record->SetInstrumentationScope(*m_scope);
        return record;
    }

    void EmitLogRecord(std::unique_ptr<opentelemetry::logs::LogRecord> &&record) noexcept override
    {
        if (!record)
            return;
        // Records come from CreateLogRecord, which only ever makes Recordables.
        std::unique_ptr<Recordable> recordable(static_cast<Recordable *>(record.release()));
        // The record is taken into recordable before this check so it is still freed when shutdown
        // came between creation and emission.
        if (m_context->isShutdown() || !m_context->processor())
            return;
        m_context->processor()->OnEmit(std::move(recordable));
    }

private:
    std::string m_name;
    const instrumentationscope::InstrumentationScope *m_scope;
    std::shared_ptr<LoggerContext> m_context;
};

} // namespace

LoggerProvider::LoggerProvider(std::unique_ptr<LogRecordProcessor> &&processor,
                               const resource::Resource &resource)
    : m_context(std::make_shared<LoggerContext>(std::move(processor), resource))
{
}

LoggerProvider::~LoggerProvider()
{
    Shutdown();
}

std::shared_ptr<opentelemetry::logs::Logger> LoggerProvider::GetLogger(nostd::string_view logger_name,
                                                                       nostd::string_view library_name,
                                                                       nostd::string_view library_version,
                                                                       nostd::string_view schema_url) noexcept
{
    // With no library name the scope is named after the logger.
    const std::string scopeName(library_name.empty() ? logger_name : library_name);
    std::lock_guard lock(m_context->loggersMutex);
    for (const auto &[name, weak] : m_context->loggers) {
        // The match is on the logger name alone, so a later call with the same name but another
        // library or version gets the first logger and its scope.
        if (name == logger_name) {
            if (auto logger = weak.lock())
                return logger;
        }
    }
    // A new scope is stored for each new logger, including one that replaces an expired cache
    // entry.
    m_context->scopes.push_back(std::make_unique<instrumentationscope::InstrumentationScope>(
        scopeName, std::string(library_version), std::string(schema_url)));
    auto logger = std::make_shared<Logger>(std::string(logger_name), m_context->scopes.back().get(), m_context);
    m_context->loggers.emplace_back(std::string(logger_name), logger);
    return logger;
}

const resource::Resource &LoggerProvider::GetResource() const noexcept
{
    return m_context->resource();
}

bool LoggerProvider::ForceFlush(std::chrono::microseconds timeout) noexcept
{
    // false when there is no processor; otherwise whatever the processor's flush returns.
    return m_context->processor() && m_context->processor()->ForceFlush(timeout);
}

bool LoggerProvider::Shutdown(std::chrono::microseconds timeout) noexcept
{
    return m_context->shutdown(timeout);
}

std::unique_ptr<LoggerProvider> LoggerProviderFactory::Create(std::unique_ptr<LogRecordProcessor> &&processor,
                                                              const resource::Resource &resource)
{
    return std::make_unique<LoggerProvider>(std::move(processor), resource);
}

} // namespace opentelemetry::sdk::logs
