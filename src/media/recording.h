#pragma once
// The recording branch behind the player's tees. Nothing is decoded or encoded; the camera's own
// frames (and its own audio packets) go into the file:
//
//   video tee → queue → depayloader → parser → matroskamux → filesink
//   audio tee → queue → depayloader [→ parser] ↗   (when the camera sends audio the muxer takes)
//
// The video is always the muxer's first pad, so it is the file's first track.
//
// Ending a recording pushes end-of-stream through the branch only: an idle probe on each tee pad
// detaches its input and sends EOS into its queue; a probe at the file sink's input posts the
// "ostrivo-record-eos" application message when the EOS gets there, and the player's bus watch
// then hands the branch to a worker, which takes it out of the pipeline and closes the file.

#include "base/ref.h"

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrivo {

// Name of the application message that says a recording's EOS reached its file sink.
inline constexpr const char* kRecordEosMessage = "ostrivo-record-eos";

struct RecordingChain {
    const char* depayloader;
    const char* parser; // null: the depayloader's output goes to the muxer as it is
};

// The depayloader and parser for an RTP video "encoding-name" (exact, case-sensitive); anything but
// H.264 and H.265 is "unsupported encoding <name>".
std::expected<RecordingChain, std::string> recording_chain_for(std::string_view encoding_name);

// The same for an RTP audio "encoding-name" the Matroska muxer takes as it comes; nullopt for any
// other (that audio is left out of the file).
std::optional<RecordingChain> audio_recording_chain_for(std::string_view encoding_name);

// <dir>/<camera stem>-<local time %Y%m%d-%H%M%S>.mkv
std::filesystem::path recording_file_name(const std::filesystem::path& dir, std::string_view camera_name,
                                          std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

// Written on streaming threads, read on the main thread and by the worker that closes the file.
struct RecordingEnd {
    std::mutex mutex;
    bool eos_at_sink = false;
    // A video frame has reached the muxer: the file is worth keeping.
    std::atomic<bool> has_frame = false;
};

// One stream into the file: the tee's request pad that feeds it and the queue that starts its chain.
struct RecordingInput {
    Ref<GstPad> tee_pad;
    Ref<GstElement> queue;
    // The tee pad has been unlinked and released, by the idle probe or by the closing worker,
    // whichever came first.
    std::shared_ptr<std::atomic<bool>> detached = std::make_shared<std::atomic<bool>>(false);
};

struct Recording {
    // Every element of the branch, upstream first.
    std::vector<Ref<GstElement>> elements;
    Ref<GstElement> file_sink;
    // The video first; then the audio, when the file takes it.
    std::vector<RecordingInput> inputs;
    std::filesystem::path path;
    std::shared_ptr<RecordingEnd> end = std::make_shared<RecordingEnd>();
    // The detach probes are installed; the branch is detached or about to be.
    bool ending = false;
    // The user asked for the end (a recording cut by a lost stream is not, and may go on).
    bool by_user = false;
};

// The player's recording slot; main thread only.
struct RecordingCell {
    std::optional<Recording> recording;
};

// A camera's audio stream for the recording: its tee and RTP caps.
struct AudioSource {
    GstElement* tee = nullptr; // borrowed
    GstCaps* caps = nullptr;   // borrowed
};

// Builds the branch for caps `video_caps` (the camera's RTP video caps), adds it to `pipeline` and
// links it to a new request pad of `tee`; with `audio`, the camera's audio goes into the file too
// when the muxer takes its format (else one info line, and the file holds the video only). The EOS
// probe on the file sink is installed at once, so a stream that ends by itself finishes the file
// and posts the end-of-recording message too. The branch's state is locked: the pipeline's own
// state changes never reach it, and only close_recording_branch brings it down.
std::expected<Recording, std::string> attach_recording(GstPipeline* pipeline, GstElement* tee, GstCaps* video_caps,
                                                       std::optional<AudioSource> audio,
                                                       const std::filesystem::path& path);

// Installs the detach probes on the tee pads (which may run at once, inside this call). Does nothing
// when the end has already begun.
void begin_recording_end(Recording& recording);

// The EOS has reached the file sink.
bool recording_end_reached(const Recording& recording);

// A video frame has reached the muxer.
bool recording_has_frame(const Recording& recording);

// Any thread but the main one (it blocks as long as a stuck file sink does): detaches the branch
// where that has not happened yet, takes it out of the pipeline, brings it to NULL (which closes its
// file), and removes the file when no frame reached it. Errors of the branch from here on reach no
// bus. Every Recording that was attached ends here, the pipeline's NULL state does not reach it.
void close_recording_branch(GstPipeline* pipeline, const Recording& recording);

} // namespace ostrivo
