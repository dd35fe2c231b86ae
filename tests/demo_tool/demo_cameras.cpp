/*
 * Builds the demo's simulated cameras from scenario descriptions. For each camera it starts an
 * RTSP test server, an ONVIF camera simulator and a Camera entry. demo_cameras() copies named base
 * scenarios and overrides their model, scopes, profiles and presets. The constructor walks them in
 * order: it starts the RTSP server first, so that its port can fill the scenario's rtsp_base
 * before the simulator is built from that scenario. Each camera's ProbeMatch is collected, and
 * with discovery on a single responder answers with all of them.
 */
#include "demo_cameras.h"

#include <format>

namespace ostrivo::demo {
namespace {

using test::CameraScenario;
using test::SimProfile;

// One demo camera: its list name, which is also drawn on its stream, and the scenario its
// simulator serves. `resolved` gives the Camera a stored RTSP address. `listed` sends it to
// cameras() rather than unlisted(). `pattern` sets its server's test image.
struct DemoCamera {
    const char* name;
    CameraScenario scenario;
    bool resolved;
    bool listed = true; // in the camera list; otherwise only found by discovery
    const char* pattern = "ball";
};

// Each scenario starts as a copy of scenario_named's base, so any field not set here keeps the
// base's value; the yard, for one, keeps the "ptz" base's model and serial number.
std::vector<DemoCamera> demo_cameras() {

    CameraScenario entrance = test::scenario_named("default");
    entrance.model = "VB-100";
    // Spaces inside a scope are written as %20 because probe_match_of joins scopes with single
    // spaces, and a raw space would split one scope into two.
    entrance.scopes = {"onvif://www.onvif.org/type/video_encoder", "onvif://www.onvif.org/name/Ingresso",
                       "onvif://www.onvif.org/hardware/VB-100", "onvif://www.onvif.org/location/Portone"};
    // The last field is the stream path, which the constructor appends to the server's base
    // address; "/h264" and "/h265" match the two mounts every server offers.
    entrance.profiles = {SimProfile{"Profile_1", "MainStream", "H264", "640", "360", "15", "2048", "/h264"},
                         SimProfile{"Profile_2", "SubStream", "H264", "640", "360", "15", "512", "/h264"}};

    CameraScenario yard = test::scenario_named("ptz");
    yard.scopes = {"onvif://www.onvif.org/type/ptz", "onvif://www.onvif.org/name/Cortile%20PTZ",
                   "onvif://www.onvif.org/hardware/VB-PTZ", "onvif://www.onvif.org/location/Cortile%20interno"};
    yard.profiles = {SimProfile{"Profile_1", "MainStream", "H264", "640", "360", "15", "4096", "/h264"},
                     SimProfile{"Profile_2", "SubStream", "H264", "640", "360", "15", "512", "/h264"}};
    yard.presets = {{"1", "Cancello"}, {"2", "Parcheggio"}, {"3", "Porta sul retro"}};
    // Two cameras see something move now and then, at periods that do not keep in step.
    entrance.motion_period = std::chrono::seconds(7);
    // With periods of 7 s and 11 s, both cameras report motion together only once every 77 s.
    yard.motion_period = std::chrono::seconds(11);

    CameraScenario garage = test::scenario_named("default");
    garage.model = "VB-265";
    garage.serial_number = "VB265-0042";
    garage.scopes = {"onvif://www.onvif.org/type/video_encoder", "onvif://www.onvif.org/name/Garage",
                     "onvif://www.onvif.org/hardware/VB-265"};
    garage.profiles = {SimProfile{"Profile_1", "Principale H.265", "H265", "640", "360", "15", "3072", "/h265"},
                       SimProfile{"Profile_2", "Secondario", "H264", "640", "360", "15", "1024", "/h264"},
                       SimProfile{"Profile_3", "Mobile", "H264", "640", "360", "15", "256", "/h264"}};

    // This camera and the next are built with resolved false, so they get no stored RTSP address.
    CameraScenario store_room = test::scenario_named("default");
    store_room.model = "VB-100";
    store_room.serial_number = "VB100-0077";
    store_room.scopes = {"onvif://www.onvif.org/type/video_encoder", "onvif://www.onvif.org/name/Magazzino",
                         "onvif://www.onvif.org/hardware/VB-100"};
    store_room.profiles = {SimProfile{"Profile_1", "MainStream", "H264", "640", "360", "15", "2048", "/h264"}};

    CameraScenario gate = test::scenario_named("default");
    gate.model = "VB-100";
    gate.serial_number = "VB100-0105";
    gate.scopes = {"onvif://www.onvif.org/type/video_encoder", "onvif://www.onvif.org/name/Cancello",
                   "onvif://www.onvif.org/hardware/VB-100", "onvif://www.onvif.org/location/Viale"};
    gate.profiles = {SimProfile{"Profile_1", "MainStream", "H264", "640", "360", "15", "2048", "/h264"}};

    // Listed cameras keep this order in cameras(), so "Ingresso" comes first. "Cancello" is
    // unlisted, so it is built only with discovery on.
    return {{"Ingresso", entrance, true, true, "ball"},
            {"Cortile PTZ", yard, true, true, "pinwheel"},
            {"Garage", garage, true, true, "smpte"},
            {"Magazzino", store_room, false, true, "spokes"},
            {"Cancello", gate, false, false, "circular"}};
}

// The ProbeMatch a camera sends: its device address and its scopes, as a real one would.
std::string probe_match_of(const test::CameraSimulator& sim, const CameraScenario& scenario) {
    std::string scopes;
    // Joins with one space between scopes and none before the first: {"a", "b"} gives "a b", and
    // no scopes give "".
    for (const auto& scope : scenario.scopes) scopes += (scopes.empty() ? "" : " ") + scope;
    // The device address comes from the running simulator, so the match carries its real port.
    return test::probe_match(sim.device_url().c_str(), scopes.c_str());
}

} // namespace

DemoCameras::DemoCameras(int width, int height, int fps, bool discovery) {
    std::vector<std::string> matches;
    for (auto& demo : demo_cameras()) {
        // Without discovery an unlisted camera starts no server or simulator, so unlisted() stays
        // empty.
        if (!demo.listed && !discovery) continue;
        test::RtspServerOptions options;
        options.width = width;
        options.height = height;
        options.fps = fps;
        options.mounts = {test::rtsp_mount::h264, test::rtsp_mount::h265};
        options.pattern = demo.pattern;
        options.label = demo.name;
        // The server must exist before the simulator, because its port goes into the scenario's
        // rtsp_base.
        auto& rtsp = rtsp_.emplace_back(std::make_unique<test::RtspServer>(options));
        const std::string base = std::format("rtsp://127.0.0.1:{}", rtsp->port());
        demo.scenario.rtsp_base = base;
        std::string first_stream = base + demo.scenario.profiles.front().stream_path;
        auto sim = std::make_unique<test::CameraSimulator>(demo.scenario);
        Camera camera(demo.name, "127.0.0.1", sim->port(), demo.scenario.username, demo.scenario.password);
        // An unresolved camera keeps the default rtsp_uri, so the application has to resolve it
        // through ONVIF.
        if (demo.resolved) camera.rtsp_uri = first_stream;
        (demo.listed ? cameras_ : unlisted_).push_back(std::move(camera));
        // Matches are gathered for every camera that is built, but they are used only when
        // discovery is on.
        matches.push_back(probe_match_of(*sim, demo.scenario));
        simulators_.push_back(std::move(sim));
    }
    // The responder is created last, when every simulator its answers point to is already running.
    if (discovery) responder_ = std::make_unique<test::DiscoveryResponder>(std::move(matches));
}

// Members are destroyed in reverse order: the responder first, then the Camera lists and
// simulators, and the RTSP servers last.
DemoCameras::~DemoCameras() = default;

} // namespace ostrivo::demo
