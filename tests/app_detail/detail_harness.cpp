/*
 * Builds the test process's GLib and GTK settings and one real main window per test. A
 * namespace-scope object fixes the environment before any GLib read. A single registered, held
 * application is shared by every DetailWindow. Each DetailWindow owns a temporary data home whose
 * cameras.json seeds the window's store. The waiting helpers drive the default main context by
 * hand, so replies and widget updates happen only while a test sits in wait_until or spin_for. The
 * tree searches walk all children of a widget, and check_matroska runs a GStreamer demux pipeline
 * over a recorded file to report its error and duration.
 */
#include "detail_harness.h"

#include "app/event_hub.h"
#include "settings.h"
#include "support/display.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <format>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace ostrivo::test {

namespace {

// Before anything in GLib reads them: the memory settings backend, the schema compiled into the build
// tree, criticals fatal, and none of the unattended-run variables unless a test sets one itself.
struct ProcessEnvironment {
    // Runs during static initialisation of this translation unit, so it comes before main and
    // before any GLib or GTK call the tests make. The two GSettings variables are always
    // overwritten. The renderer and accessibility values are set with overwrite off, so a value
    // already in the caller's environment is kept.
    ProcessEnvironment() {
        setenv("GSETTINGS_BACKEND", "memory", 1);
        setenv("GSETTINGS_SCHEMA_DIR", OSTRIVO_SCHEMA_DIR, 1);
        setenv("GSK_RENDERER", "cairo", 0);
        // The in-process accessibility context: no bus, and tests can read what it would announce.
        setenv("GTK_A11Y", "test", 0);
        // Cleared for every test, so only a test that sets one of these itself sees its effect.
        unsetenv("OSTRIVO_TAB");
        unsetenv("OSTRIVO_AUTOPLAY");
        unsetenv("OSTRIVO_AUTORECORD");
        // A search at start would multicast: only a test inside its private network sets it.
        unsetenv("OSTRIVO_AUTODISCOVER");
        // Criticals and errors abort the process, so a GLib or GTK misuse in the page ends the run
        // instead of being only logged.
        g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR));
    }
};
// The constructor of this const object is what applies the environment; nothing reads the object
// afterwards.
const ProcessEnvironment process_environment;

AdwApplication* test_application() {
    // Built on the first call through the function-local static, and every later DetailWindow
    // reuses it. The id carries the process id and the flag is non-unique, so test processes
    // running at the same time do not collide.
    static AdwApplication* application = [] {
        gst_init(nullptr, nullptr);
        wait_for_display();
        std::string id = std::format("ai.velbrook.Ostrivo.DetailTest{}", static_cast<long>(getpid()));
        auto* app = adw_application_new(id.c_str(), G_APPLICATION_NON_UNIQUE);
        GError* error = nullptr;
        // A failed registration is recorded as a test failure, but the application is still held
        // and returned.
        if (!g_application_register(G_APPLICATION(app), nullptr, &error)) {
            ADD_FAILURE() << "cannot register the test application: " << (error ? error->message : "?");
            g_clear_error(&error);
        }
        // The hold keeps the application alive while no window exists, between one DetailWindow's
        // destruction and the next one's build.
        g_application_hold(G_APPLICATION(app));
        return app;
    }();
    return application;
}

// Pre-order walk. When visit returns true, that widget's children are skipped, but its siblings
// are still visited by the caller's loop. For that reason find_named also checks `found`, which
// turns the rest of the walk into no-ops.
void collect(GtkWidget* widget, const std::function<bool(GtkWidget*)>& visit) {
    if (visit(widget)) return;
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        collect(child, visit);
}

} // namespace

// Each pass dispatches at most one pending source without blocking, and sleeps 2 ms only when
// nothing was pending, so the loop neither spins a core nor delays events. The deadline is checked
// only after `done` was false, so a condition that already holds returns true even with a zero
// timeout.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
    }
    return true;
}

void spin_for(std::chrono::milliseconds duration) {
    auto deadline = std::chrono::steady_clock::now() + duration;
    // The extra second on the timeout keeps wait_until's own deadline from ending the spin early;
    // the result is not needed.
    wait_until([&] { return std::chrono::steady_clock::now() > deadline; }, duration + 1s);
}

GtkWidget* find_named(GtkWidget* root, std::string_view name) {
    GtkWidget* found = nullptr;
    collect(root, [&](GtkWidget* w) {
        if (found) return true;
        // The first match in pre-order wins, so when several widgets share a name, the one met
        // first in the walk is returned.
        if (name == gtk_widget_get_name(w)) found = w;
        return found != nullptr;
    });
    return found;
}

// Visits every widget, the root included, and never prunes, so nested matches are all returned in
// pre-order.
std::vector<GtkWidget*> find_all(GtkWidget* root, GType type) {
    std::vector<GtkWidget*> found;
    collect(root, [&](GtkWidget* w) {
        if (G_TYPE_CHECK_INSTANCE_TYPE(w, type)) found.push_back(w);
        return false;
    });
    return found;
}

// The first button in tree order whose icon name equals `icon`. A button without an icon gives a
// null name and is skipped.
GtkWidget* find_icon_button(GtkWidget* root, std::string_view icon) {
    for (GtkWidget* button : find_all(root, GTK_TYPE_BUTTON)) {
        const char* name = gtk_button_get_icon_name(GTK_BUTTON(button));
        if (name && icon == name) return button;
    }
    return nullptr;
}

std::vector<std::string> dropdown_strings(GtkWidget* dropdown) {
    std::vector<std::string> out;
    // The model is cast to a GtkStringList; a dropdown without a model gives an empty list.
    GListModel* model = gtk_drop_down_get_model(GTK_DROP_DOWN(dropdown));
    for (guint i = 0; model && i < g_list_model_get_n_items(model); ++i)
        out.emplace_back(gtk_string_list_get_string(GTK_STRING_LIST(model), i));
    return out;
}

bool has_class(GtkWidget* widget, const char* css_class) { return gtk_widget_has_css_class(widget, css_class); }

std::string label_text(GtkWidget* label) { return gtk_label_get_text(GTK_LABEL(label)); }

DetailWindow::DetailWindow(const std::vector<Camera>& cameras, bool camera_events) {
    GError* error = nullptr;
    // The trailing Xs in the template are replaced to make a fresh folder. On failure the
    // constructor returns early with root_ empty and no window built.
    gchar* dir = g_dir_make_tmp("ostrivo-detail-XXXXXX", &error);
    if (!dir) {
        ADD_FAILURE() << "no temporary folder: " << error->message;
        g_clear_error(&error);
        return;
    }
    root_ = dir;
    g_free(dir);
    recordings_ = root_ / "recordings";
    // The data home is redirected before the window exists, so the store file written next is the
    // one the window is built on.
    g_setenv("XDG_DATA_HOME", (root_ / "data").c_str(), TRUE);
    std::filesystem::create_directories(root_ / "data" / "ostrivo");
    std::ofstream(root_ / "data" / "ostrivo" / "cameras.json") << serialize_cameras(cameras);

    test_application();
    // Written before build_main_window, so the window is built with the test's choice already in
    // place.
    Settings::open().set_bool(settings_key::camera_events, camera_events);
    state_ = app::build_main_window(test_application());
    EXPECT_TRUE(state_->settings.present()) << "the compiled schema should be found through GSETTINGS_SCHEMA_DIR";
    // Recordings and snapshots go under the temporary root. The folder itself is not created here,
    // which lets tests put a plain file at that path.
    state_->settings.set_text(settings_key::recordings_dir, recordings_.string());
    // Motion notices would reach the desktop of whoever runs the tests.
    if (state_->events) state_->events->send_notice = nullptr;
    // Lets work queued during the build run before the test body starts.
    spin_for(50ms);
}

DetailWindow::~DetailWindow() {
    if (state_) {
        // Teardown order: the detail player is dropped first, then the window is destroyed and the
        // loop spun, so any stop either one queues is under way before waiting on all players.
        // state_ is released last.
        state_->detail_player.reset();
        if (auto window = state_->lock_window()) gtk_window_destroy(GTK_WINDOW(window.get()));
        spin_for(50ms);
        EXPECT_TRUE(Player::wait_for_stops(10s)) << "a player was still stopping";
        state_.reset();
    }
    std::error_code ignored;
    // Errors from removal are ignored; root_ is empty only when the temporary folder could not be
    // made.
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
}

std::filesystem::path DetailWindow::store_file() const { return root_ / "data" / "ostrivo" / "cameras.json"; }

std::vector<Camera> DetailWindow::stored_cameras() const {
    std::ifstream in(store_file());
    std::stringstream text;
    text << in.rdbuf();
    // Reads the whole file and parses it; a parse failure counts as a test failure and gives an
    // empty list.
    auto parsed = parse_cameras(text.str());
    EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : parsed.error());
    return parsed ? *parsed : std::vector<Camera>{};
}

GtkWidget* DetailWindow::open(std::string_view camera_id, bool autoplay) {
    // Returns the page that now fills the content pane; any page opened before is no longer what
    // page() gives.
    app::open_camera_detail(state_, camera_id, autoplay);
    return page();
}

GtkWidget* DetailWindow::page() const { return adw_bin_get_child(state_->detail_bin); }

GtkWidget* DetailWindow::part(const char* name) const {
    GtkWidget* found = find_named(page(), name);
    EXPECT_NE(found, nullptr) << "no widget named " << name << " on the page";
    return found;
}

// Looks through every toast recorded so far, oldest first.
bool DetailWindow::saw_toast(std::string_view prefix) const {
    for (const auto& toast : state_->recent_toasts)
        if (toast.starts_with(prefix)) return true;
    return false;
}

std::string DetailWindow::wait_toast(std::string_view prefix, std::chrono::milliseconds timeout) const {
    std::string found;
    wait_until(
        [&] {
            // Scans newest first, so a later toast with the same prefix wins over an earlier one.
            // `found` stays empty when the wait times out.
            for (auto it = state_->recent_toasts.rbegin(); it != state_->recent_toasts.rend(); ++it) {
                if (it->starts_with(prefix)) {
                    found = *it;
                    return true;
                }
            }
            return false;
        },
        timeout);
    return found;
}

// Pausing first lets the demuxer read the headers, so a duration can be queried; playing then
// reads the file to its end. A file with no announced duration keeps -1.
MatroskaCheck check_matroska(const std::filesystem::path& path) {
    MatroskaCheck check;
    GError* error = nullptr;
    std::string description = std::format("filesrc location=\"{}\" ! matroskademux ! fakesink", path.string());
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (!pipeline) {
        check.error = error ? error->message : "cannot build the check pipeline";
        g_clear_error(&error);
        return check;
    }
    gst_element_set_state(pipeline, GST_STATE_PAUSED);
    // Waits up to 5 s for the state change. The result is not checked, so a failure shows only as
    // a missing duration or as an error later.
    gst_element_get_state(pipeline, nullptr, nullptr, 5 * GST_SECOND);
    gint64 duration = -1;
    if (gst_element_query_duration(pipeline, GST_FORMAT_TIME, &duration)) check.duration_ns = duration;
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    // Blocks the calling thread for up to 10 s without running the main context; only end of
    // stream or an error ends the wait.
    GstMessage* message = gst_bus_timed_pop_filtered(bus, 10 * GST_SECOND,
                                                     static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (!message) {
        check.error = "no end of stream within 10 s";
    } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* e = nullptr;
        gst_message_parse_error(message, &e, nullptr);
        check.error = e ? e->message : "error";
        g_clear_error(&e);
    }
    if (message) gst_message_unref(message);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return check;
}

} // namespace ostrivo::test
