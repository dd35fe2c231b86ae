#include "base/stall_watch.h"

#include "base/log.h"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

namespace ostrivo::stall {

namespace {

using Clock = std::chrono::steady_clock;

// The main loop is sampled this often; a sample arriving later than the bound plus this period
// means the loop was kept busy.
constexpr auto kTick = std::chrono::milliseconds(5);

std::atomic<bool> g_on{false};

struct Done {
    const char* what;
    double ms;
};

// Main thread only.
struct Watch {
    Clock::time_point last_tick = Clock::now();
    std::vector<Done> done;  // sections finished since the last tick
    int depth = 0;
};

Watch& watch() {
    static Watch w;
    return w;
}

auto logger() {
    static auto l = log::get("ostrivo::watchdog");
    return l;
}

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

gboolean on_tick(gpointer) {
    auto& w = watch();
    auto now = Clock::now();
    double gap = ms_between(w.last_tick, now) - std::chrono::duration<double, std::milli>(kTick).count();
    if (gap > static_cast<double>(kStallBound.count())) {
        std::string what;
        std::ranges::sort(w.done, [](const Done& a, const Done& b) { return a.ms > b.ms; });
        for (std::size_t i = 0; i < std::min<std::size_t>(w.done.size(), 3); ++i)
            what += std::string(what.empty() ? "" : ", ") + w.done[i].what + " " +
                    std::to_string(static_cast<int>(w.done[i].ms)) + " ms";
        logger()->debug("main loop stalled {} ms: {}", static_cast<int>(gap),
                        what.empty() ? "outside marked code (drawing, GStreamer or GLib work)" : what);
    }
    w.done.clear();
    w.last_tick = now;
    return G_SOURCE_CONTINUE;
}

} // namespace

void watch_main_loop() {
    if (g_on.load() || !logger()->should_log(spdlog::level::debug)) return;
    g_on.store(true, std::memory_order_relaxed);
    watch().last_tick = Clock::now();
    g_timeout_add_full(G_PRIORITY_HIGH, static_cast<guint>(kTick.count()), on_tick, nullptr, nullptr);
    logger()->debug("watching the main loop for stalls over {} ms", kStallBound.count());
}

bool enabled() { return g_on.load(std::memory_order_relaxed); }

Section::Section(const char* what) : what_(what), on_(enabled()) {
    if (on_) {
        start_ = Clock::now();
        ++watch().depth;
    }
}

Section::~Section() {
    if (!on_) return;
    auto& w = watch();
    --w.depth;
    double ms = ms_between(start_, Clock::now());
    // Only the outermost of nested sections stands for the time, and only when it counts.
    if (w.depth == 0 && ms >= 1.0) w.done.push_back({what_, ms});
}

} // namespace ostrivo::stall
