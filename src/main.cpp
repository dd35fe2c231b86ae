// Process entry: logger, translations, GStreamer, then the command line or the application.

#include "app/window.h"
#include "base/log.h"
#include "cli.h"

#include <adwaita.h>
#include <gst/gst.h>
#include <libintl.h>

#include <clocale>
#include <string>
#include <vector>

namespace {

void on_activate(GApplication* application, gpointer) {
    ostrivo::app::build_main_window(ADW_APPLICATION(application));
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
    logger->debug("ostrivo {} starting", OSTRIVO_VERSION);

    auto args = utf8_arguments(argc, argv);
    if (args.size() >= 2 && ostrivo::is_cli_command(args[1])) return ostrivo::run_cli(args);

    AdwApplication* application = adw_application_new("ai.velbrook.Ostrivo", G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(application, "activate", G_CALLBACK(on_activate), nullptr);
    int status = g_application_run(G_APPLICATION(application), argc, argv);
    g_object_unref(application);
    return status;
}
