#include "onvif/events.h"

#include "base/log.h"
#include "onvif/camera_auth.h"
#include "onvif/device.h"
#include "onvif/extract.h"
#include "onvif/http.h"
#include "onvif/soap.h"

#include <algorithm>
#include <format>

namespace ostrivo::onvif {
namespace {

using Clock = std::chrono::steady_clock;

spdlog::logger& log() { return *ostrivo::log::get("ostrivo::events"); }

// The actions of the events service and of WS-Notification's subscription manager name the request
// message, not the operation.
std::string event_action(std::string_view port, std::string_view operation) {
    return std::format("{}/{}/{}Request", NS_EVENTS, port, operation);
}
std::string manager_action(std::string_view operation) {
    return std::format("http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/{}Request", operation);
}

std::string duration(std::chrono::seconds s) { return std::format("PT{}S", s.count()); }

bool is_fault(std::string_view reply) {
    static const Regex re = Regex::compile_constant(R"re(<(?:[\w.-]+:)?Fault\b)re");
    return re.find(reply).has_value();
}

// The fault's reason text, for the log; "SOAP fault" when it has none.
std::string fault_reason(std::string_view reply) {
    return extract_tag(reply, "Text").value_or("SOAP fault");
}

// One request of the subscription. `limit` bounds the exchange (a pull waits at the camera for its
// Timeout, so its exchange must be allowed longer than that); `cancel` abandons it.
std::expected<std::string, OnvifError> event_call(std::string_view url, std::string_view action, std::string_view body,
                                                  std::string_view user, std::string_view password,
                                                  std::chrono::milliseconds limit, const std::atomic<bool>* cancel,
                                                  Lane lane = Lane::Ordinary) {
    ExchangeLimits limits(static_cast<long>(limit.count()), cancel);
    return soap_call(url, action, body, user, password, lane);
}

} // namespace

std::expected<std::string, OnvifError> events_service_url(std::string_view device_url, std::string_view user,
                                                          std::string_view password) {
    auto services = get_services(device_url, user, password);
    if (!services && services.error().is_refusal()) return std::unexpected(services.error());
    if (services) {
        if (auto url = service_address(*services, "/events/wsdl"); url && !url->empty()) return *url;
    }
    auto capabilities = get_capabilities(device_url, "Events", user, password);
    if (!capabilities) return std::unexpected(capabilities.error());
    if (auto url = first_capture(*capabilities, patterns::capability_xaddr("Events"))) return *url;
    if (!services) return std::unexpected(services.error());
    return std::unexpected(OnvifError("no events service"));
}

EventSubscription::EventSubscription(std::string device_url, std::string user, std::string password,
                                     EventPacing pacing)
    : device_url_(std::move(device_url)), user_(std::move(user)), password_(std::move(password)),
      pacing_(std::move(pacing)) {}

void EventSubscription::stop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
}

bool EventSubscription::wait_until(Clock::time_point until) {
    std::unique_lock lock(mutex_);
    wake_.wait_until(lock, until, [this] { return stop_.load(); });
    return !stop_;
}

// The termination time to ask for: relative, or absolute on the camera's clock for a camera that does
// not take relative times.
std::string EventSubscription::termination_time() const {
    if (!absolute_times_) return duration(pacing_.lifetime);
    return utc_text(session_for(device_url_)->login().clock_offset + pacing_.lifetime.count());
}

// Renewal falls due a quarter of the lifetime (1 to 10 s) before the end the camera granted, measured
// on the camera's own clock; our clock only counts from now.
Clock::time_point EventSubscription::renew_time(const SubscriptionReply& reply) const {
    auto granted = granted_seconds(reply);
    std::int64_t lifetime = granted ? *granted : pacing_.lifetime.count();
    std::int64_t margin = std::clamp<std::int64_t>(lifetime / 4, 1, 10);
    std::int64_t after_ms = std::max<std::int64_t>(500, (lifetime - margin) * 1000);
    return Clock::now() + std::chrono::milliseconds(after_ms);
}

std::optional<EventSubscription::Outcome>
EventSubscription::failure_of(const std::expected<std::string, OnvifError>& reply) {
    if (!reply) {
        last_error_ = reply.error().message();
        return reply.error().is_refusal() ? Outcome::Refused : Outcome::Lost;
    }
    if (is_fault(*reply)) {
        last_error_ = fault_reason(*reply);
        return Outcome::Lost;
    }
    return std::nullopt;
}

EventSubscription::Outcome EventSubscription::subscribe(Subscription& sub) {
    if (events_url_.empty()) {
        ExchangeLimits limits(kExchangeTimeoutMs, &stop_);
        auto url = events_service_url(device_url_, user_, password_);
        if (!url) {
            last_error_ = url.error().message();
            return url.error().is_refusal() ? Outcome::Refused : Outcome::Lost;
        }
        events_url_ = *url;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto reply = event_call(events_url_, event_action("EventPortType", "CreatePullPointSubscription"),
                                std::format("<tev:CreatePullPointSubscription xmlns:tev=\"{}\"><tev:InitialTerminationTime>"
                                            "{}</tev:InitialTerminationTime></tev:CreatePullPointSubscription>",
                                            NS_EVENTS, termination_time()),
                                user_, password_, std::chrono::milliseconds(10'000), &stop_);
        if (auto failed = failure_of(reply)) {
            // A camera that takes absolute times only refuses a duration: ask once more with a time.
            if (reply && !absolute_times_) {
                absolute_times_ = true;
                continue;
            }
            return *failed;
        }
        auto parsed = read_subscription_reply(*reply);
        if (parsed.address.empty()) {
            last_error_ = "the camera named no subscription address";
            return Outcome::Lost;
        }
        sub.address = parsed.address;
        sub.renew_at = renew_time(parsed);
        log().debug("subscribed at {}", sub.address);
        // The current state of every property, best effort: a camera without it still sends changes.
        auto sync = event_call(sub.address, event_action("PullPointSubscription", "SetSynchronizationPoint"),
                               std::format("<tev:SetSynchronizationPoint xmlns:tev=\"{}\"/>", NS_EVENTS), user_,
                               password_, std::chrono::milliseconds(10'000), &stop_);
        if (!sync && sync.error().is_refusal()) {
            last_error_ = sync.error().message();
            return Outcome::Refused;
        }
        return Outcome::Ok;
    }
    return Outcome::Lost;
}

EventSubscription::Outcome EventSubscription::renew(Subscription& sub) {
    auto reply = event_call(sub.address, manager_action("Renew"),
                            std::format("<wsnt:Renew xmlns:wsnt=\"{}\"><wsnt:TerminationTime>{}</wsnt:TerminationTime>"
                                        "</wsnt:Renew>",
                                        NS_NOTIFICATION, termination_time()),
                            user_, password_, std::chrono::milliseconds(10'000), &stop_);
    if (auto failed = failure_of(reply)) {
        // Some cameras do not renew at all: a new subscription takes the place of this one, which is
        // ended first so that it does not hold one of the camera's few places until it lapses.
        if (reply) {
            log().debug("renewal refused ({}), subscribing anew", last_error_);
            unsubscribe(sub);
        }
        return *failed;
    }
    sub.renew_at = renew_time(read_subscription_reply(*reply));
    return Outcome::Ok;
}

EventSubscription::Outcome EventSubscription::pull(Subscription& sub, const Callbacks& callbacks) {
    auto now = Clock::now();
    // A pull never waits past the renewal.
    auto until_renewal = std::chrono::duration_cast<std::chrono::seconds>(sub.renew_at - now);
    auto timeout = std::clamp(until_renewal, std::chrono::seconds(1), pacing_.pull_timeout);
    auto reply = event_call(sub.address, event_action("PullPointSubscription", "PullMessages"),
                            std::format("<tev:PullMessages xmlns:tev=\"{}\"><tev:Timeout>{}</tev:Timeout>"
                                        "<tev:MessageLimit>{}</tev:MessageLimit></tev:PullMessages>",
                                        NS_EVENTS, duration(timeout), pacing_.message_limit),
                            user_, password_, timeout + std::chrono::seconds(10), &stop_, Lane::LongPoll);
    if (stop_) return Outcome::Stopped;
    // A fault here: the camera no longer knows the subscription (it rebooted, or let it lapse).
    if (auto failed = failure_of(reply)) return *failed;
    auto events = read_notifications(*reply, static_cast<std::size_t>(pacing_.message_limit));
    const bool empty = events.empty();
    if (!empty && callbacks.events) callbacks.events(std::move(events));
    if (empty && Clock::now() - now + std::chrono::seconds(1) < timeout) {
        if (!wait_until(now + pacing_.empty_pull_gap)) return Outcome::Stopped;
    }
    return Outcome::Ok;
}

void EventSubscription::unsubscribe(const Subscription& sub) {
    auto reply = event_call(sub.address, manager_action("Unsubscribe"),
                            std::format("<wsnt:Unsubscribe xmlns:wsnt=\"{}\"/>", NS_NOTIFICATION), user_, password_,
                            pacing_.unsubscribe_bound, nullptr);
    if (!reply) log().debug("unsubscribe: {}", reply.error().message());
}

std::chrono::milliseconds EventSubscription::backoff(std::size_t failures) const {
    if (pacing_.backoff.empty()) return std::chrono::seconds(60);
    return pacing_.backoff[std::min(failures, pacing_.backoff.size() - 1)];
}

void EventSubscription::run(const Callbacks& callbacks) {
    auto tell = [&](SubscriptionState state, std::string message = {}) {
        if (callbacks.status) callbacks.status(SubscriptionStatus{state, std::move(message)});
    };
    std::size_t failures = 0;
    while (!stop_) {
        Subscription sub;
        auto made = subscribe(sub);
        if (stop_) break;
        if (made == Outcome::Refused) {
            tell(SubscriptionState::Refused, last_error_);
            break;
        }
        if (made != Outcome::Ok) {
            if (last_error_ == "no events service") {
                tell(SubscriptionState::NoService, last_error_);
                break;
            }
            auto wait = backoff(failures++);
            log().debug("subscription failed ({}), next attempt in {} ms", last_error_, wait.count());
            tell(SubscriptionState::Retrying, last_error_);
            if (!wait_until(Clock::now() + wait)) break;
            continue;
        }
        tell(SubscriptionState::Subscribed);
        Outcome outcome = Outcome::Ok;
        bool pulled = false;
        while (!stop_ && outcome == Outcome::Ok) {
            if (Clock::now() >= sub.renew_at) outcome = renew(sub);
            if (outcome == Outcome::Ok && !stop_) {
                outcome = pull(sub, callbacks);
                pulled = pulled || outcome == Outcome::Ok;
            }
        }
        if (stop_ || outcome == Outcome::Stopped) {
            unsubscribe(sub);
            break;
        }
        if (outcome == Outcome::Refused) {
            tell(SubscriptionState::Refused, last_error_);
            break;
        }
        // Lost: a subscription that worked is made again at once; one lost before its first pull
        // counts as a failed attempt, so a camera that drops every new subscription is paced.
        if (pulled) failures = 0;
        tell(SubscriptionState::Retrying, last_error_);
        if (!pulled) {
            auto wait = backoff(failures++);
            if (!wait_until(Clock::now() + wait)) break;
        }
    }
    tell(SubscriptionState::Stopped);
}

} // namespace ostrivo::onvif
