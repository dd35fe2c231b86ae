#include "base/text.h"
#include "onvif/error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace ostrivo {
namespace {

struct TrimCase {
    const char* in;
    const char* out;
};
// Trimming must know Unicode white space (NBSP, ideographic space, NEL), not just ASCII, and must not
// eat into text or invalid bytes.
class Trim : public testing::TestWithParam<TrimCase> {};
TEST_P(Trim, UnicodeWhiteSpaceAtBothEnds) { EXPECT_EQ(trim(GetParam().in), GetParam().out) << GetParam().in; }
INSTANTIATE_TEST_SUITE_P(Cases, Trim,
                         testing::Values(TrimCase{"  X100 \n", "X100"}, TrimCase{"\u00a0\u3000a b\u2028", "a b"},
                                         TrimCase{"\u0085x\u0085", "x"}, TrimCase{"\t\r\n", ""}, TrimCase{"", ""},
                                         TrimCase{"é ", "é"}, TrimCase{" \xff ", "\xff"},
                                         TrimCase{"\u200b x", "\u200b x"} /* zero-width space is not White_Space */));

// Replies with broken UTF-8 must still be readable text.
TEST(Text, Utf8LossyReplacesInvalidSequences) {
    EXPECT_EQ(utf8_lossy("ok"), "ok");
    EXPECT_EQ(utf8_lossy("a\xffz"), "a\uFFFDz");
    EXPECT_EQ(utf8_lossy(std::string_view("\xc3", 1)), "\uFFFD");
}

TEST(Text, SplitWhiteSpaceDropsEmptyPieces) {
    auto pieces = split_white_space("  a\u00a0b\n\nc ");
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0], "a");
    EXPECT_EQ(pieces[1], "b");
    EXPECT_EQ(pieces[2], "c");
}

struct PortCase {
    const char* text;
    std::optional<std::uint16_t> port;
};
// A port word that is not a plain decimal u16 (with at most a leading "+") has no value.
class PortWord : public testing::TestWithParam<PortCase> {};
TEST_P(PortWord, ParsesOnlyDecimalU16) { EXPECT_EQ(parse_u16(GetParam().text), GetParam().port) << GetParam().text; }
INSTANTIATE_TEST_SUITE_P(Words, PortWord,
                         testing::Values(PortCase{"8080", 8080}, PortCase{"+81", 81}, PortCase{"0080", 80},
                                         PortCase{"65535", 65535}, PortCase{"0", 0}, PortCase{"65536", {}},
                                         PortCase{"99999999999", {}}, PortCase{"-1", {}}, PortCase{"", {}},
                                         PortCase{"+", {}}, PortCase{" 80", {}}, PortCase{"80a", {}},
                                         PortCase{"++1", {}}));

// What users see of an error is the outermost message only; the cause chain is still there.
TEST(OnvifErrorText, OutermostMessageOnly) {
    auto inner = onvif::OnvifError::from_errno(ECONNREFUSED);
    auto outer = onvif::OnvifError::wrap("SOAP POST to http://x failed", inner);
    EXPECT_EQ(outer.message(), "SOAP POST to http://x failed");
    ASSERT_NE(outer.cause(), nullptr);
    EXPECT_EQ(outer.cause()->message(), inner.message());
    EXPECT_FALSE(inner.message().empty());
}

} // namespace
} // namespace ostrivo
