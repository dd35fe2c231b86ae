#include "media_test.h"

#include <gio/gio.h>
#include <gst/gst.h>
#include <gtk/gtk.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ostrivo::test {
namespace {

class PlayerTest : public testing::Test {
protected:
    void SetUp() override { server_ = std::make_unique<RtspServer>(); }
    void TearDown() override {
        EXPECT_TRUE(pump_until([] { return Player::stops_in_progress() == 0; }, 10s));
        server_.reset();
    }

    std::unique_ptr<Player> play(const std::string& uri, bool udp = false) {
        auto player = Player::create(uri, udp, log_->handler(log_));
        EXPECT_TRUE(player.has_value()) << player.error();
        return player ? std::move(*player) : nullptr;
    }

    bool wait_for_frame(Player& player, std::chrono::milliseconds deadline = 15s) {
        return pump_until([&] { return log_->count<PlayerEvent::Playing>() > 0 && has_frame(player.paintable()); },
                          deadline);
    }

    std::unique_ptr<RtspServer> server_;
    std::shared_ptr<EventLog> log_ = std::make_shared<EventLog>();
};

// A loopback port nobody listens on.
std::uint16_t closed_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

// The camera's picture must reach the paintable at its own size over either transport.
class PlayerTransport : public PlayerTest, public testing::WithParamInterface<bool> {};

TEST_P(PlayerTransport, ShowsH264Frames) {
    auto player = play(server_->url(rtsp_mount::h264), GetParam());
    ASSERT_TRUE(player);
    ASSERT_TRUE(wait_for_frame(*player)) << log_->text();
    EXPECT_EQ(gdk_paintable_get_intrinsic_width(player->paintable()), server_->options().width);
    EXPECT_EQ(gdk_paintable_get_intrinsic_height(player->paintable()), server_->options().height);
    EXPECT_EQ(log_->count<PlayerEvent::Error>(), 0) << log_->text();
}

INSTANTIATE_TEST_SUITE_P(Transports, PlayerTransport, testing::Values(false, true),
                         [](const auto& p) { return p.param ? std::string("Udp") : std::string("Tcp"); });

// The frames are scaled in the pipeline to the size they are drawn at, keeping the picture's
// proportions and never enlarging it, while the paintable keeps reporting the camera's size. They
// come in the layout GTK draws without converting each pixel (premultiplied BGRA), not in an
// alpha-less one the converter would rather pick.
TEST_F(PlayerTest, FramesFollowTheDrawnSize) {
    auto player = play(server_->url(rtsp_mount::h264));
    ASSERT_TRUE(player);
    ASSERT_TRUE(wait_for_frame(*player)) << log_->text();
    const int width = server_->options().width, height = server_->options().height;
    GdkPaintable* paintable = player->paintable();
    auto frame_size = [&] {
        auto image = Ref<GdkPaintable>::adopt(gdk_paintable_get_current_image(paintable));
        return std::pair{gdk_paintable_get_intrinsic_width(image.get()), gdk_paintable_get_intrinsic_height(image.get())};
    };
    auto draw_until = [&](double w, double h, std::pair<int, int> wanted) {
        return pump_until(
            [&] {
                auto snapshot = Ref<GtkSnapshot>::adopt(gtk_snapshot_new());
                gdk_paintable_snapshot(paintable, GDK_SNAPSHOT(snapshot.get()), w, h);
                auto node = gtk_snapshot_free_to_node(GTK_SNAPSHOT(snapshot.release()));
                if (node) gsk_render_node_unref(node);
                return frame_size() == wanted;
            },
            10s);
    };
    // A box with other proportions than the camera's: the frames fit inside it.
    EXPECT_TRUE(draw_until(width / 2.0, height, {width / 2, height / 2}))
        << frame_size().first << "x" << frame_size().second;
    EXPECT_EQ(gdk_paintable_get_intrinsic_width(paintable), width);
    EXPECT_EQ(gdk_paintable_get_intrinsic_height(paintable), height);
    EXPECT_TRUE(draw_until(width * 2.0, height * 2.0, {width, height}))
        << frame_size().first << "x" << frame_size().second;
    auto image = Ref<GdkPaintable>::adopt(gdk_paintable_get_current_image(paintable));
    ASSERT_TRUE(GDK_IS_TEXTURE(image.get()));
    EXPECT_EQ(gdk_texture_get_format(GDK_TEXTURE(image.get())), GDK_MEMORY_B8G8R8A8_PREMULTIPLIED);
    EXPECT_EQ(log_->count<PlayerEvent::Error>(), 0) << log_->text();
}

// Other streams (here audio, offered first) must not take the tee: the video is shown and its caps
// are the ones a recording is built from.
TEST_F(PlayerTest, AudioAndVideoLinksOnlyVideo) {
    auto player = play(server_->url(rtsp_mount::audio_video));
    ASSERT_TRUE(player);
    ASSERT_TRUE(wait_for_frame(*player)) << log_->text();
    EXPECT_EQ(gdk_paintable_get_intrinsic_width(player->paintable()), server_->options().width);
    auto dir = std::filesystem::temp_directory_path();
    auto started = player->start_recording(dir / "ostrivo-av-test.mkv");
    EXPECT_TRUE(started.has_value()) << started.error();
    player->stop();
    std::filesystem::remove(dir / "ostrivo-av-test.mkv");
}

TEST_F(PlayerTest, CorrectCredentialsPlay) {
    auto player = play(server_->url(rtsp_mount::auth, server_->options().user, server_->options().password));
    ASSERT_TRUE(player);
    ASSERT_TRUE(wait_for_frame(*player)) << log_->text();
}

struct FailureCase {
    const char* name;
    std::function<std::string(const RtspServer&)> uri;
};

// A camera that cannot be reached, refuses the login or ends its stream gives exactly one
// terminal event, and nothing reaches the callback once the player is gone.
class PlayerFailure : public PlayerTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(PlayerFailure, OneTerminalEventAndSilenceAfterDestruction) {
    auto player = play(GetParam().uri(*server_));
    ASSERT_TRUE(player);
    ASSERT_TRUE(pump_until([&] { return log_->terminal_count() > 0; }, 20s)) << log_->text();
    pump_for(500ms);
    EXPECT_EQ(log_->terminal_count(), 1) << log_->text();
    if (auto* error = log_->events.back().get_if<PlayerEvent::Error>()) {
        EXPECT_FALSE(error->message.empty());
    }
    player.reset();
    auto seen = log_->events.size();
    pump_for(300ms);
    EXPECT_EQ(log_->events.size(), seen) << log_->text();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerFailure,
    testing::Values(
        FailureCase{"Unreachable",
                    [](const RtspServer&) { return std::format("rtsp://127.0.0.1:{}/h264", closed_port()); }},
        FailureCase{"WrongPassword", [](const RtspServer& s) { return s.url(rtsp_mount::auth, "admin", "wrong"); }},
        FailureCase{"NoCredentials", [](const RtspServer& s) { return s.url(rtsp_mount::auth); }},
        FailureCase{"UnknownMount", [](const RtspServer& s) { return s.url("/nothing-here"); }},
        FailureCase{"StreamStops", [](const RtspServer& s) { return s.url(rtsp_mount::short_stream); }}),
    [](const auto& p) { return std::string(p.param.name); });

// A server that drops every connection mid-stream must end the picture with an event, not a hang.
TEST_F(PlayerTest, ServerDroppingTheConnectionEndsTheStream) {
    auto player = play(server_->url(rtsp_mount::h264));
    ASSERT_TRUE(wait_for_frame(*player)) << log_->text();
    server_->disconnect_all();
    ASSERT_TRUE(pump_until([&] { return log_->terminal_count() > 0; }, 20s)) << log_->text();
}

// The owner may drop the player from inside its own event callback (a page replaced on error).
TEST_F(PlayerTest, DestroyingFromTheCallbackIsSafe) {
    std::unique_ptr<Player> player;
    int calls = 0;
    auto created = Player::create(server_->url(rtsp_mount::auth, "admin", "wrong"), false,
                                  [&](const PlayerEvent& e) {
                                      ++calls;
                                      if (e.is<PlayerEvent::Error>()) player.reset();
                                  });
    ASSERT_TRUE(created.has_value()) << created.error();
    player = std::move(*created);
    ASSERT_TRUE(pump_until([&] { return !player; }, 20s));
    int seen = calls;
    pump_for(300ms);
    EXPECT_EQ(calls, seen);
}

// No reference cycle (pad-added handlers, bus watch) may keep a pipeline alive after its Player,
// whether it played or was still connecting.
TEST_F(PlayerTest, PipelineIsFinalizedWithThePlayer) {
    auto playing = play(server_->url(rtsp_mount::h264));
    ASSERT_TRUE(wait_for_frame(*playing)) << log_->text();
    EXPECT_EQ(live_instances("GstRTSPSrc"), 1);
    playing.reset();
    EXPECT_TRUE(all_finalized({"GstPipeline", "GstRTSPSrc", "GstTee", "GstDecodeBin", "GstAppSink"}));

    // A server that accepts the connection and never answers: the player is still connecting.
    GError* raw = nullptr;
    auto listener = Ref<GSocketListener>::adopt(g_socket_listener_new());
    guint16 port = g_socket_listener_add_any_inet_port(listener.get(), nullptr, &raw);
    ASSERT_NE(port, 0);
    auto log = std::make_shared<EventLog>();
    auto connecting = Player::create(std::format("rtsp://127.0.0.1:{}/h264", port), false, log->handler(log));
    ASSERT_TRUE(connecting.has_value());
    pump_for(300ms);
    connecting->reset();
    EXPECT_TRUE(all_finalized({"GstPipeline", "GstRTSPSrc", "GstAppSink"}));
    EXPECT_EQ(log->events.size(), 0u) << log->text();
}

// Without the display sink the user is told which package to install, and nothing is left running.
TEST_F(PlayerTest, MissingDisplaySinkIsReported) {
    GstRegistry* registry = gst_registry_get();
    auto feature = Ref<GstPluginFeature>::adopt(gst_registry_lookup_feature(registry, "appsink"));
    ASSERT_TRUE(feature);
    gst_registry_remove_feature(registry, feature.get());

    auto player = Player::create(server_->url(rtsp_mount::h264), false, log_->handler(log_));

    gst_registry_add_feature(registry, GST_PLUGIN_FEATURE(gst_object_ref(feature.get())));
    ASSERT_FALSE(player.has_value());
    EXPECT_EQ(player.error(), "appsink missing — install gst-plugins-base");
    EXPECT_TRUE(all_finalized({"GstPipeline", "GstRTSPSrc"}));
    pump_for(200ms);
    EXPECT_TRUE(log_->events.empty()) << log_->text();
}

// Fifty players built, played and dropped must give their memory and threads back.
TEST_F(PlayerTest, RepeatedPlayersDoNotLeak) {
    auto cycle = [&] {
        auto log = std::make_shared<EventLog>();
        auto player = Player::create(server_->url(rtsp_mount::h264), false, log->handler(log));
        ASSERT_TRUE(player.has_value()) << player.error();
        ASSERT_TRUE(pump_until([&] { return log->count<PlayerEvent::Playing>() > 0; }, 15s)) << log->text();
    };
    for (int i = 0; i < 3; ++i) cycle();  // warm up caches, plugins, thread pools
    pump_for(500ms);
    long rss_before = resident_kib();
    int threads_before = thread_count();
    for (int i = 0; i < 50; ++i) {
        cycle();
        if (HasFatalFailure()) return;
    }
    ASSERT_TRUE(pump_until([&] { return thread_count() <= threads_before + 2; }, 5s))
        << "before: " << threads_before << " threads, now " << rss_and_threads();
    long grown = resident_kib() - rss_before;
    EXPECT_LT(grown, 40 * 1024) << "resident memory grew by " << grown << " KiB over 50 players";
    EXPECT_TRUE(all_finalized({"GstPipeline", "GstRTSPSrc", "GstAppSink"}));
}

// The fixture as a program, as the demo and the GUI tests start it: it prints its addresses and a
// Player plays from it; SIGTERM ends it.
TEST(RtspServerTool, ServesAPlayerFromAnotherProcess) {
    RtspServerProcess server({"--mounts", "h264,auth", "--size", "160x120", "--fps", "10"});
    ASSERT_FALSE(server.url(rtsp_mount::auth).empty());
    auto log = std::make_shared<EventLog>();
    auto player = Player::create(server.url(rtsp_mount::h264), true, log->handler(log));
    ASSERT_TRUE(player.has_value()) << player.error();
    ASSERT_TRUE(pump_until([&] { return has_frame((*player)->paintable()); }, 15s)) << log->text();
    EXPECT_EQ(gdk_paintable_get_intrinsic_width((*player)->paintable()), 160);
    EXPECT_TRUE(server.url(rtsp_mount::mjpeg).empty());
}

} // namespace
} // namespace ostrivo::test
