/*
 * Keeps one CameraSession per camera key in a process-wide map guarded by its own mutex.
 * session_for creates a session on the first lookup and hands out the same one afterwards. Within
 * a session, one mutex and a condition variable guard the learnt login, the clock-read claim and
 * the refusal bookkeeping. HTTP exchanges take only their lane's connection mutex, so a slow
 * exchange never blocks those queries. Credentials are never stored; they are compared through
 * salted fingerprints.
 */
#include "onvif/session.h"

#include "base/uuid.h"

#include <glib.h>

#include <map>

namespace ostrivo::onvif {
namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<CameraSession>, std::less<>> by_camera;
};

// Never destroyed: a worker may still look a session up while the statics are torn down at exit.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

} // namespace

// Queue and connection indices follow the Lane values: Ordinary is 0, LongPoll is 1.
CameraSession::CameraSession(std::string key)
    : key_(std::move(key)), queues_{SerialQueue::create(), SerialQueue::create()} {}

CameraLogin CameraSession::login() const {
    std::lock_guard lock(mutex_);
    return login_;
}

void CameraSession::set_wants_digest() {
    std::lock_guard lock(mutex_);
    login_.wants_digest = true;
}

void CameraSession::note_device_url(std::string_view device_url) {
    std::lock_guard lock(mutex_);
    if (login_.device_url != device_url) login_.device_url = std::string(device_url);
}

bool CameraSession::claim_clock_read(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    // Waits until no read is in progress or `wait` runs out. The claim is then still refused if
    // that read is still running or the last claim is within kClockReadInterval. Because
    // clock_read_at_ is set here, a read that ends without an offset also holds off the next one
    // for the interval.
    clock_read_.wait_for(lock, wait, [&] { return !clock_reading_; });
    const auto now = std::chrono::steady_clock::now();
    if (clock_reading_ || (clock_read_at_ && now - *clock_read_at_ < kClockReadInterval)) return false;
    clock_read_at_ = now;
    clock_reading_ = true;
    return true;
}

void CameraSession::end_clock_read(std::optional<std::int64_t> offset) {
    {
        std::lock_guard lock(mutex_);
        clock_reading_ = false;
        if (offset) login_.clock_offset = *offset;
    }
    // Wakes every thread waiting in claim_clock_read, after the lock is released.
    clock_read_.notify_all();
}

std::optional<OnvifError> CameraSession::standing_refusal(std::string_view user, std::string_view password) const {
    auto fingerprint = credentials_fingerprint(user, password);
    std::lock_guard lock(mutex_);
    if (refused_fingerprint_.empty() || refused_fingerprint_ != fingerprint) return std::nullopt;
    return refusal_;
}

bool CameraSession::refuses(std::string_view user, std::string_view password) const {
    return standing_refusal(user, password).has_value();
}

void CameraSession::note_accepted(std::string_view user, std::string_view password, std::string_view action) {
    auto fingerprint = credentials_fingerprint(user, password);
    std::lock_guard lock(mutex_);
    // New credentials drop the old action set, so accepted_actions_ always belongs to
    // accepted_fingerprint_.
    if (accepted_fingerprint_ != fingerprint) {
        accepted_fingerprint_ = std::move(fingerprint);
        accepted_actions_.clear();
    }
    if (!accepted_actions_.contains(action)) accepted_actions_.emplace(action);
}

bool CameraSession::note_refusal(std::string_view user, std::string_view password, std::string_view action,
                                 const OnvifError& error, bool unauthorized) {
    auto fingerprint = credentials_fingerprint(user, password);
    std::lock_guard lock(mutex_);
    // Example: credentials accepted for GetProfiles and then refused for ContinuousMove give true
    // here, so nothing is stored. If they are refused for GetProfiles itself, the check fails and
    // the refusal stands.
    const bool accepted_elsewhere =
        accepted_fingerprint_ == fingerprint && !accepted_actions_.empty() && !accepted_actions_.contains(action);
    if (accepted_elsewhere) return false;
    // Forgetting the acceptance means any later refusal of these credentials stands as well.
    if (accepted_fingerprint_ == fingerprint) {
        accepted_fingerprint_.clear();
        accepted_actions_.clear();
    }
    refused_fingerprint_ = std::move(fingerprint);
    refusal_ = error;
    refusal_unauthorized_ = unauthorized;
    return true;
}

bool CameraSession::refusal_was_unauthorized() const {
    std::lock_guard lock(mutex_);
    return refusal_unauthorized_;
}

void CameraSession::ask_again() {
    std::lock_guard lock(mutex_);
    refused_fingerprint_.clear();
    refusal_.reset();
}

std::expected<HttpResponse, HttpFailure> CameraSession::exchange(const HttpRequest& request, Lane lane) {
    // Each lane has its own connection mutex, so a long poll never holds up ordinary exchanges.
    auto& connection = connections_[static_cast<std::size_t>(lane)];
    std::lock_guard lock(connection.mutex);
    return connection.http.exchange(request);
}

std::shared_ptr<CameraSession> session_for(std::string_view url) {
    auto key = camera_key(url);
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // operator[] inserts an empty pointer for a new key, which is filled in just below. Every URL
    // with the same camera_key therefore shares one session.
    auto& session = r.by_camera[key];
    if (!session) session = std::make_shared<CameraSession>(key);
    return session;
}

CameraLogin camera_login(std::string_view url) { return session_for(url)->login(); }

void forget_camera_logins() {
    auto& r = registry();
    // The map is swapped out under the lock, and the sessions are released only when `gone` is
    // destroyed after the lock is dropped. Sessions still held by work stay alive, and later
    // lookups create fresh ones.
    std::map<std::string, std::shared_ptr<CameraSession>, std::less<>> gone;
    {
        std::lock_guard lock(r.mutex);
        gone.swap(r.by_camera);
    }
}

std::string credentials_fingerprint(std::string_view user, std::string_view password) {
    // SHA-256 over a per-process random salt, the user name, a separator no name holds, the password.
    static const std::array<std::uint8_t, 16> salt = uuid_v4_bytes();
    GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(sum, salt.data(), static_cast<gssize>(salt.size()));
    g_checksum_update(sum, reinterpret_cast<const guchar*>(user.data()), static_cast<gssize>(user.size()));
    // The zero byte keeps ("ab", "c") and ("a", "bc") from hashing alike.
    const guchar separator = 0;
    g_checksum_update(sum, &separator, 1);
    g_checksum_update(sum, reinterpret_cast<const guchar*>(password.data()), static_cast<gssize>(password.size()));
    std::string out = g_checksum_get_string(sum);
    g_checksum_free(sum);
    return out;
}

void close_sessions() { abort_http_exchanges(); }

} // namespace ostrivo::onvif
