// What a camera sees of us, before and after camera sessions: `info`, `meta` and `resolve` against the
// simulator on loopback (plain and with HTTP Digest): wall time and HTTP requests per command; refused
// logins with a wrong password per command; and the application with three wrong-password cameras,
// the wall shown and the first camera's page open.
//
//     bench_sessions --before OTHER_OSTRIVO [--runs N] [--app-seconds S]
//
// The reference is another build of the program (the one before the change), run in the same go
// against the same simulators; "after" is this build's ostrivo. The application part needs a display
// (run under xvfb-run). Figures, not a test.
#include "store.h"
#include "support/camera_sim.h"
#include "support/process.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <format>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace ostrivo;
using test::CameraSimulator;
using test::scenario_named;

struct Binary {
    std::string name;
    std::string path;
};

struct Figures {
    double ms = 0;
    double requests = 0;
    double refused = 0;
};

// The median wall time of `runs` runs, with the requests and refused logins of one run.
Figures measure(const Binary& binary, CameraSimulator& camera, const std::string& command, const std::string& password,
                int runs) {
    std::vector<double> times;
    Figures f;
    for (int i = 0; i < runs; ++i) {
        camera.clear_requests();
        const auto start = std::chrono::steady_clock::now();
        auto r = test::run_process({binary.path, command, "127.0.0.1", std::to_string(camera.port()), "admin", password});
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        f.requests = static_cast<double>(camera.requests().size());
        f.refused = static_cast<double>(camera.refused_logins());
        if (r.timed_out) std::cerr << binary.name << " " << command << ": timed out\n";
    }
    std::ranges::sort(times);
    f.ms = times[times.size() / 2];
    return f;
}

std::string ratio(double after, double before) { return before > 0 ? std::format("{:.2f}", after / before) : "-"; }

void commands_table(const Binary& before, const Binary& after, int runs) {
    std::cout << std::format("\nCommands against the simulator on loopback, correct password (median of {} runs)\n", runs);
    std::cout << std::format("{:<8} {:<7} {:>10} {:>10} {:>6}   {:>8} {:>8} {:>6}\n", "command", "camera", "before ms",
                             "after ms", "ratio", "req bef", "req aft", "ratio");
    for (const char* scenario : {"default", "digest"}) {
        CameraSimulator camera(scenario_named(scenario));
        for (const char* command : {"info", "meta", "resolve"}) {
            auto b = measure(before, camera, command, "secret", runs);
            auto a = measure(after, camera, command, "secret", runs);
            std::cout << std::format("{:<8} {:<7} {:>10.1f} {:>10.1f} {:>6}   {:>8} {:>8} {:>6}\n", command,
                                     std::string(scenario) == "default" ? "plain" : "digest", b.ms, a.ms,
                                     ratio(a.ms, b.ms), b.requests, a.requests, ratio(a.requests, b.requests));
        }
    }
}

void refusals_table(const Binary& before, const Binary& after) {
    std::cout << "\nRefused logins with a wrong password (requests in brackets)\n";
    std::cout << std::format("{:<8} {:<26} {:>12} {:>12}\n", "command", "camera", "before", "after");
    struct Case {
        const char* command;
        const char* scenario;
        bool fault_refusal;
        const char* label;
    } cases[] = {
        {"meta", "default", false, "plain"},
        {"meta", "clock-ahead", false, "clock an hour ahead"},
        {"meta", "digest", false, "digest"},
        {"meta", "digest-clock-ahead", false, "digest, clock ahead"},
        {"meta", "default", true, "400 NotAuthorized fault"},
        {"resolve", "default", false, "plain"},
        {"resolve", "clock-ahead", false, "clock an hour ahead"},
        {"resolve", "digest", false, "digest"},
        {"resolve", "digest-clock-ahead", false, "digest, clock ahead"},
        {"info", "default", false, "plain"},
        {"info", "clock-ahead", false, "clock an hour ahead"},
        {"info", "digest-clock-ahead", false, "digest, clock ahead"},
        {"info", "default", true, "400 NotAuthorized fault"},
    };
    for (const auto& c : cases) {
        auto s = scenario_named(c.scenario);
        s.wrong_password_fault = c.fault_refusal;
        CameraSimulator camera(s);
        auto b = measure(before, camera, c.command, "wrong", 1);
        auto a = measure(after, camera, c.command, "wrong", 1);
        std::cout << std::format("{:<8} {:<26} {:>12} {:>12}\n", c.command, c.label,
                                 std::format("{} ({})", b.refused, b.requests),
                                 std::format("{} ({})", a.refused, a.requests));
    }
}

// Three cameras with a wrong password, a stored stream address (nothing plays there), the wall shown
// and the first camera's page open, for `seconds`.
std::vector<std::size_t> run_application(const Binary& binary, int seconds) {
    std::vector<std::unique_ptr<CameraSimulator>> cameras;
    std::vector<Camera> stored;
    for (int i = 0; i < 3; ++i) {
        cameras.push_back(std::make_unique<CameraSimulator>(scenario_named("default")));
        Camera c("Cam " + std::to_string(i + 1), "127.0.0.1", cameras.back()->port(), "admin", "wrong");
        c.rtsp_uri = "rtsp://127.0.0.1:1/stream1";
        stored.push_back(c);
    }
    test::TempDir home;
    std::filesystem::create_directories(home.path() / "ostrivo");
    std::ofstream(home.path() / "ostrivo" / "cameras.json") << serialize_cameras(stored);
    test::ProcessOptions options;
    options.env = {{"XDG_DATA_HOME", home.path().string()},
                   {"GSETTINGS_BACKEND", "memory"},
                   {"OSTRIVO_TAB", "wall"},
                   {"OSTRIVO_AUTOPLAY", "0"}};
    options.timeout = std::chrono::seconds(seconds);
    test::run_process({binary.path}, options);
    std::vector<std::size_t> refused;
    for (const auto& c : cameras) refused.push_back(c->refused_logins());
    return refused;
}

} // namespace

int main(int argc, char** argv) {
    Binary before{"before", ""};
    Binary after{"after", OSTRIVO_BINARY};
    int runs = 9;
    int app_seconds = 75;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string arg = argv[i];
        if (arg == "--before") before.path = argv[i + 1];
        else if (arg == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
        else if (arg == "--app-seconds") app_seconds = std::max(0, std::atoi(argv[i + 1]));
    }
    if (before.path.empty()) {
        std::cerr << "usage: bench_sessions --before OTHER_OSTRIVO [--runs N] [--app-seconds S]\n";
        return 2;
    }
    std::cout << "reference (before): " << before.path << "\nafter: " << after.path << "\n";
    commands_table(before, after, runs);
    refusals_table(before, after);
    if (app_seconds > 0) {
        std::cout << std::format("\nThe application, three wrong-password cameras, wall shown, first camera's page "
                                 "open, {} s: refused logins per camera\n",
                                 app_seconds);
        for (const auto& binary : {before, after}) {
            auto refused = run_application(binary, app_seconds);
            std::cout << std::format("{:<8} {}, {}, {}\n", binary.name, refused[0], refused[1], refused[2]);
        }
    }
    return 0;
}
