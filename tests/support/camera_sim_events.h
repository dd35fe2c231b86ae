#pragma once
// The camera simulator's events service: PullPoint subscriptions, long-polled PullMessages, Renew,
// Unsubscribe and SetSynchronizationPoint, with a motion state that toggles by itself or on demand.
// Internal to the simulator (camera_sim.cpp owns one); tests use it through CameraSimulator.

#include "support/camera_sim.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ostrivo::test::detail {

class SimEvents {
public:
    // The operations this service answers.
    static bool handles(std::string_view operation);

    // One request. May block for a PullMessages until a message, its Timeout or stop(). `base` is the
    // simulator's "http://127.0.0.1:PORT", `path` the HTTP path the request was posted to.
    SimReply answer(const CameraScenario& s, std::string_view operation, std::string_view body, std::string_view path,
                    std::string_view base);

    void set_motion(const CameraScenario& s, bool active);
    void forget_all();
    std::size_t live(const CameraScenario& s);
    std::size_t pulls_waiting();
    void stop();

private:
    struct Subscription {
        std::int64_t terminates_at = 0; // on the camera's clock
        std::deque<std::string> queue;  // NotificationMessage elements not yet pulled
    };

    // With mutex_ held.
    void expire(const CameraScenario& s);
    void follow_motion_period(const CameraScenario& s);
    void push_motion(const CameraScenario& s, std::string_view operation);
    std::string motion_message(const CameraScenario& s, std::string_view operation) const;
    std::optional<std::chrono::steady_clock::time_point> next_toggle(const CameraScenario& s) const;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::map<int, Subscription> subscriptions_;
    int next_id_ = 1;
    bool motion_ = false;
    std::size_t waiting_ = 0;
    std::chrono::steady_clock::time_point origin_ = std::chrono::steady_clock::now();
    std::int64_t period_index_ = 0;
};

} // namespace ostrivo::test::detail
