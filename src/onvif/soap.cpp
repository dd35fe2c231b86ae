#include "onvif/soap.h"

#include "base/log.h"
#include "base/uuid.h"
#include "onvif/http.h"

#include <glib.h>

#include <ctime>
#include <format>

namespace ostrivo::onvif {
namespace {

constexpr std::string_view kWsseNs = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
constexpr std::string_view kWsuNs =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
constexpr std::string_view kPasswordDigest =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest";
constexpr std::string_view kBase64Binary =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0#Base64Binary";

std::string utc_now_text() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char text[32];
    std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return std::string(text, n);
}

std::string sha1_base64(std::string_view a, std::string_view b, std::string_view c) {
    GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA1);
    for (auto part : {a, b, c})
        g_checksum_update(sum, reinterpret_cast<const guchar*>(part.data()), static_cast<gssize>(part.size()));
    guint8 digest[20];
    gsize len = sizeof digest;
    g_checksum_get_digest(sum, digest, &len);
    g_checksum_free(sum);
    return base64_encode(std::string_view(reinterpret_cast<const char*>(digest), len));
}

} // namespace

std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        switch (ch) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += ch;
        }
    }
    return out;
}

std::string base64_encode(std::string_view bytes) {
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string out(encoded);
    g_free(encoded);
    return out;
}

std::string wsse_security_header_with(std::string_view user, std::string_view password,
                                      const std::array<std::uint8_t, 16>& nonce, std::string_view created) {
    if (user.empty()) return {};
    std::string_view raw_nonce(reinterpret_cast<const char*>(nonce.data()), nonce.size());
    std::string digest = sha1_base64(raw_nonce, created, password);
    return std::format("<wsse:Security s:mustUnderstand=\"1\" xmlns:wsse=\"{}\" xmlns:wsu=\"{}\"><wsse:UsernameToken>"
                       "<wsse:Username>{}</wsse:Username><wsse:Password Type=\"{}\">{}</wsse:Password>"
                       "<wsse:Nonce EncodingType=\"{}\">{}</wsse:Nonce><wsu:Created>{}</wsu:Created>"
                       "</wsse:UsernameToken></wsse:Security>",
                       kWsseNs, kWsuNs, xml_escape(user), kPasswordDigest, digest, kBase64Binary,
                       base64_encode(raw_nonce), created);
}

std::string wsse_security_header(std::string_view user, std::string_view password) {
    if (user.empty()) return {};
    return wsse_security_header_with(user, password, uuid_v4_bytes(), utc_now_text());
}

std::string soap_envelope(std::string_view security, std::string_view body) {
    std::string header = security.empty() ? std::string() : std::format("<s:Header>{}</s:Header>", security);
    return std::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope "
                       "xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\">{}<s:Body>{}</s:Body></s:Envelope>",
                       header, body);
}

std::expected<std::string, OnvifError> soap_call(std::string_view url, std::string_view action,
                                                 std::string_view body, std::string_view user,
                                                 std::string_view password) {
    static auto logger = log::get("ostrivo::onvif");
    const std::string envelope = soap_envelope(wsse_security_header(user, password), body);
    // The body alone: the Security header carries the digest and nonce, which never reach a log.
    logger->trace("SOAP {} request body: {}", action, body);

    HttpRequest request;
    request.url = std::string(url);
    request.post = true;
    request.body = envelope;
    request.headers.push_back(std::format("Content-Type: application/soap+xml; charset=utf-8; action=\"{}\"", action));

    auto response = http_exchange(request);
    if (!response) {
        const auto& failure = response.error();
        logger->debug("SOAP {} failed: {}", action, failure.detail);
        if (failure.while_reading)
            return std::unexpected(
                OnvifError::wrap(std::format("reading SOAP response body from {}", url), OnvifError(failure.detail)));
        return std::unexpected(OnvifError::wrap(std::format("SOAP POST to {} failed", url), OnvifError(failure.detail)));
    }
    if (!g_utf8_validate_len(response->body.data(), response->body.size(), nullptr))
        return std::unexpected(OnvifError::wrap(std::format("reading SOAP response body from {}", url),
                                                OnvifError("the reply is not valid UTF-8")));
    logger->debug("SOAP {} → HTTP {} ({} bytes)", action, response->status, response->body.size());
    if (response->status == 401) return std::unexpected(OnvifError("unauthorized (401) — check the camera username/password"));
    logger->trace("SOAP {} reply: {}", action, response->body);
    return std::move(response->body);
}

} // namespace ostrivo::onvif
