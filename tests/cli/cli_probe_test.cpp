// The real binary's probe command, inside a private network namespace only.
#include "support/discovery_responder.h"
#include "support/netns.h"
#include "support/process.h"

#include <gtest/gtest.h>

namespace ostrivo {
namespace {

using test::DiscoveryResponder;
using test::probe_match;
using test::run_ostrivo;

// The listing format: heading, one bullet line per camera in arrival order, then the count.
TEST(CliProbe, ListsCamerasInTheDocumentedFormat) {
    OSTRIVO_REQUIRE_PRIVATE_NETWORK();
    DiscoveryResponder a({probe_match("http://127.0.0.1/onvif/device_service", "onvif://www.onvif.org/name/Front%20Door")});
    DiscoveryResponder b({probe_match("http://127.0.0.2:8080/onvif/device_service", nullptr)},
                         std::chrono::milliseconds(200));
    auto r = run_ostrivo({"probe", "extra", "args"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "→ WS-Discovery probe (4s)…\n"
                     "  • Front Door  127.0.0.1:80  http://127.0.0.1/onvif/device_service\n"
                     "  • 127.0.0.2  127.0.0.2:8080  http://127.0.0.2:8080/onvif/device_service\n"
                     "2 camera(s) found\n");
}

// Nobody answering is not a failure.
TEST(CliProbe, NoCamerasIsSuccess) {
    OSTRIVO_REQUIRE_PRIVATE_NETWORK();
    auto r = run_ostrivo({"probe"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "→ WS-Discovery probe (4s)…\n  no cameras found\n");
}

} // namespace
} // namespace ostrivo
