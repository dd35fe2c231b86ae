#pragma once
// A camera's events, through a PullPoint subscription: subscribe, long-poll PullMessages, renew before
// the camera lets the subscription lapse, subscribe anew when the camera forgot it, unsubscribe at the
// end.
//
//     onvif::EventSubscription sub(device_url, user, password);
//     std::jthread worker([&] { sub.run({.events = print_each, .status = show}); });
//     ...
//     sub.stop();   // any thread: run() unsubscribes (bounded) and returns; a pull under way is abandoned
//
// run() blocks its thread for the subscription's life: one thread per subscribed camera, which waits in
// the camera's long poll almost all the time. Callbacks are called on that thread.

#include "onvif/error.h"
#include "onvif/event_message.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrivo::onvif {

inline constexpr std::string_view NS_EVENTS = "http://www.onvif.org/ver10/events/wsdl";
inline constexpr std::string_view NS_NOTIFICATION = "http://docs.oasis-open.org/wsn/b-2";

// The events service: GetServices' entry whose namespace is the events one, else GetCapabilities'
// Events XAddr. "no events service" when the camera names none; the request's own error when it
// could not be asked (a refusal, an unreachable camera).
std::expected<std::string, OnvifError> events_service_url(std::string_view device_url, std::string_view user,
                                                          std::string_view password);

// The numbers of a subscription; tests make them small.
struct EventPacing {
    std::chrono::seconds lifetime{60};     // asked for at each subscription and renewal
    std::chrono::seconds pull_timeout{30}; // the longest a pull waits at the camera
    int message_limit = 32;                // messages asked for per pull
    // Pulls that come back early with nothing are kept at least this far apart, so a camera that
    // answers at once never makes us spin.
    std::chrono::milliseconds empty_pull_gap{1000};
    // Waits before each new attempt after a subscription could not be made; the last one repeats.
    std::vector<std::chrono::milliseconds> backoff{std::chrono::seconds(5), std::chrono::seconds(10),
                                                   std::chrono::seconds(20), std::chrono::seconds(60)};
    // The most the closing Unsubscribe may take.
    std::chrono::milliseconds unsubscribe_bound{2000};
};

enum class SubscriptionState {
    Subscribed, // pulling
    Retrying,   // the subscription could not be made or was lost; another attempt is due
    Refused,    // the camera refused the login: nothing more until the credentials change
    NoService,  // the camera has no events service: nothing more
    Stopped,    // run() returned
};

struct SubscriptionStatus {
    SubscriptionState state = SubscriptionState::Stopped;
    std::string message; // why, for Retrying, Refused and NoService
};

class EventSubscription {
public:
    struct Callbacks {
        std::function<void(std::vector<CameraEvent>)> events; // each message once, in the camera's order
        std::function<void(const SubscriptionStatus&)> status;
    };

    EventSubscription(std::string device_url, std::string user, std::string password, EventPacing pacing = {});
    EventSubscription(const EventSubscription&) = delete;
    EventSubscription& operator=(const EventSubscription&) = delete;

    // Blocking until stop(), a refused login or a camera without events service.
    void run(const Callbacks& callbacks);
    // Any thread, any number of times; run() returns soon after.
    void stop();

private:
    struct Subscription {
        std::string address;
        std::chrono::steady_clock::time_point renew_at;
    };
    enum class Outcome { Ok, Lost, Refused, Stopped };

    // What a reply that is no answer means (an error, a refusal or a SOAP fault), its reason kept in
    // last_error_; nothing for an answer.
    std::optional<Outcome> failure_of(const std::expected<std::string, OnvifError>& reply);
    Outcome subscribe(Subscription& sub);
    Outcome renew(Subscription& sub);
    Outcome pull(Subscription& sub, const Callbacks& callbacks);
    void unsubscribe(const Subscription& sub);
    std::string termination_time() const;
    std::chrono::milliseconds backoff(std::size_t failures) const;
    std::chrono::steady_clock::time_point renew_time(const SubscriptionReply& reply) const;
    // Waits until `until` or stop(); false when stopped.
    bool wait_until(std::chrono::steady_clock::time_point until);

    const std::string device_url_, user_, password_;
    const EventPacing pacing_;
    std::string events_url_;
    bool absolute_times_ = false; // the camera does not take relative times
    std::string last_error_;

    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
};

} // namespace ostrivo::onvif
