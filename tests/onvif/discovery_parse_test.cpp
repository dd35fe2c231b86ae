/*
 * Exercises the socket-free side of WS-Discovery: choosing a device address from an XAddrs list,
 * splitting its authority into host and port, decoding scope values, reading a whole ProbeMatch
 * datagram and building the outgoing Probe. read_probe_match ties the helpers together, taking
 * xaddr, host and port from the chosen address and the name from the /name/ scope, then
 * /hardware/, then the host. Datagrams come from the support builder probe_match; passing nullptr
 * for scopes leaves the host as the name.
 */
#include "onvif/discovery.h"
#include "support/discovery_responder.h"

#include <gtest/gtest.h>

namespace ostrivo::onvif {
namespace {

using test::probe_match;

struct XAddrCase {
    const char* xaddrs;
    std::optional<std::string_view> chosen;
};
// Only lower-case http:// or https:// addresses qualify, the first one wins; urn entries are skipped.
class ChooseXAddr : public testing::TestWithParam<XAddrCase> {};
TEST_P(ChooseXAddr, FirstHttpAddress) { EXPECT_EQ(choose_xaddr(GetParam().xaddrs), GetParam().chosen) << GetParam().xaddrs; }
// A urn entry is passed over, the first of two http addresses wins, the scheme match is
// case-sensitive, a bare scheme with no host is accepted, surrounding newline and tab are trimmed,
// and an empty list gives nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChooseXAddr,
    testing::Values(XAddrCase{"urn:uuid:0000 http://127.0.2.10/onvif/device_service", "http://127.0.2.10/onvif/device_service"},
                    XAddrCase{"http://a/x http://b/x", "http://a/x"}, XAddrCase{"urn:uuid:0000", std::nullopt},
                    XAddrCase{"HTTP://127.0.2.10/x Http://b", std::nullopt}, XAddrCase{"http://", "http://"},
                    XAddrCase{"https://", "https://"}, XAddrCase{"https://h", "https://h"},
                    XAddrCase{"\n  https://127.0.2.10/x\t", "https://127.0.2.10/x"}, XAddrCase{"", std::nullopt}));

struct HostPortCase {
    const char* xaddr;
    const char* host;
    std::uint16_t port;
};
// The authority rules: userinfo dropped, last colon splits, bad ports fall back to the scheme default.
class SplitHostPort : public testing::TestWithParam<HostPortCase> {};
TEST_P(SplitHostPort, AuthorityRules) {
    EXPECT_EQ(split_host_port(GetParam().xaddr), (HostPort{GetParam().host, GetParam().port})) << GetParam().xaddr;
}
// 99999 does not fit 16 bits and falls back to 80; userinfo ends at the last @, so a@b@cam keeps
// cam; with nothing before the colon the whole :8080 stays the host; an empty port defaults, +83
// reads as 83, -1 gives the https default 443; in [fe80::1]:8000 the splitting colon follows the
// bracket.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitHostPort,
    testing::Values(HostPortCase{"https://127.0.2.10/onvif/device_service", "127.0.2.10", 443},
                    HostPortCase{"http://127.0.2.10:8080/onvif/device_service", "127.0.2.10", 8080},
                    HostPortCase{"http://127.0.2.10:99999/x", "127.0.2.10", 80},
                    HostPortCase{"http://user@127.0.2.10:81/x", "127.0.2.10", 81},
                    HostPortCase{"http://a@b@cam:82", "cam", 82}, HostPortCase{"http://:8080/x", ":8080", 80},
                    HostPortCase{"http://cam:/x", "cam", 80}, HostPortCase{"http://cam:+83/x", "cam", 83},
                    HostPortCase{"https://cam:-1/x", "cam", 443}, HostPortCase{"http://[fe80::1]:8000/", "[fe80::1]", 8000},
                    HostPortCase{"http://cam", "cam", 80}));

struct ScopeCase {
    const char* scopes;
    const char* marker;
    std::optional<std::string> value;
};
// Percent-decoding byte by byte, lossy UTF-8, and an empty value ending the search.
class ScopeValue : public testing::TestWithParam<ScopeCase> {};
TEST_P(ScopeValue, DecodesFirstMatchingItem) {
    EXPECT_EQ(discovery_scope_value(GetParam().scopes, GetParam().marker), GetParam().value) << GetParam().scopes;
}
// The first item holding the marker wins; %C3%A9 decodes byte by byte into é; a lone % or %zz is
// kept as written; %ff alone is not valid UTF-8 and becomes U+FFFD; an empty value after the
// marker ends the search, hiding the later item; with the marker twice in one item the text after
// the last is taken.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScopeValue,
    testing::Values(
        ScopeCase{"onvif://www.onvif.org/type/video_encoder onvif://www.onvif.org/name/Front%20Door "
                  "onvif://www.onvif.org/hardware/IPC-100",
                  "/name/", "Front Door"},
        ScopeCase{"onvif://www.onvif.org/hardware/IPC-100", "/name/", std::nullopt},
        ScopeCase{"onvif://www.onvif.org/name/Caf%C3%A9", "/name/", "Café"},
        ScopeCase{"onvif://www.onvif.org/name/50%", "/name/", "50%"},
        ScopeCase{"onvif://www.onvif.org/name/%zz", "/name/", "%zz"},
        ScopeCase{"onvif://www.onvif.org/name/a_b", "/name/", "a_b"},
        ScopeCase{"onvif://www.onvif.org/name/%ff", "/name/", "\uFFFD"},
        ScopeCase{"onvif://www.onvif.org/name/ onvif://www.onvif.org/name/Later", "/name/", std::nullopt},
        ScopeCase{"x/name/y/name/z", "/name/", "z"}, ScopeCase{"", "/name/", std::nullopt}));

// A whole datagram: name, then hardware, then host as the display name.
TEST(ProbeMatchReading, NameFallsBackToHardwareThenHost) {
    auto full = read_probe_match(probe_match("http://127.0.2.10/onvif/device_service",
                                             "onvif://www.onvif.org/name/Front%20Door onvif://www.onvif.org/hardware/IPC-100"));
    ASSERT_TRUE(full);
    EXPECT_EQ(*full, (DiscoveredDevice{"http://127.0.2.10/onvif/device_service", "127.0.2.10", "Front Door", 80}));

    // The name scope is present but empty, so the hardware scope supplies the name.
    auto hardware = read_probe_match(probe_match("http://127.0.2.11:8080/x",
                                                 "onvif://www.onvif.org/name/ onvif://www.onvif.org/hardware/IPC-100"));
    ASSERT_TRUE(hardware);
    EXPECT_EQ(hardware->name, "IPC-100");
    EXPECT_EQ(hardware->port, 8080);

    // Without scopes the host names the device, and the https scheme gives port 443.
    auto host = read_probe_match(probe_match("https://127.0.2.12/x", nullptr));
    ASSERT_TRUE(host);
    EXPECT_EQ(host->name, "127.0.2.12");
    EXPECT_EQ(host->port, 443);
}

// Broken or hostile datagrams are ignored or read as far as they go, never a crash.
TEST(ProbeMatchReading, BadInputIsIgnoredOrReadLeniently) {
    // Empty input, no ProbeMatch, no XAddrs, or XAddrs without a lower-case http(s) entry each
    // give no device.
    EXPECT_FALSE(read_probe_match(""));
    EXPECT_FALSE(read_probe_match("<XAddrs>http://a/x</XAddrs>")) << "no ProbeMatch anywhere";
    EXPECT_FALSE(read_probe_match(probe_match(nullptr, "onvif://www.onvif.org/name/x")));
    EXPECT_FALSE(read_probe_match(probe_match("urn:uuid:1 HTTP://a/x", nullptr)));

    std::string full = probe_match("http://127.0.2.10/x", "onvif://www.onvif.org/name/A");
    // Cuts at 10 bytes, at half, and three bytes into the closing XAddrs tag: an XAddrs element
    // whose end tag is incomplete is not read.
    for (std::size_t cut : {10ul, full.size() / 2, full.find("</wsd:XAddrs>") + 3}) {
        EXPECT_FALSE(read_probe_match(full.substr(0, cut))) << "truncated at " << cut;
    }

    // Invalid UTF-8 in the name scope and garbage after the envelope.
    auto odd = read_probe_match(probe_match("http://127.0.2.10/x", "onvif://www.onvif.org/name/A\xff\xfe"
                                                                 "B") +
                                std::string("\0\xff garbage <XAddrs>http://other/</XAddrs>", 40));
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->xaddr, "http://127.0.2.10/x");
    // Each of the two invalid bytes becomes its own U+FFFD, and the bytes after the envelope, NUL
    // and a second XAddrs included, are ignored.
    EXPECT_EQ(odd->name, "A\uFFFD\uFFFDB");

    // A datagram filled to the receive buffer's size with unclosed tags.
    std::string big = "ProbeMatch";
    while (big.size() < 16384) big += "<a:XAddrs x>http://";
    // About 16 KiB of repeated open XAddrs tags with no end tag must give no device.
    EXPECT_FALSE(read_probe_match(big));

    // Only the first XAddrs element counts, even if it holds nothing usable.
    EXPECT_FALSE(read_probe_match(probe_match("urn:x", nullptr) + probe_match("http://b/x", nullptr)));
}

TEST(ProbeMessage, CarriesTheMessageIdentifier) {
    // The message must start with the XML declaration and an Envelope using the e prefix, carry
    // the given identifier verbatim as MessageID, ask for both device types, and hold no newline.
    auto m = probe_message("urn:uuid:abc");
    EXPECT_TRUE(m.starts_with(R"(<?xml version="1.0" encoding="UTF-8"?><e:Envelope )"));
    EXPECT_NE(m.find("<w:MessageID>urn:uuid:abc</w:MessageID>"), std::string::npos);
    EXPECT_NE(m.find("<d:Types>dn:NetworkVideoTransmitter tds:Device</d:Types>"), std::string::npos);
    EXPECT_EQ(m.find('\n'), std::string::npos);
}

} // namespace
} // namespace ostrivo::onvif
