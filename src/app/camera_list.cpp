#include "app/camera_list.h"

#include "app/signal.h"
#include "base/text.h"

#include <algorithm>
#include <cmath>
#include <format>

namespace ostrivo::app {

namespace {

GtkWidget* camera_row(const Camera& camera) {
    GtkWidget* row = adw_action_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), camera.name.c_str());
    adw_action_row_set_subtitle(ADW_ACTION_ROW(row), std::format("{}:{}", camera.host, camera.onvif_port).c_str());
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row), TRUE);
    // Names and hosts are shown as typed, not as markup.
    adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), FALSE);

    GtkWidget* icon =
        gtk_image_new_from_icon_name(camera.discovered ? "network-wireless-symbolic" : "camera-web-symbolic");
    adw_action_row_add_prefix(ADW_ACTION_ROW(row), icon);

    GtkWidget* origin = gtk_label_new(camera.discovered ? tr("rilevata") : tr("manuale"));
    gtk_widget_set_valign(origin, GTK_ALIGN_CENTER);
    gtk_widget_add_css_class(origin, "dimmed");
    gtk_widget_add_css_class(origin, "caption");
    adw_action_row_add_suffix(ADW_ACTION_ROW(row), origin);
    return row;
}

std::string editable_text(GtkWidget* editable) { return gtk_editable_get_text(GTK_EDITABLE(editable)); }

std::uint16_t port_from_spin(double value) {
    if (std::isnan(value)) return 0;
    return static_cast<std::uint16_t>(std::clamp(value, 0.0, 65535.0));
}

struct AddDialog {
    AppStatePtr state;
    std::optional<std::string> xaddr;
    GtkWidget* name = nullptr;
    GtkWidget* host = nullptr;
    GtkWidget* port = nullptr;
    GtkWidget* username = nullptr;
    GtkWidget* password = nullptr;
    WeakRef<GtkWindow> window;
};

void on_add_clicked(const AddDialog& dialog) {
    auto window = dialog.window.lock();
    if (!window) return;
    AppState& state = *dialog.state;

    std::string host(trim(editable_text(dialog.host)));
    if (host.empty()) {
        show_toast(state, "Inserisci un host o indirizzo IP");
        return;
    }
    std::string name(trim(editable_text(dialog.name)));
    if (name.empty()) name = host;
    // A port typed but not yet confirmed with Enter counts: the click may come before focus leaves.
    adw_spin_row_update(ADW_SPIN_ROW(dialog.port));
    std::uint16_t port = port_from_spin(adw_spin_row_get_value(ADW_SPIN_ROW(dialog.port)));
    std::string username(trim(editable_text(dialog.username)));
    std::string password = editable_text(dialog.password);

    Camera camera(std::move(name), std::move(host), port, std::move(username), std::move(password));
    if (dialog.xaddr) {
        camera.xaddr = dialog.xaddr;
        camera.discovered = true;
    }
    std::string id = camera.id;
    state.store.upsert(std::move(camera));
    // Saves and refreshes the lists of every window, this one included.
    commit_store(state);

    if (state.lock_window()) adw_view_stack_set_visible_child_name(state.view_stack, "devices");
    open_camera_detail(dialog.state, id, false);

    gtk_window_close(window.get());
    show_toast(state, "Camera aggiunta");
}

void remove_camera(const AppStatePtr& state, const std::string& id) {
    state->store.remove(id);
    stop_detail_player(*state);
    state->selected_camera.reset();
    if (state->lock_window()) adw_bin_set_child(state->detail_bin, new_detail_placeholder());
    // Saves and refreshes the lists of every window; another window showing this camera closes its page.
    commit_store(*state);
    show_toast(*state, "Camera rimossa");
}

} // namespace

AddCameraPrefill AddCameraPrefill::from_discovered(const onvif::DiscoveredDevice& device) {
    return {.name = device.name, .host = device.host, .xaddr = device.xaddr, .port = device.port};
}

void rebuild_camera_list(AppState& state) {
    state.row_ids.clear();
    if (!state.lock_window()) return;
    gtk_list_box_remove_all(state.camera_list);
    for (const Camera& camera : state.store.cameras) {
        gtk_list_box_append(state.camera_list, camera_row(camera));
        state.row_ids.push_back(camera.id);
    }
    gtk_stack_set_visible_child_name(state.list_stack, state.store.cameras.empty() ? "empty" : "list");
    select_camera_row(state);
}

void select_camera_row(AppState& state) {
    if (!state.lock_window()) return;
    GtkListBoxRow* row = nullptr;
    if (state.selected_camera) {
        auto it = std::ranges::find(state.row_ids, *state.selected_camera);
        if (it != state.row_ids.end())
            row = gtk_list_box_get_row_at_index(state.camera_list, static_cast<int>(it - state.row_ids.begin()));
    }
    if (row)
        gtk_list_box_select_row(state.camera_list, row);
    else
        gtk_list_box_unselect_all(state.camera_list);
}

void show_add_camera_dialog(const AppStatePtr& state, const std::optional<AddCameraPrefill>& prefill) {
    auto main_window = state->lock_window();
    if (!main_window) return;
    AddCameraPrefill initial = prefill.value_or(AddCameraPrefill{});

    auto dialog = std::make_shared<AddDialog>();
    dialog->state = state;
    dialog->xaddr = initial.xaddr;

    dialog->name = adw_entry_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(dialog->name), "Nome");
    gtk_editable_set_text(GTK_EDITABLE(dialog->name), initial.name.c_str());
    dialog->host = adw_entry_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(dialog->host), "Host / IP");
    gtk_editable_set_text(GTK_EDITABLE(dialog->host), initial.host.c_str());
    dialog->port = adw_spin_row_new_with_range(1, 65535, 1);
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(dialog->port), "Porta ONVIF");
    adw_spin_row_set_value(ADW_SPIN_ROW(dialog->port), initial.port == 0 ? 80 : initial.port);
    dialog->username = adw_entry_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(dialog->username), "Username");
    dialog->password = adw_password_entry_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(dialog->password), "Password");

    GtkWidget* group = adw_preferences_group_new();
    for (GtkWidget* row : {dialog->name, dialog->host, dialog->port, dialog->username, dialog->password})
        adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), row);
    GtkWidget* page = adw_preferences_page_new();
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(group));

    GtkWidget* cancel = gtk_button_new_with_label("Annulla");
    GtkWidget* add = gtk_button_new_with_label("Aggiungi");
    gtk_widget_add_css_class(add, "suggested-action");
    GtkWidget* header = adw_header_bar_new();
    adw_header_bar_set_show_start_title_buttons(ADW_HEADER_BAR(header), FALSE);
    adw_header_bar_set_show_end_title_buttons(ADW_HEADER_BAR(header), FALSE);
    adw_header_bar_set_title_widget(ADW_HEADER_BAR(header), adw_window_title_new("Aggiungi camera", ""));
    adw_header_bar_pack_start(ADW_HEADER_BAR(header), cancel);
    adw_header_bar_pack_end(ADW_HEADER_BAR(header), add);

    GtkWidget* toolbar = adw_toolbar_view_new();
    adw_toolbar_view_add_top_bar(ADW_TOOLBAR_VIEW(toolbar), header);
    adw_toolbar_view_set_content(ADW_TOOLBAR_VIEW(toolbar), page);

    GtkWidget* window = adw_window_new();
    gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(main_window.get()));
    gtk_window_set_modal(GTK_WINDOW(window), TRUE);
    gtk_window_set_title(GTK_WINDOW(window), "Aggiungi camera");
    gtk_window_set_default_size(GTK_WINDOW(window), 440, -1);
    adw_window_set_content(ADW_WINDOW(window), toolbar);
    dialog->window = WeakRef<GtkWindow>(GTK_WINDOW(window));
    // Escape cancels, as in any dialog.
    GtkEventController* keys = gtk_shortcut_controller_new();
    gtk_shortcut_controller_add_shortcut(
        GTK_SHORTCUT_CONTROLLER(keys),
        gtk_shortcut_new(gtk_keyval_trigger_new(GDK_KEY_Escape, GdkModifierType(0)), gtk_named_action_new("window.close")));
    gtk_widget_add_controller(window, keys);
    // Enter in any text row adds, as the highlighted button promises.
    gtk_window_set_default_widget(GTK_WINDOW(window), add);
    for (GtkWidget* row : {dialog->name, dialog->host, dialog->username, dialog->password})
        adw_entry_row_set_activates_default(ADW_ENTRY_ROW(row), TRUE);

    connect<void(GtkButton*)>(cancel, "clicked", [window = dialog->window](GtkButton*) {
        if (auto w = window.lock()) gtk_window_close(w.get());
    });
    connect<void(GtkButton*)>(add, "clicked", [dialog](GtkButton*) { on_add_clicked(*dialog); });
    gtk_window_present(GTK_WINDOW(window));
}

void confirm_remove_camera(const AppStatePtr& state) {
    if (!state->selected_camera) return;
    std::string id = *state->selected_camera;
    auto main_window = state->lock_window();
    if (!main_window) return;
    const Camera* camera = state->store.find(id);
    std::string name = camera ? camera->name : std::string();

    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* dialog =
        adw_message_dialog_new(GTK_WINDOW(main_window.get()), "Rimuovere la camera?",
                               std::format("«{}» verrà eliminata dall'elenco.", name).c_str());
    AdwMessageDialog* message = ADW_MESSAGE_DIALOG(dialog);
    adw_message_dialog_add_responses(message, "cancel", "Annulla", "delete", "Rimuovi", nullptr);
    adw_message_dialog_set_response_appearance(message, "delete", ADW_RESPONSE_DESTRUCTIVE);
    adw_message_dialog_set_default_response(message, "cancel");
    adw_message_dialog_set_close_response(message, "cancel");
    G_GNUC_END_IGNORE_DEPRECATIONS

    connect<void(AdwMessageDialog*, const char*)>(dialog, "response",
                                                  [state, id](AdwMessageDialog*, const char* response) {
                                                      if (response && std::string_view(response) == "delete")
                                                          remove_camera(state, id);
                                                  });
    gtk_window_present(GTK_WINDOW(dialog));
}

} // namespace ostrivo::app
