#pragma once
// Main-loop stall watchdog, for reports from users: with the "ostrivo::watchdog" logger at debug
// (OSTRIVO_LOG=debug, or OSTRIVO_LOG=info,ostrivo::watchdog=debug) every pause of the main loop longer
// than kStallBound is logged with the marked sections of our code that ran during it. Off, it costs
// one relaxed atomic load per marked section.

#include <chrono>

namespace ostrivo::stall {

inline constexpr auto kStallBound = std::chrono::milliseconds(16);

// Starts watching the default main context when the logger asks for debug. Main thread; once.
void watch_main_loop();

// True while the watchdog runs.
bool enabled();

// Marks a section of main-thread work by name (a string literal): "wall: build page", ...
class Section {
public:
    explicit Section(const char* what);
    ~Section();
    Section(const Section&) = delete;
    Section& operator=(const Section&) = delete;

private:
    const char* what_;
    std::chrono::steady_clock::time_point start_;
    bool on_;
};

} // namespace ostrivo::stall
