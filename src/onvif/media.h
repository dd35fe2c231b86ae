#pragma once
// The media service: profiles, stream addresses, and credentials for the RTSP address.

#include "onvif/error.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrivo::onvif {

struct MediaProfile {
    std::string token; // trimmed, never empty
    std::string name;  // the profile's first Name element, or the token; never empty
    friend bool operator==(const MediaProfile&, const MediaProfile&) = default;
};

struct ResolvedStream {
    std::string rtsp_uri;     // as the camera gave it (trimmed); starts with "rtsp://"; no credentials
    std::string profile_name; // name of the first profile
    friend bool operator==(const ResolvedStream&, const ResolvedStream&) = default;
};

// GetProfiles, in reply order. An empty list is not an error here.
std::expected<std::vector<MediaProfile>, OnvifError> get_profiles(std::string_view media_url, std::string_view user,
                                                                  std::string_view password);

// GetStreamUri (RTP-Unicast over RTSP) for one profile: the rtsp:// address, or nullopt when the reply
// has none (an http:// Uri, a fault).
std::expected<std::optional<std::string>, OnvifError> get_stream_uri(std::string_view media_url,
                                                                     std::string_view profile_token,
                                                                     std::string_view user, std::string_view password);

// The first profile's stream: media address lookup, GetProfiles, GetStreamUri. Errors: those of the
// exchanges, "no media profiles returned by the camera", "camera returned no RTSP URI".
std::expected<ResolvedStream, OnvifError> resolve_stream(std::string_view device_url, std::string_view user,
                                                         std::string_view password);

// The stream of the camera's smallest profile, for views that show many cameras at once: media address
// lookup, GetProfiles, then GetStreamUri for the profiles in order of size (fewest pixels by their
// video encoder's Width × Height; profiles without a size last, ties in reply order) until one gives an
// rtsp:// address. Errors as for resolve_stream.
std::expected<ResolvedStream, OnvifError> resolve_smallest_stream(std::string_view device_url, std::string_view user,
                                                                  std::string_view password);

// "rtsp://user:pass@rest" with both percent-encoded. Unchanged when the user is empty, the address does
// not start with "rtsp://", or it already has credentials before the host.
std::string inject_credentials(std::string_view uri, std::string_view user, std::string_view password);

// Every byte outside A-Z a-z 0-9 - . _ ~ as "%XX" (upper-case hex).
std::string percent_encode(std::string_view text);

} // namespace ostrivo::onvif
