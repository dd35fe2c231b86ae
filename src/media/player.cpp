#include "media/player.h"

#include "base/log.h"
#include "media/player_gst.h"
#include "media/recording.h"

#include <cstring>
#include <format>
#include <mutex>

namespace ostrivo {

// The caps of the camera's video pad: written by the rtspsrc pad-added handler on a streaming
// thread, read by start_recording on the main thread.
struct CapsCell {
    std::mutex mutex;
    CapsRef caps;
};

namespace {

auto logger() {
    static auto l = log::get("ostrivo::media");
    return l;
}

constexpr guint kLatencyMs = 200;

struct RtspPadData {
    std::shared_ptr<CapsCell> video_caps;
    WeakRef<GstElement> tee;
};

// rtspsrc "pad-added", on a streaming thread: only the video stream goes to the tee.
void on_rtspsrc_pad_added(GstElement*, GstPad* pad, gpointer user_data) {
    auto* data = static_cast<RtspPadData*>(user_data);
    CapsRef caps = CapsRef::adopt(gst_pad_get_current_caps(pad));
    if (!caps) caps = CapsRef::adopt(gst_pad_query_caps(pad, nullptr));
    if (!caps || gst_caps_get_size(caps.get()) == 0) return;
    const char* media = gst_structure_get_string(gst_caps_get_structure(caps.get(), 0), "media");
    if (!media || std::strcmp(media, "video") != 0) return;
    {
        std::lock_guard lock(data->video_caps->mutex);
        data->video_caps->caps = std::move(caps);
    }
    auto tee = data->tee.lock();
    if (!tee) return;
    auto sink = static_pad(tee.get(), "sink");
    if (!gst_pad_is_linked(sink.get())) gst_pad_link(pad, sink.get());
}

// decodebin "pad-added", on a streaming thread: the decoded video goes to videoconvert.
void on_decodebin_pad_added(GstElement*, GstPad* pad, gpointer user_data) {
    auto* convert_ref = static_cast<WeakRef<GstElement>*>(user_data);
    if (auto caps = CapsRef::adopt(gst_pad_get_current_caps(pad))) {
        if (gst_caps_get_size(caps.get()) > 0 &&
            !g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps.get(), 0)), "video"))
            return;
    }
    auto convert = convert_ref->lock();
    if (!convert) return;
    auto sink = static_pad(convert.get(), "sink");
    if (!gst_pad_is_linked(sink.get())) gst_pad_link(pad, sink.get());
}

struct BusWatchData {
    Player::EventHandler on_event;
    WeakRef<GstElement> pipeline;
    std::shared_ptr<RecordingCell> recording;
};

// The end-of-recording message: the branch's EOS reached its file sink.
void finish_recording(BusWatchData& data) {
    auto pipeline = data.pipeline.lock();
    std::optional<Recording> recording = std::exchange(data.recording->recording, std::nullopt);
    if (!pipeline || !recording) return;
    remove_recording_branch(GST_PIPELINE(pipeline.get()), *recording);
    logger()->info("recording saved: {}", recording->path.string());
    data.on_event(PlayerEvent{PlayerEvent::RecordingSaved{recording->path}});
}

// Main thread. on_event may destroy the Player; nothing here touches it afterwards (the watch data
// stays alive until this dispatch returns).
gboolean on_bus_message(GstBus*, GstMessage* message, gpointer user_data) {
    auto& data = *static_cast<BusWatchData*>(user_data);
    BusOutcome outcome = classify_bus_message(message);
    if (auto* event = std::get_if<PlayerEvent>(&outcome)) {
        if (auto* error = event->get_if<PlayerEvent::Error>()) logger()->debug("pipeline error: {}", error->message);
        data.on_event(*event);
    } else if (std::holds_alternative<RecordingEndMessage>(outcome)) {
        finish_recording(data);
    }
    return G_SOURCE_CONTINUE;
}

} // namespace

BusOutcome classify_bus_message(GstMessage* message) {
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_EOS: return PlayerEvent{PlayerEvent::EndOfStream{}};
    case GST_MESSAGE_ERROR: {
        GError* raw = nullptr;
        gst_message_parse_error(message, &raw, nullptr);
        GErrorPtr error{raw};
        return PlayerEvent{PlayerEvent::Error{error && error->message ? error->message : ""}};
    }
    case GST_MESSAGE_BUFFERING: {
        gint percent = 0;
        gst_message_parse_buffering(message, &percent);
        if (percent >= 100) return PlayerEvent{PlayerEvent::Playing{}};
        return PlayerEvent{PlayerEvent::Buffering{percent}};
    }
    case GST_MESSAGE_APPLICATION: {
        const GstStructure* s = gst_message_get_structure(message);
        if (s && gst_structure_has_name(s, kRecordEosMessage)) return RecordingEndMessage{};
        return std::monostate{};
    }
    case GST_MESSAGE_ASYNC_DONE: return PlayerEvent{PlayerEvent::Playing{}};
    default: return std::monostate{};
    }
}

std::string describe(const PlayerEvent& event) {
    struct Visitor {
        std::string operator()(const PlayerEvent::Buffering& e) const { return std::format("Buffering {}", e.percent); }
        std::string operator()(const PlayerEvent::Playing&) const { return "Playing"; }
        std::string operator()(const PlayerEvent::EndOfStream&) const { return "EndOfStream"; }
        std::string operator()(const PlayerEvent::Error& e) const { return "Error: " + e.message; }
        std::string operator()(const PlayerEvent::RecordingSaved& e) const {
            return "RecordingSaved: " + e.path.string();
        }
    };
    return std::visit(Visitor{}, event.value);
}

std::expected<std::unique_ptr<Player>, std::string> Player::create(const std::string& uri, bool udp,
                                                                   EventHandler on_event) {
    std::unique_ptr<Player> player(new Player());
    // Whatever fails below, the half-built pipeline goes to NULL and is released with `player`.
    auto pipeline = take_floating(GST_PIPELINE(gst_pipeline_new(nullptr)));
    player->pipeline_ = pipeline;

    auto source = make_element("rtspsrc");
    if (!source) return std::unexpected(source.error());
    g_object_set(source->get(), "location", uri.c_str(), "latency", kLatencyMs, nullptr);
    gst_util_set_object_arg(G_OBJECT(source->get()), "protocols", udp ? "udp+tcp" : "tcp");

    std::array<Ref<GstElement>, 4> middle;
    const char* middle_names[] = {"tee", "queue", "decodebin", "videoconvert"};
    for (std::size_t i = 0; i < middle.size(); ++i) {
        auto element = make_element(middle_names[i]);
        if (!element) return std::unexpected(element.error());
        middle[i] = std::move(*element);
    }
    auto& [tee, queue, decodebin, convert] = middle;

    auto sink = make_element("gtk4paintablesink");
    if (!sink) return std::unexpected("gtk4paintablesink missing — install gst-plugin-gtk4");
    GdkPaintable* paintable = nullptr;
    g_object_get(sink->get(), "paintable", &paintable, nullptr);
    player->paintable_ = Ref<GdkPaintable>::adopt(paintable);
    player->sink_ = *sink;
    player->owner_thread_ = g_thread_self();

    for (GstElement* element : {source->get(), tee.get(), queue.get(), decodebin.get(), convert.get(), sink->get()})
        if (!gst_bin_add(GST_BIN(pipeline.get()), element)) return std::unexpected("Failed to add elements");

    if (auto linked = link_elements(convert.get(), sink->get()); !linked) return std::unexpected(linked.error());
    auto tee_pad = Ref<GstPad>::adopt(gst_element_request_pad_simple(tee.get(), "src_%u"));
    if (!tee_pad) return std::unexpected("tee has no request pad");
    auto queue_sink = static_pad(queue.get(), "sink");
    if (auto linked = link_pads(tee_pad.get(), queue_sink.get()); !linked) return std::unexpected(linked.error());
    if (auto linked = link_elements(queue.get(), decodebin.get()); !linked) return std::unexpected(linked.error());

    g_signal_connect_data(
        decodebin.get(), "pad-added", G_CALLBACK(on_decodebin_pad_added), new WeakRef<GstElement>(convert.get()),
        [](gpointer p, GClosure*) { delete static_cast<WeakRef<GstElement>*>(p); }, GConnectFlags{});

    player->video_caps_ = std::make_shared<CapsCell>();
    g_signal_connect_data(
        source->get(), "pad-added", G_CALLBACK(on_rtspsrc_pad_added),
        new RtspPadData{player->video_caps_, WeakRef<GstElement>(tee.get())},
        [](gpointer p, GClosure*) { delete static_cast<RtspPadData*>(p); }, GConnectFlags{});

    auto bus = Ref<GstBus>::adopt(gst_pipeline_get_bus(pipeline.get()));
    if (!bus) return std::unexpected("pipeline has no bus");

    player->recording_ = std::make_shared<RecordingCell>();
    auto* watch_data = new BusWatchData{std::move(on_event), WeakRef<GstElement>(GST_ELEMENT(pipeline.get())),
                                        player->recording_};
    guint watch = gst_bus_add_watch_full(bus.get(), G_PRIORITY_DEFAULT, on_bus_message, watch_data,
                                         [](gpointer p) { delete static_cast<BusWatchData*>(p); });
    if (watch == 0) {
        delete watch_data;
        return std::unexpected("failed to attach bus watch: Bus already has a watch");
    }
    player->bus_watch_ = BusWatch(std::move(bus));
    player->tee_ = tee;

    if (gst_element_set_state(GST_ELEMENT(pipeline.get()), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        return std::unexpected("Element failed to change its state");
    return player;
}

namespace {

// gtk4paintablesink must be finalized on the thread that owns its paintable. A pipeline may outlive
// our reference for a moment (GstBin finishes async state changes on a pool thread holding one),
// so the sink is released only once the pipeline is gone, and on the owner thread.
struct SinkRelease {
    Ref<GstElement> sink;
    GThread* owner;
    GMainContext* context;
};

void release_sink_after(GstPipeline* pipeline, Ref<GstElement> sink, GThread* owner) {
    auto* release = new SinkRelease{std::move(sink), owner, g_main_context_ref_thread_default()};
    g_object_weak_ref(
        G_OBJECT(pipeline),
        [](gpointer data, GObject*) {
            auto* r = static_cast<SinkRelease*>(data);
            auto finish = [](gpointer p) {
                auto* done = static_cast<SinkRelease*>(p);
                g_main_context_unref(done->context);
                delete done;
                return G_SOURCE_REMOVE;
            };
            if (g_thread_self() == r->owner) {
                finish(r);
                return;
            }
            GSource* idle = g_idle_source_new();
            g_source_set_callback(idle, finish, r, nullptr);
            g_source_attach(idle, r->context);
            g_source_unref(idle);
        },
        release);
}

} // namespace

Player::~Player() {
    stop();
    if (pipeline_ && sink_) release_sink_after(pipeline_.get(), std::move(sink_), owner_thread_);
    sink_.reset();
    pipeline_.reset();
    tee_.reset();
    video_caps_.reset();
    recording_.reset();
    bus_watch_.remove();
    paintable_.reset();
}

void Player::stop() {
    if (stopped_) return;
    stopped_ = true;
    finish_attached_recording();
    if (pipeline_) gst_element_set_state(GST_ELEMENT(pipeline_.get()), GST_STATE_NULL);
    // The file is closed by the NULL state; the branch goes with the pipeline.
    if (recording_) recording_->recording.reset();
}

// A recording still attached is ended the normal way and given a short time to get its EOS to the
// file sink, so the muxer writes its duration and index. The main loop waits at most the bound.
void Player::finish_attached_recording() {
    if (!recording_ || !recording_->recording || !pipeline_) return;
    Recording& recording = *recording_->recording;
    begin_recording_end(recording, pipeline_.get());
    if (!wait_for_recording_end(recording, kRecordingFinishBound))
        logger()->warn("recording not finished within {} ms; the file may lack its index: {}",
                       kRecordingFinishBound.count(), recording.path.string());
}

bool Player::is_recording() const { return recording_ && recording_->recording.has_value(); }

std::expected<void, std::string> Player::start_recording(const std::filesystem::path& path) {
    if (recording_->recording) return {};
    if (stopped_) return std::unexpected("player stopped");
    CapsRef caps;
    {
        std::lock_guard lock(video_caps_->mutex);
        caps = video_caps_->caps;
    }
    if (!caps) return std::unexpected("stream not ready yet — start playback first");
    auto recording = attach_recording(pipeline_.get(), tee_.get(), caps.get(), path);
    if (!recording) return std::unexpected(recording.error());
    logger()->info("recording to {}", path.string());
    recording_->recording = std::move(*recording);
    return {};
}

void Player::stop_recording() {
    if (!recording_->recording) return;
    begin_recording_end(*recording_->recording, pipeline_.get());
}

} // namespace ostrivo
