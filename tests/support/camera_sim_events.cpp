/*
 * Answers the simulator's event operations from a map of numbered pull-point subscriptions. Each
 * subscription holds a termination time on the camera's clock and a queue of notification texts.
 * Every public method takes mutex_, and answer() first drops expired subscriptions and catches up
 * the periodic motion state before dispatching by operation name. Motion changes, whether from the
 * period or from set_motion(), are queued to every subscription and wake pulls blocked on
 * changed_. A PullMessages releases the lock while it waits, so other requests, set_motion(),
 * forget_all() and stop() can run meanwhile.
 */
#include "support/camera_sim_events.h"

#include "support/camera_sim_detail.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <format>
#include <regex>

namespace ostrivo::test::detail {
namespace {

// Namespace declarations pasted into the opening tag of each response element.
constexpr std::string_view kEventNamespaces =
    R"( xmlns:tev="http://www.onvif.org/ver10/events/wsdl" xmlns:wsnt="http://docs.oasis-open.org/wsn/b-2")"
    R"( xmlns:wsa5="http://www.w3.org/2005/08/addressing" xmlns:tns1="http://www.onvif.org/ver10/topics")";

// The longest a PullMessages waits, whatever it asks: keeps a test that forgets a camera bounded.
constexpr std::chrono::seconds kLongestPull{60};


// "PT10S", "PT1M30S", "P1DT2H", "PT0.5S" as seconds (fractions dropped); nothing for another text.
std::optional<std::int64_t> duration_seconds(const std::string& text) {
    static const std::regex kDuration(R"re(^\s*P(?:(\d+)D)?(?:T(?:(\d+)H)?(?:(\d+)M)?(?:(\d+)(?:\.\d+)?S)?)?\s*$)re");
    std::smatch m;
    if (!std::regex_match(text, m, kDuration)) return std::nullopt;
    // An absent component counts as zero, so a bare "P" or "PT" gives 0.
    auto part = [&](int i) { return m[i].matched ? std::stoll(m[i].str()) : 0; };
    // Example: "PT1M30S" gives 60 + 30 = 90; "P1DT2H" gives 86400 + 7200 = 93600.
    return part(1) * 86400 + part(2) * 3600 + part(3) * 60 + part(4);
}



// Seconds since the epoch as a UTC timestamp in the form parse_created reads, without fractions.
std::string iso_time(std::int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return std::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// A SOAP fault with the given subcode, sent with HTTP status 400.
SimReply fault(std::string_view subcode, std::string_view reason) {
    return SimReply{400, soap_fault_subcode(subcode, reason)};
}

// The number at the end of a subscription address, or 0 for any other path. Ids start at 1, so 0
// never names a subscription.
int subscription_id(std::string_view path) {
    static const std::regex kPath(R"(^/onvif/events/subscription/(\d+)$)");
    std::match_results<std::string_view::const_iterator> m;
    if (!std::regex_match(path.begin(), path.end(), m, kPath)) return 0;
    return std::stoi(m[1].str());
}

} // namespace

// Exact, case-sensitive match against the five operations answered below.
bool SimEvents::handles(std::string_view operation) {
    static constexpr std::array<std::string_view, 5> kOperations = {
        "CreatePullPointSubscription", "PullMessages", "Renew", "Unsubscribe", "SetSynchronizationPoint"};
    return std::ranges::find(kOperations, operation) != kOperations.end();
}

// A motion NotificationMessage stamped with the camera's time. Its PropertyOperation is set to the
// given word and IsMotion is taken from motion_.
std::string SimEvents::motion_message(const CameraScenario& s, std::string_view operation) const {
    return std::format("<wsnt:NotificationMessage><wsnt:Topic Dialect=\"http://www.onvif.org/ver10/tev/"
                       "topicExpression/ConcreteSet\">{}</wsnt:Topic><wsnt:Message><tt:Message UtcTime=\"{}\" "
                       "PropertyOperation=\"{}\"><tt:Source><tt:SimpleItem Name=\"VideoSourceConfigurationToken\" "
                       "Value=\"VideoSource_1\"/><tt:SimpleItem Name=\"Rule\" Value=\"MotionRule\"/></tt:Source>"
                       "<tt:Data><tt:SimpleItem Name=\"IsMotion\" Value=\"{}\"/></tt:Data></tt:Message>"
                       "</wsnt:Message></wsnt:NotificationMessage>",
                       s.motion_topic, iso_time(camera_now(s)), operation, motion_ ? "true" : "false");
}

// One text is built and copied into every queue, then waiting pulls are woken to collect it.
void SimEvents::push_motion(const CameraScenario& s, std::string_view operation) {
    auto message = motion_message(s, operation);
    for (auto& [id, sub] : subscriptions_) sub.queue.push_back(message);
    changed_.notify_all();
}

void SimEvents::expire(const CameraScenario& s) {
    auto now = camera_now(s);
    // A subscription stays alive through the second it terminates at and is removed once the
    // camera's clock passes it.
    std::erase_if(subscriptions_, [now](const auto& entry) { return entry.second.terminates_at < now; });
}

// The start of the period after the last one looked at, or nothing when the scenario has no
// period. If period_index_ lags behind, this time is already past, so a waiting pull wakes at once
// and catches up.
std::optional<std::chrono::steady_clock::time_point> SimEvents::next_toggle(const CameraScenario& s) const {
    if (s.motion_period.count() <= 0) return std::nullopt;
    return origin_ + s.motion_period * (period_index_ + 1);
}

// The state toggles once per period since the service started; a change is queued for every
// subscription when the period it falls in is first looked at.
void SimEvents::follow_motion_period(const CameraScenario& s) {
    if (s.motion_period.count() <= 0) return;
    // Whole periods elapsed since origin_: with a 5 s period, 12 s in gives index 2.
    auto index = (std::chrono::steady_clock::now() - origin_) / s.motion_period;
    if (index == period_index_) return;
    period_index_ = index;
    // Odd periods are motion: index 3 gives true and index 2 false. When several periods pass
    // unseen and the parity matches the current state, no message is queued.
    bool state = index % 2 == 1;
    if (state == motion_) return;
    motion_ = state;
    push_motion(s, "Changed");
}

SimReply SimEvents::answer(const CameraScenario& s, std::string_view operation, std::string_view body,
                           std::string_view path, std::string_view base) {
    // Held for the whole request; only the wait in PullMessages releases it.
    std::unique_lock lock(mutex_);
    // Expiry and the motion period run first so every operation sees the current state.
    expire(s);
    follow_motion_period(s);
    const auto now = camera_now(s);

    // The lifetime asked for (relative or absolute), bounded by what the camera grants.
    auto granted_until = [&](std::string_view element) -> std::optional<std::int64_t> {
        auto asked = request_element(std::string(body), std::string(element));
        // Without the element the camera grants 60 s.
        std::int64_t seconds = 60;
        if (asked) {
            if (auto relative = duration_seconds(*asked)) {
                if (s.events_absolute_times_only) return std::nullopt;
                seconds = *relative;
            } else if (auto absolute = parse_created(*asked)) {
                // An absolute time becomes the seconds from the camera's now. A time in the past
                // turns negative and is raised to 1 below.
                seconds = *absolute - now;
            } else {
                return std::nullopt;
            }
        }
        // Example: with events_max_lifetime 600 s, asking "PT1H" (3600) grants 600.
        seconds = std::clamp<std::int64_t>(seconds, 1, s.events_max_lifetime.count());
        return now + seconds;
    };
    auto times = [&](std::int64_t until) {
        return std::format("<wsnt:CurrentTime>{}</wsnt:CurrentTime><wsnt:TerminationTime>{}</wsnt:TerminationTime>",
                           iso_time(now), iso_time(until));
    };

    if (operation == "CreatePullPointSubscription") {
        // A limit of zero means no cap on subscriptions.
        if (s.events_max_subscriptions > 0 && subscriptions_.size() >= s.events_max_subscriptions)
            return fault("ter:TooManySubscriptions", "the camera has no room for another subscription");
        auto until = granted_until("InitialTerminationTime");
        if (!until)
            return fault("wsntw:UnacceptableInitialTerminationTimeFault", "the termination time is not acceptable");
        // next_id_ is only ever increased, so a stale address cannot reach a newer subscription.
        int id = next_id_++;
        auto& sub = subscriptions_[id];
        sub.terminates_at = *until;
        // A camera sends the current state of each property to a new subscription.
        sub.queue.push_back(motion_message(s, "Initialized"));
        return SimReply{200, soap_reply(std::format(
                                 "<tev:CreatePullPointSubscriptionResponse{}><tev:SubscriptionReference>"
                                 "<wsa5:Address>{}/onvif/events/subscription/{}</wsa5:Address>"
                                 "</tev:SubscriptionReference>{}</tev:CreatePullPointSubscriptionResponse>",
                                 kEventNamespaces, base, id, times(*until)))};
    }

    // Every other operation addresses a subscription by the path it was posted to.
    auto it = subscriptions_.find(subscription_id(path));
    if (it == subscriptions_.end())
        return fault("wsrf-rw:ResourceUnknownFault", "no such subscription");
    const int id = it->first;

    if (operation == "Renew") {
        if (s.events_refuse_renew) return fault("wsrf-rw:UnableToRenewFault", "renewal is not supported");
        auto until = granted_until("TerminationTime");
        if (!until) return fault("wsntw:UnacceptableTerminationTimeFault", "the termination time is not acceptable");
        // The new end is counted from now, not from the old termination time.
        it->second.terminates_at = *until;
        return SimReply{200, soap_reply(std::format("<wsnt:RenewResponse{}>{}</wsnt:RenewResponse>", kEventNamespaces,
                                                    times(*until)))};
    }
    if (operation == "Unsubscribe") {
        subscriptions_.erase(it);
        return SimReply{200, soap_reply(std::format("<wsnt:UnsubscribeResponse{}/>", kEventNamespaces))};
    }
    if (operation == "SetSynchronizationPoint") {
        // Queues the current motion state again for this subscription only and wakes a pull
        // waiting on it.
        it->second.queue.push_back(motion_message(s, "Initialized"));
        changed_.notify_all();
        return SimReply{200, soap_reply(std::format("<tev:SetSynchronizationPointResponse{}/>", kEventNamespaces))};
    }

    // PullMessages: waits for a message, the asked Timeout, the subscription's end or a stop.
    auto timeout = std::chrono::seconds(duration_seconds(request_element(std::string(body), "Timeout").value_or("")).value_or(10));
    timeout = std::min<std::chrono::seconds>(timeout, kLongestPull);
    std::size_t limit = 100;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // Only up to six decimal digits are read, so stoul cannot overflow. "0" becomes 1 and anything
    // above 1000 becomes 1000; without a valid element the limit stays 100.
    if (auto l = request_element(std::string(body), "MessageLimit"); l && !l->empty() && l->size() < 7 && std::ranges::all_of(*l, digit))
        limit = std::clamp<std::size_t>(std::stoul(*l), 1, 1000);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Counted so tests can see through pulls_waiting() that a pull is blocked before they act.
    ++waiting_;
    // Re-checks after every wake, spurious ones included. It leaves on a queued message, a removed
    // subscription, the deadline or stop().
    while (!s.events_pull_returns_at_once && !stopping_) {
        auto found = subscriptions_.find(id);
        if (found == subscriptions_.end() || !found->second.queue.empty()) break;
        auto wake = deadline;
        // Waking at the next toggle lets the periodic motion change reach this pull without
        // another request.
        if (auto toggle = next_toggle(s)) wake = std::min(wake, *toggle);
        // A timeout may be the toggle rather than the deadline, so the period is followed and the
        // loop checks the queue again.
        if (changed_.wait_until(lock, wake) == std::cv_status::timeout) {
            follow_motion_period(s);
            if (std::chrono::steady_clock::now() >= deadline) break;
        }
    }
    --waiting_;
    // Looked up again by id because other calls may have erased entries while the lock was
    // released.
    auto found = subscriptions_.find(id);
    if (found == subscriptions_.end()) return fault("wsrf-rw:ResourceUnknownFault", "no such subscription");
    std::string messages;
    // Oldest first; anything beyond the limit waits for the next pull.
    for (std::size_t n = 0; n < limit && !found->second.queue.empty(); ++n) {
        messages += found->second.queue.front();
        found->second.queue.pop_front();
    }
    return SimReply{200, soap_reply(std::format("<tev:PullMessagesResponse{}>{}{}</tev:PullMessagesResponse>",
                                                kEventNamespaces, times(found->second.terminates_at), messages))};
}

// Queues a Changed message only when the state actually changes.
void SimEvents::set_motion(const CameraScenario& s, bool active) {
    std::lock_guard lock(mutex_);
    if (motion_ == active) return;
    motion_ = active;
    push_motion(s, "Changed");
}

// Waiting pulls wake, find their subscription gone and return a ResourceUnknownFault.
void SimEvents::forget_all() {
    std::lock_guard lock(mutex_);
    subscriptions_.clear();
    changed_.notify_all();
}

// Expires first so subscriptions past their termination time are not counted.
std::size_t SimEvents::live(const CameraScenario& s) {
    std::lock_guard lock(mutex_);
    expire(s);
    return subscriptions_.size();
}

std::size_t SimEvents::pulls_waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
}

// Waiting pulls return at once with whatever is queued, and every later pull returns without
// waiting.
void SimEvents::stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
}

} // namespace ostrivo::test::detail
