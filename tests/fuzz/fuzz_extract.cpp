// Every reply pattern and extract_tag over arbitrary bytes: no crash, bounded work, and every value
// handed out is trimmed and non-empty.
#include "base/text.h"
#include "onvif/extract.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace ostrivo;
using namespace ostrivo::onvif;

namespace {

void check_value(const std::optional<std::string>& v) {
    if (v && (v->empty() || trim(*v).size() != v->size())) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // The first line, when short, is the tag word for extract_tag (inserted verbatim, may be invalid).
    auto newline = input.find('\n');
    std::string_view tag = newline != std::string_view::npos && newline <= 16 ? input.substr(0, newline) : "Name";
    check_value(extract_tag(input, tag));
    for (auto p : {patterns::media_xaddr, patterns::rtsp_uri, patterns::http_uri, patterns::name, patterns::address,
                   patterns::preset_token, patterns::service_namespace, patterns::service_xaddr})
        check_value(first_capture(input, p()));
    for (auto p : {patterns::service, patterns::profiles, patterns::preset, patterns::scope_item}) {
        std::size_t last_end = 0;
        for (const auto& m : p().find_all(input)) {
            if (m.start < last_end || m.end > input.size()) std::abort();
            last_end = m.end;
        }
    }
    for (const char* name : {"Device", "Media", "PTZ", "DeviceIO"}) check_value(first_capture(input, patterns::capability_xaddr(name)));
    return 0;
}
