// One received datagram through the ProbeMatch reader.
#include "onvif/discovery.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // A ProbeMatch the reader accepts must carry a device address; an empty xaddr aborts.
    if (auto device = ostrivo::onvif::read_probe_match(input)) {
        if (device->xaddr.empty()) std::abort();
    }
    (void)ostrivo::onvif::split_host_port(input);
    (void)ostrivo::onvif::choose_xaddr(input);
    return 0;
}
