#pragma once
// Live view of one camera: an RTSP pipeline that shows the stream in a GdkPaintable and can record
// it to Matroska on the same connection.
//
//   rtspsrc → tee → queue → decodebin → videoconvertscale → capsfilter → appsink ⇒ paintable
//           │     ↘ (while recording) queue → depayloader → parser → matroskamux → filesink
//           └ (with audio) audio tee → appsink → the sound output, a pipeline of its own
//                                   ↘ (while recording) queue → depayloader [→ parser] ↗
//
// Main thread only: create, every method, destruction. Events come back through the bus watch on
// the main context of the thread that created the Player, never from a streaming thread, and never
// after the Player is gone. The main thread never waits on the pipeline: every state change (start,
// reconnection, stop) runs on the player's own lane of the background pool, in order, and the display
// sink (video_sink.h) hands frames to the main loop without ever needing it.

#include "base/ref.h"

#include <gdk/gdk.h>
#include <gst/gst.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace ostrivo {

struct PlayerEvent {
    // The source is buffering; percent is 0..99.
    struct Buffering {
        std::int32_t percent = 0;
    };
    // Pre-roll finished (async-done) or buffering reached 100 %.
    struct Playing {};
    struct EndOfStream {};
    // A bus error; the error's message without GStreamer's debug text.
    struct Error {
        std::string message;
    };
    // A recording branch was finished and removed; the file is complete.
    struct RecordingSaved {
        std::filesystem::path path;
    };
    // A recording whose end of stream did not reach the file within Player::kRecordingFinishBound:
    // the branch is closed anyway (on a worker), and the file may lack the muxer's index.
    // A recording that got no frame is neither: its file is removed, and nothing is reported.
    struct RecordingIncomplete {
        std::filesystem::path path;
    };

    // Only from a player that heals (Player::heal).
    // The stream was lost (error, end of stream, no data, or a failed start); once per loss.
    struct Lost {
        std::string reason;
    };
    // The next attempt to reconnect starts in `seconds`; once per attempt.
    struct Retrying {
        int seconds = 0;
    };
    // The picture is back, `seconds` after the loss.
    struct Back {
        int seconds = 0;
    };
    // The camera's sound reaches the sound output (true), or no longer does (false: the stream was
    // lost, or the output failed). Only from a player made with PlayerOptions::audio, and only once
    // a sound device took the output: without one there is no such event, and one info line.
    struct AudioOutput {
        bool playing = false;
    };
    // A recording cut by the loss goes on in a new file; or, with `deferred_start`, a recording asked
    // for while the stream was away starts now.
    struct RecordingResumed {
        std::filesystem::path path;
        bool deferred_start = false;
    };
    // That recording could not start when the picture came back: it is given up.
    struct RecordingFailed {
        std::string reason;
        bool deferred_start = false;
    };

    std::variant<Buffering, Playing, EndOfStream, Error, RecordingSaved, RecordingIncomplete, Lost, Retrying, Back,
                 RecordingResumed, RecordingFailed, AudioOutput>
        value;

    template <typename T>
    bool is() const {
        return std::holds_alternative<T>(value);
    }
    template <typename T>
    const T* get_if() const {
        return std::get_if<T>(&value);
    }
};

// A short form for logs and test output: "Buffering 50", "Error: <message>", ...
std::string describe(const PlayerEvent& event);

// What the bus watch makes of one message: an event for on_event, the end of a recording (finished
// by the watch itself, which then reports RecordingSaved), the arrival of the audio stream, or nothing.
struct RecordingEndMessage {};
// The camera's audio stream has reached the audio tee: the sound output can start.
struct AudioStreamMessage {};
using BusOutcome = std::variant<std::monostate, PlayerEvent, RecordingEndMessage, AudioStreamMessage>;
BusOutcome classify_bus_message(GstMessage* message);

struct PlayerCore;
struct DisplayScaler;

struct PlayerOptions {
    // Takes the camera's audio: into recordings (as it came, when Matroska takes its format) and to
    // the sound output. Without it (the wall) the audio stream is not linked and nothing of it is
    // decoded.
    bool audio = false;
    // The sound output starts muted (see Player::set_audio_muted).
    bool audio_muted = true;
    // Makes the sound output's sink (a floating element); autoaudiosink when empty.
    std::function<GstElement*()> audio_sink;
    // For measurements (the benchmarks' time from capture to screen); empty in the application. Called
    // on the main thread from the view's snapshot when it draws a frame it had not drawn before, with
    // that frame's buffer (borrowed, for its metas and times).
    std::function<void(GstBuffer*)> frame_drawn = {};
};

class Player {
public:
    using EventHandler = std::function<void(const PlayerEvent&)>;

    // What stop() reports once the pipeline is down: the recording that was still attached, if any,
    // and whether its end of stream reached the file in time.
    struct StoppedRecording {
        std::filesystem::path path;
        bool complete = false;
    };
    using StopHandler = std::move_only_function<void(std::optional<StoppedRecording>)>;

    // Names the next part of a recording that a reconnection cut (called when the stream is back).
    using NextPart = std::function<std::filesystem::path()>;

    // Builds the pipeline for `uri` (credentials already embedded by the caller), attaches the bus
    // watch and asks for PLAYING. `udp` chooses "udp+tcp" transport, otherwise "tcp" only. Runtime
    // failures (unreachable camera, refused login) arrive later as Error events.
    static std::expected<std::unique_ptr<Player>, std::string> create(const std::string& uri, bool udp,
                                                                      EventHandler on_event,
                                                                      PlayerOptions options = {});

    // Loads the plugins a player's pipeline is built from, so that the first camera opened does not
    // map them on the main thread. Blocking: call it on a worker, once, early. Any thread.
    static void load_plugins();

    // Stops the pipeline (see stop()). No event reaches on_event afterwards.
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Borrowed; valid for the life of the Player, and the same across reconnections. Show it in a
    // GtkPicture: the frames are scaled in the pipeline to the size they are drawn at (see
    // display_paintable.h).
    GdkPaintable* paintable() const { return paintable_.get(); }

    // From now on the player reconnects by itself when the stream is lost: after 1 s, 2 s, 4 s, then
    // every 5 s, on the same pipeline (so the paintable stays). A loss is an error, the end of the
    // stream, no data for kStallBound while playing, or no picture within kConnectBound of an
    // attempt. Instead of Error and EndOfStream the owner gets Lost once per loss, Retrying before
    // each attempt and Back when the picture returns; `camera` names the stream in the log. A refused
    // login or an unknown stream address ends the healing: that Error is reported as without it.
    void heal(std::string camera);

    // While held (the view is not shown), a lost stream is not tried again; the attempt that fell
    // due meanwhile is made when the hold ends. A stream that plays goes on playing.
    void hold_retries(bool hold);

    // Stops without blocking the main loop; no event reaches on_event afterwards. A recording still
    // attached is ended the normal way; the pipeline goes to NULL on a worker once its end of stream
    // has reached the file, or after kRecordingFinishBound. `on_stopped` then runs on the main loop.
    // Callers drop the Player right after; the shutdown goes on without it.
    void stop(StopHandler on_stopped = {});

    // True from a successful start_recording until the recording is finished (or stop).
    bool is_recording() const;

    // Attaches a recording branch writing `path` (replaced if it exists). Succeeds without change
    // while a recording is attached or finishing. With `next_part`, a player that heals goes on
    // recording after a reconnection, in a file that `next_part` names (RecordingResumed).
    // While a healing player's stream is away, nothing is attached (is_recording stays false): the
    // recording starts when the picture is back, in the file `next_part` names then (or `path`),
    // and recording_resume_pending() says so meanwhile.
    std::expected<void, std::string> start_recording(const std::filesystem::path& path, NextPart next_part = {});

    // Starts the end of the attached recording and returns at once; RecordingSaved (or
    // RecordingIncomplete after kRecordingFinishBound) follows on the main loop. Does nothing without
    // a recording, or when the end has already started. Also gives up a pending resumption.
    void stop_recording();

    // A recording cut by a loss will go on when the stream is back.
    bool recording_resume_pending() const;

    // Mutes or unmutes the sound output (kept for the outputs of later reconnections).
    void set_audio_muted(bool muted);

    // How long the end of a recording may take to reach the file before the branch is closed anyway.
    static constexpr auto kRecordingFinishBound = std::chrono::milliseconds(2000);
    static constexpr auto kStallBound = std::chrono::seconds(5);
    static constexpr auto kConnectBound = std::chrono::seconds(10);

    // Stops still shutting a pipeline down, and recordings whose file is still being closed (main
    // thread). wait_for_stops runs the default main context until there are none, at most `bound`;
    // true when none is left. For the end of the process, so that no recording is cut off.
    static int stops_in_progress();
    static bool wait_for_stops(std::chrono::milliseconds bound);

private:
    Player() = default;

    std::shared_ptr<PlayerCore> core_;
    std::shared_ptr<DisplayScaler> scaler_;
    Ref<GdkPaintable> paintable_;
};

} // namespace ostrivo
