#pragma once
// Snapshots: a JPEG the camera makes itself (GetSnapshotUri, then an HTTP GET with Basic
// authentication), and the file names they are saved under.

#include "onvif/error.h"

#include <cstdint>
#include <ctime>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace ostrivo::onvif {

// Blocking: the media address lookup, GetSnapshotUri for `profile_token`, one GET with Basic
// authentication, and one more with HTTP Digest when the camera answers that with a Digest challenge
// (libcurl's own unauthenticated round first, inside that exchange). The bytes are never
// empty. Errors: those of the SOAP exchanges, "the camera exposes no snapshot URI", "GET {address}",
// "snapshot returned HTTP {status}", "snapshot response was empty", or the client's read error.
std::expected<std::vector<std::uint8_t>, OnvifError> fetch_snapshot(std::string_view device_url, std::string_view user,
                                                                    std::string_view password,
                                                                    std::string_view profile_token);

// A file-name stem from a camera name: letters and digits of any script stay, every other character
// becomes "-", hyphens at both ends are removed; "camera" when nothing is left.
std::string file_stem_for_camera(std::string_view camera_name);

// "%Y%m%d-%H%M%S" of a local time.
std::string file_time_stamp(const std::tm& local_time);
// The current local time in that form.
std::string file_time_stamp_now();

// "{stem}-{time stamp}.jpg"; an existing file of that name is replaced by the caller.
std::string snapshot_file_name(std::string_view stem, const std::tm& local_time);

} // namespace ostrivo::onvif
