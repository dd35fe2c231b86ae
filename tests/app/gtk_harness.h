#pragma once
// In-process GTK for the window tests: one registered application per process, a main loop driven
// with deadlines, the widget tree searched by type and title, a private data folder per test.

#include "app/window.h"

#include <adwaita.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace ostrivo::test {

// The process's application (non-unique, registered, held). GTK is initialised by its start-up.
AdwApplication* application();

// Iterates the default main context until `done` is true or the deadline passes; returns `done()`.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds deadline = std::chrono::seconds(5));
// Lets pending events, idles and one frame or so run.
void pump(std::chrono::milliseconds for_at_least = std::chrono::milliseconds(50));

// Every widget below `root` (itself included) of `type`, in tree order, internal children too.
std::vector<GtkWidget*> descendants(GtkWidget* root, GType type);
// The first preferences row (action, entry, spin, combo...) below `root` with this title; null if none.
GtkWidget* row_titled(GtkWidget* root, const std::string& title);
// The first button below `root` whose label is `label`; null if none.
GtkWidget* button_labelled(GtkWidget* root, const std::string& label);
// The first label below `root` with exactly this text; null if none.
GtkWidget* label_with_text(GtkWidget* root, const std::string& text);

// Visible toplevels of `type` that are transient for `parent`.
std::vector<GtkWindow*> dialogs_of(GtkWindow* parent, GType type);
// Destroys every toplevel and lets the loop settle.
void destroy_all_windows();

// A fresh folder used as XDG_DATA_HOME for as long as it lives; removed afterwards.
class TempDataHome {
public:
    TempDataHome();
    ~TempDataHome();
    TempDataHome(const TempDataHome&) = delete;
    TempDataHome& operator=(const TempDataHome&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path store_file() const { return path_ / "ostrivo" / "cameras.json"; }
    // Writes cameras.json with this content.
    void write_store(const std::string& json) const;
    std::string read_store() const;

private:
    std::filesystem::path path_;
};

// Restores every key of the schema to its default (the memory backend lives as long as the process),
// except "camera-events", which it turns off (see set_camera_events).
void reset_settings();

// "camera-events": off in the window tests unless a test turns it on (before building its window), so
// that the tests that count a camera's requests see only their own.
void set_camera_events(bool on);

// The state's main window, asserted alive.
GtkWindow* main_window(const app::AppState& state);

// A test that builds main windows: a private data folder, settings at their defaults, the start-up
// variables unset; every window destroyed afterwards.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    app::AppStatePtr build();

    TempDataHome data_home;
};

// Two cameras in store order: "Ingresso" (manual) and "Cortile" (discovered). Both point at a loopback
// port where nothing listens: opening one starts the detail page's real requests.
extern const char* const kTwoCameras;

} // namespace ostrivo::test
