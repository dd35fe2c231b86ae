/*
 * Shared harness for the window tests. A static object sets the process environment before the
 * tests start, and application() lazily creates the one held application. The remaining helpers
 * fall into three groups: main-loop helpers that wait for a condition or for a duration; tree
 * searches that find widgets, rows, buttons, labels and dialogs; and TempDataHome, which gives
 * each test a private data folder for the camera store. WindowTest ties these together. Its SetUp
 * runs application() and then reset_settings(), which leaves "camera-events" off. Its TearDown
 * destroys every window and waits for their players to stop.
 */
#include "app/gtk_harness.h"
#include "media/player.h"
#include "support/display.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace ostrivo::test {

namespace {

// Before anything in GLib reads them: the memory settings backend and, for the binaries that want it,
// the schema compiled into the build tree. ctest sets the same; this covers running a binary by hand.
struct ProcessEnvironment {
    ProcessEnvironment() {
        setenv("GSETTINGS_BACKEND", "memory", 1);
#ifndef OSTRIVO_TEST_WITHOUT_SCHEMA
        setenv("GSETTINGS_SCHEMA_DIR", OSTRIVO_SCHEMA_DIR, 1);
#endif
        // Overwrite flag 0, unlike the other calls, keeps a renderer the caller already chose.
        setenv("GSK_RENDERER", "cairo", 0);
        // The in-process accessibility context: no bus, and tests can read what it would announce.
        setenv("GTK_A11Y", "test", 1);
        unsetenv("OSTRIVO_TAB");
        unsetenv("OSTRIVO_AUTOPLAY");
        unsetenv("OSTRIVO_AUTORECORD");
        // A search at start would multicast: only a test inside its private network sets it.
        unsetenv("OSTRIVO_AUTODISCOVER");
        // Critical and error log messages abort the process, so a GTK critical fails the run
        // instead of passing as a printed warning.
        g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR));
    }
};
const ProcessEnvironment process_environment;

// Depth-first pre-order: a matching widget is pushed before its children and earlier siblings
// before later ones. The finders below therefore return the first match in that order.
void collect(GtkWidget* widget, GType type, std::vector<GtkWidget*>& out) {
    if (g_type_is_a(G_OBJECT_TYPE(widget), type)) out.push_back(widget);
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        collect(child, type, out);
}

} // namespace

AdwApplication* application() {
    // The lambda runs once per process, and later calls return the same application. A failed
    // registration is recorded as a test failure, but the application is still returned. The hold
    // keeps it alive while no window is open.
    static AdwApplication* app = [] {
        wait_for_display();
        AdwApplication* a = adw_application_new("ai.velbrook.Ostrivo.Tests", G_APPLICATION_NON_UNIQUE);
        GError* error = nullptr;
        if (!g_application_register(G_APPLICATION(a), nullptr, &error)) {
            ADD_FAILURE() << "cannot register the application: " << (error ? error->message : "?");
            g_clear_error(&error);
        }
        g_application_hold(G_APPLICATION(a));
        gst_init(nullptr, nullptr);
        return a;
    }();
    return app;
}

// done() is checked before every iteration of the default context. At the deadline it is checked
// once more, so a condition that became true in the last iteration still counts. When nothing was
// dispatched, the loop sleeps 2 ms instead of spinning.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
    auto until = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return done();
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
    }
    return true;
}

// Runs the loop for at least the given time, then drains every source still ready, so work queued
// near the end is not left pending.
void pump(std::chrono::milliseconds for_at_least) {
    auto until = std::chrono::steady_clock::now() + for_at_least;
    while (std::chrono::steady_clock::now() < until)
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

std::vector<GtkWidget*> descendants(GtkWidget* root, GType type) {
    std::vector<GtkWidget*> out;
    if (root) collect(root, type, out);
    return out;
}

GtkWidget* row_titled(GtkWidget* root, const std::string& title) {
    for (GtkWidget* row : descendants(root, ADW_TYPE_PREFERENCES_ROW))
        if (title == adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row))) return row;
    return nullptr;
}

// Buttons without a text label, such as icon-only ones, are skipped.
GtkWidget* button_labelled(GtkWidget* root, const std::string& label) {
    for (GtkWidget* button : descendants(root, GTK_TYPE_BUTTON)) {
        const char* text = gtk_button_get_label(GTK_BUTTON(button));
        if (text && label == text) return button;
    }
    return nullptr;
}

GtkWidget* label_with_text(GtkWidget* root, const std::string& text) {
    for (GtkWidget* label : descendants(root, GTK_TYPE_LABEL))
        if (text == gtk_label_get_text(GTK_LABEL(label))) return label;
    return nullptr;
}

std::vector<GtkWindow*> dialogs_of(GtkWindow* parent, GType type) {
    std::vector<GtkWindow*> out;
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        // g_list_model_get_item returns a new reference, which is released after the checks. Only
        // visible windows transient for exactly this parent are collected.
        auto* window = static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i));
        if (g_type_is_a(G_OBJECT_TYPE(window), type) && gtk_window_get_transient_for(window) == parent &&
            gtk_widget_get_visible(GTK_WIDGET(window)))
            out.push_back(window);
        g_object_unref(window);
    }
    return out;
}

void destroy_all_windows() {
    GListModel* toplevels = gtk_window_get_toplevels();
    // Index 0 is always taken because destroying a window removes it from the toplevel list. The
    // loop ends once that list is empty.
    while (g_list_model_get_n_items(toplevels) > 0) {
        auto* window = static_cast<GtkWindow*>(g_list_model_get_item(toplevels, 0));
        gtk_window_destroy(window);
        g_object_unref(window);
    }
    pump(std::chrono::milliseconds(20));
    // The closed windows' players go down on the main loop; none may outlive the test.
    EXPECT_TRUE(Player::wait_for_stops(std::chrono::seconds(10))) << Player::stops_in_progress() << " stops left";
}

TempDataHome::TempDataHome() {
    GError* error = nullptr;
    gchar* dir = g_dir_make_tmp("ostrivo-app-XXXXXX", &error);
    // On failure path_ stays empty and XDG_DATA_HOME is left as it was.
    if (!dir) {
        ADD_FAILURE() << "no temporary folder: " << error->message;
        g_clear_error(&error);
        return;
    }
    path_ = dir;
    g_free(dir);
    setenv("XDG_DATA_HOME", path_.c_str(), 1);
}

TempDataHome::~TempDataHome() {
    std::error_code ec;
    // Owner permissions are added first so remove_all can enter folders a test made unreadable.
    // Both calls report through ec instead of throwing.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
    unsetenv("XDG_DATA_HOME");
}

void TempDataHome::write_store(const std::string& json) const {
    // Parent folders are created first, so the store can be written into a fresh data home.
    std::filesystem::create_directories(store_file().parent_path());
    std::ofstream(store_file(), std::ios::binary) << json;
}

std::string TempDataHome::read_store() const {
    std::ifstream in(store_file(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void reset_settings() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    // Without the compiled schema, both this function and set_camera_events return quietly and
    // change nothing.
    if (!source) return;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, "ai.velbrook.Ostrivo", TRUE);
    if (!schema) return;
    GSettings* settings = g_settings_new("ai.velbrook.Ostrivo");
    gchar** keys = g_settings_schema_list_keys(schema);
    for (gchar** key = keys; *key; ++key) g_settings_reset(settings, *key);
    g_strfreev(keys);
    g_object_unref(settings);
    g_settings_schema_unref(schema);
    // After every key is reset, events are forced off, so a test's window subscribes to no camera
    // unless the test turns the setting on.
    set_camera_events(false);
}

void set_camera_events(bool on) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, "ai.velbrook.Ostrivo", TRUE) : nullptr;
    if (!schema) return;
    GSettings* settings = g_settings_new("ai.velbrook.Ostrivo");
    g_settings_set_boolean(settings, "camera-events", on);
    g_object_unref(settings);
    g_settings_schema_unref(schema);
}

GtkWindow* main_window(const app::AppState& state) {
    auto window = state.lock_window();
    // A missing window is recorded as a failure, but the test continues.
    EXPECT_TRUE(window) << "the main window is gone";
    return GTK_WINDOW(window.get());
}

void WindowTest::SetUp() {
    // Clears variables an earlier test may have set, since the environment persists across tests
    // in the process.
    unsetenv("OSTRIVO_TAB");
    unsetenv("OSTRIVO_AUTOPLAY");
    application();
    reset_settings();
}

void WindowTest::TearDown() { destroy_all_windows(); }

app::AppStatePtr WindowTest::build() {
    auto state = app::build_main_window(application());
    // Lets the idle work queued while building the window run before the test inspects it.
    pump(std::chrono::milliseconds(20));
    return state;
}

// Store JSON for two cameras. The second has empty credentials, an xaddr and "discovered" set to
// true, unlike the first.
const char* const kTwoCameras = R"([
  {
    "id": "cam-1",
    "name": "Ingresso",
    "host": "127.0.0.1",
    "onvif_port": 9,
    "username": "admin",
    "password": "secret",
    "xaddr": null,
    "rtsp_uri": null,
    "discovered": false
  },
  {
    "id": "cam-2",
    "name": "Cortile",
    "host": "127.0.0.1",
    "onvif_port": 9,
    "username": "",
    "password": "",
    "xaddr": "http://127.0.0.1:9/onvif/device_service",
    "rtsp_uri": null,
    "discovered": true
  }
])";

} // namespace ostrivo::test
