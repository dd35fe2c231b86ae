#include "support/camera_sim.h"

#include "support/camera_sim_detail.h"
#include "support/camera_sim_events.h"

#include <httplib.h>
#include <openssl/evp.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <format>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

namespace ostrivo::test {

namespace detail {

// Turns an xsd:dateTime such as "2024-03-01T08:15:30Z" into seconds since the epoch, read as UTC
// through timegm. It returns nullopt unless all six fields convert and the text ends in 'Z'.
std::optional<std::int64_t> parse_created(const std::string& text) {
    std::tm tm{};
    int consumed = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec, &consumed) != 6)
        return std::nullopt;
    if (!text.ends_with("Z")) return std::nullopt;
    // std::tm counts years from 1900 and months from 0, so 2024-03 is stored as 124 and 2.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return static_cast<std::int64_t>(timegm(&tm));
}

// The simulated camera clock is the system clock shifted by the scenario's clock_offset, in whole
// seconds. "clock-ahead" puts it 3600 s ahead, which the 300 s Created check in on_soap then
// refuses.
std::int64_t camera_now(const CameraScenario& s) {
    auto now = std::chrono::system_clock::now() + s.clock_offset;
    return std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
}

// Finds the text of the first element with this local name and any namespace prefix; attributes
// are allowed. The text must contain no '<', so an element holding child elements does not match.
// The result is still XML-escaped, and callers unescape it where needed.
std::optional<std::string> request_element(const std::string& body, const std::string& local) {
    std::regex re("<(?:[A-Za-z0-9_]+:)?" + local + "(?:\\s[^>]*)?>([^<]*)</(?:[A-Za-z0-9_]+:)?" + local + ">");
    std::smatch m;
    if (!std::regex_search(body, m, re)) return std::nullopt;
    return m[1].str();
}

} // namespace detail

using detail::camera_now;
using detail::parse_created;
using detail::request_element;

namespace {

constexpr std::string_view kEnvelopeStart =
    R"(<?xml version="1.0" encoding="UTF-8"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://www.w3.org/2003/05/soap-envelope" )"
    R"(xmlns:tds="http://www.onvif.org/ver10/device/wsdl" xmlns:trt="http://www.onvif.org/ver10/media/wsdl" )"
    R"(xmlns:tptz="http://www.onvif.org/ver20/ptz/wsdl" xmlns:tt="http://www.onvif.org/ver10/schema"><SOAP-ENV:Body>)";
constexpr std::string_view kEnvelopeEnd = "</SOAP-ENV:Body></SOAP-ENV:Envelope>";

// The buffer holds 4 characters per started 3-byte group plus the NUL that EVP_EncodeBlock writes,
// then is cut to the returned length. For example, 16 bytes give 24 characters, the nonce length
// the tests expect.
std::string b64_encode(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::optional<std::string> b64_decode(std::string_view text) {
    // EVP_DecodeBlock works on whole 4-character groups, so any other length is refused. Decoding
    // a 24-character nonce ending in "==" reports 18 bytes, which is trimmed to 16.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out(3 * text.size() / 4 + 1, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    std::size_t len = static_cast<std::size_t>(n);
    // EVP_DecodeBlock counts the padding as zero bytes.
    if (text.ends_with("==")) len -= 2;
    else if (text.ends_with("=")) len -= 1;
    out.resize(len);
    return out;
}

// Returns the raw 20-byte SHA-1 digest. on_soap base64-encodes it into the 28-character
// PasswordDigest.
std::string sha1(std::string_view data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha1(), nullptr);
    return std::string(reinterpret_cast<char*>(md), len);
}

// Lowercase hex, 32 characters, the form the HTTP Digest formulas hash and compare.
std::string md5_hex(std::string_view data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_md5(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < len; ++i) hex += std::format("{:02x}", md[i]);
    return hex;
}

constexpr std::string_view kDigestRealm = "Velbrook camera";

// Collects key=value pairs from an Authorization header, where a value may be quoted or bare. The
// leading "Digest" has no '=' and is skipped. A key given twice keeps its last value.
std::map<std::string, std::string> digest_params(const std::string& authorization) {
    static const std::regex kParam(R"re(([A-Za-z]+)=(?:"([^"]*)"|([^,\s]*)))re");
    std::map<std::string, std::string> p;
    for (auto it = std::sregex_iterator(authorization.begin(), authorization.end(), kParam); it != std::sregex_iterator();
         ++it)
        p[(*it)[1].str()] = (*it)[2].matched ? (*it)[2].str() : (*it)[3].str();
    return p;
}

// RFC 7616 with MD5 and qop=auth (or RFC 2069 without qop), checked from the formulas, for whatever
// nonce the client names; whether the nonce is still good is the caller's business.
bool digest_response_valid(std::map<std::string, std::string>& p, std::string_view method, const CameraScenario& s) {
    // HA1 is built from the scenario's own user name and password, so the response only checks out
    // when the client used those credentials and this realm.
    if (p["username"] != s.username || p["realm"] != kDigestRealm || p["nonce"].empty()) return false;
    auto ha1 = md5_hex(std::format("{}:{}:{}", s.username, kDigestRealm, s.password));
    auto ha2 = md5_hex(std::format("{}:{}", method, p["uri"]));
    // The presence of qop in the header selects the formula: with qop the nonce count, client
    // nonce and qop are hashed in; without it only the nonce and HA2.
    auto expected = p.contains("qop") ? md5_hex(std::format("{}:{}:{}:{}:{}:{}", ha1, p["nonce"], p["nc"], p["cnonce"],
                                                            p["qop"], ha2))
                                      : md5_hex(std::format("{}:{}:{}", ha1, p["nonce"], ha2));
    return p["response"] == expected;
}



// Formats the seconds as a UTC calendar time in the ONVIF date and time layout. A local time is
// passed in already shifted by the caller's offset.
std::string date_time_element(std::string_view name, std::int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return std::format("<tt:{0}><tt:Time><tt:Hour>{1}</tt:Hour><tt:Minute>{2}</tt:Minute><tt:Second>{3}</tt:Second>"
                       "</tt:Time><tt:Date><tt:Year>{4}</tt:Year><tt:Month>{5}</tt:Month><tt:Day>{6}</tt:Day></tt:Date>"
                       "</tt:{0}>",
                       name, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// Decodes the five predefined entities. &amp; is replaced last, so "&amp;lt;" becomes "&lt;" and
// not "<". Advancing past each replacement keeps the inserted text from being scanned again.
std::string xml_unescape(std::string text) {
    static const std::pair<const char*, const char*> kEntities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (auto [from, to] : kEntities) {
        std::string::size_type pos = 0;
        while ((pos = text.find(from, pos)) != std::string::npos) {
            text.replace(pos, std::strlen(from), to);
            pos += std::strlen(to);
        }
    }
    return text;
}

// Escapes only &, < and >, enough for element text. Quotes pass through unchanged.
std::string xml_text(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}


// Multi-line replies as a camera's XML writer makes them; values stay on their element's line.
std::string layout(std::string xml, bool pretty) {
    // A line break and four spaces go in only between a '>' and a directly following '<'. For
    // example, "<a><b>1</b></a>" becomes "<a>", "<b>1</b>", "</a>" on three lines.
    if (!pretty) return xml;
    std::string out;
    out.reserve(xml.size() + xml.size() / 8);
    for (std::size_t i = 0; i < xml.size(); ++i) {
        out += xml[i];
        if (xml[i] == '>' && i + 1 < xml.size() && xml[i + 1] == '<') out += "\n    ";
    }
    return out;
}

std::string element(std::string_view name, std::string_view value) {
    // An empty value leaves the element out altogether, which is how scenarios model a camera that
    // omits a field.
    if (value.empty()) return {};
    return std::format("<{0}>{1}</{0}>", name, xml_text(value));
}

const std::string kTinyJpeg = [] {
    // SOI, a comment, EOI: enough for "bytes that came from the camera".
    std::string j = "\xFF\xD8\xFF\xFE";
    j += std::string("\x00\x0A", 2);
    j += "ostrivo!";
    j += "\xFF\xD9";
    return j;
}();

} // namespace

// Wraps a body in the fixed envelope that declares the SOAP-ENV, tds, trt, tptz and tt prefixes
// used by the replies.
std::string soap_reply(std::string_view body) { return std::format("{}{}{}", kEnvelopeStart, body, kEnvelopeEnd); }

std::string soap_fault(std::string_view reason) {
    return soap_reply(std::format("<SOAP-ENV:Fault><SOAP-ENV:Code><SOAP-ENV:Value>SOAP-ENV:Sender</SOAP-ENV:Value>"
                                  "</SOAP-ENV:Code><SOAP-ENV:Reason><SOAP-ENV:Text xml:lang=\"en\">{}</SOAP-ENV:Text>"
                                  "</SOAP-ENV:Reason></SOAP-ENV:Fault>",
                                  xml_text(reason)));
}

// The subcode is inserted as given, while the reason text is escaped.
std::string soap_fault_subcode(std::string_view subcode, std::string_view reason) {
    return soap_reply(std::format("<SOAP-ENV:Fault xmlns:ter=\"http://www.onvif.org/ver10/error\"><SOAP-ENV:Code>"
                                  "<SOAP-ENV:Value>SOAP-ENV:Sender</SOAP-ENV:Value><SOAP-ENV:Subcode><SOAP-ENV:Value>{}"
                                  "</SOAP-ENV:Value></SOAP-ENV:Subcode></SOAP-ENV:Code><SOAP-ENV:Reason>"
                                  "<SOAP-ENV:Text xml:lang=\"en\">{}</SOAP-ENV:Text></SOAP-ENV:Reason></SOAP-ENV:Fault>",
                                  subcode, xml_text(reason)));
}

// Each name here has a matching branch in find_scenario.
std::vector<std::string> scenario_names() {
    return {"default",        "ptz",         "open",         "media2-first",   "no-xaddr",     "media-no-xaddr",
            "services-fault", "no-profiles", "http-uri",     "faults",         "two-interfaces", "slow",
            "snapshot-204",   "snapshot-302", "snapshot-401", "snapshot-empty", "snapshot-rtsp",
            "clock-ahead",    "clock-year-behind", "digest", "digest-clock-ahead", "motion"};
}

std::optional<CameraScenario> find_scenario(std::string_view name) {
    // Every scenario starts from a default-constructed CameraScenario carrying its name, and each
    // branch changes only the fields it names. An unknown name gives nullopt.
    CameraScenario s;
    s.name = std::string(name);
    if (name == "default") return s;
    if (name == "ptz") {
        s.has_ptz = true;
        s.model = "VB-PTZ";
        s.profiles.push_back(SimProfile{"Profile_3", "MjpegStream", "JPEG", "1280", "720", "10", "2048", "/stream3"});
        return s;
    }
    if (name == "open") {
        s.require_auth = false;
        s.snapshot_requires_auth = false;
        return s;
    }
    if (name == "media2-first") {
        s.services = SimServices::Media2First;
        return s;
    }
    if (name == "no-xaddr") {
        s.services = SimServices::WithoutXAddr;
        s.has_ptz = true;
        return s;
    }
    if (name == "media-no-xaddr") {
        s.services = SimServices::MediaWithoutXAddr;
        return s;
    }
    if (name == "services-fault") {
        s.services = SimServices::Fault;
        return s;
    }
    if (name == "no-profiles") {
        s.profiles.clear();
        return s;
    }
    if (name == "http-uri") {
        s.http_stream_uri = true;
        return s;
    }
    if (name == "faults") {
        // Each listed operation gets a 500 fault. times is left at its default.
        for (const char* op : {"GetServices", "GetCapabilities", "GetDeviceInformation", "GetScopes",
                               "GetNetworkInterfaces", "GetProfiles", "GetStreamUri", "GetSnapshotUri",
                               "ContinuousMove", "Stop", "GetPresets", "GotoPreset", "SetPreset"})
            s.overrides[op] = SimReply{500, soap_fault("simulated failure")};
        return s;
    }
    if (name == "two-interfaces") {
        // The first interface has no MAC address and the second no MTU, so those elements are left
        // out of the reply.
        SimInterface first{"eth0", "", "1500", "127.0.2.10"};
        SimInterface second{"wlan0", "00:aa:bb:cc:dd:ee", "", "127.0.2.11"};
        s.interfaces = {first, second};
        return s;
    }
    if (name == "slow") {
        s.delay = std::chrono::milliseconds(1500);
        return s;
    }
    if (name == "snapshot-204") {
        s.snapshot_status = 204;
        return s;
    }
    if (name == "snapshot-302") {
        s.snapshot_redirect = true;
        return s;
    }
    if (name == "snapshot-401") {
        s.snapshot_status = 401;
        return s;
    }
    if (name == "snapshot-empty") {
        s.snapshot_empty = true;
        return s;
    }
    if (name == "snapshot-rtsp") {
        s.snapshot_rtsp_uri = true;
        return s;
    }
    if (name == "clock-ahead") {
        s.clock_offset = std::chrono::hours(1);
        return s;
    }
    if (name == "clock-year-behind") {
        s.clock_offset = -std::chrono::hours(24 * 365);
        return s;
    }
    if (name == "digest") {
        s.digest_only = true;
        s.snapshot_digest = true;
        return s;
    }
    if (name == "motion") {
        s.motion_period = std::chrono::seconds(4);
        return s;
    }
    if (name == "digest-clock-ahead") {
        s.digest_only = true;
        s.snapshot_digest = true;
        s.clock_offset = std::chrono::hours(1);
        return s;
    }
    return std::nullopt;
}

// Unlike find_scenario, an unknown name is treated as a broken test: it is reported on stderr and
// the process aborts.
CameraScenario scenario_named(std::string_view name) {
    auto s = find_scenario(name);
    if (!s) {
        std::fprintf(stderr, "unknown camera scenario: %.*s\n", static_cast<int>(name.size()), name.data());
        std::abort();
    }
    return *s;
}

struct CameraSimulator::Impl {
    httplib::Server server;
    std::thread thread;
    std::uint16_t port = 0;

    // Guards stopping, scenario, log, presets, next_preset, nonces and next_nonce.
    mutable std::mutex mutex;
    // pause() waits on this, so the destructor can wake handlers that are in the middle of a
    // scenario delay.
    std::condition_variable stopping_cv;
    bool stopping = false;
    CameraScenario scenario;
    std::vector<RecordedRequest> log;
    std::vector<SimPreset> presets;
    // SetPreset hands out tokens counting up from "100".
    int next_preset = 100;
    // HTTP Digest: every challenge gives a new nonce; each remembers its highest count and its uses.
    struct NonceUse {
        // Highest nonce count accepted so far with this nonce. It is only compared when the client
        // sends qop.
        unsigned long last_nc = 0;
        int uses = 0;
    };
    std::map<std::string, NonceUse> nonces;
    int next_nonce = 1;
    detail::SimEvents events; // its own lock: a pull waits there without holding ours

    std::string base() const { return std::format("http://127.0.0.1:{}", port); }

    enum class DigestCheck { Missing, Ok, Stale, Wrong };

    // Checks an Authorization header against the nonces given out. A correct answer with a nonce that
    // is used up, unknown, or whose count did not go up is stale (the client should take the new
    // challenge), not a refused login.
    DigestCheck check_digest(const std::string& authorization, std::string_view method, const CameraScenario& s,
                             unsigned long& nc) {
        // Any header that is not Digest, Basic included, counts as no answer at all.
        if (!authorization.starts_with("Digest ")) return DigestCheck::Missing;
        auto p = digest_params(authorization);
        if (!digest_response_valid(p, method, s)) return DigestCheck::Wrong;
        // The nonce count is hex, as in "00000001". It is written out even when the check below
        // ends in Stale.
        nc = std::strtoul(p["nc"].c_str(), nullptr, 16);
        std::lock_guard lock(mutex);
        auto it = nonces.find(p["nonce"]);
        // A nonce this simulator never issued gets a new challenge rather than a refusal.
        if (it == nonces.end()) return DigestCheck::Stale;
        auto& use = it->second;
        if (p.contains("qop") && nc <= use.last_nc) return DigestCheck::Stale;
        // digest_nonce_uses of zero or less means a nonce can be used without limit.
        if (s.digest_nonce_uses > 0 && use.uses >= s.digest_nonce_uses) return DigestCheck::Stale;
        use.last_nc = std::max(use.last_nc, nc);
        ++use.uses;
        return DigestCheck::Ok;
    }

    std::string digest_challenge(bool stale) {
        std::string nonce;
        {
            std::lock_guard lock(mutex);
            // The counter makes every challenge's nonce new, and the nonce is registered with no
            // uses before it is sent.
            nonce = std::format("6f73747269766f2d{:016x}", next_nonce++);
            nonces[nonce] = {};
        }
        return std::format("Digest realm=\"{}\", qop=\"auth\", nonce=\"{}\", algorithm=MD5{}", kDigestRealm, nonce,
                           stale ? ", stale=true" : "");
    }

    // Sleeps unless the simulator is being stopped.
    void pause(std::chrono::milliseconds delay) {
        // Waits on the condition variable instead of sleeping, so a stop cuts the delay short.
        // Zero or negative delays return at once.
        if (delay.count() <= 0) return;
        std::unique_lock lock(mutex);
        stopping_cv.wait_for(lock, delay, [this] { return stopping; });
    }

    void record(RecordedRequest r) {
        std::lock_guard lock(mutex);
        log.push_back(std::move(r));
    }

    void on_soap(const httplib::Request& req, httplib::Response& res);
    void on_snapshot(const httplib::Request& req, httplib::Response& res);
    SimReply answer(const CameraScenario& s, const std::string& operation, const std::string& body);
};

// on_soap calls this with the mutex held, because SetPreset changes presets and next_preset.
SimReply CameraSimulator::Impl::answer(const CameraScenario& s, const std::string& operation, const std::string& body) {
    const std::string b = base();
    auto ok = [&](std::string inner) { return SimReply{200, soap_reply(layout(std::move(inner), s.pretty))}; };
    auto fault = [&](int status, std::string_view reason) { return SimReply{status, soap_fault(reason)}; };
    // In pretty replies the device texts carry the line breaks and indentation some cameras put there.
    auto padded = [&](std::string_view v) { return s.pretty && !v.empty() ? std::format("\n      {}\n    ", v) : std::string(v); };

    if (operation == "GetSystemDateAndTime") {
        if (s.date_reply == SimDateReply::Fault) return fault(500, "GetSystemDateAndTime is not supported");
        const auto utc = camera_now(s);
        // LocalDateTime is the UTC time plus utc_to_local, formatted the same way. The UTCDateTime
        // element is included only for SimDateReply::Utc.
        const auto local = utc + s.utc_to_local.count();
        return ok(std::format("<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime><tt:DateTimeType>Manual"
                              "</tt:DateTimeType><tt:DaylightSavings>false</tt:DaylightSavings><tt:TimeZone><tt:TZ>{}"
                              "</tt:TZ></tt:TimeZone>{}{}</tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>",
                              xml_text(s.time_zone),
                              s.date_reply == SimDateReply::Utc ? date_time_element("UTCDateTime", utc) : "",
                              date_time_element("LocalDateTime", local)));
    }
    if (operation == "GetDeviceInformation") {
        return ok(std::format("<tds:GetDeviceInformationResponse>{}{}{}{}{}</tds:GetDeviceInformationResponse>",
                              element("tds:Manufacturer", padded(s.manufacturer)), element("tds:Model", padded(s.model)),
                              element("tds:FirmwareVersion", s.firmware_version),
                              element("tds:SerialNumber", s.serial_number), element("tds:HardwareId", s.hardware_id)));
    }
    if (operation == "GetScopes") {
        std::string items;
        for (const auto& scope : s.scopes)
            items += std::format("<tds:Scopes><tt:ScopeDef>Fixed</tt:ScopeDef><tt:ScopeItem>{}</tt:ScopeItem></tds:Scopes>",
                                 xml_text(scope));
        return ok(std::format("<tds:GetScopesResponse>{}</tds:GetScopesResponse>", items));
    }
    if (operation == "GetNetworkInterfaces") {
        std::string all;
        for (const auto& i : s.interfaces) {
            all += std::format("<tds:NetworkInterfaces token=\"{0}\"><tt:Enabled>true</tt:Enabled><tt:Info>{1}{2}{3}</tt:Info>"
                               "<tt:IPv4><tt:Enabled>true</tt:Enabled><tt:Config><tt:Manual>{4}"
                               "<tt:PrefixLength>24</tt:PrefixLength></tt:Manual><tt:DHCP>false</tt:DHCP></tt:Config>"
                               "</tt:IPv4></tds:NetworkInterfaces>",
                               xml_text(i.name.empty() ? "if" : i.name), element("tt:Name", i.name),
                               element("tt:HwAddress", i.mac), element("tt:MTU", i.mtu), element("tt:Address", i.ipv4));
        }
        return ok(std::format("<tds:GetNetworkInterfacesResponse>{}</tds:GetNetworkInterfacesResponse>", all));
    }
    if (operation == "GetServices") {
        if (s.services == SimServices::Fault) return fault(500, "GetServices is not supported");
        struct Entry {
            std::string ns, path;
        };
        // The device service comes first. In Media2First, media2 is placed before media, and PTZ
        // is listed only for PTZ scenarios.
        std::vector<Entry> entries = {{"http://www.onvif.org/ver10/device/wsdl", "/onvif/device_service"}};
        if (s.services == SimServices::Media2First)
            entries.push_back({"http://www.onvif.org/ver20/media/wsdl", "/onvif/media2_service"});
        entries.push_back({"http://www.onvif.org/ver10/media/wsdl", "/onvif/media_service"});
        if (s.has_ptz) entries.push_back({"http://www.onvif.org/ver20/ptz/wsdl", "/onvif/ptz_service"});
        entries.push_back({"http://www.onvif.org/ver20/imaging/wsdl", "/onvif/imaging_service"});
        entries.push_back({"http://www.onvif.org/ver10/events/wsdl", "/onvif/event_service"});
        std::string all;
        for (const auto& e : entries) {
            // MediaWithoutXAddr drops the address from both the ver10 and ver20 media entries,
            // since both namespaces contain "/media/".
            bool with_xaddr = s.services != SimServices::WithoutXAddr &&
                              !(s.services == SimServices::MediaWithoutXAddr && e.ns.find("/media/") != std::string::npos);
            all += std::format("<tds:Service><tds:Namespace>{}</tds:Namespace>{}<tds:Version><tt:Major>2</tt:Major>"
                               "<tt:Minor>60</tt:Minor></tds:Version></tds:Service>",
                               e.ns, with_xaddr ? std::format("<tds:XAddr>{}{}</tds:XAddr>", b, e.path) : "");
        }
        if (s.services == SimServices::WithoutXAddr) {
            // Capability-style elements after the services, as some firmwares mix them in.
            all += std::format("<tt:Device><tt:XAddr>{0}/onvif/device_service</tt:XAddr></tt:Device>"
                               "<tt:Media><tt:XAddr>{0}/onvif/media_service</tt:XAddr></tt:Media>",
                               b);
            if (s.has_ptz) all += std::format("<tt:PTZ><tt:XAddr>{}/onvif/ptz_service</tt:XAddr></tt:PTZ>", b);
        }
        return ok(std::format("<tds:GetServicesResponse>{}</tds:GetServicesResponse>", all));
    }
    if (operation == "GetCapabilities") {
        if (s.capabilities_fault) return fault(500, "GetCapabilities is not supported");
        return ok(std::format("<tds:GetCapabilitiesResponse><tds:Capabilities><tt:Media><tt:XAddr>{0}/onvif/media_service"
                              "</tt:XAddr><tt:StreamingCapabilities><tt:RTP_TCP>true</tt:RTP_TCP>"
                              "</tt:StreamingCapabilities></tt:Media><tt:Events><tt:XAddr>{0}/onvif/event_service"
                              "</tt:XAddr><tt:WSPullPointSupport>true</tt:WSPullPointSupport></tt:Events>"
                              "</tds:Capabilities></tds:GetCapabilitiesResponse>",
                              b));
    }
    if (operation == "GetProfiles") {
        std::string all;
        for (const auto& p : s.profiles) {
            all += std::format(
                "<trt:Profiles token=\"{}\" fixed=\"true\">{}<tt:VideoEncoderConfiguration token=\"VEC_{}\">"
                "<tt:UseCount>1</tt:UseCount>{}<tt:Resolution>{}{}</tt:Resolution><tt:Quality>5</tt:Quality>"
                "<tt:RateControl>{}<tt:EncodingInterval>1</tt:EncodingInterval>{}</tt:RateControl>"
                "</tt:VideoEncoderConfiguration></trt:Profiles>",
                xml_text(p.token), element("tt:Name", p.name), xml_text(p.token), element("tt:Encoding", p.encoding),
                element("tt:Width", p.width), element("tt:Height", p.height), element("tt:FrameRateLimit", p.frame_rate),
                element("tt:BitrateLimit", p.bitrate));
        }
        return ok(std::format("<trt:GetProfilesResponse>{}</trt:GetProfilesResponse>", all));
    }
    if (operation == "GetStreamUri" || operation == "GetSnapshotUri") {
        // The token is unescaped and matched against the profiles in order. Its index gives
        // 1-based paths, so the second profile's snapshot is "/snapshot/2.jpg".
        auto token = xml_unescape(request_element(body, "ProfileToken").value_or(""));
        std::size_t index = 0;
        while (index < s.profiles.size() && s.profiles[index].token != token) ++index;
        if (index == s.profiles.size()) return fault(400, "no such profile");
        const auto& p = s.profiles[index];
        std::string uri;
        if (operation == "GetStreamUri") {
            if (p.stream_uri_fault) return fault(500, "stream not available");
            if (s.http_stream_uri) uri = std::format("{}/stream{}", b, index + 1);
            else uri = (s.rtsp_base.empty() ? std::string("rtsp://127.0.0.1:554") : s.rtsp_base) + p.stream_path;
        } else {
            uri = s.snapshot_rtsp_uri ? std::format("rtsp://127.0.0.1:554/snapshot{}", index + 1)
                                      : std::format("{}/snapshot/{}.jpg", b, index + 1);
        }
        // White space around the address, as several firmwares send it.
        std::string uri_text = s.pretty ? std::format("\n      {}\n    ", xml_text(uri)) : xml_text(uri);
        return ok(std::format("<trt:{0}Response><trt:MediaUri><tt:Uri>{1}</tt:Uri><tt:InvalidAfterConnect>false"
                              "</tt:InvalidAfterConnect><tt:InvalidAfterReboot>false</tt:InvalidAfterReboot>"
                              "<tt:Timeout>PT0S</tt:Timeout></trt:MediaUri></trt:{0}Response>",
                              operation, uri_text));
    }
    if (operation == "ContinuousMove" || operation == "Stop" || operation == "GotoPreset") {
        return ok(std::format("<tptz:{}Response/>", operation));
    }
    if (operation == "GetPresets") {
        std::string all;
        for (const auto& p : presets)
            all += std::format("<tptz:Preset token=\"{}\">{}<tt:PTZPosition><tt:PanTilt x=\"0\" y=\"0\"/></tt:PTZPosition>"
                               "</tptz:Preset>",
                               xml_text(p.token), element("tt:Name", p.name));
        return ok(std::format("<tptz:GetPresetsResponse>{}</tptz:GetPresetsResponse>", all));
    }
    if (operation == "SetPreset") {
        auto name = xml_unescape(request_element(body, "PresetName").value_or(""));
        auto token = std::to_string(next_preset++);
        presets.push_back(SimPreset{token, name});
        return ok(std::format("<tptz:SetPresetResponse><tptz:PresetToken>{}</tptz:PresetToken></tptz:SetPresetResponse>",
                              token));
    }
    return fault(400, "action not supported");
}

void CameraSimulator::Impl::on_soap(const httplib::Request& req, httplib::Response& res) {
    // Everything about the request is captured first, so even refused requests show up in the log.
    RecordedRequest r;
    r.method = req.method;
    r.path = req.path;
    r.body = req.body;
    r.content_type = req.get_header_value("Content-Type");
    r.authorization = req.get_header_value("Authorization");
    r.remote_port = req.remote_port;

    CameraScenario s;
    {
        std::lock_guard lock(mutex);
        // The scenario is copied once, so a set_scenario during this request does not change how
        // it is answered.
        s = scenario;
    }

    auto send = [&](const SimReply& reply) {
        r.status = reply.status;
        res.status = reply.status;
        // A 204 with an empty body gets no content at all. Every other reply sets its body and
        // content type.
        if (!reply.body.empty() || reply.status != 204) res.set_content(reply.body, reply.content_type);
        record(std::move(r));
    };

    // SOAP 1.2: the action travels in the Content-Type, and must name the body's operation.
    static const std::regex kContentType(R"re(^application/soap\+xml; charset=utf-8; action="([^"]*)"$)re");
    std::smatch ct;
    if (!std::regex_match(r.content_type, ct, kContentType)) return send(SimReply{400, soap_fault("bad Content-Type")});
    std::string action = ct[1].str();
    // The operation is the last path segment of the action, so
    // "…/device/wsdl/GetDeviceInformation" gives "GetDeviceInformation". A request refused for its
    // Content-Type keeps an empty operation.
    r.operation = action.substr(action.rfind('/') + 1);
    // The events and WS-Notification actions name the message ("…/PullMessagesRequest").
    if (r.operation.ends_with("Request")) r.operation.resize(r.operation.size() - 7);
    // ONVIF opens GetSystemDateAndTime to everyone, before authentication.
    const bool open_operation = r.operation == "GetSystemDateAndTime";
    // HTTP Digest first, as a web server in front of the SOAP service would (libcurl's first, empty
    // request gets its challenge here).
    const auto digest = check_digest(r.authorization, "POST", s, r.digest_nc);
    // The Digest check runs on every request so its outcome is recorded, but it only decides the
    // reply in digest_only scenarios.
    r.http_digest_ok = digest == DigestCheck::Ok;
    if (s.digest_only && !open_operation && !r.http_digest_ok) {
        res.set_header("WWW-Authenticate", digest_challenge(digest == DigestCheck::Stale));
        // Only a wrong answer counts as a refused login. A missing header or a stale nonce is the
        // normal first step of the handshake.
        r.refused_login = digest == DigestCheck::Wrong;
        return send(SimReply{401, "<html><body>401 Unauthorized</body></html>", {}, "text/html"});
    }
    static const std::regex kBodyElement(R"(<s:Body><(?:[A-Za-z0-9_]+:)?([A-Za-z0-9_]+)[\s/>])");
    std::smatch be;
    // The first element inside s:Body must be the operation the action names, otherwise the reply
    // is 400.
    if (!std::regex_search(r.body, be, kBodyElement) || be[1].str() != r.operation)
        return send(SimReply{400, soap_fault("the action does not match the body")});

    // WS-Security UsernameToken with PasswordDigest, checked from the profile's formula.
    if (auto user = request_element(r.body, "Username")) {
        r.wsse_user = xml_unescape(*user);
        r.wsse_nonce = request_element(r.body, "Nonce").value_or("");
        r.wsse_created = request_element(r.body, "Created").value_or("");
        auto password = request_element(r.body, "Password").value_or("");
        auto nonce = b64_decode(r.wsse_nonce);
        // PasswordDigest = base64(SHA-1(decoded nonce + Created + password)), with the password
        // taken from the scenario. A nonce that does not decode fails the check.
        r.digest_ok = nonce && b64_encode(sha1(*nonce + r.wsse_created + s.password)) == password;
    }
    if (s.require_auth && !open_operation) {
        // The WS-Security profile's advice: refuse a Created time too far from our clock.
        auto created = parse_created(r.wsse_created);
        // A Created time more than 300 s from the camera clock, or one that does not parse, is
        // refused before the digest is looked at, with the scenario's clock_refusal_status.
        if (r.wsse_user && (!created || std::llabs(*created - camera_now(s)) > 300)) {
            r.refused_login = true;
            return send(SimReply{s.clock_refusal_status, soap_fault_subcode("ter:NotAuthorized", "Sender not Authorized")});
        }
        if (!(r.wsse_user == s.username && r.digest_ok)) {
            // A request with no UsernameToken is refused but not counted as a refused login.
            r.refused_login = r.wsse_user.has_value();
            if (s.wrong_password_fault)
                return send(SimReply{400, soap_fault_subcode("ter:NotAuthorized", "Sender not Authorized")});
            return send(SimReply{401, soap_fault("Sender not authorized")});
        }
    }

    // The scenario delay applies only to requests that passed authentication, and it runs before
    // any override.
    pause(s.delay);
    if (auto it = s.overrides.find(r.operation); it != s.overrides.end()) {
        std::size_t earlier = 0;
        {
            std::lock_guard lock(mutex);
            // Counts this operation's earlier entries in the log, refused ones included; the
            // current request is not logged yet. clear_requests resets the count.
            for (const auto& logged : log) earlier += logged.operation == r.operation;
        }
        // times of zero or less overrides every call. Otherwise only the first times calls are
        // overridden: with 2, the third call gets the normal answer.
        if (it->second.times <= 0 || earlier < static_cast<std::size_t>(it->second.times)) {
            pause(it->second.delay);
            return send(it->second);
        }
    }
    if (detail::SimEvents::handles(r.operation))
        return send(events.answer(s, r.operation, r.body, req.path, base()));
    SimReply reply;
    {
        std::lock_guard lock(mutex);
        reply = answer(s, r.operation, r.body);
    }
    send(reply);
}

void CameraSimulator::Impl::on_snapshot(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest r;
    r.method = req.method;
    r.path = req.path;
    r.authorization = req.get_header_value("Authorization");
    r.remote_port = req.remote_port;
    CameraScenario s;
    {
        std::lock_guard lock(mutex);
        s = scenario;
    }
    auto finish = [&](int status) {
        r.status = status;
        res.status = status;
        record(std::move(r));
    };
    // Digest snapshots use the same nonce bookkeeping as SOAP, with GET in HA2. A Basic header
    // sent here counts as a refused login.
    if (s.snapshot_requires_auth && s.snapshot_digest) {
        const auto digest = check_digest(r.authorization, "GET", s, r.digest_nc);
        r.http_digest_ok = digest == DigestCheck::Ok;
        if (!r.http_digest_ok) {
            res.set_header("WWW-Authenticate", digest_challenge(digest == DigestCheck::Stale));
            r.refused_login = digest == DigestCheck::Wrong || r.authorization.starts_with("Basic ");
            return finish(401);
        }
    } else if (s.snapshot_requires_auth &&
        r.authorization != "Basic " + b64_encode(s.username + ":" + s.password)) {
        res.set_header("WWW-Authenticate", "Basic realm=\"camera\"");
        r.refused_login = !r.authorization.empty();
        return finish(401);
    }
    // Any other snapshot path redirects to final.jpg, and that path is served normally, so there
    // is exactly one hop.
    if (s.snapshot_redirect && req.path != "/snapshot/final.jpg") {
        res.set_header("Location", base() + "/snapshot/final.jpg");
        return finish(302);
    }
    if (s.snapshot_status != 200) return finish(s.snapshot_status);
    // snapshot_empty gives a 200 with no body. An empty snapshot_body falls back to the tiny JPEG.
    if (!s.snapshot_empty) res.set_content(s.snapshot_body.empty() ? kTinyJpeg : s.snapshot_body, "image/jpeg");
    finish(200);
}

CameraSimulator::CameraSimulator(CameraScenario scenario, std::uint16_t port) : impl_(std::make_unique<Impl>()) {
    impl_->scenario = std::move(scenario);
    // The preset list starts from the scenario's; SetPreset adds to this copy.
    impl_->presets = impl_->scenario.presets;
    auto soap = [this](const httplib::Request& req, httplib::Response& res) { impl_->on_soap(req, res); };
    for (const char* path : {"/onvif/device_service", "/onvif/media_service", "/onvif/media2_service",
                             "/onvif/ptz_service", "/onvif/imaging_service", "/onvif/event_service"})
        impl_->server.Post(path, soap);
    // Subscription managers created by the event simulator are numbered paths under
    // /onvif/events/subscription.
    impl_->server.Post(R"(/onvif/events/subscription/\d+)", soap);
    impl_->server.Get(R"(/snapshot/.*)",
                      [this](const httplib::Request& req, httplib::Response& res) { impl_->on_snapshot(req, res); });
    // Allows requests bodies up to 64 MiB.
    impl_->server.set_payload_max_length(64 * 1024 * 1024);
    // As most embedded web servers do on kept-alive connections: without it, a reply written as headers
    // then body waits for the client's delayed acknowledgement (40 ms) on every reused connection.
    impl_->server.set_tcp_nodelay(true);
    // Port 0 lets the system pick a free port. A fixed port that cannot be bound becomes -1, and
    // either failure aborts.
    int bound = port == 0 ? impl_->server.bind_to_any_port("127.0.0.1")
                          : (impl_->server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) {
        std::fprintf(stderr, "camera simulator: cannot bind 127.0.0.1:%u\n", port);
        std::abort();
    }
    impl_->port = static_cast<std::uint16_t>(bound);
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    // By the time the constructor returns, the server is listening and device_url() can be used at
    // once.
    impl_->server.wait_until_ready();
}

CameraSimulator::~CameraSimulator() {
    {
        std::lock_guard lock(impl_->mutex);
        // Setting stopping and notifying first wakes handlers waiting in pause(). Stopping events
        // releases waiting pulls before the server stops and its thread is joined.
        impl_->stopping = true;
    }
    impl_->stopping_cv.notify_all();
    impl_->events.stop();
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint16_t CameraSimulator::port() const { return impl_->port; }
std::string CameraSimulator::base_url() const { return impl_->base(); }
std::string CameraSimulator::device_url() const { return base_url() + "/onvif/device_service"; }
std::string CameraSimulator::media_url() const { return base_url() + "/onvif/media_service"; }
std::string CameraSimulator::ptz_url() const { return base_url() + "/onvif/ptz_service"; }

void CameraSimulator::set_scenario(CameraScenario scenario) {
    std::lock_guard lock(impl_->mutex);
    // Replacing the scenario also resets the presets to the new scenario's list, dropping any
    // added by SetPreset.
    impl_->presets = scenario.presets;
    impl_->scenario = std::move(scenario);
}

// Returns a copy, which tests change and pass back through set_scenario.
CameraScenario CameraSimulator::scenario() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->scenario;
}

std::vector<RecordedRequest> CameraSimulator::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->log;
}

std::size_t CameraSimulator::count(std::string_view operation) const {
    std::lock_guard lock(impl_->mutex);
    std::size_t n = 0;
    for (const auto& r : impl_->log) n += r.operation == operation;
    return n;
}

std::vector<std::string> CameraSimulator::operations() const {
    std::lock_guard lock(impl_->mutex);
    std::vector<std::string> ops;
    for (const auto& r : impl_->log)
        if (!r.operation.empty()) ops.push_back(r.operation);
    return ops;
}

std::size_t CameraSimulator::refused_logins() const {
    std::lock_guard lock(impl_->mutex);
    std::size_t n = 0;
    for (const auto& r : impl_->log) n += r.refused_login;
    return n;
}

void CameraSimulator::clear_requests() {
    std::lock_guard lock(impl_->mutex);
    impl_->log.clear();
}

std::vector<SimPreset> CameraSimulator::presets() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->presets;
}

std::string CameraSimulator::events_url() const { return base_url() + "/onvif/event_service"; }
// The event simulator gets a copy of the current scenario, taken under the mutex by scenario().
void CameraSimulator::set_motion(bool active) { impl_->events.set_motion(scenario(), active); }
void CameraSimulator::forget_subscriptions() { impl_->events.forget_all(); }
std::size_t CameraSimulator::subscriptions() const { return impl_->events.live(scenario()); }
std::size_t CameraSimulator::pulls_waiting() const { return impl_->events.pulls_waiting(); }

} // namespace ostrivo::test
