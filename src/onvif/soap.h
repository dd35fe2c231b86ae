#pragma once
// SOAP 1.2 over HTTP with an optional WS-Security UsernameToken (PasswordDigest).
//
// Every ONVIF request of the program goes through soap_call. Replies are returned as text, unparsed;
// onvif/extract.h reads them.

#include "onvif/error.h"
#include "onvif/session.h"

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace ostrivo::onvif {

inline constexpr std::string_view NS_DEVICE = "http://www.onvif.org/ver10/device/wsdl";
inline constexpr std::string_view NS_MEDIA = "http://www.onvif.org/ver10/media/wsdl";
inline constexpr std::string_view NS_PTZ = "http://www.onvif.org/ver20/ptz/wsdl";
inline constexpr std::string_view NS_SCHEMA = "http://www.onvif.org/ver10/schema";

// "&", "<", ">" and the double quote as entities (in that order); the apostrophe stays.
std::string xml_escape(std::string_view text);

// Our UTC time moved by `offset` seconds, "%Y-%m-%dT%H:%M:%SZ" (a WS-Security Created time, an
// absolute termination time on a camera's clock).
std::string utc_text(std::int64_t offset);

// Standard alphabet with "=" padding.
std::string base64_encode(std::string_view bytes);

// The <wsse:Security> element for this user, with a fresh nonce and the current UTC time; empty text
// when the user name is empty.
std::string wsse_security_header(std::string_view user, std::string_view password);

// The same element for a given nonce and Created text: the reproducible half of the above.
std::string wsse_security_header_with(std::string_view user, std::string_view password,
                                      const std::array<std::uint8_t, 16>& nonce, std::string_view created);

// The request text: the envelope around `body`, with a Header element only when `security` is not
// empty.
std::string soap_envelope(std::string_view security, std::string_view body);

// Posts `body` to `url` with `action`, on the lane's kept-alive connection of the camera's session
// (onvif/session.h). Blocking, at most 10 seconds per request; callable from any thread. Errors:
// "SOAP POST to {url} failed", "reading SOAP response body from {url}", and the refusals below. Any
// other status returns the body, so a SOAP Fault other than NotAuthorized comes back as a reply.
//
// When the camera refuses the login (401, or a NotAuthorized fault at any status), the request is
// repeated at most twice: once with Created on the camera's clock (read with GetSystemDateAndTime)
// when it is off by more than a few seconds, once with HTTP Digest when a 401 asked for it, both in
// one repeat when both apply. What was learned is kept in the camera's session, so a camera that
// accepts the first request sees nothing more than that request.
//
// A refusal that still stands is an error of its own kind (OnvifError::is_refusal): "unauthorized
// (401) — check the camera username/password", or "unauthorized (SOAP fault NotAuthorized) — check
// the camera username/password". The session remembers it: later calls with the same credentials
// return it without sending anything, until other credentials are used or the user asks again
// (CameraSession::ask_again).
std::expected<std::string, OnvifError> soap_call(std::string_view url, std::string_view action,
                                                 std::string_view body, std::string_view user,
                                                 std::string_view password, Lane lane = Lane::Ordinary);

// Operation name → action URI: NS + "/" + operation.
inline std::string soap_action(std::string_view ns, std::string_view operation) {
    std::string a(ns);
    a += '/';
    a += operation;
    return a;
}

} // namespace ostrivo::onvif
