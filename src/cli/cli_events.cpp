/*
 * Streams a camera's events to standard output until a signal or a failure ends the subscription.
 * run_events builds an EventSubscription for the device service URL and blocks SIGINT and SIGTERM.
 * A waiter thread collects those signals with sigtimedwait and stops the subscription. The
 * subscription then runs on the calling thread: its events callback prints each event as a text
 * line or as compact JSON, and its status callback records a failure and stops it. After run
 * returns, the waiter is told to finish and is joined, and the old signal mask is restored.
 * event_line and event_json format a single event.
 */
#include "cli_events.h"

#include "cli_json.h"
#include "onvif/device.h"
#include "onvif/events.h"

#include <pthread.h>

#include <atomic>
#include <csignal>
#include <ctime>
#include <format>
#include <iostream>
#include <mutex>
#include <thread>

namespace ostrivo {
namespace {

// Items become an object keyed by name; a name given twice keeps its last value.
nlohmann::json items_json(const std::vector<onvif::SimpleItem>& items) {
    auto object = nlohmann::json::object();
    for (const auto& [name, value] : items) object[name] = value;
    return object;
}

} // namespace

std::string event_line(const onvif::CameraEvent& event) {
    // An event without a time shows "-" so the columns after it stay in place.
    std::string line = std::format("{}  {}  {}", event.utc_time.empty() ? "-" : event.utc_time,
                                   onvif::event_kind_word(event.kind), event.topic);
    for (const auto& [name, value] : event.data) line += std::format("  {}={}", name, value);
    return line;
}

nlohmann::json event_json(const onvif::CameraEvent& event) {
    // "active" is null when the event carries no state, rather than being left out, so every
    // document has the same keys.
    return nlohmann::json{{"time", event.utc_time},
                          {"topic", event.topic},
                          {"kind", onvif::event_kind_word(event.kind)},
                          {"active", event.active ? nlohmann::json(*event.active) : nlohmann::json(nullptr)},
                          {"source", items_json(event.source)},
                          {"data", items_json(event.data)}};
}

int run_events(const CameraArgs& camera, bool json) {
    const auto url = onvif::default_device_service_url(camera.host, camera.port);
    onvif::EventSubscription subscription(url, camera.user, camera.password);

    // SIGINT and SIGTERM are taken by a thread of ours with sigwait: blocked here before any other
    // thread starts, so every thread inherits the mask and none is interrupted by them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigset_t previous;
    // The old mask is kept so that it can be restored once the waiter thread is joined.
    pthread_sigmask(SIG_BLOCK, &signals, &previous);
    std::atomic<bool> done{false};
    std::thread signal_waiter([&] {
        // The 200 ms tick lets the thread notice done after run returns without any signal, so the
        // join waits at most about one tick.
        const timespec tick{0, 200'000'000};
        while (!done) {
            // sigtimedwait returns the signal number on success and -1 on timeout, so only a real
            // SIGINT or SIGTERM stops the subscription.
            if (sigtimedwait(&signals, nullptr, &tick) > 0) {
                subscription.stop();
                return;
            }
        }
    });

    std::mutex out;
    bool subscribed = false;
    std::string failure;
    if (!json) std::cout << std::format("→ events {}\n", url) << std::flush;
    subscription.run(
        {.events =
             [&](std::vector<onvif::CameraEvent> events) {
                 std::lock_guard lock(out);
                 for (const auto& e : events) {
                     // dump(-1) keeps each event on one line, so a script reads one JSON document
                     // per line; invalid UTF-8 is replaced instead of throwing.
                     if (json) std::cout << event_json(e).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
                     else std::cout << event_line(e);
                     std::cout << '\n';
                 }
                 // Flushed after each batch so that a reader on a pipe sees events as they arrive,
                 // not when the buffer fills.
                 std::cout << std::flush;
             },
         .status =
             [&](const onvif::SubscriptionStatus& status) {
                 using State = onvif::SubscriptionState;
                 // Once set it stays set, so a later Retrying is treated as a reconnection rather
                 // than a failure.
                 if (status.state == State::Subscribed) subscribed = true;
                 // Before the first subscription a failure is the command's answer; after it the
                 // subscription is made again (a camera that reboots while watched).
                 if (status.state == State::Refused || status.state == State::NoService ||
                     (status.state == State::Retrying && !subscribed)) {
                     failure = status.message;
                     subscription.stop();
                 }
             }});
    // Must come before the join: without it the waiter loops until a signal arrives and the join
    // never returns.
    done = true;
    signal_waiter.join();
    // Restored only after the join, so that no signal is delivered the usual way while the waiter
    // still expects it.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    // An empty failure means the subscription was stopped by a signal, which counts as success.
    if (!failure.empty()) {
        if (json) return print_json_error(failure);
        std::cerr << std::format("  error: {}\n", failure);
        return 1;
    }
    return 0;
}

} // namespace ostrivo
