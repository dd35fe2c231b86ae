#include "onvif/regex.h"

#include <glib.h>

#include <string>

namespace ostrivo::onvif {
namespace {

// Per-thread scratch: match data big enough for any of our patterns, and a match context with the
// limits below. Allocated once per thread, released with the thread.
struct ThreadScratch {
    pcre2_match_data* data = pcre2_match_data_create(16, nullptr);
    pcre2_match_context* context = nullptr;
    ThreadScratch() {
        context = pcre2_match_context_create(nullptr);
        // Backtracking budget: plenty for any honest reply of 10 MiB (the patterns are lazy scans), and
        // a stop for replies built to make a pattern go quadratic.
        pcre2_set_match_limit(context, 50'000'000);
        pcre2_set_depth_limit(context, 10'000);
    }
    ~ThreadScratch() {
        pcre2_match_context_free(context);
        pcre2_match_data_free(data);
    }
    ThreadScratch(const ThreadScratch&) = delete;
    ThreadScratch& operator=(const ThreadScratch&) = delete;
};

ThreadScratch& scratch() {
    thread_local ThreadScratch s;
    return s;
}

} // namespace

std::optional<Regex> Regex::compile(std::string_view pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
    if (!code) return std::nullopt;
    // The JIT makes the lazy scans over large replies several times faster; without it (an
    // architecture PCRE2 cannot JIT for) the interpreter is used.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    return Regex(std::shared_ptr<pcre2_code>(code, CodeFree{}));
}

Regex Regex::compile_constant(std::string_view pattern) {
    auto re = compile(pattern);
    if (!re) g_error("pattern does not compile: %.*s", static_cast<int>(pattern.size()), pattern.data());
    return std::move(*re);
}

Regex Regex::ending_with(std::string_view closing) const {
    Regex marked = *this;
    marked.closing_ = std::make_shared<const Regex>(compile_constant(closing));
    return marked;
}

std::string_view Regex::search_area(std::string_view subject) const {
    if (!closing_) return subject;
    // Linear: every attempt starts at a "<" and the runs it scans cannot contain another "<".
    std::size_t end = 0;
    while (auto m = closing_->find_in(subject, end)) {
        if (m->end == end) break;
        end = m->end;
    }
    return subject.substr(0, end);
}

std::optional<Regex::Match> Regex::find(std::string_view subject, std::size_t offset) const {
    return find_in(search_area(subject), offset);
}

std::optional<Regex::Match> Regex::find_in(std::string_view subject, std::size_t offset) const {
    if (offset > subject.size()) return std::nullopt;
    auto& s = scratch();
    int rc = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), offset, 0, s.data,
                         s.context);
    if (rc <= 0) return std::nullopt; // no match, a limit reached, or an error: all read as "no match"
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(s.data);
    uint32_t pairs = pcre2_get_ovector_count(s.data);
    Match m;
    m.start = ov[0];
    m.end = ov[1];
    uint32_t capture_count = 0;
    pcre2_pattern_info(code_.get(), PCRE2_INFO_CAPTURECOUNT, &capture_count);
    for (uint32_t g = 1; g <= capture_count; ++g) {
        if (g >= pairs || g >= static_cast<uint32_t>(rc) || ov[2 * g] == PCRE2_UNSET) {
            m.groups.emplace_back(std::nullopt);
        } else {
            m.groups.emplace_back(subject.substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g]));
        }
    }
    return m;
}

std::vector<Regex::Match> Regex::find_all(std::string_view whole) const {
    const std::string_view subject = search_area(whole);
    std::vector<Match> all;
    std::size_t offset = 0;
    while (offset <= subject.size()) {
        auto m = find_in(subject, offset);
        if (!m) break;
        std::size_t next = m->end;
        if (m->end == m->start) {
            // An empty match: step over one whole code point.
            next = m->end + 1;
            while (next < subject.size() && (static_cast<unsigned char>(subject[next]) & 0xC0) == 0x80) ++next;
        }
        all.push_back(std::move(*m));
        offset = next;
    }
    return all;
}

} // namespace ostrivo::onvif
