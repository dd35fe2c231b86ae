#pragma once
// HTTP exchanges with libcurl, shared by the SOAP transport and the snapshot download: a 10-second
// limit on the whole exchange, redirects followed, certificate verification on, at most 10 MiB of
// body. Every HTTP status is a response, not an error.
//
// HttpConnection keeps one libcurl handle, and with it the kept-alive connection and the HTTP Digest
// state (the camera's nonce, the count of its uses), from one exchange to the next: a camera session
// holds one per lane. http_exchange is a one-off exchange on a fresh handle and connection.

#include <atomic>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace ostrivo::onvif {

inline constexpr std::size_t kMaxReplyBytes = 10 * 1024 * 1024;
inline constexpr long kExchangeTimeoutMs = 10'000;

struct HttpRequest {
    std::string url;
    bool post = false;
    std::string_view body;          // POST only
    std::vector<std::string> headers; // "Name: value"
    // HTTP Digest with these credentials, by libcurl: it answers the camera's challenge itself (an
    // unauthenticated first request, then the authenticated one, inside this one exchange).
    bool digest = false;
    std::string user, password;
};

struct HttpResponse {
    long status = 0;
    std::string body;
    std::vector<std::string> www_authenticate; // the challenges of the final response
};

struct HttpFailure {
    // False: the exchange never produced a response (address, name, connection, TLS, time limit before
    // the status line). True: a status arrived but the body could not be read whole.
    bool while_reading = false;
    std::string detail; // the client's own text
};

// Blocking; callable from any thread.
std::expected<HttpResponse, HttpFailure> http_exchange(const HttpRequest& request);

// One libcurl handle used for exchange after exchange. Not thread-safe: its owner runs one exchange
// at a time (a camera session's lane holds a mutex around it). The credentials are handed to libcurl
// for the exchange only and cleared from the handle after it.
class HttpConnection {
public:
    HttpConnection();
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // Blocking. Reuses the connection when the server kept it open; a Digest request answers with the
    // remembered challenge at once and asks for a new one only when the server calls it stale.
    std::expected<HttpResponse, HttpFailure> exchange(const HttpRequest& request);

private:
    void* easy_ = nullptr; // CURL*
};

// From now on every exchange in progress ends at once with a failure, and every new one fails
// without a request: the process is closing. Any thread; cannot be undone.
void abort_http_exchanges();

// Other limits for the exchanges this thread makes while the guard lives: an event pull waits at the
// camera longer than the usual 10 seconds, and is abandoned at once (a failure without a response)
// when `cancel` becomes true. Guards nest; the innermost holds. Only the creating thread.
class ExchangeLimits {
public:
    ExchangeLimits(long timeout_ms, const std::atomic<bool>* cancel = nullptr);
    ~ExchangeLimits();
    ExchangeLimits(const ExchangeLimits&) = delete;
    ExchangeLimits& operator=(const ExchangeLimits&) = delete;

    // The limits in force on this thread.
    static long timeout_ms();
    static const std::atomic<bool>* cancel();

private:
    long timeout_ms_;
    const std::atomic<bool>* cancel_;
    const ExchangeLimits* outer_;
};

} // namespace ostrivo::onvif
