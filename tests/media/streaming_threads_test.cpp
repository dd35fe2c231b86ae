#include "media/player_gst.h"
#include "media/streaming_threads.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace ostrivo {
namespace {

int own_nice() { return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); }

// The niceness of the thread that runs videotestsrc's task, and of a thread that one starts, in a
// videotestsrc ! fakesink pipeline brought to PLAYING for a few buffers.
struct Seen {
    std::atomic<int> streaming{-100};
    std::atomic<int> spawned{-100};
};

struct Nice {
    int streaming = 0, spawned = 0;
};

Nice run_pipeline(bool lowered) {
    auto pipeline = take_floating(GST_PIPELINE(gst_pipeline_new(nullptr)));
    if (lowered) run_streaming_below_main(pipeline.get());
    auto src = make_element("videotestsrc");
    auto sink = make_element("fakesink");
    EXPECT_TRUE(src && sink);
    g_object_set(src->get(), "num-buffers", 3, nullptr);
    gst_bin_add_many(GST_BIN(pipeline.get()), src->get(), sink->get(), nullptr);
    EXPECT_TRUE(gst_element_link(src->get(), sink->get()));
    Seen seen;
    auto pad = static_pad(sink->get(), "sink");
    gst_pad_add_probe(
        pad.get(), GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo*, gpointer data) {
            auto* s = static_cast<Seen*>(data);
            s->streaming = own_nice();
            std::thread([s] { s->spawned = own_nice(); }).join();
            return GST_PAD_PROBE_OK;
        },
        &seen, nullptr);
    gst_element_set_state(GST_ELEMENT(pipeline.get()), GST_STATE_PLAYING);
    auto bus = Ref<GstBus>::adopt(gst_pipeline_get_bus(pipeline.get()));
    auto done = Ref<GstMessage, MiniObjectRefTraits<GstMessage>>::adopt(gst_bus_timed_pop_filtered(
        bus.get(), 10 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    EXPECT_TRUE(done && GST_MESSAGE_TYPE(done.get()) == GST_MESSAGE_EOS);
    gst_element_set_state(GST_ELEMENT(pipeline.get()), GST_STATE_NULL);
    return {seen.streaming.load(), seen.spawned.load()};
}

// A live view's streaming threads, and the decoder workers they start, must run below the main
// thread, which keeps its priority; a pipeline not lowered (the sound output's) must not get one of
// the lowered threads afterwards.
TEST(StreamingThreads, RunBelowTheMainThreadAndNoOtherPipelineInherits) {
    gst_init(nullptr, nullptr);
    const int main_nice = own_nice();
    for (int round = 0; round < 2; ++round) {
        Nice lowered = run_pipeline(true);
        EXPECT_EQ(lowered.streaming, std::max(main_nice, kStreamingNice));
        EXPECT_EQ(lowered.spawned, lowered.streaming);
        Nice plain = run_pipeline(false);
        EXPECT_EQ(plain.streaming, main_nice);
    }
    EXPECT_EQ(own_nice(), main_nice);
}

} // namespace
} // namespace ostrivo
