#pragma once
// What the client learns about a camera's login while it talks to it, and how it tells a refusal.
//
// Two kinds of camera refuse a correct password: one whose clock is off (it checks the WS-Security
// Created time against its own clock) and one that wants HTTP Digest on its SOAP endpoints. soap_call
// finds out on the first refusal and keeps what it found in the camera's session (onvif/session.h),
// per camera (scheme, host and port of the address), for the life of the process, so later requests
// are right from the first.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrivo::onvif {

// Seconds within which the camera's clock counts as ours.
inline constexpr std::int64_t kClockTolerance = 5;
// A camera's clock is asked at most this often after a refusal.
inline constexpr std::chrono::seconds kClockReadInterval{60};

// What was learnt about one camera's login (a copy; the camera's session keeps the original).
struct CameraLogin {
    std::int64_t clock_offset = 0; // the camera's clock minus ours, in seconds
    bool wants_digest = false;     // the camera asked for HTTP Digest on its SOAP endpoints
    std::string device_url;        // the last device service address used for this camera
};

// "scheme://host:port" of an address (default port filled in, host in lower case); the address
// itself when it cannot be parsed.
std::string camera_key(std::string_view url);

// What the camera's session has learnt so far. Any thread.
CameraLogin camera_login(std::string_view url);
// Forgets every camera's session (tests). Work still holding a session finishes with it.
void forget_camera_logins();

// True when a WWW-Authenticate header value offers the Digest scheme (alone or among other
// challenges, in any letter case).
bool offers_digest(std::string_view www_authenticate);
bool offers_digest(const std::vector<std::string>& www_authenticate);

// True when `reply` is a SOAP Fault whose code or subcode is NotAuthorized (any prefix).
bool is_not_authorized_fault(std::string_view reply);

// How the SOAP exchanges made on this thread while a tally lives have ended. Tallies nest: every
// live tally of the thread counts. Main thread or worker, but only the creating thread.
class ExchangeTally {
public:
    enum class Refusal { None, Unauthorized, NotAuthorizedFault };

    ExchangeTally();
    ~ExchangeTally();
    ExchangeTally(const ExchangeTally&) = delete;
    ExchangeTally& operator=(const ExchangeTally&) = delete;

    // Every exchange was a refusal of the login (after the retries).
    bool all_refused() const { return refused_ > 0 && answered_ == 0 && unreachable_ == 0; }
    // No exchange reached the camera (connection, name or time limit).
    bool all_unreachable() const { return unreachable_ > 0 && answered_ == 0 && refused_ == 0; }
    Refusal last_refusal() const { return last_refusal_; }

    // Called by soap_call.
    static void note_answered();
    static void note_refused(Refusal how);
    static void note_unreachable();

private:
    std::size_t answered_ = 0, refused_ = 0, unreachable_ = 0;
    Refusal last_refusal_ = Refusal::None;
    ExchangeTally* outer_ = nullptr;
};

} // namespace ostrivo::onvif
