#pragma once
// Reading a camera's clock from its GetSystemDateAndTime reply.
//
// Cameras check the WS-Security Created time against their own clock, and many of them have never
// been told the right time. The device service answers GetSystemDateAndTime without authentication,
// so the client can learn how far off a camera is and write Created in the camera's time.

#include <cstdint>
#include <optional>
#include <string_view>

namespace ostrivo::onvif {

// The body of a GetSystemDateAndTime request (device service, no Security header).
std::string_view system_date_and_time_body();

// The camera's current time, in seconds since 1970-01-01T00:00:00Z, from a GetSystemDateAndTime reply:
// the UTCDateTime element when it holds a valid date and time, else the LocalDateTime element read in
// the POSIX TZ rule of the TimeZone element. Nothing when neither can be read.
std::optional<std::int64_t> camera_utc_seconds(std::string_view reply);

// True when `tz` has the shape of a POSIX TZ rule ("CET-1CEST,M3.5.0,M10.5.0/3", "<+03>-3", "EST5EDT").
// Only such texts are handed to the time-zone parser: a zone name or a path would make it open files.
bool is_posix_tz(std::string_view tz);

} // namespace ostrivo::onvif
