/*
 * Plays a camera on the WS-Discovery multicast group for tests. The constructor binds UDP port
 * 3702, joins the group on the loopback interface and starts run() on a thread. run() records each
 * Probe and sends every scripted reply back to the sender. The destructor sets stop_ and joins,
 * relying on the 100 ms receive timeout for the loop to notice, then closes the socket.
 */
#include "support/discovery_responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <format>
#include <stdexcept>

namespace ostrivo::test {

std::string probe_match(const char* xaddrs, const char* scopes) {
    std::string body = R"(<?xml version="1.0" encoding="UTF-8"?>
<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://www.w3.org/2003/05/soap-envelope" xmlns:wsa="http://schemas.xmlsoap.org/ws/2004/08/addressing" xmlns:wsd="http://schemas.xmlsoap.org/ws/2005/04/discovery">
  <SOAP-ENV:Header><wsa:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches</wsa:Action></SOAP-ENV:Header>
  <SOAP-ENV:Body>
    <wsd:ProbeMatches>
      <wsd:ProbeMatch>
        <wsd:Types>dn:NetworkVideoTransmitter</wsd:Types>
)";
    // Scopes go before XAddrs; a null text leaves its element out.
    if (scopes) body += std::format("        <wsd:Scopes>{}</wsd:Scopes>\n", scopes);
    if (xaddrs) body += std::format("        <wsd:XAddrs>{}</wsd:XAddrs>\n", xaddrs);
    body += "      </wsd:ProbeMatch>\n    </wsd:ProbeMatches>\n  </SOAP-ENV:Body>\n</SOAP-ENV:Envelope>\n";
    return body;
}

DiscoveryResponder::DiscoveryResponder(std::vector<std::string> replies, std::chrono::milliseconds delay)
    : replies_(std::move(replies)), delay_(delay) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("responder socket");
    // Port sharing lets other sockets bind port 3702 as well.
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(3702);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error(std::string("responder bind: ") + std::strerror(errno));
    // Joins the group on the loopback interface only.
    ip_mreq group{};
    ::inet_pton(AF_INET, "239.255.255.250", &group.imr_multiaddr);
    ::inet_pton(AF_INET, "127.0.0.1", &group.imr_interface);
    if (::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) != 0)
        throw std::runtime_error(std::string("responder join: ") + std::strerror(errno));
    // The receive timeout makes recvfrom return every 100 ms so run() rechecks stop_.
    timeval timeout{.tv_sec = 0, .tv_usec = 100'000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    thread_ = std::thread([this] { run(); });
}

DiscoveryResponder::~DiscoveryResponder() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
}

std::vector<std::string> DiscoveryResponder::probes() const {
    std::lock_guard lock(mutex_);
    return probes_;
}

void DiscoveryResponder::run() {
    // 64 KiB holds any UDP datagram.
    std::vector<char> buf(65536);
    while (!stop_) {
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_len);
        // Timeouts and errors just loop back to the stop_ check.
        if (n <= 0) continue;
        std::string datagram(buf.data(), static_cast<std::size_t>(n));
        // Any text containing "Probe" counts, but ProbeMatch datagrams, which also contain it, are
        // skipped.
        if (datagram.find("Probe") == std::string::npos || datagram.find("ProbeMatch") != std::string::npos) continue;
        {
            std::lock_guard lock(mutex_);
            // Recorded before replying, so a client that got a reply finds its probe in probes().
            probes_.push_back(datagram);
        }
        // The delay runs on the receive thread, so probes arriving meanwhile wait until these
        // replies are sent.
        if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
        // Replies go unicast to the probe's source address, in the given order.
        for (const auto& reply : replies_)
            ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), from_len);
    }
}

} // namespace ostrivo::test
