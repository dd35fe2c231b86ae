#pragma once
// A simulated ONVIF camera for tests, the demo and manual runs: real HTTP on 127.0.0.1, device, media
// and PTZ services, a snapshot address, scripted replies per scenario and a log of every request.
//
// It shares no code with the client: it checks the WS-Security PasswordDigest itself,
// Base64(SHA-1(nonce + Created + password)), with OpenSSL, and answers 401 when the scenario demands
// authentication and the token is missing or wrong. It also checks the SOAP 1.2 Content-Type and that
// the action names the operation in the body (400 with a fault otherwise).
//
//     test::CameraSimulator camera(test::scenario_named("ptz"));
//     auto info = onvif::get_device_information(camera.device_url(), "admin", "secret");
//     EXPECT_EQ(camera.count("GetDeviceInformation"), 1);

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrivo::test {

// An answer scripted for one operation; wins over everything the scenario would say.
struct SimReply {
    int status = 200;
    std::string body; // the whole HTTP body, sent as is
    std::chrono::milliseconds delay{0};
    std::string content_type = "application/soap+xml; charset=utf-8";
    // 0: every request of the operation gets this reply; n: only the first n (a camera that fails once).
    int times = 0;
};

struct SimProfile {
    std::string token;
    std::string name; // empty: no Name element
    std::string encoding = "H264";
    std::string width = "1920";
    std::string height = "1080";
    std::string frame_rate = "25";
    std::string bitrate = "4096";
    std::string stream_path = "/stream1"; // appended to the RTSP base
    bool stream_uri_fault = false;        // GetStreamUri for this profile answers a SOAP Fault
};

struct SimPreset {
    std::string token;
    std::string name;
};

struct SimInterface {
    std::string name = "eth0";
    std::string mac = "00:11:22:33:44:55";
    std::string mtu = "1500";
    std::string ipv4 = "127.0.2.10";
};

enum class SimServices {
    Standard,          // Device, Media, (PTZ), Imaging, Events, each with its XAddr
    Media2First,       // the version 2.0 media service listed before the 1.0 one
    WithoutXAddr,      // Service elements without XAddr, followed by capability-style elements
    MediaWithoutXAddr, // the media service has no XAddr (GetCapabilities answers it)
    Fault,             // GetServices answers a SOAP Fault (500)
};

enum class SimDateReply {
    Utc,       // UTCDateTime and LocalDateTime, with the TZ
    LocalOnly, // only LocalDateTime, read with the TZ (time_zone, utc_to_local)
    Fault,     // GetSystemDateAndTime answers a SOAP Fault
};

struct CameraScenario {
    std::string name = "default";
    std::string username = "admin";
    std::string password = "secret";
    bool require_auth = true; // SOAP requests need a valid PasswordDigest, else 401

    std::string manufacturer = "Velbrook";
    std::string model = "VB-100";
    std::string serial_number = "VB100-0001";
    std::string firmware_version = "1.2.3";
    std::string hardware_id = "VB100-HW";
    std::vector<std::string> scopes = {"onvif://www.onvif.org/type/video_encoder",
                                       "onvif://www.onvif.org/name/Front_Door",
                                       "onvif://www.onvif.org/hardware/VB-100",
                                       "onvif://www.onvif.org/location/Ingresso%20principale"};
    std::vector<SimInterface> interfaces = {SimInterface{}};

    SimServices services = SimServices::Standard;
    bool has_ptz = false;
    bool capabilities_fault = false; // GetCapabilities answers a SOAP Fault

    std::vector<SimProfile> profiles = {
        SimProfile{"Profile_1", "MainStream", "H264", "1920", "1080", "25", "4096", "/stream1"},
        SimProfile{"Profile_2", "SubStream", "H264", "640", "360", "15", "512", "/stream2"}};
    // Where the stream URIs point: "rtsp://HOST:PORT" (a test's RTSP server). Empty: rtsp://127.0.0.1:554.
    std::string rtsp_base;
    bool http_stream_uri = false; // GetStreamUri answers an http:// Uri instead

    std::vector<SimPreset> presets = {{"1", "Home"}, {"2", "Gate"}};

    // Snapshot: GET /snapshot/<token>.jpg with Basic authentication when snapshot_requires_auth.
    int snapshot_status = 200;
    std::string snapshot_body; // empty at construction: a tiny JPEG is used
    bool snapshot_empty = false; // 200 with no body
    bool snapshot_redirect = false; // 302 to /snapshot/final.jpg, which answers as above
    bool snapshot_requires_auth = true;
    bool snapshot_rtsp_uri = false; // GetSnapshotUri answers an rtsp:// Uri

    // The camera's clock runs this far from ours. GetSystemDateAndTime (always open, as ONVIF allows
    // before authentication) answers with it, and a UsernameToken whose Created lies more than five
    // minutes from it is refused with a NotAuthorized fault of this status.
    std::chrono::seconds clock_offset{0};
    int clock_refusal_status = 400;
    SimDateReply date_reply = SimDateReply::Utc;
    std::string time_zone = "<+03>-3"; // POSIX TZ, and the same rule as an offset for the local time
    std::chrono::seconds utc_to_local{3 * 3600};

    // SOAP requests need valid HTTP Digest as well (401 with a Digest challenge without it). Every
    // challenge brings a new nonce; an answer must count up (nc) from the last one with that nonce.
    bool digest_only = false;
    // A nonce serves this many requests, then the camera calls it stale (401, a new challenge with
    // stale=true). 0: no limit.
    int digest_nonce_uses = 0;
    // A wrong password is refused with HTTP 400 and a NotAuthorized fault instead of 401, as many
    // cameras' ONVIF servers do.
    bool wrong_password_fault = false;
    // The snapshot wants HTTP Digest instead of Basic (401 with a Digest challenge otherwise).
    bool snapshot_digest = false;

    // Events service (PullPoint subscriptions at /onvif/events/subscription/N). The motion state toggles
    // every motion_period (0: only set_motion changes it), as motion_topic with an IsMotion item.
    std::chrono::milliseconds motion_period{0};
    std::string motion_topic = "tns1:RuleEngine/CellMotionDetector/Motion";
    std::chrono::seconds events_max_lifetime{3600}; // the longest lifetime granted, whatever was asked
    bool events_refuse_renew = false;               // Renew answers a fault
    std::size_t events_max_subscriptions = 0;       // 0: no limit; past it a new subscription is refused
    bool events_absolute_times_only = false;        // a relative time ("PT60S") is refused with a fault
    bool events_pull_returns_at_once = false;       // PullMessages answers at once, with nothing queued

    bool pretty = true; // replies pretty-printed over many lines (else one line)
    std::chrono::milliseconds delay{0}; // before every SOAP reply

    std::map<std::string, SimReply> overrides; // operation name ("GetProfiles") → scripted reply
};

// The scenarios the standalone tool offers: "default", "ptz", "open", "media2-first", "no-xaddr",
// "media-no-xaddr", "services-fault", "no-profiles", "http-uri", "faults", "two-interfaces", "slow",
// "snapshot-204", "snapshot-302", "snapshot-401", "snapshot-empty", "snapshot-rtsp", "clock-ahead"
// (one hour), "clock-year-behind", "digest", "digest-clock-ahead", "motion" (motion toggles every 4 s).
// nullopt for another name.
std::optional<CameraScenario> find_scenario(std::string_view name);
CameraScenario scenario_named(std::string_view name); // aborts the test program on an unknown name
std::vector<std::string> scenario_names();

// A SOAP 1.2 fault envelope, and an envelope around a body.
std::string soap_fault(std::string_view reason);
// A Sender fault with an ONVIF subcode ("ter:NotAuthorized").
std::string soap_fault_subcode(std::string_view subcode, std::string_view reason);
std::string soap_reply(std::string_view body);

struct RecordedRequest {
    std::string method;
    std::string path;
    std::string operation;    // from the action in Content-Type ("GetProfiles"), or empty
    std::string content_type;
    std::string authorization; // the HTTP Authorization header
    std::string body;
    std::optional<std::string> wsse_user; // present when the envelope has a UsernameToken
    std::string wsse_nonce;
    std::string wsse_created;
    bool digest_ok = false; // the PasswordDigest matched the scenario's password
    bool http_digest_ok = false; // the Authorization header carried valid HTTP Digest
    unsigned long digest_nc = 0; // the nonce count of an HTTP Digest answer
    int status = 0;         // what the simulator answered
    // The camera checked credentials and refused them (a wrong password or user, a Created time off
    // its clock, a wrong Digest or Basic answer). A challenge to a request without credentials is not
    // one: that is what a camera would count against the account.
    bool refused_login = false;
    int remote_port = -1; // the client's port: one TCP connection
};

class CameraSimulator {
public:
    explicit CameraSimulator(CameraScenario scenario = {}, std::uint16_t port = 0);
    ~CameraSimulator();
    CameraSimulator(const CameraSimulator&) = delete;
    CameraSimulator& operator=(const CameraSimulator&) = delete;

    std::uint16_t port() const;
    std::string base_url() const;   // http://127.0.0.1:PORT
    std::string device_url() const; // …/onvif/device_service
    std::string media_url() const;  // …/onvif/media_service
    std::string ptz_url() const;    // …/onvif/ptz_service

    // Replaces the scenario (thread-safe; takes effect for the next request).
    void set_scenario(CameraScenario scenario);
    CameraScenario scenario() const;

    std::vector<RecordedRequest> requests() const;
    std::size_t count(std::string_view operation) const; // SOAP requests for that operation
    std::vector<std::string> operations() const;         // SOAP operations in arrival order
    std::size_t refused_logins() const;                  // requests with refused_login
    void clear_requests();

    // Presets as they stand after SetPreset requests.
    std::vector<SimPreset> presets() const;

    std::string events_url() const; // …/onvif/event_service
    // Sets the motion state; a change is queued for every subscription.
    void set_motion(bool active);
    // Forgets every subscription, as a camera does when it reboots.
    void forget_subscriptions();
    std::size_t subscriptions() const; // live (not expired) subscriptions
    std::size_t pulls_waiting() const; // PullMessages requests waiting now

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace ostrivo::test
