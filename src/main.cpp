// Process entry: logger, translations, GStreamer, then the command line or the application.
//
// The commands run from this executable alone. The graphical application is a module (ostrivo-app.so,
// see application.cpp) loaded only on its path: a command never maps GTK, libadwaita and their tree of
// libraries, which was most of its start-up time.

#include "base/log.h"
#include "cli/cli.h"
#include "cli/cli_help.h"
#include "version.h"

#include <dlfcn.h>
#include <gst/gst.h>
#include <libintl.h>
#include <unistd.h>

#include <clocale>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

constexpr const char* kModuleName = "ostrivo-app.so";

// Where the module may be, in this order: the installed layout relative to this executable
// (bin/../lib/<arch>/ostrivo, so an installed tree may move as a whole), beside the executable (the
// build tree), and the folder the build was configured to install it in. Never from the environment
// or the working directory.
std::vector<std::filesystem::path> module_candidates() {
    std::vector<std::filesystem::path> candidates;
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec && self.is_absolute()) {
        const auto dir = self.parent_path();
        candidates.push_back((dir / OSTRIVO_MODULE_DIR_FROM_BIN / kModuleName).lexically_normal());
        candidates.push_back(dir / kModuleName);
    }
    candidates.push_back(std::filesystem::path(OSTRIVO_MODULE_DIR) / kModuleName);
    return candidates;
}

// Loads the application module and runs it; 1 when it cannot be loaded.
int run_application(int argc, char** argv) {
    auto logger = ostrivo::log::get("ostrivo");
    std::string errors;
    for (const auto& path : module_candidates()) {
        if (access(path.c_str(), F_OK) != 0) continue;
        // RTLD_NOW: a module that does not fit this program fails here, with the missing symbol named,
        // rather than half-way through building a window. Never closed: GTK's types stay registered.
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            errors += std::string(dlerror()) + "; ";
            continue;
        }
        using Entry = int (*)(int, char**);
        auto entry = reinterpret_cast<Entry>(dlsym(module, "ostrivo_run_application"));
        if (!entry) {
            errors += path.string() + ": no entry point; ";
            continue;
        }
        return entry(argc, argv);
    }
    if (errors.empty()) errors = std::string(kModuleName) + " not found";
    logger->error("cannot load the application: {}", errors);
    return 1;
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

    return run_application(argc, argv);
}
