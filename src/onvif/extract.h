#pragma once
// Reading SOAP replies without an XML parser: a fixed table of PCRE2 patterns that ignore namespace
// prefixes, attribute order and pretty-printing. Entities are never decoded ("&amp;" stays). Values
// are trimmed of Unicode white space.
//
// Every fixed pattern is compiled once per process on first use (thread-safe static initialisation)
// and then matched from any number of threads; each thread keeps its own match data.

#include "onvif/regex.h"

#include <optional>
#include <string>
#include <string_view>

namespace ostrivo::onvif {

// The trimmed text of the first element whose name ends in `tag` (any prefix, any attributes):
// "(?s)<[\w:]*TAG[^>]*>(.*?)</[\w:]*TAG>", the tag word inserted verbatim. Nothing when the pattern
// does not compile, nothing matches, or the trimmed text is empty.
std::optional<std::string> extract_tag(std::string_view text, std::string_view tag);

// Group 1 of the first match, trimmed; nothing when there is no match or it is empty.
std::optional<std::string> first_capture(std::string_view text, const Regex& pattern);

// Group `n` of a match, trimmed (empty when the group did not take part).
std::string trimmed_group(const Regex::Match& match, std::size_t n);

// The table of reply patterns, each compiled once.
namespace patterns {
const Regex& service();           // all matches on GetServices: group 1 = one service's inner text
const Regex& service_namespace(); // first match inside a service
const Regex& service_xaddr();     // first match inside a service
const Regex& media_xaddr();       // first_capture on GetCapabilities
const Regex& profiles();          // all matches on GetProfiles: token, inner text
const Regex& name();              // first match inside a profile or a preset
const Regex& rtsp_uri();          // first_capture on GetStreamUri
const Regex& http_uri();          // first_capture on GetSnapshotUri
const Regex& scope_item();        // all matches on GetScopes
const Regex& address();           // first match on GetNetworkInterfaces
const Regex& preset();            // all matches on GetPresets: token, inner text
const Regex& preset_token();      // first match on SetPreset
// "(?s)<[\w:]*NAME\b.*?<[\w:]*XAddr[^>]*>(.*?)</[\w:]*XAddr>" for one of the capability names
// "Device", "Media", "PTZ", "Imaging", "Events", "Analytics", "DeviceIO". Any other name is a
// programming error.
const Regex& capability_xaddr(std::string_view name);
} // namespace patterns

} // namespace ostrivo::onvif
