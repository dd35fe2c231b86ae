// ostrivo-camera-sim [--port N] [--scenario NAME] [--rtsp rtsp://HOST:PORT] [--user U --password P]
//
// Runs the test camera on 127.0.0.1 until interrupted. Prints the device service address on the first
// line of standard output, so scripts can read it (with --port 0, the default, the port is chosen by
// the system).

#include "base/text.h"
#include "support/camera_sim.h"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

namespace {

int usage() {
    std::cerr << "usage: ostrivo-camera-sim [--port N] [--scenario NAME] [--rtsp rtsp://HOST:PORT] "
                 "[--user U] [--password P]\nscenarios:";
    for (const auto& n : ostrivo::test::scenario_names()) std::cerr << ' ' << n;
    std::cerr << '\n';
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::uint16_t port = 0;
    std::string scenario_name = "default";
    std::optional<std::string> rtsp, user, password;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc) return usage();
        std::string value = argv[++i];
        if (arg == "--port") {
            auto p = ostrivo::parse_u16(value);
            if (!p) return usage();
            port = *p;
        } else if (arg == "--scenario") {
            scenario_name = value;
        } else if (arg == "--rtsp") {
            rtsp = value;
        } else if (arg == "--user") {
            user = value;
        } else if (arg == "--password") {
            password = value;
        } else {
            return usage();
        }
    }
    auto scenario = ostrivo::test::find_scenario(scenario_name);
    if (!scenario) return usage();
    if (rtsp) scenario->rtsp_base = *rtsp;
    if (user) scenario->username = *user;
    if (password) scenario->password = *password;

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr); // the server threads inherit the mask

    ostrivo::test::CameraSimulator camera(*scenario, port);
    std::cout << camera.device_url() << std::endl;
    std::cerr << "camera simulator (" << scenario_name << ") on port " << camera.port() << "; Ctrl+C stops it\n";
    int received = 0;
    sigwait(&signals, &received);
    return 0;
}
