#pragma once
// Screenshots for the screenshot tools: what a widget shows, drawn by its window's own renderer, saved
// as a PNG file.

#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>

namespace ostrivo::test {

struct RenderOptions {
    const char* tool = "screenshots";                        // names the tool in what is printed
    std::chrono::milliseconds settle{400};                   // layout, icons and a few video frames
    int attempts = 10;                                       // a widget laid out again can draw nothing
    std::chrono::milliseconds between{300};                  // for a moment: try again after this
    std::chrono::milliseconds mapped_within{10'000};
};

// Waits (running the default main context) until `widget` is on screen, lets it settle, then renders it
// and writes `file`, trying again as the options say. Prints "<tool>: wrote <file> (W×H)" or why it
// failed on standard error; true when the file was written.
bool save_widget_png(GtkWidget* widget, const std::filesystem::path& file, const RenderOptions& options = {});

} // namespace ostrivo::test
