// Snapshots and PTZ against the camera simulator: exact request bodies, Basic authentication, every
// failure text; and the file-name rules.
#include "onvif/ptz.h"
#include "onvif/snapshot.h"
#include "support/camera_sim.h"

#include <gtest/gtest.h>

#include <format>

namespace ostrivo::onvif {
namespace {

using test::CameraScenario;
using test::CameraSimulator;
using test::scenario_named;
using test::SimReply;

// Cuts each recorded body at "<s:Body>" so the assertions compare only the SOAP body and skip the
// envelope header; if the marker were missing, find would return npos and substr would throw
// std::out_of_range, failing the test loudly.
std::string body_of(const test::RecordedRequest& r) { return r.body.substr(r.body.find("<s:Body>")); }

// The picture comes back byte for byte, with Basic credentials on the GET and an escaped token in
// GetSnapshotUri.
TEST(Snapshot, FetchesThePicture) {
    CameraScenario s;
    // The explicit length keeps the embedded NUL and the bytes after it, which a plain C-string
    // conversion would cut off, so the byte-for-byte comparison also covers binary content.
    s.snapshot_body = std::string("\xFF\xD8 picture \x00 bytes \xFF\xD9", 20);
    // The token holds '&', so the GetSnapshotUri body checked below must show it escaped as &amp;;
    // the same token is given to the first simulated profile and passed to fetch_snapshot.
    s.profiles[0].token = "P&1";
    CameraSimulator camera(s);
    auto bytes = fetch_snapshot(camera.device_url(), "admin", "secret", "P&1");
    ASSERT_TRUE(bytes) << bytes.error().message();
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), s.snapshot_body);
    auto log = camera.requests();
    // Exactly three requests are expected, with GetSnapshotUri second and the picture GET third,
    // so any extra round trip fails here.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(body_of(log[1]), "<s:Body><trt:GetSnapshotUri xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\">"
                               "<trt:ProfileToken>P&amp;1</trt:ProfileToken></trt:GetSnapshotUri></s:Body></s:Envelope>");
    EXPECT_EQ(log[2].method, "GET");
    // The GET carries Basic credentials built from the user and password passed above, while the
    // PTZ tests below check digest on SOAP requests.
    EXPECT_EQ(log[2].authorization, "Basic YWRtaW46c2VjcmV0");
}

// No user name: no Authorization header. A user with an empty password: "user:" encoded.
TEST(Snapshot, BasicCredentials) {
    CameraSimulator open_camera(scenario_named("open"));
    ASSERT_TRUE(fetch_snapshot(open_camera.device_url(), "", "", "Profile_1"));
    // The picture GET is the last request, so requests().back() is the one whose header is
    // checked.
    EXPECT_EQ(open_camera.requests().back().authorization, "");

    CameraScenario s;
    // The scenario accepts an empty password, so the fetch succeeds and the header for a user with
    // an empty password can be read.
    s.password = "";
    CameraSimulator camera(s);
    ASSERT_TRUE(fetch_snapshot(camera.device_url(), "admin", "", "Profile_1"));
    EXPECT_EQ(camera.requests().back().authorization, "Basic YWRtaW46");
}

// A redirect is followed, and the final answer decides.
TEST(Snapshot, RedirectIsFollowed) {
    CameraSimulator camera(scenario_named("snapshot-302"));
    auto bytes = fetch_snapshot(camera.device_url(), "admin", "secret", "Profile_1");
    ASSERT_TRUE(bytes) << bytes.error().message();
    EXPECT_FALSE(bytes->empty());
    // A last recorded path equal to the redirect target shows that fetch_snapshot made a second
    // GET instead of stopping at the first reply.
    EXPECT_EQ(camera.requests().back().path, "/snapshot/final.jpg");
}

// One failing case: the scenario to load, the password to send, and the exact error text
// fetch_snapshot must return.
struct SnapshotFailure {
    const char* scenario;
    const char* password;
    std::string message;
};
class SnapshotFails : public testing::TestWithParam<SnapshotFailure> {};
TEST_P(SnapshotFails, WithMessage) {
    CameraSimulator camera(scenario_named(GetParam().scenario));
    auto bytes = fetch_snapshot(camera.device_url(), "admin", GetParam().password, "Profile_1");
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().message(), GetParam().message) << GetParam().scenario;
}
// "snapshot-rtsp" and "faults" give the same no-URI text, so a URI that is not http(s) and a
// faulted GetSnapshotUri are reported alike; a wrong password gives the unauthorized text, not the
// "HTTP 401" text that snapshot-401 gives with the right password.
INSTANTIATE_TEST_SUITE_P(
    Cases, SnapshotFails,
    testing::Values(SnapshotFailure{"snapshot-204", "secret", "snapshot returned HTTP 204"},
                    SnapshotFailure{"snapshot-401", "secret", "snapshot returned HTTP 401"},
                    SnapshotFailure{"snapshot-empty", "secret", "snapshot response was empty"},
                    SnapshotFailure{"snapshot-rtsp", "secret", "the camera exposes no snapshot URI"},
                    SnapshotFailure{"faults", "secret", "the camera exposes no snapshot URI"},
                    SnapshotFailure{"default", "wrong", "unauthorized (401) — check the camera username/password"}));

// The GET itself failing, and a picture over 10 MiB.
TEST(Snapshot, TransportAndSizeFailures) {
    CameraScenario s;
    // The override returns a snapshot URI that does not point at the simulator, so the GET fails
    // in transport and the message names only the method and the URL.
    s.overrides["GetSnapshotUri"] = SimReply{200, test::soap_reply("<tt:Uri>http://127.0.0.1:1/snap.jpg</tt:Uri>")};
    CameraSimulator camera(s);
    auto bytes = fetch_snapshot(camera.device_url(), "admin", "secret", "Profile_1");
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().message(), "GET http://127.0.0.1:1/snap.jpg");

    s.overrides.clear();
    // One byte over the limit: 10 × 1024 × 1024 + 1 = 10485761 bytes. A body of exactly 10 MiB is
    // not tested here.
    s.snapshot_body = std::string(10 * 1024 * 1024 + 1, 'j');
    camera.set_scenario(s);
    bytes = fetch_snapshot(camera.device_url(), "admin", "secret", "Profile_1");
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().message(), "response body larger than 10 MiB");
}

struct StemCase {
    const char* name;
    const char* stem;
};
// Letters and digits of any script stay; everything else is a hyphen; ends are trimmed of hyphens.
class FileStem : public testing::TestWithParam<StemCase> {};
// Runs of separators are not merged ("a  b" gives "a--b"); digits of other scripts such as "٣",
// "Ⅻ" and "½" are kept; a name left with nothing falls back to "camera"; an invalid UTF-8 byte at
// the end leaves just "x".
TEST_P(FileStem, Rules) { EXPECT_EQ(file_stem_for_camera(GetParam().name), GetParam().stem) << GetParam().name; }
INSTANTIATE_TEST_SUITE_P(Cases, FileStem,
                         testing::Values(StemCase{"Front Door", "Front-Door"}, StemCase{"a/b c", "a-b-c"},
                                         StemCase{"--Cam_1!!", "Cam-1"}, StemCase{"Ingresso è Città", "Ingresso-è-Città"},
                                         StemCase{"Cam ٣ Ⅻ ½", "Cam-٣-Ⅻ-½"}, StemCase{"a  b", "a--b"},
                                         StemCase{"日本 カメラ", "日本-カメラ"}, StemCase{" !?/ ", "camera"},
                                         StemCase{"", "camera"}, StemCase{"x\xff", "x"}));

TEST(Snapshot, FileName) {
    std::tm tm{};
    tm.tm_year = 2024 - 1900;
    tm.tm_mon = 2;
    tm.tm_mday = 1;
    tm.tm_hour = 8;
    tm.tm_min = 5;
    tm.tm_sec = 9;
    // tm_year counts from 1900 and tm_mon from zero, so the month field 2 prints as "03"; every
    // field is padded to two digits, so hour 8 becomes "08".
    EXPECT_EQ(snapshot_file_name("Front-Door", tm), "Front-Door-20240301-080509.jpg");
    // 15 characters: eight digits for the date, a hyphen and six digits for the time, the same
    // middle part as the file name above.
    EXPECT_EQ(file_time_stamp_now().size(), 15u);
}

// The target uses the simulator's PTZ address and the credentials its scenarios accept; the token
// defaults to Profile_1.
PtzTarget target_for(const CameraSimulator& camera, std::string token = "Profile_1") {
    return PtzTarget{camera.ptz_url(), std::move(token), "admin", "secret"};
}

// Exact bodies of the five operations, with two-decimal velocities and escaped tokens.
TEST(Ptz, RequestBodies) {
    CameraSimulator camera(scenario_named("ptz"));
    auto t = target_for(camera, "P&1");
    ASSERT_TRUE(ptz_continuous_move(t, 0.5f, 0.0f, -0.25f));
    ASSERT_TRUE(ptz_stop(t));
    ASSERT_TRUE(ptz_get_presets(t));
    ASSERT_TRUE(ptz_goto_preset(t, "a<b"));
    ASSERT_TRUE(ptz_set_preset(t, "Gate \"2\""));
    auto log = camera.requests();
    ASSERT_EQ(log.size(), 5u);
    // Every PTZ request must pass the simulator's digest check, unlike the snapshot GET, which
    // carries Basic credentials.
    for (const auto& r : log) EXPECT_TRUE(r.digest_ok);
    const std::string ns = "xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\"";
    const std::string tt = "xmlns:tt=\"http://www.onvif.org/ver10/schema\"";
    const std::string end = "</s:Body></s:Envelope>";
    EXPECT_EQ(body_of(log[0]), std::format("<s:Body><tptz:ContinuousMove {}><tptz:ProfileToken>P&amp;1</tptz:ProfileToken>"
                                           "<tptz:Velocity><tt:PanTilt {} x=\"0.50\" y=\"0.00\"/><tt:Zoom {} x=\"-0.25\"/>"
                                           "</tptz:Velocity></tptz:ContinuousMove>{}",
                                           ns, tt, tt, end));
    EXPECT_EQ(body_of(log[1]), std::format("<s:Body><tptz:Stop {}><tptz:ProfileToken>P&amp;1</tptz:ProfileToken>"
                                           "<tptz:PanTilt>true</tptz:PanTilt><tptz:Zoom>true</tptz:Zoom></tptz:Stop>{}",
                                           ns, end));
    EXPECT_EQ(body_of(log[2]), std::format("<s:Body><tptz:GetPresets {}><tptz:ProfileToken>P&amp;1</tptz:ProfileToken>"
                                           "</tptz:GetPresets>{}",
                                           ns, end));
    EXPECT_EQ(body_of(log[3]), std::format("<s:Body><tptz:GotoPreset {}><tptz:ProfileToken>P&amp;1</tptz:ProfileToken>"
                                           "<tptz:PresetToken>a&lt;b</tptz:PresetToken></tptz:GotoPreset>{}",
                                           ns, end));
    EXPECT_EQ(body_of(log[4]), std::format("<s:Body><tptz:SetPreset {}><tptz:ProfileToken>P&amp;1</tptz:ProfileToken>"
                                           "<tptz:PresetName>Gate &quot;2&quot;</tptz:PresetName></tptz:SetPreset>{}",
                                           ns, end));
    // Only the prefix is compared, so the operation name at the end of the action is not checked.
    for (std::size_t i = 0; i < log.size(); ++i)
        EXPECT_TRUE(log[i].content_type.starts_with(
            "application/soap+xml; charset=utf-8; action=\"http://www.onvif.org/ver20/ptz/wsdl/"))
            << log[i].content_type;
}

TEST(Ptz, VelocityText) {
    EXPECT_EQ(ptz_velocity_text(0.5f), "0.50");
    EXPECT_EQ(ptz_velocity_text(-0.5f), "-0.50");
    EXPECT_EQ(ptz_velocity_text(0.0f), "0.00");
    EXPECT_EQ(ptz_velocity_text(1.0f), "1.00");
    // 0.126 gives "0.13", so the text is rounded to two decimals rather than truncated.
    EXPECT_EQ(ptz_velocity_text(0.126f), "0.13");
}

// Presets: nameless ones under their token, blank tokens left out; SetPreset's token, empty or absent.
TEST(Ptz, PresetReplies) {
    CameraScenario s = scenario_named("ptz");
    // Tokens and names are trimmed (" 1 ", " Home "); an empty or missing Name falls back to the
    // token ("2", "3"); a token of only spaces drops that preset.
    s.overrides["GetPresets"] = SimReply{
        200, test::soap_reply("<tptz:GetPresetsResponse><tptz:Preset token=\" 1 \"><tt:Name> Home </tt:Name></tptz:Preset>"
                              "<tptz:Preset token=\"2\"><tt:Name></tt:Name></tptz:Preset>"
                              "<tptz:Preset token=\"3\"></tptz:Preset><tptz:Preset token=\"  \"><tt:Name>x</tt:Name>"
                              "</tptz:Preset></tptz:GetPresetsResponse>")};
    // A blank PresetToken gives an engaged optional holding "", while a reply with no PresetToken
    // gives nullopt; both count as success.
    s.overrides["SetPreset"] =
        SimReply{200, test::soap_reply("<tptz:SetPresetResponse><tptz:PresetToken> </tptz:PresetToken></tptz:SetPresetResponse>")};
    CameraSimulator camera(s);
    auto t = target_for(camera);
    auto presets = ptz_get_presets(t);
    ASSERT_TRUE(presets);
    EXPECT_EQ(*presets, (std::vector<Preset>{{"1", "Home"}, {"2", "2"}, {"3", "3"}}));
    auto token = ptz_set_preset(t, "x");
    ASSERT_TRUE(token);
    EXPECT_EQ(*token, std::optional<std::string>(""));

    s.overrides["SetPreset"] = SimReply{200, test::soap_reply("<tptz:SetPresetResponse/>")};
    camera.set_scenario(s);
    token = ptz_set_preset(t, "x");
    ASSERT_TRUE(token);
    EXPECT_EQ(*token, std::nullopt);
}

// The simulator's presets round-trip: a stored preset is listed next time.
TEST(Ptz, SetThenList) {
    CameraSimulator camera(scenario_named("ptz"));
    auto t = target_for(camera);
    auto token = ptz_set_preset(t, "Porch");
    ASSERT_TRUE(token && *token);
    auto presets = ptz_get_presets(t);
    ASSERT_TRUE(presets);
    // Three entries after one SetPreset show the ptz scenario starts with two, so the last one
    // must be the preset just stored, under the token SetPreset returned.
    ASSERT_EQ(presets->size(), 3u);
    EXPECT_EQ(presets->back(), (Preset{**token, "Porch"}));
}

// A fault is success for the commands; 401 and transport failures are errors.
TEST(Ptz, FaultsAndErrors) {
    // Here each command counts as success even when its reply is a fault, and GetPresets gives an
    // empty list instead of an error.
    CameraSimulator camera(scenario_named("faults"));
    auto t = target_for(camera);
    EXPECT_TRUE(ptz_continuous_move(t, 0.1f, 0.1f, 0.0f));
    EXPECT_TRUE(ptz_stop(t));
    EXPECT_TRUE(ptz_goto_preset(t, "1"));
    auto presets = ptz_get_presets(t);
    ASSERT_TRUE(presets);
    EXPECT_TRUE(presets->empty());

    // A wrong password turns into the same unauthorized text the snapshot path gives.
    t.password = "wrong";
    auto moved = ptz_continuous_move(t, 0.1f, 0.0f, 0.0f);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().message(), "unauthorized (401) — check the camera username/password");
    // A URL that does not point at the simulator makes the POST fail in transport, and the message
    // names the URL that was tried.
    t.ptz_url = "http://127.0.0.1:1/onvif/ptz_service";
    auto stopped = ptz_stop(t);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message(), "SOAP POST to http://127.0.0.1:1/onvif/ptz_service failed");
}

} // namespace
} // namespace ostrivo::onvif
