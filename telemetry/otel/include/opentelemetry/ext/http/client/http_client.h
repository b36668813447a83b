/*
 * Declares the abstract HTTP layer used by exporters. An HttpClient creates a Session for a URL,
 * the Session creates a Request to fill in (method, URI, headers, body, timeout, TLS, compression,
 * retries), and SendRequest starts it with an EventHandler that later gets either a Response or a
 * SessionState event. Every method is pure virtual or defaulted and noexcept, so implementations
 * report failure through return values and events rather than exceptions. Requests, sessions and
 * handlers are passed as shared_ptr, so ownership can be shared with the implementation while a
 * request is in flight.
 */
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "opentelemetry/nostd/string_view.h"

// The HTTP client interface through which exporters send their requests. An implementation
// decides how (and on which thread) a request reaches the network; outcomes are reported to the
// EventHandler given to Session::SendRequest.
namespace opentelemetry::ext::http::client {

enum class Method { Get, Post, Put, Options, Head, Patch, Delete };

// Mixes progress states (Created, Connecting, Connected, Sending, Response) with the ways a
// session can fail and Cancelled; OnEvent receives one of them together with a reason string.
enum class SessionState {
    CreateFailed,
    Created,
    Destroyed,
    Connecting,
    ConnectFailed,
    Connected,
    Sending,
    SendFailed,
    Response,
    SSLHandshakeFailed,
    TimedOut,
    NetworkError,
    ReadError,
    WriteError,
    Cancelled,
};

enum class Compression { kNone, kGzip };

using Byte = std::uint8_t;
using StatusCode = std::uint16_t;
using Body = std::vector<Byte>;
using SSLCertificate = std::vector<Byte>;

// TLS settings copied onto a request through SetSslOptions; the CA certificate, client key and
// client certificate can each be given as a file path or as the content itself.
struct HttpSslOptions
{
    bool use_ssl = false;
    bool ssl_insecure_skip_verify = false;
    std::string ssl_ca_cert_path;
    std::string ssl_ca_cert_string;
    std::string ssl_client_key_path;
    std::string ssl_client_key_string;
    std::string ssl_client_cert_path;
    std::string ssl_client_cert_string;
    std::string ssl_min_tls;
    std::string ssl_max_tls;
    std::string ssl_cipher;
    std::string ssl_cipher_suite;
};

// Every field defaults to zero; the exporter options carry their own retry values separately.
struct RetryPolicy
{
    std::uint32_t max_attempts = 0;
    std::chrono::duration<float> initial_backoff{0.0f};
    std::chrono::duration<float> max_backoff{0.0f};
    float backoff_multiplier = 0.0f;
};

// Obtained from Session::CreateRequest and filled in before Session::SendRequest is called.
class Request
{
public:
    virtual ~Request() = default;

    virtual void SetMethod(Method method) noexcept = 0;
    virtual void SetUri(nostd::string_view uri) noexcept = 0;
    virtual void SetSslOptions(const HttpSslOptions &options) noexcept = 0;
    // Takes the bytes over; the caller's vector may be left empty.
    virtual void SetBody(Body &body) noexcept = 0;
    virtual void AddHeader(nostd::string_view name, nostd::string_view value) noexcept = 0;
    virtual void ReplaceHeader(nostd::string_view name, nostd::string_view value) noexcept = 0;
    // Takes whole milliseconds, while the exporter options hold their timeout as a system_clock
    // duration.
    virtual void SetTimeoutMs(std::chrono::milliseconds timeout) noexcept = 0;
    virtual void SetCompression(const Compression &compression) noexcept = 0;
    virtual void EnableLogging(bool enabled) noexcept = 0;
    virtual void SetRetryPolicy(const RetryPolicy &policy) noexcept = 0;
};

// Reaches the handler through EventHandler::OnResponse; its status code is what the exporter tests
// for 2xx.
class Response
{
public:
    virtual ~Response() = default;

    virtual const Body &GetBody() const noexcept = 0;
    virtual bool ForEachHeader(
        const std::function<bool(nostd::string_view name, nostd::string_view value)> &callable) const noexcept = 0;
    virtual bool ForEachHeader(
        const nostd::string_view &name,
        const std::function<bool(nostd::string_view name, nostd::string_view value)> &callable) const noexcept = 0;
    virtual StatusCode GetStatusCode() const noexcept = 0;
};

// Receives the outcome of one request: OnResponse, or OnEvent with a failure or Cancelled.
class EventHandler
{
public:
    virtual ~EventHandler() = default;

    virtual void OnResponse(Response &response) noexcept = 0;
    virtual void OnEvent(SessionState state, nostd::string_view reason) noexcept = 0;
    // Has an empty default body, so a handler only has to implement OnResponse and OnEvent.
    virtual void OnConnecting(const SSLCertificate &) noexcept {}
};

// CreateRequest gives the request to fill in, SendRequest starts it with the handler that will get
// its outcome, and CancelSession aborts it, which reaches the handler as Cancelled.
class Session
{
public:
    virtual ~Session() = default;

    virtual std::shared_ptr<Request> CreateRequest() noexcept = 0;
    virtual void SendRequest(std::shared_ptr<EventHandler> handler) noexcept = 0;
    virtual bool IsSessionActive() noexcept = 0;
    virtual bool CancelSession() noexcept = 0;
    virtual bool FinishSession() noexcept = 0;
};

// CreateSession takes the full URL; CancelAllSessions and FinishAllSessions are the client-wide
// counterparts of the per-session calls.
class HttpClient
{
public:
    virtual ~HttpClient() = default;

    virtual std::shared_ptr<Session> CreateSession(nostd::string_view url) noexcept = 0;
    virtual bool CancelAllSessions() noexcept = 0;
    virtual bool FinishAllSessions() noexcept = 0;
    virtual void SetMaxSessionsPerConnection(std::size_t max_requests_per_connection) noexcept = 0;
};

} // namespace opentelemetry::ext::http::client
