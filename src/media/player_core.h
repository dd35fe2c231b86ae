#pragma once
// The state behind a Player, shared by reference count with its bus watch and main-loop timers, which
// hold it weakly. Main thread only, except where a field says otherwise.

#include "base/background.h"
#include "base/log.h"
#include "base/ref.h"
#include "media/player.h"
#include "media/audio_output.h"
#include "media/player_gst.h"
#include "media/recording.h"
#include "media/video_sink.h"

#include <gst/gst.h>

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace ostrivo {

// The caps of the camera's video pad: written by the rtspsrc pad-added handler on a streaming
// thread, read by start_recording on the main thread.
struct CapsCell {
    std::mutex mutex;
    CapsRef caps;
};

// Reconnection of a player that heals (Player::heal).
struct Healing {
    enum class Phase { Connecting, Playing, Waiting, Restarting };

    std::string camera;
    Phase phase = Phase::Connecting;
    gint64 attempt_started_us = 0;
    // Between a loss and the picture's return.
    bool lost = false;
    gint64 lost_at_us = 0;
    // Failed attempts since the loss: they choose the next delay.
    unsigned failures = 0;
    // The retry came while a recording was still finishing: it restarts once the file is done.
    bool restart_after_recording = false;
    // The view is not shown: attempts wait until it is (retry_due says one is waiting).
    bool held = false;
    bool retry_due = false;
    // Monotonic time of the last buffer into the tee; written on a streaming thread.
    std::shared_ptr<std::atomic<gint64>> last_data_us = std::make_shared<std::atomic<gint64>>(0);
    SourceGuard retry_timer;
    SourceGuard watchdog;
    // A resumed recording waiting for the audio stream (see picture_back).
    SourceGuard resume_wait;
    gulong data_probe = 0;
};

struct PlayerCore {
    Player::EventHandler on_event;
    Ref<GstPipeline> pipeline;
    Ref<GstElement> tee;
    // The display end; closed when the player stops, so that no frame reaches the paintable after.
    std::optional<VideoSink> video_sink;
    // Every state change of the pipeline, in order, off the main thread.
    std::shared_ptr<SerialQueue> states = SerialQueue::create();
    Ref<GstBus> bus; // while the bus watch is attached
    std::shared_ptr<CapsCell> video_caps = std::make_shared<CapsCell>();
    // The camera's audio, for a player made with PlayerOptions::audio (else all empty).
    Ref<GstElement> audio_tee;
    std::shared_ptr<CapsCell> audio_caps = std::make_shared<CapsCell>();
    std::shared_ptr<AudioFeed> audio_feed;
    std::unique_ptr<SoundOutput> audio_output;
    std::function<GstElement*()> make_audio_sink;
    bool audio_muted = true;
    bool audio_off_logged = false;
    // The camera sent audio on some connection of this player; when its stream last appeared.
    bool had_audio = false;
    gint64 audio_stream_at_us = 0;
    // No sound device took the output: this player does not try again.
    bool no_sound_device = false;
    std::shared_ptr<RecordingCell> recording = std::make_shared<RecordingCell>();
    // Closes a recording whose end of stream has not reached the file within the bound.
    SourceGuard recording_bound;
    // Names the parts of a recording after a reconnection; empty when it does not go on.
    Player::NextPart next_part;
    // A recording was cut by a loss (or asked for while the stream was away: deferred_start) and
    // starts again when the picture is back.
    bool resume_recording = false;
    bool deferred_start = false;
    // The description of a plugin the pipeline found missing (a decoder), for the error that follows.
    std::string missing_plugin;
    bool stopped = false;
    // An Error or EndOfStream was reported (a player that does not heal, or no longer does).
    bool ended = false;
    std::unique_ptr<Healing> healing;
};

void emit(PlayerCore& core, PlayerEvent event);

// Main thread: asks for PLAYING on the player's state lane (after any state change queued before);
// a failure is reported as an Error event (or a loss, for a player that heals).
void start_pipeline(const std::shared_ptr<PlayerCore>& core);

// Main thread: the end of the attached recording, when it has not begun yet. The bound timer closes
// the branch if the end of stream does not get to the file in time.
void begin_recording_finish(const std::shared_ptr<PlayerCore>& core, bool by_user);

// Main thread: attaches a recording branch writing `path` (the cell must be empty).
std::expected<void, std::string> start_recording_on(PlayerCore& core, const std::filesystem::path& path);

// Main thread: takes the recording out and hands its branch to a worker, which closes the file;
// reports it (RecordingSaved once the file is closed; RecordingIncomplete at once; nothing for a
// recording without a frame, whose file is removed).
void finish_recording(const std::shared_ptr<PlayerCore>& core, bool complete);

// The log line for a recording's end, the same whichever way it ended.
void log_recording_end(const std::filesystem::path& path, bool complete);

// The healing side (player_heal.cpp). Each returns true when it took the event over.
bool heal_on_event(const std::shared_ptr<PlayerCore>& core, const PlayerEvent& event);
void heal_after_recording(const std::shared_ptr<PlayerCore>& core);
// The audio stream has come (back): a recording waiting for it starts.
void heal_audio_arrived(const std::shared_ptr<PlayerCore>& core);
void heal_start(const std::shared_ptr<PlayerCore>& core, std::string camera);
void heal_stop(PlayerCore& core);
void heal_hold(const std::shared_ptr<PlayerCore>& core, bool hold);

std::shared_ptr<spdlog::logger> media_logger();

} // namespace ostrivo
