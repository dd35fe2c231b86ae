#pragma once
// Reading what a camera's events service sends: the notification messages of a PullMessages reply and
// the subscription a CreatePullPointSubscription reply describes.
//
// Cameras write these replies loosely: any namespace prefix (or none) on every element and on each
// part of a topic, single or double quotes, SimpleItem attributes in either order, self-closing or not.
// Values are kept as the camera sent them (entities are not decoded), trimmed of white space.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrivo::onvif {

enum class EventKind { Motion, Tamper, Input, Other };

// One Name/Value pair of a message's Source or Data.
using SimpleItem = std::pair<std::string, std::string>;

struct CameraEvent {
    std::string topic;              // as sent, trimmed
    std::string utc_time;           // the message's UtcTime as sent; empty when it had none
    std::string property_operation; // "Initialized", "Changed", "Deleted" or empty
    std::vector<SimpleItem> source;
    std::vector<SimpleItem> data;
    EventKind kind = EventKind::Other;
    // Whether the state the topic names holds now, for motion, tamper and input events whose value is
    // boolean-like; nothing otherwise.
    std::optional<bool> active;
};

// At most this many messages are read from one reply, and this many items from one Source or Data: a
// camera that sends more is cut short rather than allowed to grow our memory without end.
inline constexpr std::size_t kMaxEventsPerReply = 256;
inline constexpr std::size_t kMaxItemsPerGroup = 32;

// The notification messages of a PullMessages reply (or of any text holding NotificationMessage
// elements), in the order sent; a message without a topic is skipped.
std::vector<CameraEvent> read_notifications(std::string_view reply, std::size_t limit = kMaxEventsPerReply);

// The topic without namespace prefixes on its parts and without a trailing "/":
// "tns1:RuleEngine/CellMotionDetector/Motion/" → "RuleEngine/CellMotionDetector/Motion".
std::string plain_topic(std::string_view topic);

// The kind of a topic (prefixes, trailing "/" and letter case ignored).
EventKind event_kind(std::string_view topic);

// "true"/"1" and "false"/"0", in any letter case and with white space around; nothing otherwise.
std::optional<bool> boolean_like(std::string_view value);

// The last part of the plain topic ("Motion" for "tns1:RuleEngine/CellMotionDetector/Motion").
std::string topic_last_part(std::string_view topic);

// "motion", "tamper", "input", "other".
std::string_view event_kind_word(EventKind kind);

// What a CreatePullPointSubscription (or Renew) reply says.
struct SubscriptionReply {
    std::string address;          // the pull point's address; empty in a Renew reply
    std::string current_time;     // as sent; empty when missing
    std::string termination_time; // as sent; empty when missing
};
SubscriptionReply read_subscription_reply(std::string_view reply);

// Seconds since 1970-01-01T00:00:00Z of an xs:dateTime text ("2026-12-13T08:00:00Z", with fractions or
// an offset; without a zone it is read as UTC). Nothing when it is not one.
std::optional<std::int64_t> iso8601_seconds(std::string_view text);

// The lifetime the camera granted, on its own clock: TerminationTime − CurrentTime of a reply, when
// both are there and the difference is positive.
std::optional<std::int64_t> granted_seconds(const SubscriptionReply& reply);

} // namespace ostrivo::onvif
