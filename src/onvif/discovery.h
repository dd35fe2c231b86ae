#pragma once
// WS-Discovery: one Probe to the IPv4 multicast group, unicast ProbeMatch replies until a deadline.

#include "onvif/error.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrivo::onvif {

struct DiscoveredDevice {
    std::string xaddr; // the device service address, exactly as received
    std::string host;
    std::string name;  // name scope, else hardware scope, else host
    std::uint16_t port = 80;
    friend bool operator==(const DiscoveredDevice&, const DiscoveredDevice&) = default;
};

// Blocking: listens for `window_seconds` (and up to half a second more). Replies keep their arrival
// order; no two entries share an xaddr. Errors only when the socket cannot be set up.
std::expected<std::vector<DiscoveredDevice>, OnvifError> discover(std::uint64_t window_seconds);

// The probe datagram for a message identifier ("urn:uuid:...").
std::string probe_message(std::string_view message_id);

// The pieces of reading one reply, exposed for tests.

// The first whitespace-separated address that starts with "http://" (7+ bytes) or "https://" (8+).
std::optional<std::string_view> choose_xaddr(std::string_view xaddrs);

struct HostPort {
    std::string host;
    std::uint16_t port;
    friend bool operator==(const HostPort&, const HostPort&) = default;
};
HostPort split_host_port(std::string_view xaddr);

// The percent-decoded value after `marker` ("/name/", "/hardware/") in the first scope item that
// contains it; nullopt when none does or the value is empty.
std::optional<std::string> discovery_scope_value(std::string_view scopes, std::string_view marker);

// Reads one received datagram (raw bytes). nullopt when it is not a usable ProbeMatch. Compiles its
// patterns on every call; discover() keeps one ProbeMatchReader for the whole window instead.
std::optional<DiscoveredDevice> read_probe_match(std::string_view datagram);

} // namespace ostrivo::onvif
