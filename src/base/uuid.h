#pragma once
// Version 4 UUIDs from the operating system's random source.

#include <array>
#include <cstdint>
#include <string>

namespace ostrivo {

using UuidBytes = std::array<std::uint8_t, 16>;

// 16 random bytes with the version (4) and variant (RFC 4122) bits set. Aborts if the system's random
// source fails, which leaves nothing safe to do.
UuidBytes uuid_v4_bytes();

// Lower-case hyphenated form, e.g. "3f2b8c1e-5d4a-4e6f-9a7b-0c1d2e3f4a5b".
std::string uuid_to_string(const UuidBytes& bytes);

inline std::string uuid_v4_string() { return uuid_to_string(uuid_v4_bytes()); }

} // namespace ostrivo
