// The detail page's "Eventi" group against the camera simulator's events service, and the texts of an
// event's row.

#include "app/detail_page.h"
#include "app/event_hub.h"
#include "app/event_view.h"
#include "detail_harness.h"
#include "settings.h"
#include "support/camera_sim.h"

#include <gtest/gtest.h>

#include <format>
#include <regex>
#include <string>
#include <vector>

namespace ostrivo::test {
namespace {

namespace part = app::event_part;

struct ShownEvent {
    std::string kind, data, time;
};

// The rows of the page's event list, top first.
std::vector<ShownEvent> shown_events(const DetailWindow& window) {
    std::vector<ShownEvent> shown;
    GtkWidget* list = find_named(window.page(), part::events_list);
    if (!list) return shown;
    for (GtkWidget* row = gtk_widget_get_first_child(list); row; row = gtk_widget_get_next_sibling(row)) {
        if (!ADW_IS_ACTION_ROW(row)) continue;
        const char* data = adw_action_row_get_subtitle(ADW_ACTION_ROW(row));
        auto labels = find_all(row, GTK_TYPE_LABEL);
        std::string time;
        for (GtkWidget* label : labels)
            if (gtk_widget_has_css_class(label, "numeric")) time = gtk_label_get_text(GTK_LABEL(label));
        shown.push_back({adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row)), data ? data : "", time});
    }
    return shown;
}

std::vector<std::string> kinds(const std::vector<ShownEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.kind);
    return out;
}

onvif::SubscriptionState subscription_of(const DetailWindow& window, const std::string& id) {
    const app::CameraEvents* events = window.state()->events->camera(id);
    return events ? events->subscription : onvif::SubscriptionState::Stopped;
}

Camera camera_for(const CameraSimulator& sim, std::string name) {
    return Camera(std::move(name), "127.0.0.1", sim.port(), "admin", "secret");
}

// The list shows the newest event first, with the kind in Italian and the Data values, follows the
// camera live while the page is open, and keeps the last 50.
TEST(DetailEvents, NewestFirstInItalianLiveAndCappedAtFifty) {
    CameraSimulator sim;
    Camera camera = camera_for(sim, "Ingresso");
    DetailWindow window({camera}, true);
    window.open(camera.id);
    ASSERT_TRUE(wait_until([&] { return sim.pulls_waiting() == 1; }, 15s));
    // The current state, sent on subscribing and again at the synchronisation point.
    ASSERT_TRUE(wait_until([&] { return shown_events(window).size() == 2; }));

    auto emit = [&](const char* topic, bool value) {
        auto scenario = sim.scenario();
        scenario.motion_topic = topic;
        sim.set_scenario(scenario);
        sim.set_motion(value);
    };
    emit("tns1:RuleEngine/TamperDetector/Tamper", true);
    ASSERT_TRUE(wait_until([&] { return shown_events(window).size() == 3; }));
    emit("tns1:Device/Trigger/DigitalInput", false);
    ASSERT_TRUE(wait_until([&] { return shown_events(window).size() == 4; }));
    emit("tns1:Monitoring/ProcessorUsage", true);
    ASSERT_TRUE(wait_until([&] { return shown_events(window).size() == 5; }));
    auto shown = shown_events(window);
    EXPECT_EQ(kinds(shown), (std::vector<std::string>{"ProcessorUsage", "Ingresso digitale", "Manomissione",
                                                      "Movimento", "Movimento"}));
    EXPECT_EQ(shown[0].data, "IsMotion=true");
    EXPECT_EQ(shown[1].data, "IsMotion=false");
    EXPECT_TRUE(std::regex_match(shown[0].time, std::regex(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d)"))) << shown[0].time;

    emit("tns1:RuleEngine/CellMotionDetector/Motion", false);
    // Every change is queued for the subscription, whatever the pulls take at a time.
    for (int i = 0; i < 60; ++i) sim.set_motion(i % 2 == 0);
    ASSERT_TRUE(wait_until([&] {
        auto* events = window.state()->events->camera(camera.id);
        return events && events->recent.front().event.data == std::vector<onvif::SimpleItem>{{"IsMotion", "false"}} &&
               shown_events(window).size() == app::EventHub::kRecentEvents;
    }, 15s)) << shown_events(window).size() << " rows";
    EXPECT_EQ(shown_events(window).front().data, "IsMotion=false") << "the newest event comes first";
    EXPECT_EQ(shown_events(window).size(), 50u);
}

// The "Notifiche" switch stores the camera in "notifications-off" and back.
TEST(DetailEvents, NotificationsSwitchIsKeptPerCamera) {
    CameraSimulator sim;
    Camera camera = camera_for(sim, "Ingresso");
    DetailWindow window({camera}, true);
    window.open(camera.id);
    GtkWidget* row = window.part(part::notifications);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(adw_switch_row_get_active(ADW_SWITCH_ROW(row)));
    adw_switch_row_set_active(ADW_SWITCH_ROW(row), FALSE);
    EXPECT_EQ(window.state()->settings.get_strings(settings_key::notifications_off), std::vector<std::string>{camera.id});
    window.open(camera.id);
    EXPECT_FALSE(adw_switch_row_get_active(ADW_SWITCH_ROW(window.part(part::notifications))));
    adw_switch_row_set_active(ADW_SWITCH_ROW(window.part(part::notifications)), TRUE);
    EXPECT_TRUE(window.state()->settings.get_strings(settings_key::notifications_off).empty());
}

// A wrong password costs the camera at most two refused logins (the subscription's, then the page's
// own ask), and the page shows the refusal banner; a camera that answers the page but refuses the
// subscription (an account without the right to events) gets the banner as well.
TEST(DetailEvents, RefusedSubscriptionShowsTheBannerAndStops) {
    CameraSimulator wrong_password, no_rights;
    auto scenario = no_rights.scenario();
    scenario.overrides["CreatePullPointSubscription"] =
        SimReply{400, soap_fault_subcode("ter:NotAuthorized", "Sender not authorized")};
    no_rights.set_scenario(scenario);
    Camera refused = camera_for(wrong_password, "Rifiuta");
    refused.password = "sbagliata";
    Camera limited = camera_for(no_rights, "Limitata");
    DetailWindow window({refused, limited}, true);

    for (const Camera* camera : {&refused, &limited}) {
        SCOPED_TRACE(camera->name);
        ASSERT_TRUE(wait_until([&] { return subscription_of(window, camera->id) == onvif::SubscriptionState::Refused; }));
        window.open(camera->id);
        GtkWidget* banner = nullptr;
        ASSERT_TRUE(wait_until([&] {
            return (banner = find_named(window.page(), app::detail_part::metadata_banner)) != nullptr;
        }));
        EXPECT_STREQ(adw_banner_get_title(ADW_BANNER(banner)), "La camera ha rifiutato le credenziali");
    }
    // Time for any further attempt to show.
    spin_for(1500ms);
    EXPECT_LE(wrong_password.refused_logins(), 2u);
    EXPECT_LE(no_rights.count("CreatePullPointSubscription"), 2u);
    EXPECT_EQ(no_rights.count("PullMessages"), 0u);
}

// A camera without events service shows no error anywhere: no banner, no toast, just no events.
TEST(DetailEvents, CameraWithoutEventsServiceShowsNoError) {
    CameraSimulator sim;
    auto scenario = sim.scenario();
    // Device and media services only, in both the services and the capabilities.
    std::string services;
    for (const char* ns : {"http://www.onvif.org/ver10/device/wsdl", "http://www.onvif.org/ver10/media/wsdl"})
        services += std::format("<tds:Service><tds:Namespace>{}</tds:Namespace><tds:XAddr>{}</tds:XAddr></tds:Service>",
                                ns, std::string_view(ns).find("device") != std::string_view::npos ? sim.device_url()
                                                                                                   : sim.media_url());
    scenario.overrides["GetServices"] =
        SimReply{200, soap_reply(std::format("<tds:GetServicesResponse>{}</tds:GetServicesResponse>", services))};
    scenario.overrides["GetCapabilities"] = SimReply{
        200, soap_reply(std::format("<tds:GetCapabilitiesResponse><tds:Capabilities><tt:Media><tt:XAddr>{}</tt:XAddr>"
                                    "</tt:Media></tds:Capabilities></tds:GetCapabilitiesResponse>",
                                    sim.media_url()))};
    sim.set_scenario(scenario);
    Camera camera = camera_for(sim, "Vecchia");
    DetailWindow window({camera}, true);
    ASSERT_TRUE(wait_until([&] { return subscription_of(window, camera.id) == onvif::SubscriptionState::NoService; }));
    window.open(camera.id);
    spin_for(1s);
    EXPECT_EQ(find_named(window.page(), app::detail_part::metadata_banner), nullptr);
    EXPECT_TRUE(window.state()->recent_toasts.empty());
    EXPECT_TRUE(shown_events(window).empty());
    EXPECT_NE(find_named(window.page(), part::events_group), nullptr);
    EXPECT_EQ(sim.count("CreatePullPointSubscription"), 0u);
}

struct TextCase {
    const char* topic;
    const char* utc_time;
    std::int64_t arrived;
    std::vector<onvif::SimpleItem> data;
    const char* kind;
    const char* date; // the day part of the local time, the same in every zone within ±11 h
    const char* data_text;
};

// The row's texts: Italian kinds (the topic's last part for other topics), the day of the message's
// UtcTime or, without one, of its arrival, and the Data values joined.
class EventTexts : public testing::TestWithParam<TextCase> {};
TEST_P(EventTexts, Row) {
    const auto& c = GetParam();
    app::ReceivedEvent received;
    received.event.topic = c.topic;
    received.event.kind = onvif::event_kind(c.topic);
    received.event.utc_time = c.utc_time;
    received.event.data = c.data;
    received.arrived = c.arrived;
    EXPECT_EQ(app::event_kind_text(received.event), c.kind);
    EXPECT_TRUE(app::event_time_text(received).starts_with(c.date)) << app::event_time_text(received);
    EXPECT_EQ(app::event_data_text(received.event), c.data_text);
}
INSTANTIATE_TEST_SUITE_P(
    Kinds, EventTexts,
    testing::Values(
        TextCase{"tns1:VideoSource/MotionAlarm", "2026-06-15T12:00:00Z", 0, {{"State", "true"}}, "Movimento",
                 "15/06/2026", "State=true"},
        TextCase{"tns1:RuleEngine/TamperDetector/Tamper", "2026-06-15T12:00:00.500+02:00", 0,
                 {{"IsTamper", "1"}, {"Rule", "A&amp;B"}}, "Manomissione", "15/06/2026", "IsTamper=1, Rule=A&amp;B"},
        TextCase{"tns1:Device/Trigger/DigitalInput/", "", 31'579'200, {{"InputToken", "DI_1"}, {"LogicalState", "true"}},
                 "Ingresso digitale", "01/01/1971", "InputToken=DI_1, LogicalState=true"},
        TextCase{"tns1:Monitoring/ProcessorUsage", "not a time", 31'579'200, {}, "ProcessorUsage", "01/01/1971", ""}));

} // namespace
} // namespace ostrivo::test
