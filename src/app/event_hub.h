#pragma once
// The cameras' events in the application: one subscription per camera of the list, each blocking a
// thread of its own in the camera's long poll, and what the application keeps of them per camera:
// whether it sees motion now, its last events, the subscription's state.
//
//     subscription thread ──events, status──▶ post_to_main_loop ──▶ EventHub (main thread)
//                                                                      ├─ listeners: sidebar, wall, page
//                                                                      └─ send_notice (GNotification)
//
// One hub per application, since every main window shows the same list. Main thread only; the
// subscription threads own their EventSubscription (shared with the hub, which only calls stop() on
// it) and hand everything they learn to the main loop, tagged with the generation of the worker that
// learnt it, so that a report from a subscription already replaced is dropped.
//
// The subscriptions follow the "camera-events" setting and the camera list: a new camera is
// subscribed, an edit of its address or credentials subscribes it anew (not a new name), a removed
// one is unsubscribed. A refused login stops the camera's subscription until its credentials change
// or the user asks again; a camera without events service simply has none.

#include "onvif/event_message.h"
#include "onvif/events.h"
#include "settings.h"
#include "store.h"

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ostrivo::app {

// One event as the application keeps it.
struct ReceivedEvent {
    onvif::CameraEvent event;
    std::int64_t arrived = 0; // seconds since 1970 on our clock: the time shown when the message has none
};

struct CameraEvents {
    onvif::SubscriptionState subscription = onvif::SubscriptionState::Stopped;
    std::deque<ReceivedEvent> recent; // newest first
    // Each motion source's last state, keyed by topic and source, so that two detectors of one camera
    // do not cancel each other.
    std::map<std::string, bool> motion_sources;

    bool motion() const;
};

// A desktop notice about motion.
struct MotionNotice {
    std::string camera_id;
    std::string title; // "Movimento: {camera name}"
};

class EventHub : public std::enable_shared_from_this<EventHub> {
public:
    static constexpr std::size_t kRecentEvents = 50;

    // The hub of `application`, made on first use with these settings (kept; the hub follows
    // "camera-events" and reads "notifications-off" through them).
    static std::shared_ptr<EventHub> of_application(GApplication* application, const Settings& settings);

    EventHub(GApplication* application, Settings settings);
    ~EventHub();
    EventHub(const EventHub&) = delete;
    EventHub& operator=(const EventHub&) = delete;

    // The list as it is now. Cameras that were not followed are subscribed, those whose address or
    // credentials changed are subscribed anew, those no longer listed are unsubscribed.
    void follow(const std::vector<Camera>& cameras);
    // Main windows open and close: after the last one every subscription ends.
    void window_opened();
    void window_closed();
    // The camera answered the user with its current credentials: a subscription it refused before
    // is tried once more.
    void ask_again(const std::string& camera_id);

    // "camera-events".
    bool enabled() const { return enabled_; }
    void set_enabled(bool enabled);

    // What is known of a camera's events; null for a camera that is not followed.
    const CameraEvents* camera(const std::string& camera_id) const;

    // The camera's "Notifiche" switch (on unless its id is in "notifications-off").
    bool notifications_on(const std::string& camera_id) const;
    void set_notifications_on(const std::string& camera_id, bool on);

    // Called on the main thread after anything about a camera's events changed. A listener lives as
    // long as the token returned for it.
    using Listener = std::function<void(const std::string& camera_id)>;
    std::shared_ptr<void> listen(Listener listener);

    // Sends a motion notice; by default a GNotification of the application whose default action is
    // "app.show-camera" with the camera's id. Tests observe it here.
    std::function<void(const MotionNotice&)> send_notice;
    // Whether the camera's picture is on screen in a focused window (then no notice is sent).
    std::function<bool(const std::string& camera_id)> camera_on_screen;
    // The numbers of the subscriptions started from now on; tests make them small.
    onvif::EventPacing pacing;
    // At most one notice per camera in this interval.
    std::chrono::milliseconds notice_interval = std::chrono::minutes(1);

    // Stops every subscription and waits for them, their Unsubscribe included, all at once and at
    // most `bound` in total. True when every subscription thread ended. Main thread: at the end of
    // main(), before the sessions are closed; the hub may be used again afterwards (tests).
    bool shutdown(std::chrono::milliseconds bound);
    // Subscription threads not yet ended.
    std::size_t threads_running() const;

private:
    struct Target {
        std::string device_url, user, password;
        bool operator==(const Target&) const = default;
    };
    // Counts the running subscription threads, for shutdown's one deadline.
    struct Census {
        std::mutex mutex;
        std::condition_variable ended;
        std::size_t running = 0;
    };
    struct Worker {
        std::uint64_t generation = 0;
        Target target;
        std::shared_ptr<onvif::EventSubscription> subscription;
        std::shared_ptr<std::atomic<bool>> ended;
        std::thread thread;
    };

    void start(const std::string& camera_id);
    // Stops the camera's worker (its thread unsubscribes and ends by itself) and forgets its motion.
    void retire(const std::string& camera_id);
    void retire_all();
    const Worker* current(const std::string& camera_id, std::uint64_t generation) const;
    void on_events(const std::string& camera_id, std::uint64_t generation, std::vector<onvif::CameraEvent> events,
                   std::int64_t arrived);
    void on_status(const std::string& camera_id, std::uint64_t generation, onvif::SubscriptionState state);
    void on_finished(std::uint64_t generation);
    void maybe_notify(const std::string& camera_id);
    void changed(const std::string& camera_id);

    GApplication* application_; // borrowed: the application holds the hub
    Settings settings_;
    bool enabled_ = true;
    int windows_ = 0;
    std::uint64_t next_generation_ = 1;
    std::shared_ptr<Census> census_ = std::make_shared<Census>();
    std::map<std::string, Target> targets_;      // the followed cameras (also while events are off)
    std::map<std::string, std::string> names_;   // their names, for the notices
    std::map<std::string, Worker> workers_;      // one per followed camera while events are on
    std::vector<Worker> retiring_;               // stopped, their threads still finishing
    std::map<std::string, CameraEvents> cameras_;
    std::map<std::string, std::chrono::steady_clock::time_point> last_notice_;
    std::vector<std::pair<std::weak_ptr<void>, Listener>> listeners_;
    // "notifications-off" when there is no schema: the switches hold until the application closes.
    std::vector<std::string> notifications_off_;
};

// The application's hub, when it has one, stops its subscriptions (see EventHub::shutdown). For
// main(), after the main loop.
bool shutdown_camera_events(GApplication* application, std::chrono::milliseconds bound);

} // namespace ostrivo::app
