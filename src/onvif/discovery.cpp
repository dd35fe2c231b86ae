/*
 * Finds cameras on the local IPv4 network by WS-Discovery. discover binds an ephemeral UDP port
 * and sends the Probe built by probe_message twice to the multicast group. It then receives until
 * the deadline, with a half-second receive limit so the clock is checked even when nobody answers.
 * Each datagram goes through one ProbeMatchReader, which picks an HTTP(S) address with
 * choose_xaddr, splits it with split_host_port and names the device from its scopes via
 * discovery_scope_value. Results keep their arrival order, with duplicate addresses dropped.
 */
#include "onvif/discovery.h"

#include "base/log.h"
#include "base/text.h"
#include "base/uuid.h"
#include "onvif/regex.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <glib.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <format>

namespace ostrivo::onvif {
namespace {

// The standard WS-Discovery IPv4 multicast group and port.
constexpr const char* kMulticastGroup = "239.255.255.250";
constexpr std::uint16_t kDiscoveryPort = 3702;
// recv discards the rest of a longer datagram, so a reply cut before its XAddrs element ends gives
// no device.
constexpr std::size_t kDatagramBuffer = 16384;

auto logger() {
    static auto l = log::get("ostrivo::discovery");
    return l;
}

// Owns one descriptor and closes it on every return path of discover. A negative fd is never
// closed, so the result of a failed socket() can be wrapped too.
class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Its two patterns are compiled once per reader, accept any prefix, and match the first XAddrs and
// Scopes elements of the text.
struct ProbeMatchReader {
    Regex xaddrs = Regex::compile_constant(R"((?s)<[\w:]*XAddrs[^>]*>(.*?)</[\w:]*XAddrs>)");
    Regex scopes = Regex::compile_constant(R"((?s)<[\w:]*Scopes[^>]*>(.*?)</[\w:]*Scopes>)");

    std::optional<DiscoveredDevice> read(std::string_view datagram) const {
        // Invalid UTF-8 in the datagram is replaced rather than rejected, so the matching below
        // works on valid text.
        std::string text = utf8_lossy(datagram);
        // A cheap pre-check: datagrams without the word, such as Probes from other hosts on the
        // group, are dropped before any pattern runs.
        if (text.find("ProbeMatch") == std::string::npos) return std::nullopt;
        auto addrs = xaddrs.find(text);
        if (!addrs) return std::nullopt;
        auto xaddr = choose_xaddr(trim(addrs->group(1)));
        if (!xaddr) return std::nullopt;

        DiscoveredDevice device;
        device.xaddr = std::string(*xaddr);
        auto hp = split_host_port(device.xaddr);
        device.host = std::move(hp.host);
        device.port = hp.port;

        std::string_view scope_text;
        if (auto s = scopes.find(text)) scope_text = trim(s->group(1));
        // Example: scope items ending in "/name/Front%20Door" and "/hardware/X1" give the name
        // "Front Door". Without a name scope the hardware value is used, and with neither the
        // host.
        if (auto name = discovery_scope_value(scope_text, "/name/")) {
            device.name = std::move(*name);
        } else if (auto hardware = discovery_scope_value(scope_text, "/hardware/")) {
            device.name = std::move(*hardware);
        } else {
            device.name = device.host;
        }
        return device;
    }
};

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Only a "%" followed by two hex digits is decoded. Any other "%" is copied as it stands,
        // so "50%" stays "50%".
        if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

} // namespace

std::string probe_message(std::string_view message_id) {
    return std::format(
        R"(<?xml version="1.0" encoding="UTF-8"?><e:Envelope xmlns:e="http://www.w3.org/2003/05/soap-envelope" xmlns:w="http://schemas.xmlsoap.org/ws/2004/08/addressing" xmlns:d="http://schemas.xmlsoap.org/ws/2005/04/discovery" xmlns:dn="http://www.onvif.org/ver10/network/wsdl" xmlns:tds="http://www.onvif.org/ver10/device/wsdl"><e:Header><w:MessageID>{}</w:MessageID><w:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</w:To><w:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</w:Action></e:Header><e:Body><d:Probe><d:Types>dn:NetworkVideoTransmitter tds:Device</d:Types></d:Probe></e:Body></e:Envelope>)",
        message_id);
}

std::optional<std::string_view> choose_xaddr(std::string_view xaddrs) {
    for (auto piece : split_white_space(xaddrs)) {
        // Only the first usable http or https address is chosen; other schemes and later addresses
        // are ignored.
        if (piece.size() >= 7 && piece.starts_with("http://")) return piece;
        if (piece.size() > 7 && piece.starts_with("https://")) return piece;
    }
    return std::nullopt;
}

HostPort split_host_port(std::string_view xaddr) {
    std::uint16_t default_port = 80;
    std::string_view rest = xaddr;
    if (rest.starts_with("https://")) {
        default_port = 443;
        rest.remove_prefix(8);
    } else if (rest.starts_with("http://")) {
        rest.remove_prefix(7);
    }
    std::string_view authority = rest.substr(0, rest.find('/'));
    // Any user part up to the last "@" is dropped.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    auto colon = authority.rfind(':');
    if (colon != std::string_view::npos && colon != 0) {
        return {std::string(authority.substr(0, colon)), parse_u16(authority.substr(colon + 1)).value_or(default_port)};
    }
    return {std::string(authority), default_port};
}

std::optional<std::string> discovery_scope_value(std::string_view scopes, std::string_view marker) {
    for (auto piece : split_white_space(scopes)) {
        // rfind takes the value after the last occurrence of marker within the item.
        auto at = piece.rfind(marker);
        if (at == std::string_view::npos) continue;
        std::string value = utf8_lossy(percent_decode(piece.substr(at + marker.size())));
        // An empty value ends the search with nothing, without trying later items.
        if (value.empty()) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

std::optional<DiscoveredDevice> read_probe_match(std::string_view datagram) { return ProbeMatchReader{}.read(datagram); }

std::expected<std::vector<DiscoveredDevice>, OnvifError> discover(std::uint64_t window_seconds) {
    // SOCK_CLOEXEC keeps the descriptor out of any child process started while discovery runs.
    Socket sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (sock.fd() < 0) return std::unexpected(OnvifError::from_errno(errno));

    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    // Port 0 lets the system pick a port; the unicast ProbeMatch replies come back to it.
    any.sin_port = 0;
    if (::bind(sock.fd(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0)
        return std::unexpected(OnvifError::from_errno(errno));

    // A TTL of 2 limits how many routers the probe can cross. Failing to set it is ignored.
    unsigned char ttl = 2;
    (void)::setsockopt(sock.fd(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);

    // recv waits at most half a second, which is why the window can run up to that much past its
    // length.
    timeval timeout{.tv_sec = 0, .tv_usec = 500'000};
    if (::setsockopt(sock.fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0)
        return std::unexpected(OnvifError::from_errno(errno));

    sockaddr_in dest{};
    dest.sin_family = AF_INET;
    dest.sin_port = htons(kDiscoveryPort);
    ::inet_pton(AF_INET, kMulticastGroup, &dest.sin_addr);

    // One fresh message identifier per call, shared by both copies, so the two copies form a
    // single probe.
    const std::string message = probe_message("urn:uuid:" + uuid_v4_string());
    // A second copy covers the loss of one datagram. Replies to both copies are merged by the
    // xaddr check below.
    for (int copy = 0; copy < 2; ++copy) {
        // Send errors are not fatal: the window still runs and simply hears nothing.
        if (::sendto(sock.fd(), message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&dest), sizeof dest) < 0)
            logger()->debug("probe send failed: {}", g_strerror(errno));
    }
    logger()->debug("probe sent, listening {} s", window_seconds);

    const ProbeMatchReader reader;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(window_seconds);
    std::vector<DiscoveredDevice> found;
    std::array<char, kDatagramBuffer> buffer;
    while (std::chrono::steady_clock::now() < deadline) {
        ssize_t n = ::recv(sock.fd(), buffer.data(), buffer.size(), 0);
        if (n < 0) continue; // time-out or a passing error: check the deadline and listen again
        auto device = reader.read(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        if (!device) continue;
        bool known = false;
        // Duplicates are judged by the exact xaddr text; the first reply's name and host are kept.
        for (const auto& d : found) known = known || d.xaddr == device->xaddr;
        if (!known) {
            logger()->debug("found {} at {}", device->name, device->xaddr);
            found.push_back(std::move(*device));
        }
    }
    return found;
}

} // namespace ostrivo::onvif
