#include "onvif/http.h"

#include <curl/curl.h>
#include <glib.h>

#include <cstring>

#include <atomic>
#include <memory>
#include <mutex>

namespace ostrivo::onvif {
namespace {

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
    std::string body;
    bool too_large = false;
};

size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    if (sink->body.size() + n > kMaxReplyBytes) {
        sink->too_large = true;
        return CURL_WRITEFUNC_ERROR;
    }
    sink->body.append(data, n);
    return n;
}

// Header lines of every response of the exchange (redirects, Digest rounds); a status line starts a
// new response, so what is left at the end are the final response's challenges.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* challenges = static_cast<std::vector<std::string>*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) challenges->clear();
    constexpr std::string_view kName = "www-authenticate:";
    if (line.size() > kName.size() && g_ascii_strncasecmp(line.data(), kName.data(), kName.size()) == 0) {
        std::string value(line.substr(kName.size()));
        g_strstrip(value.data());
        value.resize(std::strlen(value.c_str()));
        challenges->push_back(std::move(value));
    }
    return n;
}

struct EasyFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

std::atomic<bool> closing{false};

thread_local const ExchangeLimits* current_limits = nullptr;

// Ends a transfer under way once the process is closing, or its thread's limits cancel it. libcurl
// asks about once a second, and at every chunk of data.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* cancel = static_cast<const std::atomic<bool>*>(user);
    return closing.load() || (cancel && cancel->load()) ? 1 : 0;
}

// Every option is set for every exchange: a reused handle keeps what the last one set. curl_easy_reset
// is not used, as it would also forget the Digest state.
std::expected<HttpResponse, HttpFailure> perform(CURL* c, const HttpRequest& request, bool reuse) {
    if (closing.load()) return std::unexpected(HttpFailure{false, "the program is closing"});
    auto* cancel = ExchangeLimits::cancel();
    if (cancel && cancel->load()) return std::unexpected(HttpFailure{false, "cancelled"});
    std::unique_ptr<curl_slist, ListFree> headers;
    for (const auto& h : request.headers) {
        curl_slist* grown = curl_slist_append(headers.get(), h.c_str());
        if (!grown) return std::unexpected(HttpFailure{false, "out of memory"});
        (void)headers.release();
        headers.reset(grown);
    }
    // A body of more than 1 MiB would otherwise make libcurl ask for "100-continue" first.
    if (request.post) {
        curl_slist* grown = curl_slist_append(headers.get(), "Expect:");
        if (grown) {
            (void)headers.release();
            headers.reset(grown);
        }
    }

    Sink sink;
    std::vector<std::string> challenges;
    char error_text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L); // worker threads: no SIGALRM for name resolution
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, ExchangeLimits::timeout_ms());
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    // A camera may redirect us, but only to another web address, never to a local file or another
    // protocol.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, reuse ? 0L : 1L);
    curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, reuse ? 0L : 1L);
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxReplyBytes));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Ostrivo");
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &challenges);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, cancel);
    if (request.digest) {
        curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_DIGEST);
        curl_easy_setopt(c, CURLOPT_USERNAME, request.user.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, request.password.c_str());
    } else {
        curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(c, CURLOPT_USERNAME, nullptr);
        curl_easy_setopt(c, CURLOPT_PASSWORD, nullptr);
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    if (request.post) {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }

    CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // Nothing of this exchange stays in a handle that outlives it: not the password, not a pointer
    // to these locals.
    curl_easy_setopt(c, CURLOPT_PASSWORD, nullptr);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, nullptr);
    if (request.post) curl_easy_setopt(c, CURLOPT_POSTFIELDS, nullptr);
    if (rc != CURLE_OK) {
        std::string detail = error_text[0] ? error_text : curl_easy_strerror(rc);
        if (sink.too_large || rc == CURLE_FILESIZE_EXCEEDED) detail = "response body larger than 10 MiB";
        return std::unexpected(HttpFailure{status != 0, std::move(detail)});
    }
    return HttpResponse{status, std::move(sink.body), std::move(challenges)};
}

} // namespace

ExchangeLimits::ExchangeLimits(long timeout_ms, const std::atomic<bool>* cancel)
    : timeout_ms_(timeout_ms), cancel_(cancel), outer_(current_limits) {
    current_limits = this;
}
ExchangeLimits::~ExchangeLimits() { current_limits = outer_; }
long ExchangeLimits::timeout_ms() { return current_limits ? current_limits->timeout_ms_ : kExchangeTimeoutMs; }
const std::atomic<bool>* ExchangeLimits::cancel() { return current_limits ? current_limits->cancel_ : nullptr; }

std::expected<HttpResponse, HttpFailure> http_exchange(const HttpRequest& request) {
    global_init();
    std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
    if (!easy) return std::unexpected(HttpFailure{false, "cannot create an HTTP client"});
    return perform(easy.get(), request, false);
}

HttpConnection::HttpConnection() {
    global_init();
    easy_ = curl_easy_init();
}

HttpConnection::~HttpConnection() {
    if (easy_) curl_easy_cleanup(static_cast<CURL*>(easy_));
}

std::expected<HttpResponse, HttpFailure> HttpConnection::exchange(const HttpRequest& request) {
    if (!easy_) return std::unexpected(HttpFailure{false, "cannot create an HTTP client"});
    return perform(static_cast<CURL*>(easy_), request, true);
}

void abort_http_exchanges() { closing.store(true); }

} // namespace ostrivo::onvif
