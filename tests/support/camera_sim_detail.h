#pragma once
// Pieces of the camera simulator shared by its services (camera_sim.cpp, camera_sim_events.cpp).

#include "support/camera_sim.h"

#include <cstdint>
#include <optional>
#include <string>

namespace ostrivo::test::detail {

// The text of the first element with this local name in a request body (any prefix).
std::optional<std::string> request_element(const std::string& body, const std::string& local);

// "2024-03-01T08:15:30Z" (fractions of a second allowed) as seconds since the epoch.
std::optional<std::int64_t> parse_created(const std::string& text);

// The camera's clock now (ours moved by the scenario's offset), in seconds since the epoch.
std::int64_t camera_now(const CameraScenario& s);

} // namespace ostrivo::test::detail
