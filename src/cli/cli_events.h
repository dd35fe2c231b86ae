#pragma once
// `ostrivo events [--json] <host> [port] <user> <pass>`: a camera's events as they come, until
// SIGINT or SIGTERM.

#include "cli_inspect.h"
#include "onvif/event_message.h"

#include <nlohmann/json.hpp>

#include <string>

namespace ostrivo {

// Subscribes and prints one line per event until SIGINT or SIGTERM, then unsubscribes and returns 0.
// A camera without events service, a refused login or a camera that cannot be reached before the
// first subscription prints the error (or {"error": …}) and returns 1.
int run_events(const CameraArgs& camera, bool json);

// One event for people: time, kind, topic and the Data values.
std::string event_line(const onvif::CameraEvent& event);
// One event for scripts: {time, topic, kind, active, source, data}.
nlohmann::json event_json(const onvif::CameraEvent& event);

} // namespace ostrivo
