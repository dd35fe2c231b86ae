/*
 * Builds the settings page from five preference groups stacked on an AdwPreferencesPage, and each
 * control writes its key to state->settings as soon as the user changes it. The spin rows go
 * through write_int_on_change, which writes the key and then runs a follow-up: wall_layout_changed
 * for the grid sizes, nothing for the discovery timeout. The folder chooser is asynchronous. The
 * click hands a heap pair of the state and a weak reference to the row to on_folder_chosen, which
 * frees it and passes the folder to apply_recordings_folder. The events switch also tells the
 * event hub directly.
 */
#include "app/settings_page.h"

#include "app/event_hub.h"
#include "app/signal.h"
#include "app/wall.h"

namespace ostrivo::app {

namespace {

GtkWidget* spin_row(const char* title, double min, double max, int value) {
    // Step 1 over min..max, and the range is set before the value, so a stored value outside the
    // range is pulled to the nearest bound (a stored 40 columns shows as 8).
    GtkWidget* row = adw_spin_row_new_with_range(min, max, 1);
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title);
    adw_spin_row_set_value(ADW_SPIN_ROW(row), value);
    return row;
}

// A spin row that writes its integer key on every change; `then` runs afterwards, with or without
// settings.
template <typename Then>
void write_int_on_change(GtkWidget* row, const AppStatePtr& state, const char* key, Then then) {
    // Connected by the caller after spin_row has set the initial value, so building the page
    // writes nothing; only user changes reach the settings.
    connect<void(GObject*, GParamSpec*)>(row, "notify::value", [state, key, then](GObject* object, GParamSpec*) {
        // The row's value is a double, but with a step of 1 it holds whole numbers.
        state->settings.set_int(key, adw_spin_row_get_value(ADW_SPIN_ROW(object)));
        then(state);
    });
}

GtkWidget* playback_group(const AppStatePtr& state) {
    GtkWidget* group = adw_preferences_group_new();
    adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(group), "Riproduzione");

    GtkWidget* transport = adw_combo_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(transport), "Trasporto RTSP predefinito");
    const char* transports[] = {"TCP", "UDP", nullptr};
    // adopt takes the new list's own reference and drops it when `model` leaves scope, while the
    // combo row holds the model through its reference.
    auto model = Ref<GtkStringList>::adopt(gtk_string_list_new(transports));
    adw_combo_row_set_model(ADW_COMBO_ROW(transport), G_LIST_MODEL(model.get()));
    // The index follows the order of `transports`, so 0 means TCP and 1 means UDP.
    adw_combo_row_set_selected(ADW_COMBO_ROW(transport), transport_is_udp(state->settings) ? 1 : 0);
    connect<void(GObject*, GParamSpec*)>(transport, "notify::selected", [state](GObject* object, GParamSpec*) {
        // Any selection other than 1 is written as "tcp".
        bool udp = adw_combo_row_get_selected(ADW_COMBO_ROW(object)) == 1;
        // A key that cannot be written keeps its value; there is nothing to tell the user.
        (void)state->settings.set_text(settings_key::rtsp_transport, udp ? "udp" : "tcp");
    });
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), transport);

    // Range of 1 to 30 seconds. No follow-up is needed, so `then` is a no-op.
    GtkWidget* timeout = spin_row("Timeout discovery (secondi)", 1, 30, state->settings.discovery_timeout());
    write_int_on_change(timeout, state, settings_key::discovery_timeout, [](const AppStatePtr&) {});
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), timeout);
    return group;
}

// The callback of the folder dialog. It runs once per request, on both success and cancel, so it
// is where the request's heap pair is freed.
void on_folder_chosen(GObject* source, GAsyncResult* result, gpointer data) {
    // Owned by this call: the state and the row's weak reference travelled with the request.
    std::unique_ptr<std::pair<AppStatePtr, WeakRef<GtkWidget>>> request(
        static_cast<std::pair<AppStatePtr, WeakRef<GtkWidget>>*>(data));
    GError* error = nullptr;
    auto folder = Ref<GFile>::adopt(gtk_file_dialog_select_folder_finish(GTK_FILE_DIALOG(source), result, &error));
    // Takes the error so it is freed on return. The error itself is not shown to the user.
    GErrorPtr owned_error(error);
    // Cancelled or failed: nothing changes.
    if (!folder) return;
    // The page may have been destroyed while the dialog was open. The lock then yields null, and
    // apply_recordings_folder still stores the path but leaves the subtitle alone.
    auto row = request->second.lock();
    apply_recordings_folder(request->first, row.get(), folder.get());
}

GtkWidget* recording_group(const AppStatePtr& state) {
    GtkWidget* group = adw_preferences_group_new();
    adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(group), "Registrazione");

    GtkWidget* row = adw_action_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), "Cartella registrazioni");
    // A path containing '&' or '<' is shown as written instead of being parsed as markup.
    adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), FALSE);
    adw_action_row_set_subtitle(ADW_ACTION_ROW(row), recordings_dir(state->settings).string().c_str());
    gtk_widget_add_css_class(row, "property");

    GtkWidget* button = gtk_button_new_from_icon_name("folder-open-symbolic");
    gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
    gtk_widget_add_css_class(button, "flat");
    gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   "Scegli la cartella registrazioni", -1);
    connect<void(GtkButton*)>(button, "clicked", [state, weak_row = WeakRef<GtkWidget>(row)](GtkButton*) {
        // With no main window to parent the dialog, the click does nothing.
        auto window = state->lock_window();
        if (!window) return;
        auto dialog = Ref<GtkFileDialog>::adopt(gtk_file_dialog_new());
        gtk_file_dialog_set_title(dialog.get(), "Scegli la cartella registrazioni");
        // Ownership of this pair passes through the dialog to on_folder_chosen, which deletes it.
        auto* request = new std::pair<AppStatePtr, WeakRef<GtkWidget>>(state, weak_row);
        gtk_file_dialog_select_folder(dialog.get(), GTK_WINDOW(window.get()), nullptr, on_folder_chosen, request);
    });
    adw_action_row_add_suffix(ADW_ACTION_ROW(row), button);
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), row);
    return group;
}

GtkWidget* wall_group(const AppStatePtr& state) {
    GtkWidget* group = adw_preferences_group_new();
    adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(group), "Wall view");
    adw_preferences_group_set_description(ADW_PREFERENCES_GROUP(group), "Dimensioni della griglia di stream.");

    // Both grid sizes range from 1 to 8 and run wall_layout_changed after their write, so the wall
    // follows the new size.
    GtkWidget* columns = spin_row("Colonne", 1, 8, state->settings.wall_columns());
    write_int_on_change(columns, state, settings_key::wall_columns, wall_layout_changed);
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), columns);

    GtkWidget* rows = spin_row("Righe", 1, 8, state->settings.wall_rows());
    write_int_on_change(rows, state, settings_key::wall_rows, wall_layout_changed);
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), rows);
    return group;
}

GtkWidget* events_group(const AppStatePtr& state) {
    GtkWidget* group = adw_preferences_group_new();
    adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(group), "Eventi");

    GtkWidget* row = adw_switch_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), "Eventi delle camere");
    adw_action_row_set_subtitle(ADW_ACTION_ROW(row), "Movimento, manomissione e ingressi di ogni camera");
    adw_switch_row_set_active(ADW_SWITCH_ROW(row), state->settings.get_bool(settings_key::camera_events));
    connect<void(GObject*, GParamSpec*)>(row, "notify::active", [state](GObject* object, GParamSpec*) {
        const bool on = adw_switch_row_get_active(ADW_SWITCH_ROW(object));
        state->settings.set_bool(settings_key::camera_events, on);
        // Without the schema nothing is stored or signalled: the hub is told directly.
        if (state->events) state->events->set_enabled(on);
    });
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), row);
    return group;
}

// The changelog is shown in a wrapping, selectable label inside a card.
GtkWidget* changelog_group() {
    GtkWidget* group = adw_preferences_group_new();
    adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(group), "Changelog");

    std::string text(changelog_text());
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_label_set_yalign(GTK_LABEL(label), 0);
    gtk_label_set_selectable(GTK_LABEL(label), TRUE);
    gtk_widget_set_margin_top(label, 12);
    gtk_widget_set_margin_bottom(label, 12);
    gtk_widget_set_margin_start(label, 12);
    gtk_widget_set_margin_end(label, 12);

    GtkWidget* scroller = gtk_scrolled_window_new();
    gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(scroller), 220);
    gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroller), 360);
    // With natural height propagated between the min and max, a short changelog takes at least 220
    // pixels, a long one stops at 360 and scrolls vertically. Horizontal scrolling is off, so long
    // lines wrap instead.
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), label);

    GtkWidget* frame = gtk_frame_new(nullptr);
    gtk_widget_add_css_class(frame, "card");
    gtk_frame_set_child(GTK_FRAME(frame), scroller);
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), frame);
    return group;
}

} // namespace

// The groups appear top to bottom in the order they are added here.
GtkWidget* build_settings_page(const AppStatePtr& state) {
    GtkWidget* page = adw_preferences_page_new();
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(playback_group(state)));
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(recording_group(state)));
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(wall_group(state)));
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(events_group(state)));
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(changelog_group()));
    return page;
}

void apply_recordings_folder(const AppStatePtr& state, GtkWidget* row, GFile* folder) {
    // g_file_get_path yields null for a folder with no local path, such as a remote location. In
    // that case nothing is stored and the row is left unchanged.
    GCharPtr path(g_file_get_path(folder));
    if (!path) return;
    (void)state->settings.set_text(settings_key::recordings_dir, path.get());
    // Row may be null when the caller has no widget, for example after the page was destroyed. The
    // subtitle is updated even if the write above did not succeed.
    if (row) adw_action_row_set_subtitle(ADW_ACTION_ROW(row), path.get());
}

} // namespace ostrivo::app
