// Figures for the hand-off to the main loop: the cost of one request end to end, and the worst
// stall of the main loop while many slow requests run.
#include "base/background.h"

#include <benchmark/benchmark.h>

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {
using Clock = std::chrono::steady_clock;

// One request with an empty work: thread start, hand-off, delivery on the main loop.
void BM_HandOff(benchmark::State& state) {
    for (auto _ : state) {
        bool done = false;
        ostrivo::run_in_background([] { return 1; }, [&done](int) { done = true; });
        while (!done) g_main_context_iteration(nullptr, TRUE);
    }
}
BENCHMARK(BM_HandOff)->UseRealTime();

// `requests` works sleeping 200 ms each (0: the idle loop, as a baseline); a 1 ms timer measures the
// longest gap between its ticks (the main loop's worst stall) for at least 250 ms and until every
// result has been handled.
void BM_StallUnderSlowRequests(benchmark::State& state) {
    const int requests = static_cast<int>(state.range(0));
    double worst_ms = 0;
    for (auto _ : state) {
        struct Tick {
            Clock::time_point last = Clock::now();
            double worst_ms = 0;
        } tick;
        guint timer = g_timeout_add(
            1,
            [](gpointer p) -> gboolean {
                auto* t = static_cast<Tick*>(p);
                auto now = Clock::now();
                t->worst_ms = std::max(t->worst_ms, std::chrono::duration<double, std::milli>(now - t->last).count());
                t->last = now;
                return G_SOURCE_CONTINUE;
            },
            &tick);
        int delivered = 0;
        for (int i = 0; i < requests; ++i)
            ostrivo::run_in_background(
                [] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    return 1;
                },
                [&delivered](int) { ++delivered; });
        auto end = Clock::now() + std::chrono::milliseconds(250);
        while (delivered < requests || Clock::now() < end) g_main_context_iteration(nullptr, TRUE);
        g_source_remove(timer);
        worst_ms = std::max(worst_ms, tick.worst_ms);
    }
    state.counters["worst_stall_ms"] = worst_ms;
}
BENCHMARK(BM_StallUnderSlowRequests)->Arg(0)->Arg(100)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
