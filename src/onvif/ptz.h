#pragma once
// Pan, tilt, zoom and presets through the PTZ service (version 2.0). Each call is one blocking SOAP
// request. The application sends them on the camera's session queue (onvif/session.h), in order, so
// that a Stop never reaches the camera before the Move it ends.

#include "onvif/error.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrivo::onvif {

struct PtzTarget {
    std::string ptz_url;       // the PTZ service address
    std::string profile_token; // the media profile the moves apply to
    std::string username;
    std::string password;
};

struct Preset {
    std::string token; // never empty
    std::string name;  // never empty: the token when the camera gives no name
    friend bool operator==(const Preset&, const Preset&) = default;
};

// Velocities in [-1, 1] by convention; sent with two decimals. Lasts until ptz_stop. A fault reply
// counts as success.
std::expected<void, OnvifError> ptz_continuous_move(const PtzTarget& target, float pan, float tilt, float zoom);
// Stops pan/tilt and zoom together.
std::expected<void, OnvifError> ptz_stop(const PtzTarget& target);
// In reply order; empty when the reply lists none.
std::expected<std::vector<Preset>, OnvifError> ptz_get_presets(const PtzTarget& target);
std::expected<void, OnvifError> ptz_goto_preset(const PtzTarget& target, std::string_view preset_token);
// A new preset under `name`: its token when the reply carries one (possibly empty text), else nullopt.
std::expected<std::optional<std::string>, OnvifError> ptz_set_preset(const PtzTarget& target, std::string_view name);

// Fixed-point with two decimals: 0.5 → "0.50", -0.5 → "-0.50", 0 → "0.00".
std::string ptz_velocity_text(float value);

} // namespace ostrivo::onvif
