// Scope values, service names and the GetServices reader over arbitrary bytes.
#include "onvif/metadata.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace ostrivo::onvif;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> scopes;
    std::size_t start = 0;
    // Using "<=" lets a trailing newline give a last, empty scope: "a\n" yields "a" and "".
    while (start <= input.size()) {
        auto end = input.find('\n', start);
        if (end == std::string_view::npos) end = input.size();
        scopes.emplace_back(input.substr(start, end - start));
        start = end + 1;
    }
    for (const char* marker : {"/name/", "/hardware/", "/location/"}) {
        auto v = scope_value(scopes, marker);
        // Any value found must be non-empty and hold neither "_" nor "%20".
        if (v && (v->empty() || v->find('_') != std::string::npos || v->find("%20") != std::string::npos)) std::abort();
    }
    (void)service_short_name(input);
    // Every service read_services returns must carry a non-empty xaddr.
    for (const auto& s : read_services(input))
        if (s.xaddr.empty()) std::abort();
    return 0;
}
