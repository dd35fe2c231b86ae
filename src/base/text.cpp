/*
 * Implements the UTF-8 text helpers. decode_one reads one code point through GLib's validating
 * decoder, and trim and split_white_space walk the text code point by code point, testing each
 * against is_unicode_white_space. Invalid bytes never count as white space: trim stops at them,
 * and split_white_space keeps them inside a piece, one byte at a time. Every view returned points
 * into the caller's text and lives only as long as it.
 */
#include "base/text.h"

#include <glib.h>

namespace ostrivo {
namespace {

// Decodes one code point at the start of s; returns its length, or 0 when s does not start with a
// valid UTF-8 sequence.
std::size_t decode_one(std::string_view s, char32_t& out) {
    if (s.empty()) return 0;
    gunichar c = g_utf8_get_char_validated(s.data(), static_cast<gssize>(s.size()));
    // GLib returns -1 for an invalid sequence and -2 for one cut short by the end of s; both give
    // 0, so callers treat the byte as not white space.
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return 0;
    out = c;
    // The lead byte alone gives the length, which is only trusted because the sequence was just
    // validated.
    return static_cast<std::size_t>(g_utf8_skip[static_cast<unsigned char>(s[0])]);
}

// Length of the white-space code point ending at s.end(), or 0.
std::size_t white_space_suffix(std::string_view s) {
    // A code point is at most four bytes; try each possible start.
    for (std::size_t len = 1; len <= 4 && len <= s.size(); ++len) {
        // Tries the shortest tail first: for text ending in U+3000 (three bytes), the one- and
        // two-byte tails start with a continuation byte and fail to decode, and the three-byte
        // tail decodes exactly 3 bytes.
        auto tail = s.substr(s.size() - len);
        char32_t c = 0;
        if (decode_one(tail, c) == len) return is_unicode_white_space(c) ? len : 0;
    }
    return 0;
}

} // namespace

bool is_unicode_white_space(char32_t c) {
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        // The range U+2000 to U+200A holds the eleven spaces not listed above.
        return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trim(std::string_view text) {
    while (!text.empty()) {
        char32_t c = 0;
        auto len = decode_one(text, c);
        if (len == 0 || !is_unicode_white_space(c)) break;
        text.remove_prefix(len);
    }
    while (!text.empty()) {
        auto len = white_space_suffix(text);
        if (len == 0) break;
        text.remove_suffix(len);
    }
    return text;
}

std::string utf8_lossy(std::string_view bytes) {
    // Valid input is copied unchanged; only invalid input goes through the allocation below, which
    // must be freed with g_free.
    if (g_utf8_validate_len(bytes.data(), bytes.size(), nullptr)) return std::string(bytes);
    gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    std::string out(valid);
    g_free(valid);
    return out;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = std::string_view::npos;
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c = 0;
        auto len = decode_one(text.substr(i), c);
        bool space = len != 0 && is_unicode_white_space(c);
        // An undecodable byte moves on by one and stays part of the current piece.
        if (len == 0) len = 1;
        if (space) {
            if (start != std::string_view::npos) pieces.push_back(text.substr(start, i - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = i;
        }
        i += len;
    }
    // A piece still open at the end of the text runs to its last byte.
    if (start != std::string_view::npos) pieces.push_back(text.substr(start));
    return pieces;
}

std::optional<std::uint16_t> parse_u16(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    // The bound is checked after every digit, so the 32-bit value never overflows: "65536" fails
    // at its last digit. Leading zeros pass ("0080" gives 80), and "+" alone is empty after the
    // prefix and fails.
    std::uint32_t value = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(ch - '0');
        if (value > 0xFFFF) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

} // namespace ostrivo
