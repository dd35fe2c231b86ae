// Reading events as real cameras write them: prefixes, quotes, attribute order, self-closing groups,
// topics with vendor prefixes and trailing slashes, and replies built to grow our memory.
#include "onvif/event_message.h"

#include <gtest/gtest.h>

#include <format>
#include <string>

namespace ostrivo::onvif {
namespace {

// Wraps notifications in a PullMessagesResponse after CurrentTime and TerminationTime, so the
// reader must pass over those siblings; the argument is inserted as text, not read as a format
// string.
std::string reply_with(std::string_view notifications) {
    return std::format("<?xml version=\"1.0\"?><env:Envelope><env:Body><tev:PullMessagesResponse>"
                       "<tev:CurrentTime>2026-12-13T08:00:00Z</tev:CurrentTime>"
                       "<tev:TerminationTime>2026-12-13T08:01:00Z</tev:TerminationTime>{}"
                       "</tev:PullMessagesResponse></env:Body></env:Envelope>",
                       notifications);
}

// One notification shape: what labels failure output, active is nullopt where the topic carries no
// state, operation is empty when the Message has no PropertyOperation, and source and data are
// name/value pairs in document order.
struct MessageCase {
    const char* what;
    const char* notification;
    const char* topic;
    EventKind kind;
    std::optional<bool> active;
    const char* utc_time;
    const char* operation;
    std::vector<SimpleItem> source;
    std::vector<SimpleItem> data;
};

// Each shape is one that some camera firmware sends; every one must read to the same kind of value.
class Notification : public testing::TestWithParam<MessageCase> {};
TEST_P(Notification, Reads) {
    const auto& c = GetParam();
    auto events = read_notifications(reply_with(c.notification));
    // Each shape must yield exactly one event.
    ASSERT_EQ(events.size(), 1u) << c.what;
    const auto& e = events[0];
    EXPECT_EQ(e.topic, c.topic) << c.what;
    EXPECT_EQ(e.kind, c.kind) << c.what;
    // active is set from a boolean-like Data item in the motion, tamper and input rows, but stays
    // nullopt for the line crossing, which has no state item, and for the storage failure, an
    // Other topic, despite Failed=true.
    EXPECT_EQ(e.active, c.active) << c.what;
    // The time is kept as text, fractional seconds included, not converted.
    EXPECT_EQ(e.utc_time, c.utc_time) << c.what;
    EXPECT_EQ(e.property_operation, c.operation) << c.what;
    EXPECT_EQ(e.source, c.source) << c.what;
    // Values are kept as written: the storage-failure row expects SD&amp;1, entity and all.
    EXPECT_EQ(e.data, c.data) << c.what;
}
// Shapes cover prefixed and unprefixed elements, pretty-printed whitespace trimmed from the topic,
// either attribute order and quote style, items closed by an end tag, a self-closing Source giving
// an empty list, and an empty Key ignored. The topic comes back as written, vendor prefix and
// trailing slash kept, while its kind comes from the plain form; TRUE, 1, false and 0 all read as
// states.
INSTANTIATE_TEST_SUITE_P(
    Shapes, Notification,
    testing::Values(
        MessageCase{"cell motion, the usual prefixes",
                    "<wsnt:NotificationMessage><wsnt:Topic Dialect=\"http://www.onvif.org/ver10/tev/topicExpression/"
                    "ConcreteSet\">tns1:RuleEngine/CellMotionDetector/Motion</wsnt:Topic><wsnt:Message>"
                    "<tt:Message UtcTime=\"2026-12-13T08:00:01Z\" PropertyOperation=\"Changed\"><tt:Source>"
                    "<tt:SimpleItem Name=\"VideoSourceConfigurationToken\" Value=\"VideoSourceToken\"/>"
                    "<tt:SimpleItem Name=\"Rule\" Value=\"MyMotionDetectorRule\"/></tt:Source><tt:Key></tt:Key>"
                    "<tt:Data><tt:SimpleItem Name=\"IsMotion\" Value=\"true\"/></tt:Data></tt:Message>"
                    "</wsnt:Message></wsnt:NotificationMessage>",
                    "tns1:RuleEngine/CellMotionDetector/Motion", EventKind::Motion, true, "2026-12-13T08:00:01Z",
                    "Changed", {{"VideoSourceConfigurationToken", "VideoSourceToken"}, {"Rule", "MyMotionDetectorRule"}},
                    {{"IsMotion", "true"}}},
        MessageCase{"motion alarm without element prefixes, pretty-printed, the initial state",
                    "<NotificationMessage>\n  <Topic>\n    tns1:VideoSource/MotionAlarm\n  </Topic>\n  <Message>\n"
                    "    <Message PropertyOperation=\"Initialized\" UtcTime=\"2026-12-13T07:59:59.250Z\">\n"
                    "      <Source>\n        <SimpleItem Name=\"Source\" Value=\"VideoSource_1\" />\n      </Source>\n"
                    "      <Data>\n        <SimpleItem Name=\"State\" Value=\"false\" />\n      </Data>\n"
                    "    </Message>\n  </Message>\n</NotificationMessage>",
                    "tns1:VideoSource/MotionAlarm", EventKind::Motion, false, "2026-12-13T07:59:59.250Z",
                    "Initialized", {{"Source", "VideoSource_1"}}, {{"State", "false"}}},
        MessageCase{"single quotes, Value before Name, items closed by an end tag",
                    "<wsnt:NotificationMessage><wsnt:Topic>tns1:Device/Trigger/DigitalInput</wsnt:Topic>"
                    "<wsnt:Message><tt:Message UtcTime='2026-12-13T08:00:02Z' PropertyOperation='Changed'>"
                    "<tt:Source><tt:SimpleItem Value='1' Name='InputToken'></tt:SimpleItem></tt:Source>"
                    "<tt:Data><tt:SimpleItem\n   Value='1'\n   Name='LogicalState'></tt:SimpleItem></tt:Data>"
                    "</tt:Message></wsnt:Message></wsnt:NotificationMessage>",
                    "tns1:Device/Trigger/DigitalInput", EventKind::Input, true, "2026-12-13T08:00:02Z", "Changed",
                    {{"InputToken", "1"}}, {{"LogicalState", "1"}}},
        MessageCase{"vendor prefix inside the topic, trailing slash, upper-case state",
                    "<a:NotificationMessage><a:Topic>tns1:RuleEngine/tnsx:MotionRegionDetector/Motion/</a:Topic>"
                    "<a:Message><b:Message UtcTime=\"2026-12-13T08:00:03Z\"><b:Source/><b:Data>"
                    "<b:SimpleItem Name=\"State\" Value=\"TRUE\"/></b:Data></b:Message></a:Message>"
                    "</a:NotificationMessage>",
                    "tns1:RuleEngine/tnsx:MotionRegionDetector/Motion/", EventKind::Motion, true,
                    "2026-12-13T08:00:03Z", "", {}, {{"State", "TRUE"}}},
        MessageCase{"scene change under the tamper topics",
                    "<wsnt:NotificationMessage><wsnt:Topic>tns1:VideoSource/GlobalSceneChange/ImagingService"
                    "</wsnt:Topic><wsnt:Message><tt:Message UtcTime=\"2026-12-13T08:00:04Z\" "
                    "PropertyOperation=\"Changed\"><tt:Data><tt:SimpleItem Name=\"State\" Value=\"0\"/></tt:Data>"
                    "</tt:Message></wsnt:Message></wsnt:NotificationMessage>",
                    "tns1:VideoSource/GlobalSceneChange/ImagingService", EventKind::Tamper, false,
                    "2026-12-13T08:00:04Z", "Changed", {}, {{"State", "0"}}},
        MessageCase{"a line crossing has an object, not a state",
                    "<wsnt:NotificationMessage><wsnt:Topic>tns1:RuleEngine/LineDetector/Crossed</wsnt:Topic>"
                    "<wsnt:Message><tt:Message UtcTime=\"2026-12-13T08:00:05Z\"><tt:Data>"
                    "<tt:SimpleItem Name=\"ObjectId\" Value=\"15\"/></tt:Data></tt:Message></wsnt:Message>"
                    "</wsnt:NotificationMessage>",
                    "tns1:RuleEngine/LineDetector/Crossed", EventKind::Motion, std::nullopt, "2026-12-13T08:00:05Z",
                    "", {}, {{"ObjectId", "15"}}},
        MessageCase{"any other topic has no state, even a boolean one; entities stay",
                    "<wsnt:NotificationMessage><wsnt:Topic>tns1:Device/HardwareFailure/StorageFailure</wsnt:Topic>"
                    "<wsnt:Message><tt:Message UtcTime=\"2026-12-13T08:00:06Z\"><tt:Source>"
                    "<tt:SimpleItem Name=\"Token\" Value=\"SD&amp;1\"/></tt:Source><tt:Data>"
                    "<tt:SimpleItem Name=\"Failed\" Value=\"true\"/></tt:Data></tt:Message></wsnt:Message>"
                    "</wsnt:NotificationMessage>",
                    "tns1:Device/HardwareFailure/StorageFailure", EventKind::Other, std::nullopt,
                    "2026-12-13T08:00:06Z", "", {{"Token", "SD&amp;1"}}, {{"Failed", "true"}}}));

// Order, skipped messages without a topic, and the bounds on what one reply can make us keep.
TEST(Notifications, OrderSkipsAndBounds) {
    // Builds a minimal notification whose topic ends in E and the number, with a self-closing
    // Message holding only UtcTime.
    auto one = [](int i) {
        return std::format("<wsnt:NotificationMessage><wsnt:Topic>tns1:X/E{}</wsnt:Topic><wsnt:Message>"
                           "<tt:Message UtcTime=\"2026-12-13T08:00:00Z\"/></wsnt:Message>"
                           "</wsnt:NotificationMessage>",
                           i);
    };
    // A notification whose topic is blank is dropped rather than kept with an empty topic, and the
    // ones around it keep their order.
    auto events = read_notifications(reply_with(one(1) + "<wsnt:NotificationMessage><wsnt:Topic> </wsnt:Topic>"
                                                         "</wsnt:NotificationMessage>" +
                                                one(2)));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].topic, "tns1:X/E1");
    EXPECT_EQ(events[1].topic, "tns1:X/E2");

    std::string many;
    // 300 notifications come back as exactly kMaxEventsPerReply, so that default cap is at most
    // 300 and the rest of the reply is dropped.
    for (int i = 0; i < 300; ++i) many += one(i);
    EXPECT_EQ(read_notifications(reply_with(many)).size(), kMaxEventsPerReply);
    // The second argument lowers the cap for one call.
    EXPECT_EQ(read_notifications(reply_with(many), 10).size(), 10u);

    std::string items;
    // 100 items in one Data group: the event is still returned, but only kMaxItemsPerGroup items
    // are kept; this Message also has no UtcTime.
    for (int i = 0; i < 100; ++i) items += std::format("<tt:SimpleItem Name=\"n{}\" Value=\"v\"/>", i);
    auto crowded = read_notifications(reply_with(
        "<wsnt:NotificationMessage><wsnt:Topic>tns1:X</wsnt:Topic><wsnt:Message><tt:Message><tt:Data>" + items +
        "</tt:Data></tt:Message></wsnt:Message></wsnt:NotificationMessage>"));
    ASSERT_EQ(crowded.size(), 1u);
    EXPECT_EQ(crowded[0].data.size(), kMaxItemsPerGroup);
}

// A topic as a camera may send it, its form after plain_topic, and the kind event_kind gives it.
struct TopicCase {
    const char* topic;
    const char* plain;
    EventKind kind;
};
// Prefixes, slashes and letter case never change which kind a topic is.
class Topic : public testing::TestWithParam<TopicCase> {};
TEST_P(Topic, Kind) {
    // plain_topic drops the leading prefix, a vendor prefix inside a segment, surrounding spaces
    // and trailing slashes.
    EXPECT_EQ(plain_topic(GetParam().topic), GetParam().plain) << GetParam().topic;
    EXPECT_EQ(event_kind(GetParam().topic), GetParam().kind) << GetParam().topic;
}
// Lower-case still reads as Motion, so kinds are matched case-insensitively; FieldDetector and
// TamperDetector rules map to Motion and Tamper; GlobalSceneChangeX is Other, so segments must
// match whole; an extra segment after MotionAlarm gives Other, so the topic must match in full; an
// empty topic is Other.
INSTANTIATE_TEST_SUITE_P(
    Topics, Topic,
    testing::Values(TopicCase{"tns1:VideoSource/MotionAlarm", "VideoSource/MotionAlarm", EventKind::Motion},
                    TopicCase{"VideoSource/MotionAlarm//", "VideoSource/MotionAlarm", EventKind::Motion},
                    TopicCase{"tns1:ruleengine/cellmotiondetector/motion", "ruleengine/cellmotiondetector/motion",
                              EventKind::Motion},
                    TopicCase{"tns1:RuleEngine/FieldDetector/ObjectsInside", "RuleEngine/FieldDetector/ObjectsInside",
                              EventKind::Motion},
                    TopicCase{"tns1:RuleEngine/TamperDetector/Tamper", "RuleEngine/TamperDetector/Tamper",
                              EventKind::Tamper},
                    TopicCase{"tns1:VideoSource/GlobalSceneChange/AnalyticsService",
                              "VideoSource/GlobalSceneChange/AnalyticsService", EventKind::Tamper},
                    TopicCase{"tns1:VideoSource/GlobalSceneChangeX", "VideoSource/GlobalSceneChangeX",
                              EventKind::Other},
                    TopicCase{"  tns1:Device/tnsv:Trigger/DigitalInput ", "Device/Trigger/DigitalInput",
                              EventKind::Input},
                    TopicCase{"tns1:VideoSource/MotionAlarm/Extra", "VideoSource/MotionAlarm/Extra", EventKind::Other},
                    TopicCase{"", "", EventKind::Other}));

TEST(EventValues, BooleanLikeAndLastPart) {
    // boolean_like accepts true and false in any letter case, and 1 and 0, after trimming spaces;
    // anything else, even 01 or truex, gives nullopt.
    for (auto [text, value] : std::initializer_list<std::pair<const char*, std::optional<bool>>>{
             {"true", true}, {"TRUE", true}, {" 1 ", true}, {"false", false}, {"False", false}, {"0", false},
             {"yes", std::nullopt}, {"01", std::nullopt}, {"", std::nullopt}, {"truex", std::nullopt}})
        EXPECT_EQ(boolean_like(text), value) << text;
    // Trailing slashes are ignored when taking the last part, and a topic without slashes loses
    // only its prefix.
    EXPECT_EQ(topic_last_part("tns1:RuleEngine/CellMotionDetector/Motion/"), "Motion");
    EXPECT_EQ(topic_last_part("tnsx:Heartbeat"), "Heartbeat");
}

// The granted lifetime is read on the camera's own clock, whatever its offset from ours, and a
// subscription reply is read with any prefixes.
TEST(Subscription, ReplyAndGrantedLifetime) {
    // Address, CurrentTime and TerminationTime are read whatever the element prefixes, and the
    // address is trimmed.
    auto reply = read_subscription_reply(
        "<env:Body><tev:CreatePullPointSubscriptionResponse><tev:SubscriptionReference>"
        "<wsa5:Address> http://127.0.0.1:8080/onvif/events/sub1 </wsa5:Address></tev:SubscriptionReference>"
        "<wsnt:CurrentTime>2031-01-01T03:00:00Z</wsnt:CurrentTime>"
        "<wsnt:TerminationTime>2031-01-01T03:00:10.500Z</wsnt:TerminationTime>"
        "</tev:CreatePullPointSubscriptionResponse></env:Body>");
    EXPECT_EQ(reply.address, "http://127.0.0.1:8080/onvif/events/sub1");
    // The lifetime is TerminationTime minus CurrentTime, both on the camera's clock: ten and a
    // half seconds comes back as 10.
    EXPECT_EQ(granted_seconds(reply), 10);

    // Offsets on either time, no zone at all (read as UTC), and times that give no lifetime.
    EXPECT_EQ(granted_seconds({"", "2026-12-13T09:00:00+01:00", "2026-12-13T08:01:00Z"}), 60);
    // No zone reads as UTC, and lower-case t and z are accepted: 30 seconds.
    EXPECT_EQ(granted_seconds({"", "2026-12-13T08:00:00", "2026-12-13t08:00:30z"}), 30);
    // Equal times give zero, which counts as no lifetime; an empty or duration-form current time
    // gives none either.
    EXPECT_EQ(granted_seconds({"", "2026-12-13T08:00:00Z", "2026-12-13T08:00:00Z"}), std::nullopt);
    EXPECT_EQ(granted_seconds({"", "", "2026-12-13T08:00:00Z"}), std::nullopt);
    EXPECT_EQ(granted_seconds({"", "PT60S", "2026-12-13T08:00:00Z"}), std::nullopt);
    // iso8601_seconds counts from the Unix epoch: one minute past it is 60.
    EXPECT_EQ(iso8601_seconds("1970-01-01T00:01:00Z"), 60);
}

} // namespace
} // namespace ostrivo::onvif
