// Renders each page of the real main window to PNG files, with GTK's own renderer, to check the look by
// eye: ostrivo_screenshots [output folder]. Needs a display (Xvfb will do); exits 1 when a page could
// not be rendered.

#include "app/camera_list.h"
#include "app/gtk_harness.h"
#include "support/render_png.h"
#include "app/settings_page.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

using namespace ostrivo;
using namespace std::chrono_literals;

// Wraps save_widget_png, tagging the output with this tool's name; returns false when the widget
// could not be rendered, and main folds that into its exit status.
bool render(GtkWidget* widget, const std::filesystem::path& file) {
    return test::save_widget_png(widget, file, {.tool = "screenshots"});
}

GtkWidget* window_of(const app::AppStatePtr& state) { return GTK_WIDGET(state->lock_window().get()); }

// Returns the last visible dialog of that type transient for the main window, or null when none is
// open, so a missing dialog counts as a failed page.
GtkWidget* newest_dialog(const app::AppStatePtr& state, GType type) {
    auto dialogs = test::dialogs_of(GTK_WINDOW(window_of(state)), type);
    return dialogs.empty() ? nullptr : GTK_WIDGET(dialogs.back());
}

} // namespace

int main(int argc, char** argv) {
    // The output folder is the first argument, "screenshots" when none is given; it is created
    // along with any missing parents.
    std::filesystem::path out = argc > 1 ? argv[1] : "screenshots";
    std::filesystem::create_directories(out);
    gtk_init();
    // The application icon, as the installed copy would provide it.
    gtk_icon_theme_add_search_path(gtk_icon_theme_get_for_display(gdk_display_get_default()),
                                   OSTRIVO_SOURCE_DIR "/data/icons");
    // The private data folder and reset settings come before the first window, so no real store or
    // stored settings affect the pictures.
    test::TempDataHome data_home;
    test::reset_settings();
    AdwApplication* application = test::application();
    bool ok = true;

    // No store file exists yet, so this window shows the empty devices page.
    auto state = app::build_main_window(application);
    ok &= render(window_of(state), out / "devices-empty.png");
    test::destroy_all_windows();

    // The store is written before the second window is built, because the list is loaded when the
    // window is built.
    data_home.write_store(test::kTwoCameras);
    state = app::build_main_window(application);
    GtkListBoxRow* first = gtk_list_box_get_row_at_index(state->camera_list, 0);
    gtk_list_box_select_row(state->camera_list, first);
    // Activating the first row opens its camera, so the picture shows a detail page rather than
    // the placeholder.
    g_signal_emit_by_name(state->camera_list, "row-activated", first);
    ok &= render(window_of(state), out / "devices-list.png");

    app::show_add_camera_dialog(state, app::AddCameraPrefill{
                                           .name = "Cortile", .host = "127.0.1.21", .xaddr = {}, .port = 8080});
    GtkWidget* dialog = newest_dialog(state, ADW_TYPE_WINDOW);
    // The dialog is rendered only if it was found; a missing dialog clears ok.
    ok &= dialog && render(dialog, out / "add-dialog.png");
    // The dialog is destroyed so the following window captures and dialog lookups do not include
    // it.
    if (dialog) gtk_window_destroy(GTK_WINDOW(dialog));

    adw_view_stack_set_visible_child_name(state->view_stack, "settings");
    ok &= render(window_of(state), out / "settings.png");

    adw_view_stack_set_visible_child_name(state->view_stack, "wall");
    ok &= render(window_of(state), out / "wall.png");

    app::show_about(state);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* about = newest_dialog(state, ADW_TYPE_ABOUT_WINDOW);
    G_GNUC_END_IGNORE_DEPRECATIONS
    ok &= about && render(about, out / "about.png");

    // confirm_remove_camera acts on the selected camera, so one is set explicitly before the
    // dialog opens.
    state->selected_camera = "cam-1";
    app::confirm_remove_camera(state);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* confirm = newest_dialog(state, ADW_TYPE_MESSAGE_DIALOG);
    G_GNUC_END_IGNORE_DEPRECATIONS
    ok &= confirm && render(confirm, out / "remove-dialog.png");

    test::destroy_all_windows();
    return ok ? 0 : 1;
}
