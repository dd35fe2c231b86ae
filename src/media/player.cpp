#include "media/player.h"

#include "base/background.h"
#include "base/log.h"
#include "base/stall_watch.h"
#include "media/display_paintable.h"
#include "media/player_core.h"
#include "media/streaming_threads.h"
#include "media/video_sink.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>
#include <format>
#include <mutex>

namespace ostrivo {

std::shared_ptr<spdlog::logger> media_logger() {
    static auto l = log::get("ostrivo::media");
    return l;
}

namespace {

auto logger() { return media_logger(); }

// Stops whose pipeline is still going down (main thread only).
int pending_stops = 0;

constexpr guint kLatencyMs = 200;

// A camera whose audio has sent nothing for this long records without it.
constexpr gint64 kAudioQuietBoundUs = 2 * G_USEC_PER_SEC;

// The camera picture's display size, written by a caps probe on a streaming thread.
struct SourceSizeCell {
    std::mutex mutex;
    int width = 0, height = 0;
};

} // namespace

// Scales the displayed frames to the size GTK draws them at. Main thread only: owned by the Player,
// reached by the paintable through a weak pointer.
struct DisplayScaler {
    WeakRef<GstElement> filter;
    std::shared_ptr<SourceSizeCell> source = std::make_shared<SourceSizeCell>();
    ScaleBounds bounds;
    // The display's scale, read when a period of drawn sizes begins (not on every frame).
    int scale = 0;
    guint timer = 0;

    ~DisplayScaler() {
        if (timer) g_source_remove(timer);
    }
};

namespace {

// How long drawn sizes are gathered before the frames' size is changed: a window being resized
// renegotiates a few times a second at most.
constexpr guint kScaleSettleMs = 200;

int display_scale_factor() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return 1;
    GListModel* monitors = gdk_display_get_monitors(display);
    int scale = 1;
    for (guint i = 0, n = g_list_model_get_n_items(monitors); i < n; ++i) {
        auto monitor = Ref<GdkMonitor>::adopt(GDK_MONITOR(g_list_model_get_item(monitors, i)));
        scale = std::max(scale, gdk_monitor_get_scale_factor(monitor.get()));
    }
    return scale;
}

gboolean settle_display_size(gpointer data) {
    auto* scaler = static_cast<DisplayScaler*>(data);
    scaler->timer = 0;
    scaler->scale = 0;
    int width = 0, height = 0;
    if (!scaler->bounds.settle(width, height)) return G_SOURCE_REMOVE;
    auto filter = scaler->filter.lock();
    if (!filter) return G_SOURCE_REMOVE;
    // Ranges, not sizes: the scaler keeps the picture's proportions within them, and never enlarges.
    auto caps = CapsRef::adopt(gst_caps_new_simple("video/x-raw", "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1,
                                                   "width", GST_TYPE_INT_RANGE, 1, width, "height",
                                                   GST_TYPE_INT_RANGE, 1, height, nullptr));
    logger()->debug("display frames at most {}x{}", width, height);
    g_object_set(filter.get(), "caps", caps.get(), nullptr);
    return G_SOURCE_REMOVE;
}

DisplayHooks display_hooks(const std::shared_ptr<DisplayScaler>& scaler, std::function<void(GstBuffer*)> frame_drawn,
                           GdkPaintable* frames) {
    std::weak_ptr<DisplayScaler> weak = scaler;
    DisplayHooks hooks;
    hooks.source_size = [source = scaler->source]() -> std::pair<int, int> {
        std::lock_guard lock(source->mutex);
        return {source->width, source->height};
    };
    hooks.drawn = [weak](double width, double height) {
        auto s = weak.lock();
        if (!s) return;
        if (s->scale == 0) s->scale = display_scale_factor();
        s->bounds.drawn(static_cast<int>(std::ceil(width * s->scale)), static_cast<int>(std::ceil(height * s->scale)));
        if (s->timer == 0)
            s->timer = g_timeout_add(s->bounds.width() == 0 ? 0 : kScaleSettleMs, settle_display_size, s.get());
    };
    if (frame_drawn) {
        // The frame a snapshot draws is the one the sink's paintable shows. Reported once per frame,
        // by its time stamp (a pooled buffer comes back for later frames).
        hooks.drawn = [drawn = std::move(hooks.drawn), frame_drawn = std::move(frame_drawn),
                       weak_frames = WeakRef<GdkPaintable>(frames), last = GST_CLOCK_TIME_NONE](double width,
                                                                                                double height) mutable {
            drawn(width, height);
            auto locked = weak_frames.lock();
            GstBuffer* buffer = locked ? VideoSink::shown_buffer(locked.get()) : nullptr;
            if (buffer && GST_BUFFER_PTS(buffer) != last) {
                last = GST_BUFFER_PTS(buffer);
                frame_drawn(buffer);
            }
        };
    }
    return hooks;
}

// The camera picture's size as it reaches the scaler, pixel aspect applied.
GstPadProbeReturn on_scaler_caps(GstPad*, GstPadProbeInfo* info, gpointer data) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
    GstCaps* caps = nullptr;
    gst_event_parse_caps(event, &caps);
    const GstStructure* s = caps && gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
    int width = 0, height = 0, par_n = 1, par_d = 1;
    if (!s || !gst_structure_get_int(s, "width", &width) || !gst_structure_get_int(s, "height", &height))
        return GST_PAD_PROBE_OK;
    if (!gst_structure_get_fraction(s, "pixel-aspect-ratio", &par_n, &par_d) || par_n <= 0 || par_d <= 0)
        par_n = par_d = 1;
    auto& source = **static_cast<std::shared_ptr<SourceSizeCell>*>(data);
    std::lock_guard lock(source.mutex);
    source.width = static_cast<int>(static_cast<std::int64_t>(width) * par_n / par_d);
    source.height = height;
    return GST_PAD_PROBE_OK;
}

// The application message that says the camera's audio stream has reached the audio tee.
constexpr const char* kAudioStreamMessage = "ostrivo-audio-stream";

struct RtspPadData {
    std::shared_ptr<CapsCell> video_caps;
    WeakRef<GstElement> tee;
    std::shared_ptr<CapsCell> audio_caps;
    WeakRef<GstElement> audio_tee; // empty: the audio is not taken
    WeakRef<GstElement> pipeline;
};

// rtspsrc "pad-added", on a streaming thread: the first video stream goes to the tee, the first
// audio stream to the audio tee when the player takes audio; anything else stays unlinked.
void on_rtspsrc_pad_added(GstElement*, GstPad* pad, gpointer user_data) {
    auto* data = static_cast<RtspPadData*>(user_data);
    CapsRef caps = CapsRef::adopt(gst_pad_get_current_caps(pad));
    if (!caps) caps = CapsRef::adopt(gst_pad_query_caps(pad, nullptr));
    if (!caps || gst_caps_get_size(caps.get()) == 0) return;
    const char* media = gst_structure_get_string(gst_caps_get_structure(caps.get(), 0), "media");
    const bool video = media && std::strcmp(media, "video") == 0;
    const bool audio = media && std::strcmp(media, "audio") == 0;
    auto tee = video ? data->tee.lock() : audio ? data->audio_tee.lock() : Ref<GstElement>();
    if (!tee) return;
    auto sink = static_pad(tee.get(), "sink");
    if (gst_pad_is_linked(sink.get())) return;
    {
        auto& cell = video ? *data->video_caps : *data->audio_caps;
        std::lock_guard lock(cell.mutex);
        cell.caps = std::move(caps);
    }
    if (!GST_PAD_LINK_SUCCESSFUL(gst_pad_link(pad, sink.get())) || !audio) return;
    if (auto pipeline = data->pipeline.lock())
        gst_element_post_message(pipeline.get(),
                                 gst_message_new_application(nullptr, gst_structure_new_empty(kAudioStreamMessage)));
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

// The RTSP status a camera answered with, when the error is one (0 otherwise).
guint rtsp_status_of(GstMessage* message) {
    const GstStructure* details = nullptr;
    gst_message_parse_error_details(message, &details);
    guint code = 0;
    if (details) gst_structure_get_uint(details, "rtsp-status-code", &code);
    return code;
}

// A plugin the stream needs (its decoder) is not installed.
bool is_missing_plugin(GstMessage* message) {
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR) return false;
    GError* raw = nullptr;
    gst_message_parse_error(message, &raw, nullptr);
    GErrorPtr error{raw};
    return error && ((error->domain == GST_STREAM_ERROR && error->code == GST_STREAM_ERROR_CODEC_NOT_FOUND) ||
                     (error->domain == GST_CORE_ERROR && error->code == GST_CORE_ERROR_MISSING_PLUGIN));
}

// What asking again would not mend: the camera refused the login (401, or 403 as some cameras
// answer it), does not know the stream, or nothing here can decode it.
bool cannot_heal(GstMessage* message) {
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR) return false;
    GError* raw = nullptr;
    gst_message_parse_error(message, &raw, nullptr);
    GErrorPtr error{raw};
    if (!error) return false;
    if (error->domain == GST_RESOURCE_ERROR &&
        (error->code == GST_RESOURCE_ERROR_NOT_AUTHORIZED || error->code == GST_RESOURCE_ERROR_NOT_FOUND))
        return true;
    return is_missing_plugin(message) || rtsp_status_of(message) == 403;
}

// decodebin says which plugin it missed in an element message just before its error.
void note_missing_plugin(PlayerCore& core, GstMessage* message) {
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ELEMENT) return;
    const GstStructure* s = gst_message_get_structure(message);
    if (!s || !gst_structure_has_name(s, "missing-plugin")) return;
    if (const char* name = gst_structure_get_string(s, "name")) core.missing_plugin = name;
}

// Main thread: an event of the stream, from the bus or from a failed start.
void dispatch(const std::shared_ptr<PlayerCore>& core, const PlayerEvent& event) {
    if (core->healing && heal_on_event(core, event)) return;
    // The sound output runs on the player's clock, which the pipeline has once it plays.
    if (event.is<PlayerEvent::Playing>()) start_audio_output(core);
    // A stream that failed or ended takes its recording with it: the file is finished now, not when
    // the user gets round to pressing Stop.
    if (event.is<PlayerEvent::Error>() || event.is<PlayerEvent::EndOfStream>()) {
        begin_recording_finish(core, false);
        // One end per stream: the errors that follow the first (a decoder missing, then the data
        // that had nowhere to go) say nothing new.
        if (std::exchange(core->ended, true)) return;
    }
    emit(*core, event);
}

// Main thread. on_event may destroy the Player; the core stays alive for this dispatch, and nothing
// here goes on once the player is stopped.
gboolean on_bus_message(GstBus*, GstMessage* message, gpointer user_data) {
    auto core = static_cast<std::weak_ptr<PlayerCore>*>(user_data)->lock();
    if (!core || core->stopped) return G_SOURCE_CONTINUE;
    stall::Section section("player: bus message");
    note_missing_plugin(*core, message);
    BusOutcome outcome = classify_bus_message(message);
    if (std::holds_alternative<AudioStreamMessage>(outcome)) {
        core->had_audio = true;
        core->audio_stream_at_us = g_get_monotonic_time();
        start_audio_output(core);
        heal_audio_arrived(core);
        return G_SOURCE_CONTINUE;
    }
    if (std::holds_alternative<RecordingEndMessage>(outcome)) {
        // A late message of a recording already closed by the bound must not end the next one.
        const auto& recording = core->recording->recording;
        if (recording && recording_end_reached(*recording)) finish_recording(core, true);
        return G_SOURCE_CONTINUE;
    }
    auto* event = std::get_if<PlayerEvent>(&outcome);
    if (!event) return G_SOURCE_CONTINUE;
    if (auto* error = std::get_if<PlayerEvent::Error>(&event->value)) {
        // A missing decoder is named, so that the user knows what to install.
        if (!core->missing_plugin.empty() && is_missing_plugin(message))
            error->message = std::format("{} is not installed", core->missing_plugin);
        logger()->debug("pipeline error: {}", error->message);
    }
    // What asking again cannot mend (a refused login, an unknown stream, a missing decoder) is not
    // tried again (asking again and again can lock the account on many cameras): the player stops
    // trying and reports the error.
    if (core->healing && cannot_heal(message)) {
        logger()->info("stream refused: {}: {}", core->healing->camera, event->get_if<PlayerEvent::Error>()->message);
        heal_stop(*core);
    }
    dispatch(core, *event);
    return G_SOURCE_CONTINUE;
}

gboolean on_recording_bound(gpointer data) {
    auto core = static_cast<std::weak_ptr<PlayerCore>*>(data)->lock();
    if (!core) return G_SOURCE_REMOVE;
    core->recording_bound.forget();
    if (!core->stopped) finish_recording(core, false);
    return G_SOURCE_REMOVE;
}

// A stopped player's pipeline on its way down, with the recording it still had.
struct StopJob {
    Ref<GstPipeline> pipeline;
    std::shared_ptr<SerialQueue> states;
    std::optional<Recording> recording;
    Player::StopHandler on_stopped;
    gint64 deadline_us = 0;
};

void report_stop(std::unique_ptr<StopJob> job) {
    --pending_stops;
    std::optional<Player::StoppedRecording> stopped;
    if (job->recording && recording_has_frame(*job->recording)) {
        bool complete = recording_end_reached(*job->recording);
        log_recording_end(job->recording->path, complete);
        stopped = Player::StoppedRecording{job->recording->path, complete};
    }
    if (job->on_stopped) job->on_stopped(std::move(stopped));
}

// The NULL state can take a while (rtspsrc says goodbye to the camera, streaming threads are
// joined): it is reached on a worker, and the job reports back on the main loop.
void bring_down(std::unique_ptr<StopJob> job) {
    Ref<GstPipeline> pipeline = std::move(job->pipeline);
    std::optional<Recording> recording = job->recording;
    std::shared_ptr<SerialQueue> states = std::move(job->states);
    states->run(
        [pipeline = std::move(pipeline), recording = std::move(recording)]() mutable {
            if (pipeline) gst_element_set_state(GST_ELEMENT(pipeline.get()), GST_STATE_NULL);
            // The branch's state is its own, the pipeline's NULL passed it by: it is closed here (and
            // its file removed when it got no frame).
            if (recording) close_recording_branch(pipeline.get(), *recording);
            recording.reset();
            pipeline.reset();
        },
        [job = std::move(job)]() mutable { report_stop(std::move(job)); });
}

// Every 20 ms until the recording's end of stream is at the file or the bound has passed.
gboolean poll_recording_end(gpointer data) {
    auto* job = static_cast<StopJob*>(data);
    if (!recording_end_reached(*job->recording) && g_get_monotonic_time() < job->deadline_us) return G_SOURCE_CONTINUE;
    bring_down(std::unique_ptr<StopJob>(job));
    return G_SOURCE_REMOVE;
}

} // namespace

void start_pipeline(const std::shared_ptr<PlayerCore>& core) {
    core->states->run(
        [pipeline = core->pipeline] { return gst_element_set_state(GST_ELEMENT(pipeline.get()), GST_STATE_PLAYING); },
        [weak = std::weak_ptr<PlayerCore>(core)](GstStateChangeReturn result) {
            auto alive = weak.lock();
            if (!alive || alive->stopped || result != GST_STATE_CHANGE_FAILURE) return;
            dispatch(alive, PlayerEvent{PlayerEvent::Error{"Element failed to change its state"}});
        });
}

void emit(PlayerCore& core, PlayerEvent event) {
    if (core.stopped || !core.on_event) return;
    // A copy: the handler may destroy the Player, and with it nothing of the core may be used.
    auto handler = core.on_event;
    handler(event);
}

void begin_recording_finish(const std::shared_ptr<PlayerCore>& core, bool by_user) {
    auto& recording = core->recording->recording;
    if (!recording) return;
    if (by_user) recording->by_user = true;
    if (recording->ending) return;
    begin_recording_end(*recording);
    core->recording_bound = SourceGuard(g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(Player::kRecordingFinishBound.count()), on_recording_bound,
        new std::weak_ptr<PlayerCore>(core), [](gpointer p) { delete static_cast<std::weak_ptr<PlayerCore>*>(p); }));
}

void log_recording_end(const std::filesystem::path& path, bool complete) {
    if (complete)
        logger()->info("recording saved: {}", path.string());
    else
        logger()->warn("recording not finished within {} ms; the file may lack its index: {}",
                       Player::kRecordingFinishBound.count(), path.string());
}

void finish_recording(const std::shared_ptr<PlayerCore>& core, bool complete) {
    std::optional<Recording> recording = std::exchange(core->recording->recording, std::nullopt);
    core->recording_bound.remove();
    if (!recording || !core->pipeline) return;
    core->resume_recording = core->healing && core->next_part && !recording->by_user;
    core->deferred_start = false;
    if (!core->resume_recording) core->next_part = {};

    const bool has_frame = recording_has_frame(*recording);
    const std::filesystem::path path = recording->path;
    if (has_frame && !complete) {
        // The file may never close (a stuck disk): the user hears of it now.
        log_recording_end(path, false);
        emit(*core, PlayerEvent{PlayerEvent::RecordingIncomplete{path}});
    }
    // Closing the file waits for its last write, which a stuck disk can hold for ever: on a worker,
    // as the pipeline's own teardown. The saved file is announced once it is closed.
    ++pending_stops;
    run_in_background(
        [pipeline = core->pipeline, recording = std::move(*recording)]() mutable {
            close_recording_branch(pipeline.get(), recording);
        },
        [weak = std::weak_ptr<PlayerCore>(core), path, announce = has_frame && complete] {
            --pending_stops;
            if (!announce) return;
            log_recording_end(path, true);
            if (auto alive = weak.lock()) emit(*alive, PlayerEvent{PlayerEvent::RecordingSaved{path}});
        });
    if (core->stopped) return;
    if (core->healing) heal_after_recording(core);
}

BusOutcome classify_bus_message(GstMessage* message) {
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_EOS: return PlayerEvent{PlayerEvent::EndOfStream{}};
    case GST_MESSAGE_ERROR: {
        GError* raw = nullptr;
        gst_message_parse_error(message, &raw, nullptr);
        GErrorPtr error{raw};
        std::string text = error && error->message ? error->message : "";
        // rtspsrc words every status it has no error of its own for as "Unhandled error": the
        // camera's status says more.
        const GstStructure* details = nullptr;
        gst_message_parse_error_details(message, &details);
        guint code = 0;
        const char* reason = details ? gst_structure_get_string(details, "rtsp-status-reason") : nullptr;
        if (error && error->domain == GST_RESOURCE_ERROR && error->code == GST_RESOURCE_ERROR_READ && reason &&
            gst_structure_get_uint(details, "rtsp-status-code", &code))
            text = std::format("{} ({})", reason, code);
        return PlayerEvent{PlayerEvent::Error{std::move(text)}};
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
        if (s && gst_structure_has_name(s, kAudioStreamMessage)) return AudioStreamMessage{};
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
        std::string operator()(const PlayerEvent::RecordingIncomplete& e) const {
            return "RecordingIncomplete: " + e.path.string();
        }
        std::string operator()(const PlayerEvent::Lost& e) const { return "Lost: " + e.reason; }
        std::string operator()(const PlayerEvent::Retrying& e) const { return std::format("Retrying {}", e.seconds); }
        std::string operator()(const PlayerEvent::Back& e) const { return std::format("Back {}", e.seconds); }
        std::string operator()(const PlayerEvent::RecordingResumed& e) const {
            return (e.deferred_start ? "RecordingResumed (deferred start): " : "RecordingResumed: ") + e.path.string();
        }
        std::string operator()(const PlayerEvent::AudioOutput& e) const {
            return e.playing ? "AudioOutput on" : "AudioOutput off";
        }
        std::string operator()(const PlayerEvent::RecordingFailed& e) const {
            return (e.deferred_start ? "RecordingFailed (deferred start): " : "RecordingFailed: ") + e.reason;
        }
    };
    return std::visit(Visitor{}, event.value);
}

std::expected<std::unique_ptr<Player>, std::string> Player::create(const std::string& uri, bool udp,
                                                                   EventHandler on_event, PlayerOptions options) {
    stall::Section section("player: create");
    std::unique_ptr<Player> player(new Player());
    player->core_ = std::make_shared<PlayerCore>();
    PlayerCore& core = *player->core_;
    // Whatever fails below, the half-built pipeline goes to NULL and is released with `player`.
    auto pipeline = take_floating(GST_PIPELINE(gst_pipeline_new(nullptr)));
    core.pipeline = pipeline;
    run_streaming_below_main(pipeline.get());

    auto source = make_element("rtspsrc");
    if (!source) return std::unexpected(source.error());
    g_object_set(source->get(), "location", uri.c_str(), "latency", kLatencyMs, nullptr);
    gst_util_set_object_arg(G_OBJECT(source->get()), "protocols", udp ? "udp+tcp" : "tcp");

    std::array<Ref<GstElement>, 3> middle;
    const char* middle_names[] = {"tee", "queue", "decodebin"};
    for (std::size_t i = 0; i < middle.size(); ++i) {
        auto element = make_element(middle_names[i]);
        if (!element) return std::unexpected(element.error());
        middle[i] = std::move(*element);
    }
    auto& [tee, queue, decodebin] = middle;

    // Display chain: one element converts and scales (two on GStreamer before 1.22), then the bounds
    // that follow the picture's size on screen.
    std::vector<Ref<GstElement>> display;
    if (auto both = make_element("videoconvertscale")) {
        display.push_back(std::move(*both));
    } else {
        for (const char* name : {"videoconvert", "videoscale"}) {
            auto element = make_element(name);
            if (!element) return std::unexpected(element.error());
            display.push_back(std::move(*element));
        }
    }
    auto filter = make_element("capsfilter");
    if (!filter) return std::unexpected(filter.error());
    {
        auto caps = CapsRef::adopt(
            gst_caps_new_simple("video/x-raw", "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr));
        g_object_set(filter->get(), "caps", caps.get(), nullptr);
    }
    display.push_back(*filter);
    const Ref<GstElement> convert = display.front();

    auto sink = VideoSink::create();
    if (!sink) return std::unexpected(sink.error());
    player->scaler_ = std::make_shared<DisplayScaler>();
    player->scaler_->filter = WeakRef<GstElement>(filter->get());
    player->paintable_ = Ref<GdkPaintable>::adopt(display_paintable_new(
        sink->paintable(), display_hooks(player->scaler_, std::move(options.frame_drawn), sink->paintable())));
    display.push_back(Ref<GstElement>::retain(sink->element()));
    core.video_sink = std::move(*sink);

    for (GstElement* element : {source->get(), tee.get(), queue.get(), decodebin.get()})
        if (!gst_bin_add(GST_BIN(pipeline.get()), element)) return std::unexpected("Failed to add elements");
    for (auto& element : display)
        if (!gst_bin_add(GST_BIN(pipeline.get()), element.get())) return std::unexpected("Failed to add elements");

    for (std::size_t i = 0; i + 1 < display.size(); ++i)
        if (auto linked = link_static(display[i].get(), display[i + 1].get()); !linked)
            return std::unexpected(linked.error());
    {
        auto convert_sink = static_pad(convert.get(), "sink");
        gst_pad_add_probe(convert_sink.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, on_scaler_caps,
                          new std::shared_ptr<SourceSizeCell>(player->scaler_->source),
                          [](gpointer p) { delete static_cast<std::shared_ptr<SourceSizeCell>*>(p); });
    }
    auto tee_pad = Ref<GstPad>::adopt(gst_element_request_pad_simple(tee.get(), "src_%u"));
    if (!tee_pad) return std::unexpected("tee has no request pad");
    auto queue_sink = static_pad(queue.get(), "sink");
    if (auto linked = link_pads(tee_pad.get(), queue_sink.get()); !linked) return std::unexpected(linked.error());
    if (auto linked = link_static(queue.get(), decodebin.get()); !linked) return std::unexpected(linked.error());

    g_signal_connect_data(
        decodebin.get(), "pad-added", G_CALLBACK(on_decodebin_pad_added), new WeakRef<GstElement>(convert.get()),
        [](gpointer p, GClosure*) { delete static_cast<WeakRef<GstElement>*>(p); }, GConnectFlags{});

    // The audio, apart from the display: its tee feeds the sound output (a pipeline of its own) and
    // recordings.
    if (options.audio) {
        auto audio_tee = make_element("tee");
        if (!audio_tee) return std::unexpected(audio_tee.error());
        core.audio_feed = std::make_shared<AudioFeed>();
        auto feed = make_audio_feed(core.audio_feed);
        if (!feed) return std::unexpected("Failed to create element from factory 'appsink'");
        for (GstElement* element : {audio_tee->get(), feed.get()})
            if (!gst_bin_add(GST_BIN(pipeline.get()), element)) return std::unexpected("Failed to add elements");
        auto feed_pad = Ref<GstPad>::adopt(gst_element_request_pad_simple(audio_tee->get(), "src_%u"));
        if (!feed_pad) return std::unexpected("tee has no request pad");
        auto feed_sink = static_pad(feed.get(), "sink");
        if (auto linked = link_pads(feed_pad.get(), feed_sink.get()); !linked) return std::unexpected(linked.error());
        core.audio_tee = *audio_tee;
        core.audio_muted = options.audio_muted;
        core.make_audio_sink = std::move(options.audio_sink);
    }

    g_signal_connect_data(
        source->get(), "pad-added", G_CALLBACK(on_rtspsrc_pad_added),
        new RtspPadData{core.video_caps, WeakRef<GstElement>(tee.get()), core.audio_caps,
                        core.audio_tee ? WeakRef<GstElement>(core.audio_tee.get()) : WeakRef<GstElement>(),
                        WeakRef<GstElement>(GST_ELEMENT(pipeline.get()))},
        [](gpointer p, GClosure*) { delete static_cast<RtspPadData*>(p); }, GConnectFlags{});

    auto bus = Ref<GstBus>::adopt(gst_pipeline_get_bus(pipeline.get()));
    if (!bus) return std::unexpected("pipeline has no bus");

    core.on_event = std::move(on_event);
    auto* watch_data = new std::weak_ptr<PlayerCore>(player->core_);
    guint watch = gst_bus_add_watch_full(bus.get(), G_PRIORITY_DEFAULT, on_bus_message, watch_data,
                                         [](gpointer p) { delete static_cast<std::weak_ptr<PlayerCore>*>(p); });
    if (watch == 0) {
        delete watch_data;
        return std::unexpected("failed to attach bus watch: Bus already has a watch");
    }
    core.bus = std::move(bus);
    core.tee = tee;

    start_pipeline(player->core_);
    return player;
}

void Player::load_plugins() {
    for (const char* name : {"rtspsrc", "tee", "queue", "decodebin", "videoconvertscale", "capsfilter", "appsink"})
        (void)load_factory(name); // a missing one is reported when a player is made
}

Player::~Player() {
    stop();
    scaler_.reset();
    paintable_.reset();
}

void Player::stop(StopHandler on_stopped) {
    auto core = core_;
    if (!core || core->stopped) {
        if (on_stopped) on_stopped(std::nullopt);
        return;
    }
    stall::Section section("player: stop");
    core->stopped = true;
    if (core->bus) gst_bus_remove_watch(core->bus.get());
    core->bus.reset();
    core->recording_bound.remove();
    heal_stop(*core);
    stop_audio_output(*core);

    auto job = std::make_unique<StopJob>();
    job->pipeline = std::move(core->pipeline);
    job->recording = std::exchange(core->recording->recording, std::nullopt);
    job->on_stopped = std::move(on_stopped);
    job->states = core->states;
    core->tee.reset();
    core->audio_tee.reset();
    core->next_part = {};
    if (core->video_sink) core->video_sink->close();
    ++pending_stops;

    // A recording still attached is ended the normal way and given a bounded time to get its end of
    // stream to the file, so that the muxer writes its duration and index; the main loop goes on.
    if (job->recording && job->pipeline) {
        begin_recording_end(*job->recording);
        job->deadline_us = g_get_monotonic_time() + std::chrono::microseconds(kRecordingFinishBound).count();
        if (!recording_end_reached(*job->recording)) {
            g_timeout_add(20, poll_recording_end, job.release());
            return;
        }
    }
    bring_down(std::move(job));
}

bool Player::is_recording() const { return core_->recording->recording.has_value(); }

bool Player::recording_resume_pending() const { return core_->resume_recording && !core_->stopped; }

void Player::set_audio_muted(bool muted) {
    core_->audio_muted = muted;
    apply_audio_muted(*core_);
}

std::expected<void, std::string> Player::start_recording(const std::filesystem::path& path, NextPart next_part) {
    PlayerCore& core = *core_;
    if (core.recording->recording) return {};
    if (core.stopped) return std::unexpected("player stopped");
    if (core.healing && core.healing->lost) {
        // A branch on a stream that is away would get no frame, and the reconnection would wait for
        // it: the recording starts with the picture, in a file named then.
        core.next_part = next_part ? std::move(next_part) : NextPart([path] { return path; });
        core.resume_recording = true;
        core.deferred_start = true;
        logger()->info("recording of {} starts when the stream is back", core.healing->camera);
        return {};
    }
    if (auto started = start_recording_on(core, path); !started) return started;
    core.next_part = std::move(next_part);
    core.resume_recording = false;
    core.deferred_start = false;
    return {};
}

std::expected<void, std::string> start_recording_on(PlayerCore& core, const std::filesystem::path& path) {
    CapsRef caps;
    {
        std::lock_guard lock(core.video_caps->mutex);
        caps = core.video_caps->caps;
    }
    if (!caps) return std::unexpected("stream not ready yet — start playback first");
    // The camera's audio goes in when it is flowing: a stream announced but silent (a microphone
    // switched off) would have the muxer wait for it.
    CapsRef audio_caps;
    std::optional<AudioSource> audio;
    if (core.audio_tee) {
        {
            std::lock_guard lock(core.audio_caps->mutex);
            audio_caps = core.audio_caps->caps;
        }
        // Flowing: a packet lately, or the stream has just appeared (it does with its first packet).
        const gint64 now = g_get_monotonic_time();
        const gint64 last = std::max(core.audio_feed->last_data_us.load(std::memory_order_relaxed),
                                     core.audio_stream_at_us);
        if (audio_caps && last > 0 && now - last < kAudioQuietBoundUs)
            audio = AudioSource{core.audio_tee.get(), audio_caps.get()};
        else if (audio_caps)
            logger()->info("no audio from the camera lately; recording the video only: {}", path.string());
    }
    auto recording = attach_recording(core.pipeline.get(), core.tee.get(), caps.get(), audio, path);
    if (!recording) return std::unexpected(recording.error());
    logger()->info("recording to {}", path.string());
    core.recording->recording = std::move(*recording);
    return {};
}

void Player::stop_recording() {
    core_->resume_recording = false;
    core_->deferred_start = false;
    if (!core_->recording->recording) core_->next_part = {};
    begin_recording_finish(core_, true);
}

void Player::heal(std::string camera) {
    if (core_->stopped || core_->healing) return;
    heal_start(core_, std::move(camera));
}

void Player::hold_retries(bool hold) {
    if (core_->stopped || !core_->healing) return;
    heal_hold(core_, hold);
}

int Player::stops_in_progress() { return pending_stops; }

bool Player::wait_for_stops(std::chrono::milliseconds bound) {
    const gint64 deadline = g_get_monotonic_time() + std::chrono::microseconds(bound).count();
    // Wakes the loop now and then, so that the deadline is seen without any other source.
    guint tick = g_timeout_add(50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (pending_stops > 0 && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return pending_stops == 0;
}

} // namespace ostrivo
