#include "media/recording.h"

#include "base/log.h"
#include "media/player_gst.h"
#include "onvif/snapshot.h"

#include <glib.h>

#include <ctime>
#include <format>
#include <system_error>

namespace ostrivo {

namespace {

auto logger() {
    static auto l = log::get("ostrivo::media");
    return l;
}

// Unlinks a tee pad from its queue and gives it back to the tee, once: the idle probe and the
// closing worker may both get here.
bool detach_tee_pad(GstPad* tee_pad, std::atomic<bool>& detached) {
    if (detached.exchange(true)) return false;
    if (auto peer = Ref<GstPad>::adopt(gst_pad_get_peer(tee_pad))) gst_pad_unlink(tee_pad, peer.get());
    if (auto tee = Ref<GstElement>::adopt(gst_pad_get_parent_element(tee_pad)))
        gst_element_release_request_pad(tee.get(), tee_pad);
    return true;
}

bool detach_input(const RecordingInput& input) { return detach_tee_pad(input.tee_pad.get(), *input.detached); }

// Weak: a tee pad that never gets idle (its branch is stuck) must not keep itself or the branch
// alive through its own probe.
struct DetachData {
    std::shared_ptr<std::atomic<bool>> detached;
    WeakRef<GstElement> queue;
};

// Idle probe on a tee pad: no buffer is in flight, so the input can leave the tee safely; its chain
// then gets the end of stream.
GstPadProbeReturn on_tee_pad_idle(GstPad* tee_pad, GstPadProbeInfo*, gpointer user_data) {
    auto* data = static_cast<DetachData*>(user_data);
    if (detach_tee_pad(tee_pad, *data->detached)) {
        if (auto queue = data->queue.lock()) {
            auto queue_sink = static_pad(queue.get(), "sink");
            gst_pad_send_event(queue_sink.get(), gst_event_new_eos());
        }
    }
    return GST_PAD_PROBE_REMOVE;
}

struct EosProbeData {
    WeakRef<GstElement> pipeline;
    std::shared_ptr<RecordingEnd> end;
};

// At the file sink's input, on the branch's streaming thread: everything the muxer wrote before
// its EOS is through, so the file can be closed.
GstPadProbeReturn on_file_sink_event(GstPad*, GstPadProbeInfo* info, gpointer user_data) {
    auto* data = static_cast<EosProbeData*>(user_data);
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (!event || GST_EVENT_TYPE(event) != GST_EVENT_EOS) return GST_PAD_PROBE_OK;
    {
        std::lock_guard lock(data->end->mutex);
        data->end->eos_at_sink = true;
    }
    if (auto pipeline = data->pipeline.lock())
        gst_element_post_message(pipeline.get(),
                                 gst_message_new_application(nullptr, gst_structure_new_empty(kRecordEosMessage)));
    return GST_PAD_PROBE_REMOVE;
}

// The first video buffer at the muxer: the file will hold a frame.
GstPadProbeReturn on_first_frame(GstPad*, GstPadProbeInfo*, gpointer user_data) {
    (*static_cast<std::shared_ptr<RecordingEnd>*>(user_data))->has_frame = true;
    return GST_PAD_PROBE_REMOVE;
}

std::string encoding_name_of(GstCaps* caps) {
    if (gst_caps_get_size(caps) == 0) return {};
    const char* name = gst_structure_get_string(gst_caps_get_structure(caps, 0), "encoding-name");
    return name ? name : "";
}

// Creates the elements of one input's chain (queue, depayloader, parser when there is one).
std::expected<std::vector<Ref<GstElement>>, std::string> make_chain(const RecordingChain& chain) {
    std::vector<Ref<GstElement>> elements;
    for (const char* factory : {"queue", chain.depayloader, chain.parser}) {
        if (!factory) continue;
        auto element = make_element(factory);
        if (!element) return std::unexpected(element.error());
        elements.push_back(std::move(*element));
    }
    // Bounded by time only: a muxer waiting a moment for the other stream must not block the tee
    // (and with it the live picture) after a few buffers.
    g_object_set(elements.front().get(), "max-size-buffers", 0u, "max-size-bytes", 0u, "max-size-time",
                 static_cast<guint64>(4 * GST_SECOND), nullptr);
    return elements;
}

// Takes a branch out for good: off its tees where that has not happened yet, out of the pipeline,
// down to NULL. Out of the pipeline first, so that a failure while the file closes (a stuck write
// giving up) is no error of the stream; the branch's state is locked, so the pipeline's own state
// changes never reach it meanwhile.
void take_down(GstPipeline* pipeline, const Recording& recording) {
    for (const auto& input : recording.inputs) detach_input(input);
    for (const auto& element : recording.elements) gst_element_set_locked_state(element.get(), TRUE);
    for (const auto& element : recording.elements)
        if (GST_OBJECT_PARENT(element.get()) == GST_OBJECT_CAST(pipeline))
            gst_bin_remove(GST_BIN(pipeline), element.get());
    for (const auto& element : recording.elements) gst_element_set_state(element.get(), GST_STATE_NULL);
}

} // namespace

std::expected<RecordingChain, std::string> recording_chain_for(std::string_view encoding_name) {
    if (encoding_name == "H264") return RecordingChain{"rtph264depay", "h264parse"};
    if (encoding_name == "H265" || encoding_name == "HEVC") return RecordingChain{"rtph265depay", "h265parse"};
    return std::unexpected(std::format("unsupported encoding {}", encoding_name));
}

std::optional<RecordingChain> audio_recording_chain_for(std::string_view encoding_name) {
    // What cameras send, and each as the Matroska muxer takes it without re-encoding.
    struct Entry {
        std::string_view name;
        RecordingChain chain;
    };
    static constexpr Entry kAudio[] = {
        {"PCMU", {"rtppcmudepay", nullptr}},
        {"PCMA", {"rtppcmadepay", nullptr}},
        {"MPEG4-GENERIC", {"rtpmp4gdepay", "aacparse"}},
        {"MP4A-LATM", {"rtpmp4adepay", "aacparse"}},
        {"OPUS", {"rtpopusdepay", "opusparse"}},
        {"MPA", {"rtpmpadepay", "mpegaudioparse"}},
        {"G722", {"rtpg722depay", nullptr}},
        {"L16", {"rtpL16depay", nullptr}},
    };
    for (const auto& entry : kAudio)
        if (entry.name == encoding_name) return entry.chain;
    if (encoding_name.starts_with("G726-")) return RecordingChain{"rtpg726depay", nullptr};
    return std::nullopt;
}

std::filesystem::path recording_file_name(const std::filesystem::path& dir, std::string_view camera_name,
                                          std::chrono::system_clock::time_point when) {
    // The same stem and local time stamp as snapshots, so a camera's files sort together.
    std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&t, &local);
    return dir / std::format("{}-{}.mkv", onvif::file_stem_for_camera(camera_name), onvif::file_time_stamp(local));
}

std::expected<Recording, std::string> attach_recording(GstPipeline* pipeline, GstElement* tee, GstCaps* video_caps,
                                                       std::optional<AudioSource> audio,
                                                       const std::filesystem::path& path) {
    auto video_chain = recording_chain_for(encoding_name_of(video_caps));
    if (!video_chain) return std::unexpected(video_chain.error());
    // filesink takes UTF-8 locations only; nothing is made for a path it cannot take.
    const std::string& location = path.native();
    if (!g_utf8_validate(location.data(), static_cast<gssize>(location.size()), nullptr))
        return std::unexpected("non-UTF8 path");
    std::optional<RecordingChain> audio_chain;
    if (audio) {
        const std::string name = encoding_name_of(audio->caps);
        audio_chain = audio_recording_chain_for(name);
        if (!audio_chain)
            logger()->info("the camera's audio ({}) does not go into Matroska as it comes; recording the video only",
                           name.empty() ? "unknown" : name);
    }

    Recording recording;
    auto video = make_chain(*video_chain);
    if (!video) return std::unexpected(video.error());
    std::vector<Ref<GstElement>> audio_elements;
    if (audio_chain) {
        auto made = make_chain(*audio_chain);
        if (!made) {
            logger()->info("recording the video only: {}", made.error());
            audio_chain.reset();
        } else {
            audio_elements = std::move(*made);
        }
    }
    auto mux = make_element("matroskamux");
    if (!mux) return std::unexpected(mux.error());
    auto sink = make_element("filesink");
    if (!sink) return std::unexpected(sink.error());
    // Not a sink the live pipeline waits for: an asynchronous one would make the whole pipeline lose
    // its state when it joins, and GStreamer's own thread would then set every element again, the
    // branch's included, while the branch is still being built.
    g_object_set(sink->get(), "location", location.c_str(), "async", FALSE, nullptr);

    recording.elements = *video;
    recording.elements.insert(recording.elements.end(), audio_elements.begin(), audio_elements.end());
    recording.elements.push_back(*mux);
    recording.elements.push_back(*sink);
    recording.file_sink = *sink;

    // The branch's state is this code's alone from here to its end: the pipeline's own state changes
    // (GStreamer completing an asynchronous change on its thread, a reconnection taking the pipeline
    // down and up on the state lane) pass it by. Without the lock a restart before the closing
    // worker ran reopened, and so emptied, a finished file.
    for (auto& element : recording.elements) gst_element_set_locked_state(element.get(), TRUE);

    // The file is opened before the branch joins the pipeline: a file that cannot be opened is this
    // recording's failure, and its error reaches no bus (the player would take it for the stream's).
    if (gst_element_set_state(sink->get(), GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(sink->get(), GST_STATE_NULL);
        logger()->info("the recording file cannot be opened for writing: {}", path.string());
        return std::unexpected("Failed to sync state with parent");
    }

    // A failure once the branch is in the pipeline takes it out again, so a later attempt starts
    // from a clean pipeline and no half-built branch holds the file open.
    auto fail = [&](std::string text) -> std::expected<Recording, std::string> {
        take_down(pipeline, recording);
        return std::unexpected(std::move(text));
    };

    for (auto& element : recording.elements)
        if (!gst_bin_add(GST_BIN(pipeline), element.get())) return fail("Failed to add elements");

    // Linked while nothing in the branch runs: the muxer's own streaming thread starts with its
    // state, and matroskamux does not take pads being requested and linked under it.
    auto link_chain = [&](std::vector<Ref<GstElement>>& chain,
                          const char* pad_template) -> std::expected<void, std::string> {
        for (std::size_t i = 0; i + 1 < chain.size(); ++i)
            if (auto linked = link_elements(chain[i].get(), chain[i + 1].get()); !linked) return linked;
        auto mux_pad = Ref<GstPad>::adopt(gst_element_request_pad_simple(mux->get(), pad_template));
        if (!mux_pad) return std::unexpected(std::format("matroskamux has no pad {}", pad_template));
        auto last = static_pad(chain.back().get(), "src");
        if (auto linked = link_pads(last.get(), mux_pad.get()); !linked)
            return std::unexpected(element_link_error_text(chain.back().get(), mux->get()));
        return {};
    };
    // Each chain to its own muxer pad, the video's requested first so that it is track 1.
    if (auto linked = link_chain(*video, "video_%u"); !linked) return fail(linked.error());
    if (audio_chain) {
        if (auto linked = link_chain(audio_elements, "audio_%u"); !linked) return fail(linked.error());
    }
    if (auto linked = link_elements(mux->get(), sink->get()); !linked) return fail(linked.error());

    auto file_sink = static_pad(sink->get(), "sink");
    gst_pad_add_probe(
        file_sink.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, on_file_sink_event,
        new EosProbeData{WeakRef<GstElement>(GST_ELEMENT(pipeline)), recording.end},
        [](gpointer p) { delete static_cast<EosProbeData*>(p); });
    auto video_out = static_pad(video->back().get(), "src");
    gst_pad_add_probe(video_out.get(), GST_PAD_PROBE_TYPE_BUFFER, on_first_frame,
                      new std::shared_ptr<RecordingEnd>(recording.end),
                      [](gpointer p) { delete static_cast<std::shared_ptr<RecordingEnd>*>(p); });

    // Downstream first, so that no element pushes into one that is not ready yet; the branch plays
    // as the live pipeline does.
    for (auto element = recording.elements.rbegin(); element != recording.elements.rend(); ++element)
        if (gst_element_set_state(element->get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
            return fail("Failed to sync state with parent");

    // Last, the tees: from here the camera's data flows into the branch.
    auto attach_input = [&](GstElement* source_tee, GstElement* queue) -> std::expected<void, std::string> {
        RecordingInput input;
        input.queue = Ref<GstElement>::retain(queue);
        input.tee_pad = Ref<GstPad>::adopt(gst_element_request_pad_simple(source_tee, "src_%u"));
        if (!input.tee_pad) return std::unexpected("tee has no request pad");
        recording.inputs.push_back(input);
        auto queue_sink = static_pad(queue, "sink");
        return link_pads(input.tee_pad.get(), queue_sink.get());
    };
    if (auto linked = attach_input(tee, video->front().get()); !linked) return fail(linked.error());
    if (audio_chain) {
        if (auto linked = attach_input(audio->tee, audio_elements.front().get()); !linked) return fail(linked.error());
    }
    recording.path = path;
    return recording;
}

void begin_recording_end(Recording& recording) {
    if (recording.ending) return;
    recording.ending = true;
    for (const auto& input : recording.inputs)
        gst_pad_add_probe(input.tee_pad.get(), GST_PAD_PROBE_TYPE_IDLE, on_tee_pad_idle,
                          new DetachData{input.detached, WeakRef<GstElement>(input.queue.get())},
                          [](gpointer p) { delete static_cast<DetachData*>(p); });
}

bool recording_end_reached(const Recording& recording) {
    std::lock_guard lock(recording.end->mutex);
    return recording.end->eos_at_sink;
}

bool recording_has_frame(const Recording& recording) { return recording.end->has_frame; }

void close_recording_branch(GstPipeline* pipeline, const Recording& recording) {
    take_down(pipeline, recording);
    if (!recording_has_frame(recording)) {
        std::error_code ignored;
        std::filesystem::remove(recording.path, ignored);
        logger()->info("recording held no frame, removed: {}", recording.path.string());
    }
}

} // namespace ostrivo
