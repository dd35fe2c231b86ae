#include "onvif/extract.h"

#include "base/text.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <format>
#include <map>
#include <mutex>

namespace ostrivo::onvif {
namespace {

// extract_tag builds its pattern from the tag word. The program asks for a couple of dozen fixed words
// over and over (every profile of every metadata pass), so compiled patterns are kept per word; a
// bounded number of them, so arbitrary words cannot grow the cache without end.
constexpr std::size_t kTagCacheLimit = 128;

std::optional<Regex> tag_pattern(std::string_view tag) {
    static std::mutex mutex;
    static std::map<std::string, std::optional<Regex>, std::less<>> cache;
    {
        std::lock_guard lock(mutex);
        if (auto it = cache.find(tag); it != cache.end()) return it->second;
    }
    auto compiled = Regex::compile(std::format("(?s)<[\\w:]*{0}[^>]*>(.*?)</[\\w:]*{0}>", tag));
    // For a plain tag word every match ends with "</…TAG>"; a word with pattern syntax in it could
    // change that (an alternation), so it is searched without the end marker.
    bool plain = !tag.empty() && std::ranges::all_of(tag, [](char c) { return g_ascii_isalnum(c) || c == '_'; });
    if (compiled && plain) compiled = compiled->ending_with(std::format("</[\\w:]*{}>", tag));
    std::lock_guard lock(mutex);
    if (cache.size() < kTagCacheLimit) cache.emplace(std::string(tag), compiled);
    return compiled;
}

} // namespace

std::string trimmed_group(const Regex::Match& match, std::size_t n) { return std::string(trim(match.group(n))); }

std::optional<std::string> first_capture(std::string_view text, const Regex& pattern) {
    auto m = pattern.find(text);
    if (!m) return std::nullopt;
    auto value = trimmed_group(*m, 1);
    if (value.empty()) return std::nullopt;
    return value;
}

std::optional<std::string> extract_tag(std::string_view text, std::string_view tag) {
    auto pattern = tag_pattern(tag);
    if (!pattern) return std::nullopt;
    return first_capture(text, *pattern);
}

namespace patterns {

// Each row with the closing tag its matches end with (see Regex::ending_with).
#define OSTRIVO_SHARED_PATTERN(fn, text, closing)                                                                      \
    const Regex& fn() {                                                                                                \
        static const Regex re = Regex::compile_constant(text).ending_with(closing);                                    \
        return re;                                                                                                     \
    }

OSTRIVO_SHARED_PATTERN(service, R"re((?s)<[\w:]*Service\b[^>]*>(.*?)</[\w:]*Service>)re",
                       R"re(</[\w:]*Service>)re")
OSTRIVO_SHARED_PATTERN(service_namespace, R"re((?s)<[\w:]*Namespace[^>]*>(.*?)</[\w:]*Namespace>)re",
                       R"re(</[\w:]*Namespace>)re")
OSTRIVO_SHARED_PATTERN(service_xaddr, R"re((?s)<[\w:]*XAddr[^>]*>(.*?)</[\w:]*XAddr>)re",
                       R"re(</[\w:]*XAddr>)re")
OSTRIVO_SHARED_PATTERN(media_xaddr, R"re((?s)<[\w:]*Media\b.*?<[\w:]*XAddr[^>]*>(.*?)</[\w:]*XAddr>)re",
                       R"re(</[\w:]*XAddr>)re")
OSTRIVO_SHARED_PATTERN(profiles, R"re((?s)<[\w:]*Profiles\b[^>]*token="([^"]+)"[^>]*>(.*?)</[\w:]*Profiles>)re",
                       R"re(</[\w:]*Profiles>)re")
OSTRIVO_SHARED_PATTERN(name, R"re((?s)<[\w:]*Name[^>]*>(.*?)</[\w:]*Name>)re",
                       R"re(</[\w:]*Name>)re")
OSTRIVO_SHARED_PATTERN(rtsp_uri, R"re((?s)<[\w:]*Uri[^>]*>\s*(rtsp://[^<]+?)\s*</[\w:]*Uri>)re",
                       R"re(</[\w:]*Uri>)re")
OSTRIVO_SHARED_PATTERN(http_uri, R"re((?s)<[\w:]*Uri[^>]*>\s*(https?://[^<]+?)\s*</[\w:]*Uri>)re",
                       R"re(</[\w:]*Uri>)re")
OSTRIVO_SHARED_PATTERN(scope_item, R"re((?s)<[\w:]*ScopeItem[^>]*>(.*?)</[\w:]*ScopeItem>)re",
                       R"re(</[\w:]*ScopeItem>)re")
OSTRIVO_SHARED_PATTERN(address, R"re((?s)<(?:[a-zA-Z]+:)?Address[^>]*>(.*?)</(?:[a-zA-Z]+:)?Address>)re",
                       R"re(</(?:[a-zA-Z]+:)?Address>)re")
OSTRIVO_SHARED_PATTERN(preset, R"re((?s)<[\w:]*Preset\b[^>]*token="([^"]+)"[^>]*>(.*?)</[\w:]*Preset>)re",
                       R"re(</[\w:]*Preset>)re")
OSTRIVO_SHARED_PATTERN(preset_token, R"re((?s)PresetToken[^>]*>(.*?)</[\w:]*PresetToken>)re",
                       R"re(</[\w:]*PresetToken>)re")

#undef OSTRIVO_SHARED_PATTERN

const Regex& capability_xaddr(std::string_view name) {
    static constexpr std::array<std::string_view, 7> kNames = {"Device", "Media",     "PTZ",     "Imaging",
                                                              "Events", "Analytics", "DeviceIO"};
    static const auto compiled = [] {
        std::vector<Regex> all;
        for (auto n : kNames)
            all.push_back(
                Regex::compile_constant(std::format(R"re((?s)<[\w:]*{}\b.*?<[\w:]*XAddr[^>]*>(.*?)</[\w:]*XAddr>)re", n))
                    .ending_with(R"re(</[\w:]*XAddr>)re"));
        return all;
    }();
    for (std::size_t i = 0; i < kNames.size(); ++i)
        if (kNames[i] == name) return compiled[i];
    g_error("not a capability name: %.*s", static_cast<int>(name.size()), name.data());
}

} // namespace patterns
} // namespace ostrivo::onvif
