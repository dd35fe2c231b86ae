/*
 * Tests two functions of the recording code. recording_chain_for maps an RTP encoding name to a
 * depayloader, or to an "unsupported encoding" error. recording_file_name builds a stamped .mkv
 * path from a folder, a camera name and a time. Each runs through a table of value-parameterised
 * cases.
 */
#include "media/recording.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <format>

namespace ostrivo {
namespace {

// A null depayloader means the name must be refused, with an error that repeats the encoding
// exactly as given.
struct ChainCase {
    const char* encoding;
    const char* depayloader;  // nullptr: refused
};

// The encoding name decides the branch, exactly and case-sensitively.
class RecordingChainFor : public testing::TestWithParam<ChainCase> {};

TEST_P(RecordingChainFor, Encoding) {
    auto chain = recording_chain_for(GetParam().encoding);
    if (GetParam().depayloader) {
        ASSERT_TRUE(chain.has_value()) << chain.error();
        EXPECT_STREQ(chain->depayloader, GetParam().depayloader);
    } else {
        ASSERT_FALSE(chain.has_value());
        EXPECT_EQ(chain.error(), std::format("unsupported encoding {}", GetParam().encoding));
    }
}

// "h264" and "H264 " must fail, so no case folding or trimming is expected. "HEVC" must give the
// same depayloader as "H265".
INSTANTIATE_TEST_SUITE_P(Names, RecordingChainFor,
                         testing::Values(ChainCase{"H264", "rtph264depay"}, ChainCase{"H265", "rtph265depay"},
                                         ChainCase{"HEVC", "rtph265depay"}, ChainCase{"h264", nullptr},
                                         ChainCase{"JPEG", nullptr}, ChainCase{"", nullptr},
                                         ChainCase{"H264 ", nullptr}));

struct NameCase {
    const char* camera;
    const char* stem;
};

// Camera names become safe file names; the time stamp is the local time of the request.
class RecordingFileName : public testing::TestWithParam<NameCase> {};

TEST_P(RecordingFileName, StemAndStamp) {
    // With TZ=UTC, local time equals UTC on any machine, so 07:08:09 on 2024-03-05 must stamp as
    // 20240305-070809.
    setenv("TZ", "UTC", 1);
    tzset();
    auto when = std::chrono::sys_days{std::chrono::year{2024} / 3 / 5} + std::chrono::hours{7} +
                std::chrono::minutes{8} + std::chrono::seconds{9};
    auto name = recording_file_name("/rec", GetParam().camera, when);
    EXPECT_EQ(name, std::filesystem::path("/rec") / std::format("{}-20240305-070809.mkv", GetParam().stem));
}

// The cases require separators and punctuation to become dashes, one each ("a__b" gives "a--b").
// Leading and trailing dashes are dropped, "../" cannot climb out of the folder, non-ASCII letters
// and digits survive, and a name with nothing left becomes "camera".
INSTANTIATE_TEST_SUITE_P(
    Names, RecordingFileName,
    testing::Values(NameCase{"Ingresso", "Ingresso"}, NameCase{"Cam 1/Garage", "Cam-1-Garage"},
                    NameCase{"--Retro!--", "Retro"}, NameCase{"a__b", "a--b"}, NameCase{"Caffè ²٣", "Caffè-²٣"},
                    NameCase{"../../etc", "etc"}, NameCase{" !? ", "camera"}, NameCase{"", "camera"}));

} // namespace
} // namespace ostrivo
