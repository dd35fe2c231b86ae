// Cameras that refuse a correct password: a clock that is off, HTTP Digest on the SOAP endpoints, and
// both. The exact requests each camera sees, first contact and later, and what a refusal leaves.
#include "onvif/camera_auth.h"
#include "onvif/camera_clock.h"
#include "onvif/device.h"
#include "onvif/media.h"
#include "onvif/metadata.h"
#include "onvif/ptz.h"
#include "onvif/session.h"
#include "onvif/snapshot.h"
#include "onvif/soap.h"
#include "support/camera_sim.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <ctime>
#include <thread>

namespace ostrivo::onvif {
namespace {

using test::CameraSimulator;
using test::scenario_named;
using Seq = std::vector<std::string>;

// "Operation status", with " digest" when the request carried HTTP Digest: the request log as the
// camera saw it.
Seq sequence(const CameraSimulator& camera) {
    Seq out;
    for (const auto& r : camera.requests()) {
        std::string op = r.operation.empty() ? r.method + " " + r.path : r.operation;
        out.push_back(std::format("{} {}{}", op, r.status, r.authorization.starts_with("Digest ") ? " digest" : ""));
    }
    return out;
}

class CameraLogin : public testing::Test {
protected:
    void SetUp() override { forget_camera_logins(); }
    void TearDown() override { forget_camera_logins(); }
};

// A well-behaved camera sees exactly one request, and a skewed or Digest camera is right from the
// second request on; the first contact costs one clock read and one or two retries.
struct SequenceCase {
    const char* scenario;
    Seq first;
    Seq later;
};

class LoginSequences : public CameraLogin, public testing::WithParamInterface<SequenceCase> {};

TEST_P(LoginSequences, InfoTwice) {
    CameraSimulator camera(scenario_named(GetParam().scenario));
    auto info = get_device_information(camera.device_url(), "admin", "secret");
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(info->model, "VB-100");
    EXPECT_EQ(sequence(camera), GetParam().first);

    camera.clear_requests();
    info = get_device_information(camera.device_url(), "admin", "secret");
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(info->serial_number, "VB100-0001");
    EXPECT_EQ(sequence(camera), GetParam().later);
}

// The session's connection keeps the Digest challenge of the camera's first 401, so the repeat
// answers it at once, and so does every later request.
INSTANTIATE_TEST_SUITE_P(
    Cameras, LoginSequences,
    testing::Values(
        SequenceCase{"default", {"GetDeviceInformation 200"}, {"GetDeviceInformation 200"}},
        SequenceCase{"clock-ahead",
                     {"GetDeviceInformation 400", "GetSystemDateAndTime 200", "GetDeviceInformation 200"},
                     {"GetDeviceInformation 200"}},
        SequenceCase{"clock-year-behind",
                     {"GetDeviceInformation 400", "GetSystemDateAndTime 200", "GetDeviceInformation 200"},
                     {"GetDeviceInformation 200"}},
        SequenceCase{"digest",
                     {"GetDeviceInformation 401", "GetSystemDateAndTime 200", "GetDeviceInformation 200 digest"},
                     {"GetDeviceInformation 200 digest"}},
        SequenceCase{"digest-clock-ahead",
                     {"GetDeviceInformation 401", "GetSystemDateAndTime 200", "GetDeviceInformation 200 digest"},
                     {"GetDeviceInformation 200 digest"}}),
    [](const auto& param_info) {
        std::string n = param_info.param.scenario;
        std::erase(n, '-');
        return n;
    });

// A wrong password still reads as one: the 401 text, after at most the bounded retries, and no
// retries at all once the camera's clock was read less than a minute ago.
TEST_F(CameraLogin, WrongPasswordStaysRefused) {
    struct Case {
        const char* scenario;
        Seq first;
    } cases[] = {
        {"default", {"GetDeviceInformation 401", "GetSystemDateAndTime 200"}},
        {"clock-ahead", {"GetDeviceInformation 400", "GetSystemDateAndTime 200", "GetDeviceInformation 401"}},
        {"digest",
         {"GetDeviceInformation 401", "GetSystemDateAndTime 200", "GetDeviceInformation 401 digest",
          "GetDeviceInformation 401 digest"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        forget_camera_logins();
        CameraSimulator camera(scenario_named(c.scenario));
        auto info = get_device_information(camera.device_url(), "admin", "wrong");
        ASSERT_FALSE(info);
        EXPECT_EQ(info.error().message(), "unauthorized (401) — check the camera username/password");
        EXPECT_EQ(sequence(camera), c.first);

        EXPECT_LE(camera.refused_logins(), 2u);

        // Refused credentials are not sent again.
        camera.clear_requests();
        info = get_device_information(camera.device_url(), "admin", "wrong");
        ASSERT_FALSE(info);
        EXPECT_EQ(info.error().message(), "unauthorized (401) — check the camera username/password");
        EXPECT_TRUE(info.error().is_refusal());
        EXPECT_EQ(sequence(camera), Seq{});
    }
}

// A Digest camera's later requests carry Digest at once, on the same connection, the nonce count
// going up; a nonce the camera calls stale is replaced inside the call, with no refused login.
TEST_F(CameraLogin, DigestOnOneConnection) {
    auto s = scenario_named("digest");
    CameraSimulator camera(s);
    ASSERT_TRUE(get_device_information(camera.device_url(), "admin", "secret"));
    camera.clear_requests();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(get_device_information(camera.device_url(), "admin", "secret"));
    auto requests = camera.requests();
    ASSERT_EQ(sequence(camera), (Seq(3, "GetDeviceInformation 200 digest")));
    for (std::size_t i = 1; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].remote_port, requests[0].remote_port) << "request " << i << " on a new connection";
        EXPECT_GT(requests[i].digest_nc, requests[i - 1].digest_nc) << "request " << i;
    }

    s.digest_nonce_uses = 2;
    camera.set_scenario(s);
    camera.clear_requests();
    for (int i = 0; i < 4; ++i) {
        auto info = get_device_information(camera.device_url(), "admin", "secret");
        ASSERT_TRUE(info) << i << ": " << info.error().message();
    }
    EXPECT_EQ(camera.count("GetSystemDateAndTime"), 0u);
    EXPECT_EQ(camera.refused_logins(), 0u);
    for (const auto& r : camera.requests()) EXPECT_TRUE(r.authorization.starts_with("Digest ")) << r.status;
}

// Every sequence ends at the first refusal that stands, so a wrong password costs at most two refused
// logins per command: the first attempt and one repeat with the camera's clock or HTTP Digest. A
// camera refusing with HTTP 400 and a NotAuthorized fault counts as refusing.
struct RefusalCase {
    const char* scenario;
    bool fault_refusal;
};
class RefusedLogins : public CameraLogin, public testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedLogins, AtMostTwoPerCommand) {
    auto s = scenario_named(GetParam().scenario);
    s.wrong_password_fault = GetParam().fault_refusal;
    CameraSimulator camera(s);
    const auto url = camera.device_url();
    struct Command {
        const char* name;
        std::function<std::optional<OnvifError>()> run;
    } commands[] = {
        {"info",
         [&]() -> std::optional<OnvifError> {
             auto r = get_device_information(url, "admin", "wrong");
             return r ? std::nullopt : std::optional(r.error());
         }},
        {"meta",
         [&]() -> std::optional<OnvifError> {
             auto report = collect_metadata_reporting(url, "admin", "wrong");
             EXPECT_EQ(report.reach, MetadataReport::Reach::Refused);
             EXPECT_EQ(report.metadata.profiles.size(), 0u);
             return report.error;
         }},
        {"resolve",
         [&]() -> std::optional<OnvifError> {
             // As the command does: the media address, the listing, then the resolution.
             auto media = media_service_url(url, "admin", "wrong");
             EXPECT_FALSE(get_profiles(media, "admin", "wrong"));
             auto r = resolve_stream(url, "admin", "wrong");
             return r ? std::nullopt : std::optional(r.error());
         }},
        {"smallest stream",
         [&]() -> std::optional<OnvifError> {
             auto r = resolve_smallest_stream(url, "admin", "wrong");
             return r ? std::nullopt : std::optional(r.error());
         }},
        {"snapshot",
         [&]() -> std::optional<OnvifError> {
             auto r = fetch_snapshot(url, "admin", "wrong", "Profile_1");
             return r ? std::nullopt : std::optional(r.error());
         }},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command.name);
        forget_camera_logins();
        camera.clear_requests();
        auto error = command.run();
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->is_refusal()) << error->message();
        EXPECT_GE(camera.refused_logins(), 1u);
        EXPECT_LE(camera.refused_logins(), 2u) << testing::PrintToString(sequence(camera));
        EXPECT_LE(camera.count("GetSystemDateAndTime"), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Cameras, RefusedLogins,
                         testing::Values(RefusalCase{"default", false}, RefusalCase{"default", true},
                                         RefusalCase{"clock-ahead", false}, RefusalCase{"clock-ahead", true},
                                         RefusalCase{"digest", false}, RefusalCase{"digest-clock-ahead", false}),
                         [](const auto& param_info) {
                             std::string n = param_info.param.scenario;
                             std::erase(n, '-');
                             return n + (param_info.param.fault_refusal ? "Fault" : "");
                         });

// A refusal stands until other credentials are used (an edited camera) or the user asks again.
TEST_F(CameraLogin, RefusalStandsUntilCredentialsChangeOrUserAsks) {
    CameraSimulator camera;
    const auto url = camera.device_url();
    ASSERT_FALSE(get_device_information(url, "admin", "wrong"));
    camera.clear_requests();
    ASSERT_FALSE(get_device_information(url, "admin", "wrong"));
    EXPECT_EQ(sequence(camera), Seq{});

    auto info = get_device_information(url, "admin", "secret");
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(sequence(camera), Seq{"GetDeviceInformation 200"});

    camera.clear_requests();
    ASSERT_FALSE(get_device_information(url, "admin", "wrong"));
    EXPECT_EQ(sequence(camera), Seq{}) << "the refusal still stands for the old credentials";
    session_for(url)->ask_again();
    ASSERT_FALSE(get_device_information(url, "admin", "wrong"));
    EXPECT_EQ(sequence(camera), Seq{"GetDeviceInformation 401"});
}

// An account that may read but not steer: the PTZ refusal ends that request only; the camera's other
// requests with the same credentials still go out.
TEST_F(CameraLogin, RefusedActionOfAnAcceptedAccountBlocksNothingElse) {
    auto s = scenario_named("ptz");
    s.overrides["ContinuousMove"] = test::SimReply{400, test::soap_fault_subcode("ter:NotAuthorized", "no rights")};
    CameraSimulator camera(s);
    ASSERT_TRUE(get_device_information(camera.device_url(), "admin", "secret"));
    PtzTarget target{camera.ptz_url(), "Profile_1", "admin", "secret"};
    auto moved = ptz_continuous_move(target, 0.5f, 0, 0);
    ASSERT_FALSE(moved);
    EXPECT_TRUE(moved.error().is_refusal());
    camera.clear_requests();
    EXPECT_TRUE(ptz_stop(target));
    EXPECT_TRUE(get_device_information(camera.device_url(), "admin", "secret"));
    EXPECT_EQ(sequence(camera), (Seq{"Stop 200", "GetDeviceInformation 200"}));
}

// The offset learned on the device service serves the media service of the same camera: no new
// refusal there, and the Created the camera saw lies within its window.
TEST_F(CameraLogin, OffsetServesEveryServiceOfTheCamera) {
    CameraSimulator camera(scenario_named("clock-ahead"));
    ASSERT_TRUE(get_device_information(camera.device_url(), "admin", "secret"));
    camera.clear_requests();
    auto reply = soap_call(camera.media_url(), soap_action(NS_MEDIA, "GetProfiles"),
                           std::format("<trt:GetProfiles xmlns:trt=\"{}\"/>", NS_MEDIA), "admin", "secret");
    ASSERT_TRUE(reply);
    EXPECT_EQ(sequence(camera), Seq{"GetProfiles 200"});
    EXPECT_EQ(camera_login(camera.media_url()).clock_offset / 60, 60);
}

// Several workers on one camera at once: all succeed, and the clock is read once.
TEST_F(CameraLogin, ConcurrentWorkersShareTheRecord) {
    CameraSimulator camera(scenario_named("clock-ahead"));
    std::vector<std::thread> workers;
    std::atomic<int> ok = 0;
    for (int i = 0; i < 4; ++i)
        workers.emplace_back([&] {
            auto info = get_device_information(camera.device_url(), "admin", "secret");
            if (info && info->model == "VB-100") ++ok;
        });
    for (auto& w : workers) w.join();
    EXPECT_EQ(ok, 4) << testing::PrintToString(sequence(camera));
    EXPECT_LE(camera.count("GetSystemDateAndTime"), 1u);
}

// A refused NotAuthorized fault with status 500 (not 401) is a refusal too; a camera whose clock
// cannot be read keeps the original answer.
TEST_F(CameraLogin, RefusalShapes) {
    auto s = scenario_named("clock-ahead");
    s.clock_refusal_status = 500;
    CameraSimulator camera(s);
    ASSERT_TRUE(get_device_information(camera.device_url(), "admin", "secret"));
    EXPECT_EQ(sequence(camera), (Seq{"GetDeviceInformation 500", "GetSystemDateAndTime 200", "GetDeviceInformation 200"}));

    forget_camera_logins();
    s.date_reply = test::SimDateReply::Fault;
    camera.set_scenario(s);
    camera.clear_requests();
    ExchangeTally tally;
    auto info = get_device_information(camera.device_url(), "admin", "secret");
    ASSERT_FALSE(info) << "a NotAuthorized fault is a refusal, not a reply of empty fields";
    EXPECT_TRUE(info.error().is_refusal());
    EXPECT_EQ(info.error().message(), "unauthorized (SOAP fault NotAuthorized) — check the camera username/password");
    EXPECT_EQ(sequence(camera), (Seq{"GetDeviceInformation 500", "GetSystemDateAndTime 500"}));
    EXPECT_TRUE(tally.all_refused());
    EXPECT_EQ(tally.last_refusal(), ExchangeTally::Refusal::NotAuthorizedFault);
}

// Only LocalDateTime with a TZ rule: the camera's UTC is found through the rule.
TEST_F(CameraLogin, LocalTimeWithTimeZone) {
    auto s = scenario_named("clock-ahead");
    s.date_reply = test::SimDateReply::LocalOnly;
    CameraSimulator camera(s);
    auto info = get_device_information(camera.device_url(), "admin", "secret");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->model, "VB-100");
    EXPECT_EQ(camera_login(camera.device_url()).clock_offset / 60, 60);
}

// The tally tells a refusal of every request from an unreachable camera, for the messages users see.
TEST_F(CameraLogin, TallyOfAMetadataPass) {
    CameraSimulator camera;
    {
        ExchangeTally tally;
        collect_metadata(camera.device_url(), "admin", "wrong");
        EXPECT_TRUE(tally.all_refused());
        EXPECT_EQ(tally.last_refusal(), ExchangeTally::Refusal::Unauthorized);
        EXPECT_FALSE(tally.all_unreachable());
    }
    {
        ExchangeTally tally;
        collect_metadata(camera.device_url(), "admin", "secret");
        EXPECT_FALSE(tally.all_refused());
        EXPECT_FALSE(tally.all_unreachable());
    }
    {
        ExchangeTally tally;
        collect_metadata("http://127.0.0.1:1/onvif/device_service", "admin", "secret");
        EXPECT_TRUE(tally.all_unreachable());
        EXPECT_FALSE(tally.all_refused());
    }
}

// The logs name what was learned, never the password, a nonce or a digest.
TEST_F(CameraLogin, DebugLinesWithoutSecrets) {
    auto logger = log::get("ostrivo::onvif");
    const auto level = logger->level();
    logger->set_level(spdlog::level::trace);
    test::LogCapture capture("ostrivo::onvif");
    CameraSimulator camera(scenario_named("digest-clock-ahead"));
    ASSERT_TRUE(get_device_information(camera.device_url(), "admin", "secret"));
    logger->set_level(level);
    auto text = capture.text();
    EXPECT_NE(text.find("camera clock differs by 36"), std::string::npos) << text;
    EXPECT_NE(text.find("HTTP Digest"), std::string::npos) << text;
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    for (const auto& r : camera.requests()) {
        if (!r.wsse_nonce.empty()) {
            EXPECT_EQ(text.find(r.wsse_nonce), std::string::npos);
        }
    }
}

// The snapshot keeps its Basic first attempt and answers a Digest challenge once.
TEST_F(CameraLogin, SnapshotDigest) {
    auto s = scenario_named("default");
    s.snapshot_digest = true;
    CameraSimulator camera(s);
    auto jpeg = fetch_snapshot(camera.device_url(), "admin", "secret", "Profile_1");
    ASSERT_TRUE(jpeg) << jpeg.error().message();
    EXPECT_EQ(jpeg->front(), 0xFF);
    Seq gets;
    for (const auto& r : camera.requests())
        if (r.method == "GET")
            gets.push_back(std::format("{} {}", r.authorization.substr(0, r.authorization.find(' ')), r.status));
    EXPECT_EQ(gets, (Seq{"Basic 401", " 401", "Digest 200"}));

    // SOAP open, the snapshot not: the refusal of the Digest try is the one reported.
    s.require_auth = false;
    camera.set_scenario(s);
    jpeg = fetch_snapshot(camera.device_url(), "admin", "wrong", "Profile_1");
    ASSERT_FALSE(jpeg);
    EXPECT_EQ(jpeg.error().message(), "snapshot returned HTTP 401");
}

// Reply shapes of GetSystemDateAndTime: UTC preferred, pretty-printed or prefixed; local time only
// with a POSIX TZ rule; anything else is not read.
struct ClockCase {
    const char* what;
    std::string reply;
    std::optional<std::int64_t> seconds;
};

class ClockReplies : public testing::TestWithParam<ClockCase> {};

TEST_P(ClockReplies, Read) { EXPECT_EQ(camera_utc_seconds(GetParam().reply), GetParam().seconds) << GetParam().reply; }

std::string date_time(std::string_view element, int y, int mo, int d, int h, int mi, int s, std::string_view prefix = "tt:") {
    return std::format("<{0}{1}><{0}Time><{0}Hour>{5}</{0}Hour><{0}Minute>{6}</{0}Minute><{0}Second>{7}</{0}Second>"
                       "</{0}Time><{0}Date><{0}Year>{2}</{0}Year><{0}Month>{3}</{0}Month><{0}Day>{4}</{0}Day></{0}Date>"
                       "</{0}{1}>",
                       prefix, element, y, mo, d, h, mi, s);
}

// 2024-03-01T08:15:30Z
constexpr std::int64_t kT = 1709280930;

INSTANTIATE_TEST_SUITE_P(
    Shapes, ClockReplies,
    testing::Values(
        ClockCase{"utc", date_time("UTCDateTime", 2024, 3, 1, 8, 15, 30), kT},
        ClockCase{"utc preferred over local",
                  "<tt:TZ>CET-1</tt:TZ>" + date_time("UTCDateTime", 2024, 3, 1, 8, 15, 30) +
                      date_time("LocalDateTime", 2024, 3, 1, 11, 15, 30),
                  kT},
        ClockCase{"pretty and other prefix",
                  "<?xml version=\"1.0\"?>\n<env:Envelope>\n <tds:UTCDateTime>\n  <tt:Date>\n   <tt:Year> 2024 </tt:Year>"
                  "\n   <tt:Month>3</tt:Month>\n   <tt:Day>01</tt:Day>\n  </tt:Date>\n  <tt:Time>\n   <tt:Hour>8"
                  "</tt:Hour>\n   <tt:Minute>15</tt:Minute>\n   <tt:Second>30</tt:Second>\n  </tt:Time>\n"
                  " </tds:UTCDateTime>\n</env:Envelope>",
                  kT},
        ClockCase{"no prefix", date_time("UTCDateTime", 2024, 3, 1, 8, 15, 30, ""), kT},
        ClockCase{"leap second", date_time("UTCDateTime", 2024, 3, 1, 8, 15, 60), kT + 29},
        ClockCase{"local with fixed rule",
                  "<tt:TimeZone><tt:TZ><+03>-3</tt:TZ></tt:TimeZone>" + date_time("LocalDateTime", 2024, 3, 1, 11, 15, 30),
                  kT},
        ClockCase{"local in summer time",
                  "<tt:TZ>CET-1CEST,M3.5.0,M10.5.0/3</tt:TZ>" + date_time("LocalDateTime", 2024, 7, 1, 10, 0, 0),
                  1719820800},
        ClockCase{"local in winter time",
                  "<tt:TZ>CET-1CEST,M3.5.0,M10.5.0/3</tt:TZ>" + date_time("LocalDateTime", 2024, 1, 1, 1, 0, 0),
                  1704067200},
        ClockCase{"broken utc, local read", "<tt:TZ>UTC0</tt:TZ>" + date_time("UTCDateTime", 2024, 2, 30, 8, 15, 30) +
                                                date_time("LocalDateTime", 2024, 3, 1, 8, 15, 30),
                  kT},
        ClockCase{"local without rule", date_time("LocalDateTime", 2024, 3, 1, 8, 15, 30), std::nullopt},
        ClockCase{"zone name", "<tt:TZ>Europe/Rome</tt:TZ>" + date_time("LocalDateTime", 2024, 3, 1, 8, 15, 30),
                  std::nullopt},
        ClockCase{"path", "<tt:TZ>/etc/localtime</tt:TZ>" + date_time("LocalDateTime", 2024, 3, 1, 8, 15, 30),
                  std::nullopt},
        ClockCase{"30 February", date_time("UTCDateTime", 2024, 2, 30, 8, 15, 30), std::nullopt},
        ClockCase{"month 13", date_time("UTCDateTime", 2024, 13, 1, 8, 15, 30), std::nullopt},
        ClockCase{"hour 24", date_time("UTCDateTime", 2024, 3, 1, 24, 0, 0), std::nullopt},
        ClockCase{"signed", "<tt:UTCDateTime><tt:Year>+2024</tt:Year><tt:Month>3</tt:Month><tt:Day>1</tt:Day><tt:Hour>8"
                            "</tt:Hour><tt:Minute>15</tt:Minute><tt:Second>30</tt:Second></tt:UTCDateTime>",
                  std::nullopt},
        ClockCase{"missing second", "<tt:UTCDateTime><tt:Year>2024</tt:Year><tt:Month>3</tt:Month><tt:Day>1</tt:Day>"
                                    "<tt:Hour>8</tt:Hour><tt:Minute>15</tt:Minute></tt:UTCDateTime>",
                  std::nullopt},
        ClockCase{"fault", test::soap_fault("not supported"), std::nullopt}),
    [](const auto& param_info) {
        std::string n;
        for (char c : std::string(param_info.param.what)) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return n;
    });

// Which WWW-Authenticate values offer Digest.
TEST(Challenges, OffersDigest) {
    struct Case {
        const char* value;
        bool digest;
    } cases[] = {
        {R"(Digest realm="cam", qop="auth", nonce="abc")", true},
        {R"(digest realm="cam")", true},
        {"Digest", true},
        {R"(Basic realm="cam", Digest realm="cam", nonce="x")", true},
        {R"(Basic realm="Digest realm")", false},
        {R"(Basic realm="a \"Digest x\"")", false},
        {R"(Basic realm="cam")", false},
        {R"(Bearer digest=x)", false},
        {R"(DigestX realm="cam")", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(offers_digest(c.value), c.digest) << c.value;
}

// Which faults are refusals of the login.
TEST(Challenges, NotAuthorizedFault) {
    EXPECT_TRUE(is_not_authorized_fault(test::soap_fault_subcode("ter:NotAuthorized", "Sender not Authorized")));
    EXPECT_TRUE(is_not_authorized_fault("<Fault><Code><Value>NotAuthorized</Value></Code></Fault>"));
    EXPECT_TRUE(is_not_authorized_fault("<e:Fault>\n <e:Code>\n  <e:Value>\n   e:Sender</e:Value>\n  <e:Subcode>\n"
                                        "   <e:Value> ter:NotAuthorized </e:Value></e:Subcode></e:Code></e:Fault>"));
    EXPECT_FALSE(is_not_authorized_fault(test::soap_fault("Sender not authorized")));
    EXPECT_FALSE(is_not_authorized_fault(test::soap_fault_subcode("ter:InvalidArgVal", "NotAuthorized")));
    EXPECT_FALSE(is_not_authorized_fault("<tt:Value>ter:NotAuthorized</tt:Value>"));
}

} // namespace
} // namespace ostrivo::onvif
