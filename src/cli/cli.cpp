/*
 * Dispatches the headless commands. run_cli reads the command word at args[1] and looks for
 * "--json" at args[2]. For every command but probe it reads the camera arguments that follow, then
 * hands them to the text runner or the JSON runner. info, meta and resolve go through
 * run_inspection, and events go to run_events. A wrong argument count prints the usage line to
 * standard error, or a JSON error document on standard output, and returns 1.
 */
#include "cli.h"

#include "base/text.h"
#include "cli_events.h"
#include "cli_inspect.h"
#include "cli_json.h"
#include "onvif/discovery.h"

#include <cstdio>
#include <format>
#include <iostream>
#include <optional>

namespace ostrivo {
namespace {

constexpr const char* kUsage = "usage: <host> [port] <user> <pass>";

// The camera arguments from `first` on: host user pass, or host port user pass.
std::optional<CameraArgs> camera_args(const std::vector<std::string>& args, std::size_t first) {
    // n counts the words after the command word and any "--json". "prog info cam admin secret" has
    // size 5 and first 2, so n is 3 and the port is 80. "prog info --json cam 8080 admin secret"
    // has size 7 and first 3, so n is 4.
    const std::size_t n = args.size() - first;
    if (n == 3) return CameraArgs{args[first], 80, args[first + 1], args[first + 2]};
    // A port that parse_u16 does not accept falls back to 80 rather than failing the command.
    if (n == 4)
        return CameraArgs{args[first], parse_u16(args[first + 1]).value_or(80), args[first + 2], args[first + 3]};
    // Any other count, such as 2 or 5, is a usage error for the caller to report.
    return std::nullopt;
}

// "--json" right after the command word asks for the document for scripts; anywhere else it is an
// ordinary argument, so every argument list without it keeps its meaning.
bool wants_json(const std::vector<std::string>& args) { return args.size() > 2 && args[2] == "--json"; }

// Text form of probe: discover blocks for the 4 seconds the first line announces.
int run_probe() {
    // Flushed so the line is shown before the blocking wait, also when output goes to a pipe.
    std::cout << "→ WS-Discovery probe (4s)…\n" << std::flush;
    auto devices = onvif::discover(4);
    if (!devices) {
        std::cerr << "  discovery error: " << devices.error().message() << '\n';
        return 1;
    }
    // No camera found is still a success with status 0; only a discovery error returns 1.
    if (devices->empty()) {
        std::cout << "  no cameras found\n";
        return 0;
    }
    for (const auto& d : *devices) std::cout << std::format("  • {}  {}:{}  {}\n", d.name, d.host, d.port, d.xaddr);
    std::cout << std::format("{} camera(s) found\n", devices->size());
    return 0;
}

// Any word other than info or meta runs resolve, so run_cli must call this only with those three
// words.
int run_inspection(const std::string& command, const CameraArgs& camera, bool json) {
    if (command == "info") return json ? run_info_json(camera) : run_info(camera);
    if (command == "meta") return json ? run_meta_json(camera) : run_meta(camera);
    return json ? run_resolve_json(camera) : run_resolve(camera);
}

} // namespace

// The match is exact and case-sensitive; main sends any other first word to help, version or the
// application.
bool is_cli_command(const std::string& word) {
    return word == "info" || word == "meta" || word == "probe" || word == "resolve" || word == "events";
}

int run_cli(const std::vector<std::string>& args) {
    if (args.size() < 2) {
        std::cerr << "usage: <command> ...\n";
        return 1;
    }
    const std::string& command = args[1];
    // Worked out once because it also shifts where the camera arguments start.
    const bool json = wants_json(args);
    if (command == "probe") return json ? run_probe_json() : run_probe();
    if (command == "info" || command == "meta" || command == "resolve") {
        // The camera arguments start after "--json" when it is present, so "--json" is never read
        // as a host.
        auto camera = camera_args(args, json ? 3 : 2);
        if (!camera) {
            // In JSON mode the usage error goes to standard output as {"error": …}, still with
            // status 1.
            if (json) return print_json_error(kUsage);
            std::cerr << kUsage << '\n';
            return 1;
        }
        return run_inspection(command, *camera, json);
    }
    if (command == "events") {
        auto camera = camera_args(args, json ? 3 : 2);
        if (!camera) {
            if (json) return print_json_error(kUsage);
            std::cerr << kUsage << '\n';
            return 1;
        }
        return run_events(*camera, json);
    }
    // Unreachable from main, which passes only words that is_cli_command accepts; kept for any
    // other caller.
    std::cerr << "unknown command: " << command << '\n';
    return 1;
}

} // namespace ostrivo
