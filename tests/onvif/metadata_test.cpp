// Metadata collection: scope values, service names, PTZ presence and the per-step failures.
#include "onvif/metadata.h"
#include "support/camera_sim.h"

#include <gtest/gtest.h>

namespace ostrivo::onvif {
namespace {

using test::CameraScenario;
using test::CameraSimulator;
using test::scenario_named;
using test::SimReply;

struct ScopeCase {
    std::vector<std::string> scopes;
    std::optional<std::string> name;
};
// The first scope with the marker decides, the text after its last marker, %20 and _ as spaces.
class ScopeValue : public testing::TestWithParam<ScopeCase> {};
TEST_P(ScopeValue, Name) { EXPECT_EQ(scope_value(GetParam().scopes, "/name/"), GetParam().name); }
INSTANTIATE_TEST_SUITE_P(
    Cases, ScopeValue,
    testing::Values(ScopeCase{{"onvif://www.onvif.org/name/Front_Door%20Cam"}, "Front Door Cam"},
                    ScopeCase{{"onvif://www.onvif.org/name/", "onvif://www.onvif.org/name/Second"}, std::nullopt},
                    ScopeCase{{"onvif://x/name/a/name/b"}, "b"}, ScopeCase{{"onvif://x/type/video"}, std::nullopt},
                    ScopeCase{{}, std::nullopt}, ScopeCase{{"onvif://x/name/%41%2F"}, "%41%2F"},
                    ScopeCase{{"onvif://x/type/t", "onvif://x/name/Cam"}, "Cam"}));

struct ShortNameCase {
    const char* ns;
    const char* name;
};
class ServiceShortName : public testing::TestWithParam<ShortNameCase> {};
TEST_P(ServiceShortName, FromNamespace) { EXPECT_EQ(service_short_name(GetParam().ns), GetParam().name) << GetParam().ns; }
INSTANTIATE_TEST_SUITE_P(Cases, ServiceShortName,
                         testing::Values(ShortNameCase{"http://www.onvif.org/ver10/device/wsdl", "Device"},
                                         ShortNameCase{"http://www.onvif.org/ver20/media/wsdl", "Media"},
                                         ShortNameCase{"http://www.onvif.org/ver10/deviceIO/wsdl", "DeviceIO"},
                                         ShortNameCase{"http://www.onvif.org/ver20/ptz/wsdl", "Ptz"},
                                         ShortNameCase{"http://x/events/wsdl/wsdl", "Events"},
                                         ShortNameCase{"http://x/", ""}, ShortNameCase{"", ""},
                                         ShortNameCase{"plain", "Plain"}, ShortNameCase{"http://x/ßtraße", "SStraße"},
                                         ShortNameCase{"http://x/èvent", "Èvent"}));

// PTZ presence from the name or from an address mentioning ptz in any case.
TEST(Metadata, PtzPresence) {
    EXPECT_TRUE(services_have_ptz({{"Ptz", "http://h/a"}}));
    EXPECT_TRUE(services_have_ptz({{"PTZ", "http://h/a"}}));
    EXPECT_TRUE(services_have_ptz({{"Other", "http://h/onvif/PTZ_Service"}}));
    EXPECT_FALSE(services_have_ptz({{"Media", "http://h/media"}}));
    EXPECT_EQ(ptz_service_url({{"Media", "http://h/m"}, {"X", "http://h/Ptz"}}), "http://h/Ptz");
    EXPECT_EQ(ptz_service_url({{"Media", "http://h/m"}}), std::nullopt);
}

// A full pass over a pretty-printed camera: every part of the record.
TEST(Metadata, CollectsEverything) {
    auto s = scenario_named("ptz");
    s.profiles[1].width = "";
    CameraSimulator camera(s);
    auto meta = collect_metadata(camera.device_url(), "admin", "secret");
    EXPECT_EQ(meta.device.model, "VB-PTZ");
    EXPECT_EQ(meta.scope_name, "Front Door");
    EXPECT_EQ(meta.scope_hardware, "VB-100");
    EXPECT_EQ(meta.scope_location, "Ingresso principale");
    EXPECT_EQ(meta.network, (NetworkInfo{"eth0", "00:11:22:33:44:55", "1500", "127.0.2.10"}));
    EXPECT_TRUE(meta.has_ptz);
    EXPECT_EQ(ptz_service_url(meta.services), camera.ptz_url());
    ASSERT_EQ(meta.profiles.size(), 3u);
    EXPECT_EQ(meta.profiles[0], (ProfileDetails{"MainStream", "Profile_1", "H264", "1920×1080", "25", "4096",
                                                "rtsp://127.0.0.1:554/stream1"}));
    EXPECT_EQ(meta.profiles[1].resolution, "");
    EXPECT_EQ(meta.profiles[2].encoding, "JPEG");
}

// Each failing step empties its own part only; a refusal of the login ends the pass.
TEST(Metadata, FailuresStayLocal) {
    CameraScenario s;
    // A reply that is not UTF-8 is an error of that request alone.
    s.overrides["GetScopes"] = SimReply{200, "\xff"};
    s.overrides["GetNetworkInterfaces"] = SimReply{200, "\xff"};
    s.overrides["GetServices"] = SimReply{500, test::soap_fault("no")};
    CameraSimulator camera(s);
    auto meta = collect_metadata(camera.device_url(), "admin", "secret");
    EXPECT_EQ(meta.device.manufacturer, "Velbrook");
    EXPECT_EQ(meta.scope_name, std::nullopt);
    EXPECT_EQ(meta.network, std::nullopt);
    EXPECT_TRUE(meta.services.empty());
    EXPECT_FALSE(meta.has_ptz);
    ASSERT_EQ(meta.profiles.size(), 2u);
    EXPECT_TRUE(meta.profiles[1].rtsp_uri.has_value());

    // A GetNetworkInterfaces fault is a reply: the record has a network part with empty texts.
    s.overrides["GetNetworkInterfaces"] = SimReply{500, test::soap_fault("no")};
    s.overrides["GetProfiles"] = SimReply{401, "no"};
    camera.set_scenario(s);
    camera.clear_requests();
    meta = collect_metadata(camera.device_url(), "admin", "secret");
    EXPECT_EQ(meta.network, NetworkInfo{});
    EXPECT_TRUE(meta.profiles.empty());
    EXPECT_EQ(camera.count("GetStreamUri"), 0u);
}

} // namespace
} // namespace ostrivo::onvif
