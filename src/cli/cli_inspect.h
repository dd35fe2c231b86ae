#pragma once
// info, meta and resolve: a camera's ONVIF service checked from a terminal.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrivo {

struct CameraArgs {
    std::string host;
    std::uint16_t port = 80;
    std::string user;
    std::string password;
};

// Each prints to standard output (errors to standard error) and returns the exit status.
int run_info(const CameraArgs& camera);
int run_meta(const CameraArgs& camera);
int run_resolve(const CameraArgs& camera);

// Some("…") with quotes, backslashes and control characters escaped, or None.
std::string debug_text(const std::optional<std::string>& text);

// `text` followed by spaces up to `width` characters (code points); longer text is left whole.
std::string pad_right(std::string_view text, std::size_t width);

} // namespace ostrivo
