// ostrivo-demo-cameras [--store PATH] [--size WxH] [--fps N]
//
// Starts the demo's RTSP server and simulated cameras on 127.0.0.1, writes the camera list to PATH
// (a cameras.json) when given, prints one line per camera ("<name>\t<device address>"), then "ready",
// and serves until SIGINT or SIGTERM.

#include "demo_cameras.h"

#include <gst/gst.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    std::string store_file;
    int width = 640, height = 360, fps = 15;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string arg = argv[i], value = argv[i + 1];
        if (arg == "--store") {
            store_file = value;
        } else if (arg == "--size" && std::sscanf(value.c_str(), "%dx%d", &width, &height) == 2) {
        } else if (arg == "--fps") {
            fps = std::stoi(value);
        } else {
            std::cerr << "usage: ostrivo-demo-cameras [--store PATH] [--size WxH] [--fps N]\n";
            return 2;
        }
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr); // the server threads inherit the mask

    ostrivo::demo::DemoCameras demo(width, height, fps);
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
    std::cout << "ready" << std::endl;

    int received = 0;
    sigwait(&signals, &received);
    return 0;
}
