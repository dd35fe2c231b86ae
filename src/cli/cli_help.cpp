/*
 * Answers "--help", "-h" and "--version". The usage text is built from the kCommands table, two
 * lines per command, followed by fixed notes on the port, "--json" and the options.
 * run_help_or_version is the only entry point and prints nothing for any other word.
 */
#include "cli_help.h"

#include "version.h"

#include <format>
#include <iostream>
#include <string_view>

namespace ostrivo {
namespace {

// Views into string literals, so the table can be constexpr.
struct CommandLine {
    std::string_view words;
    std::string_view summary;
};

// One row a command; the manual page ostrivo(1) says the rest.
constexpr CommandLine kCommands[] = {
    {"probe [--json]", "find the cameras on the local network (WS-Discovery, 4 seconds)"},
    {"info [--json] HOST [PORT] USER PASS", "a camera's device information"},
    {"meta [--json] HOST [PORT] USER PASS", "everything the camera reports"},
    {"resolve [--json] HOST [PORT] USER PASS", "media service, profiles and RTSP address"},
    {"events [--json] HOST [PORT] USER PASS", "the camera's events as they come, until interrupted"},
};

void print_usage() {
    std::cout << "Usage: ostrivo                 open the application\n";
    // Each row prints the command words, then its summary on an indented second line.
    for (const auto& c : kCommands) std::cout << std::format("       ostrivo {}\n           {}\n", c.words, c.summary);
    std::cout << "\n"
                 "PORT is the camera's ONVIF port, 80 when left out. --json right after the command word prints\n"
                 "one JSON document for scripts. Exit status: 0 on success, 1 on failure.\n"
                 "\n"
                 "Options:\n"
                 "  -h, --help     show this text\n"
                 "  --version      show the version\n"
                 "  --help-all     show the application's own options\n"
                 "\n"
                 "The manual page says more: man ostrivo\n";
}

} // namespace

// Returns nullopt for any other word, so main goes on to start the application.
std::optional<int> run_help_or_version(const std::string& word) {
    if (word == "--help" || word == "-h") {
        print_usage();
        return 0;
    }
    if (word == "--version") {
        // kVersion comes from version.h, the same value main logs at start-up.
        std::cout << "ostrivo " << kVersion << '\n';
        return 0;
    }
    return std::nullopt;
}

} // namespace ostrivo
