// The PTZ pad on a PTZ camera's detail page, against the camera simulator.

#include "app/detail_page.h"
#include "app/ptz_pad.h"
#include "detail_harness.h"
#include "support/camera_sim.h"

#include <gtest/gtest.h>

namespace ostrivo::test {
namespace {

namespace part = app::detail_part;

// The pad's own hold-to-move gesture on a direction button.
GtkGesture* hold_gesture(GtkWidget* button) {
    Ref<GListModel> controllers = Ref<GListModel>::adopt(gtk_widget_observe_controllers(button));
    for (guint i = 0; i < g_list_model_get_n_items(controllers.get()); ++i) {
        auto controller = Ref<GtkEventController>::adopt(
            static_cast<GtkEventController*>(g_list_model_get_item(controllers.get(), i)));
        const char* name = gtk_event_controller_get_name(controller.get());
        if (name && std::string_view(name) == app::ptz_part::hold_gesture) return GTK_GESTURE(controller.get());
    }
    return nullptr;
}

std::vector<std::string> bodies_of(const CameraSimulator& sim, std::string_view operation) {
    std::vector<std::string> bodies;
    for (const auto& request : sim.requests())
        if (request.operation == operation) bodies.push_back(request.body);
    return bodies;
}

class PtzPadTest : public ::testing::Test {
protected:
    // Opens a PTZ camera and waits for its pad.
    GtkWidget* open_pad(DetailWindow& window, const Camera& camera) {
        window.open(camera.id);
        GtkWidget* box = window.part(part::ptz_box);
        EXPECT_TRUE(wait_until([&] { return gtk_widget_get_first_child(box) != nullptr; })) << "no PTZ pad";
        return gtk_widget_get_first_child(box);
    }

    Camera camera_for(const CameraSimulator& sim) const {
        return Camera("Brandeggio", "127.0.0.1", sim.port(), "admin", "secret");
    }
};

// Pressing and releasing a direction sends one move with its velocities and one stop; a cancelled
// press stops too; the stop button stops.
TEST_F(PtzPadTest, HoldToMoveSendsMoveThenStop) {
    CameraSimulator sim(scenario_named("ptz"));
    Camera camera = camera_for(sim);
    DetailWindow window({camera});
    GtkWidget* pad = open_pad(window, camera);
    ASSERT_NE(pad, nullptr);
    EXPECT_STREQ(adw_preferences_group_get_title(ADW_PREFERENCES_GROUP(pad)), "PTZ");

    struct Case {
        const char* icon;
        const char* pan_tilt;
        const char* zoom;
    };
    const Case cases[] = {
        {"go-up-symbolic", R"(x="0.00" y="0.50")", R"(x="0.00")"},
        {"go-previous-symbolic", R"(x="-0.50" y="0.00")", R"(x="0.00")"},
        {"zoom-out-symbolic", R"(x="0.00" y="0.00")", R"(x="-0.50")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.icon);
        sim.clear_requests();
        GtkWidget* button = find_icon_button(pad, c.icon);
        ASSERT_NE(button, nullptr);
        GtkGesture* gesture = hold_gesture(button);
        ASSERT_NE(gesture, nullptr);
        g_signal_emit_by_name(gesture, "pressed", 1, 5.0, 5.0);
        g_signal_emit_by_name(gesture, "released", 1, 5.0, 5.0);
        ASSERT_TRUE(wait_until([&] { return sim.count("ContinuousMove") == 1 && sim.count("Stop") == 1; }));
        spin_for(200ms);
        EXPECT_EQ(sim.count("ContinuousMove"), 1u);
        EXPECT_EQ(sim.count("Stop"), 1u);
        std::string body = bodies_of(sim, "ContinuousMove").at(0);
        EXPECT_NE(body.find(std::string("PanTilt xmlns:tt=\"http://www.onvif.org/ver10/schema\" ") + c.pan_tilt),
                  std::string::npos)
            << body;
        EXPECT_NE(body.find(std::string("Zoom xmlns:tt=\"http://www.onvif.org/ver10/schema\" ") + c.zoom),
                  std::string::npos)
            << body;
    }

    sim.clear_requests();
    GtkGesture* gesture = hold_gesture(find_icon_button(pad, "go-next-symbolic"));
    g_signal_emit_by_name(gesture, "pressed", 1, 5.0, 5.0);
    g_signal_emit_by_name(gesture, "cancel", nullptr);
    EXPECT_TRUE(wait_until([&] { return sim.count("ContinuousMove") == 1 && sim.count("Stop") == 1; }));

    sim.clear_requests();
    g_signal_emit_by_name(find_named(pad, app::ptz_part::stop), "clicked");
    EXPECT_TRUE(wait_until([&] { return sim.count("Stop") == 1; }));
    EXPECT_EQ(sim.count("ContinuousMove"), 0u);
    EXPECT_TRUE(window.state()->recent_toasts.empty()) << "moves and stops never toast";
}

// The camera's presets are listed; "Vai" recalls the chosen one; "Salva posizione" names the next
// number and lists the token the camera returns.
TEST_F(PtzPadTest, PresetsAreListedRecalledAndSaved) {
    CameraSimulator sim(scenario_named("ptz"));
    auto presets = sim.presets();
    ASSERT_GE(presets.size(), 2u);
    Camera camera = camera_for(sim);
    DetailWindow window({camera});
    GtkWidget* pad = open_pad(window, camera);
    ASSERT_NE(pad, nullptr);
    GtkWidget* list = find_named(pad, app::ptz_part::presets);
    ASSERT_TRUE(wait_until([&] { return dropdown_strings(list).size() == presets.size(); }));
    EXPECT_EQ(dropdown_strings(list).at(1), presets[1].name);

    gtk_drop_down_set_selected(GTK_DROP_DOWN(list), 1);
    g_signal_emit_by_name(find_named(pad, app::ptz_part::go_to), "clicked");
    ASSERT_TRUE(wait_until([&] { return sim.count("GotoPreset") == 1; }));
    std::string goto_body = bodies_of(sim, "GotoPreset").at(0);
    EXPECT_NE(goto_body.find("<tptz:PresetToken>" + presets[1].token + "</tptz:PresetToken>"), std::string::npos)
        << goto_body;

    g_signal_emit_by_name(find_named(pad, app::ptz_part::save), "clicked");
    EXPECT_EQ(window.wait_toast("Posizione salvata"), "Posizione salvata come preset");
    std::string set_body = bodies_of(sim, "SetPreset").at(0);
    std::string expected_name = std::format("<tptz:PresetName>Preset {}</tptz:PresetName>", presets.size() + 1);
    EXPECT_NE(set_body.find(expected_name), std::string::npos) << set_body;
    auto labels = dropdown_strings(list);
    ASSERT_EQ(labels.size(), presets.size() + 1);
    auto after = sim.presets();
    ASSERT_EQ(after.size(), presets.size() + 1);
    EXPECT_EQ(labels.back(), after.back().token) << "a saved preset is listed under its token";
}

// A camera whose preset list fails: an empty list without a word, "Vai" sends nothing, and saving
// still works, starting at "Preset 1".
TEST_F(PtzPadTest, FailedPresetListLeavesItEmptySilently) {
    CameraScenario scenario = scenario_named("ptz");
    scenario.overrides["GetPresets"] = SimReply{.status = 401, .body = ""};
    CameraSimulator sim(scenario);
    Camera camera = camera_for(sim);
    DetailWindow window({camera});
    GtkWidget* pad = open_pad(window, camera);
    ASSERT_NE(pad, nullptr);
    ASSERT_TRUE(wait_until([&] { return sim.count("GetPresets") == 1; }));
    spin_for(300ms);
    GtkWidget* list = find_named(pad, app::ptz_part::presets);
    EXPECT_TRUE(dropdown_strings(list).empty());
    EXPECT_TRUE(window.state()->recent_toasts.empty());

    g_signal_emit_by_name(find_named(pad, app::ptz_part::go_to), "clicked");
    spin_for(300ms);
    EXPECT_EQ(sim.count("GotoPreset"), 0u);

    g_signal_emit_by_name(find_named(pad, app::ptz_part::save), "clicked");
    EXPECT_EQ(window.wait_toast("Posizione salvata"), "Posizione salvata come preset");
    EXPECT_NE(bodies_of(sim, "SetPreset").at(0).find("<tptz:PresetName>Preset 1</tptz:PresetName>"), std::string::npos);
    EXPECT_EQ(dropdown_strings(list).size(), 1u);
}

// A camera without PTZ gets no pad.
TEST_F(PtzPadTest, NoPadWithoutPtz) {
    CameraSimulator sim(scenario_named("default"));
    Camera camera = camera_for(sim);
    DetailWindow window({camera});
    window.open(camera.id);
    GtkWidget* metadata = window.part(part::metadata_box);
    ASSERT_TRUE(wait_until([&] { return gtk_widget_get_first_child(metadata) != nullptr &&
                                        adw_preferences_group_get_title(ADW_PREFERENCES_GROUP(
                                            gtk_widget_get_first_child(metadata))) != std::string("Metadati"); }));
    EXPECT_EQ(gtk_widget_get_first_child(window.part(part::ptz_box)), nullptr);
}

} // namespace
} // namespace ostrivo::test
