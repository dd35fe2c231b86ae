// Figures, not a test: memory across reconnections. Healing players (with audio, as a camera's page
// has) watch an RTSP test server (a process of its own) that goes away and comes back on the same
// port, again and again;
// every few cycles the program prints the resident size, the heap the program really holds
// (malloc's in-use bytes) and the threads. A reconnection that leaks shows as in-use heap growing
// with the cycles; resident memory that grows while the in-use heap stays flat is memory the
// allocator keeps for reuse.
//
//   reconnect_memory [cycles, default 60] [players, default 4]
//
// Run it under a display (the paintable's textures), e.g. scripts/dev shell -- xvfb-run -a
// build/tests/media/reconnect_memory 60 4.

#include "media/player.h"
#include "support/rtsp_server.h"

#include <gtk/gtk.h>

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <format>
#include <fstream>
#include <functional>
#include <memory>
#include <print>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool pump_until(const std::function<bool()>& pred, std::chrono::milliseconds deadline) {
    auto end = Clock::now() + deadline;
    while (!pred()) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        if (Clock::now() >= end) return pred();
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(field)) return std::strtol(line.c_str() + std::string(field).size(), nullptr, 10);
    return -1;
}

struct Counts {
    int lost = 0;
    int back = 0;
};

} // namespace

int main(int argc, char** argv) {
    const int cycles = argc > 1 ? std::atoi(argv[1]) : 60;
    const int players = argc > 2 ? std::atoi(argv[2]) : 4;
    gst_init(&argc, &argv);
    if (!gtk_init_check()) {
        std::println(stderr, "reconnect_memory needs a display");
        return 1;
    }
    // Out of process: its memory is not ours, and stopping it is a camera going away.
    auto serve = [](const std::string& port) {
        return std::make_unique<ostrivo::test::RtspServerProcess>(
            std::vector<std::string>{"--mounts", "h264-pcmu", "--size", "320x240", "--port", port});
    };
    auto server = serve("0");
    const std::string url = server->url(ostrivo::test::rtsp_mount::h264_pcmu);
    const std::string port = url.substr(url.rfind(':') + 1, url.find('/', url.rfind(':')) - url.rfind(':') - 1);

    auto counts = std::make_shared<std::vector<Counts>>(players);
    std::vector<std::unique_ptr<ostrivo::Player>> views;
    for (int i = 0; i < players; ++i) {
        auto created = ostrivo::Player::create(
            url, false,
            [counts, i](const ostrivo::PlayerEvent& e) {
                if (e.is<ostrivo::PlayerEvent::Lost>()) ++(*counts)[i].lost;
                if (e.is<ostrivo::PlayerEvent::Back>()) ++(*counts)[i].back;
            },
            {.audio = true, .audio_muted = true, .audio_sink = {}});
        if (!created) {
            std::println(stderr, "player: {}", created.error());
            return 1;
        }
        (*created)->heal(std::format("camera {}", i));
        views.push_back(std::move(*created));
    }
    auto all = [&](auto field, int n) {
        for (auto& c : *counts)
            if (c.*field < n) return false;
        return true;
    };
    pump_until([] { return false; }, 3s);
    std::println("cycle rss_kib heap_in_use_kib threads");
    auto report = [&](int cycle) {
        struct mallinfo2 info = mallinfo2();
        std::println("{} {} {} {}", cycle, status_kib("VmRSS:"), info.uordblks / 1024, status_kib("Threads:"));
        std::fflush(stdout);
    };
    report(0);
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        server.reset();
        if (!pump_until([&] { return all(&Counts::lost, cycle); }, 30s)) {
            std::println(stderr, "cycle {}: not every view saw the loss", cycle);
            return 1;
        }
        server = serve(port);
        if (!pump_until([&] { return all(&Counts::back, cycle); }, 60s)) {
            std::println(stderr, "cycle {}: not every view came back", cycle);
            return 1;
        }
        pump_until([] { return false; }, 1s);
        if (cycle % 10 == 0) report(cycle);
    }
    // What the allocator kept for reuse goes back to the system: what is left is what is held.
    malloc_trim(0);
    std::println("after malloc_trim: rss_kib {} heap_in_use_kib {}", status_kib("VmRSS:"), mallinfo2().uordblks / 1024);
    for (auto& view : views) view->stop();
    views.clear();
    ostrivo::Player::wait_for_stops(10s);
    return 0;
}
