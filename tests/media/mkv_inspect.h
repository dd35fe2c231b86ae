#pragma once
// Reads the parts of a Matroska file that show whether the muxer finished it: the video codec, the
// duration written into the segment info and the cue index used for seeking.

#include <filesystem>
#include <optional>
#include <cstdint>
#include <string>
#include <vector>

namespace ostrivo::test {

struct MkvTrack {
    std::uint64_t number = 0;
    std::uint64_t type = 0; // 1 video, 2 audio
    std::string codec;      // "V_MPEG4/ISO/AVC", "A_MS/ACM", "A_AAC", "A_OPUS", ...
};

struct MkvSummary {
    std::string doc_type;
    std::string video_codec;  // "V_MPEG4/ISO/AVC", "V_MPEGH/ISO/HEVC", ...
    std::vector<MkvTrack> tracks; // in the order of the file's track list
    std::optional<double> duration_seconds;
    int cue_points = 0;
};

// Empty when the file is not EBML / Matroska at all.
std::optional<MkvSummary> inspect_mkv(const std::filesystem::path& path);

// Opens the file with GStreamer's Matroska demuxer, seeks to `seconds` (key unit) and returns the
// position reached, or a text saying why it could not.
std::string seek_report(const std::filesystem::path& path, double seconds, double* reached);

} // namespace ostrivo::test
