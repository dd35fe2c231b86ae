// The GetSystemDateAndTime reader over arbitrary bytes: no crash, bounded work, and a time only from a
// date and time that exist. The TZ shape check never lets a path or a zone name through.
#include "onvif/camera_clock.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace ostrivo::onvif;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (auto seconds = camera_utc_seconds(input)) {
        // Years 1 to 9999, moved by at most a day for the time zone.
        if (*seconds < -62135596800 - 86400 || *seconds > 253402300799 + 86400) std::abort();
    }
    if (is_posix_tz(input) &&
        (input.find("..") != std::string_view::npos || input.starts_with("/") || input.find('\0') != std::string_view::npos))
        std::abort();
    return 0;
}
