/*
 * Main-loop waits built on pump_until underlie the other helpers here. These helpers start a
 * player and wait for its Playing event and first drawn frame, count frames through a signal
 * handler, and wait for census-counted elements to be finalized. Memory and thread figures come
 * from /proc/self/status.
 */
#include "media_test.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

namespace ostrivo::test {
namespace {

// Returns the number after the first line that starts with name, so a line VmRSS:  123456 kB gives
// 123456 because strtol skips the blank space. Returns -1 when no line matches or the file cannot
// be read.
long status_field(const char* name) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(name)) return std::strtol(line.c_str() + std::strlen(name), nullptr, 10);
    return -1;
}

} // namespace

bool pump_until(const std::function<bool()>& pred, std::chrono::milliseconds deadline) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (true) {
        // Dispatches every pending source without blocking and tests pred after each one, so the
        // wait ends as soon as an event makes pred true. The deadline is only checked once the
        // queue is empty, so a long dispatch can overrun it.
        while (g_main_context_iteration(nullptr, FALSE)) {
            if (pred()) return true;
        }
        // Checked again for the case where nothing was pending, so a pred that already holds
        // returns at once.
        if (pred()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(5ms);
    }
}

void pump_for(std::chrono::milliseconds duration) {
    // A predicate that never holds makes the wait run the whole duration.
    pump_until([] { return false; }, duration);
}

std::string EventLog::text() const {
    std::string out;
    for (auto& e : events) out += describe(e) + "; ";
    return out.empty() ? "(no events)" : out;
}

bool has_frame(GdkPaintable* paintable) {
    return gdk_paintable_get_intrinsic_width(paintable) > 0 && gdk_paintable_get_intrinsic_height(paintable) > 0;
}

std::unique_ptr<Player> play_until_frame(const std::string& url, const std::shared_ptr<EventLog>& log,
                                         PlayerOptions options) {
    auto created = Player::create(url, false, log->handler(log), std::move(options));
    EXPECT_TRUE(created.has_value()) << created.error();
    if (!created) return nullptr;
    auto player = std::move(*created);
    bool shown =
        pump_until([&] { return log->count<PlayerEvent::Playing>() > 0 && has_frame(player->paintable()); }, 15s);
    EXPECT_TRUE(shown) << log->text();
    return shown ? std::move(player) : nullptr;
}

std::shared_ptr<int> count_frames(GdkPaintable* paintable) {
    auto frames = std::make_shared<int>(0);
    // A heap copy of the shared_ptr travels with the handler and is deleted by the destroy notify
    // when the handler is dropped. The caller's counter therefore stays valid even after the
    // paintable is gone. The unary plus turns the capture-free lambda into the plain function
    // pointer that G_CALLBACK needs.
    g_signal_connect_data(
        paintable, "invalidate-contents",
        G_CALLBACK(+[](GdkPaintable*, gpointer n) { ++*static_cast<std::shared_ptr<int>*>(n)->get(); }),
        new std::shared_ptr<int>(frames), [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<int>*>(p); },
        GConnectFlags{});
    return frames;
}

testing::AssertionResult all_finalized(std::initializer_list<const char*> type_names,
                                       std::chrono::milliseconds deadline) {
    auto none_left = [&] {
        for (auto* name : type_names)
            if (live_instances(name) != 0) return false;
        return true;
    };
    if (pump_until(none_left, deadline)) return testing::AssertionSuccess();
    auto failure = testing::AssertionFailure() << "still alive:";
    for (auto* name : type_names) failure << " " << name << "=" << live_instances(name);
    return failure;
}

long resident_kib() { return status_field("VmRSS:"); }
int thread_count() { return static_cast<int>(status_field("Threads:")); }

std::string rss_and_threads() {
    return "rss " + std::to_string(resident_kib()) + " KiB, threads " + std::to_string(thread_count());
}

} // namespace ostrivo::test
