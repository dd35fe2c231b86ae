// Real WS-Discovery traffic, inside a private network namespace only.
#include "onvif/discovery.h"
#include "support/discovery_responder.h"
#include "support/netns.h"

#include <gtest/gtest.h>

#include <regex>

namespace ostrivo::onvif {
namespace {

using namespace std::chrono_literals;
using test::DiscoveryResponder;
using test::probe_match;

// Replies are kept in arrival order, duplicates (both probe copies answered, or two devices
// announcing the same address) collapse to one entry, and unusable replies are skipped.
TEST(Discovery, CollectsRepliesInArrivalOrderWithoutDuplicates) {
    OSTRIVO_REQUIRE_PRIVATE_NETWORK();
    DiscoveryResponder first({probe_match("http://127.0.0.1:8081/onvif/device_service",
                                          "onvif://www.onvif.org/name/Front%20Door"),
                              "not a probe match at all",
                              probe_match("urn:uuid:1 HTTP://127.0.0.1/x", nullptr)});
    DiscoveryResponder second({probe_match("http://127.0.0.2/onvif/device_service",
                                           "onvif://www.onvif.org/hardware/IPC-100"),
                               probe_match("http://127.0.0.1:8081/onvif/device_service", nullptr)},
                              300ms);

    auto found = discover(1);
    ASSERT_TRUE(found) << found.error().message();
    ASSERT_EQ(found->size(), 2u);
    EXPECT_EQ((*found)[0], (DiscoveredDevice{"http://127.0.0.1:8081/onvif/device_service", "127.0.0.1", "Front Door", 8081}));
    EXPECT_EQ((*found)[1], (DiscoveredDevice{"http://127.0.0.2/onvif/device_service", "127.0.0.2", "IPC-100", 80}));

    // The probe went out twice with one identifier.
    auto probes = first.probes();
    ASSERT_EQ(probes.size(), 2u);
    EXPECT_EQ(probes[0], probes[1]);
    std::smatch id;
    ASSERT_TRUE(std::regex_search(probes[0], id, std::regex("<w:MessageID>urn:uuid:([0-9a-f-]{36})</w:MessageID>")));
}

// A zero-second window still sends the probe but returns an empty list at once.
TEST(Discovery, ZeroWindowReturnsEmpty) {
    OSTRIVO_REQUIRE_PRIVATE_NETWORK();
    DiscoveryResponder responder({probe_match("http://127.0.0.1/x", nullptr)});
    auto found = discover(0);
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->empty());
}

// A reply arriving after the window is lost with the socket.
TEST(Discovery, LateRepliesAreNotCollected) {
    OSTRIVO_REQUIRE_PRIVATE_NETWORK();
    DiscoveryResponder late({probe_match("http://127.0.0.1/x", nullptr)}, 1800ms);
    auto found = discover(1);
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->empty());
}

} // namespace
} // namespace ostrivo::onvif
