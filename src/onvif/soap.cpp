/*
 * Builds SOAP 1.2 request text with a WS-Security UsernameToken and sends it through a camera's
 * session, retrying a refused login with a corrected clock or with HTTP Digest. soap_call is the
 * entry point: it checks the session for a remembered refusal, posts once through post(), then
 * loops over the remedies, each tried at most once, and finally records the refusal or the
 * acceptance in the session and counts the outcome in ExchangeTally. post() builds a fresh
 * Security header for every attempt with wsse_security_header_with and wraps it with
 * soap_envelope. The clock offset and the wish for Digest live in the shared CameraSession, so
 * later calls start from what earlier ones learned.
 */
#include "onvif/soap.h"

#include "base/log.h"
#include "base/uuid.h"
#include "onvif/camera_auth.h"
#include "onvif/camera_clock.h"
#include "onvif/http.h"
#include "onvif/session.h"

#include <glib.h>

#include <cstdlib>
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

// The three parts are hashed as one run of bytes, in this order. The header passes the raw 16
// nonce bytes, then the Created text, then the password, giving the UsernameToken PasswordDigest
// before it is base64-encoded.
std::string sha1_base64(std::string_view a, std::string_view b, std::string_view c) {
    GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA1);
    for (auto part : {a, b, c})
        g_checksum_update(sum, reinterpret_cast<const guchar*>(part.data()), static_cast<gssize>(part.size()));
    // SHA-1 always yields 20 bytes. `len` is in-out, and only the length the checksum reports is
    // encoded.
    guint8 digest[20];
    gsize len = sizeof digest;
    g_checksum_get_digest(sum, digest, &len);
    g_checksum_free(sum);
    return base64_encode(std::string_view(reinterpret_cast<const char*>(digest), len));
}

} // namespace

std::string utc_text(std::int64_t offset) {
    // The offset is in seconds and may be negative. For example, an offset of -30 gives a time
    // half a minute behind ours. gmtime_r is the reentrant form, so concurrent callers do not
    // share a result buffer.
    std::time_t now = std::time(nullptr) + static_cast<std::time_t>(offset);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char text[32];
    // The formatted text is 20 characters, well inside the buffer. strftime returns 0 when it
    // cannot fit, which would give an empty string.
    std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return std::string(text, n);
}

// Each character is handled on its own, so multibyte UTF-8 sequences pass through untouched, and
// so does the apostrophe.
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
    // g_base64_encode returns newly allocated text. It is copied into the std::string before
    // g_free releases it.
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string out(encoded);
    g_free(encoded);
    return out;
}

std::string wsse_security_header_with(std::string_view user, std::string_view password,
                                      const std::array<std::uint8_t, 16>& nonce, std::string_view created) {
    // With no user name there is no header at all, so the request goes out anonymously.
    if (user.empty()) return {};
    // The nonce is hashed in raw form but sent base64-encoded. Only the user name needs escaping,
    // because the digest and the nonce are base64 and Created has a fixed format. The password
    // itself never appears in the text.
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
    // Uses a random nonce and Created on our own clock. post() calls the _with form instead, so it
    // can pass the camera's clock offset.
    return wsse_security_header_with(user, password, uuid_v4_bytes(), utc_text(0));
}

std::string soap_envelope(std::string_view security, std::string_view body) {
    // An empty security text leaves out the Header element entirely rather than writing an empty
    // one.
    std::string header = security.empty() ? std::string() : std::format("<s:Header>{}</s:Header>", security);
    return std::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope "
                       "xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\">{}<s:Body>{}</s:Body></s:Envelope>",
                       header, body);
}

namespace {

constexpr std::string_view kUnauthorized = "unauthorized (401) — check the camera username/password";
constexpr std::string_view kNotAuthorizedFault =
    "unauthorized (SOAP fault NotAuthorized) — check the camera username/password";

// One POST of the envelope. `offset` moves Created onto the camera's clock; `digest` answers an HTTP
// Digest challenge with the same credentials.
struct Attempt {
    // Seconds added to our clock for the Created time.
    std::int64_t offset = 0;
    bool digest = false;
};

// `tallied` is false only for the side request that reads the clock, so that its failure does not
// count as the camera being unreachable. The HTTP status is not checked here: every status comes
// back as a response, and the callers decide what it means.
std::expected<HttpResponse, OnvifError> post(CameraSession& session, Lane lane, std::string_view url,
                                             std::string_view action, std::string_view body, std::string_view user,
                                             std::string_view password, const Attempt& how, bool tallied = true) {
    static auto logger = log::get("ostrivo::onvif");
    // Each attempt gets its own nonce; Created is our clock moved by the camera's offset.
    const std::string security =
        user.empty() ? std::string() : wsse_security_header_with(user, password, uuid_v4_bytes(), utc_text(how.offset));
    const std::string envelope = soap_envelope(security, body);

    HttpRequest request;
    request.url = std::string(url);
    request.post = true;
    request.body = envelope;
    request.headers.push_back(std::format("Content-Type: application/soap+xml; charset=utf-8; action=\"{}\"", action));
    // HTTP Digest credentials are attached only when there is a user. The WS-Security header is
    // still sent alongside Digest.
    if (how.digest && !user.empty()) {
        request.digest = true;
        request.user = std::string(user);
        request.password = std::string(password);
    }

    auto response = session.exchange(request, lane);
    if (!response) {
        const auto& failure = response.error();
        // Only the failure detail is logged, never the envelope, which holds the digest and the
        // nonce.
        logger->debug("SOAP {} failed: {}", action, failure.detail);
        // A failure while reading the body means the camera did answer, so it is not counted as
        // unreachable.
        if (failure.while_reading)
            return std::unexpected(
                OnvifError::wrap(std::format("reading SOAP response body from {}", url), OnvifError(failure.detail)));
        if (tallied) ExchangeTally::note_unreachable();
        return std::unexpected(OnvifError::wrap(std::format("SOAP POST to {} failed", url), OnvifError(failure.detail)));
    }
    // A reply that is not valid UTF-8 is reported the same way as a read failure, before anything
    // logs its size or its text.
    if (!g_utf8_validate_len(response->body.data(), response->body.size(), nullptr))
        return std::unexpected(OnvifError::wrap(std::format("reading SOAP response body from {}", url),
                                                OnvifError("the reply is not valid UTF-8")));
    logger->debug("SOAP {} → HTTP {} ({} bytes)", action, response->status, response->body.size());
    return std::move(*response);
}

// A NotAuthorized fault counts as a refusal at any status, for example a 500 that carries that
// fault.
bool refused(const HttpResponse& r) { return r.status == 401 || is_not_authorized_fault(r.body); }

// The device service of the camera behind `url`: the address itself for device requests, else the
// last device address used with this camera, else the standard path on the same host and port.
std::string device_url_for(std::string_view url, std::string_view action, const CameraLogin& login) {
    // Example: a media request to host H on port 8080, with no device address stored yet, gives
    // the device_service path on H and 8080. The user info, query and fragment of the original
    // address are dropped. An address that cannot be parsed is used unchanged.
    if (action.starts_with(NS_DEVICE)) return std::string(url);
    if (!login.device_url.empty()) return login.device_url;
    GUri* uri = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri) return std::string(url);
    gchar* joined = g_uri_join(G_URI_FLAGS_NONE, g_uri_get_scheme(uri), nullptr, g_uri_get_host(uri),
                               g_uri_get_port(uri), "/onvif/device_service", nullptr, nullptr);
    std::string out = joined ? joined : std::string(url);
    g_free(joined);
    g_uri_unref(uri);
    return out;
}

// Asks the camera for its clock (no Security header, as ONVIF allows before authentication): the
// offset from ours, 0 within the tolerance, nothing when the reply cannot be read.
std::optional<std::int64_t> read_clock_offset(CameraSession& session, Lane lane, std::string_view url,
                                              std::string_view action) {
    static auto logger = log::get("ostrivo::onvif");
    const auto device = device_url_for(url, action, session.login());
    // Empty credentials mean no Security header, and the default Attempt means offset 0 and no
    // Digest. The `false` keeps this request out of the tally.
    auto reply = post(session, lane, device, soap_action(NS_DEVICE, "GetSystemDateAndTime"),
                      system_date_and_time_body(), "", "", {}, false);
    // Any failure, or a status of 300 or above, yields no offset rather than an error.
    if (!reply || reply->status >= 300) return std::nullopt;
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    auto camera = camera_utc_seconds(reply->body);
    if (!camera) {
        logger->debug("the camera's GetSystemDateAndTime reply holds no readable date and time");
        return std::nullopt;
    }
    // The offset is the camera's time minus ours, so it is positive when the camera runs ahead.
    // For example, a camera 1000 s ahead gives 1000. A difference within kClockTolerance gives 0,
    // so Created stays on our clock.
    std::int64_t offset = *camera - now;
    if (std::llabs(offset) <= kClockTolerance) return 0;
    logger->debug("camera clock differs by {} s, using it", offset);
    return offset;
}

// The camera's clock offset after a refusal: read from the camera (at most once a minute per
// camera; a read under way in another thread is waited for), else what the session holds.
std::int64_t clock_offset_after_refusal(CameraSession& session, Lane lane, std::string_view url,
                                        std::string_view action) {
    // The wait is bounded by one exchange timeout plus a second, just over the length of one clock
    // read. Only the thread that wins the claim sends GetSystemDateAndTime, and it always reports
    // the result to end_clock_read, even when the result is empty.
    if (session.claim_clock_read(std::chrono::milliseconds(kExchangeTimeoutMs + 1000))) {
        auto offset = read_clock_offset(session, lane, url, action);
        session.end_clock_read(offset);
    }
    // Read from the session in every case, so an offset found by another thread is picked up too.
    return session.login().clock_offset;
}

ExchangeTally::Refusal refusal_kind(bool unauthorized) {
    // A 401 maps to Unauthorized, and anything else that was refused maps to the NotAuthorized
    // fault. This matches the two error texts.
    return unauthorized ? ExchangeTally::Refusal::Unauthorized : ExchangeTally::Refusal::NotAuthorizedFault;
}

} // namespace

std::expected<std::string, OnvifError> soap_call(std::string_view url, std::string_view action,
                                                 std::string_view body, std::string_view user,
                                                 std::string_view password, Lane lane) {
    static auto logger = log::get("ostrivo::onvif");
    // The body alone: the Security header carries the digest and nonce, which never reach a log.
    logger->trace("SOAP {} request body: {}", action, body);
    const auto session = session_for(url);

    // Credentials the camera refused are not sent again: a camera may lock the account after a few.
    if (auto refusal = session->standing_refusal(user, password)) {
        logger->debug("SOAP {} not sent: the camera refused these credentials", action);
        ExchangeTally::note_refused(refusal_kind(session->refusal_was_unauthorized()));
        return std::unexpected(*refusal);
    }
    // The device address is recorded before sending, so device_url_for can find it for later
    // non-device requests, even if this request fails.
    if (action.starts_with(NS_DEVICE)) session->note_device_url(url);

    const CameraLogin login = session->login();
    // The first attempt already uses the clock offset and the Digest wish the session learned from
    // earlier calls.
    Attempt how{login.clock_offset, login.wants_digest};
    auto response = post(*session, lane, url, action, body, user, password, how);
    // A transport or read failure ends the call at once; no remedy is tried.
    if (!response) return std::unexpected(response.error());

    // A refusal may be the camera's clock or its wish for HTTP Digest rather than the password. Each
    // remedy is tried at most once, together when both apply, so this makes at most two more requests
    // (and one clock read) before the refusal stands.
    bool clock_checked = user.empty(), digest_tried = how.digest || user.empty();
    // Trace: a 401 that offers Digest, from a camera 40 s off, sets both remedies, so there is one
    // repeat. If that repeat is refused again, both flags are true and the loop ends. Another
    // trace: a first refusal that changes only the offset, then a 401 offering Digest, gives a
    // second repeat.
    while (refused(*response) && !(clock_checked && digest_tried)) {
        Attempt next = how;
        if (!clock_checked) {
            clock_checked = true;
            auto offset = clock_offset_after_refusal(*session, lane, url, action);
            // The offset is replaced only when it differs from the one just used by more than the
            // tolerance. Otherwise the same Created would be sent again.
            if (std::llabs(offset - how.offset) > kClockTolerance) next.offset = offset;
        }
        // Digest is chosen only after a 401 whose WWW-Authenticate header offers it; a
        // NotAuthorized fault alone never switches to Digest. set_wants_digest makes later calls
        // start with Digest.
        if (!digest_tried && response->status == 401 && offers_digest(response->www_authenticate)) {
            digest_tried = true;
            next.digest = true;
            session->set_wants_digest();
            logger->debug("the camera asks for HTTP Digest, using it");
        }
        // When neither remedy changed anything, a repeat would only resend the same request, so
        // the refusal stands.
        if (next.offset == how.offset && next.digest == how.digest) break;
        how = next;
        response = post(*session, lane, url, action, body, user, password, how);
        if (!response) return std::unexpected(response.error());
    }

    if (refused(*response)) {
        const bool unauthorized = response->status == 401;
        auto error = OnvifError::refusal(std::string(unauthorized ? kUnauthorized : kNotAuthorizedFault));
        // A false result means the session knows these credentials from accepted requests. The
        // refusal is then only logged as specific to this action, and the error is still returned.
        if (!session->note_refusal(user, password, action, error, unauthorized))
            logger->debug("SOAP {} refused for credentials the camera accepts for other requests", action);
        ExchangeTally::note_refused(refusal_kind(unauthorized));
        return std::unexpected(std::move(error));
    }
    // Acceptance is recorded in the session before the reply body is moved out and returned.
    session->note_accepted(user, password, action);
    ExchangeTally::note_answered();
    logger->trace("SOAP {} reply: {}", action, response->body);
    return std::move(response->body);
}

} // namespace ostrivo::onvif
