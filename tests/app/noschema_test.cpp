#include "app/gtk_harness.h"

#include "app/event_hub.h"
#include "app/settings_page.h"

#include <gtest/gtest.h>

namespace ostrivo::test {
namespace {

// Without the installed schema the window still opens at its default size, the settings page shows the
// built-in defaults, and its rows work without storing anything.
TEST_F(WindowTest, WithoutSchemaEverythingUsesTheDefaults) {
    auto state = build();
    ASSERT_FALSE(state->settings.present());
    int width = 0, height = 0;
    gtk_window_get_default_size(main_window(*state), &width, &height);
    EXPECT_EQ(width, 1150);
    EXPECT_EQ(height, 760);

    GtkWidget* page = adw_view_stack_get_child_by_name(state->view_stack, "settings");
    EXPECT_EQ(adw_combo_row_get_selected(ADW_COMBO_ROW(row_titled(page, "Trasporto RTSP predefinito"))), 0u);
    EXPECT_EQ(adw_spin_row_get_value(ADW_SPIN_ROW(row_titled(page, "Timeout discovery (secondi)"))), 4);
    EXPECT_EQ(adw_spin_row_get_value(ADW_SPIN_ROW(row_titled(page, "Colonne"))), 2);
    EXPECT_EQ(adw_spin_row_get_value(ADW_SPIN_ROW(row_titled(page, "Righe"))), 2);
    std::string folder = adw_action_row_get_subtitle(ADW_ACTION_ROW(row_titled(page, "Cartella registrazioni")));
    EXPECT_TRUE(folder.ends_with("/Ostrivo")) << folder;

    // The grid rows still reset the wall; the other rows just change.
    state->wall_page = 2;
    adw_spin_row_set_value(ADW_SPIN_ROW(row_titled(page, "Righe")), 3);
    EXPECT_EQ(state->wall_page, 0u);
    adw_combo_row_set_selected(ADW_COMBO_ROW(row_titled(page, "Trasporto RTSP predefinito")), 1);
    adw_spin_row_set_value(ADW_SPIN_ROW(row_titled(page, "Timeout discovery (secondi)")), 9);
    auto dir = Ref<GFile>::adopt(g_file_new_for_path(data_home.path().c_str()));
    app::apply_recordings_folder(state, row_titled(page, "Cartella registrazioni"), dir.get());
    EXPECT_EQ(std::string(adw_action_row_get_subtitle(ADW_ACTION_ROW(row_titled(page, "Cartella registrazioni")))),
              data_home.path().string());

    // A second window starts from the defaults again: nothing was kept.
    destroy_all_windows();
    auto second = build();
    gtk_window_get_default_size(main_window(*second), &width, &height);
    EXPECT_EQ(width, 1150);
    GtkWidget* second_page = adw_view_stack_get_child_by_name(second->view_stack, "settings");
    EXPECT_EQ(adw_spin_row_get_value(ADW_SPIN_ROW(row_titled(second_page, "Righe"))), 2);
}

// The list and dialogs do not depend on the settings.
TEST_F(WindowTest, WithoutSchemaCamerasStillLoadAndAboutOpens) {
    data_home.write_store(kTwoCameras);
    auto state = build();
    EXPECT_EQ(state->row_ids.size(), 2u);
    g_action_group_activate_action(G_ACTION_GROUP(application()), "about", nullptr);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    EXPECT_EQ(dialogs_of(main_window(*state), ADW_TYPE_ABOUT_WINDOW).size(), 1u);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

// Without a schema a camera's "Notifiche" switch still holds while the application runs.
TEST_F(WindowTest, WithoutSchemaNotificationSwitchesHoldInMemory) {
    data_home.write_store(kTwoCameras);
    auto state = build();
    ASSERT_TRUE(state->events);
    state->events->set_notifications_on("cam-1", false);
    EXPECT_FALSE(state->events->notifications_on("cam-1"));
    EXPECT_TRUE(state->events->notifications_on("cam-2"));
    state->events->set_notifications_on("cam-1", true);
    EXPECT_TRUE(state->events->notifications_on("cam-1"));
}

} // namespace
} // namespace ostrivo::test
