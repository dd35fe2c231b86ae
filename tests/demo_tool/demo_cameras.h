#pragma once
// The demo's simulated cameras: one RTSP test server (H.264 and H.265 test patterns) and four ONVIF
// cameras whose stream addresses point at it.
//
//   "Ingresso"      two H.264 profiles, stream resolved (stored RTSP address)
//   "Cortile PTZ"   pan/tilt/zoom with presets, stream resolved
//   "Garage"        three profiles (H.265 main, two H.264), stream resolved
//   "Magazzino"     needs a resolve: no stored RTSP address yet

#include "store.h"
#include "support/camera_sim.h"
#include "support/rtsp_server.h"

#include <memory>
#include <vector>

namespace ostrivo::demo {

class DemoCameras {
public:
    explicit DemoCameras(int width = 640, int height = 360, int fps = 15);

    // The camera list as the application would store it, ready to be saved.
    const std::vector<Camera>& cameras() const { return cameras_; }
    const test::RtspServer& rtsp() const { return *rtsp_; }

private:
    std::unique_ptr<test::RtspServer> rtsp_;
    std::vector<std::unique_ptr<test::CameraSimulator>> simulators_;
    std::vector<Camera> cameras_;
};

} // namespace ostrivo::demo
