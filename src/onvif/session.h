#pragma once
// One session per camera (scheme, host and port of its addresses), shared by everything that talks to
// the camera: the detail page, the wall, snapshots, PTZ, the commands. It holds
//
//   - what was learnt about the camera's login: its clock offset, its wish for HTTP Digest, its device
//     service address, and whether the current credentials were refused;
//   - its connections, one per lane, kept alive from one request to the next (libcurl keeps the Digest
//     challenge with the connection's handle, so a Digest camera costs one request per call);
//   - its queues, one per lane: the application's requests for the camera run there one at a time, in
//     order, so that at most one request per lane is ever in flight to the camera.
//
// Lanes: ordinary requests go on Lane::Ordinary. Lane::LongPoll is for a request that waits at the
// camera for tens of seconds (an event pull), so that it never holds up the ordinary queue.
//
// Thread-safety: every member is callable from any thread, except the queues' run and run_shared,
// which belong to the main thread. Sessions live in a process-wide registry that is never destroyed
// (workers may still hold it while statics are torn down); work holds its session by shared_ptr.

#include "base/background.h"
#include "onvif/camera_auth.h"
#include "onvif/error.h"
#include "onvif/http.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace ostrivo::onvif {

enum class Lane { Ordinary, LongPoll };

class CameraSession {
public:
    explicit CameraSession(std::string key);
    CameraSession(const CameraSession&) = delete;
    CameraSession& operator=(const CameraSession&) = delete;

    // "scheme://host:port" (see camera_key).
    const std::string& key() const { return key_; }

    // What was learnt so far.
    CameraLogin login() const;
    void set_wants_digest();
    void note_device_url(std::string_view device_url);
    // Claims the right to read the camera's clock now: true, and the caller must call end_clock_read.
    // False when it was read less than kClockReadInterval ago; when another thread is reading it,
    // waits for that read first (at most `wait`), so that its offset is known.
    bool claim_clock_read(std::chrono::milliseconds wait);
    // Ends a claimed read; with the offset when one was read.
    void end_clock_read(std::optional<std::int64_t> offset);

    // The refusal that stands for these credentials: set by note_refusal, until other credentials are
    // used or ask_again is called. The credentials are compared by fingerprint only.
    std::optional<OnvifError> standing_refusal(std::string_view user, std::string_view password) const;
    bool refuses(std::string_view user, std::string_view password) const;
    // The camera answered `action` with these credentials.
    void note_accepted(std::string_view user, std::string_view password, std::string_view action);
    // The camera refused these credentials for `action`. The refusal stands for every request when the
    // camera never accepted them, or accepted them for this very action before (the password was
    // changed on the camera); a refusal of one action while others were accepted with the same
    // credentials is the account's access rights (a user without PTZ rights), and stands for nothing
    // more. Returns whether it now stands.
    bool note_refusal(std::string_view user, std::string_view password, std::string_view action,
                      const OnvifError& error, bool unauthorized);
    // Whether the standing refusal was an HTTP 401 (else a NotAuthorized fault).
    bool refusal_was_unauthorized() const;
    // The user asks again (Play, "Risolvi stream", opening the camera's page): the credentials may be
    // sent once more.
    void ask_again();

    // One HTTP exchange on the lane's kept-alive connection; exchanges of one lane run one at a time.
    // Blocking, bounded by the exchange's time limit.
    std::expected<HttpResponse, HttpFailure> exchange(const HttpRequest& request, Lane lane = Lane::Ordinary);

    // The lane's queue, for the application's work on this camera (see base/background.h).
    const std::shared_ptr<SerialQueue>& queue(Lane lane = Lane::Ordinary) const {
        return queues_[static_cast<std::size_t>(lane)];
    }

private:
    struct Connection {
        std::mutex mutex;
        HttpConnection http;
    };

    const std::string key_;
    mutable std::mutex mutex_;
    std::condition_variable clock_read_;
    CameraLogin login_;
    std::optional<std::chrono::steady_clock::time_point> clock_read_at_;
    bool clock_reading_ = false;
    std::string refused_fingerprint_; // empty: nothing refused
    std::string accepted_fingerprint_;  // the last credentials the camera accepted
    std::set<std::string, std::less<>> accepted_actions_; // what it accepted them for
    std::optional<OnvifError> refusal_;
    bool refusal_unauthorized_ = true;
    std::array<Connection, 2> connections_;
    std::array<std::shared_ptr<SerialQueue>, 2> queues_;
};

// The session of the camera behind `url`, made on first use. Any thread.
std::shared_ptr<CameraSession> session_for(std::string_view url);

// A salted one-way fingerprint of a user name and password, for remembering which credentials were
// used without keeping the password. The salt is made per process.
std::string credentials_fingerprint(std::string_view user, std::string_view password);

// The process is closing: every exchange in progress ends now, and none starts. Main thread, at the
// end of main(), before join_background_work().
void close_sessions();

} // namespace ostrivo::onvif
