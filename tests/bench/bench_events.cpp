// What camera events cost the application: the real program with N cameras (64 by default) in its list,
// each a camera simulator on loopback, in three phases of equal length:
//
//   - reference: events off ("camera-events" false), the cameras idle;
//   - idle: events on, every camera subscribed, nothing happening;
//   - motion: events on, every camera's motion changing every 2 s.
//
// For each phase: the program's CPU (user + system, % of one core; "+CPU" is the part over the
// reference, since an idle program's may round to nothing) and its threads and resident memory
// once the subscriptions stand, each against the reference; what the cameras saw (subscriptions,
// pulls, Unsubscribes at quit) and how long the program took to quit. The simulators run in this
// process, so their work is not counted. Needs a display (run under xvfb-run). Figures, not a test.
//
//     bench_events [--cameras N] [--seconds S]
#include "store.h"
#include "support/camera_sim.h"
#include "support/process.h"
#include "support/temp_dir.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <format>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace ostrivo;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::CameraSimulator;

// /proc/PID/stat fields after the command name: user and system ticks, threads.
struct ProcSample {
    long long ticks = 0;
    long threads = 0;
    long rss_kib = 0;
};

ProcSample sample(pid_t pid) {
    ProcSample s;
    std::ifstream stat(std::format("/proc/{}/stat", pid));
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos) return s;
    std::istringstream rest(text.substr(close + 2));
    std::vector<std::string> fields;
    for (std::string f; rest >> f;) fields.push_back(f);
    // Field 3 (state) is fields[0]; utime is field 14, stime 15, num_threads 20, rss 24 (pages).
    if (fields.size() < 22) return s;
    s.ticks = std::stoll(fields[11]) + std::stoll(fields[12]);
    s.threads = std::stol(fields[17]);
    s.rss_kib = std::stol(fields[21]) * (sysconf(_SC_PAGESIZE) / 1024);
    return s;
}

struct Phase {
    std::string name;
    bool events = true;
    std::chrono::milliseconds motion_period{0};
};

struct Figures {
    double cpu_percent = 0;
    long threads = 0;
    long rss_kib = 0;
    std::size_t subscriptions = 0;    // live at the cameras when the measuring ends
    std::size_t creates = 0;          // CreatePullPointSubscription after settling: a storm shows here
    std::size_t pulls = 0;            // PullMessages during the measuring
    std::size_t unsubscribes = 0;     // Unsubscribe requests after settling (at quit)
    double quit_ms = 0;               // SIGTERM to exit
    int exit_status = -1;
};

Figures run_phase(const Phase& phase, int count, std::chrono::seconds settle, std::chrono::seconds measure) {
    std::vector<std::unique_ptr<CameraSimulator>> cameras;
    std::vector<Camera> stored;
    for (int i = 0; i < count; ++i) {
        auto scenario = test::scenario_named("default");
        scenario.motion_period = phase.motion_period;
        cameras.push_back(std::make_unique<CameraSimulator>(scenario));
        stored.emplace_back(std::format("Camera {:02}", i + 1), "127.0.0.1", cameras.back()->port(), "admin", "secret");
    }
    test::TempDir home;
    fs::create_directories(home.path() / "data" / "ostrivo");
    std::ofstream(home.path() / "data" / "ostrivo" / "cameras.json") << serialize_cameras(stored);
    // The keyfile backend reads the setting from the throw-away home.
    fs::create_directories(home.path() / "config" / "glib-2.0" / "settings");
    std::ofstream(home.path() / "config" / "glib-2.0" / "settings" / "keyfile")
        << "[ai/velbrook/Ostrivo]\ncamera-events=" << (phase.events ? "true" : "false") << "\n";

    test::RunningOstrivo app(home.path(),
                             {
                                 {"HOME", home.path()},
                                 {"XDG_DATA_HOME", home.path() / "data"},
                                 {"XDG_CONFIG_HOME", home.path() / "config"},
                                 {"XDG_CACHE_HOME", home.path() / "cache"},
                                 {"GSETTINGS_BACKEND", "keyfile"},
                                 {"GSETTINGS_SCHEMA_DIR", OSTRIVO_SCHEMA_DIR},
                                 {"OSTRIVO_AUTOPLAY", "0"},
                             },
                             {"DBUS_SESSION_BUS_ADDRESS"}); // one instance of its own, never a running one's
    const pid_t pid = app.pid();

    Figures f;
    std::this_thread::sleep_for(settle);
    for (auto& c : cameras) c->clear_requests();
    auto first = sample(pid);
    auto started = std::chrono::steady_clock::now();
    long threads = first.threads;
    for (auto until = started + measure; std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(500ms);
        threads = std::max(threads, sample(pid).threads);
    }
    auto last = sample(pid);
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    f.cpu_percent = 100.0 * static_cast<double>(last.ticks - first.ticks) / static_cast<double>(sysconf(_SC_CLK_TCK)) / elapsed;
    f.threads = threads;
    f.rss_kib = last.rss_kib;
    for (auto& c : cameras) {
        f.subscriptions += c->subscriptions();
        f.pulls += c->count("PullMessages");
    }

    auto quit = std::chrono::steady_clock::now();
    f.exit_status = app.terminate(20s);
    f.quit_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - quit).count();
    for (auto& c : cameras) f.unsubscribes += c->count("Unsubscribe");
    for (auto& c : cameras) f.creates += c->count("CreatePullPointSubscription");
    if (f.exit_status != 0) {
        const std::string text = app.output();
        std::cerr << phase.name << ": the program ended with status " << f.exit_status << "; its output ends:\n"
                  << text.substr(text.size() > 4000 ? text.size() - 4000 : 0) << '\n';
    }
    return f;
}

std::string ratio(double ours, double reference) {
    // An idle program's CPU may round to nothing: no ratio to that.
    return reference > 0.005 ? std::format("{:.2f}", ours / reference) : "n/a";
}

} // namespace

int main(int argc, char** argv) {
    int count = 64;
    int seconds = 60;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string arg = argv[i];
        if (arg == "--cameras") count = std::max(1, std::atoi(argv[i + 1]));
        else if (arg == "--seconds") seconds = std::max(1, std::atoi(argv[i + 1]));
    }
    if (argc % 2 == 0 || !std::getenv("DISPLAY")) {
        std::cerr << "usage: bench_events [--cameras N] [--seconds S]   (needs a display: run under xvfb-run)\n";
        return 2;
    }
    const std::vector<Phase> phases = {
        {"events off (reference)", false, 0ms},
        {"events on, idle", true, 0ms},
        {"events on, motion every 2 s", true, 2000ms},
    };
    // The subscriptions are made in the first seconds; the measuring starts after them.
    const auto settle = std::chrono::seconds(std::max(10, count / 4));
    std::vector<Figures> figures;
    for (const auto& phase : phases) {
        std::cerr << "bench_events: " << phase.name << '\n';
        figures.push_back(run_phase(phase, count, settle, std::chrono::seconds(seconds)));
    }

    const Figures& ref = figures.front();
    std::cout << std::format("\n{} cameras on loopback, {} s measured a phase after {} s to settle; reference: "
                             "the application with events off, same run\n\n",
                             count, seconds, settle.count());
    std::cout << std::format("{:<30} {:>8} {:>6} {:>6} {:>8} {:>6} {:>10} {:>6} {:>6} {:>4} {:>7} {:>7} {:>8} {:>5}\n", "phase",
                             "CPU %", "+CPU", "ratio", "threads", "ratio", "RSS KiB", "ratio", "subs", "new", "pulls/s", "unsub",
                             "quit ms", "exit");
    for (std::size_t i = 0; i < phases.size(); ++i) {
        const auto& f = figures[i];
        std::cout << std::format("{:<30} {:>8.2f} {:>+6.2f} {:>6} {:>8} {:>6} {:>10} {:>6} {:>6} {:>4} {:>7.1f} {:>7} {:>8.0f} {:>5}\n",
                                 phases[i].name, f.cpu_percent, f.cpu_percent - ref.cpu_percent, ratio(f.cpu_percent, ref.cpu_percent), f.threads,
                                 ratio(static_cast<double>(f.threads), static_cast<double>(ref.threads)), f.rss_kib,
                                 ratio(static_cast<double>(f.rss_kib), static_cast<double>(ref.rss_kib)),
                                 f.subscriptions, f.creates, static_cast<double>(f.pulls) / seconds, f.unsubscribes, f.quit_ms,
                                 f.exit_status);
    }
    return 0;
}
