// Device and media operations against the camera simulator, and the RTSP credential rules.
#include "onvif/device.h"
#include "onvif/media.h"
#include "onvif/soap.h"
#include "support/camera_sim.h"

#include <gtest/gtest.h>

namespace ostrivo::onvif {
namespace {

using test::CameraSimulator;
using test::CameraScenario;
using test::scenario_named;
using test::SimReply;
using Ops = std::vector<std::string>;

// Device information is read from pretty-printed replies, trimmed; a fault gives empty texts.
TEST(Device, Information) {
    // Starts from the simulator's default scenario, where admin/secret is accepted; the expected
    // DeviceInfo lists five texts in field order, so a value read into the wrong field fails the
    // comparison.
    CameraSimulator camera;
    auto info = get_device_information(camera.device_url(), "admin", "secret");
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(*info, (DeviceInfo{"Velbrook", "VB-100", "VB100-0001", "1.2.3", "VB100-HW"}));

    // The same simulator switches to the faults scenario: the call still succeeds but every field
    // is empty, so a SOAP fault here is read as an answer without data, not as an error.
    camera.set_scenario(scenario_named("faults"));
    info = get_device_information(camera.device_url(), "admin", "secret");
    ASSERT_TRUE(info);
    EXPECT_EQ(*info, DeviceInfo{});

    // Only a rejected password becomes an error, and its text is compared exactly, dash and hint
    // included.
    info = get_device_information(camera.device_url(), "admin", "nope");
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().message(), "unauthorized (401) — check the camera username/password");
}

TEST(Device, ServiceUrlForms) {
    // With no stored address the URL is built from host and port plus the fixed device_service
    // path; the port is written even when it is the scheme default, as the port 80 case below
    // shows.
    EXPECT_EQ(default_device_service_url("127.0.2.10", 8080), "http://127.0.2.10:8080/onvif/device_service");
    // A non-empty stored address comes back as is, and host and port are ignored.
    EXPECT_EQ(device_service_url(std::string("http://x/dev"), "h", 80), "http://x/dev");
    // An empty stored address counts as absent.
    EXPECT_EQ(device_service_url(std::string(), "h", 80), "http://h:80/onvif/device_service");
    EXPECT_EQ(device_service_url(std::nullopt, "h", 81), "http://h:81/onvif/device_service");
}

// One lookup row: scenario names the simulator setup, and operations is the exact ordered list of
// SOAP operations the simulator must have logged.
struct MediaCase {
    const char* scenario;
    const char* path;  // expected media path on the simulator, or nullptr for the derived address
    Ops operations;
};
// The media address: GetServices first; GetCapabilities when the media service has no address or
// GetServices fails; the derived address when both fail.
class MediaServiceUrl : public testing::TestWithParam<MediaCase> {};
TEST_P(MediaServiceUrl, Lookup) {
    auto scenario = scenario_named(GetParam().scenario);
    // The GetCapabilities fault is forced exactly for the nullptr row, so both lookups fail there
    // and only the derived address can pass.
    scenario.capabilities_fault = GetParam().path == nullptr;
    CameraSimulator camera(scenario);
    auto url = media_service_url(camera.device_url(), "admin", "secret");
    if (GetParam().path) EXPECT_EQ(url, camera.base_url() + GetParam().path);
    else EXPECT_EQ(url, camera.base_url() + "/onvif/media_service");
    // Order and count both matter: the default row must stop after GetServices, so an extra
    // GetCapabilities call fails it even when the URL is right.
    EXPECT_EQ(camera.operations(), GetParam().operations);
}
// media-no-xaddr appears twice: with GetCapabilities answering, and with it faulting so that the
// derived form is used; both give /onvif/media_service and log the same operations, so only
// capabilities_fault tells the rows apart.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, MediaServiceUrl,
    testing::Values(MediaCase{"default", "/onvif/media_service", Ops{"GetServices"}},
                    MediaCase{"media2-first", "/onvif/media2_service", Ops{"GetServices"}},
                    MediaCase{"media-no-xaddr", "/onvif/media_service", Ops{"GetServices", "GetCapabilities"}},
                    MediaCase{"services-fault", "/onvif/media_service", Ops{"GetServices", "GetCapabilities"}},
                    MediaCase{"media-no-xaddr", nullptr, Ops{"GetServices", "GetCapabilities"}}));

// Unreachable: the device address with media_service in place of device_service, or unchanged.
TEST(Device, MediaUrlFallbackWhenUnreachable) {
    // Nothing listens on port 1 of the loopback address, so every SOAP call fails and the fallback
    // rewrites device_service to media_service.
    EXPECT_EQ(media_service_url("http://127.0.0.1:1/onvif/device_service", "a", "b"),
              "http://127.0.0.1:1/onvif/media_service");
    EXPECT_EQ(media_service_url("http://127.0.0.1:1/custom/dev", "a", "b"), "http://127.0.0.1:1/custom/dev");
    // Both occurrences are rewritten, not only the first or the last.
    EXPECT_EQ(media_service_url("http://127.0.0.1:1/device_service/device_service", "a", "b"),
              "http://127.0.0.1:1/media_service/media_service");
}

// Profiles: tokens trimmed, blank tokens skipped, names default to the token, nested Name wins when
// the profile's own is missing, any prefix.
TEST(Media, ProfilesFromLooseReplies) {
    // A default scenario with a raw GetProfiles override: the simulator returns this text instead
    // of a reply built from its profiles.
    CameraScenario s;
    // Trace of the expected list: "  main " and " Main " are trimmed; the empty and all-space
    // tokens are dropped; sub has an empty Name, so its token stands in; third has no direct Name,
    // so the nested one is used; the single-quoted token is not read and that profile is absent;
    // fixed before token does not disturb reading sub.
    s.overrides["GetProfiles"] = SimReply{
        200, test::soap_reply("<x:GetProfilesResponse>"
                              "<x:Profiles token=\"  main \"><tt:Name> Main </tt:Name></x:Profiles>"
                              "<Profiles token=\"\"><Name>skipped</Name></Profiles>"
                              "<Profiles token=\"   \"><Name>skipped</Name></Profiles>"
                              "<y:Profiles fixed=\"false\" token=\"sub\"><y:Name></y:Name></y:Profiles>"
                              "<z:Profiles token=\"third\"><z:Config><z:Name>Nested</z:Name></z:Config></z:Profiles>"
                              "<z:Profiles token='single'><z:Name>nope</z:Name></z:Profiles>"
                              "</x:GetProfilesResponse>")};
    CameraSimulator camera(s);
    auto profiles = get_profiles(camera.media_url(), "admin", "secret");
    ASSERT_TRUE(profiles) << profiles.error().message();
    EXPECT_EQ(*profiles, (std::vector<MediaProfile>{{"main", "Main"}, {"sub", "sub"}, {"third", "Nested"}}));
}

// The GetStreamUri body, byte for byte, with an escaped token.
TEST(Media, StreamUriRequestBody) {
    CameraScenario s;
    // The token holds & and < to check XML escaping in the request; the simulator answers with its
    // RTSP base plus the profile path /odd.
    s.profiles = {test::SimProfile{"a&b<c", "Odd", "H264", "1", "1", "1", "1", "/odd"}};
    CameraSimulator camera(s);
    auto uri = get_stream_uri(camera.media_url(), "a&b<c", "admin", "secret");
    ASSERT_TRUE(uri);
    EXPECT_EQ(*uri, "rtsp://127.0.0.1:554/odd");
    // Index 0 is the GetStreamUri request, the only one sent because the media address is used
    // directly; at() throws if nothing was logged.
    auto body = camera.requests().at(0).body;
    // Only the text from <s:Body> on is compared, leaving out the envelope head; Stream and
    // Transport each declare the tt namespace themselves, and the token arrives as a&amp;b&lt;c.
    EXPECT_EQ(body.substr(body.find("<s:Body>")),
              "<s:Body><trt:GetStreamUri xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\"><trt:StreamSetup>"
              "<tt:Stream xmlns:tt=\"http://www.onvif.org/ver10/schema\">RTP-Unicast</tt:Stream>"
              "<tt:Transport xmlns:tt=\"http://www.onvif.org/ver10/schema\"><tt:Protocol>RTSP</tt:Protocol>"
              "</tt:Transport></trt:StreamSetup><trt:ProfileToken>a&amp;b&lt;c</trt:ProfileToken>"
              "</trt:GetStreamUri></s:Body></s:Envelope>");
}

// Resolution takes the first of three profiles and asks exactly: services, profiles, one stream URI.
TEST(Media, ResolveUsesTheFirstProfile) {
    auto s = scenario_named("ptz");
    s.rtsp_base = "rtsp://127.0.0.1:8554";
    CameraSimulator camera(s);
    auto stream = resolve_stream(camera.device_url(), "admin", "secret");
    ASSERT_TRUE(stream) << stream.error().message();
    // The second member is the profile's name, MainStream, not its token, which the request check
    // below shows is Profile_1.
    EXPECT_EQ(*stream, (ResolvedStream{"rtsp://127.0.0.1:8554/stream1", "MainStream"}));
    // No GetCapabilities and a single GetStreamUri: resolution does not look past the first
    // profile.
    EXPECT_EQ(camera.operations(), (Ops{"GetServices", "GetProfiles", "GetStreamUri"}));
    EXPECT_NE(camera.requests().back().body.find("<trt:ProfileToken>Profile_1</trt:ProfileToken>"), std::string::npos);
}

// One selection row; uri nullptr marks a failure row, and then profile carries the expected error
// text instead of a name.
struct SmallestCase {
    const char* name;
    std::vector<test::SimProfile> profiles;
    const char* uri;      // expected address, or nullptr for an error
    const char* profile;  // expected profile name, or the error text
    Ops operations;
};

// Views of many cameras take the smallest profile by pixels, whatever its place in the reply; a
// profile without a size or a stream address is passed over.
class ResolveSmallest : public testing::TestWithParam<SmallestCase> {};
TEST_P(ResolveSmallest, Picks) {
    auto s = scenario_named("default");
    s.rtsp_base = "rtsp://127.0.0.1:8554";
    s.profiles = GetParam().profiles;
    CameraSimulator camera(s);
    auto stream = resolve_smallest_stream(camera.device_url(), "admin", "secret");
    if (GetParam().uri) {
        ASSERT_TRUE(stream) << stream.error().message();
        EXPECT_EQ(*stream, (ResolvedStream{GetParam().uri, GetParam().profile}));
    } else {
        ASSERT_FALSE(stream);
        EXPECT_EQ(stream.error().message(), GetParam().profile);
    }
    // The number of GetStreamUri calls shows how many profiles were tried before one gave an
    // address.
    EXPECT_EQ(camera.operations(), GetParam().operations);
}
// By pixels, 640x360 is 230400 against 2073600 for 1920x1080, so Sub wins from second place;
// 320x240 wins from first of three; the profile with empty sizes ranks after Main; the trailing
// true makes Sub's GetStreamUri fault, so Sub is tried, then Main, two calls; with no profiles the
// search ends after GetProfiles.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveSmallest,
    testing::Values(
        SmallestCase{"SubStreamSecond",
                     {test::SimProfile{"P1", "Main", "H264", "1920", "1080", "25", "4096", "/main"},
                      test::SimProfile{"P2", "Sub", "H264", "640", "360", "15", "512", "/sub"}},
                     "rtsp://127.0.0.1:8554/sub", "Sub", Ops{"GetServices", "GetProfiles", "GetStreamUri"}},
        SmallestCase{"SmallestFirstOfThree",
                     {test::SimProfile{"P1", "Small", "H264", "320", "240", "25", "256", "/small"},
                      test::SimProfile{"P2", "Main", "H265", "2560", "1440", "25", "4096", "/main"},
                      test::SimProfile{"P3", "Mid", "H264", "1280", "720", "25", "1024", "/mid"}},
                     "rtsp://127.0.0.1:8554/small", "Small", Ops{"GetServices", "GetProfiles", "GetStreamUri"}},
        SmallestCase{"UnsizedComesLast",
                     {test::SimProfile{"P1", "NoSize", "H264", "", "", "25", "256", "/nosize"},
                      test::SimProfile{"P2", "Main", "H264", "1920", "1080", "25", "4096", "/main"}},
                     "rtsp://127.0.0.1:8554/main", "Main", Ops{"GetServices", "GetProfiles", "GetStreamUri"}},
        SmallestCase{"FaultingProfileSkipped",
                     {test::SimProfile{"P1", "Main", "H264", "1920", "1080", "25", "4096", "/main"},
                      test::SimProfile{"P2", "Sub", "H264", "640", "360", "15", "512", "/sub", true}},
                     "rtsp://127.0.0.1:8554/main", "Main",
                     Ops{"GetServices", "GetProfiles", "GetStreamUri", "GetStreamUri"}},
        SmallestCase{"NoProfiles", {}, nullptr, "no media profiles returned by the camera",
                     Ops{"GetServices", "GetProfiles"}}),
    [](const auto& p) { return std::string(p.param.name); });

struct ResolveFailure {
    const char* scenario;
    const char* password;
    const char* message;
};
// Every failure text of resolution.
class ResolveFails : public testing::TestWithParam<ResolveFailure> {};
TEST_P(ResolveFails, WithMessage) {
    CameraSimulator camera(scenario_named(GetParam().scenario));
    auto stream = resolve_stream(camera.device_url(), "admin", GetParam().password);
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error().message(), GetParam().message);
}
// no-profiles and faults give the same text, so a faulting GetProfiles is reported like an empty
// list; http-uri shows that an address without the rtsp scheme counts as no RTSP URI.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveFails,
    testing::Values(ResolveFailure{"no-profiles", "secret", "no media profiles returned by the camera"},
                    ResolveFailure{"faults", "secret", "no media profiles returned by the camera"},
                    ResolveFailure{"http-uri", "secret", "camera returned no RTSP URI"},
                    ResolveFailure{"default", "wrong", "unauthorized (401) — check the camera username/password"}));

TEST(Media, ResolveUnreachable) {
    // The media address falls back to the derived form and the error names it: resolution carries
    // on past the failed lookup and fails at the media POST.
    auto stream = resolve_stream("http://127.0.0.1:1/onvif/device_service", "admin", "secret");
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error().message(), "SOAP POST to http://127.0.0.1:1/onvif/media_service failed");
}

struct InjectCase {
    const char* uri;
    const char* user;
    const char* password;
    const char* result;
};
// Credentials go in percent-encoded, only into rtsp:// addresses without credentials.
class InjectCredentials : public testing::TestWithParam<InjectCase> {};
TEST_P(InjectCredentials, Rules) {
    EXPECT_EQ(inject_credentials(GetParam().uri, GetParam().user, GetParam().password), GetParam().result)
        << GetParam().uri << " " << GetParam().user;
}
INSTANTIATE_TEST_SUITE_P(
    Cases, InjectCredentials,
    testing::Values(InjectCase{"rtsp://h:554/s", "admin", "secret", "rtsp://admin:secret@h:554/s"},
                    InjectCase{"rtsp://h:554/s", "", "secret", "rtsp://h:554/s"},
                    InjectCase{"rtsp://h:554/s", "ad min", "", "rtsp://ad%20min:@h:554/s"},
                    InjectCase{"rtsp://h/s", "a@b:c/d", "p@:/", "rtsp://a%40b%3Ac%2Fd:p%40%3A%2F@h/s"},
                    InjectCase{"rtsp://h/s", "è", "ü~-._", "rtsp://%C3%A8:%C3%BC~-._@h/s"},
                    InjectCase{"rtsp://h/path@x", "u", "p", "rtsp://u:p@h/path@x"},
                    InjectCase{"rtsp://old:pw@h/s", "u", "p", "rtsp://old:pw@h/s"},
                    InjectCase{"rtsp://h", "u", "p", "rtsp://u:p@h"},
                    InjectCase{"RTSP://h/s", "u", "p", "RTSP://h/s"},
                    InjectCase{"http://h/s", "u", "p", "http://h/s"}));

TEST(Media, PercentEncode) {
    EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
    // Every byte outside A-Z, a-z, 0-9 and -._~ becomes % plus two upper-case hex digits, % itself
    // included.
    EXPECT_EQ(percent_encode(" +%/?#[]!$&'()*,;="), "%20%2B%25%2F%3F%23%5B%5D%21%24%26%27%28%29%2A%2C%3B%3D");
    EXPECT_EQ(percent_encode("日"), "%E6%97%A5");
    // The explicit length keeps the leading NUL in the string, and 0xff comes out as %FF, so high
    // bytes are encoded by their unsigned value.
    EXPECT_EQ(percent_encode(std::string("\0\x7f\xff", 3)), "%00%7F%FF");
}

} // namespace
} // namespace ostrivo::onvif
