// How long `ostrivo info` takes from exec to exit against the camera simulator on loopback, against its
// floor measured in the same run: startup_floor, a bare process that initialises GStreamer and posts
// the very requests `info` sent (recorded by the simulator) with libcurl. The runs alternate, so a
// machine that gets busier or quieter weighs on both sides alike. Wall time and CPU time (user +
// system, from the children's resource usage) per run; medians.
//
//     bench_startup [--runs N] [--before OTHER_OSTRIVO]
//
// --before adds another build of the program (the one before a change) to the same rounds. Figures,
// not a test.
#include "support/camera_sim.h"
#include "support/process.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <format>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace ostrivo;

struct Side {
    std::string name;
    std::vector<std::string> argv;
    std::vector<double> wall_ms, cpu_ms;
    std::size_t requests = 0;
};

double children_cpu_ms() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(u.ru_utime) + ms(u.ru_stime);
}

// One run of `side`; false when it failed.
bool run_once(Side& side, test::CameraSimulator& camera) {
    camera.clear_requests();
    const double cpu0 = children_cpu_ms();
    const auto start = std::chrono::steady_clock::now();
    auto r = test::run_process(side.argv);
    side.wall_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    side.cpu_ms.push_back(children_cpu_ms() - cpu0);
    side.requests = camera.requests().size();
    if (r.status != 0) std::cerr << side.name << ": exit status " << r.status << "\n" << r.err;
    return r.status == 0;
}

double median(std::vector<double> v) {
    std::ranges::sort(v);
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    int runs = 40;
    std::string before;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string arg = argv[i];
        if (arg == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
        else if (arg == "--before") before = argv[i + 1];
    }

    test::CameraSimulator camera;
    const std::string port = std::to_string(camera.port());
    Side ours{"ostrivo info", {OSTRIVO_BINARY, "info", "127.0.0.1", port, "admin", "secret"}, {}, {}};

    // The floor posts exactly what `info` sent, in the same order.
    auto probe = test::run_process(ours.argv);
    if (probe.status != 0 || probe.out.find("manufacturer : ") == std::string::npos) {
        std::cerr << "bench_startup: ostrivo info failed against the simulator\n" << probe.out << probe.err;
        return 1;
    }
    Side floor{"floor (gst_init + curl)", {STARTUP_FLOOR, camera.device_url()}, {}, {}};
    for (const auto& r : camera.requests()) {
        floor.argv.push_back(r.content_type);
        floor.argv.push_back(r.body);
    }
    std::vector<Side*> sides{&ours, &floor};
    Side previous{"ostrivo info (--before)", {before, "info", "127.0.0.1", port, "admin", "secret"}, {}, {}};
    if (!before.empty()) sides.push_back(&previous);

    // Warm the page cache and GStreamer's registry, then measure in alternating rounds.
    for (int i = 0; i < 3; ++i)
        for (auto* s : sides)
            if (!run_once(*s, camera)) return 1;
    for (auto* s : sides) s->wall_ms.clear(), s->cpu_ms.clear();
    for (int i = 0; i < runs; ++i)
        for (auto* s : sides)
            if (!run_once(*s, camera)) return 1;

    const double floor_wall = median(floor.wall_ms), floor_cpu = median(floor.cpu_ms);
    std::cout << std::format("Start-up of a command against the simulator on loopback: median of {} alternating runs\n"
                             "reference: the floor, a process that initialises GStreamer and posts the same requests\n\n",
                             runs);
    std::cout << std::format("{:<26} {:>9} {:>8} {:>9} {:>8} {:>9}\n", "", "wall ms", "ratio", "CPU ms", "ratio",
                             "requests");
    for (auto* s : sides) {
        const double w = median(s->wall_ms), c = median(s->cpu_ms);
        std::cout << std::format("{:<26} {:>9.1f} {:>8.2f} {:>9.1f} {:>8.2f} {:>9}\n", s->name, w, w / floor_wall, c,
                                 c / floor_cpu, s->requests);
    }
    return 0;
}
