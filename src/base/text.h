#pragma once
// Small text helpers shared by every module.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrivo {

// True for the code points with the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// Removes Unicode white space from both ends of UTF-8 text. Invalid UTF-8 is never split: trimming
// stops at the first byte that does not start a white-space code point.
std::string_view trim(std::string_view text);

// Decodes bytes as UTF-8, replacing every invalid sequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Splits at runs of Unicode white space; no empty pieces.
std::vector<std::string_view> split_white_space(std::string_view text);

// A decimal unsigned 16-bit number: digits only, an optional leading "+", nothing else.
std::optional<std::uint16_t> parse_u16(std::string_view text);

} // namespace ostrivo
