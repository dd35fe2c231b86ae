#pragma once
// The headless commands for scripts: `ostrivo CMD --json ...` prints one JSON document on standard
// output instead of the text for people. The keys are documented in the README and stay stable;
// a failure is {"error": "..."} with the exit status the text form would have had.

#include "cli_inspect.h"
#include "onvif/device.h"
#include "onvif/discovery.h"
#include "onvif/media.h"
#include "onvif/metadata.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace ostrivo {

// Each prints one JSON document (and a line break) to standard output and returns the exit status.
int run_probe_json();
int run_info_json(const CameraArgs& camera);
int run_meta_json(const CameraArgs& camera);
int run_resolve_json(const CameraArgs& camera);

// Prints {"error": message} and returns 1.
int print_json_error(const std::string& message);

// The documents, built from the client's records.
nlohmann::json probe_json(const std::vector<onvif::DiscoveredDevice>& devices);
nlohmann::json info_json(const std::string& device_url, const onvif::DeviceInfo& info);
nlohmann::json meta_json(const std::string& device_url, const onvif::CameraMetadata& meta);

// What `resolve` found: the listing may fail on its own without failing the command.
struct ResolveReport {
    std::string device_url;
    std::string media_url;
    std::vector<onvif::MediaProfile> profiles;
    std::optional<std::string> profiles_error;
    onvif::ResolvedStream stream;
    std::string rtsp_uri_with_credentials;
};
nlohmann::json resolve_json(const ResolveReport& report);

// Two-space indented, invalid UTF-8 replaced rather than thrown on.
std::string dump_json(const nlohmann::json& document);

} // namespace ostrivo
