// Process entry: logger, translations, GStreamer, then the command line or the application.

#include "app/window.h"
#include "base/background.h"
#include "base/log.h"
#include "base/stall_watch.h"
#include "cli/cli.h"
#include "cli/cli_help.h"
#include "onvif/session.h"
#include "version.h"

#include <adwaita.h>
#include <glib-unix.h>
#include <gst/gst.h>
#include <libintl.h>

#include <chrono>
#include <csignal>

#include <clocale>
#include <string>
#include <vector>

namespace {

// How long the end of the process waits for recordings to be finished.
constexpr auto kExitBound = std::chrono::seconds(5);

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

// Arguments as UTF-8: bytes that are not valid UTF-8 are replaced rather than rejected, so a stray
// byte in a host name still reaches the command and shows up in its output.
std::vector<std::string> utf8_arguments(int argc, char** argv) {
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        gchar* valid = g_utf8_make_valid(argv[i], -1);
        args.emplace_back(valid);
        g_free(valid);
    }
    return args;
}

} // namespace

int main(int argc, char** argv) {
    ostrivo::log::init();
    auto logger = ostrivo::log::get("ostrivo");

    std::setlocale(LC_ALL, "");
    bindtextdomain("ostrivo", "/usr/share/locale");
    bind_textdomain_codeset("ostrivo", "UTF-8");
    textdomain("ostrivo");

    GError* error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
        logger->error("GStreamer initialisation failed: {}", error ? error->message : "unknown error");
        g_clear_error(&error);
    }
    logger->debug("ostrivo {} starting", ostrivo::kVersion);

    auto args = utf8_arguments(argc, argv);
    if (args.size() >= 2 && ostrivo::is_cli_command(args[1])) return ostrivo::run_cli(args);
    if (args.size() >= 2)
        if (auto status = ostrivo::run_help_or_version(args[1])) return *status;

    AdwApplication* application = adw_application_new("ai.velbrook.Ostrivo", G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(application, "activate", G_CALLBACK(on_activate), nullptr);
    guint sigint = g_unix_signal_add(SIGINT, on_quit_signal, application);
    guint sigterm = g_unix_signal_add(SIGTERM, on_quit_signal, application);
    ostrivo::stall::watch_main_loop();
    int status = g_application_run(G_APPLICATION(application), argc, argv);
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
