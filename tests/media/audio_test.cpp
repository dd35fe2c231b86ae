// The camera's audio: into recordings as it came, to a sound output that never touches the picture
// or a recording.

#include "media_test.h"
#include "mkv_inspect.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <glib/gstdio.h>

#include <atomic>
#include <cstdint>

namespace ostrivo::test {
namespace {

// What a test's sound output received: buffers with sound and buffers of silence.
struct Heard {
    std::atomic<int> loud = 0;
    std::atomic<int> silent = 0;
    // Post an error from the sink after this many buffers (0: never), as a device that goes away.
    int fail_after = 0;
    std::atomic<int> seen = 0;
};

void on_handoff(GstElement* sink, GstBuffer* buffer, GstPad*, gpointer data) {
    auto& heard = **static_cast<std::shared_ptr<Heard>*>(data);
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        bool loud = false;
        for (gsize i = 0; i < map.size && !loud; ++i) loud = map.data[i] != 0;
        ++(loud ? heard.loud : heard.silent);
        gst_buffer_unmap(buffer, &map);
    }
    if (heard.fail_after > 0 && ++heard.seen == heard.fail_after)
        GST_ELEMENT_ERROR(sink, RESOURCE, WRITE, ("the sound device went away"), (nullptr));
}

// A sound output the test can listen to.
std::function<GstElement*()> listening_sink(std::shared_ptr<Heard> heard) {
    return [heard] {
        GstElement* sink = gst_element_factory_make("fakesink", nullptr);
        g_object_set(sink, "signal-handoffs", TRUE, "sync", TRUE, nullptr);
        g_signal_connect_data(sink, "handoff", G_CALLBACK(on_handoff), new std::shared_ptr<Heard>(heard),
                              [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<Heard>*>(p); },
                              GConnectFlags{});
        return sink;
    };
}

class AudioTest : public testing::Test {
protected:
    void SetUp() override { server_ = std::make_unique<RtspServer>(); }
    void TearDown() override { EXPECT_TRUE(pump_until([] { return Player::stops_in_progress() == 0; }, 10s)); }

    std::unique_ptr<Player> play(std::string_view mount, PlayerOptions options) {
        return play_until_frame(server_->url(mount), log_, std::move(options));
    }

    // Records a few seconds once the muxer has written something (or goes on with the recording
    // attached); the wall time it took.
    double record(Player& player, const std::filesystem::path& path) {
        auto start = std::chrono::steady_clock::now();
        const int saved = log_->count<PlayerEvent::RecordingSaved>();
        auto started = player.start_recording(path);
        EXPECT_TRUE(started.has_value()) << started.error();
        EXPECT_TRUE(pump_until(
            [&] {
                std::error_code ec;
                return std::filesystem::file_size(path, ec) > 4096 && !ec;
            },
            10s));
        pump_for(2s);
        player.stop_recording();
        EXPECT_TRUE(pump_until([&] { return log_->count<PlayerEvent::RecordingSaved>() > saved; }, 10s))
            << log_->text();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    std::unique_ptr<RtspServer> server_;
    std::shared_ptr<EventLog> log_ = std::make_shared<EventLog>();
    TempDir dir_;
};

std::string tracks_text(const MkvSummary& mkv) {
    std::string text;
    for (auto& t : mkv.tracks) text += std::format("#{} type {} {}; ", t.number, t.type, t.codec);
    return text;
}

void expect_finished(const std::filesystem::path& path, const MkvSummary& mkv, double wall) {
    ASSERT_TRUE(mkv.duration_seconds) << path << " has no duration";
    EXPECT_GT(*mkv.duration_seconds, 0.5);
    EXPECT_LT(*mkv.duration_seconds, wall + 0.5);
    EXPECT_GT(mkv.cue_points, 0) << path << " has no index";
    double reached = -1;
    EXPECT_EQ(seek_report(path, *mkv.duration_seconds / 2, &reached), "ok") << path;
}

struct AudioCase {
    std::string_view mount;
    const char* codec;
};

class AudioRecording : public AudioTest, public testing::WithParamInterface<AudioCase> {};

// The camera's audio goes into the file next to the video, as it came: the video stays track 1, the
// audio is track 2 with the camera's codec; the file is finished and seekable.
TEST_P(AudioRecording, KeepsTheCamerasAudio) {
    auto heard = std::make_shared<Heard>();
    auto player = play(GetParam().mount, {.audio = true, .audio_sink = listening_sink(heard)});
    ASSERT_TRUE(player);
    ASSERT_TRUE(pump_until([&] { return heard->loud + heard->silent > 0; }, 10s)) << "no audio reached the output";
    auto path = dir_.path() / "av.mkv";
    double wall = record(*player, path);
    auto mkv = inspect_mkv(path);
    ASSERT_TRUE(mkv);
    ASSERT_EQ(mkv->tracks.size(), 2u) << tracks_text(*mkv);
    EXPECT_EQ(mkv->tracks[0].number, 1u);
    EXPECT_EQ(mkv->tracks[0].type, 1u);
    EXPECT_EQ(mkv->tracks[0].codec, "V_MPEG4/ISO/AVC");
    EXPECT_EQ(mkv->tracks[1].type, 2u);
    EXPECT_EQ(mkv->tracks[1].codec, GetParam().codec);
    expect_finished(path, *mkv, wall);
    EXPECT_EQ(log_->terminal_count(), 0) << log_->text();
}

INSTANTIATE_TEST_SUITE_P(Codecs, AudioRecording,
                         testing::Values(AudioCase{rtsp_mount::h264_pcmu, "A_MS/ACM"},
                                         AudioCase{rtsp_mount::h264_aac, "A_AAC"},
                                         AudioCase{rtsp_mount::h264_opus, "A_OPUS"}),
                         [](const auto& p) { return std::string(p.param.mount.substr(6)); });

struct VideoOnlyCase {
    const char* name;
    std::string_view mount;
    bool audio;
};

class VideoOnlyRecording : public AudioTest, public testing::WithParamInterface<VideoOnlyCase> {};

// A camera without audio, a player that takes none (the wall's), and a camera that announces audio
// but sends none record the video alone, as before.
TEST_P(VideoOnlyRecording, HoldsOneTrack) {
    auto player =
        play(GetParam().mount, {.audio = GetParam().audio, .audio_sink = listening_sink(std::make_shared<Heard>())});
    ASSERT_TRUE(player);
    pump_for(1s);
    auto path = dir_.path() / "video.mkv";
    double wall = record(*player, path);
    auto mkv = inspect_mkv(path);
    ASSERT_TRUE(mkv);
    ASSERT_EQ(mkv->tracks.size(), 1u) << tracks_text(*mkv);
    EXPECT_EQ(mkv->tracks[0].codec, "V_MPEG4/ISO/AVC");
    expect_finished(path, *mkv, wall);
    if (!GetParam().audio) {
        EXPECT_EQ(log_->count<PlayerEvent::AudioOutput>(), 0) << log_->text();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, VideoOnlyRecording,
                         testing::Values(VideoOnlyCase{"NoAudioStream", rtsp_mount::h264, true},
                                         VideoOnlyCase{"AudioNotTaken", rtsp_mount::h264_pcmu, false},
                                         VideoOnlyCase{"SilentAudioStream", rtsp_mount::h264_mute_audio, true}),
                         [](const auto& p) { return std::string(p.param.name); });

// Without a sound device (a sink that cannot open, as on a server) the picture plays, the sound
// output is off with one info line, and nothing is reported as an error.
TEST_F(AudioTest, NoSoundDevicePlaysThePicture) {
    LogCapture media("ostrivo::media");
    auto failing_sink = [] {
        GstElement* sink = gst_element_factory_make("fakesink", nullptr);
        gst_util_set_object_arg(G_OBJECT(sink), "state-error", "null-to-ready");
        return sink;
    };
    auto player = play(rtsp_mount::h264_pcmu, {.audio = true, .audio_sink = failing_sink});
    ASSERT_TRUE(player);
    player->heal("Ingresso");
    auto frames = count_frames(player->paintable());
    pump_for(3s);
    EXPECT_GT(*frames, 10) << "the picture stopped";
    EXPECT_EQ(media.count("info live audio of "), 1u) << media.text();
    EXPECT_EQ(media.count(" off: "), 1u) << media.text();
    EXPECT_EQ(log_->terminal_count() + log_->count<PlayerEvent::Lost>(), 0) << log_->text();
    EXPECT_EQ(log_->count<PlayerEvent::AudioOutput>(), 0) << log_->text();
}

// The sound output starts muted; unmuted it plays the camera's tone, muted again it plays silence.
TEST_F(AudioTest, MutingSilencesTheOutput) {
    auto heard = std::make_shared<Heard>();
    auto player = play(rtsp_mount::h264_pcmu, {.audio = true, .audio_sink = listening_sink(heard)});
    ASSERT_TRUE(player);
    ASSERT_TRUE(pump_until([&] { return log_->count<PlayerEvent::AudioOutput>() > 0; }, 10s)) << log_->text();
    ASSERT_TRUE(pump_until([&] { return heard->silent > 5; }, 10s));
    EXPECT_EQ(heard->loud, 0) << "muted by default";

    player->set_audio_muted(false);
    EXPECT_TRUE(pump_until([&] { return heard->loud > 5; }, 5s)) << "the tone does not play";
    player->set_audio_muted(true);
    pump_for(500ms);
    heard->loud = 0;
    pump_for(1s);
    EXPECT_EQ(heard->loud, 0) << "sound while muted";
    EXPECT_EQ(log_->terminal_count(), 0) << log_->text();
}

// A sound output that fails while it plays (a device unplugged) ends the sound only: the picture
// and the recording go on, and the file still holds both tracks.
TEST_F(AudioTest, FailingOutputSparesPictureAndRecording) {
    auto heard = std::make_shared<Heard>();
    heard->fail_after = 20;
    auto player =
        play(rtsp_mount::h264_pcmu, {.audio = true, .audio_muted = false, .audio_sink = listening_sink(heard)});
    ASSERT_TRUE(player);
    ASSERT_TRUE(pump_until([&] { return log_->count<PlayerEvent::AudioOutput>() > 0; }, 10s)) << log_->text();
    auto path = dir_.path() / "av.mkv";
    double wall = record(*player, path);
    EXPECT_TRUE(pump_until([&] { return log_->count<PlayerEvent::AudioOutput>() >= 2; }, 5s))
        << "the failed output was not ended: " << log_->text();
    EXPECT_EQ(log_->terminal_count(), 0) << log_->text();
    auto mkv = inspect_mkv(path);
    ASSERT_TRUE(mkv);
    EXPECT_EQ(mkv->tracks.size(), 2u) << tracks_text(*mkv);
    expect_finished(path, *mkv, wall);
    auto frames = count_frames(player->paintable());
    EXPECT_TRUE(pump_until([&] { return *frames > 5; }, 5s)) << "the picture stopped with the sound";
}

// A recording cut by a lost stream goes on with the camera's audio in its next part too.
TEST_F(AudioTest, ResumedPartKeepsTheAudio) {
    const std::uint16_t port = server_->port();
    auto player = play(rtsp_mount::h264_pcmu, {.audio = true, .audio_sink = listening_sink(std::make_shared<Heard>())});
    ASSERT_TRUE(player);
    player->heal("Ingresso");
    pump_for(1s);
    auto first = dir_.path() / "part-1.mkv";
    auto second = dir_.path() / "part-2.mkv";
    ASSERT_TRUE(player->start_recording(first, [second] { return second; }).has_value());
    ASSERT_TRUE(pump_until(
        [&] {
            std::error_code ec;
            return std::filesystem::file_size(first, ec) > 4096 && !ec;
        },
        10s));
    server_.reset();
    ASSERT_TRUE(pump_until([&] { return log_->count<PlayerEvent::RecordingSaved>() > 0; }, 20s)) << log_->text();
    pump_for(3s); // longer than the audio may be quiet before a recording leaves it out
    server_ = std::make_unique<RtspServer>(RtspServerOptions{.port = port});
    ASSERT_TRUE(pump_until([&] { return log_->count<PlayerEvent::RecordingResumed>() > 0; }, 30s)) << log_->text();
    double wall = record(*player, second);
    auto mkv = inspect_mkv(second);
    ASSERT_TRUE(mkv);
    ASSERT_EQ(mkv->tracks.size(), 2u) << tracks_text(*mkv);
    EXPECT_EQ(mkv->tracks[1].codec, "A_MS/ACM");
    expect_finished(second, *mkv, wall + 1);
}

} // namespace
} // namespace ostrivo::test
