// The events reader over arbitrary bytes: no crash, bounded work, and never more messages or items
// than the bounds allow; a state only for the kinds that have one.
#include "onvif/event_message.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace ostrivo::onvif;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto events = read_notifications(input);
    if (events.size() > kMaxEventsPerReply) std::abort();
    for (const auto& e : events) {
        if (e.topic.empty() || e.source.size() > kMaxItemsPerGroup || e.data.size() > kMaxItemsPerGroup) std::abort();
        if (e.active && e.kind == EventKind::Other) std::abort();
        if (e.kind != event_kind(e.topic)) std::abort();
    }
    auto reply = read_subscription_reply(input);
    if (auto granted = granted_seconds(reply); granted && *granted <= 0) std::abort();
    return 0;
}
