#pragma once
// The longest pause of the main loop between start() and stop_ms(), sampled by a 2 ms timer at
// default priority (the time between two ticks, less the 2 ms).

#include <glib.h>

#include <algorithm>

namespace ostrivo::test {

class GapMeter {
public:
    GapMeter() = default;
    GapMeter(const GapMeter&) = delete;
    GapMeter& operator=(const GapMeter&) = delete;
    ~GapMeter() {
        if (id_) g_source_remove(id_);
    }

    void start() {
        if (id_) g_source_remove(id_);
        longest_us_ = 0;
        last_us_ = g_get_monotonic_time();
        id_ = g_timeout_add_full(G_PRIORITY_DEFAULT, kTickMs, on_tick, this, nullptr);
    }
    // Stops sampling; the longest pause seen, in milliseconds.
    double stop_ms() {
        if (id_) g_source_remove(id_);
        id_ = 0;
        return static_cast<double>(longest_us_) / 1000.0;
    }

private:
    static constexpr guint kTickMs = 2;

    static gboolean on_tick(gpointer data) {
        auto* self = static_cast<GapMeter*>(data);
        gint64 now = g_get_monotonic_time();
        self->longest_us_ = std::max(self->longest_us_, now - self->last_us_ - gint64{kTickMs} * 1000);
        self->last_us_ = now;
        return G_SOURCE_CONTINUE;
    }

    gint64 longest_us_ = 0;
    gint64 last_us_ = 0;
    guint id_ = 0;
};

} // namespace ostrivo::test
