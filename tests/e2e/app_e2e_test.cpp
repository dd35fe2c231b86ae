// The whole application as a user runs it: the real build/ostrivo process under Xvfb, its camera list
// and settings in a throw-away home, the simulated cameras and RTSP streams on loopback.
#include "demo_cameras.h"
#include "mkv_inspect.h"
#include "store.h"
#include "support/netns.h"
#include "support/process.h"
#include "support/temp_dir.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <format>
#include <map>
#include <regex>
#include <thread>

namespace ostrivo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using App = test::RunningOstrivo;

class WholeApplication : public testing::Test {
protected:
    void SetUp() override {
        gst_init(nullptr, nullptr);
        cameras_ = std::make_unique<demo::DemoCameras>(320, 240, 15);
        fs::create_directories(home_.path() / "data" / "ostrivo");
        CameraStore store = CameraStore::load_from(home_.path() / "data" / "ostrivo" / "cameras.json");
        store.cameras = cameras_->cameras();
        ASSERT_TRUE(store.save());
    }

    std::map<std::string, std::string> env(std::map<std::string, std::string> extra) const {
        std::map<std::string, std::string> e = {
            {"HOME", home_.path()},
            {"XDG_DATA_HOME", home_.path() / "data"},
            {"XDG_CONFIG_HOME", home_.path() / "config"},
            {"XDG_CACHE_HOME", home_.path() / "cache"},
            {"GSETTINGS_BACKEND", "memory"},
            {"GSETTINGS_SCHEMA_DIR", OSTRIVO_SCHEMA_DIR},
            {"OSTRIVO_LOG", "trace"},
            {"OSTRIVO_LOG_STYLE", "never"},
        };
        for (auto& [k, v] : extra) e[k] = v;
        return e;
    }

    fs::path recordings() const { return home_.path() / "Videos" / "Ostrivo"; }

    test::TempDir home_;
    std::unique_ptr<demo::DemoCameras> cameras_;
};

// Unattended playback and recording of the first camera: the recording must be a finished, seekable
// Matroska file named after the camera, the program must end cleanly on SIGTERM, and no password may
// appear in anything it prints, even at trace level.
TEST_F(WholeApplication, AutoplayAndAutorecordLeaveASeekableRecording) {
    App app(home_.path(), env({{"OSTRIVO_AUTOPLAY", "0"}, {"OSTRIVO_AUTORECORD", "1"}}));
    // The automatic clicks come 4 s and 9 s after the page is built; give the stop time to finish.
    fs::path file;
    auto deadline = std::chrono::steady_clock::now() + 40s;
    while (file.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(500ms);
        if (app.output().find("Registrazione salvata") == std::string::npos) continue;
        for (const auto& entry : fs::directory_iterator(recordings()))
            if (entry.path().extension() == ".mkv") file = entry.path();
    }
    int status = app.terminate(15s);
    const std::string output = app.output();
    ASSERT_FALSE(file.empty()) << "no saved recording; output:\n" << output.substr(0, 20000);
    EXPECT_EQ(status, 0) << output.substr(0, 20000);

    EXPECT_TRUE(std::regex_match(file.filename().string(), std::regex(R"(Ingresso-\d{8}-\d{6}\.mkv)"))) << file;
    auto mkv = test::inspect_mkv(file);
    ASSERT_TRUE(mkv) << file;
    EXPECT_EQ(mkv->video_codec, "V_MPEG4/ISO/AVC");
    ASSERT_TRUE(mkv->duration_seconds);
    EXPECT_GT(*mkv->duration_seconds, 2.0);
    EXPECT_GT(mkv->cue_points, 0) << "no seek index: the muxer did not finish the file";
    double reached = 0;
    EXPECT_EQ(test::seek_report(file, 1.0, &reached), "ok");

    EXPECT_EQ(output.find("secret"), std::string::npos) << "a password reached the output";
    EXPECT_NE(output.find("[ostrivo::app]"), std::string::npos) << "the page events are logged";
}

// Quitting while a recording runs must still leave a finished file: the closing window stops the
// player, and the process waits for the muxer's end before it exits.
TEST_F(WholeApplication, QuittingWhileRecordingFinishesTheFile) {
    App app(home_.path(), env({{"OSTRIVO_AUTOPLAY", "0"}, {"OSTRIVO_AUTORECORD", "1"}}));
    auto recording = [&]() -> fs::path {
        std::error_code ec;
        if (!fs::exists(recordings(), ec)) return {};
        for (const auto& entry : fs::directory_iterator(recordings(), ec))
            if (entry.path().extension() == ".mkv" && entry.file_size(ec) > 4096) return entry.path();
        return {};
    };
    fs::path file;
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (file.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(200ms);
        file = recording();
    }
    ASSERT_FALSE(file.empty()) << "no recording started; output:\n" << app.output().substr(0, 20000);
    std::this_thread::sleep_for(1s);
    const bool stopped_before = app.output().find("Arresto registrazione") != std::string::npos;
    int status = app.terminate(15s);
    const std::string output = app.output();
    ASSERT_FALSE(stopped_before) << "the automatic stop came first; nothing was left for the exit to finish";
    EXPECT_EQ(status, 0) << output.substr(0, 20000);
    EXPECT_NE(output.find("recording saved: " + file.string()), std::string::npos) << output.substr(0, 20000);
    auto mkv = test::inspect_mkv(file);
    ASSERT_TRUE(mkv) << file;
    ASSERT_TRUE(mkv->duration_seconds) << "no duration: the muxer did not finish the file";
    EXPECT_GT(mkv->cue_points, 0) << "no seek index: the muxer did not finish the file";
}

// Starting on the wall plays the stored cameras that have a stream and says so in the log.
TEST_F(WholeApplication, WallTabPlaysTheStoredStreams) {
    App app(home_.path(), env({{"OSTRIVO_TAB", "wall"}}));
    const std::regex line(R"(wall_play_all: (\d+) players, page 1/1, 2×2 grid)");
    std::smatch m;
    std::string output;
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(300ms);
        output = app.output();
        if (std::regex_search(output, m, line)) break;
    }
    ASSERT_FALSE(m.empty()) << output.substr(0, 20000);
    EXPECT_EQ(m[1], "3") << "three of the four cameras have a stored stream";
    EXPECT_EQ(app.terminate(15s), 0) << app.output().substr(0, 20000);
    EXPECT_EQ(app.output().find("secret"), std::string::npos) << "a password reached the output";
}

// The demo's cameras inside a private network answer discovery, each under its list name, plus the
// one camera the list does not hold, so that adding from the chooser can be tried.
TEST(DemoDiscovery, EveryCameraAnswersAndOneIsUnlisted) {
    OSTRIVO_REQUIRE_PRIVATE_NETWORK();
    gst_init(nullptr, nullptr);
    demo::DemoCameras cameras(320, 240, 15, true);
    ASSERT_EQ(cameras.unlisted().size(), 1u);
    auto r = test::run_ostrivo({"probe"});
    EXPECT_EQ(r.status, 0) << r.err;
    auto all = cameras.cameras();
    all.push_back(cameras.unlisted().front());
    for (const Camera& camera : all) {
        std::string line = std::format("  • {}  127.0.0.1:{}  http://127.0.0.1:{}/onvif/device_service\n", camera.name,
                                       camera.onvif_port, camera.onvif_port);
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "in\n" << r.out;
    }
    EXPECT_TRUE(r.out.ends_with("5 camera(s) found\n")) << r.out;
    EXPECT_EQ(cameras.unlisted().front().name, "Cancello");
}

} // namespace
} // namespace ostrivo
