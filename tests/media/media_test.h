#pragma once
// Shared pieces of the media tests: GStreamer and GTK set up once per process, a player event log
// and main-loop waits with a deadline.

#include "media/player.h"
#include "support/element_census.h"
#include "support/rtsp_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace ostrivo::test {

using namespace std::chrono_literals;

// Runs the default main context until pred() holds or the deadline passes. True when it held.
bool pump_until(const std::function<bool()>& pred, std::chrono::milliseconds deadline);
// Runs the default main context for a while.
void pump_for(std::chrono::milliseconds duration);

// Events of one player, recorded in arrival order. Handlers hold it by shared_ptr so a test can
// check that nothing arrives after the player is gone.
struct EventLog {
    std::vector<PlayerEvent> events;

    template <typename T>
    int count() const {
        int n = 0;
        for (auto& e : events) n += e.is<T>() ? 1 : 0;
        return n;
    }
    int terminal_count() const { return count<PlayerEvent::Error>() + count<PlayerEvent::EndOfStream>(); }
    std::string text() const;
    Player::EventHandler handler(std::shared_ptr<EventLog> self) const {
        return [self](const PlayerEvent& e) { self->events.push_back(e); };
    }
};

// The paintable has shown at least one frame of the stream (its size is the frame's size).
bool has_frame(GdkPaintable* paintable);

// A player of `url` reporting to `log`, once it plays and has shown a frame (the main loop runs
// meanwhile, 15 s at most); nothing, with the failure recorded, otherwise.
std::unique_ptr<Player> play_until_frame(const std::string& url, const std::shared_ptr<EventLog>& log,
                                         PlayerOptions options = {});

// Frames drawn by the paintable from now on.
std::shared_ptr<int> count_frames(GdkPaintable* paintable);

// Waits (running the main loop) until no element of these types is alive; prints what is left.
testing::AssertionResult all_finalized(std::initializer_list<const char*> type_names,
                                       std::chrono::milliseconds deadline = 3s);

std::string rss_and_threads();
long resident_kib();
int thread_count();

} // namespace ostrivo::test
