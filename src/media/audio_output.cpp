#include "media/audio_output.h"

#include "base/background.h"
#include "media/player_core.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

#include <cstring>
#include <string>

namespace ostrivo {

namespace {

using SampleRef = Ref<GstSample, MiniObjectRefTraits<GstSample>>;
using WeakCore = std::weak_ptr<PlayerCore>;

// The sound output plays each packet this long after its running time, as the player's sinks do
// with the picture (the jitter buffer's latency), so that both keep in step.
constexpr GstClockTime kOutputLatency = 200 * GST_MSECOND;

// On the camera stream's thread: the packet goes to the sound output in the player's running time.
// Always OK: whatever the sound output does is not the stream's concern.
GstFlowReturn on_feed_sample(GstAppSink* sink, gpointer data) {
    AudioFeed& feed = **static_cast<std::shared_ptr<AudioFeed>*>(data);
    auto sample = SampleRef::adopt(gst_app_sink_pull_sample(sink));
    if (!sample) return GST_FLOW_OK;
    feed.last_data_us.store(g_get_monotonic_time(), std::memory_order_relaxed);
    Ref<GstElement> source;
    {
        std::lock_guard lock(feed.mutex);
        source = feed.source;
    }
    if (!source) return GST_FLOW_OK;
    GstBuffer* buffer = gst_sample_get_buffer(sample.get());
    const GstSegment* segment = gst_sample_get_segment(sample.get());
    if (!buffer || !segment || segment->format != GST_FORMAT_TIME || !GST_BUFFER_PTS_IS_VALID(buffer))
        return GST_FLOW_OK;
    const guint64 running = gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
    if (running == GST_CLOCK_TIME_NONE) return GST_FLOW_OK;
    auto* appsrc = GST_APP_SRC(source.get());
    if (GstCaps* caps = gst_sample_get_caps(sample.get())) {
        auto current = CapsRef::adopt(gst_app_src_get_caps(appsrc));
        if (!current || !gst_caps_is_equal(current.get(), caps)) gst_app_src_set_caps(appsrc, caps);
    }
    // Shares the packet's memory; only the time stamps are the sound output's own.
    GstBuffer* copy = gst_buffer_copy(buffer);
    GST_BUFFER_PTS(copy) = running;
    GST_BUFFER_DTS(copy) = GST_CLOCK_TIME_NONE;
    gst_app_src_push_buffer(appsrc, copy); // a full or stopped source drops it
    return GST_FLOW_OK;
}

// decodebin "pad-added", on the sound output's thread: the decoded audio goes to audioconvert.
void on_decoded_pad(GstElement*, GstPad* pad, gpointer data) {
    auto convert = static_cast<WeakRef<GstElement>*>(data)->lock();
    if (!convert) return;
    auto sink = static_pad(convert.get(), "sink");
    if (!gst_pad_is_linked(sink.get())) gst_pad_link(pad, sink.get());
}

// autoaudiosink without a device to open falls back to a fake sink that plays into nothing.
bool plays_into_nothing(GstElement* sink) {
    if (!GST_IS_BIN(sink)) return false;
    bool fake = false;
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(sink));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* factory = gst_element_get_factory(element);
        if (factory && std::strcmp(GST_OBJECT_NAME(factory), "fakesink") == 0) fake = true;
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return fake;
}

std::string camera_of(const PlayerCore& core) { return core.healing ? core.healing->camera : std::string("camera"); }

// Once per player at info level (the one line a machine without sound gets), then at debug level.
void note_audio_off(PlayerCore& core, const std::string& why) {
    if (core.audio_off_logged) {
        media_logger()->debug("live audio of {} off: {}", camera_of(core), why);
        return;
    }
    core.audio_off_logged = true;
    media_logger()->info("live audio of {} off: {}", camera_of(core), why);
}

// The sound output's bus, on the main thread: an error ends the sound output only.
gboolean on_sound_bus_message(GstBus*, GstMessage* message, gpointer data) {
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR) return G_SOURCE_CONTINUE;
    auto core = static_cast<WeakCore*>(data)->lock();
    if (!core || core->stopped || !core->audio_output) return G_SOURCE_CONTINUE;
    if (GST_MESSAGE_SRC(message) && !gst_object_has_as_ancestor(GST_MESSAGE_SRC(message),
                                                                GST_OBJECT(core->audio_output->pipeline.get())))
        return G_SOURCE_CONTINUE;
    GError* raw = nullptr;
    gst_message_parse_error(message, &raw, nullptr);
    GErrorPtr error{raw};
    note_audio_off(*core, error && error->message ? error->message : "error");
    stop_audio_output(*core);
    return G_SOURCE_CONTINUE;
}

} // namespace

Ref<GstElement> make_audio_feed(const std::shared_ptr<AudioFeed>& feed) {
    auto made = make_element("appsink");
    if (!made) return {};
    GstElement* sink = made->get();
    // Not a sink the pipeline waits for: no clock sync, no preroll, nothing kept.
    g_object_set(sink, "sync", FALSE, "async", FALSE, "enable-last-sample", FALSE, "max-buffers", 1u, "drop", TRUE,
                 "qos", FALSE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = on_feed_sample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new std::shared_ptr<AudioFeed>(feed),
                               [](gpointer p) { delete static_cast<std::shared_ptr<AudioFeed>*>(p); });
    return *made;
}

void start_audio_output(const std::shared_ptr<PlayerCore>& core) {
    if (core->stopped || core->audio_output || !core->audio_feed || !core->pipeline || core->no_sound_device) return;
    {
        std::lock_guard lock(core->audio_caps->mutex);
        if (!core->audio_caps->caps) return;
    }
    // Runs on the player's clock, which it has only once it plays; the next Playing tries again.
    auto clock = Ref<GstClock>::adopt(gst_element_get_clock(GST_ELEMENT(core->pipeline.get())));
    if (!clock) return;

    auto output = std::make_unique<SoundOutput>();
    output->pipeline = take_floating(GST_PIPELINE(gst_pipeline_new(nullptr)));
    std::vector<Ref<GstElement>> chain;
    for (const char* name : {"appsrc", "decodebin", "audioconvert", "audioresample", "volume"}) {
        auto element = make_element(name);
        if (!element) {
            note_audio_off(*core, element.error());
            return;
        }
        chain.push_back(std::move(*element));
    }
    Ref<GstElement> sink;
    if (core->make_audio_sink) {
        if (GstElement* made = core->make_audio_sink()) sink = take_floating(made);
    } else if (auto made = make_element("autoaudiosink")) {
        sink = std::move(*made);
    }
    if (!sink) {
        note_audio_off(*core, "no audio sink");
        return;
    }
    output->source = chain[0];
    output->volume = chain[4];
    g_object_set(output->source.get(), "format", GST_FORMAT_TIME, "is-live", TRUE, "do-timestamp", FALSE, nullptr);
    // A sound output that falls behind loses its oldest packets rather than growing.
    gst_util_set_object_arg(G_OBJECT(output->source.get()), "leaky-type", "downstream");
    g_object_set(output->volume.get(), "mute", core->audio_muted, nullptr);
    chain.push_back(sink);

    GstBin* bin = GST_BIN(output->pipeline.get());
    for (auto& element : chain) gst_bin_add(bin, element.get());
    bool linked = link_static(chain[0].get(), chain[1].get()).has_value();
    for (std::size_t i = 2; i + 1 < chain.size(); ++i)
        linked = linked && link_static(chain[i].get(), chain[i + 1].get()).has_value();
    if (!linked) {
        note_audio_off(*core, "the sound output cannot be linked");
        return;
    }
    g_signal_connect_data(
        chain[1].get(), "pad-added", G_CALLBACK(on_decoded_pad), new WeakRef<GstElement>(chain[2].get()),
        [](gpointer p, GClosure*) { delete static_cast<WeakRef<GstElement>*>(p); }, GConnectFlags{});

    gst_pipeline_use_clock(output->pipeline.get(), clock.get());
    gst_element_set_start_time(GST_ELEMENT(output->pipeline.get()), GST_CLOCK_TIME_NONE);
    gst_element_set_base_time(GST_ELEMENT(output->pipeline.get()),
                              gst_element_get_base_time(GST_ELEMENT(core->pipeline.get())));
    gst_pipeline_set_latency(output->pipeline.get(), kOutputLatency);

    output->bus = Ref<GstBus>::adopt(gst_pipeline_get_bus(output->pipeline.get()));
    gst_bus_add_watch_full(output->bus.get(), G_PRIORITY_DEFAULT, on_sound_bus_message, new WeakCore(core),
                           [](gpointer p) { delete static_cast<WeakCore*>(p); });
    GstPipeline* started = output->pipeline.get();
    core->audio_output = std::move(output);

    // Opening the device can take a while (a sound server that answers slowly): on a worker.
    run_in_background(
        [pipeline = Ref<GstPipeline>::retain(started), sink]() -> std::string {
            if (gst_element_set_state(GST_ELEMENT(pipeline.get()), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
                return "the sound device cannot be opened";
            if (plays_into_nothing(sink.get())) return "no sound device";
            return {};
        },
        [weak = WeakCore(core), started](std::string problem) {
            auto alive = weak.lock();
            // Stopped meanwhile, or replaced by a later connection's output.
            if (!alive || alive->stopped || !alive->audio_output || alive->audio_output->pipeline.get() != started)
                return;
            if (!problem.empty()) {
                note_audio_off(*alive, problem);
                // Not tried again at each reconnection: every try has the sound libraries complain.
                alive->no_sound_device = true;
                stop_audio_output(*alive);
                return;
            }
            alive->audio_output->playing = true;
            {
                std::lock_guard lock(alive->audio_feed->mutex);
                alive->audio_feed->source = alive->audio_output->source;
            }
            media_logger()->debug("live audio of {} on", camera_of(*alive));
            emit(*alive, PlayerEvent{PlayerEvent::AudioOutput{true}});
        });
}

void stop_audio_output(PlayerCore& core) {
    std::unique_ptr<SoundOutput> output = std::move(core.audio_output);
    if (!output) return;
    if (core.audio_feed) {
        std::lock_guard lock(core.audio_feed->mutex);
        core.audio_feed->source.reset();
    }
    if (output->bus) gst_bus_remove_watch(output->bus.get());
    const bool was_playing = output->playing;
    run_in_background(
        [pipeline = std::move(output->pipeline)]() mutable {
            gst_element_set_state(GST_ELEMENT(pipeline.get()), GST_STATE_NULL);
            pipeline.reset();
        },
        [] {});
    if (was_playing) emit(core, PlayerEvent{PlayerEvent::AudioOutput{false}});
}

void apply_audio_muted(PlayerCore& core) {
    if (core.audio_output) g_object_set(core.audio_output->volume.get(), "mute", core.audio_muted, nullptr);
}

} // namespace ostrivo
