#pragma once
// The recording branch behind the player's tee: queue → depayloader → parser → matroskamux →
// filesink. Nothing is decoded or encoded; the camera's own frames go into the file.
//
// Ending a recording pushes end-of-stream through the branch only: an idle probe on the tee pad
// detaches the branch and sends EOS into its queue; a probe at the file sink's input posts the
// "ostrivo-record-eos" application message when the EOS gets there, and the player's bus watch
// then removes the branch on the main thread and reports RecordingSaved.

#include "base/ref.h"

#include <gst/gst.h>

#include <array>
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ostrivo {

// Name of the application message that says a recording's EOS reached its file sink.
inline constexpr const char* kRecordEosMessage = "ostrivo-record-eos";

struct RecordingChain {
    const char* depayloader;
    const char* parser;
};

// The depayloader and parser for an RTP "encoding-name" (exact, case-sensitive); anything but H.264
// and H.265 is "unsupported encoding <name>".
std::expected<RecordingChain, std::string> recording_chain_for(std::string_view encoding_name);

// <dir>/<camera stem>-<local time %Y%m%d-%H%M%S>.mkv
std::filesystem::path recording_file_name(const std::filesystem::path& dir, std::string_view camera_name,
                                          std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

// Set by the file sink's EOS probe (streaming thread), read by the player's stop (main thread).
struct RecordingEnd {
    std::mutex mutex;
    bool eos_at_sink = false;
};

struct Recording {
    // queue, depayloader, parser, matroskamux, filesink, in branch order.
    std::array<Ref<GstElement>, 5> elements;
    std::filesystem::path path;
    // The tee's request pad feeding the branch; released from the tee by the detach probe.
    Ref<GstPad> tee_pad;
    std::shared_ptr<RecordingEnd> end = std::make_shared<RecordingEnd>();
    // The detach probe is installed; the branch is detached or about to be.
    bool ending = false;
    // The user asked for the end (a recording cut by a lost stream is not, and may go on).
    bool by_user = false;
};

// The player's recording slot; main thread only.
struct RecordingCell {
    std::optional<Recording> recording;
};

// Builds the branch for caps `video_caps` (the camera's RTP video caps), adds it to `pipeline` and
// links it to a new request pad of `tee`. The EOS probe on the file sink is installed at once, so a
// stream that ends by itself finishes the file and posts the end-of-recording message too.
std::expected<Recording, std::string> attach_recording(GstPipeline* pipeline, GstElement* tee, GstCaps* video_caps,
                                                       const std::filesystem::path& path);

// Installs the detach probe on the tee pad (which may run at once, inside this call). Does nothing
// when the end has already begun.
void begin_recording_end(Recording& recording);

// The EOS has reached the file sink.
bool recording_end_reached(const Recording& recording);

// Main thread, on the end-of-recording message: stops the branch (closing the file) and removes it,
// releasing the tee pad when the branch was still attached (a stream that ended by itself).
void remove_recording_branch(GstPipeline* pipeline, const Recording& recording);

} // namespace ostrivo
