/*
 * Checks the main window from build_main_window through WindowTest: its widget tree and initial
 * state, that its AppState is released with it, row activation in store order, toasts shown as
 * plain text, and window size kept in settings. The OSTRIVO_TAB and OSTRIVO_AUTOPLAY start-up
 * variables are set with setenv before build(), which reads them while building. The fixture
 * unsets them for every test, so one parameter's value never reaches the next. The autoplay index
 * parser is also tested on its own, without a window.
 */
#include "app/gtk_harness.h"

#include "app/window.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace ostrivo::test {
namespace {

using app::AppStatePtr;

// Returns the name of the view stack's visible page: "wall", "devices" or "settings".
const char* visible_page(const app::AppState& state) {
    return adw_view_stack_get_visible_child_name(state.view_stack);
}

// A window that misses a page, a header control or the initial sidebar state is not the window users
// are told about.
TEST_F(WindowTest, BuildsTheWholeWidgetTree) {
    auto state = build();
    GtkWindow* window = main_window(*state);
    EXPECT_STREQ(gtk_window_get_title(window), "Ostrivo");
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));

    struct Page {
        const char* name;
        const char* title;
        const char* icon;
    };
    const Page pages[] = {{"wall", "Wall view", "view-grid-symbolic"},
                          {"devices", "Dispositivi", "camera-web-symbolic"},
                          {"settings", "Impostazioni", "emblem-system-symbolic"}};
    // Both the pages model and each item fetched from it come with a reference, which is why each
    // is unreferenced below.
    GListModel* stack_pages = G_LIST_MODEL(adw_view_stack_get_pages(state->view_stack));
    ASSERT_EQ(g_list_model_get_n_items(stack_pages), 3u);
    for (guint i = 0; i < 3; ++i) {
        auto* page = static_cast<AdwViewStackPage*>(g_list_model_get_item(stack_pages, i));
        EXPECT_STREQ(adw_view_stack_page_get_name(page), pages[i].name);
        EXPECT_STREQ(adw_view_stack_page_get_title(page), pages[i].title);
        EXPECT_STREQ(adw_view_stack_page_get_icon_name(page), pages[i].icon);
        g_object_unref(page);
    }
    g_object_unref(stack_pages);
    // With OSTRIVO_TAB unset, the window opens on "devices".
    EXPECT_STREQ(visible_page(*state), "devices");

    auto switchers = descendants(GTK_WIDGET(window), ADW_TYPE_VIEW_SWITCHER);
    ASSERT_EQ(switchers.size(), 1u);
    EXPECT_EQ(adw_view_switcher_get_stack(ADW_VIEW_SWITCHER(switchers[0])), state->view_stack);
    EXPECT_EQ(adw_view_switcher_get_policy(ADW_VIEW_SWITCHER(switchers[0])), ADW_VIEW_SWITCHER_POLICY_WIDE);

    // Header: add and refresh at the start, the menu at the end.
    auto headers = descendants(GTK_WIDGET(window), ADW_TYPE_HEADER_BAR);
    ASSERT_FALSE(headers.empty());
    std::vector<std::string> tooltips;
    // Buttons with no tooltip return null and are skipped; the check only needs both tooltips to
    // be present somewhere in the header.
    for (GtkWidget* button : descendants(headers[0], GTK_TYPE_BUTTON))
        if (const char* tip = gtk_widget_get_tooltip_text(button)) tooltips.emplace_back(tip);
    EXPECT_NE(std::find(tooltips.begin(), tooltips.end(), "Aggiungi camera"), tooltips.end());
    EXPECT_NE(std::find(tooltips.begin(), tooltips.end(), "Aggiorna: cerca camere sulla rete"), tooltips.end());
    auto menus = descendants(headers[0], GTK_TYPE_MENU_BUTTON);
    ASSERT_EQ(menus.size(), 1u);
    EXPECT_STREQ(gtk_menu_button_get_icon_name(GTK_MENU_BUTTON(menus[0])), "open-menu-symbolic");
    EXPECT_STREQ(gtk_widget_get_tooltip_text(menus[0]), "Menu principale");
    GMenuModel* menu = gtk_menu_button_get_menu_model(GTK_MENU_BUTTON(menus[0]));
    ASSERT_EQ(g_menu_model_get_n_items(menu), 1);
    gchar* label = nullptr;
    gchar* action = nullptr;
    // With the "s" format, each string read from the menu is a new copy, freed right after the
    // checks.
    g_menu_model_get_item_attribute(menu, 0, G_MENU_ATTRIBUTE_LABEL, "s", &label);
    g_menu_model_get_item_attribute(menu, 0, G_MENU_ATTRIBUTE_ACTION, "s", &action);
    EXPECT_STREQ(label, "Informazioni su Ostrivo");
    EXPECT_STREQ(action, "app.about");
    g_free(label);
    g_free(action);
    // The menu's "app.about" works only if the application itself registers "about".
    EXPECT_TRUE(g_action_map_lookup_action(G_ACTION_MAP(application()), "about"));

    // Sidebar and content.
    auto splits = descendants(GTK_WIDGET(window), ADW_TYPE_NAVIGATION_SPLIT_VIEW);
    ASSERT_EQ(splits.size(), 1u);
    EXPECT_EQ(adw_navigation_split_view_get_min_sidebar_width(ADW_NAVIGATION_SPLIT_VIEW(splits[0])), 280);
    EXPECT_EQ(adw_navigation_split_view_get_max_sidebar_width(ADW_NAVIGATION_SPLIT_VIEW(splits[0])), 360);
    // With no store file the sidebar shows its "empty" child rather than the list.
    EXPECT_STREQ(gtk_stack_get_visible_child_name(state->list_stack), "empty");
    EXPECT_TRUE(label_with_text(GTK_WIDGET(state->list_stack), "Nessuna camera"));
    EXPECT_EQ(gtk_list_box_get_selection_mode(state->camera_list), GTK_SELECTION_SINGLE);
    EXPECT_TRUE(gtk_widget_has_css_class(GTK_WIDGET(state->camera_list), "navigation-sidebar"));
    GtkWidget* placeholder = adw_bin_get_child(state->detail_bin);
    ASSERT_TRUE(ADW_IS_STATUS_PAGE(placeholder));
    EXPECT_STREQ(adw_status_page_get_title(ADW_STATUS_PAGE(placeholder)), "Nessuna camera selezionata");

    // The wall starts stopped, on its first page, with the pager hidden.
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(state->wall_pager)));
    // The label counts pages from 1, while wall_page counts from 0.
    EXPECT_STREQ(gtk_label_get_text(state->wall_page_label), "1 / 1");
    EXPECT_EQ(state->wall_page, 0u);
    // Each pager button must carry its own accessible label, checked against the name paired with
    // it.
    for (auto [button, name] : {std::pair{state->wall_prev, "Pagina precedente"}, {state->wall_next, "Pagina successiva"}}) {
        GCharPtr wrong(gtk_test_accessible_check_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL, name));
        EXPECT_FALSE(wrong) << name << ": " << wrong.get();
    }
    EXPECT_EQ(gtk_grid_get_row_spacing(state->wall_grid), 8u);
    EXPECT_TRUE(gtk_grid_get_column_homogeneous(state->wall_grid));
    EXPECT_FALSE(state->selected_camera);
}

// The handlers hold the state; once the window is gone nothing may keep it (or the store) alive.
TEST_F(WindowTest, StateIsReleasedWithTheWindow) {
    // The weak pointer watches the state without keeping it alive. The local shared pointer is
    // gone at the end of the block, so only the window's handlers could still hold the state.
    std::weak_ptr<app::AppState> weak;
    {
        auto state = build();
        weak = state;
        gtk_window_destroy(main_window(*state));
    }
    // Release may happen only after the loop processes the destruction, so the test waits rather
    // than checking at once.
    EXPECT_TRUE(wait_until([&] { return weak.expired(); })) << "AppState outlived its window";
}

// Activating a row must open that row's camera, by position in store order.
TEST_F(WindowTest, RowActivationOpensTheCameraOfThatRow) {
    data_home.write_store(kTwoCameras);
    auto state = build();
    // kTwoCameras lists "cam-1" then "cam-2", and row_ids keeps that store order.
    ASSERT_EQ(state->row_ids, (std::vector<std::string>{"cam-1", "cam-2"}));
    EXPECT_STREQ(gtk_stack_get_visible_child_name(state->list_stack), "list");

    GtkListBoxRow* second = gtk_list_box_get_row_at_index(state->camera_list, 1);
    // The signal is emitted directly without selecting the row: row 1 must open "cam-2", then row
    // 0 must open "cam-1".
    g_signal_emit_by_name(state->camera_list, "row-activated", second);
    EXPECT_EQ(state->selected_camera, std::optional<std::string>("cam-2"));
    g_signal_emit_by_name(state->camera_list, "row-activated", gtk_list_box_get_row_at_index(state->camera_list, 0));
    EXPECT_EQ(state->selected_camera, std::optional<std::string>("cam-1"));
}

// Toast texts quote names, paths and camera errors; read as markup, "&" or "<" broke them.
TEST_F(WindowTest, ToastsAreTextNotMarkup) {
    auto state = build();
    // While the toast is shown, warnings and criticals abort the process. A markup parse of "&" or
    // "<" would log one, so it fails loudly; the previous flags are restored after the pump.
    GLogLevelFlags before = g_log_set_always_fatal(
        static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR));
    app::show_toast(*state, "Impossibile salvare: «R&D <ufficio>»");
    pump();
    g_log_set_always_fatal(before);
    auto labels = descendants(GTK_WIDGET(state->toasts), GTK_TYPE_LABEL);
    bool shown = std::any_of(labels.begin(), labels.end(), [](GtkWidget* label) {
        return std::string_view(gtk_label_get_text(GTK_LABEL(label))) == "Impossibile salvare: «R&D <ufficio>»";
    });
    EXPECT_TRUE(shown) << "the toast does not show its text as written";
    // recent_toasts keeps the text exactly as passed, with no escaping.
    EXPECT_EQ(state->recent_toasts.back(), "Impossibile salvare: «R&D <ufficio>»");
}

struct TabCase {
    const char* value;
    const char* page;
};

class TabOverride : public WindowTest, public testing::WithParamInterface<TabCase> {};

// The start page comes from OSTRIVO_TAB; a name that is no page leaves "devices".
TEST_P(TabOverride, ShowsThatPage) {
    setenv("OSTRIVO_TAB", GetParam().value, 1);
    // Every value, including an empty or unknown one, is logged exactly once with its raw text,
    // even when the window falls back to "devices".
    LogCapture log("ostrivo::app");
    auto state = build();
    EXPECT_STREQ(visible_page(*state), GetParam().page) << "OSTRIVO_TAB=" << GetParam().value;
    EXPECT_EQ(log.count(std::string("info OSTRIVO_TAB override -> ") + GetParam().value + "\n"), 1u) << log.text();
}

// Matching is case-sensitive: "Wall" is not a page name, so the window stays on "devices".
INSTANTIATE_TEST_SUITE_P(Values, TabOverride,
                         testing::Values(TabCase{"wall", "wall"}, TabCase{"settings", "settings"},
                                         TabCase{"devices", "devices"}, TabCase{"junk", "devices"},
                                         TabCase{"", "devices"}, TabCase{"Wall", "devices"}));

struct AutoplayCase {
    bool two_cameras;
    const char* value;
    std::optional<std::string> opened;
};

class AutoplayOverride : public WindowTest, public testing::WithParamInterface<AutoplayCase> {};

// OSTRIVO_AUTOPLAY opens the camera at that position; anything but a plain index is ignored, and the
// visible page does not change.
TEST_P(AutoplayOverride, OpensTheCameraAtThatPosition) {
    // Without a store, position 0 has no camera, so nothing opens.
    if (GetParam().two_cameras) data_home.write_store(kTwoCameras);
    setenv("OSTRIVO_AUTOPLAY", GetParam().value, 1);
    auto state = build();
    EXPECT_EQ(state->selected_camera, GetParam().opened) << "OSTRIVO_AUTOPLAY=" << GetParam().value;
    EXPECT_STREQ(visible_page(*state), "devices");
}

// With two cameras, "+1" opens "cam-2" and "2" is past the end. A trailing blank in "1 " rejects
// the whole value.
INSTANTIATE_TEST_SUITE_P(
    Values, AutoplayOverride,
    testing::Values(AutoplayCase{false, "0", std::nullopt}, AutoplayCase{true, "1", "cam-2"},
                    AutoplayCase{true, "0", "cam-1"}, AutoplayCase{true, "+1", "cam-2"},
                    AutoplayCase{true, "2", std::nullopt}, AutoplayCase{true, "-1", std::nullopt},
                    AutoplayCase{true, "abc", std::nullopt}, AutoplayCase{true, "", std::nullopt},
                    AutoplayCase{true, "1 ", std::nullopt}));

// The index parser: digits with an optional plus; no sign alone, no minus, no blanks, no overflow.
TEST(AutoplayIndex, AcceptsOnlyPlainNonNegativeNumbers) {
    EXPECT_EQ(app::parse_autoplay_index("0"), 0u);
    EXPECT_EQ(app::parse_autoplay_index("+7"), 7u);
    EXPECT_EQ(app::parse_autoplay_index("007"), 7u);
    // 2^64 − 1 still parses, while 2^64 in the list below is rejected as overflow rather than
    // wrapping.
    EXPECT_EQ(app::parse_autoplay_index("18446744073709551615"), 18446744073709551615u);
    // "-0" is rejected even though its value is zero, because no minus sign is accepted at all.
    for (const char* bad : {"", "+", "-", "-0", "++1", " 1", "1x", "0x1", "1e3", "18446744073709551616"})
        EXPECT_EQ(app::parse_autoplay_index(bad), std::nullopt) << '"' << bad << '"';
}

// The size the user left the window at comes back in the next window. (The maximised state is bound
// the same way, but a bare Xvfb has no window manager to grant it.)
TEST_F(WindowTest, GeometryPersistsAcrossWindows) {
    {
        auto first = build();
        // Unlike the schema-less tests, this one needs the schema, since the size can only carry
        // over through its keys.
        ASSERT_TRUE(first->settings.present());
        int width = 0, height = 0;
        gtk_window_get_default_size(main_window(*first), &width, &height);
        EXPECT_EQ(width, 1150);
        EXPECT_EQ(height, 760);
        // The new size must reach the keys before the window is destroyed; the second window then
        // starts from 900 × 640 instead of 1150 × 760.
        gtk_window_set_default_size(main_window(*first), 900, 640);
        destroy_all_windows();
    }
    auto second = build();
    int width = 0, height = 0;
    gtk_window_get_default_size(main_window(*second), &width, &height);
    EXPECT_EQ(width, 900);
    EXPECT_EQ(height, 640);
    // The stored key matches the restored size, so the size came from settings and not from
    // leftover window state.
    EXPECT_EQ(g_settings_get_int(second->settings.gobj(), "window-width"), 900);
}

} // namespace
} // namespace ostrivo::test
