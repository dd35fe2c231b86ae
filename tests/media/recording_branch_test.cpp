// The recording branch against a live pipeline of the test's own (no camera, no display), so that
// the pipeline's own state changes can be made to fall where a reconnection or GStreamer's state
// machinery puts them. Runs with G_DEBUG=fatal-criticals: an element freed before NULL aborts.

#include "media_test.h"
#include "mkv_inspect.h"
#include "support/temp_dir.h"

#include "media/player_gst.h"
#include "media/recording.h"

#include <gst/gst.h>

#include <cstring>
#include <thread>

namespace ostrivo::test {
namespace {

// Polls without a main loop: the branch reports through its shared state, not the bus.
bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds deadline = 10s) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A camera's RTP H.264 into a tee, as the player has it, with a display stand-in on the tee.
class LivePipeline {
public:
    LivePipeline() {
        GError* raw = nullptr;
        GstElement* made = gst_parse_launch(
            "videotestsrc is-live=true ! video/x-raw,width=160,height=120,framerate=30/1 ! "
            "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=10 ! "
            "rtph264pay config-interval=-1 pt=96 ! tee name=t ! queue ! fakesink async=false",
            &raw);
        GErrorPtr error{raw};
        EXPECT_TRUE(made && !error) << (error ? error->message : "no pipeline");
        if (!made) return;
        pipeline_ = take_floating(GST_PIPELINE(made));
        tee_ = Ref<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(made), "t"));
        bus_ = Ref<GstBus>::adopt(gst_pipeline_get_bus(pipeline_.get()));
        gst_element_set_state(made, GST_STATE_PLAYING);
        auto tee_sink = static_pad(tee_.get(), "sink");
        EXPECT_TRUE(wait_until([&] {
            caps_ = CapsRef::adopt(gst_pad_get_current_caps(tee_sink.get()));
            return static_cast<bool>(caps_);
        }));
    }
    ~LivePipeline() {
        if (pipeline_) gst_element_set_state(GST_ELEMENT(pipeline_.get()), GST_STATE_NULL);
    }

    GstPipeline* pipeline() const { return pipeline_.get(); }
    GstElement* element() const { return GST_ELEMENT(pipeline_.get()); }
    GstElement* tee() const { return tee_.get(); }
    GstCaps* caps() const { return caps_.get(); }

    // The pipeline's own messages of a type since the last call (the bus is drained of it).
    std::vector<MessageRef> take(GstMessageType type) {
        std::vector<MessageRef> out;
        while (GstMessage* m = gst_bus_pop_filtered(bus_.get(), type))
            out.push_back(MessageRef::adopt(m));
        return out;
    }

private:
    Ref<GstPipeline> pipeline_;
    Ref<GstElement> tee_;
    Ref<GstBus> bus_;
    CapsRef caps_;
};

// The muxer's state each time it gained a pad, seen from the pipeline's "element-added".
struct MuxWatch {
    std::vector<GstState> states_at_pad_added;

    static void on_pad_added(GstElement* mux, GstPad*, gpointer self) {
        static_cast<MuxWatch*>(self)->states_at_pad_added.push_back(GST_STATE(mux));
    }
    static void on_element_added(GstBin*, GstElement* element, gpointer self) {
        if (std::strcmp(G_OBJECT_TYPE_NAME(element), "GstMatroskaMux") == 0)
            g_signal_connect(element, "pad-added", G_CALLBACK(on_pad_added), self);
    }
};

bool file_has_data(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::file_size(path, ec) > 16384 && !ec;
}

// Catches a muxer whose own streaming thread already runs while its pads are requested and linked
// (matroskamux crashed on that thread now and then), and a live pipeline that loses its state when
// the branch joins (the pipeline's own thread then sets every element again, the branch's included,
// while the branch is still being built).
TEST(RecordingBranch, JoinsWithoutRunningHalfBuilt) {
    LivePipeline live;
    ASSERT_TRUE(live.caps());
    TempDir dir;
    MuxWatch watch;
    gulong added = g_signal_connect(live.element(), "element-added", G_CALLBACK(MuxWatch::on_element_added), &watch);
    live.take(GST_MESSAGE_STATE_CHANGED);

    auto path = dir.path() / "joined.mkv";
    auto recording = attach_recording(live.pipeline(), live.tee(), live.caps(), std::nullopt, path);
    g_signal_handler_disconnect(live.element(), added);
    ASSERT_TRUE(recording.has_value()) << recording.error();
    ASSERT_TRUE(wait_until([&] { return file_has_data(path); }));

    ASSERT_EQ(watch.states_at_pad_added.size(), 1u);
    EXPECT_EQ(watch.states_at_pad_added[0], GST_STATE_NULL) << "the muxer ran before its pad was linked";
    for (auto& message : live.take(GST_MESSAGE_STATE_CHANGED)) {
        if (GST_MESSAGE_SRC(message.get()) != GST_OBJECT(live.element())) continue;
        GstState old_state, new_state, pending;
        gst_message_parse_state_changed(message.get(), &old_state, &new_state, &pending);
        ADD_FAILURE() << "the pipeline went from " << gst_element_state_get_name(old_state) << " to "
                      << gst_element_state_get_name(new_state) << " (pending "
                      << gst_element_state_get_name(pending) << ") when the branch joined";
    }

    begin_recording_end(*recording);
    ASSERT_TRUE(wait_until([&] { return recording_end_reached(*recording); }));
    close_recording_branch(live.pipeline(), *recording);
    auto mkv = inspect_mkv(path);
    ASSERT_TRUE(mkv);
    EXPECT_GT(mkv->cue_points, 0);
}

// Catches a file that cannot be opened reaching the pipeline's bus as an error (the player took it
// for the stream failing, and a healing view reconnected), and a refused branch left behind.
TEST(RecordingBranch, UnwritableFileIsNoErrorOfTheStream) {
    LivePipeline live;
    ASSERT_TRUE(live.caps());
    TempDir dir;
    auto refused = attach_recording(live.pipeline(), live.tee(), live.caps(), std::nullopt,
                                    dir.path() / "missing-folder" / "x.mkv");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Failed to sync state with parent");
    for (auto& message : live.take(GST_MESSAGE_ERROR)) {
        GError* raw = nullptr;
        gst_message_parse_error(message.get(), &raw, nullptr);
        GErrorPtr error{raw};
        ADD_FAILURE() << "error on the stream's bus: " << (error ? error->message : "?");
    }
    GstState state = GST_STATE_VOID_PENDING;
    EXPECT_EQ(gst_element_get_state(live.element(), &state, nullptr, 0), GST_STATE_CHANGE_SUCCESS);
    EXPECT_EQ(state, GST_STATE_PLAYING);
    EXPECT_TRUE(all_finalized({"GstMatroskaMux", "GstFileSink"}));
}

// Catches a finished file truncated when the pipeline goes down and up again (a reconnection, on
// the player's state lane) before the worker that closes the branch has taken it out: the
// pipeline's state change reached the branch and reopened its file.
TEST(RecordingBranch, PipelineRestartBeforeTheCloseKeepsTheFile) {
    LivePipeline live;
    ASSERT_TRUE(live.caps());
    TempDir dir;
    auto path = dir.path() / "kept.mkv";
    auto recording = attach_recording(live.pipeline(), live.tee(), live.caps(), std::nullopt, path);
    ASSERT_TRUE(recording.has_value()) << recording.error();
    ASSERT_TRUE(wait_until([&] { return file_has_data(path); }));
    begin_recording_end(*recording);
    ASSERT_TRUE(wait_until([&] { return recording_end_reached(*recording); }));

    gst_element_set_state(live.element(), GST_STATE_NULL);
    gst_element_set_state(live.element(), GST_STATE_PLAYING);
    close_recording_branch(live.pipeline(), *recording);
    *recording = Recording{};
    EXPECT_TRUE(all_finalized({"GstMatroskaMux", "GstFileSink"}));

    auto mkv = inspect_mkv(path);
    ASSERT_TRUE(mkv) << path << " is no longer a Matroska file";
    EXPECT_TRUE(mkv->duration_seconds.has_value());
    EXPECT_GT(mkv->cue_points, 0);
}

} // namespace
} // namespace ostrivo::test
