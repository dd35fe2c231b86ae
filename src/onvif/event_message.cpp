/*
 * Reads ONVIF event notifications and subscription replies from SOAP text with patterns rather
 * than an XML parser. read_notifications walks each NotificationMessage, takes its Topic, and
 * chooses the inner Message start tag for UtcTime and PropertyOperation. It then reads the Source
 * and Data SimpleItems after that tag. event_kind maps the prefix-free topic from plain_topic onto
 * a fixed rule table, and state_of derives an on/off state from the Data items for known kinds.
 * read_subscription_reply, iso8601_seconds and granted_seconds turn a subscription reply into the
 * number of seconds granted.
 */
#include "onvif/event_message.h"

#include "base/ref.h"
#include "base/text.h"
#include "onvif/regex.h"

#include <glib.h>

#include <algorithm>
#include <array>

namespace ostrivo::onvif {
namespace {

// Element names here are matched on their local name exactly (an optional prefix, then the name and a
// word boundary), unlike the looser reply table: "Source" must not match "VideoSource", which many
// messages carry inside their Source items.
#define OSTRIVO_EVENT_PATTERN(fn, text)                                                                                \
    const Regex& fn() {                                                                                                \
        static const Regex re = Regex::compile_constant(text);                                                         \
        return re;                                                                                                     \
    }

// The match is lazy, so each notification ends at its own closing tag and consecutive
// notifications are read one at a time.
const Regex& notification() {
    static const Regex re =
        Regex::compile_constant(
            R"re((?s)<(?:[\w.-]+:)?NotificationMessage\b[^>]*>(.*?)</(?:[\w.-]+:)?NotificationMessage\s*>)re")
            .ending_with(R"re(</(?:[\w.-]+:)?NotificationMessage\s*>)re");
    return re;
}
// The Source and Data patterns reject a self-closing start tag (the last character before ">" may
// not be "/"), so an empty Source element cannot swallow the following element's content. The
// attribute patterns accept either quote.
OSTRIVO_EVENT_PATTERN(topic_element, R"re((?s)<(?:[\w.-]+:)?Topic\b[^>]*>(.*?)</(?:[\w.-]+:)?Topic\s*>)re")
OSTRIVO_EVENT_PATTERN(message_start, R"re(<(?:[\w.-]+:)?Message\b([^>]*)>)re")
OSTRIVO_EVENT_PATTERN(source_group,
                      R"re((?s)<(?:[\w.-]+:)?Source\b(?:[^>]*[^/>])?>(.*?)</(?:[\w.-]+:)?Source\s*>)re")
OSTRIVO_EVENT_PATTERN(data_group, R"re((?s)<(?:[\w.-]+:)?Data\b(?:[^>]*[^/>])?>(.*?)</(?:[\w.-]+:)?Data\s*>)re")
OSTRIVO_EVENT_PATTERN(simple_item, R"re(<(?:[\w.-]+:)?SimpleItem\b([^>]*)>)re")
OSTRIVO_EVENT_PATTERN(name_attribute, R"re(\bName\s*=\s*(?:"([^"]*)"|'([^']*)'))re")
OSTRIVO_EVENT_PATTERN(value_attribute, R"re(\bValue\s*=\s*(?:"([^"]*)"|'([^']*)'))re")
OSTRIVO_EVENT_PATTERN(utc_time_attribute, R"re(\bUtcTime\s*=\s*(?:"([^"]*)"|'([^']*)'))re")
OSTRIVO_EVENT_PATTERN(operation_attribute, R"re(\bPropertyOperation\s*=\s*(?:"([^"]*)"|'([^']*)'))re")
OSTRIVO_EVENT_PATTERN(subscription_address,
                      R"re((?s)<(?:[\w.-]+:)?SubscriptionReference\b[^>]*>.*?<(?:[\w.-]+:)?Address\b[^>]*>(.*?)</(?:[\w.-]+:)?Address\s*>)re")
OSTRIVO_EVENT_PATTERN(current_time,
                      R"re((?s)<(?:[\w.-]+:)?CurrentTime\b[^>]*>(.*?)</(?:[\w.-]+:)?CurrentTime\s*>)re")
OSTRIVO_EVENT_PATTERN(termination_time,
                      R"re((?s)<(?:[\w.-]+:)?TerminationTime\b[^>]*>(.*?)</(?:[\w.-]+:)?TerminationTime\s*>)re")

#undef OSTRIVO_EVENT_PATTERN

// The value of an attribute in a start tag's attribute text, either quote; nothing when absent.
std::optional<std::string> attribute(std::string_view attributes, const Regex& pattern) {
    // Whichever of the two quote captures matched gives the value, trimmed of surrounding white
    // space. Empty quotes give an empty text, not nothing.
    auto m = pattern.find(attributes);
    if (!m) return std::nullopt;
    auto value = m->groups[0] ? m->group(1) : m->group(2);
    return std::string(trim(value));
}

// The trimmed first capture of the first match, or an empty text when nothing matches; callers
// treat empty as absent.
std::string first_text(std::string_view text, const Regex& pattern) {
    auto m = pattern.find(text);
    return m ? std::string(trim(m->group(1))) : std::string();
}

// Walks SimpleItem start tags from left to right and stops at kMaxItemsPerGroup items. Items
// without a Name, or with an empty one, are skipped and not counted. A missing Value becomes an
// empty text.
std::vector<SimpleItem> simple_items(std::string_view group) {
    std::vector<SimpleItem> items;
    std::size_t at = 0;
    while (items.size() < kMaxItemsPerGroup) {
        auto m = simple_item().find(group, at);
        // A match that does not move past `at` ends the walk, so the loop cannot spin on one
        // position.
        if (!m || m->end <= at) break;
        at = m->end;
        auto attributes = m->group(1);
        auto name = attribute(attributes, name_attribute());
        if (!name || name->empty()) continue;
        items.emplace_back(std::move(*name), attribute(attributes, value_attribute()).value_or(""));
    }
    return items;
}

// Case folding is ASCII only. The length check must come first, because g_ascii_strncasecmp
// compares only a.size() bytes.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equal_ignoring_case(text.substr(0, prefix.size()), prefix);
}

struct TopicRule {
    std::string_view topic; // plain; a trailing "/" means "this topic or anything under it"
    EventKind kind;
};
// Checked in order and the first match wins; every comparison ignores ASCII case.
constexpr std::array kTopicRules = {
    TopicRule{"VideoSource/MotionAlarm", EventKind::Motion},
    TopicRule{"RuleEngine/CellMotionDetector/Motion", EventKind::Motion},
    TopicRule{"RuleEngine/MotionRegionDetector/Motion", EventKind::Motion},
    TopicRule{"RuleEngine/FieldDetector/ObjectsInside", EventKind::Motion},
    TopicRule{"RuleEngine/LineDetector/Crossed", EventKind::Motion},
    TopicRule{"RuleEngine/TamperDetector/Tamper", EventKind::Tamper},
    TopicRule{"VideoSource/GlobalSceneChange/", EventKind::Tamper},
    TopicRule{"Device/Trigger/DigitalInput", EventKind::Input},
};

// The Data items that carry the state of each kind, most usual first; when none is there, the first
// boolean-like Data value is taken.
constexpr std::array<std::string_view, 6> kStateItems = {"State",    "IsMotion", "IsInside",
                                                         "IsTamper", "LogicalState", "Value"};

// Names are tried in kStateItems order, each against every item, and a name whose value is not
// boolean-like is passed over. Example: State="busy" with IsMotion="true" gives true from
// IsMotion. When no listed name helps, the first true/false/1/0 value of any item is used.
std::optional<bool> state_of(const std::vector<SimpleItem>& data) {
    for (auto name : kStateItems)
        for (const auto& [n, v] : data)
            if (n == name) {
                if (auto b = boolean_like(v)) return b;
            }
    for (const auto& item : data)
        if (auto b = boolean_like(item.second)) return b;
    return std::nullopt;
}

} // namespace

// Trims the topic, drops trailing slashes and strips any namespace prefix from each segment:
// "tns1:RuleEngine/tnsaxis:CellMotionDetector/Motion" gives
// "RuleEngine/CellMotionDetector/Motion". An empty topic gives an empty text.
std::string plain_topic(std::string_view topic) {
    std::string out;
    topic = trim(topic);
    while (topic.ends_with('/')) topic.remove_suffix(1);
    std::size_t at = 0;
    while (at <= topic.size()) {
        auto slash = topic.find('/', at);
        auto part = topic.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
        if (auto colon = part.rfind(':'); colon != std::string_view::npos) part.remove_prefix(colon + 1);
        // The at > 0 test keeps a slash after an empty first segment, so a leading "/" survives.
        if (!out.empty() || at > 0) out += '/';
        out += part;
        if (slash == std::string_view::npos) break;
        at = slash + 1;
    }
    return out;
}

EventKind event_kind(std::string_view topic) {
    auto plain = plain_topic(topic);
    for (const auto& rule : kTopicRules) {
        // A trailing-slash rule matches the topic itself or anything under it.
        // "VideoSource/GlobalSceneChange" and "VideoSource/GlobalSceneChange/ImagingService" are
        // both Tamper.
        if (rule.topic.ends_with('/')) {
            auto base = rule.topic.substr(0, rule.topic.size() - 1);
            if (equal_ignoring_case(plain, base) || starts_with_ignoring_case(plain, rule.topic)) return rule.kind;
        } else if (equal_ignoring_case(plain, rule.topic)) {
            return rule.kind;
        }
    }
    return EventKind::Other;
}

std::optional<bool> boolean_like(std::string_view value) {
    value = trim(value);
    // After trimming, only true/false in any case and 1/0 count; "yes" or "on" give nothing.
    if (equal_ignoring_case(value, "true") || value == "1") return true;
    if (equal_ignoring_case(value, "false") || value == "0") return false;
    return std::nullopt;
}

std::string topic_last_part(std::string_view topic) {
    auto plain = plain_topic(topic);
    auto slash = plain.rfind('/');
    // The whole plain topic when it has no slash.
    return slash == std::string::npos ? plain : plain.substr(slash + 1);
}

// Other, and any value not listed in the switch, give "other".
std::string_view event_kind_word(EventKind kind) {
    switch (kind) {
    case EventKind::Motion: return "motion";
    case EventKind::Tamper: return "tamper";
    case EventKind::Input: return "input";
    case EventKind::Other: break;
    }
    return "other";
}

std::vector<CameraEvent> read_notifications(std::string_view reply, std::size_t limit) {
    std::vector<CameraEvent> events;
    // The caller's limit can never exceed kMaxEventsPerReply.
    limit = std::min(limit, kMaxEventsPerReply);
    std::size_t at = 0;
    while (events.size() < limit) {
        auto m = notification().find(reply, at);
        // The walk stops when there is no further match, or when a match does not move forward.
        if (!m || m->end <= at) break;
        at = m->end;
        auto inner = m->group(1);

        CameraEvent event;
        event.topic = first_text(inner, topic_element());
        // Notifications without a Topic are skipped and do not count toward the limit.
        if (event.topic.empty()) continue;

        // The message element is the one that carries UtcTime (or PropertyOperation); the wrapping
        // wsnt:Message has neither. Without either, the innermost (last) Message start tag is used.
        std::optional<Regex::Match> chosen;
        for (std::size_t from = 0;;) {
            auto start = message_start().find(inner, from);
            if (!start || start->end <= from) break;
            from = start->end;
            chosen = start;
            auto attrs = start->group(1);
            // Stops at the first tag carrying either attribute. Otherwise the loop runs to the
            // end, and chosen holds the last start tag.
            if (utc_time_attribute().find(attrs) || operation_attribute().find(attrs)) break;
        }
        std::string_view body = inner;
        if (chosen) {
            auto attrs = chosen->group(1);
            event.utc_time = attribute(attrs, utc_time_attribute()).value_or("");
            event.property_operation = attribute(attrs, operation_attribute()).value_or("");
            // Source and Data are searched only after the chosen start tag, so matching items that
            // come before it are not read.
            body = inner.substr(chosen->end);
        }
        if (auto s = source_group().find(body)) event.source = simple_items(s->group(1));
        if (auto d = data_group().find(body)) event.data = simple_items(d->group(1));

        event.kind = event_kind(event.topic);
        // active stays empty for Other topics, and also when no Data value is boolean-like.
        if (event.kind != EventKind::Other) event.active = state_of(event.data);
        events.push_back(std::move(event));
    }
    return events;
}

// Each field is empty when its element is missing. The address is the first Address element after
// SubscriptionReference.
SubscriptionReply read_subscription_reply(std::string_view reply) {
    return SubscriptionReply{first_text(reply, subscription_address()), first_text(reply, current_time()),
                             first_text(reply, termination_time())};
}

std::optional<std::int64_t> iso8601_seconds(std::string_view text) {
    std::string value(trim(text));
    // Empty texts and texts over 64 characters are refused before GLib parses them.
    if (value.empty() || value.size() > 64) return std::nullopt;
    // After this step, a time written with a lower-case t or z reads the same as its upper-case
    // form.
    for (auto& c : value)
        if (c == 't' || c == 'z') c = g_ascii_toupper(c);
    // The UTC zone serves as the default for times written without an offset.
    Owned<GTimeZone, g_time_zone_unref> utc(g_time_zone_new_utc());
    Owned<GDateTime, g_date_time_unref> when(g_date_time_new_from_iso8601(value.c_str(), utc.get()));
    if (!when) return std::nullopt;
    return g_date_time_to_unix(when.get());
}

std::optional<std::int64_t> granted_seconds(const SubscriptionReply& reply) {
    auto now = iso8601_seconds(reply.current_time);
    auto until = iso8601_seconds(reply.termination_time);
    // Both times come from the camera's own clock, so its offset cancels out. A termination at or
    // before the current time gives nothing. Example: 10:00:00Z to 10:01:00Z gives 60.
    if (!now || !until || *until <= *now) return std::nullopt;
    return *until - *now;
}

} // namespace ostrivo::onvif
