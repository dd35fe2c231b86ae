#pragma once
// The demo's simulated cameras: four ONVIF cameras, each with an RTSP test server of its own (H.264
// and H.265) showing its own test pattern with its name and a running clock drawn in.
//
//   "Ingresso"      two H.264 profiles, stream resolved (stored RTSP address); reports motion now and then
//   "Cortile PTZ"   pan/tilt/zoom with presets, stream resolved; reports motion now and then
//   "Garage"        three profiles (H.265 main, two H.264), stream resolved
//   "Magazzino"     needs a resolve: no stored RTSP address yet
//
// With discovery on (only ever inside a private network namespace), the cameras also answer
// WS-Discovery, and so does a fifth one that is not in the camera list:
//
//   "Cancello"      one H.264 profile; found with the refresh button, added from the chooser

#include "store.h"
#include "support/camera_sim.h"
#include "support/discovery_responder.h"
#include "support/rtsp_server.h"

#include <memory>
#include <vector>

namespace ostrivo::demo {

class DemoCameras {
public:
    // `discovery`: answer WS-Discovery probes (multicast on every interface of the namespace: use it
    // only where nothing but loopback exists).
    explicit DemoCameras(int width = 640, int height = 360, int fps = 15, bool discovery = false);
    ~DemoCameras();

    // The camera list as the application would store it, ready to be saved.
    const std::vector<Camera>& cameras() const { return cameras_; }
    // Cameras that answer discovery but are not in the list (empty without discovery).
    const std::vector<Camera>& unlisted() const { return unlisted_; }

private:
    std::vector<std::unique_ptr<test::RtspServer>> rtsp_;
    std::vector<std::unique_ptr<test::CameraSimulator>> simulators_;
    std::vector<Camera> cameras_;
    std::vector<Camera> unlisted_;
    std::unique_ptr<test::DiscoveryResponder> responder_;
};

} // namespace ostrivo::demo
