#pragma once
// The camera's sound on the speakers, apart from the picture.
//
//   player pipeline:   rtspsrc → audio tee → appsink (the feed) [→ recording branch]
//   sound output:      appsrc → decodebin → audioconvert → audioresample → volume → audio sink
//
// The sound output is a pipeline of its own, fed the camera's RTP audio packets by the feed, on the
// player's clock and base time so that it plays in step with the picture. Nothing it does reaches
// the player's pipeline: a missing sound device (a server without PulseAudio, PipeWire or ALSA), a
// device that goes away, a missing audio decoder stay on its own bus, where they end the sound
// output (one info line) and nothing else. The feed never refuses a buffer, so the camera's stream
// flows on whatever the sound output does.
//
// Main thread, except where a function says otherwise.

#include "base/ref.h"

#include <gst/gst.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace ostrivo {

struct PlayerCore;

// Shared by the feed's streaming-thread callback and the main thread.
struct AudioFeed {
    std::mutex mutex;
    // The sound output's source while it plays; samples are dropped while there is none.
    Ref<GstElement> source;
    // Monotonic time of the last audio packet from the camera (0: none yet).
    std::atomic<gint64> last_data_us = 0;
};

// The running sound output (main thread).
struct SoundOutput {
    Ref<GstPipeline> pipeline;
    Ref<GstElement> source;
    Ref<GstElement> volume;
    Ref<GstBus> bus; // while its watch is attached
    // Past the device check: the feed pushes into it.
    bool playing = false;
};

// The appsink that takes the audio tee's packets for the sound output. Never fails a push.
Ref<GstElement> make_audio_feed(const std::shared_ptr<AudioFeed>& feed);

// Starts the sound output for the player's audio stream (its caps are in the core), unless one is
// running or starting. The device is opened on a worker; the result comes back on the main loop:
// AudioOutput{true} once it plays, or one info line when there is no sound device (and this player
// does not try again).
void start_audio_output(const std::shared_ptr<PlayerCore>& core);

// Ends the sound output, if any (AudioOutput{false} when it was playing). Its pipeline goes down on
// a worker.
void stop_audio_output(PlayerCore& core);

// Mutes or unmutes a running sound output.
void apply_audio_muted(PlayerCore& core);

} // namespace ostrivo
