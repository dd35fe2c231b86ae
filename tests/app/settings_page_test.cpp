/*
 * Checks the settings page against the installed schema: the order of its groups and rows, how
 * each row maps its value to a key and back, the recordings-folder chooser, and the About action.
 * Each test builds main windows through WindowTest, so it starts with a private data folder and
 * settings at their defaults. Helpers write keys with their own GSettings object before build(),
 * so the new window reads them when it starts. Checks then read keys back through the window's own
 * object, so they see exactly what the rows wrote.
 */
#include "app/gtk_harness.h"

#include "app/settings_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace ostrivo::test {
namespace {

GtkWidget* settings_page(const app::AppState& state) {
    return adw_view_stack_get_child_by_name(state.view_stack, "settings");
}

// Uses EXPECT rather than ASSERT so it can sit inside an expression: a missing schema fails the
// test and the returned object is null.
GSettings* gsettings(const app::AppState& state) {
    EXPECT_TRUE(state.settings.present()) << "the compiled schema was not found";
    return state.settings.gobj();
}

// Opens its own GSettings on the schema. The memory backend lasts the whole process, so a window
// built afterwards reads the value written here.
void store_text(const char* key, const char* value) {
    auto settings = Ref<GSettings>::adopt(g_settings_new("ai.velbrook.Ostrivo"));
    g_settings_set_string(settings.get(), key, value);
}

std::string stored_text(const app::AppState& state, const char* key) {
    // GCharPtr owns the newly allocated string from g_settings_get_string; the text is copied into
    // the std::string before it is freed.
    GCharPtr value(g_settings_get_string(gsettings(state), key));
    return value.get();
}

// The page has its five groups in order, with the rows the user expects.
TEST_F(WindowTest, SettingsPageHasItsGroupsAndRows) {
    auto state = build();
    GtkWidget* page = settings_page(*state);
    std::vector<std::string> groups;
    // descendants walks in tree order, so this list follows the order of the groups on the page.
    for (GtkWidget* group : descendants(page, ADW_TYPE_PREFERENCES_GROUP))
        groups.emplace_back(adw_preferences_group_get_title(ADW_PREFERENCES_GROUP(group)));
    EXPECT_EQ(groups, (std::vector<std::string>{"Riproduzione", "Registrazione", "Wall view", "Eventi", "Changelog"}));
    for (const char* row : {"Trasporto RTSP predefinito", "Timeout discovery (secondi)", "Cartella registrazioni",
                            "Colonne", "Righe", "Eventi delle camere"})
        EXPECT_TRUE(row_titled(page, row)) << row;
    EXPECT_TRUE(gtk_widget_has_css_class(row_titled(page, "Cartella registrazioni"), "property"));
    auto buttons = descendants(row_titled(page, "Cartella registrazioni"), GTK_TYPE_BUTTON);
    ASSERT_FALSE(buttons.empty());
    // Returns null when the accessible label matches. Otherwise it returns a message describing
    // the mismatch, which the next line prints.
    GCharPtr wrong(gtk_test_accessible_check_property(GTK_ACCESSIBLE(buttons.back()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                                      "Scegli la cartella registrazioni"));
    EXPECT_FALSE(wrong) << wrong.get();

    // label_with_text matches the whole text exactly, so this passes only if one selectable label
    // holds the entire changelog.
    GtkWidget* changelog = label_with_text(page, std::string(app::changelog_text()));
    ASSERT_TRUE(changelog);
    EXPECT_TRUE(gtk_label_get_selectable(GTK_LABEL(changelog)));
    EXPECT_TRUE(app::changelog_text().starts_with("# Changelog\n"));
    EXPECT_NE(app::changelog_text().find("## [Unreleased]"), std::string_view::npos);
    for (const char* section : {"### Added", "### Changed", "### Fixed"})
        EXPECT_NE(app::changelog_text().find(section), std::string_view::npos) << section;
    // The main menu holds only "Informazioni su Ostrivo": the changelog must send readers here.
    EXPECT_EQ(app::changelog_text().find("changelog e la finestra Informazioni sono raggiungibili dal menu principale"),
              std::string_view::npos);
    // The changelog must point readers to the bottom of the Settings page instead of the menu.
    EXPECT_NE(app::changelog_text().find("changelog è in fondo alla pagina Impostazioni"), std::string_view::npos);
}

// The transport choice writes exactly "udp" or "tcp"; only a stored "udp" shows as UDP.
TEST_F(WindowTest, TransportRowWritesLowerCaseNames) {
    // Combo indices are 0 for TCP and 1 for UDP. A stored "udp" therefore shows as 1; selecting 0
    // then 1 writes "tcp" then "udp".
    store_text("rtsp-transport", "udp");
    {
        auto state = build();
        GtkWidget* row = row_titled(settings_page(*state), "Trasporto RTSP predefinito");
        ASSERT_TRUE(ADW_IS_COMBO_ROW(row));
        EXPECT_EQ(adw_combo_row_get_selected(ADW_COMBO_ROW(row)), 1u);
        adw_combo_row_set_selected(ADW_COMBO_ROW(row), 0);
        EXPECT_EQ(stored_text(*state, "rtsp-transport"), "tcp");
        adw_combo_row_set_selected(ADW_COMBO_ROW(row), 1);
        EXPECT_EQ(stored_text(*state, "rtsp-transport"), "udp");
        destroy_all_windows();
    }
    // The first window is already destroyed, so the window built next is the only one and reads
    // "tcp" as index 0.
    store_text("rtsp-transport", "tcp");
    auto state = build();
    GtkWidget* row = row_titled(settings_page(*state), "Trasporto RTSP predefinito");
    EXPECT_EQ(adw_combo_row_get_selected(ADW_COMBO_ROW(row)), 0u);
}

// One row of the table below, from the value written before build() to what the row shows and
// writes back.
struct SpinCase {
    const char* row;
    const char* key;
    int stored;        // written before the window is built
    double shown;      // what the row starts with
    double typed;      // what the user sets
    int written;       // what lands in GSettings
    bool resets_wall;  // wall_layout_changed ran
};

class SpinRows : public WindowTest, public testing::WithParamInterface<SpinCase> {};

// Each spin row starts from its key (0 or less means the default), and writes whole numbers back.
TEST_P(SpinRows, ShowAndWriteTheirKey) {
    const SpinCase& c = GetParam();
    auto settings = Ref<GSettings>::adopt(g_settings_new("ai.velbrook.Ostrivo"));
    // Written before build() so the row starts from this value and not from the default.
    g_settings_set_int(settings.get(), c.key, c.stored);

    auto state = build();
    GtkWidget* row = row_titled(settings_page(*state), c.row);
    ASSERT_TRUE(ADW_IS_SPIN_ROW(row)) << c.row;
    EXPECT_EQ(adw_spin_row_get_value(ADW_SPIN_ROW(row)), c.shown) << c.row;

    // 3 marks the wall page: the grid rows reset it to 0 and the timeout row leaves it at 3.
    state->wall_page = 3;
    adw_spin_row_set_value(ADW_SPIN_ROW(row), c.typed);
    EXPECT_EQ(g_settings_get_int(gsettings(*state), c.key), c.written) << c.row;
    EXPECT_EQ(state->wall_page, c.resets_wall ? 0u : 3u) << c.row;
}

// For example, "Righe" with -4 stored shows the default 2, since 0 or less means the default;
// typing 1 writes 1 and resets the wall. "Colonne" with 3 stored shows 3, and typing 8 writes 8.
INSTANTIATE_TEST_SUITE_P(
    Rows, SpinRows,
    testing::Values(SpinCase{"Timeout discovery (secondi)", "discovery-timeout", 0, 4, 7, 7, false},
                    SpinCase{"Timeout discovery (secondi)", "discovery-timeout", 12, 12, 30, 30, false},
                    SpinCase{"Colonne", "wall-columns", 0, 2, 5, 5, true},
                    SpinCase{"Colonne", "wall-columns", 3, 3, 8, 8, true},
                    SpinCase{"Righe", "wall-rows", -4, 2, 1, 1, true}, SpinCase{"Righe", "wall-rows", 6, 6, 4, 4, true}));

// The chosen folder is stored and shown; the row shows the default folder until then.
TEST_F(WindowTest, ChosenRecordingsFolderIsStoredAndShown) {
    auto state = build();
    GtkWidget* row = row_titled(settings_page(*state), "Cartella registrazioni");
    ASSERT_TRUE(row);
    // With the key unset, recordings_dir gives the default folder, and the row shows it.
    EXPECT_EQ(std::string(adw_action_row_get_subtitle(ADW_ACTION_ROW(row))), recordings_dir(state->settings).string());

    auto folder = Ref<GFile>::adopt(g_file_new_for_path(data_home.path().c_str()));
    // Runs the step a confirmed folder choice leads to, with no dialog involved.
    app::apply_recordings_folder(state, row, folder.get());
    EXPECT_EQ(stored_text(*state, "recordings-dir"), data_home.path().string());
    EXPECT_EQ(std::string(adw_action_row_get_subtitle(ADW_ACTION_ROW(row))), data_home.path().string());
}

// Cancelling the folder dialog changes neither the setting nor the row.
TEST_F(WindowTest, CancelledFolderDialogChangesNothing) {
    auto state = build();
    GtkWidget* row = row_titled(settings_page(*state), "Cartella registrazioni");
    ASSERT_TRUE(row);
    std::string before = adw_action_row_get_subtitle(ADW_ACTION_ROW(row));
    auto buttons = descendants(row, GTK_TYPE_BUTTON);
    // The folder button is found by its icon, not by its position among the row's buttons.
    auto folder_button = std::find_if(buttons.begin(), buttons.end(), [](GtkWidget* b) {
        return g_strcmp0(gtk_button_get_icon_name(GTK_BUTTON(b)), "folder-open-symbolic") == 0;
    });
    ASSERT_NE(folder_button, buttons.end());
    g_signal_emit_by_name(*folder_button, "clicked");

    // Without a portal GTK shows its own chooser, a dialog of the main window.
    GtkWindow* chooser = nullptr;
    // The chooser appears asynchronously, so the test polls the main window's dialogs until one
    // shows up or the deadline passes.
    ASSERT_TRUE(wait_until([&] {
        auto dialogs = dialogs_of(main_window(*state), GTK_TYPE_DIALOG);
        chooser = dialogs.empty() ? nullptr : dialogs.front();
        return chooser != nullptr;
    })) << "no folder chooser appeared";
    EXPECT_STREQ(gtk_window_get_title(chooser), "Scegli la cartella registrazioni");
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    G_GNUC_END_IGNORE_DEPRECATIONS
    wait_until([&] { return dialogs_of(main_window(*state), GTK_TYPE_DIALOG).empty(); });
    pump();
    EXPECT_EQ(stored_text(*state, "recordings-dir"), "");
    EXPECT_EQ(adw_action_row_get_subtitle(ADW_ACTION_ROW(row)), before);
}

// Each activation of "app.about" opens a new About window over the main window.
TEST_F(WindowTest, AboutOpensANewWindowEachTime) {
    auto state = build();
    // Two activations must give two separate windows, not one window presented twice.
    g_action_group_activate_action(G_ACTION_GROUP(application()), "about", nullptr);
    g_action_group_activate_action(G_ACTION_GROUP(application()), "about", nullptr);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    auto abouts = dialogs_of(main_window(*state), ADW_TYPE_ABOUT_WINDOW);
    ASSERT_EQ(abouts.size(), 2u);
    AdwAboutWindow* about = ADW_ABOUT_WINDOW(abouts[0]);
    EXPECT_STREQ(adw_about_window_get_application_name(about), "Ostrivo");
    EXPECT_STREQ(adw_about_window_get_application_icon(about), "ai.velbrook.Ostrivo");
    EXPECT_STREQ(adw_about_window_get_version(about), "2026.9.1");
    EXPECT_STREQ(adw_about_window_get_developer_name(about), "Velbrook");
    EXPECT_EQ(adw_about_window_get_license_type(about), GTK_LICENSE_GPL_3_0);
    EXPECT_STREQ(adw_about_window_get_comments(about), "Scopri, visualizza, controlla (PTZ) e registra camere ONVIF.");
    EXPECT_TRUE(g_str_has_prefix(adw_about_window_get_website(about), "https://"));
    G_GNUC_END_IGNORE_DEPRECATIONS
    EXPECT_TRUE(gtk_window_get_modal(abouts[0]));
}

// With a second window opened and closed again, the first window's menu still opens About over it.
TEST_F(WindowTest, AboutFollowsTheWindowsThatAreLeft) {
    auto first = build();
    auto second = build();
    // state_of_window maps a window back to the state that built it.
    EXPECT_EQ(app::state_of_window(main_window(*first)), first);
    // With two windows open, About goes over the second, most recently built one.
    g_action_group_activate_action(G_ACTION_GROUP(application()), "about", nullptr);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    EXPECT_EQ(dialogs_of(main_window(*second), ADW_TYPE_ABOUT_WINDOW).size(), 1u);
    gtk_window_destroy(main_window(*second));
    // Lets the destruction be processed before About is activated again, so the action finds only
    // the first window left.
    pump();
    g_action_group_activate_action(G_ACTION_GROUP(application()), "about", nullptr);
    EXPECT_EQ(dialogs_of(main_window(*first), ADW_TYPE_ABOUT_WINDOW).size(), 1u);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

} // namespace
} // namespace ostrivo::test
