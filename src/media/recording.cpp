#include "media/recording.h"

#include "onvif/snapshot.h"
#include "media/player_gst.h"

#include <glib.h>

#include <ctime>
#include <format>

namespace ostrivo {

namespace {

struct DetachData {
    Ref<GstPad> queue_sink;
    WeakRef<GstElement> tee;
};

// Idle probe on the tee pad: no buffer is in flight, so the branch can leave the tee safely.
GstPadProbeReturn on_tee_pad_idle(GstPad* tee_pad, GstPadProbeInfo*, gpointer user_data) {
    auto* data = static_cast<DetachData*>(user_data);
    gst_pad_unlink(tee_pad, data->queue_sink.get());
    if (auto tee = data->tee.lock()) gst_element_release_request_pad(tee.get(), tee_pad);
    gst_pad_send_event(data->queue_sink.get(), gst_event_new_eos());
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

// A running pipeline may be changing its children's states on a pool thread (a sink that joins
// makes it re-enter PLAYING). Locking the state keeps it away from an element we take out.
void stop_for_removal(GstElement* element) {
    gst_element_set_locked_state(element, TRUE);
    gst_element_set_state(element, GST_STATE_NULL);
}

std::string encoding_name_of(GstCaps* caps) {
    if (gst_caps_get_size(caps) == 0) return {};
    const char* name = gst_structure_get_string(gst_caps_get_structure(caps, 0), "encoding-name");
    return name ? name : "";
}

} // namespace

std::expected<RecordingChain, std::string> recording_chain_for(std::string_view encoding_name) {
    if (encoding_name == "H264") return RecordingChain{"rtph264depay", "h264parse"};
    if (encoding_name == "H265" || encoding_name == "HEVC") return RecordingChain{"rtph265depay", "h265parse"};
    return std::unexpected(std::format("unsupported encoding {}", encoding_name));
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
                                                       const std::filesystem::path& path) {
    auto chain = recording_chain_for(encoding_name_of(video_caps));
    if (!chain) return std::unexpected(chain.error());

    Recording recording;
    const char* factories[] = {"queue", chain->depayloader, chain->parser, "matroskamux", "filesink"};
    for (std::size_t i = 0; i < recording.elements.size(); ++i) {
        auto element = make_element(factories[i]);
        if (!element) return std::unexpected(element.error());
        recording.elements[i] = std::move(*element);
    }
    const std::string& location = path.native();
    if (!g_utf8_validate(location.data(), static_cast<gssize>(location.size()), nullptr))
        return std::unexpected("non-UTF8 path");
    g_object_set(recording.elements[4].get(), "location", location.c_str(), nullptr);

    // A failure after the elements went into the pipeline takes them out again, so a later attempt
    // starts from a clean pipeline and no half-built branch holds the file open.
    std::size_t added = 0;
    auto fail = [&](std::string text) -> std::expected<Recording, std::string> {
        if (recording.tee_pad) {
            if (auto peer = Ref<GstPad>::adopt(gst_pad_get_peer(recording.tee_pad.get())))
                gst_pad_unlink(recording.tee_pad.get(), peer.get());
            gst_element_release_request_pad(tee, recording.tee_pad.get());
        }
        for (std::size_t i = 0; i < added; ++i) stop_for_removal(recording.elements[i].get());
        for (std::size_t i = 0; i < added; ++i) gst_bin_remove(GST_BIN(pipeline), recording.elements[i].get());
        return std::unexpected(std::move(text));
    };

    for (auto& element : recording.elements) {
        if (!gst_bin_add(GST_BIN(pipeline), element.get())) return fail("Failed to add elements");
        ++added;
    }
    for (auto& element : recording.elements)
        if (!gst_element_sync_state_with_parent(element.get())) return fail("Failed to sync state with parent");
    for (std::size_t i = 0; i + 1 < recording.elements.size(); ++i)
        if (auto linked = link_elements(recording.elements[i].get(), recording.elements[i + 1].get()); !linked)
            return fail(linked.error());

    recording.tee_pad = Ref<GstPad>::adopt(gst_element_request_pad_simple(tee, "src_%u"));
    if (!recording.tee_pad) return fail("tee has no request pad");
    auto queue_sink = static_pad(recording.elements[0].get(), "sink");
    if (auto linked = link_pads(recording.tee_pad.get(), queue_sink.get()); !linked) return fail(linked.error());

    auto file_sink = static_pad(recording.elements[4].get(), "sink");
    gst_pad_add_probe(
        file_sink.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, on_file_sink_event,
        new EosProbeData{WeakRef<GstElement>(GST_ELEMENT(pipeline)), recording.end},
        [](gpointer p) { delete static_cast<EosProbeData*>(p); });

    recording.path = path;
    return recording;
}

void begin_recording_end(Recording& recording) {
    if (recording.ending) return;
    recording.ending = true;

    auto queue_sink = static_pad(recording.elements[0].get(), "sink");

    // The tee holds no strong reference back to itself through its own pad's probe: the weak tee
    // reference keeps a never-idle pad from pinning the pipeline.
    auto tee = Ref<GstElement>::adopt(gst_pad_get_parent_element(recording.tee_pad.get()));
    gst_pad_add_probe(recording.tee_pad.get(), GST_PAD_PROBE_TYPE_IDLE, on_tee_pad_idle,
                      new DetachData{queue_sink, WeakRef<GstElement>(tee.get())},
                      [](gpointer p) { delete static_cast<DetachData*>(p); });
}

bool recording_end_reached(const Recording& recording) {
    std::lock_guard lock(recording.end->mutex);
    return recording.end->eos_at_sink;
}

void remove_recording_branch(GstPipeline* pipeline, const Recording& recording) {
    // Still attached when the stream ended by itself: the branch leaves the tee here.
    if (auto tee = Ref<GstElement>::adopt(gst_pad_get_parent_element(recording.tee_pad.get()))) {
        if (auto peer = Ref<GstPad>::adopt(gst_pad_get_peer(recording.tee_pad.get())))
            gst_pad_unlink(recording.tee_pad.get(), peer.get());
        gst_element_release_request_pad(tee.get(), recording.tee_pad.get());
    }
    for (auto& element : recording.elements) stop_for_removal(element.get());
    for (auto& element : recording.elements)
        if (GST_OBJECT_PARENT(element.get()) == GST_OBJECT_CAST(pipeline))
            gst_bin_remove(GST_BIN(pipeline), element.get());
}

} // namespace ostrivo
