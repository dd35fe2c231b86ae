// Camera events in the application, against the camera simulator: the subscriptions follow the list
// and the "camera-events" setting, the sidebar shows motion, and motion notices keep their rules.
#include "app/event_hub.h"
#include "app/event_view.h"
#include "app/gtk_harness.h"
#include "store.h"
#include "support/camera_sim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace ostrivo::test {
namespace {

using namespace std::chrono_literals;

Camera camera_at(const CameraSimulator& sim, std::string name) {
    return Camera(std::move(name), "127.0.0.1", sim.port(), "admin", "secret");
}

GtkWidget* row_indicator(const app::AppState& state, std::size_t index) {
    GtkListBoxRow* row = gtk_list_box_get_row_at_index(state.camera_list, static_cast<int>(index));
    for (GtkWidget* w : descendants(GTK_WIDGET(row), GTK_TYPE_IMAGE))
        if (g_strcmp0(gtk_widget_get_name(w), app::event_part::row_motion) == 0) return w;
    return nullptr;
}

onvif::SubscriptionState subscription_of(const app::AppState& state, const std::string& id) {
    const app::CameraEvents* events = state.events->camera(id);
    return events ? events->subscription : onvif::SubscriptionState::Stopped;
}

class CameraEventsTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        set_camera_events(true);
    }
    void TearDown() override {
        state_.reset();
        WindowTest::TearDown();
        if (!hub_) return;
        // The hub is the application's and serves the next tests as it was.
        hub_->send_notice = nullptr;
        hub_->camera_on_screen = nullptr;
        hub_->notice_interval = std::chrono::minutes(1);
        // No subscription of this test may outlive it.
        EXPECT_TRUE(hub_->shutdown(5s));
    }

    app::AppState& open(const std::vector<Camera>& cameras) {
        data_home.write_store(serialize_cameras(cameras));
        state_ = build();
        hub_ = state_->events;
        hub_->send_notice = [this](const app::MotionNotice& notice) { sent_.push_back(notice); };
        return *state_;
    }

    app::AppStatePtr state_;
    std::shared_ptr<app::EventHub> hub_;
    std::vector<app::MotionNotice> sent_;
};

// Motion from the camera shows on its sidebar row and goes again; the setting off unsubscribes every
// camera and on subscribes them again.
TEST_F(CameraEventsTest, SidebarShowsMotionAndTheSettingStopsAndStartsTheSubscriptions) {
    CameraSimulator sim, other;
    auto& state = open({camera_at(sim, "Ingresso"), camera_at(other, "Cortile")});
    const std::string id = state.row_ids.at(0);
    ASSERT_TRUE(wait_until([&] { return subscription_of(state, id) == onvif::SubscriptionState::Subscribed; }, 10s));
    ASSERT_TRUE(wait_until([&] { return other.subscriptions() == 1; }, 10s));
    GtkWidget* indicator = row_indicator(state, 0);
    ASSERT_NE(indicator, nullptr);
    EXPECT_FALSE(gtk_widget_get_visible(indicator));
    EXPECT_STREQ(gtk_widget_get_tooltip_text(indicator), "Movimento");

    sim.set_motion(true);
    EXPECT_TRUE(wait_until([&] { return gtk_widget_get_visible(indicator); }, 10s)) << "motion not shown";
    EXPECT_FALSE(gtk_widget_get_visible(row_indicator(state, 1))) << "only the moving camera shows it";
    sim.set_motion(false);
    EXPECT_TRUE(wait_until([&] { return !gtk_widget_get_visible(indicator); }, 10s)) << "motion still shown";

    GtkWidget* page = adw_view_stack_get_child_by_name(state.view_stack, "settings");
    GtkWidget* row = row_titled(page, "Eventi delle camere");
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(adw_switch_row_get_active(ADW_SWITCH_ROW(row)));
    adw_switch_row_set_active(ADW_SWITCH_ROW(row), FALSE);
    EXPECT_TRUE(wait_until([&] { return sim.count("Unsubscribe") == 1 && other.count("Unsubscribe") == 1; }, 10s))
        << "turning events off must unsubscribe every camera";
    EXPECT_TRUE(wait_until([&] { return state.events->threads_running() == 0; }, 10s));
    EXPECT_EQ(sim.subscriptions(), 0u);

    adw_switch_row_set_active(ADW_SWITCH_ROW(row), TRUE);
    EXPECT_TRUE(wait_until([&] { return sim.subscriptions() == 1 && other.subscriptions() == 1; }, 10s))
        << "turning events on must subscribe again";
    EXPECT_EQ(sim.count("CreatePullPointSubscription"), 2u);
}

// A removed camera is unsubscribed; a new name keeps its subscription; a new address moves it.
TEST_F(CameraEventsTest, SubscriptionsFollowTheList) {
    CameraSimulator first, second, moved_to;
    auto& state = open({camera_at(first, "Ingresso"), camera_at(second, "Cortile")});
    ASSERT_TRUE(wait_until([&] { return first.subscriptions() == 1 && second.subscriptions() == 1; }, 10s));
    const std::string first_id = state.row_ids.at(0), second_id = state.row_ids.at(1);

    state.store.remove(second_id);
    app::commit_store(state);
    EXPECT_TRUE(wait_until([&] { return second.count("Unsubscribe") == 1; }, 10s)) << "removal must unsubscribe";
    EXPECT_EQ(state.events->camera(second_id), nullptr);

    Camera renamed = *state.store.find(first_id);
    renamed.name = "Ingresso principale";
    state.store.upsert(renamed);
    app::commit_store(state);
    pump(300ms);
    EXPECT_EQ(first.count("CreatePullPointSubscription"), 1u) << "a new name alone must not subscribe anew";
    EXPECT_EQ(first.count("Unsubscribe"), 0u);

    Camera moved = renamed;
    moved.onvif_port = moved_to.port();
    state.store.upsert(moved);
    app::commit_store(state);
    EXPECT_TRUE(wait_until([&] { return first.count("Unsubscribe") == 1 && moved_to.subscriptions() == 1; }, 10s))
        << "a new address must move the subscription";
}

// At the end every camera is unsubscribed, all at once, within the bound the process gives them.
TEST_F(CameraEventsTest, QuitUnsubscribesEveryCamera) {
    std::vector<std::unique_ptr<CameraSimulator>> sims;
    std::vector<Camera> cameras;
    for (int i = 0; i < 16; ++i) {
        sims.push_back(std::make_unique<CameraSimulator>());
        cameras.push_back(camera_at(*sims.back(), "Camera " + std::to_string(i)));
    }
    open(cameras);
    auto hub = hub_;
    ASSERT_TRUE(wait_until([&] {
        for (auto& sim : sims)
            if (sim->pulls_waiting() == 0) return false;
        return true;
    }, 20s)) << "every camera should be waiting in a pull";

    destroy_all_windows();
    state_.reset();
    EXPECT_TRUE(hub->shutdown(2200ms)) << "subscriptions still running after the bound";
    EXPECT_EQ(hub->threads_running(), 0u);
    for (auto& sim : sims) EXPECT_EQ(sim->count("Unsubscribe"), 1u) << sim->base_url();
}

// A notice when motion starts, at most once a minute per camera, not while the camera is on screen in
// a focused window, not when its "Notifiche" is off; activating it opens the camera's page.
TEST_F(CameraEventsTest, MotionNoticeRules) {
    CameraSimulator sim;
    auto& state = open({camera_at(sim, "Ingresso")});
    const std::string id = state.row_ids.at(0);
    const auto& sent = sent_;
    bool focused = false;
    state.events->camera_on_screen = [&](const std::string& camera_id) {
        return app::camera_on_screen(camera_id, [&](GtkWindow*) { return focused; });
    };
    ASSERT_TRUE(wait_until([&] { return sim.pulls_waiting() == 1; }, 10s));
    auto motion = [&](bool on) {
        sim.set_motion(on);
        ASSERT_TRUE(wait_until([&] { return state.events->camera(id)->motion() == on; }, 10s));
    };

    motion(true);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].title, "Movimento: Ingresso");
    EXPECT_EQ(sent[0].camera_id, id);
    motion(false);
    motion(true);
    EXPECT_EQ(sent.size(), 1u) << "at most one notice per camera per minute";

    state.events->notice_interval = 0ms;
    // The wall shows the camera's tile: nothing while the window has the focus, a notice otherwise.
    adw_view_stack_set_visible_child_name(state.view_stack, "wall");
    pump(50ms);
    focused = true;
    motion(false);
    motion(true);
    EXPECT_EQ(sent.size(), 1u) << "no notice while the camera is on screen in a focused window";
    focused = false;
    motion(false);
    motion(true);
    EXPECT_EQ(sent.size(), 2u);

    state.events->set_notifications_on(id, false);
    EXPECT_EQ(state.settings.get_strings(settings_key::notifications_off), std::vector<std::string>{id});
    motion(false);
    motion(true);
    EXPECT_EQ(sent.size(), 2u) << "no notice when the camera's notifications are off";
    state.events->set_notifications_on(id, true);
    EXPECT_TRUE(state.settings.get_strings(settings_key::notifications_off).empty());

    g_action_group_activate_action(G_ACTION_GROUP(application()), "show-camera", g_variant_new_string(id.c_str()));
    EXPECT_STREQ(adw_view_stack_get_visible_child_name(state.view_stack), "devices");
    EXPECT_EQ(state.selected_camera, id) << "activating the notice opens the camera's page";
}

} // namespace
} // namespace ostrivo::test
