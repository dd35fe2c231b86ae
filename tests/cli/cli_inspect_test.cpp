// info, meta and resolve as a user runs them: the real binary against the camera simulator.
#include "support/camera_sim.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <format>

namespace ostrivo {
namespace {

using test::CameraSimulator;
using test::run_ostrivo;
using test::scenario_named;
using test::SimReply;
using Ops = std::vector<std::string>;

std::string port_of(const CameraSimulator& c) { return std::to_string(c.port()); }

// The full meta record, every line in its format (padding, ×, debug-form scopes and URIs).
TEST(CliInspect, MetaPrintsTheRecord) {
    auto s = scenario_named("ptz");
    s.rtsp_base = "rtsp://127.0.0.1:8554";
    s.scopes.push_back("onvif://www.onvif.org/name/Second");
    s.profiles[1].stream_uri_fault = true;
    s.profiles[2].name = "Say \"hi\"\\\n";
    CameraSimulator camera(s);
    auto r = run_ostrivo({"meta", "127.0.0.1", port_of(camera), "admin", "secret"});
    const auto b = camera.base_url();
    EXPECT_EQ(r.out, std::format("→ collect_metadata {0}/onvif/device_service\n"
                                 "  device   : Velbrook VB-PTZ (fw 1.2.3)\n"
                                 "  scopes   : name=Some(\"Front Door\") hardware=Some(\"VB-100\") "
                                 "location=Some(\"Ingresso principale\")\n"
                                 "  network  : eth0 mac=00:11:22:33:44:55 mtu=1500 ip=127.0.2.10\n"
                                 "  has_ptz  : true\n"
                                 "  service  : Device     {0}/onvif/device_service\n"
                                 "  service  : Media      {0}/onvif/media_service\n"
                                 "  service  : Ptz        {0}/onvif/ptz_service\n"
                                 "  service  : Imaging    {0}/onvif/imaging_service\n"
                                 "  service  : Events     {0}/onvif/event_service\n"
                                 "  stream   : MainStream [H264] 1920×1080 25fps 4096kbps "
                                 "rtsp=Some(\"rtsp://127.0.0.1:8554/stream1\")\n"
                                 "  stream   : SubStream [H264] 640×360 15fps 512kbps rtsp=None\n"
                                 "  stream   : Say \"hi\"\\ [JPEG] 1280×720 10fps 2048kbps "
                                 "rtsp=Some(\"rtsp://127.0.0.1:8554/stream3\")\n",
                                 b));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // Device information, scopes, interfaces, services, the media lookup, profiles, one URI each.
    EXPECT_EQ(camera.operations(), (Ops{"GetDeviceInformation", "GetScopes", "GetNetworkInterfaces", "GetServices",
                                        "GetServices", "GetProfiles", "GetStreamUri", "GetStreamUri", "GetStreamUri"}));
}

// A camera nobody answers for: the skeleton of the record, and still success.
TEST(CliInspect, MetaAgainstNothing) {
    auto r = run_ostrivo({"meta", "127.0.0.1", "1", "admin", "secret"});
    EXPECT_EQ(r.out, "→ collect_metadata http://127.0.0.1:1/onvif/device_service\n"
                     "  device   :   (fw )\n"
                     "  scopes   : name=None hardware=None location=None\n"
                     "  has_ptz  : false\n");
    EXPECT_EQ(r.status, 0);
}

// Services from capability-style elements when no Service has an address; a fault leaves none.
TEST(CliInspect, MetaServiceFallbackAndFault) {
    CameraSimulator camera(scenario_named("no-xaddr"));
    auto r = run_ostrivo({"meta", "127.0.0.1", port_of(camera), "admin", "secret"});
    const auto b = camera.base_url();
    EXPECT_NE(r.out.find(std::format("  has_ptz  : true\n"
                                     "  service  : Device     {0}/onvif/device_service\n"
                                     "  service  : Media      {0}/onvif/media_service\n"
                                     "  service  : PTZ        {0}/onvif/ptz_service\n"
                                     "  stream   : MainStream",
                                     b)),
              std::string::npos)
        << r.out;

    camera.set_scenario(scenario_named("services-fault"));
    r = run_ostrivo({"meta", "127.0.0.1", port_of(camera), "admin", "secret"});
    EXPECT_EQ(r.out.find("  service  :"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  has_ptz  : false\n  stream   : MainStream"), std::string::npos) << r.out;
}

// With two interfaces each field comes from the first element of its kind, whichever interface.
TEST(CliInspect, MetaTwoInterfaces) {
    CameraSimulator camera(scenario_named("two-interfaces"));
    auto r = run_ostrivo({"meta", "127.0.0.1", port_of(camera), "admin", "secret"});
    EXPECT_NE(r.out.find("  network  : eth0 mac=00:aa:bb:cc:dd:ee mtu=1500 ip=127.0.2.10\n"), std::string::npos)
        << r.out;
}

TEST(CliInspect, Info) {
    CameraSimulator camera;
    auto r = run_ostrivo({"info", "127.0.0.1", port_of(camera), "admin", "secret"});
    EXPECT_EQ(r.out, std::format("→ GetDeviceInformation {}/onvif/device_service\n"
                                 "  manufacturer : Velbrook\n"
                                 "  model        : VB-100\n"
                                 "  serial       : VB100-0001\n"
                                 "  firmware     : 1.2.3\n"
                                 "  hardware id  : VB100-HW\n",
                                 camera.base_url()));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(camera.operations(), Ops{"GetDeviceInformation"});

    r = run_ostrivo({"info", "127.0.0.1", port_of(camera), "admin", "wrong"});
    EXPECT_EQ(r.out, std::format("→ GetDeviceInformation {}/onvif/device_service\n", camera.base_url()));
    EXPECT_EQ(r.err, "  error: unauthorized (401) — check the camera username/password\n");
    EXPECT_EQ(r.status, 1);

    // A camera that refuses a wrong password with HTTP 400 and a NotAuthorized fault: a refusal too,
    // not a reply of empty fields.
    auto refusing = scenario_named("default");
    refusing.wrong_password_fault = true;
    camera.set_scenario(refusing);
    r = run_ostrivo({"info", "127.0.0.1", port_of(camera), "admin", "wrong"});
    EXPECT_EQ(r.err, "  error: unauthorized (SOAP fault NotAuthorized) — check the camera username/password\n");
    EXPECT_EQ(r.status, 1);

    // A fault is not an error: empty fields.
    camera.set_scenario(scenario_named("faults"));
    r = run_ostrivo({"info", "127.0.0.1", port_of(camera), "admin", "secret"});
    EXPECT_NE(r.out.find("  manufacturer : \n  model        : \n"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0);

    r = run_ostrivo({"info", "127.0.0.1", "1", "admin", "secret"});
    EXPECT_EQ(r.err, "  error: SOAP POST to http://127.0.0.1:1/onvif/device_service failed\n");
    EXPECT_EQ(r.status, 1);
}

// resolve: the steps, the profile listing, and exactly the prescribed requests.
TEST(CliInspect, Resolve) {
    auto s = scenario_named("ptz");
    s.username = "ad min";
    s.password = "p@ss:/";
    CameraSimulator camera(s);
    auto r = run_ostrivo({"resolve", "127.0.0.1", port_of(camera), "ad min", "p@ss:/"});
    EXPECT_EQ(r.out, std::format("→ resolve stream via {0}/onvif/device_service\n"
                                 "  media service: {0}/onvif/media_service\n"
                                 "  profile: token=Profile_1 name=MainStream\n"
                                 "  profile: token=Profile_2 name=SubStream\n"
                                 "  profile: token=Profile_3 name=MjpegStream\n"
                                 "  profile used : MainStream\n"
                                 "  rtsp (raw)   : rtsp://127.0.0.1:554/stream1\n"
                                 "  rtsp (creds) : rtsp://ad%20min:p%40ss%3A%2F@127.0.0.1:554/stream1\n",
                                 camera.base_url()));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(camera.operations(), (Ops{"GetServices", "GetProfiles", "GetServices", "GetProfiles", "GetStreamUri"}));
}

// Without a user name the raw and credential lines are the same address.
TEST(CliInspect, ResolveWithoutUser) {
    CameraSimulator camera(scenario_named("open"));
    auto r = run_ostrivo({"resolve", "127.0.0.1", port_of(camera), "", ""});
    EXPECT_NE(r.out.find("  rtsp (raw)   : rtsp://127.0.0.1:554/stream1\n"
                         "  rtsp (creds) : rtsp://127.0.0.1:554/stream1\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.status, 0);
}

struct ResolveErrorCase {
    const char* what;
    std::string scenario;
    std::optional<SimReply> profiles_reply;
    std::string err;
    std::string out_tail;
};
// Failures go to standard error with status 1; a failing listing is reported and resolution still runs.
class ResolveErrors : public testing::TestWithParam<ResolveErrorCase> {};
TEST_P(ResolveErrors, Print) {
    auto s = scenario_named(GetParam().scenario);
    if (GetParam().profiles_reply) s.overrides["GetProfiles"] = *GetParam().profiles_reply;
    CameraSimulator camera(s);
    auto r = run_ostrivo({"resolve", "127.0.0.1", port_of(camera), "admin", "secret"});
    EXPECT_EQ(r.err, GetParam().err) << GetParam().what;
    EXPECT_TRUE(r.out.ends_with(std::format("  media service: {}/onvif/media_service\n", camera.base_url()) +
                                GetParam().out_tail))
        << GetParam().what << "\n"
        << r.out;
    EXPECT_EQ(r.status, 1) << GetParam().what;
}
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveErrors,
    testing::Values(
        ResolveErrorCase{"no profiles", "no-profiles", std::nullopt,
                         "  resolve error: no media profiles returned by the camera\n", ""},
        ResolveErrorCase{"listing fails", "default", SimReply{401, "no"},
                         "  get_profiles error: unauthorized (401) — check the camera username/password\n"
                         "  resolve error: unauthorized (401) — check the camera username/password\n",
                         ""},
        ResolveErrorCase{"http uri", "http-uri", std::nullopt, "  resolve error: camera returned no RTSP URI\n",
                         "  profile: token=Profile_1 name=MainStream\n  profile: token=Profile_2 name=SubStream\n"}));

// Nothing secret reaches the log, even at trace level: not the password, nonces or digests.
TEST(CliInspect, TraceLogKeepsSecrets) {
    auto s = scenario_named("default");
    s.password = "Sup3r-S3cret";
    CameraSimulator camera(s);
    test::ProcessOptions options;
    options.env = {{"OSTRIVO_LOG", "trace"}, {"OSTRIVO_LOG_STYLE", "never"}};
    for (const char* command : {"info", "meta", "resolve"}) {
        camera.clear_requests();
        auto r = run_ostrivo({command, "127.0.0.1", port_of(camera), "admin", "Sup3r-S3cret"}, options);
        EXPECT_EQ(r.status, 0) << command << r.err;
        EXPECT_NE(r.err.find("[trace]"), std::string::npos) << command << ": trace output expected";
        EXPECT_EQ(r.err.find("Sup3r-S3cret"), std::string::npos) << command;
        EXPECT_EQ(r.err.find("UsernameToken"), std::string::npos) << command;
        for (const auto& req : camera.requests()) {
            ASSERT_FALSE(req.wsse_nonce.empty());
            EXPECT_EQ(r.err.find(req.wsse_nonce), std::string::npos) << command;
            auto digest_at = req.body.find("#PasswordDigest\">") + 17;
            auto digest = req.body.substr(digest_at, 28);
            EXPECT_EQ(r.err.find(digest), std::string::npos) << command;
        }
    }
}

} // namespace
} // namespace ostrivo

namespace ostrivo {
namespace {

std::string with_base(std::string text, const std::string& base) {
    for (auto at = text.find(base); at != std::string::npos; at = text.find(base, at)) text.replace(at, base.size(), "BASE");
    return text;
}

// Cameras that refuse the first request for their clock or for HTTP Digest read exactly as a
// well-behaved one: same output, same status, nothing on standard error.
TEST(CliInspect, SkewedAndDigestCamerasReadAsWellBehaved) {
    for (const char* command : {"info", "meta", "resolve"}) {
        CameraSimulator reference;
        auto expected = run_ostrivo({command, "127.0.0.1", port_of(reference), "admin", "secret"});
        ASSERT_EQ(expected.status, 0) << expected.err;
        for (const char* scenario : {"clock-ahead", "clock-year-behind", "digest", "digest-clock-ahead"}) {
            SCOPED_TRACE(std::format("{} against {}", command, scenario));
            CameraSimulator camera(scenario_named(scenario));
            auto r = run_ostrivo({command, "127.0.0.1", port_of(camera), "admin", "secret"});
            EXPECT_EQ(with_base(r.out, camera.base_url()), with_base(expected.out, reference.base_url()));
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.status, 0);
        }
    }
}

// A refused login keeps meta's output and status, and says why on standard error, without the
// password; a camera that answers, even with faults, gets no such warning.
TEST(CliInspect, MetaWarnsWhenEveryRequestIsRefused) {
    CameraSimulator camera(scenario_named("clock-ahead"));
    auto r = run_ostrivo({"meta", "127.0.0.1", port_of(camera), "admin", "hunter2"});
    EXPECT_EQ(r.out, std::format("→ collect_metadata {}/onvif/device_service\n"
                                 "  device   :   (fw )\n"
                                 "  scopes   : name=None hardware=None location=None\n"
                                 "  has_ptz  : false\n",
                                 camera.base_url()));
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("the camera refused the login for every request (HTTP 401 Unauthorized)"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("hunter2"), std::string::npos) << r.err;

    camera.set_scenario(scenario_named("faults"));
    r = run_ostrivo({"meta", "127.0.0.1", port_of(camera), "admin", "secret"});
    EXPECT_EQ(r.err, "");
}

} // namespace
} // namespace ostrivo
