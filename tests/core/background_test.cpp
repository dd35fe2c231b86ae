#include "base/background.h"

#include "base/ref.h"

#include <gtest/gtest.h>

#include <glib-object.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ostrivo {
namespace {
using namespace std::chrono_literals;

// Runs the default main loop until `done` holds or the deadline passes; false on the deadline.
bool run_loop_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    struct State {
        GMainLoop* loop;
        const std::function<bool()>* done;
        bool timed_out = false;
    } state{g_main_loop_new(nullptr, FALSE), &done};
    guint poll = g_timeout_add(
        2,
        [](gpointer p) -> gboolean {
            auto* s = static_cast<State*>(p);
            if ((*s->done)()) g_main_loop_quit(s->loop);
            return G_SOURCE_CONTINUE;
        },
        &state);
    guint deadline = g_timeout_add(
        static_cast<guint>(limit.count()),
        [](gpointer p) -> gboolean {
            auto* s = static_cast<State*>(p);
            s->timed_out = true;
            g_main_loop_quit(s->loop);
            return G_SOURCE_REMOVE;
        },
        &state);
    if (!done()) g_main_loop_run(state.loop);
    g_source_remove(poll);
    if (!state.timed_out) g_source_remove(deadline);
    g_main_loop_unref(state.loop);
    return !state.timed_out;
}

// Lets the loop run a little longer, to catch late or repeated deliveries.
void drain(std::chrono::milliseconds d = 100ms) {
    auto end = std::chrono::steady_clock::now() + d;
    run_loop_until([&] { return std::chrono::steady_clock::now() >= end; }, d + 5s);
}

// Records the thread its destructor ran on.
struct Tracer {
    std::shared_ptr<std::atomic<std::thread::id>> died_on = std::make_shared<std::atomic<std::thread::id>>();
    std::unique_ptr<int> payload = std::make_unique<int>(7); // move-only on purpose
    Tracer() = default;
    Tracer(Tracer&&) = default;
    ~Tracer() {
        if (payload) died_on->store(std::this_thread::get_id());
    }
};

// The result must arrive on the main thread, once; the work must not run there. The work's captures
// go on the worker before the hand-off; the handler's on the main thread after it ran.
TEST(Background, DeliversOnceOnTheMainThread) {
    const auto main_id = std::this_thread::get_id();
    Tracer work_capture;
    Tracer handler_capture;
    auto work_died = work_capture.died_on;
    auto handler_died = handler_capture.died_on;
    int calls = 0;
    std::thread::id worker_id;
    bool work_released_before_handler = false;

    run_in_background(
        [t = std::move(work_capture), &worker_id] {
            worker_id = std::this_thread::get_id();
            return std::string("fatto");
        },
        [t = std::move(handler_capture), &calls, main_id, work_died, &work_released_before_handler](std::string r) {
            EXPECT_EQ(std::this_thread::get_id(), main_id);
            EXPECT_EQ(r, "fatto");
            work_released_before_handler = work_died->load() != std::thread::id();
            ++calls;
        });
    ASSERT_TRUE(run_loop_until([&] { return calls > 0; }));
    drain();
    EXPECT_EQ(calls, 1);
    EXPECT_NE(worker_id, main_id);
    EXPECT_TRUE(work_released_before_handler);
    EXPECT_EQ(work_died->load(), worker_id);
    EXPECT_EQ(handler_died->load(), main_id);
}

// Results are handled in the order the works finish, not the order they were started.
TEST(Background, CompletionOrder) {
    std::vector<std::string> order;
    std::promise<void> second_done;
    auto gate = second_done.get_future().share();
    run_in_background(
        [gate] {
            gate.wait();
            return 1;
        },
        [&](int v) { order.push_back("first:" + std::to_string(v)); });
    run_in_background([] { return 2; },
                      [&, p = std::make_shared<std::promise<void>>(std::move(second_done))](int v) {
                          order.push_back("second:" + std::to_string(v));
                          p->set_value();
                      });
    ASSERT_TRUE(run_loop_until([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<std::string>{"second:2", "first:1"}));
}

// A work that throws delivers nothing; its handler is dropped on the main thread, never called.
TEST(Background, FailedWorkIsDroppedWithoutTrace) {
    const auto main_id = std::this_thread::get_id();
    Tracer handler_capture;
    auto handler_died = handler_capture.died_on;
    bool called = false;
    run_in_background([]() -> int { throw std::runtime_error("boom"); },
                      [t = std::move(handler_capture), &called](int) { called = true; });
    ASSERT_TRUE(run_loop_until([&] { return handler_died->load() != std::thread::id(); }));
    EXPECT_EQ(handler_died->load(), main_id);
    EXPECT_FALSE(called);
}

// Hundreds of requests at once: every one delivered exactly once, none lost.
TEST(Background, ManyConcurrentRequests) {
    constexpr int kRequests = 300;
    std::vector<int> seen(kRequests, 0);
    int delivered = 0;
    for (int i = 0; i < kRequests; ++i) {
        run_in_background(
            [i] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20 + i % 7));
                return i;
            },
            [&](int v) {
                ++seen[v];
                ++delivered;
            });
    }
    ASSERT_TRUE(run_loop_until([&] { return delivered == kRequests; }, 30s)) << delivered << " delivered";
    drain();
    for (int i = 0; i < kRequests; ++i) EXPECT_EQ(seen[i], 1) << "request " << i;
}

// Works with no result run their handler with no arguments.
TEST(Background, WorkWithoutResult) {
    std::atomic<bool> ran{false};
    bool handled = false;
    run_in_background([&ran] { ran = true; }, [&handled] { handled = true; });
    ASSERT_TRUE(run_loop_until([&] { return handled; }));
    EXPECT_TRUE(ran);
}

// A handler that holds widgets weakly still runs when one of them is gone, and skips only that one.
TEST(Background, WeakReferencesSkipObjectsThatAreGone) {
    GObject* kept = static_cast<GObject*>(g_object_new(G_TYPE_OBJECT, nullptr));
    GObject* gone = static_cast<GObject*>(g_object_new(G_TYPE_OBJECT, nullptr));
    std::promise<void> release;
    auto gate = release.get_future().share();
    int updated = 0;
    int skipped = 0;
    run_in_background(
        [gate] {
            gate.wait();
            return std::string("nuovo");
        },
        [&, weak = std::vector<WeakRef<GObject>>{WeakRef<GObject>(kept), WeakRef<GObject>(gone)}](std::string text) {
            for (const auto& w : weak) {
                if (auto obj = w.lock()) {
                    g_object_set_data_full(obj.get(), "text", g_strdup(text.c_str()), g_free);
                    ++updated;
                } else {
                    ++skipped;
                }
            }
        });
    g_object_unref(gone); // the page was replaced while the request ran
    release.set_value();
    ASSERT_TRUE(run_loop_until([&] { return updated + skipped == 2; }));
    EXPECT_EQ(updated, 1);
    EXPECT_EQ(skipped, 1);
    EXPECT_STREQ(static_cast<const char*>(g_object_get_data(kept, "text")), "nuovo");
    g_object_unref(kept);
}

// A camera's queue runs its works one at a time in the order given, even when an earlier one is the
// slow one; a waiting work of a tag is dropped (its handler released, never called) when a later work
// replaces the tag; the running one is not touched.
TEST(SerialQueue, OrderAndSupersede) {
    auto queue = SerialQueue::create();
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::atomic<int> running{0}, most{0};
    std::vector<std::string> ran; // the works' own order, on the workers
    std::mutex ran_mutex;
    std::vector<std::string> handled;
    auto work = [&](std::string name, bool slow) {
        return [&, name, slow] {
            int now = ++running;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {}
            if (slow) gate.wait();
            {
                std::lock_guard lock(ran_mutex);
                ran.push_back(name);
            }
            --running;
            return name;
        };
    };
    auto handler = [&](std::string name) { handled.push_back(name); };
    Tracer dropped_capture;
    auto dropped_died = dropped_capture.died_on;
    queue->run(work("move 1", true), handler, {.tag = "move", .replaces = "move"});
    queue->run(work("move 2", false), [&, t = std::move(dropped_capture)](std::string name) { handled.push_back(name); },
               {.tag = "move", .replaces = "move"});
    queue->run(work("stop", false), handler, {.tag = {}, .replaces = "move"});
    queue->run(work("presets", false), handler);
    EXPECT_EQ(dropped_died->load(), std::this_thread::get_id()) << "the dropped work's handler went at once";
    release.set_value();
    ASSERT_TRUE(run_loop_until([&] { return handled.size() == 3; }));
    drain();
    EXPECT_EQ(ran, (std::vector<std::string>{"move 1", "stop", "presets"}));
    EXPECT_EQ(handled, (std::vector<std::string>{"move 1", "stop", "presets"}));
    EXPECT_EQ(most.load(), 1) << "two works of one queue ran at once";
    EXPECT_EQ(queue->pending(), 0u);
}

// A work asked for again while it is queued or running is not repeated: every handler gets the one
// result, in the order they asked; once it is done, the next ask runs it again.
TEST(SerialQueue, SharedWorkRunsOnce) {
    auto queue = SerialQueue::create();
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::atomic<int> runs{0};
    auto work = [&runs, gate] {
        gate.wait();
        return ++runs;
    };
    std::vector<std::string> handled;
    queue->run_shared("metadata cam", work, [&](int r) { handled.push_back("a" + std::to_string(r)); });
    queue->run_shared("metadata cam", work, [&](int r) { handled.push_back("b" + std::to_string(r)); });
    queue->run_shared("metadata other", [] { return 7; }, [&](int r) { handled.push_back("c" + std::to_string(r)); });
    release.set_value();
    ASSERT_TRUE(run_loop_until([&] { return handled.size() == 3; }));
    EXPECT_EQ(handled, (std::vector<std::string>{"a1", "b1", "c7"}));
    EXPECT_EQ(runs.load(), 1);

    queue->run_shared("metadata cam", work, [&](int r) { handled.push_back("d" + std::to_string(r)); });
    ASSERT_TRUE(run_loop_until([&] { return handled.size() == 4; }));
    EXPECT_EQ(handled.back(), "d2");
}

} // namespace
} // namespace ostrivo
