/*
 * Keeps one ONVIF event subscription per followed camera, each on its own thread, and turns what
 * they report into per-camera state, motion notices and listener calls on the main loop. follow
 * decides which cameras are watched and starts or retires workers. Each thread only posts to the
 * main context, tagged with its generation, and current() drops posts from a worker that was
 * retired or replaced. Retired threads wait in retiring_ until on_finished or shutdown joins them,
 * while a mutex-guarded census counts running threads so shutdown can wait with a deadline.
 */
#include "app/event_hub.h"

#include "app/signal.h"
#include "app/window.h"
#include "base/background.h"
#include "base/log.h"
#include "base/ref.h"

#include <algorithm>
#include <ctime>
#include <format>
#include <utility>

namespace ostrivo::app {

namespace {

// The hub is stored on the application under this key; shutdown_camera_events reads it back.
constexpr const char* kHubKey = "ostrivo-event-hub";

std::shared_ptr<spdlog::logger> logger() {
    static auto l = log::get("ostrivo::app");
    return l;
}

// The key of one motion source: its topic without prefixes and its Source items.
std::string motion_source_key(const onvif::CameraEvent& event) {
    // Each Source item is appended as name=value after a separator byte, so one topic reported by
    // two sources gives two keys and each source's motion is tracked apart.
    std::string key = onvif::plain_topic(event.topic);
    for (const auto& [name, value] : event.source) key += std::format("\x1f{}={}", name, value);
    return key;
}

void send_gnotification(GApplication* application, const MotionNotice& notice) {
    // Notices travel over the session bus; without one (a headless run) there is no one to tell.
    if (!g_application_get_dbus_connection(application)) {
        logger()->debug("no session bus: motion notice not sent");
        return;
    }
    auto notification = Ref<GNotification>::adopt(g_notification_new(notice.title.c_str()));
    g_notification_set_default_action_and_target_value(notification.get(), "app.show-camera",
                                                       g_variant_new_string(notice.camera_id.c_str()));
    // One notice per camera at a time: a newer one replaces it.
    std::string id = "motion-" + notice.camera_id;
    g_application_send_notification(application, id.c_str(), notification.get());
}

} // namespace

bool CameraEvents::motion() const {
    return std::ranges::any_of(motion_sources, [](const auto& source) { return source.second; });
}

std::shared_ptr<EventHub> EventHub::of_application(GApplication* application, const Settings& settings) {
    // The application holds a heap copy of the shared pointer, deleted by its destroy notify, so
    // later calls return the same hub for as long as the application keeps the data.
    if (auto* held = static_cast<std::shared_ptr<EventHub>*>(g_object_get_data(G_OBJECT(application), kHubKey)))
        return *held;
    auto hub = std::make_shared<EventHub>(application, settings);
    g_object_set_data_full(G_OBJECT(application), kHubKey, new std::shared_ptr<EventHub>(hub),
                           [](gpointer data) { delete static_cast<std::shared_ptr<EventHub>*>(data); });
    // The hub owns the settings object, which owns this handler: hold the hub weakly.
    if (GSettings* gsettings = hub->settings_.gobj())
        connect<void(GSettings*, const char*)>(gsettings, "changed", [weak = std::weak_ptr<EventHub>(hub)](GSettings*, const char* key) {
            auto alive = weak.lock();
            // A camera_events change goes through set_enabled, which does nothing when the value
            // already matches enabled_.
            if (!alive || !key) return;
            if (std::string_view(key) == settings_key::camera_events)
                alive->set_enabled(alive->settings_.get_bool(settings_key::camera_events));
        });
    return hub;
}

EventHub::EventHub(GApplication* application, Settings settings)
    : application_(application), settings_(std::move(settings)),
      enabled_(settings_.get_bool(settings_key::camera_events)) {
    // The default sender; maybe_notify calls send_notice only when it is set.
    send_notice = [application](const MotionNotice& notice) { send_gnotification(application, notice); };
}

EventHub::~EventHub() {
    // Only at the very end of the process: shutdown() has waited for the threads already; any that
    // is still unsubscribing is let go rather than waited for here.
    retire_all();
    for (auto& worker : retiring_)
        if (worker.thread.joinable()) worker.thread.detach();
}

void EventHub::follow(const std::vector<Camera>& cameras) {
    std::map<std::string, Target> targets;
    for (const Camera& camera : cameras) {
        // Names are refreshed for every listed camera, so a renamed camera's later notices and log
        // lines use the new name.
        targets[camera.id] = Target{device_url_of(camera), camera.username, camera.password};
        names_[camera.id] = camera.name;
    }
    std::vector<std::string> touched;
    // A camera missing from the new list loses its worker, its events, its name and its notice
    // timer.
    for (const auto& [id, target] : targets_) {
        if (targets.contains(id)) continue;
        retire(id);
        cameras_.erase(id);
        names_.erase(id);
        last_notice_.erase(id);
        touched.push_back(id);
    }
    targets_ = std::move(targets);
    // The setting as it is now: a change may not have been signalled yet.
    enabled_ = settings_.get_bool(settings_key::camera_events);
    for (const auto& [id, target] : targets_) {
        auto it = workers_.find(id);
        if (!enabled_) {
            if (it != workers_.end()) {
                retire(id);
                touched.push_back(id);
            }
            continue;
        }
        // An unchanged target keeps its worker and state, so following the same list twice starts
        // nothing.
        if (it != workers_.end() && it->second.target == target) continue;
        // A new camera, or one that is reached another way now: what was learnt the old way goes.
        if (it != workers_.end()) retire(id);
        cameras_[id] = CameraEvents{};
        start(id);
        touched.push_back(id);
    }
    // Each touched camera is reported once, after the maps are consistent; for a camera just
    // removed, camera() now returns null.
    for (const auto& id : touched) changed(id);
}

void EventHub::window_opened() { ++windows_; }

void EventHub::window_closed() {
    // The guard keeps an unmatched close from wrapping the counter; when the last window closes,
    // following an empty list retires every worker and forgets every camera.
    if (windows_ > 0 && --windows_ == 0) follow({});
}

void EventHub::ask_again(const std::string& camera_id) {
    if (!enabled_ || !targets_.contains(camera_id)) return;
    auto it = cameras_.find(camera_id);
    // Only a camera whose subscription was refused is asked again; the new worker gets a new
    // generation, so late posts from the old one are ignored.
    if (it == cameras_.end() || it->second.subscription != onvif::SubscriptionState::Refused) return;
    logger()->debug("events: asking a camera again after its refusal");
    retire(camera_id);
    start(camera_id);
    changed(camera_id);
}

void EventHub::set_enabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    logger()->info("camera events {}", enabled ? "on" : "off");
    if (enabled) {
        for (const auto& [id, target] : targets_) {
            if (workers_.contains(id)) continue;
            cameras_[id] = CameraEvents{};
            start(id);
            changed(id);
        }
        return;
    }
    std::vector<std::string> ids;
    // Ids are collected first because retire erases from workers_, which would invalidate the
    // loop's iterator.
    for (const auto& [id, worker] : workers_) ids.push_back(id);
    for (const auto& id : ids) {
        retire(id);
        changed(id);
    }
}

const CameraEvents* EventHub::camera(const std::string& camera_id) const {
    auto it = cameras_.find(camera_id);
    return it == cameras_.end() ? nullptr : &it->second;
}

bool EventHub::notifications_on(const std::string& camera_id) const {
    // Without a settings object the off list lives in memory; either way a camera is on unless it
    // is listed.
    const auto& off = settings_ ? settings_.get_strings(settings_key::notifications_off) : notifications_off_;
    return !std::ranges::contains(off, camera_id);
}

void EventHub::set_notifications_on(const std::string& camera_id, bool on) {
    auto off = settings_ ? settings_.get_strings(settings_key::notifications_off) : notifications_off_;
    const bool listed = std::ranges::contains(off, camera_id);
    // Already as wanted (on and unlisted, or off and listed): nothing is written.
    if (on == !listed) return;
    if (on)
        std::erase(off, camera_id);
    else
        off.push_back(camera_id);
    if (settings_)
        settings_.set_strings(settings_key::notifications_off, off);
    else
        notifications_off_ = std::move(off);
}

std::shared_ptr<void> EventHub::listen(Listener listener) {
    // The listener lasts as long as the returned token: changed() calls it only while the token is
    // held and prunes it once the token has expired.
    auto token = std::make_shared<int>(0);
    listeners_.emplace_back(token, std::move(listener));
    return token;
}

void EventHub::start(const std::string& camera_id) {
    const Target& target = targets_.at(camera_id);
    Worker worker;
    // Generations grow across all cameras, so a restarted worker never shares a generation with
    // the one it replaces.
    worker.generation = next_generation_++;
    worker.target = target;
    worker.subscription =
        std::make_shared<onvif::EventSubscription>(target.device_url, target.user, target.password, pacing);
    worker.ended = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard lock(census_->mutex);
        // Counted before the thread exists, so shutdown sees it even if it has not run yet; the
        // thread decrements the count after its last post.
        ++census_->running;
    }
    // The thread's own copies: it never touches the hub, only posts to the main loop.
    worker.thread = std::thread([subscription = worker.subscription, ended = worker.ended, census = census_,
                                 hub = weak_from_this(), context = g_main_context_ref_thread_default(),
                                 id = camera_id, generation = worker.generation] {
        onvif::EventSubscription::Callbacks callbacks{
            .events =
                [&](std::vector<onvif::CameraEvent> events) {
                    const auto arrived = static_cast<std::int64_t>(std::time(nullptr));
                    post_to_main_loop(context, [hub, id, generation, arrived, events = std::move(events)]() mutable {
                        if (auto alive = hub.lock()) alive->on_events(id, generation, std::move(events), arrived);
                    });
                },
            .status =
                [&](const onvif::SubscriptionStatus& status) {
                    post_to_main_loop(context, [hub, id, generation, state = status.state] {
                        if (auto alive = hub.lock()) alive->on_status(id, generation, state);
                    });
                },
        };
        // run() blocks until the subscription ends; only then is on_finished posted, as the
        // thread's last message to the hub.
        subscription->run(callbacks);
        post_to_main_loop(context, [hub, generation] {
            if (auto alive = hub.lock()) alive->on_finished(generation);
        });
        g_main_context_unref(context);
        *ended = true;
        {
            std::lock_guard lock(census->mutex);
            --census->running;
        }
        census->ended.notify_all();
    });
    workers_[camera_id] = std::move(worker);
}

void EventHub::retire(const std::string& camera_id) {
    auto it = workers_.find(camera_id);
    if (it != workers_.end()) {
        // stop() asks the subscription to end; the thread is not joined here but moved to
        // retiring_, where on_finished or shutdown joins it.
        it->second.subscription->stop();
        if (it->second.thread.joinable()) retiring_.push_back(std::move(it->second));
        workers_.erase(it);
    }
    if (auto c = cameras_.find(camera_id); c != cameras_.end()) {
        // The camera's entry stays, shown as Stopped with no motion; follow erases it separately
        // when the camera is removed.
        c->second.motion_sources.clear();
        c->second.subscription = onvif::SubscriptionState::Stopped;
    }
}

void EventHub::retire_all() {
    std::vector<std::string> ids;
    for (const auto& [id, worker] : workers_) ids.push_back(id);
    for (const auto& id : ids) retire(id);
}

const EventHub::Worker* EventHub::current(const std::string& camera_id, std::uint64_t generation) const {
    auto it = workers_.find(camera_id);
    // For example, after ask_again replaced generation 3 with 7, a status posted by generation 3
    // finds 7 here and is dropped.
    return it != workers_.end() && it->second.generation == generation ? &it->second : nullptr;
}

void EventHub::on_events(const std::string& camera_id, std::uint64_t generation,
                         std::vector<onvif::CameraEvent> events, std::int64_t arrived) {
    if (!current(camera_id, generation)) return;
    CameraEvents& camera = cameras_[camera_id];
    // Motion is compared before and after the batch, so logging and notices react only to
    // transitions.
    const bool had_motion = camera.motion();
    // The state a camera reports on subscribing was there before we looked: it is shown, but it is
    // no motion that starts now.
    bool started_now = false;
    for (auto& event : events) {
        // Only motion events that carry an active value change the sources; every event, whatever
        // its kind, goes into the recent list.
        if (event.kind == onvif::EventKind::Motion && event.active) {
            auto key = motion_source_key(event);
            if (event.property_operation == "Deleted") {
                camera.motion_sources.erase(key);
            } else {
                const bool was = camera.motion_sources[key];
                camera.motion_sources[key] = *event.active;
                // A source starts now only on a false-to-true change that is not the initial
                // report; an Initialized true sets the source but sends no notice.
                if (*event.active && !was && event.property_operation != "Initialized") started_now = true;
            }
        }
        camera.recent.push_front(ReceivedEvent{std::move(event), arrived});
    }
    while (camera.recent.size() > kRecentEvents) camera.recent.pop_back();
    if (had_motion != camera.motion())
        logger()->debug("motion {}: {}", camera.motion() ? (started_now ? "started" : "under way") : "ended",
                        names_[camera_id]);
    // A notice needs the camera to go from no motion to motion in this batch with a source that
    // started now; a second source starting while another is active sends nothing.
    if (!had_motion && camera.motion() && started_now) maybe_notify(camera_id);
    changed(camera_id);
}

void EventHub::on_status(const std::string& camera_id, std::uint64_t generation, onvif::SubscriptionState state) {
    if (!current(camera_id, generation)) return;
    CameraEvents& camera = cameras_[camera_id];
    // run() always ends with Stopped: after a refusal or without events service, the reason stays.
    const bool ended_for_a_reason = camera.subscription == onvif::SubscriptionState::Refused ||
                                    camera.subscription == onvif::SubscriptionState::NoService;
    // Repeats are ignored, and the Stopped that ends a run does not overwrite Refused or
    // NoService, so ask_again and the refusal banner still see the reason.
    if (state == camera.subscription || (state == onvif::SubscriptionState::Stopped && ended_for_a_reason)) return;
    camera.subscription = state;
    // While there is no subscription nothing says the motion goes on; a new subscription's current
    // state brings it back.
    if (state != onvif::SubscriptionState::Subscribed) camera.motion_sources.clear();
    if (state == onvif::SubscriptionState::Refused)
        logger()->warn("events of {}: the camera refused the credentials", names_[camera_id]);
    else if (state == onvif::SubscriptionState::NoService)
        logger()->debug("events of {}: no events service", names_[camera_id]);
    changed(camera_id);
}

void EventHub::on_finished(std::uint64_t generation) {
    // The thread posted this as its last act: joining it waits for nothing more than its return.
    for (auto& [id, worker] : workers_)
        if (worker.generation == generation && worker.thread.joinable()) worker.thread.join();
    // A retired worker is joined and dropped from retiring_; a generation found in neither list is
    // ignored.
    auto it = std::ranges::find_if(retiring_, [&](const Worker& w) { return w.generation == generation; });
    if (it == retiring_.end()) return;
    if (it->thread.joinable()) it->thread.join();
    retiring_.erase(it);
}

void EventHub::maybe_notify(const std::string& camera_id) {
    if (!enabled_ || !notifications_on(camera_id)) return;
    // No notice for a camera reported as on screen, nor within notice_interval of the last one
    // sent: with a 60 s interval, motion starting at 0 s and at 30 s gives one notice.
    if (camera_on_screen && camera_on_screen(camera_id)) return;
    const auto now = std::chrono::steady_clock::now();
    if (auto it = last_notice_.find(camera_id); it != last_notice_.end() && now - it->second < notice_interval) return;
    last_notice_[camera_id] = now;
    if (send_notice) send_notice(MotionNotice{camera_id, std::format("Movimento: {}", names_[camera_id])});
}

void EventHub::changed(const std::string& camera_id) {
    std::erase_if(listeners_, [](const auto& l) { return l.first.expired(); });
    // A copy: a listener may add or drop listeners (a window built or closed).
    auto listeners = listeners_;
    for (const auto& [token, listener] : listeners)
        if (!token.expired()) listener(camera_id);
}

bool EventHub::shutdown(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    retire_all();
    targets_.clear();
    {
        std::unique_lock lock(census_->mutex);
        // Waits until every counted thread has ended or the deadline passes, whichever comes
        // first.
        census_->ended.wait_until(lock, deadline, [this] { return census_->running == 0; });
    }
    bool all_ended = true;
    for (auto& worker : retiring_) {
        // Threads that set their ended flag are joined; the rest are detached, so the call returns
        // by the deadline and reports false.
        if (*worker.ended) {
            worker.thread.join();
            continue;
        }
        all_ended = false;
        worker.thread.detach();
    }
    retiring_.clear();
    if (!all_ended) logger()->warn("camera events: {} subscriptions still ending at exit", threads_running());
    return all_ended;
}

std::size_t EventHub::threads_running() const {
    std::lock_guard lock(census_->mutex);
    return census_->running;
}

bool shutdown_camera_events(GApplication* application, std::chrono::milliseconds bound) {
    auto* held = static_cast<std::shared_ptr<EventHub>*>(g_object_get_data(G_OBJECT(application), kHubKey));
    // If no hub was ever created there is nothing to wait for, so the result is true.
    return held ? (*held)->shutdown(bound) : true;
}

} // namespace ostrivo::app
