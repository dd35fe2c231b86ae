// The PTZ pad on a PTZ camera's detail page, against the camera simulator.

#include "app/detail_page.h"
#include "app/ptz_pad.h"
#include "onvif/session.h"
#include "detail_harness.h"
#include "support/camera_sim.h"

#include <gtest/gtest.h>

#include <format>

namespace ostrivo::test {
namespace {

namespace part = app::detail_part;

// The controller of this name on a widget (borrowed: the widget owns it); null when none.
GtkEventController* controller_named(GtkWidget* widget, std::string_view wanted) {
    Ref<GListModel> controllers = Ref<GListModel>::adopt(gtk_widget_observe_controllers(widget));
    for (guint i = 0; i < g_list_model_get_n_items(controllers.get()); ++i) {
        auto controller = Ref<GtkEventController>::adopt(
            static_cast<GtkEventController*>(g_list_model_get_item(controllers.get(), i)));
        const char* name = gtk_event_controller_get_name(controller.get());
        if (name && std::string_view(name) == wanted) return controller.get();
    }
    return nullptr;
}

// The pad's own hold-to-move gesture on a direction button.
GtkGesture* hold_gesture(GtkWidget* button) {
    GtkEventController* controller = controller_named(button, app::ptz_part::hold_gesture);
    return controller ? GTK_GESTURE(controller) : nullptr;
}

// A key event delivered to the widget's hold-to-move key controller, as GTK would; the press returns
// whether the controller took the key.
bool press_key(GtkWidget* widget, guint keyval, GdkModifierType modifiers = GdkModifierType(0), guint keycode = 0) {
    GtkEventController* keys = controller_named(widget, app::ptz_part::hold_keys);
    EXPECT_NE(keys, nullptr) << "no key controller";
    gboolean handled = FALSE;
    if (keys) g_signal_emit_by_name(keys, "key-pressed", keyval, keycode, modifiers, &handled);
    return handled;
}
void release_key(GtkWidget* widget, guint keyval, GdkModifierType modifiers = GdkModifierType(0), guint keycode = 0) {
    if (GtkEventController* keys = controller_named(widget, app::ptz_part::hold_keys))
        g_signal_emit_by_name(keys, "key-released", keyval, keycode, modifiers);
}

std::vector<std::string> bodies_of(const CameraSimulator& sim, std::string_view operation) {
    std::vector<std::string> bodies;
    for (const auto& request : sim.requests())
        if (request.operation == operation) bodies.push_back(request.body);
    return bodies;
}

class PtzPadTest : public ::testing::Test {
protected:
    // Opens a PTZ camera and waits for its pad, and for the camera's queue to be idle again (the pad
    // lists the presets first): a Move queued behind other requests is dropped by the Stop after it.
    GtkWidget* open_pad(DetailWindow& window, const Camera& camera) {
        window.open(camera.id);
        GtkWidget* box = window.part(part::ptz_box);
        EXPECT_TRUE(wait_until([&] { return gtk_widget_get_first_child(box) != nullptr; })) << "no PTZ pad";
        EXPECT_TRUE(queue_idle(camera));
        return gtk_widget_get_first_child(box);
    }

    // Waits until the camera's queue has nothing waiting or running.
    static bool queue_idle(const Camera& camera) {
        auto queue = onvif::session_for(std::format("http://127.0.0.1:{}/", camera.onvif_port))->queue();
        bool idle = wait_until([&] { return queue->pending() == 0; });
        EXPECT_TRUE(idle) << "the camera's queue stays busy";
        return idle;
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

// Every pad button says what it does, to the eye and to a screen reader.
TEST_F(PtzPadTest, ButtonsHaveTooltipsAndAccessibleNames) {
    CameraSimulator sim(scenario_named("ptz"));
    Camera camera = camera_for(sim);
    DetailWindow window({camera});
    GtkWidget* pad = open_pad(window, camera);
    ASSERT_NE(pad, nullptr);
    const std::pair<const char*, const char*> names[] = {
        {"go-up-symbolic", "Su"},           {"go-down-symbolic", "Giù"},   {"go-previous-symbolic", "Sinistra"},
        {"go-next-symbolic", "Destra"},     {"zoom-in-symbolic", "Zoom +"}, {"zoom-out-symbolic", "Zoom −"},
        {"media-playback-stop-symbolic", "Stop PTZ"}};
    for (const auto& [icon, name] : names) {
        GtkWidget* button = find_icon_button(pad, icon);
        ASSERT_NE(button, nullptr) << icon;
        EXPECT_STREQ(gtk_widget_get_tooltip_text(button), name) << icon;
        char* differs = gtk_test_accessible_check_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL, name);
        EXPECT_EQ(differs, nullptr) << icon << " is called " << differs;
        g_free(differs);
    }
}

// Space or Enter held on a direction button moves once (auto-repeat presses send nothing more) and
// stops at the release; with Ctrl, or another key, the button leaves the key alone. Leaving the
// button with the key still down stops too.
TEST_F(PtzPadTest, KeyboardHoldMovesThenStops) {
    CameraSimulator sim(scenario_named("ptz"));
    Camera camera = camera_for(sim);
    DetailWindow window({camera});
    GtkWidget* pad = open_pad(window, camera);
    ASSERT_NE(pad, nullptr);

    GtkWidget* up = find_icon_button(pad, "go-up-symbolic");
    ASSERT_NE(up, nullptr);
    EXPECT_TRUE(press_key(up, GDK_KEY_space));
    EXPECT_TRUE(press_key(up, GDK_KEY_space)) << "an auto-repeat press is swallowed";
    EXPECT_TRUE(press_key(up, GDK_KEY_space));
    ASSERT_TRUE(wait_until([&] { return sim.count("ContinuousMove") == 1; }));
    spin_for(200ms);
    EXPECT_EQ(sim.count("ContinuousMove"), 1u);
    EXPECT_EQ(sim.count("Stop"), 0u) << "no stop while the key is held";
    release_key(up, GDK_KEY_space);
    ASSERT_TRUE(wait_until([&] { return sim.count("Stop") == 1; }));
    EXPECT_NE(bodies_of(sim, "ContinuousMove").at(0).find(R"(x="0.00" y="0.50")"), std::string::npos);

    ASSERT_TRUE(queue_idle(camera));
    sim.clear_requests();
    GtkWidget* zoom_in = find_icon_button(pad, "zoom-in-symbolic");
    EXPECT_FALSE(press_key(zoom_in, GDK_KEY_Return, GDK_CONTROL_MASK));
    EXPECT_FALSE(press_key(zoom_in, GDK_KEY_a));
    EXPECT_TRUE(press_key(zoom_in, GDK_KEY_KP_Enter));
    // The focus moves away with the key down: the camera must not go on zooming.
    GtkEventController* focus = nullptr;
    Ref<GListModel> controllers = Ref<GListModel>::adopt(gtk_widget_observe_controllers(zoom_in));
    for (guint i = 0; i < g_list_model_get_n_items(controllers.get()) && !focus; ++i) {
        auto c = Ref<GtkEventController>::adopt(static_cast<GtkEventController*>(g_list_model_get_item(controllers.get(), i)));
        if (GTK_IS_EVENT_CONTROLLER_FOCUS(c.get())) focus = c.get();
    }
    ASSERT_NE(focus, nullptr);
    g_signal_emit_by_name(focus, "leave");
    ASSERT_TRUE(wait_until([&] { return sim.count("ContinuousMove") == 1 && sim.count("Stop") == 1; }));
    EXPECT_NE(bodies_of(sim, "ContinuousMove").at(0).find(R"(x="0.50")"), std::string::npos);
    release_key(zoom_in, GDK_KEY_KP_Enter); // the late release sends nothing more
    spin_for(200ms);
    EXPECT_EQ(sim.count("Stop"), 1u);
    EXPECT_TRUE(window.state()->recent_toasts.empty());
}

// The picture of a PTZ camera takes the focus and steers with Ctrl and the arrows; plain arrows stay
// for moving the focus.
TEST_F(PtzPadTest, PictureSteersWithCtrlArrows) {
    CameraSimulator sim(scenario_named("ptz"));
    Camera camera = camera_for(sim);
    DetailWindow window({camera});
    ASSERT_NE(open_pad(window, camera), nullptr);
    GtkWidget* picture = window.part(part::picture);
    EXPECT_TRUE(gtk_widget_get_focusable(picture));

    EXPECT_FALSE(press_key(picture, GDK_KEY_Left));
    EXPECT_TRUE(press_key(picture, GDK_KEY_Left, GDK_CONTROL_MASK));
    release_key(picture, GDK_KEY_Left, GDK_CONTROL_MASK);
    ASSERT_TRUE(wait_until([&] { return sim.count("ContinuousMove") == 1 && sim.count("Stop") == 1; }));
    EXPECT_NE(bodies_of(sim, "ContinuousMove").at(0).find(R"(x="-0.50" y="0.00")"), std::string::npos);

    ASSERT_TRUE(queue_idle(camera));
    sim.clear_requests();
    EXPECT_TRUE(press_key(picture, GDK_KEY_minus, GDK_CONTROL_MASK));
    release_key(picture, GDK_KEY_minus); // Ctrl let go first: the key's own release still stops
    ASSERT_TRUE(wait_until([&] { return sim.count("ContinuousMove") == 1 && sim.count("Stop") == 1; }));
    EXPECT_NE(bodies_of(sim, "ContinuousMove").at(0).find(R"(x="-0.50")"), std::string::npos);
}

// A Stop never overtakes the Move before it when the Move is slow to answer (ContinuousMove has no
// time-out: the camera would keep moving); a Move still waiting when a Stop comes is dropped; and a
// key is released by the key pressed, whatever symbol the modifiers give it then.
TEST_F(PtzPadTest, StopFollowsItsMoveAndTheKeyPressedStops) {
    auto s = scenario_named("ptz");
    s.overrides["ContinuousMove"] = SimReply{200, soap_reply("<tptz:ContinuousMoveResponse/>"), 400ms};
    CameraSimulator sim(s);
    Camera camera = camera_for(sim);
    DetailWindow window({camera});
    GtkWidget* pad = open_pad(window, camera);
    ASSERT_NE(pad, nullptr);
    auto idle = [&] { return queue_idle(camera); };

    sim.clear_requests();
    GtkGesture* gesture = hold_gesture(find_icon_button(pad, "go-up-symbolic"));
    g_signal_emit_by_name(gesture, "pressed", 1, 5.0, 5.0);
    g_signal_emit_by_name(gesture, "released", 1, 5.0, 5.0);
    ASSERT_TRUE(wait_until([&] { return sim.count("Stop") == 1; }));
    EXPECT_EQ(sim.operations(), (std::vector<std::string>{"ContinuousMove", "Stop"}));

    // Two taps while the first move is still on its way: the second move would be stopped at once.
    ASSERT_TRUE(idle());
    sim.clear_requests();
    for (int i = 0; i < 2; ++i) {
        g_signal_emit_by_name(gesture, "pressed", 1, 5.0, 5.0);
        g_signal_emit_by_name(gesture, "released", 1, 5.0, 5.0);
    }
    ASSERT_TRUE(wait_until([&] { return sim.count("Stop") == 2; }));
    spin_for(600ms);
    EXPECT_EQ(sim.operations(), (std::vector<std::string>{"ContinuousMove", "Stop", "Stop"}));

    // Ctrl+Shift+= zooms in ("plus"); Shift let go first, the key's release says "equal".
    ASSERT_TRUE(idle());
    sim.clear_requests();
    GtkWidget* picture = window.part(part::picture);
    constexpr guint kEqualKey = 21;
    EXPECT_TRUE(press_key(picture, GDK_KEY_plus, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK), kEqualKey));
    release_key(picture, GDK_KEY_equal, GDK_CONTROL_MASK, kEqualKey);
    ASSERT_TRUE(wait_until([&] { return sim.count("Stop") == 1; }));
    EXPECT_EQ(sim.operations(), (std::vector<std::string>{"ContinuousMove", "Stop"}));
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
