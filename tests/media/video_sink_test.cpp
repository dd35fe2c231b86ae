// Lifetime of the display sink and of the players around it. No display is needed (the paintable's
// textures are plain memory), so these also run in the AddressSanitizer build.

#include "media_test.h"

#include "media/player_gst.h"
#include "media/video_sink.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace ostrivo::test {
namespace {

class LifetimeEnvironment : public testing::Environment {
public:
    void SetUp() override {
        gst_init(nullptr, nullptr);
        start_element_census();
    }
};

[[maybe_unused]] testing::Environment* const kEnvironment =
    testing::AddGlobalTestEnvironment(new LifetimeEnvironment);

// appsrc ! the sink, fed by the test with BGRA frames whose every byte in row r is (fill + r) % 256,
// so that a frame read with another frame's stride shows wrong rows. Counts the frames still alive.
class Feed {
public:
    explicit Feed(GstElement* sink) {
        pipeline_ = take_floating(GST_PIPELINE(gst_pipeline_new(nullptr)));
        auto src = make_element("appsrc");
        EXPECT_TRUE(src.has_value());
        src_ = *src;
        g_object_set(src_.get(), "format", GST_FORMAT_TIME, nullptr);
        gst_bin_add_many(GST_BIN(pipeline_.get()), src_.get(), sink, nullptr);
        EXPECT_TRUE(gst_element_link(src_.get(), sink));
        gst_element_set_state(GST_ELEMENT(pipeline_.get()), GST_STATE_PLAYING);
    }
    ~Feed() { stop(); }

    void push(int width, int height, int fill) {
        if (width != width_ || height != height_) {
            auto caps = CapsRef::adopt(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRA", "width",
                                                           G_TYPE_INT, width, "height", G_TYPE_INT, height,
                                                           "framerate", GST_TYPE_FRACTION, 0, 1, nullptr));
            g_object_set(src_.get(), "caps", caps.get(), nullptr);
            width_ = width;
            height_ = height;
        }
        const gsize stride = static_cast<gsize>(width) * 4;
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, stride * static_cast<gsize>(height), nullptr);
        GstMapInfo map;
        gst_buffer_map(buffer, &map, GST_MAP_WRITE);
        for (int row = 0; row < height; ++row)
            std::memset(map.data + stride * static_cast<gsize>(row), (fill + row) % 256, stride);
        gst_buffer_unmap(buffer, &map);
        alive_->fetch_add(1);
        // The count is shared with each frame: a texture may release one after the feed is gone.
        gst_mini_object_weak_ref(
            GST_MINI_OBJECT(buffer),
            [](gpointer p, GstMiniObject*) {
                auto* alive = static_cast<std::shared_ptr<std::atomic<int>>*>(p);
                (*alive)->fetch_sub(1);
                delete alive;
            },
            new std::shared_ptr<std::atomic<int>>(alive_));
        EXPECT_EQ(gst_app_src_push_buffer(GST_APP_SRC(src_.get()), buffer), GST_FLOW_OK);
    }

    // Frames pushed and not yet released by anyone.
    int alive() const { return alive_->load(); }
    // Waits, without running the main loop, until `n` frames are alive.
    bool settles_at(int n) const {
        for (int i = 0; i < 500 && alive() != n; ++i) std::this_thread::sleep_for(10ms);
        return alive() == n;
    }

    // NULL on another thread, as the player does it; the pipeline is released there.
    void stop() {
        if (!pipeline_) return;
        std::thread([pipeline = std::move(pipeline_)] {
            gst_element_set_state(GST_ELEMENT(pipeline.get()), GST_STATE_NULL);
        }).join();
        src_.reset();
    }

private:
    Ref<GstPipeline> pipeline_;
    Ref<GstElement> src_;
    int width_ = 0, height_ = 0;
    std::shared_ptr<std::atomic<int>> alive_ = std::make_shared<std::atomic<int>>(0);
};

struct Shown {
    int width = 0, height = 0;
    std::vector<int> rows; // the first byte of each row, -1 without a frame
};

Shown shown(GdkPaintable* paintable) {
    auto image = Ref<GdkPaintable>::adopt(gdk_paintable_get_current_image(paintable));
    Shown s;
    if (!GDK_IS_TEXTURE(image.get())) return s;
    GdkTexture* texture = GDK_TEXTURE(image.get());
    s.width = gdk_texture_get_width(texture);
    s.height = gdk_texture_get_height(texture);
    const gsize stride = static_cast<gsize>(s.width) * 4;
    std::vector<guchar> pixels(stride * static_cast<gsize>(s.height));
    gdk_texture_download(texture, pixels.data(), stride);
    for (int row = 0; row < s.height; ++row) s.rows.push_back(pixels[stride * static_cast<gsize>(row)]);
    return s;
}

std::vector<int> rows_of(int height, int fill) {
    std::vector<int> rows;
    for (int row = 0; row < height; ++row) rows.push_back((fill + row) % 256);
    return rows;
}

struct Signals {
    int contents = 0, size = 0;
    explicit Signals(GdkPaintable* paintable) {
        g_signal_connect_swapped(paintable, "invalidate-contents", G_CALLBACK(+[](Signals* s) { ++s->contents; }), this);
        g_signal_connect_swapped(paintable, "invalidate-size", G_CALLBACK(+[](Signals* s) { ++s->size; }), this);
    }
};

VideoSink new_sink() {
    auto sink = VideoSink::create();
    EXPECT_TRUE(sink.has_value()) << sink.error();
    return std::move(*sink);
}

// Frames that come faster than the main loop shows them must not pile up for it: the newest wins,
// older ones go back at once, and the main loop is asked once.
TEST(VideoSink, HoldsOnlyTheShownAndTheNextFrame) {
    VideoSink sink = new_sink();
    Signals signals(sink.paintable());
    Feed feed(sink.element());
    for (int i = 0; i < 10; ++i) feed.push(32, 8, i * 10);
    EXPECT_TRUE(feed.settles_at(1)) << feed.alive() << " frames held before the main loop ran";
    ASSERT_TRUE(pump_until([&] { return signals.contents > 0; }, 5s));
    pump_for(50ms);
    EXPECT_EQ(signals.contents, 1);
    EXPECT_EQ(shown(sink.paintable()).rows, rows_of(8, 90)) << "the newest frame is shown";

    feed.push(32, 8, 100);
    EXPECT_TRUE(feed.settles_at(2)) << "the one shown and the next";
    ASSERT_TRUE(pump_until([&] { return signals.contents == 2; }, 5s));
    EXPECT_TRUE(feed.settles_at(1)) << "the frame replaced on screen goes back";
    EXPECT_EQ(shown(sink.paintable()).rows, rows_of(8, 100));
}

// After close (the player stopped) a frame still in the pipeline must neither reach the paintable
// nor be held; the paintable keeps its last picture, which stays readable after the pipeline is gone,
// and the frame is released with the paintable.
TEST(VideoSink, FramesAfterCloseAreDroppedAndTheLastOneOutlivesThePipeline) {
    Ref<GdkPaintable> paintable;
    std::unique_ptr<Feed> feed;
    int contents = 0;
    {
        VideoSink sink = new_sink();
        paintable = Ref<GdkPaintable>::retain(sink.paintable());
        Signals signals(paintable.get());
        feed = std::make_unique<Feed>(sink.element());
        feed->push(16, 4, 7);
        ASSERT_TRUE(pump_until([&] { return signals.contents == 1; }, 5s));
        feed->push(16, 4, 8);
        ASSERT_TRUE(feed->settles_at(2));
        sink.close();
        for (int i = 0; i < 5; ++i) feed->push(16, 4, 50 + i);
        // The shown one, and the last the appsink handed over (it keeps that one until the next).
        EXPECT_TRUE(feed->settles_at(2)) << "frames after close are released";
        pump_for(100ms);
        contents = signals.contents;
        g_signal_handlers_disconnect_by_data(paintable.get(), &signals);
    }
    EXPECT_EQ(contents, 1) << "no frame after close reached the paintable";
    feed->stop();
    EXPECT_TRUE(all_finalized({"GstPipeline", "GstAppSink", "GstAppSrc"}));
    EXPECT_TRUE(feed->settles_at(1)) << "once the pipeline is down only the picture shown is held";
    EXPECT_EQ(shown(paintable.get()).rows, rows_of(4, 7)) << "the last picture outlives its pipeline";
    paintable.reset();
    EXPECT_TRUE(feed->settles_at(0)) << "the shown frame goes with the paintable";
}

// The pipeline may outlive the paintable (a view closed while its player stops): frames then find
// no paintable and are released.
TEST(VideoSink, FramesAfterThePaintableIsGoneAreReleased) {
    auto sink = std::make_unique<VideoSink>(new_sink());
    auto element = Ref<GstElement>::retain(sink->element());
    Feed feed(element.get());
    feed.push(16, 4, 1);
    ASSERT_TRUE(pump_until([&] { return has_frame(sink->paintable()); }, 5s));
    sink.reset();
    for (int i = 0; i < 3; ++i) feed.push(16, 4, i);
    pump_for(100ms);
    EXPECT_TRUE(feed.settles_at(1)) << "only the last the appsink handed over";
    feed.stop();
    EXPECT_TRUE(feed.settles_at(0));
}

// A size change while playing (new caps): the intrinsic size follows, and each frame is read with its
// own stride, not the previous caps'.
TEST(VideoSink, SizeChangeWhilePlaying) {
    VideoSink sink = new_sink();
    Signals signals(sink.paintable());
    Feed feed(sink.element());
    const std::pair<int, int> sizes[] = {{64, 48}, {32, 16}, {100, 10}, {64, 48}};
    int fill = 0;
    for (auto [w, h] : sizes) {
        const int sizes_before = signals.size;
        feed.push(w, h, ++fill);
        ASSERT_TRUE(pump_until([&] { return shown(sink.paintable()).rows == rows_of(h, fill); }, 5s))
            << w << "x" << h << ": rows " << testing::PrintToString(shown(sink.paintable()).rows);
        EXPECT_EQ(gdk_paintable_get_intrinsic_width(sink.paintable()), w);
        EXPECT_EQ(gdk_paintable_get_intrinsic_height(sink.paintable()), h);
        EXPECT_EQ(signals.size, sizes_before + 1) << w << "x" << h;
    }
}

class PlayerLifetime : public testing::Test {
protected:
    void TearDown() override {
        EXPECT_TRUE(pump_until([] { return Player::stops_in_progress() == 0; }, 20s));
        EXPECT_TRUE(all_finalized({"GstPipeline", "GstRTSPSrc", "GstAppSink"}, 10s));
    }
    RtspServer server_{RtspServerOptions{.width = 64, .height = 48, .fps = 10, .mounts = {rtsp_mount::h264}}};
};

// A stop at any moment of the start (connecting, caps negotiation, the first frames) must bring the
// pipeline down cleanly and report nothing afterwards.
TEST_F(PlayerLifetime, StopDuringNegotiation) {
    for (int delay_ms : {0, 1, 3, 10, 30, 60, 100, 200, 400}) {
        auto log = std::make_shared<EventLog>();
        auto player = Player::create(server_.url(rtsp_mount::h264), false, log->handler(log));
        ASSERT_TRUE(player.has_value()) << player.error();
        pump_for(std::chrono::milliseconds(delay_ms));
        const auto before = log->events.size();
        (*player)->stop();
        player->reset();
        pump_for(20ms);
        EXPECT_EQ(log->events.size(), before) << delay_ms << " ms: " << log->text();
        EXPECT_EQ(log->count<PlayerEvent::Error>(), 0) << delay_ms << " ms: " << log->text();
    }
}

// Many players started and stopped together, some while still connecting, some playing.
TEST_F(PlayerLifetime, SixtyFourPlayersStartAndStopInALoop) {
    constexpr int kPlayers = 64;
    for (int round = 0; round < 3; ++round) {
        auto log = std::make_shared<EventLog>();
        std::vector<std::unique_ptr<Player>> players;
        for (int i = 0; i < kPlayers; ++i) {
            auto player = Player::create(server_.url(rtsp_mount::h264), false, log->handler(log));
            ASSERT_TRUE(player.has_value()) << player.error();
            players.push_back(std::move(*player));
        }
        // Round 0 stops them at once, round 1 once some play, round 2 once all have shown a frame.
        if (round == 1) pump_until([&] { return log->count<PlayerEvent::Playing>() > 0; }, 30s);
        if (round == 2) {
            EXPECT_TRUE(pump_until(
                [&] { return std::ranges::all_of(players, [](auto& p) { return has_frame(p->paintable()); }); }, 60s))
                << log->text();
        }
        for (auto& p : players) p->stop();
        players.clear();
        EXPECT_EQ(log->count<PlayerEvent::Error>(), 0) << "round " << round << ": " << log->text();
        ASSERT_TRUE(pump_until([] { return Player::stops_in_progress() == 0; }, 30s)) << "round " << round;
    }
}

} // namespace
} // namespace ostrivo::test
