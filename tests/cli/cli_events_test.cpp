// `ostrivo events` as a user runs it: lines as the camera reports, each message once, Ctrl+C ends it
// with an Unsubscribe and status 0 even in the middle of a pull, and failures exit 1 at once.
#include "support/camera_sim.h"
#include "support/process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace ostrivo {
namespace {

using namespace std::chrono_literals;

// The real binary, running until told to stop; its standard output goes to a file read as it grows.
class Running {
public:
    explicit Running(std::vector<std::string> args) {
        char name[] = "/tmp/ostrivo-events-XXXXXX";
        int fd = mkstemp(name);
        path_ = name;
        args.insert(args.begin(), OSTRIVO_BINARY);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fd, STDOUT_FILENO);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(fd);
    }
    ~Running() {
        if (pid_ > 0 && status_ < -1) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        std::remove(path_.c_str());
    }

    std::string out() const {
        std::ifstream in(path_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> all;
        std::istringstream in(out());
        for (std::string line; std::getline(in, line);) all.push_back(line);
        return all;
    }
    bool wait_for_lines(std::size_t n, std::chrono::milliseconds limit = 10s) const {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (lines().size() >= n) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    // The exit status once the process ended within `limit`; -1 for a signal; nothing when still running.
    std::optional<int> wait(std::chrono::milliseconds limit) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return status_;
            }
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }
    void signal(int sig) const { kill(pid_, sig); }

private:
    std::string path_;
    pid_t pid_ = -1;
    int status_ = -2;
};

TEST(CliEvents, PrintsEachEventOnceAndEndsCleanlyOnSignal) {
    for (int sig : {SIGINT, SIGTERM}) {
        test::CameraSimulator camera;
        Running events({"events", "127.0.0.1", std::to_string(camera.port()), "admin", "secret"});
        // The header, then the state sent to the new subscription and the one after the
        // synchronisation point.
        ASSERT_TRUE(events.wait_for_lines(3)) << events.out();
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (camera.pulls_waiting() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        camera.set_motion(true);
        ASSERT_TRUE(events.wait_for_lines(4)) << events.out();
        // A long pull is under way now; the signal must not wait for it.
        while (camera.pulls_waiting() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        events.signal(sig);
        EXPECT_EQ(events.wait(4s), 0) << "signal " << sig;
        auto lines = events.lines();
        ASSERT_EQ(lines.size(), 4u) << events.out();
        EXPECT_EQ(lines[0], "→ events " + camera.device_url());
        EXPECT_TRUE(lines[1].ends_with("  motion  tns1:RuleEngine/CellMotionDetector/Motion  IsMotion=false")) << lines[1];
        EXPECT_TRUE(lines[3].ends_with("  motion  tns1:RuleEngine/CellMotionDetector/Motion  IsMotion=true")) << lines[3];
        EXPECT_EQ(camera.count("Unsubscribe"), 1u);
        EXPECT_EQ(camera.subscriptions(), 0u);
    }
}

// One JSON object per line with the documented keys.
TEST(CliEvents, JsonLines) {
    test::CameraSimulator camera;
    Running events({"events", "--json", "127.0.0.1", std::to_string(camera.port()), "admin", "secret"});
    ASSERT_TRUE(events.wait_for_lines(2)) << events.out();
    events.signal(SIGINT);
    EXPECT_EQ(events.wait(4s), 0);
    auto first = nlohmann::json::parse(events.lines().at(0));
    EXPECT_EQ(first["topic"], "tns1:RuleEngine/CellMotionDetector/Motion");
    EXPECT_EQ(first["kind"], "motion");
    EXPECT_EQ(first["active"], false);
    EXPECT_EQ(first["source"]["Rule"], "MotionRule");
    EXPECT_EQ(first["data"], nlohmann::json({{"IsMotion", "false"}}));
    EXPECT_TRUE(first["time"].get<std::string>().ends_with("Z"));
}

// A refused login, a camera without events service and no camera at all fail at once with status 1.
TEST(CliEvents, FailuresExitAtOnce) {
    test::ProcessOptions quick;
    quick.timeout = 15s;
    test::CameraSimulator camera;
    auto port = std::to_string(camera.port());
    auto refused = test::run_ostrivo({"events", "127.0.0.1", port, "admin", "wrong"}, quick);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("unauthorized"), std::string::npos) << refused.err;

    auto json = test::run_ostrivo({"events", "--json", "127.0.0.1", port, "admin", "wrong"}, quick);
    EXPECT_EQ(json.status, 1);
    EXPECT_TRUE(nlohmann::json::parse(json.out).contains("error")) << json.out;

    auto s = test::scenario_named("default");
    s.overrides["GetServices"] = test::SimReply{500, test::soap_fault("not supported")};
    s.overrides["GetCapabilities"] = test::SimReply{500, test::soap_fault("not supported")};
    camera.set_scenario(s);
    auto none = test::run_ostrivo({"events", "127.0.0.1", port, "admin", "secret"}, quick);
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("error: "), std::string::npos) << none.err;

    // A port nobody listens on (bound and closed again).
    std::string closed;
    {
        test::CameraSimulator gone;
        closed = std::to_string(gone.port());
    }
    auto away = test::run_ostrivo({"events", "127.0.0.1", closed, "admin", "secret"}, quick);
    EXPECT_EQ(away.status, 1);
    EXPECT_FALSE(away.timed_out);

    auto usage = test::run_ostrivo({"events", "127.0.0.1"});
    EXPECT_EQ(usage.status, 1);
    EXPECT_EQ(usage.err, "usage: <host> [port] <user> <pass>\n");
}

} // namespace
} // namespace ostrivo
