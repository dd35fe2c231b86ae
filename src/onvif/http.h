#pragma once
// One HTTP exchange with libcurl, shared by the SOAP transport and the snapshot download: a fresh
// handle per call, no connection reuse, a 10-second limit on the whole exchange, redirects followed,
// certificate verification on, at most 10 MiB of body. Every HTTP status is a response, not an error.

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

} // namespace ostrivo::onvif
