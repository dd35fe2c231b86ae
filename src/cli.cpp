/*
 * Runs the command-line commands. args[1] picks either probe, a WS-Discovery scan, or one of three
 * camera inspections, whose host, optional port, user and password follow it. Each path returns
 * the process exit status, with 1 for usage errors.
 */
#include "cli.h"

#include "base/text.h"
#include "cli_inspect.h"
#include "onvif/discovery.h"

#include <cstdio>
#include <format>
#include <iostream>
#include <optional>

namespace ostrivo {
namespace {

// The arguments after the command word: host user pass, or host port user pass.
std::optional<CameraArgs> camera_args(const std::vector<std::string>& args) {
    // args[0] is the program and args[1] the command; run_cli has already checked that there are
    // at least two. For {prog, info, cam, u, p}, n is 3 and the port defaults to 80.
    const std::size_t n = args.size() - 2;
    if (n == 3) return CameraArgs{args[2], 80, args[3], args[4]};
    // A port that does not parse, such as "abc", also becomes 80.
    if (n == 4) return CameraArgs{args[2], parse_u16(args[3]).value_or(80), args[4], args[5]};
    return std::nullopt;
}

int run_probe() {
    std::cout << "→ WS-Discovery probe (4s)…\n" << std::flush;
    // The discovery window is 4, matching the "4s" printed above.
    auto devices = onvif::discover(4);
    if (!devices) {
        std::cerr << "  discovery error: " << devices.error().message() << '\n';
        return 1;
    }
    if (devices->empty()) {
        std::cout << "  no cameras found\n";
        return 0;
    }
    for (const auto& d : *devices) std::cout << std::format("  • {}  {}:{}  {}\n", d.name, d.host, d.port, d.xaddr);
    std::cout << std::format("{} camera(s) found\n", devices->size());
    return 0;
}

int run_inspection(const std::string& command, const CameraArgs& camera) {
    if (command == "info") return run_info(camera);
    if (command == "meta") return run_meta(camera);
    // Only run_cli calls this, and only with info, meta or resolve, so every other word here means
    // resolve.
    return run_resolve(camera);
}

} // namespace

bool is_cli_command(const std::string& word) {
    // The same four words that run_cli handles.
    return word == "info" || word == "meta" || word == "probe" || word == "resolve";
}

int run_cli(const std::vector<std::string>& args) {
    if (args.size() < 2) {
        std::cerr << "usage: <command> ...\n";
        return 1;
    }
    const std::string& command = args[1];
    if (command == "probe") return run_probe();
    if (command == "info" || command == "meta" || command == "resolve") {
        auto camera = camera_args(args);
        if (!camera) {
            std::cerr << "usage: <host> [port] <user> <pass>\n";
            return 1;
        }
        return run_inspection(command, *camera);
    }
    std::cerr << "unknown command: " << command << '\n';
    return 1;
}

} // namespace ostrivo
