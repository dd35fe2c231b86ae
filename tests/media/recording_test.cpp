#include "media_test.h"
#include "mkv_inspect.h"
#include "support/temp_dir.h"
#include "support/gap_meter.h"
#include "media/player_gst.h"
#include "media/recording.h"

#include <glib/gstdio.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <thread>

#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrivo::test {
namespace {

class RecordingTest : public testing::Test {
protected:
    void SetUp() override { server_ = std::make_unique<RtspServer>(); }
    // A stopped player's pipeline goes down on the main loop: none may be left for the next test.
    void TearDown() override { EXPECT_TRUE(pump_until([] { return Player::stops_in_progress() == 0; }, 10s)); }

    std::unique_ptr<Player> play_until_frame(std::string_view mount) {
        return test::play_until_frame(server_->url(mount), log_);
    }

    // The player still records: a recording started now is saved whole.
    void expect_records_again(Player& player);

    bool wait_saved(int how_many, std::chrono::milliseconds deadline = 10s) {
        return pump_until([&] { return log_->count<PlayerEvent::RecordingSaved>() >= how_many; }, deadline);
    }

    std::unique_ptr<RtspServer> server_;
    std::shared_ptr<EventLog> log_ = std::make_shared<EventLog>();
    TempDir dir_;
};

// Records until the muxer has written frames, then a little longer. Under load the first frames of
// a branch can take a while (the parser waits for a key frame), so the wait is on the file, and the
// returned wall time bounds the duration the file may claim.
double record_some(const std::filesystem::path& path) {
    auto start = std::chrono::steady_clock::now();
    bool data = pump_until(
        [&] {
            std::error_code ec;
            return std::filesystem::file_size(path, ec) > 4096 && !ec;
        },
        10s);
    EXPECT_TRUE(data) << "no frames reached " << path;
    pump_for(1500ms);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The muxer's closing data must be in the file: a duration no longer than the recording, a cue
// index, the camera's codec untouched; and a player can seek in it.
void expect_complete_file(const std::filesystem::path& path, const char* codec, double wall_seconds) {
    auto mkv = inspect_mkv(path);
    ASSERT_TRUE(mkv) << path << " is not a Matroska file";
    EXPECT_EQ(mkv->doc_type, "matroska");
    EXPECT_EQ(mkv->video_codec, codec);
    ASSERT_TRUE(mkv->duration_seconds) << path << " has no duration";
    EXPECT_GT(*mkv->duration_seconds, 0.5);
    EXPECT_LT(*mkv->duration_seconds, wall_seconds + 0.5);
    EXPECT_GT(mkv->cue_points, 0) << path << " has no index";
    double reached = -1;
    double target = *mkv->duration_seconds / 2;
    EXPECT_EQ(seek_report(path, target, &reached), "ok") << path;
    EXPECT_LE(reached, target + 0.1) << "a key-unit seek lands on or before the target";
}

void RecordingTest::expect_records_again(Player& player) {
    auto path = dir_.path() / "after.mkv";
    ASSERT_TRUE(player.start_recording(path).has_value());
    double wall = record_some(path);
    player.stop_recording();
    ASSERT_TRUE(wait_saved(1)) << log_->text();
    expect_complete_file(path, "V_MPEG4/ISO/AVC", wall);
}

struct CodecCase {
    std::string_view mount;
    const char* codec;
};

class RecordingCodec : public RecordingTest, public testing::WithParamInterface<CodecCase> {};

// Recording while the live view keeps playing, twice on one player; repeated start and stop calls
// attach one branch and finish it once.
TEST_P(RecordingCodec, RecordsWhileLiveViewPlays) {
    auto player = play_until_frame(GetParam().mount);
    ASSERT_TRUE(player);
    auto frames = count_frames(player->paintable());

    for (int round = 1; round <= 2; ++round) {
        auto path = dir_.path() / std::format("take-{}.mkv", round);
        auto started = player->start_recording(path);
        ASSERT_TRUE(started.has_value()) << started.error();
        EXPECT_TRUE(player->is_recording());
        EXPECT_TRUE(player->start_recording(dir_.path() / "other.mkv").has_value());
        EXPECT_EQ(live_instances("GstMatroskaMux"), 1);

        double wall = record_some(path);
        player->stop_recording();
        EXPECT_TRUE(player->is_recording()) << "still finishing";
        EXPECT_TRUE(player->start_recording(dir_.path() / "other.mkv").has_value());
        player->stop_recording();
        int frames_before = *frames;
        ASSERT_TRUE(wait_saved(round)) << log_->text();
        pump_for(500ms);
        EXPECT_EQ(log_->count<PlayerEvent::RecordingSaved>(), round) << log_->text();
        EXPECT_FALSE(player->is_recording());
        EXPECT_EQ(log_->events.back().get_if<PlayerEvent::RecordingSaved>()->path, path);
        EXPECT_GT(*frames, frames_before) << "the live view stalled while the recording finished";
        expect_complete_file(path, GetParam().codec, wall);
        EXPECT_TRUE(all_finalized({"GstMatroskaMux", "GstFileSink"}));
    }
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "other.mkv"));
    EXPECT_EQ(log_->terminal_count(), 0) << log_->text();
}

INSTANTIATE_TEST_SUITE_P(Codecs, RecordingCodec,
                         testing::Values(CodecCase{rtsp_mount::h264, "V_MPEG4/ISO/AVC"},
                                         CodecCase{rtsp_mount::h265, "V_MPEGH/ISO/HEVC"}),
                         [](const auto& p) { return std::string(p.param.mount.substr(1)); });

// A recording still attached when the player stops is finished, not cut off, and the stop returns
// before the file is done: the main loop goes on while the muxer writes its index.
class RecordingAtTeardown : public RecordingTest, public testing::WithParamInterface<bool> {};

TEST_P(RecordingAtTeardown, FileStaysCompleteWithoutBlocking) {
    auto player = play_until_frame(rtsp_mount::h264);
    ASSERT_TRUE(player);
    auto path = dir_.path() / "cut.mkv";
    ASSERT_TRUE(player->start_recording(path).has_value());
    double wall = record_some(path);
    auto reported = std::make_shared<std::optional<Player::StoppedRecording>>();
    auto calls = std::make_shared<int>(0);
    if (GetParam())
        player->stop([reported, calls](std::optional<Player::StoppedRecording> r) {
            ++*calls;
            *reported = std::move(r);
        });
    player.reset();
    EXPECT_EQ(Player::stops_in_progress(), 1) << "the stop must hand the shutdown to the main loop";
    ASSERT_TRUE(pump_until([] { return Player::stops_in_progress() == 0; }, 10s));
    expect_complete_file(path, "V_MPEG4/ISO/AVC", wall);
    if (GetParam()) {
        EXPECT_EQ(*calls, 1);
        ASSERT_TRUE(reported->has_value());
        EXPECT_EQ((*reported)->path, path);
        EXPECT_TRUE((*reported)->complete);
    }
    pump_for(300ms);
    EXPECT_EQ(log_->count<PlayerEvent::RecordingSaved>(), 0) << log_->text();
}

INSTANTIATE_TEST_SUITE_P(Ways, RecordingAtTeardown, testing::Values(true, false),
                         [](const auto& p) { return p.param ? std::string("StopThenDrop") : std::string("Drop"); });

// A stop request that is still finishing when the player goes must not leave a broken file either.
TEST_F(RecordingTest, DropWhileFinishingKeepsTheFile) {
    auto player = play_until_frame(rtsp_mount::h264);
    ASSERT_TRUE(player);
    auto path = dir_.path() / "finishing.mkv";
    ASSERT_TRUE(player->start_recording(path).has_value());
    double wall = record_some(path);
    player->stop_recording();
    player.reset();
    ASSERT_TRUE(pump_until([] { return Player::stops_in_progress() == 0; }, 10s));
    expect_complete_file(path, "V_MPEG4/ISO/AVC", wall);
}

// A stream that ends, or a connection the camera drops, while recording: the file is finished at
// once (RecordingSaved, complete), and a later stop has nothing left to finish.
struct SourceEndCase {
    const char* name;
    std::string_view mount;
    bool drop_connection;
};

class RecordingSourceEnd : public RecordingTest, public testing::WithParamInterface<SourceEndCase> {};

TEST_P(RecordingSourceEnd, FinishesTheFileAtOnce) {
    RtspServerOptions options;
    options.short_seconds = 6;
    server_ = std::make_unique<RtspServer>(options);
    auto player = play_until_frame(GetParam().mount);
    ASSERT_TRUE(player);
    auto path = dir_.path() / "ended.mkv";
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(player->start_recording(path).has_value());
    ASSERT_TRUE(pump_until(
        [&] {
            std::error_code ec;
            return std::filesystem::file_size(path, ec) > 4096 && !ec;
        },
        10s));
    if (GetParam().drop_connection) {
        pump_for(1s);
        server_->disconnect_all();
    }
    ASSERT_TRUE(wait_saved(1, 20s)) << log_->text();
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_FALSE(player->is_recording());
    ASSERT_TRUE(pump_until([&] { return log_->terminal_count() > 0; }, 20s)) << log_->text();
    expect_complete_file(path, "V_MPEG4/ISO/AVC", wall);

    player->stop_recording();
    bool called = false;
    player->stop([&](std::optional<Player::StoppedRecording> r) {
        called = true;
        EXPECT_FALSE(r.has_value()) << "nothing was left to finish";
    });
    ASSERT_TRUE(pump_until([] { return Player::stops_in_progress() == 0; }, 10s));
    EXPECT_TRUE(called);
    EXPECT_EQ(log_->count<PlayerEvent::RecordingSaved>(), 1) << log_->text();
    EXPECT_EQ(log_->count<PlayerEvent::RecordingIncomplete>(), 0) << log_->text();
}

INSTANTIATE_TEST_SUITE_P(Ways, RecordingSourceEnd,
                         testing::Values(SourceEndCase{"StreamEnds", rtsp_mount::short_stream, false},
                                         SourceEndCase{"ConnectionDropped", rtsp_mount::h264, true}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(RecordingTest, RefusedStarts) {
    // Right after Play there is no video pad yet.
    auto created = Player::create(server_->url(rtsp_mount::h264), false, log_->handler(log_));
    ASSERT_TRUE(created.has_value());
    auto early = (*created)->start_recording(dir_.path() / "early.mkv");
    ASSERT_FALSE(early.has_value());
    EXPECT_EQ(early.error(), "stream not ready yet — start playback first");
    EXPECT_FALSE((*created)->is_recording());
    created->reset();

    // MJPEG cannot go into the file without re-encoding.
    auto mjpeg = play_until_frame(rtsp_mount::mjpeg);
    ASSERT_TRUE(mjpeg);
    auto refused = mjpeg->start_recording(dir_.path() / "mjpeg.mkv");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "unsupported encoding JPEG");
    EXPECT_FALSE(mjpeg->is_recording());

    // stop_recording without a recording does nothing.
    mjpeg->stop_recording();
    pump_for(300ms);
    EXPECT_EQ(log_->count<PlayerEvent::RecordingSaved>(), 0);
}

TEST_F(RecordingTest, NonUtf8PathIsRefusedAndLeavesNoBranch) {
    auto player = play_until_frame(rtsp_mount::h264);
    ASSERT_TRUE(player);
    auto refused = player->start_recording(dir_.path() / std::string("bad\xff.mkv"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "non-UTF8 path");
    EXPECT_FALSE(player->is_recording());
    // A file that cannot be opened is refused before the branch joins the pipeline: nothing is left
    // behind, the stream does not hear of it (it was reported as the stream's error), and a later
    // recording works.
    auto unwritable = player->start_recording(dir_.path() / "missing-folder" / "x.mkv");
    ASSERT_FALSE(unwritable.has_value());
    EXPECT_EQ(unwritable.error(), "Failed to sync state with parent");
    EXPECT_FALSE(player->is_recording());
    EXPECT_TRUE(all_finalized({"GstMatroskaMux", "GstFileSink"}));
    EXPECT_EQ(log_->terminal_count(), 0) << log_->text();
    expect_records_again(*player);
}


// A recording stopped before its first frame reached the muxer leaves no file (a header without a
// frame is no recording) and is not announced; the next recording works.
TEST_F(RecordingTest, StoppedBeforeTheFirstFrameLeavesNothing) {
    auto player = play_until_frame(rtsp_mount::h264);
    ASSERT_TRUE(player);
    auto empty = dir_.path() / "empty.mkv";
    ASSERT_TRUE(player->start_recording(empty).has_value());
    player->stop_recording();
    ASSERT_TRUE(pump_until([&] { return !player->is_recording(); }, 10s)) << log_->text();
    pump_for(500ms);
    EXPECT_EQ(log_->count<PlayerEvent::RecordingSaved>() + log_->count<PlayerEvent::RecordingIncomplete>(), 0)
        << log_->text();
    EXPECT_FALSE(std::filesystem::exists(empty)) << std::filesystem::file_size(empty) << " bytes left behind";

    expect_records_again(*player);
}

// A file that stops taking data (a stuck disk; here a pipe nobody reads) holds the recording's end
// of stream back: the branch is closed after the bound without blocking the main loop, and it is
// closed for good once the write fails.
TEST_F(RecordingTest, StuckFileIsClosedOffTheMainLoop) {
    std::signal(SIGPIPE, SIG_IGN);
    auto fifo = dir_.path() / "stuck.mkv";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    fcntl(reader, F_SETPIPE_SZ, 4096); // the smallest pipe: full within a moment
    auto player = play_until_frame(rtsp_mount::h264);
    ASSERT_TRUE(player);
    ASSERT_TRUE(player->start_recording(fifo).has_value());
    // The file sink's own buffer and then the pipe fill up, and the writer blocks; a moment later the
    // branch's queue holds frames that will never get through.
    ASSERT_TRUE(pump_until(
        [&] {
            int queued = 0;
            return ioctl(reader, FIONREAD, &queued) == 0 && queued >= 4096;
        },
        30s));
    pump_for(1s);

    // The write gives up (EPIPE) only when the reader goes, however long the main loop is held.
    std::atomic<bool> released = false;
    std::thread release([&] {
        std::this_thread::sleep_for(Player::kRecordingFinishBound + 5s);
        released = true;
        close(reader);
    });
    {
        GapMeter gaps;
        gaps.start();
        player->stop_recording();
        EXPECT_TRUE(pump_until([&] { return log_->count<PlayerEvent::RecordingIncomplete>() > 0; }, 5s))
            << log_->text();
        pump_for(500ms);
        EXPECT_FALSE(released) << "the main loop waited for the stuck file";
        double longest = gaps.stop_ms();
        EXPECT_LT(longest, 500) << "the main loop stalled for " << longest << " ms";
    }
    release.join();
    EXPECT_TRUE(pump_until([] { return Player::stops_in_progress() == 0; }, 10s));
    EXPECT_FALSE(player->is_recording());
    EXPECT_EQ(log_->terminal_count(), 0) << "the closed branch's failure is not the stream's: " << log_->text();
}

// A player that heals, against a server that goes away and comes back on the same port.
class HealTest : public RecordingTest {
protected:
    std::unique_ptr<Player> healing_player(const std::string& uri) {
        auto created = Player::create(uri, false, log_->handler(log_));
        EXPECT_TRUE(created.has_value()) << created.error();
        if (!created) return nullptr;
        (*created)->heal("Ingresso");
        return std::move(*created);
    }

    void restart_server(std::uint16_t port) {
        RtspServerOptions options;
        options.port = port;
        server_ = std::make_unique<RtspServer>(options);
    }

    // The picture is back: Back, then fresh frames on the same paintable.
    void expect_back(Player& player) {
        ASSERT_TRUE(pump_until([&] { return log_->count<PlayerEvent::Back>() > 0; }, 30s)) << log_->text();
        auto frames = count_frames(player.paintable());
        EXPECT_TRUE(pump_until([&] { return *frames > 0; }, 10s)) << "no new frame after the reconnection";
        EXPECT_EQ(log_->count<PlayerEvent::Lost>(), 1) << "one loss, however many attempts: " << log_->text();
        EXPECT_EQ(log_->terminal_count(), 0) << "a healing player reports losses, not errors: " << log_->text();
    }
};

struct HealCase {
    const char* name;
    bool recording;
};

class HealRestart : public HealTest, public testing::WithParamInterface<HealCase> {};

// The camera restarts while it is watched (and recorded): the stream is lost once, retried with
// back-off until the camera is back, and the picture returns by itself. A recording goes on in a
// second file; each part is a finished file.
TEST_P(HealRestart, PictureComesBackAfterTheServerReturns) {
    const std::uint16_t port = server_->port();
    auto player = healing_player(server_->url(rtsp_mount::h264));
    ASSERT_TRUE(player);
    ASSERT_TRUE(pump_until([&] { return log_->count<PlayerEvent::Playing>() > 0 && has_frame(player->paintable()); },
                           15s))
        << log_->text();
    GdkPaintable* paintable = player->paintable();

    auto first = dir_.path() / "part-1.mkv";
    auto second = dir_.path() / "part-2.mkv";
    double first_wall = 0;
    if (GetParam().recording) {
        ASSERT_TRUE(player->start_recording(first, [second] { return second; }).has_value());
        first_wall = record_some(first);
    }

    server_.reset();
    ASSERT_TRUE(pump_until([&] { return log_->count<PlayerEvent::Retrying>() >= 2; }, 30s)) << log_->text();
    if (GetParam().recording) {
        EXPECT_EQ(log_->count<PlayerEvent::RecordingSaved>(), 1) << "the cut part is finished at once: " << log_->text();
        EXPECT_TRUE(player->recording_resume_pending());
        expect_complete_file(first, "V_MPEG4/ISO/AVC", first_wall + 1);
    }

    // The second part starts with the picture, while expect_back still waits for fresh frames (for
    // seconds on a loaded machine): its file can claim the time since the camera came back, no more.
    const auto camera_back = std::chrono::steady_clock::now();
    restart_server(port);
    expect_back(*player);
    EXPECT_EQ(player->paintable(), paintable);

    if (GetParam().recording) {
        ASSERT_TRUE(pump_until([&] { return log_->count<PlayerEvent::RecordingResumed>() > 0; }, 10s))
            << log_->text();
        EXPECT_TRUE(player->is_recording());
        record_some(second);
        player->stop_recording();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - camera_back).count();
        ASSERT_TRUE(wait_saved(2)) << log_->text();
        expect_complete_file(second, "V_MPEG4/ISO/AVC", wall);
        EXPECT_FALSE(player->recording_resume_pending());
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, HealRestart,
                         testing::Values(HealCase{"Watching", false}, HealCase{"Recording", true}),
                         [](const auto& p) { return std::string(p.param.name); });

// Record pressed while the view reconnects: the attempts go on, nothing is written meanwhile, and
// the recording starts when the picture returns, in a file named then, that holds frames.
TEST_F(HealTest, RecordWhileReconnectingStartsWhenThePictureReturns) {
    const std::uint16_t port = server_->port();
    auto player = healing_player(server_->url(rtsp_mount::h264));
    ASSERT_TRUE(player);
    ASSERT_TRUE(pump_until([&] { return log_->count<PlayerEvent::Playing>() > 0 && has_frame(player->paintable()); },
                           15s))
        << log_->text();
    server_.reset();
    ASSERT_TRUE(pump_until([&] { return log_->count<PlayerEvent::Lost>() > 0; }, 20s)) << log_->text();

    auto pressed = dir_.path() / "pressed.mkv";
    auto part = dir_.path() / "part.mkv";
    ASSERT_TRUE(player->start_recording(pressed, [part] { return part; }).has_value());
    EXPECT_FALSE(player->is_recording()) << "a branch on a stream that is away gets no frame";
    EXPECT_TRUE(player->recording_resume_pending());
    const int attempts = log_->count<PlayerEvent::Retrying>();
    ASSERT_TRUE(pump_until([&] { return log_->count<PlayerEvent::Retrying>() >= attempts + 2; }, 20s))
        << "no reconnection attempt while Record was pressed: " << log_->text();

    restart_server(port);
    ASSERT_TRUE(pump_until([&] { return log_->count<PlayerEvent::RecordingResumed>() > 0; }, 30s)) << log_->text();
    auto resumed =
        std::ranges::find_if(log_->events, [](auto& e) { return e.template is<PlayerEvent::RecordingResumed>(); });
    EXPECT_EQ(resumed->template get_if<PlayerEvent::RecordingResumed>()->path, part);
    double wall = record_some(part);
    player->stop_recording();
    ASSERT_TRUE(wait_saved(1)) << log_->text();
    expect_complete_file(part, "V_MPEG4/ISO/AVC", wall);
    EXPECT_FALSE(std::filesystem::exists(pressed));
    EXPECT_EQ(log_->count<PlayerEvent::RecordingSaved>(), 1) << log_->text();
}

// A part resumed after a reconnection and stopped before its first frame leaves no file and is not
// announced.
TEST_F(HealTest, ResumedPartStoppedAtOnceLeavesNothing) {
    const std::uint16_t port = server_->port();
    std::unique_ptr<Player> player;
    auto created = Player::create(server_->url(rtsp_mount::h264), false, [&, log = log_](const PlayerEvent& e) {
        log->events.push_back(e);
        // The user stops within a moment of the resumption: here, before any frame can arrive.
        if (e.is<PlayerEvent::RecordingResumed>()) player->stop_recording();
    });
    ASSERT_TRUE(created.has_value()) << created.error();
    player = std::move(*created);
    player->heal("Ingresso");
    ASSERT_TRUE(pump_until([&] { return log_->count<PlayerEvent::Playing>() > 0 && has_frame(player->paintable()); },
                           15s))
        << log_->text();
    auto first = dir_.path() / "part-1.mkv";
    auto second = dir_.path() / "part-2.mkv";
    ASSERT_TRUE(player->start_recording(first, [second] { return second; }).has_value());
    record_some(first);
    server_.reset();
    ASSERT_TRUE(wait_saved(1, 20s)) << log_->text();
    restart_server(port);
    ASSERT_TRUE(pump_until([&] { return log_->count<PlayerEvent::RecordingResumed>() > 0; }, 30s)) << log_->text();
    ASSERT_TRUE(pump_until([&] { return !player->is_recording(); }, 10s)) << log_->text();
    pump_for(500ms);
    EXPECT_EQ(log_->count<PlayerEvent::RecordingSaved>(), 1) << log_->text();
    EXPECT_EQ(log_->count<PlayerEvent::RecordingIncomplete>(), 0) << log_->text();
    EXPECT_FALSE(std::filesystem::exists(second));
    EXPECT_TRUE(std::filesystem::exists(first));
}

// A camera that is not there yet when the view starts: the failed start is one loss, and the
// picture appears once the camera answers.
TEST_F(HealTest, FailedStartSucceedsLater) {
    const std::uint16_t port = server_->port();
    const std::string uri = server_->url(rtsp_mount::h264);
    server_.reset();
    auto player = healing_player(uri);
    ASSERT_TRUE(player);
    ASSERT_TRUE(pump_until([&] { return log_->count<PlayerEvent::Retrying>() >= 2; }, 30s)) << log_->text();
    ASSERT_TRUE(log_->events.front().is<PlayerEvent::Lost>()) << log_->text();
    EXPECT_EQ(log_->events[1].get_if<PlayerEvent::Retrying>()->seconds, 1) << log_->text();
    EXPECT_EQ(log_->events[2].get_if<PlayerEvent::Retrying>()->seconds, 2) << log_->text();
    restart_server(port);
    expect_back(*player);
}

// Hides every decoder for `caps` from the registry while it lives, as on a system without that plugin.
class HiddenDecoders {
public:
    explicit HiddenDecoders(const char* caps_text) {
        auto caps = CapsRef::adopt(gst_caps_from_string(caps_text));
        GList* decoders = gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_DECODER, GST_RANK_NONE);
        GList* able = gst_element_factory_list_filter(decoders, caps.get(), GST_PAD_SINK, FALSE);
        for (GList* f = able; f; f = f->next) {
            // Decoders only, not the decoding bins that plug them.
            const char* klass = gst_element_factory_get_metadata(GST_ELEMENT_FACTORY(f->data), GST_ELEMENT_METADATA_KLASS);
            if (!klass || !std::strstr(klass, "Codec")) continue;
            features_.push_back(Ref<GstPluginFeature>::retain(GST_PLUGIN_FEATURE(f->data)));
            gst_registry_remove_feature(gst_registry_get(), GST_PLUGIN_FEATURE(f->data));
        }
        gst_plugin_feature_list_free(able);
        gst_plugin_feature_list_free(decoders);
    }
    ~HiddenDecoders() {
        for (auto& feature : features_)
            gst_registry_add_feature(gst_registry_get(), GST_PLUGIN_FEATURE(gst_object_ref(feature.get())));
    }
    HiddenDecoders(const HiddenDecoders&) = delete;
    HiddenDecoders& operator=(const HiddenDecoders&) = delete;
    std::size_t count() const { return features_.size(); }

private:
    std::vector<Ref<GstPluginFeature>> features_;
};

struct RefusalCase {
    const char* name;
    std::string_view mount;
    const char* user;
    const char* password;
    // Part of the error the user sees.
    const char* says;
};

class HealRefusal : public HealTest, public testing::WithParamInterface<RefusalCase> {};

// What asking again cannot mend is reported once as an error and not asked again: a refused login
// (401, or 403 as some cameras answer it; many cameras lock an account after a few refused logins),
// an unknown stream, and a stream nothing here can decode (the error names the codec).
TEST_P(HealRefusal, IsNotRetried) {
    std::optional<HiddenDecoders> hidden;
    if (GetParam().mount == rtsp_mount::h265) {
        hidden.emplace("video/x-h265");
        ASSERT_GT(hidden->count(), 0u);
    }
    auto player = healing_player(server_->url(GetParam().mount, GetParam().user, GetParam().password));
    ASSERT_TRUE(player);
    ASSERT_TRUE(pump_until([&] { return log_->terminal_count() > 0; }, 20s)) << log_->text();
    pump_for(2500ms);
    EXPECT_EQ(log_->count<PlayerEvent::Error>(), 1) << log_->text();
    EXPECT_EQ(log_->count<PlayerEvent::Lost>() + log_->count<PlayerEvent::Retrying>(), 0) << log_->text();
    EXPECT_NE(log_->text().find(GetParam().says), std::string::npos) << log_->text();
}

INSTANTIATE_TEST_SUITE_P(
    Causes, HealRefusal,
    testing::Values(RefusalCase{"WrongPassword", rtsp_mount::auth, "admin", "wrong", "Unauthorized"},
                    RefusalCase{"Forbidden", rtsp_mount::forbidden, "admin", "secret", "403"},
                    RefusalCase{"UnknownStream", "/nothing-here", "", "", "Error: "},
                    RefusalCase{"NoDecoder", rtsp_mount::h265, "", "", "H.265"}),
    [](const auto& p) { return std::string(p.param.name); });

// A view that is not shown makes no attempt; the one that fell due is made when it is shown again.
TEST_F(HealTest, HeldRetriesWaitForTheView) {
    const std::uint16_t port = server_->port();
    const std::string uri = server_->url(rtsp_mount::h264);
    server_.reset();
    auto player = healing_player(uri);
    ASSERT_TRUE(player);
    ASSERT_TRUE(pump_until([&] { return log_->count<PlayerEvent::Retrying>() >= 1; }, 30s)) << log_->text();
    player->hold_retries(true);
    restart_server(port);
    pump_for(4s);
    EXPECT_EQ(log_->count<PlayerEvent::Retrying>(), 1) << "an attempt was made while held: " << log_->text();
    EXPECT_EQ(log_->count<PlayerEvent::Back>(), 0) << log_->text();
    player->hold_retries(false);
    expect_back(*player);
}

// Stop cancels the reconnection: nothing is tried, and nothing reported, afterwards.
TEST_F(HealTest, StopCancelsTheRetries) {
    const std::string uri = server_->url(rtsp_mount::h264);
    server_.reset();
    auto player = healing_player(uri);
    ASSERT_TRUE(player);
    ASSERT_TRUE(pump_until([&] { return log_->count<PlayerEvent::Retrying>() >= 1; }, 30s)) << log_->text();
    player->stop();
    auto seen = log_->events.size();
    pump_for(2500ms);
    EXPECT_EQ(log_->events.size(), seen) << log_->text();
    player.reset();
    EXPECT_TRUE(all_finalized({"GstPipeline", "GstRTSPSrc"}));
}

} // namespace
} // namespace ostrivo::test
