#pragma once
// A compiled PCRE2 pattern in UTF mode with Unicode properties (\w, \s, \b see every script).
// Matching is thread-safe: each thread keeps its own match data. The match limits bound the work a
// hostile reply can cause; running into them counts as "no match".

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrivo::onvif {

class Regex {
public:
    // Compiles `pattern`; nullopt when it does not compile.
    static std::optional<Regex> compile(std::string_view pattern);
    // Compiles a pattern that is a constant of the program; a failure is a programming error.
    static Regex compile_constant(std::string_view pattern);

    struct Match {
        std::size_t start = 0, end = 0;
        // Capture groups 1..n; nullopt for a group that did not take part in the match.
        std::vector<std::optional<std::string_view>> groups;
        std::string_view group(std::size_t n) const {
            return n >= 1 && n <= groups.size() && groups[n - 1] ? *groups[n - 1] : std::string_view{};
        }
    };

    // For a pattern whose every match ends with a closing tag matched by `closing` (for example
    // "</[\w:]*Service>"): searches then look only up to the end of the subject's last closing tag.
    // The matches are the same, but a reply full of openings that are never closed is turned down in
    // one pass instead of being rescanned to its end from every opening, which PCRE2's match limit
    // does not catch (the lazy scans are not counted).
    Regex ending_with(std::string_view closing) const;

    // First match at or after `offset`.
    std::optional<Match> find(std::string_view subject, std::size_t offset = 0) const;
    // Every non-overlapping match, left to right.
    std::vector<Match> find_all(std::string_view subject) const;

private:
    struct CodeFree {
        void operator()(pcre2_code* c) const { pcre2_code_free(c); }
    };
    explicit Regex(std::shared_ptr<pcre2_code> code) : code_(std::move(code)) {}
    std::optional<Match> find_in(std::string_view subject, std::size_t offset) const;
    std::string_view search_area(std::string_view subject) const;
    std::shared_ptr<pcre2_code> code_;
    std::shared_ptr<const Regex> closing_;
};

} // namespace ostrivo::onvif
