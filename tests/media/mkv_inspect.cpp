/*
 * Reads a Matroska file into memory and walks its EBML element tree to build a summary, and runs a
 * GStreamer demux pipeline to check seeking in such a file. Reader decodes one element ID and one
 * size at the current offset. walk uses Reader to visit each child of a byte range with its body
 * offset and length. inspect_mkv nests walks into the header, segment info, tracks and cues,
 * collecting values into captured locals and the summary. seek_report needs GStreamer to be
 * initialised already.
 */
#include "mkv_inspect.h"

#include <gst/gst.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace ostrivo::test {

namespace {

// Element IDs in the form Reader::id returns them, with the length marker bits kept, so they
// compare directly with the value read.
constexpr std::uint32_t kEbml = 0x1A45DFA3, kDocType = 0x4282, kSegment = 0x18538067, kInfo = 0x1549A966,
                        kTimecodeScale = 0x2AD7B1, kDuration = 0x4489, kTracks = 0x1654AE6B, kTrackEntry = 0xAE,
                        kTrackNumber = 0xD7, kTrackType = 0x83, kCodecId = 0x86, kCues = 0x1C53BB6B, kCuePoint = 0xBB;

// Holds a reference to the file bytes. pos moves past each ID or size it reads, and end bounds
// every read to the range being walked.
struct Reader {
    const std::vector<unsigned char>& data;
    std::size_t pos;
    std::size_t end;

    bool at_end() const { return pos >= end; }

    // An element ID keeps its length marker; 1 to 4 bytes.
    std::optional<std::uint32_t> id() {
        if (pos >= end) return std::nullopt;
        // The count of leading zero bits in the first byte gives the total length. A first byte of
        // 0x42 (binary 01000010) has one leading zero, so the ID takes two bytes. A zero byte
        // gives 9 and is rejected.
        int length = std::countl_zero(static_cast<unsigned char>(data[pos])) + 1;
        if (length > 4 || pos + length > end) return std::nullopt;
        std::uint32_t value = 0;
        for (int i = 0; i < length; ++i) value = (value << 8) | data[pos + i];
        pos += length;
        return value;
    }

    // A size drops its marker; all ones means "unknown" (nullopt in the second member).
    std::optional<std::optional<std::uint64_t>> size() {
        if (pos >= end) return std::nullopt;
        int length = std::countl_zero(static_cast<unsigned char>(data[pos])) + 1;
        if (length > 8 || pos + length > end) return std::nullopt;
        // The marker bit and the zeros before it are masked off: for 0x82 the length is 1 and the
        // value is 0x82 & 0x7F = 2. A size whose value bits are all set, such as the single byte
        // 0xFF, means unknown.
        std::uint64_t value = data[pos] & (0xFF >> length);
        bool all_ones = value == (0xFFu >> length);
        for (int i = 1; i < length; ++i) {
            value = (value << 8) | data[pos + i];
            all_ones = all_ones && data[pos + i] == 0xFF;
        }
        pos += length;
        if (all_ones) return std::optional<std::uint64_t>{};
        return std::optional<std::uint64_t>{value};
    }
};

// Reads a big-endian unsigned integer of len bytes; the caller must keep pos + len inside d.
std::uint64_t read_uint(const std::vector<unsigned char>& d, std::size_t pos, std::size_t len) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < len; ++i) v = (v << 8) | d[pos + i];
    return v;
}

// Only 4-byte and 8-byte bodies reach this function; a 4-byte body is read as a float and widened
// to double.
double read_float(const std::vector<unsigned char>& d, std::size_t pos, std::size_t len) {
    std::uint64_t bits = read_uint(d, pos, len);
    if (len == 4) return std::bit_cast<float>(static_cast<std::uint32_t>(bits));
    return std::bit_cast<double>(bits);
}

// Walks the children of [pos, end), calling visit(id, body_pos, body_size). An element of unknown
// size ends the walk (an unfinished cluster).
template <typename Visit>
bool walk(const std::vector<unsigned char>& d, std::size_t pos, std::size_t end, Visit visit) {
    Reader r{d, pos, end};
    while (!r.at_end()) {
        auto id = r.id();
        auto size = r.size();
        // A malformed ID or size stops the walk with false. inspect_mkv ignores this result and
        // keeps whatever it gathered before that point.
        if (!id || !size) return false;
        if (!*size) {
            // With an unknown size, the element is taken to run to the end of the range, and
            // nothing after it is visited.
            visit(*id, r.pos, end - r.pos);
            return true;
        }
        std::uint64_t body = **size;
        if (body > end - r.pos) body = end - r.pos;  // a truncated file: read what is there
        visit(*id, r.pos, static_cast<std::size_t>(body));
        r.pos += static_cast<std::size_t>(body);
    }
    return true;
}

} // namespace

std::optional<MkvSummary> inspect_mkv(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // The whole file is loaded, and every offset below indexes this vector.
    std::vector<unsigned char> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    MkvSummary summary;
    bool is_ebml = false;
    // Used when Info has no TimecodeScale; the raw Duration counts units of this many nanoseconds.
    std::uint64_t timecode_scale = 1'000'000;
    std::optional<double> raw_duration;
    walk(d, 0, d.size(), [&](std::uint32_t id, std::size_t pos, std::size_t size) {
        if (id == kEbml) {
            is_ebml = true;
            walk(d, pos, pos + size, [&](std::uint32_t cid, std::size_t cpos, std::size_t csize) {
                // Building the string from csize bytes and then going through c_str() cuts it at
                // the first NUL byte, which drops any zero padding in the body.
                if (cid == kDocType) summary.doc_type = std::string(reinterpret_cast<const char*>(&d[cpos]), csize).c_str();
            });
        } else if (id == kSegment) {
            walk(d, pos, pos + size, [&](std::uint32_t sid, std::size_t spos, std::size_t ssize) {
                if (sid == kInfo) {
                    walk(d, spos, spos + ssize, [&](std::uint32_t iid, std::size_t ipos, std::size_t isize) {
                        if (iid == kTimecodeScale) timecode_scale = read_uint(d, ipos, isize);
                        if (iid == kDuration && (isize == 4 || isize == 8)) raw_duration = read_float(d, ipos, isize);
                    });
                } else if (sid == kTracks) {
                    walk(d, spos, spos + ssize, [&](std::uint32_t tid, std::size_t tpos, std::size_t tsize) {
                        // Only TrackEntry children make tracks; each track keeps MkvTrack's
                        // defaults for any field it lacks.
                        if (tid != kTrackEntry) return;
                        MkvTrack track;
                        walk(d, tpos, tpos + tsize, [&](std::uint32_t eid, std::size_t epos, std::size_t esize) {
                            if (eid == kTrackNumber) track.number = read_uint(d, epos, esize);
                            if (eid == kTrackType) track.type = read_uint(d, epos, esize);
                            if (eid == kCodecId)
                                track.codec = std::string(reinterpret_cast<const char*>(&d[epos]), esize).c_str();
                        });
                        // The first track whose type reads 1 sets video_codec; every track,
                        // whatever its type, is appended.
                        if (track.type == 1 && summary.video_codec.empty()) summary.video_codec = track.codec;
                        summary.tracks.push_back(std::move(track));
                    });
                } else if (sid == kCues) {
                    // Only the number of CuePoint children is counted; their bodies are not read.
                    walk(d, spos, spos + ssize, [&](std::uint32_t cid, std::size_t, std::size_t) {
                        if (cid == kCuePoint) ++summary.cue_points;
                    });
                }
            });
        }
    });
    // A file without a top-level EBML header gives no summary, even when a segment was found.
    if (!is_ebml) return std::nullopt;
    // Example: a raw duration of 5000.0 with the default scale of 1'000'000 gives 5000 × 1'000'000
    // / 1e9 = 5 seconds.
    if (raw_duration) summary.duration_seconds = *raw_duration * static_cast<double>(timecode_scale) / 1e9;
    return summary;
}

// Returns ok with *reached set to the position after the seek, or else the reason it stopped.
// *reached is written only when the result is ok.
std::string seek_report(const std::filesystem::path& path, double seconds, double* reached) {
    std::string description =
        "filesrc name=src ! matroskademux ! fakesink sync=false";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (!pipeline) {
        std::string text = error ? error->message : "parse failed";
        g_clear_error(&error);
        return text;
    }
    // gst_bin_get_by_name returns a new reference, which is released once location is set.
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    g_object_set(src, "location", path.c_str(), nullptr);
    gst_object_unref(src);
    std::string result;
    GstBus* bus = gst_element_get_bus(pipeline);
    // Waits up to 5 s for the pipeline to finish a state change or a seek. On an error message or
    // a timeout it stores the reason in result, so every path below leaves result set.
    auto wait_async = [&]() -> bool {
        GstMessage* m = gst_bus_timed_pop_filtered(bus, 5 * GST_SECOND,
                                                   GstMessageType(GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR));
        bool ok = m && GST_MESSAGE_TYPE(m) == GST_MESSAGE_ASYNC_DONE;
        if (m && !ok) {
            GError* e = nullptr;
            gst_message_parse_error(m, &e, nullptr);
            result = e ? e->message : "error";
            g_clear_error(&e);
        } else if (!m) {
            result = "timed out";
        }
        if (m) gst_message_unref(m);
        return ok;
    };
    gst_element_set_state(pipeline, GST_STATE_PAUSED);
    if (wait_async()) {
        // The seek is tried only if the paused pipeline reports that it can seek in time format.
        GstQuery* query = gst_query_new_seeking(GST_FORMAT_TIME);
        gboolean seekable = FALSE;
        if (gst_element_query(pipeline, query)) gst_query_parse_seeking(query, nullptr, &seekable, nullptr, nullptr);
        gst_query_unref(query);
        // A flushing key-unit seek can land on a keyframe rather than at the requested time, so
        // the position actually reached is reported instead of assumed.
        if (!seekable) {
            result = "not seekable";
        } else if (!gst_element_seek_simple(pipeline, GST_FORMAT_TIME,
                                            GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT),
                                            static_cast<gint64>(seconds * GST_SECOND))) {
            result = "seek refused";
        } else if (wait_async()) {
            gint64 position = -1;
            if (gst_element_query_position(pipeline, GST_FORMAT_TIME, &position) && position >= 0) {
                *reached = static_cast<double>(position) / GST_SECOND;
                result = "ok";
            } else {
                result = "no position";
            }
        }
    }
    gst_object_unref(bus);
    // The pipeline is set to NULL before its last unref, as GStreamer requires before an element
    // is disposed.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return result;
}

} // namespace ostrivo::test
