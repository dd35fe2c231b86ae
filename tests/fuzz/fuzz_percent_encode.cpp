// percent_encode is reversible and its output is plain ASCII; inject_credentials puts exactly one "@"
// before the host when it adds credentials.
#include "onvif/media.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace ostrivo::onvif;

namespace {

// Reverses percent-encoding, so the round trip can be checked: "a%2Fb" decodes to "a/b". A "%"
// followed by fewer than two characters aborts.
std::string decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            if (i + 2 >= text.size()) std::abort();
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto encoded = percent_encode(input);
    // Only unreserved ASCII and "%" may appear in the output, so every other input byte must have
    // come out as a %XX escape.
    for (char c : encoded) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                  c == '_' || c == '~' || c == '%';
        if (!ok) std::abort();
    }
    if (decode(encoded) != input) std::abort();

    // user NUL password NUL uri
    auto a = input.find('\0');
    // The credentials case needs two NULs; b is the second one, and with fewer the run ends here.
    auto b = a == std::string_view::npos ? a : input.find('\0', a + 1);
    if (b == std::string_view::npos) return 0;
    auto user = input.substr(0, a), password = input.substr(a + 1, b - a - 1), uri = input.substr(b + 1);
    auto injected = inject_credentials(uri, user, password);
    if (injected != uri) {
        auto rest = std::string_view(injected).substr(7);
        auto authority = rest.substr(0, rest.find('/'));
        if (authority.find('@') == std::string_view::npos) std::abort();
        auto host_part = authority.substr(authority.find('@') + 1);
        // What follows the "@" must be where the original authority began, so the credentials went
        // in front of the host.
        if (!uri.substr(7).starts_with(host_part)) std::abort();
    }
    return 0;
}
