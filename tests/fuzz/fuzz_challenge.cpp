// What a refusal looks like to the client, over arbitrary bytes: the WWW-Authenticate reader and the
// NotAuthorized fault reader. No crash, bounded work, and the answers agree with plain facts: a value
// starting with the Digest scheme offers it, a value without the word is not.
#include "onvif/camera_auth.h"

#include <glib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace ostrivo::onvif;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const bool digest = offers_digest(input);
    std::string lower(input);
    for (auto& c : lower) c = g_ascii_tolower(c);
    if (digest && lower.find("digest") == std::string::npos) std::abort();
    if (!offers_digest("Digest, " + std::string(input))) std::abort();
    if (is_not_authorized_fault(input) && input.find("NotAuthorized") == std::string_view::npos) std::abort();
    return 0;
}
