#pragma once
// Xvfb refuses connections for a moment while it resets after its last client left, which happens
// between two test programs: GTK is initialised once the display answers (at most 5 s), so that the
// next program does not fail to open it. Header only: just the GUI harnesses link GTK.

#include <gtk/gtk.h>

#include <chrono>
#include <thread>

namespace ostrivo::test {

// True when GTK is initialised on the display.
inline bool wait_for_display() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (gtk_init_check()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

} // namespace ostrivo::test
