// The graphical application, built as a module of its own (ostrivo-app.so): the program loads it with
// dlopen only when it opens the window, so the commands never map GTK, libadwaita and the libraries
// under them, nor run their constructors. The logger, the translations and GStreamer are already set
// up by the program when this runs (they live in shared libraries both sides see).
//
// The module carries its own copy of the static libraries (base, onvif, media, core, app) with their
// symbols hidden; everything the application touches after start-up lives here, so there is one
// session registry, one background pool and one set of players.

#include "app/event_hub.h"
#include "app/window.h"
#include "base/background.h"
#include "base/log.h"
#include "base/stall_watch.h"
#include "media/player.h"
#include "media/renderer_choice.h"
#include "onvif/session.h"

#include <adwaita.h>
#include <glib-unix.h>

#include <chrono>
#include <csignal>

namespace {

// How long the end of the process waits for recordings to be finished.
constexpr auto kExitBound = std::chrono::seconds(5);
// How long the end of the process waits for the cameras' event subscriptions to unsubscribe.
constexpr auto kEventsExitBound = std::chrono::milliseconds(2200);

// After the application's own start-up (the display is open), before any window is shown.
void on_startup(GApplication*, gpointer) {
    ostrivo::choose_renderer(gdk_display_get_default());
    ostrivo::run_in_background([] { ostrivo::Player::load_plugins(); }, [] {});
}

void on_activate(GApplication* application, gpointer) {
    ostrivo::app::build_main_window(ADW_APPLICATION(application));
}

// SIGINT and SIGTERM close every window the normal way, so pages stop their players and finish a
// running recording before the process ends; the application then ends with its last window.
gboolean on_quit_signal(gpointer application) {
    ostrivo::log::get("ostrivo")->info("signal received, closing the windows");
    GList* windows = g_list_copy(gtk_application_get_windows(GTK_APPLICATION(application)));
    if (!windows) g_application_quit(G_APPLICATION(application));
    for (GList* w = windows; w; w = w->next) gtk_window_destroy(GTK_WINDOW(w->data));
    g_list_free(windows);
    return G_SOURCE_CONTINUE;
}

} // namespace

// The module's one entry point, looked up by name from main(). Main thread; once per process.
extern "C" __attribute__((visibility("default"))) int ostrivo_run_application(int argc, char** argv) {
    auto logger = ostrivo::log::get("ostrivo");
    AdwApplication* application = adw_application_new("ai.velbrook.Ostrivo", G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect_after(application, "startup", G_CALLBACK(on_startup), nullptr);
    g_signal_connect(application, "activate", G_CALLBACK(on_activate), nullptr);
    guint sigint = g_unix_signal_add(SIGINT, on_quit_signal, application);
    guint sigterm = g_unix_signal_add(SIGTERM, on_quit_signal, application);
    ostrivo::stall::watch_main_loop();
    int status = g_application_run(G_APPLICATION(application), argc, argv);
    // The closed windows stopped the camera event subscriptions; their Unsubscribes, all at once, get
    // this long in total before the sessions' transfers are cut below.
    ostrivo::app::shutdown_camera_events(G_APPLICATION(application), kEventsExitBound);
    // The closed windows stopped their players; a recording among them gets its file finished.
    if (!ostrivo::Player::wait_for_stops(kExitBound))
        logger->warn("{} players still stopping at exit", ostrivo::Player::stops_in_progress());
    // Camera requests still under way end now, and the workers are joined before the statics they may
    // touch (loggers, the session registry's users) are destroyed.
    ostrivo::onvif::close_sessions();
    if (!ostrivo::join_background_work(kExitBound)) logger->warn("background work still running at exit");
    g_source_remove(sigint);
    g_source_remove(sigterm);
    g_object_unref(application);
    return status;
}
