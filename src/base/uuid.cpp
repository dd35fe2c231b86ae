/*
 * Makes version 4 UUIDs: 16 bytes from getrandom with the version and variant bits stamped in, and
 * their 36-character hyphenated hex form.
 */
#include "base/uuid.h"

#include <glib.h>
#include <sys/random.h>

#include <cerrno>
#include <cstddef>

namespace ostrivo {

UuidBytes uuid_v4_bytes() {
    UuidBytes b{};
    std::size_t filled = 0;
    // getrandom may fill fewer bytes than asked, so the loop continues from where it stopped;
    // EINTR is retried and any other error aborts through g_error.
    while (filled < b.size()) {
        ssize_t n = getrandom(b.data() + filled, b.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            g_error("the system random source failed: %s", g_strerror(errno));
        }
        filled += static_cast<std::size_t>(n);
    }
    // Byte 6's high nibble becomes 4 (the version), and byte 8's top two bits become 10 (the
    // variant).
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    return b;
}

std::string uuid_to_string(const UuidBytes& bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kHex[bytes[i] >> 4]);
        out.push_back(kHex[bytes[i] & 0x0F]);
    }
    return out;
}

} // namespace ostrivo
