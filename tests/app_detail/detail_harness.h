#pragma once
// A real main window for the detail page tests: a registered application, a temporary data folder with
// the cameras the test wants, and helpers to find widgets and to wait on the main loop.

#include "app/window.h"
#include "store.h"

#include <adwaita.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrivo::test {

using namespace std::chrono_literals;

// Runs the default main context until `done` holds or `timeout` passes. True when it held.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 15s);
// Runs the default main context for a while.
void spin_for(std::chrono::milliseconds duration);

// Depth-first search of the widget tree, internal children included.
GtkWidget* find_named(GtkWidget* root, std::string_view name);
std::vector<GtkWidget*> find_all(GtkWidget* root, GType type);
GtkWidget* find_icon_button(GtkWidget* root, std::string_view icon);

// The texts of a GtkDropDown over a GtkStringList.
std::vector<std::string> dropdown_strings(GtkWidget* dropdown);
bool has_class(GtkWidget* widget, const char* css_class);

// A temporary folder with a data home (XDG_DATA_HOME points at it) and a recordings folder, and a
// main window built on a store file holding the given cameras.
class DetailWindow {
public:
    // "camera-events" is off unless asked for, so that the tests that count a camera's requests see
    // only the page's.
    explicit DetailWindow(const std::vector<Camera>& cameras, bool camera_events = false);
    ~DetailWindow();
    DetailWindow(const DetailWindow&) = delete;
    DetailWindow& operator=(const DetailWindow&) = delete;

    const app::AppStatePtr& state() const { return state_; }
    const std::filesystem::path& recordings() const { return recordings_; }
    std::filesystem::path store_file() const;
    // The cameras as they are on disk now.
    std::vector<Camera> stored_cameras() const;

    // open_camera_detail, then the page now in the content pane.
    GtkWidget* open(std::string_view camera_id, bool autoplay = false);
    GtkWidget* page() const;
    GtkWidget* part(const char* name) const; // a named part of the current page, asserted present

    // The newest toast that starts with `prefix`, waiting for it; empty when none came in time.
    std::string wait_toast(std::string_view prefix, std::chrono::milliseconds timeout = 15s) const;
    bool saw_toast(std::string_view prefix) const;

private:
    std::filesystem::path root_;
    std::filesystem::path recordings_;
    app::AppStatePtr state_;
};

// The status label's text of the current page.
std::string label_text(GtkWidget* label);

// Plays a Matroska file to its end; empty when it demuxed cleanly, else what went wrong. Also gives the
// duration the file announces (-1 when none).
struct MatroskaCheck {
    std::string error;
    long long duration_ns = -1;
};
MatroskaCheck check_matroska(const std::filesystem::path& path);

} // namespace ostrivo::test
