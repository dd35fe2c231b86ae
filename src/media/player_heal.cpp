// Reconnection of a player that heals: a lost stream is tried again on the same pipeline (NULL, then
// PLAYING), after 1 s, 2 s, 4 s and then every 5 s, until the picture is back or the player stops.

#include "base/background.h"
#include "media/player_core.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <format>
#include <utility>

namespace ostrivo {

namespace {

constexpr std::array<int, 4> kRetryDelaysSeconds = {1, 2, 4, 5};
constexpr guint kWatchdogIntervalMs = 1000;
// How long a resumed recording waits for the camera's audio stream to come back with the picture.
constexpr guint kAudioWaitMs = 1500;

using WeakCore = std::weak_ptr<PlayerCore>;

void* new_weak(const std::shared_ptr<PlayerCore>& core) { return new WeakCore(core); }
void delete_weak(gpointer p) { delete static_cast<WeakCore*>(p); }

// Every buffer from the camera, on the source's streaming thread: the watchdog's clock.
GstPadProbeReturn on_data(GstPad*, GstPadProbeInfo*, gpointer data) {
    (*static_cast<std::shared_ptr<std::atomic<gint64>>*>(data))->store(g_get_monotonic_time(), std::memory_order_relaxed);
    return GST_PAD_PROBE_OK;
}

void lose(const std::shared_ptr<PlayerCore>& core, const std::string& reason);

// The pipeline goes to NULL on the player's state lane (closing the old connection can take a
// moment), then, with the old run's pending messages dropped, back to PLAYING on the same lane.
void restart(const std::shared_ptr<PlayerCore>& core) {
    core->healing->phase = Healing::Phase::Restarting;
    media_logger()->debug("restarting the stream of {}", core->healing->camera);
    // The sound output follows the connection: the next one has a new base time.
    stop_audio_output(*core);
    core->states->run(
        [pipeline = core->pipeline, camera = core->healing->camera]() mutable {
            gst_element_set_state(GST_ELEMENT(pipeline.get()), GST_STATE_NULL);
            media_logger()->debug("the stream of {} is down", camera);
            pipeline.reset();
        },
        [weak = WeakCore(core)] {
            auto alive = weak.lock();
            if (!alive || alive->stopped || !alive->healing || !alive->pipeline) return;
            if (alive->bus) {
                gst_bus_set_flushing(alive->bus.get(), TRUE);
                gst_bus_set_flushing(alive->bus.get(), FALSE);
            }
            for (auto* cell : {alive->video_caps.get(), alive->audio_caps.get()}) {
                std::lock_guard lock(cell->mutex);
                cell->caps.reset();
            }
            Healing& healing = *alive->healing;
            healing.phase = Healing::Phase::Connecting;
            healing.attempt_started_us = g_get_monotonic_time();
            media_logger()->debug("reconnecting to {}", healing.camera);
            start_pipeline(alive);
        });
}

gboolean on_retry(gpointer data) {
    auto core = static_cast<WeakCore*>(data)->lock();
    if (!core || core->stopped || !core->healing) return G_SOURCE_REMOVE;
    core->healing->retry_timer.forget();
    if (core->healing->held) {
        core->healing->retry_due = true;
        return G_SOURCE_REMOVE;
    }
    // The cut recording is finished first: the NULL state would close its file before the index.
    if (core->recording->recording)
        core->healing->restart_after_recording = true;
    else
        restart(core);
    return G_SOURCE_REMOVE;
}

void lose(const std::shared_ptr<PlayerCore>& core, const std::string& reason) {
    Healing& healing = *core->healing;
    if (healing.phase == Healing::Phase::Waiting || healing.phase == Healing::Phase::Restarting) return;
    begin_recording_finish(core, false);
    stop_audio_output(*core);
    const bool first = !healing.lost;
    if (first) {
        healing.lost = true;
        healing.lost_at_us = g_get_monotonic_time();
        media_logger()->info("stream lost: {}: {}", healing.camera, reason);
    } else {
        media_logger()->debug("reconnection to {} failed: {}", healing.camera, reason);
    }
    const int delay = kRetryDelaysSeconds[std::min<std::size_t>(healing.failures, kRetryDelaysSeconds.size() - 1)];
    ++healing.failures;
    healing.phase = Healing::Phase::Waiting;
    healing.restart_after_recording = false;
    healing.retry_timer = SourceGuard(
        g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay) * 1000, on_retry, new_weak(core), delete_weak));
    if (first) emit(*core, PlayerEvent{PlayerEvent::Lost{reason}});
    if (core->stopped) return;
    emit(*core, PlayerEvent{PlayerEvent::Retrying{delay}});
}

gboolean on_watchdog(gpointer data) {
    auto core = static_cast<WeakCore*>(data)->lock();
    if (!core || core->stopped || !core->healing) return G_SOURCE_REMOVE;
    Healing& healing = *core->healing;
    const gint64 now = g_get_monotonic_time();
    const gint64 last = std::max(healing.last_data_us->load(std::memory_order_relaxed), healing.attempt_started_us);
    if (healing.phase == Healing::Phase::Playing &&
        now - last > std::chrono::microseconds(Player::kStallBound).count()) {
        lose(core, std::format("no data for {} s", Player::kStallBound.count()));
    } else if (healing.phase == Healing::Phase::Connecting &&
               now - healing.attempt_started_us > std::chrono::microseconds(Player::kConnectBound).count()) {
        lose(core, std::format("no picture within {} s", Player::kConnectBound.count()));
    }
    return G_SOURCE_CONTINUE;
}

// A connection's streaming threads leave the memory they freed in malloc's arenas, which glibc hands
// back to the system only from the top of each heap: views that reconnect again and again grow by
// tens of kilobytes a reconnection although they hold nothing more. Once a picture is back, the free
// pages go back, on a worker (the walk through the arenas takes a few milliseconds); one at a time.
void release_free_memory() {
#ifdef __GLIBC__
    static std::atomic<bool> running = false;
    if (running.exchange(true)) return;
    run_in_background([] { malloc_trim(0); }, [] { running = false; });
#endif
}

// The recording cut by the loss (or asked for meanwhile) starts again.
void resume_recording_part(const std::shared_ptr<PlayerCore>& core) {
    core->healing->resume_wait.remove();
    if (core->stopped || !core->resume_recording || !core->next_part) return;
    core->resume_recording = false;
    const bool deferred_start = std::exchange(core->deferred_start, false);
    auto next_part = core->next_part;
    const std::filesystem::path path = next_part();
    if (auto started = start_recording_on(*core, path); !started) {
        media_logger()->warn("recording of {} not {}: {}", core->healing->camera,
                             deferred_start ? "started" : "resumed", started.error());
        core->next_part = {};
        emit(*core, PlayerEvent{PlayerEvent::RecordingFailed{started.error(), deferred_start}});
        return;
    }
    core->next_part = std::move(next_part);
    emit(*core, PlayerEvent{PlayerEvent::RecordingResumed{path, deferred_start}});
}

gboolean on_resume_wait(gpointer data) {
    auto core = static_cast<WeakCore*>(data)->lock();
    if (!core || core->stopped || !core->healing) return G_SOURCE_REMOVE;
    core->healing->resume_wait.forget();
    resume_recording_part(core);
    return G_SOURCE_REMOVE;
}

void picture_back(const std::shared_ptr<PlayerCore>& core) {
    release_free_memory();
    Healing& healing = *core->healing;
    const gint64 lost_for_us = g_get_monotonic_time() - healing.lost_at_us;
    const int seconds = static_cast<int>((lost_for_us + G_USEC_PER_SEC / 2) / G_USEC_PER_SEC);
    healing.lost = false;
    healing.failures = 0;
    media_logger()->info("stream back: {} after {} s", healing.camera, seconds);
    emit(*core, PlayerEvent{PlayerEvent::Back{seconds}});
    if (core->stopped || !core->resume_recording || !core->next_part) return;
    bool audio_here = false;
    {
        std::lock_guard lock(core->audio_caps->mutex);
        audio_here = static_cast<bool>(core->audio_caps->caps);
    }
    // The picture often comes back a moment before the camera's audio stream: a part that would
    // leave out the audio the camera sends waits for it, a little.
    if (core->audio_tee && core->had_audio && !audio_here) {
        core->healing->resume_wait = SourceGuard(g_timeout_add_full(G_PRIORITY_DEFAULT, kAudioWaitMs, on_resume_wait,
                                                                    new_weak(core), delete_weak));
        return;
    }
    resume_recording_part(core);
}

} // namespace

void heal_audio_arrived(const std::shared_ptr<PlayerCore>& core) {
    if (core->healing && core->healing->resume_wait.id() != 0) resume_recording_part(core);
}

bool heal_on_event(const std::shared_ptr<PlayerCore>& core, const PlayerEvent& event) {
    Healing& healing = *core->healing;
    if (auto* error = event.get_if<PlayerEvent::Error>()) {
        lose(core, error->message);
        return true;
    }
    if (event.is<PlayerEvent::EndOfStream>()) {
        lose(core, "end of stream");
        return true;
    }
    if (healing.phase == Healing::Phase::Waiting || healing.phase == Healing::Phase::Restarting) return true;
    if (event.is<PlayerEvent::Playing>() && healing.phase == Healing::Phase::Connecting) {
        healing.phase = Healing::Phase::Playing;
        if (healing.lost) picture_back(core);
    }
    return false;
}

void heal_after_recording(const std::shared_ptr<PlayerCore>& core) {
    Healing& healing = *core->healing;
    if (!healing.restart_after_recording) return;
    healing.restart_after_recording = false;
    if (healing.phase == Healing::Phase::Waiting && healing.retry_timer.id() == 0) restart(core);
}

void heal_hold(const std::shared_ptr<PlayerCore>& core, bool hold) {
    Healing& healing = *core->healing;
    healing.held = hold;
    if (hold || !healing.retry_due) return;
    healing.retry_due = false;
    if (core->recording->recording)
        healing.restart_after_recording = true;
    else
        restart(core);
}

void heal_start(const std::shared_ptr<PlayerCore>& core, std::string camera) {
    auto healing = std::make_unique<Healing>();
    healing->camera = std::move(camera);
    healing->attempt_started_us = g_get_monotonic_time();
    if (core->tee) {
        auto sink = static_pad(core->tee.get(), "sink");
        healing->data_probe = gst_pad_add_probe(sink.get(), GST_PAD_PROBE_TYPE_BUFFER, on_data,
                                                new std::shared_ptr<std::atomic<gint64>>(healing->last_data_us),
                                                [](gpointer p) {
                                                    delete static_cast<std::shared_ptr<std::atomic<gint64>>*>(p);
                                                });
    }
    healing->watchdog =
        SourceGuard(g_timeout_add_full(G_PRIORITY_DEFAULT, kWatchdogIntervalMs, on_watchdog, new_weak(core), delete_weak));
    core->healing = std::move(healing);
}

void heal_stop(PlayerCore& core) {
    if (!core.healing) return;
    if (core.tee && core.healing->data_probe != 0) {
        auto sink = static_pad(core.tee.get(), "sink");
        gst_pad_remove_probe(sink.get(), core.healing->data_probe);
    }
    core.healing.reset();
}

} // namespace ostrivo
