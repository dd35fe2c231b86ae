// The commands' --json form, as scripts run it: the real binary against the camera simulator. Every
// document must parse, carry the documented keys, and fail with {"error": ...} and the text form's
// exit status; the text form must not change.
#include "support/camera_sim.h"
#include "support/discovery_responder.h"
#include "support/netns.h"
#include "support/process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <format>

namespace ostrivo {
namespace {

using nlohmann::json;
using test::CameraSimulator;
using test::run_ostrivo;
using test::scenario_named;
using test::SimReply;

std::string port_of(const CameraSimulator& c) { return std::to_string(c.port()); }

// Standard output as one JSON document; the test fails with the text when it is not one.
json document(const test::ProcessResult& r) {
    json parsed = json::parse(r.out, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << "not JSON:\n" << r.out << "\nstderr:\n" << r.err;
    return parsed;
}

std::vector<std::string> keys_of(const json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    return keys;
}

TEST(CliJson, Info) {
    CameraSimulator camera;
    auto r = run_ostrivo({"info", "--json", "127.0.0.1", port_of(camera), "admin", "secret"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(document(r), (json{{"device_service", camera.base_url() + "/onvif/device_service"},
                                 {"manufacturer", "Velbrook"},
                                 {"model", "VB-100"},
                                 {"serial_number", "VB100-0001"},
                                 {"firmware_version", "1.2.3"},
                                 {"hardware_id", "VB100-HW"}}));
    EXPECT_EQ(camera.count("GetDeviceInformation"), 1);
}

struct ErrorCase {
    const char* what;
    std::vector<std::string> args; // "{port}" replaced by the simulator's port
    std::string error;
};
class CliJsonErrors : public testing::TestWithParam<ErrorCase> {};
TEST_P(CliJsonErrors, AreDocumentsWithStatusOne) {
    auto s = scenario_named("default");
    if (std::string(GetParam().what) == "listing and resolution fail") s.overrides["GetProfiles"] = SimReply{401, "no"};
    if (std::string(GetParam().what) == "no profiles") s = scenario_named("no-profiles");
    CameraSimulator camera(s);
    std::vector<std::string> args = GetParam().args;
    for (auto& a : args)
        if (a == "{port}") a = port_of(camera);
    auto r = run_ostrivo(args);
    EXPECT_EQ(r.status, 1) << GetParam().what;
    EXPECT_EQ(document(r), (json{{"error", GetParam().error}})) << GetParam().what;
    EXPECT_EQ(r.err, "") << GetParam().what;
}
INSTANTIATE_TEST_SUITE_P(
    Cases, CliJsonErrors,
    testing::Values(
        ErrorCase{"usage, no camera arguments", {"info", "--json"}, "usage: <host> [port] <user> <pass>"},
        ErrorCase{"usage, five camera arguments",
                  {"resolve", "--json", "127.0.0.1", "1", "u", "p", "x"},
                  "usage: <host> [port] <user> <pass>"},
        ErrorCase{"usage, two camera arguments", {"meta", "--json", "h", "u"}, "usage: <host> [port] <user> <pass>"},
        ErrorCase{"wrong password",
                  {"info", "--json", "127.0.0.1", "{port}", "admin", "wrong"},
                  "unauthorized (401) — check the camera username/password"},
        ErrorCase{"nothing listening",
                  {"info", "--json", "127.0.0.1", "1", "admin", "secret"},
                  "SOAP POST to http://127.0.0.1:1/onvif/device_service failed"},
        ErrorCase{"no profiles",
                  {"resolve", "--json", "127.0.0.1", "{port}", "admin", "secret"},
                  "no media profiles returned by the camera"},
        ErrorCase{"listing and resolution fail",
                  {"resolve", "--json", "127.0.0.1", "{port}", "admin", "secret"},
                  "unauthorized (401) — check the camera username/password"},
        // A record of empty fields would read as a camera that reports nothing.
        ErrorCase{"meta, every request refused",
                  {"meta", "--json", "127.0.0.1", "{port}", "admin", "wrong"},
                  "unauthorized (401) — check the camera username/password"},
        ErrorCase{"meta, nothing listening",
                  {"meta", "--json", "127.0.0.1", "1", "admin", "secret"},
                  "SOAP POST to http://127.0.0.1:1/onvif/device_service failed"}));

// "--json" anywhere but right after the command word is an ordinary argument: here the password, so
// the text form runs and fails as it always did.
TEST(CliJson, OnlyRightAfterTheCommandWord) {
    CameraSimulator camera;
    auto r = run_ostrivo({"info", "127.0.0.1", port_of(camera), "admin", "--json"});
    EXPECT_EQ(r.out, std::format("→ GetDeviceInformation {}/onvif/device_service\n", camera.base_url()));
    EXPECT_EQ(r.err, "  error: unauthorized (401) — check the camera username/password\n");
    EXPECT_EQ(r.status, 1);

    r = run_ostrivo({"meta", "127.0.0.1", "1", "--json", "admin"});
    EXPECT_TRUE(r.out.starts_with("→ collect_metadata http://127.0.0.1:1/onvif/device_service\n")) << r.out;
    EXPECT_EQ(r.status, 0);
}

TEST(CliJson, MetaRecord) {
    auto s = scenario_named("ptz");
    s.rtsp_base = "rtsp://127.0.0.1:8554";
    s.profiles[1].stream_uri_fault = true;
    CameraSimulator camera(s);
    auto r = run_ostrivo({"meta", "--json", "127.0.0.1", port_of(camera), "admin", "secret"});
    EXPECT_EQ(r.status, 0) << r.err;
    json doc = document(r);
    const auto b = camera.base_url();
    EXPECT_EQ(keys_of(doc), (std::vector<std::string>{"device", "device_service", "has_ptz", "network", "profiles",
                                                      "scopes", "services"}));
    EXPECT_EQ(doc["device_service"], b + "/onvif/device_service");
    EXPECT_EQ(doc["device"], (json{{"manufacturer", "Velbrook"},
                                   {"model", "VB-PTZ"},
                                   {"serial_number", "VB100-0001"},
                                   {"firmware_version", "1.2.3"},
                                   {"hardware_id", "VB100-HW"}}))
        << doc["device"].dump();
    EXPECT_EQ(doc["scopes"], (json{{"name", "Front Door"}, {"hardware", "VB-100"}, {"location", "Ingresso principale"}}));
    EXPECT_EQ(doc["network"],
              (json{{"name", "eth0"}, {"hw_address", "00:11:22:33:44:55"}, {"mtu", "1500"}, {"ipv4_address", "127.0.2.10"}}));
    EXPECT_EQ(doc["has_ptz"], true);
    ASSERT_EQ(doc["services"].size(), 5u);
    EXPECT_EQ(doc["services"][2], (json{{"name", "Ptz"}, {"xaddr", b + "/onvif/ptz_service"}}));
    ASSERT_EQ(doc["profiles"].size(), 3u);
    EXPECT_EQ(doc["profiles"][0], (json{{"name", "MainStream"},
                                        {"token", "Profile_1"},
                                        {"encoding", "H264"},
                                        {"resolution", "1920×1080"},
                                        {"frame_rate_limit", "25"},
                                        {"bitrate_limit", "4096"},
                                        {"rtsp_uri", "rtsp://127.0.0.1:8554/stream1"}}));
    EXPECT_TRUE(doc["profiles"][1]["rtsp_uri"].is_null()) << "a profile without a stream address gives null";
}

// The credentialed address appears under its own key only; nowhere else does the password show.
TEST(CliJson, ResolveKeepsCredentialsUnderTheirKey) {
    auto s = scenario_named("ptz");
    s.username = "ad min";
    s.password = "p@ss:/";
    CameraSimulator camera(s);
    auto r = run_ostrivo({"resolve", "--json", "127.0.0.1", port_of(camera), "ad min", "p@ss:/"});
    EXPECT_EQ(r.status, 0) << r.err;
    json doc = document(r);
    const auto b = camera.base_url();
    EXPECT_EQ(doc, (json{{"device_service", b + "/onvif/device_service"},
                         {"media_service", b + "/onvif/media_service"},
                         {"profiles",
                          json::array({json{{"token", "Profile_1"}, {"name", "MainStream"}},
                                       json{{"token", "Profile_2"}, {"name", "SubStream"}},
                                       json{{"token", "Profile_3"}, {"name", "MjpegStream"}}})},
                         {"profile_used", "MainStream"},
                         {"rtsp_uri", "rtsp://127.0.0.1:554/stream1"},
                         {"rtsp_uri_with_credentials", "rtsp://ad%20min:p%40ss%3A%2F@127.0.0.1:554/stream1"}}));
    doc.erase("rtsp_uri_with_credentials");
    EXPECT_EQ(doc.dump().find("p%40ss"), std::string::npos);
    EXPECT_EQ(doc.dump().find("p@ss"), std::string::npos);
}

// A listing that fails while the resolution succeeds (a camera that answers GetProfiles only the
// second time) is reported next to the result, as the text form does on standard error.
TEST(CliJson, ResolveReportsAFailedListing) {
    auto s = scenario_named("default");
    s.overrides["GetProfiles"] = SimReply{401, "no"};
    s.overrides["GetProfiles"].times = 1;
    CameraSimulator camera(s);
    auto r = run_ostrivo({"resolve", "--json", "127.0.0.1", port_of(camera), "admin", "secret"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    json doc = document(r);
    EXPECT_EQ(doc["profiles"], json::array());
    EXPECT_EQ(doc["profiles_error"], "unauthorized (401) — check the camera username/password");
    EXPECT_EQ(doc["profile_used"], "MainStream");
}

TEST(CliJson, Probe) {
    OSTRIVO_REQUIRE_PRIVATE_NETWORK();
    test::DiscoveryResponder a(
        {test::probe_match("http://127.0.0.1/onvif/device_service", "onvif://www.onvif.org/name/Front%20Door")});
    auto r = run_ostrivo({"probe", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(document(r), (json{{"cameras", json::array({json{{"name", "Front Door"},
                                                               {"host", "127.0.0.1"},
                                                               {"port", 80},
                                                               {"xaddr", "http://127.0.0.1/onvif/device_service"}}})}}));
}

TEST(CliJson, ProbeFindingNothing) {
    OSTRIVO_REQUIRE_PRIVATE_NETWORK();
    auto r = run_ostrivo({"probe", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(document(r), (json{{"cameras", json::array()}}));
}

} // namespace
} // namespace ostrivo
