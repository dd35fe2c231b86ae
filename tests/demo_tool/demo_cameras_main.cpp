// ostrivo-demo-cameras [--store PATH] [--size WxH] [--fps N] [--discovery]
//
// Starts the demo's RTSP server and simulated cameras on 127.0.0.1, writes the camera list to PATH
// (a cameras.json) when given, prints one line per camera ("<name>\t<device address>", followed by
// "\tunlisted" for a camera only discovery finds), then "ready", and serves until SIGINT or SIGTERM.
//
// --discovery makes the cameras answer WS-Discovery. It is refused unless the process runs in a
// network namespace that holds nothing but the loopback interface (unshare -n), so that no probe or
// reply ever reaches a real network.

#include "demo_cameras.h"

#include <gst/gst.h>

#include <net/if.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

namespace {

// True when every network interface of this namespace is a loopback one.
bool only_loopback() {
    struct if_nameindex* interfaces = if_nameindex();
    if (!interfaces) return false;
    bool only_lo = true;
    for (struct if_nameindex* i = interfaces; i->if_index != 0; ++i) only_lo = only_lo && std::string(i->if_name) == "lo";
    if_freenameindex(interfaces);
    return only_lo;
}

} // namespace

int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    std::string store_file;
    int width = 640, height = 360, fps = 15;
    bool discovery = false;
    for (int i = 1; i < argc; i += 2) {
        std::string arg = argv[i];
        if (arg == "--discovery") {
            discovery = true;
            --i; // a flag without a value
            continue;
        }
        if (i + 1 >= argc) {
            std::cerr << "usage: ostrivo-demo-cameras [--store PATH] [--size WxH] [--fps N] [--discovery]\n";
            return 2;
        }
        std::string value = argv[i + 1];
        if (arg == "--store") {
            store_file = value;
        } else if (arg == "--size" && std::sscanf(value.c_str(), "%dx%d", &width, &height) == 2) {
        } else if (arg == "--fps") {
            fps = std::stoi(value);
        } else {
            std::cerr << "usage: ostrivo-demo-cameras [--store PATH] [--size WxH] [--fps N] [--discovery]\n";
            return 2;
        }
    }
    if (discovery && !only_loopback()) {
        std::cerr << "--discovery refused: this network namespace has interfaces besides lo "
                     "(run it inside unshare -n)\n";
        return 2;
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr); // the server threads inherit the mask

    ostrivo::demo::DemoCameras demo(width, height, fps, discovery);
    if (!store_file.empty()) {
        ostrivo::CameraStore store = ostrivo::CameraStore::load_from(store_file);
        store.cameras = demo.cameras();
        if (auto saved = store.save(); !saved) {
            std::cerr << "cannot write " << store_file << ": " << saved.error().message << '\n';
            return 1;
        }
    }
    for (const auto& camera : demo.cameras())
        std::cout << camera.name << "\thttp://" << camera.host << ':' << camera.onvif_port << "/onvif/device_service\n";
    for (const auto& camera : demo.unlisted())
        std::cout << camera.name << "\thttp://" << camera.host << ':' << camera.onvif_port
                  << "/onvif/device_service\tunlisted\n";
    std::cout << "ready" << std::endl;

    int received = 0;
    sigwait(&signals, &received);
    return 0;
}
