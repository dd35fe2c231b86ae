#include "base/stall_watch.h"
#include "support/log_capture.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace ostrivo {
namespace {

using namespace std::chrono_literals;

void run_main_loop_for(std::chrono::milliseconds duration) {
    auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(1ms);
    }
}

// Off by default; at debug it names the marked section that kept the main loop busy, and stays
// quiet about short ones.
TEST(StallWatch, NamesTheSectionThatStalledTheLoop) {
    auto logger = log::get("ostrivo::watchdog");
    stall::watch_main_loop();
    EXPECT_FALSE(stall::enabled());

    auto level = logger->level();
    logger->set_level(spdlog::level::debug);
    test::LogCapture capture("ostrivo::watchdog");
    stall::watch_main_loop();
    ASSERT_TRUE(stall::enabled());
    run_main_loop_for(50ms);
    g_idle_add_once(
        [](gpointer) {
            stall::Section outer("test: outer section");
            stall::Section inner("test: inner section");
            std::this_thread::sleep_for(60ms);
        },
        nullptr);
    run_main_loop_for(100ms);
    logger->set_level(level);

    // A loaded machine may add stalls of its own; the section's is reported once, by its outermost name.
    EXPECT_EQ(capture.count("test: outer section"), 1u) << capture.text();
    EXPECT_EQ(capture.count("test: inner section"), 0u) << capture.text();
}

} // namespace
} // namespace ostrivo
