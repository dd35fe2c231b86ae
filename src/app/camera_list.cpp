/*
 * Builds the sidebar's camera rows from the store and runs one dialog for both adding and editing
 * a camera. rebuild_camera_list keeps row_ids in step with the rows, index for index, and
 * select_camera_row uses that list to find the row of selected_camera. Confirming the dialog reads
 * and checks its rows, upserts into the store, then calls commit_store, which saves and refreshes
 * every window. After that, a new camera's page is opened, or an edited camera's pages are
 * reopened or only retitled. Each row's context menu fires the window action win.edit-camera that
 * install_camera_actions adds. Removal goes through a confirmation dialog and then remove_camera.
 */
#include "app/camera_list.h"

#include "app/detail_page.h"
#include "app/event_view.h"

#include "app/signal.h"
#include "base/text.h"

#include <algorithm>
#include <cmath>
#include <format>

namespace ostrivo::app {

namespace {

// on_row_destroy matches this name to tell the menu popover apart from the row's other children.
constexpr const char* kRowMenuName = "camera-row-menu";

// The row's context menu ("Modifica"), on a secondary click or a long press. The popover is made for
// each opening and let go once closed, so that no row keeps a popover child when it is rebuilt.
void open_row_menu(GtkWidget* row, const std::string& camera_id, double x, double y) {
    // A new menu model for each opening. The Ref wrappers hold it and the item only for this call;
    // the popover keeps what it needs.
    auto menu = Ref<GMenu>::adopt(g_menu_new());
    auto item = Ref<GMenuItem>::adopt(g_menu_item_new("Modifica", nullptr));
    // The target is the camera id as a string variant, matching the string parameter type of the
    // edit-camera action. The "win." prefix sends it to the window's action map.
    g_menu_item_set_action_and_target_value(item.get(), "win.edit-camera", g_variant_new_string(camera_id.c_str()));
    g_menu_append_item(menu.get(), item.get());

    GtkWidget* popover = gtk_popover_menu_new_from_model(G_MENU_MODEL(menu.get()));
    gtk_widget_set_name(popover, kRowMenuName);
    gtk_widget_set_parent(popover, row);
    gtk_popover_set_has_arrow(GTK_POPOVER(popover), FALSE);
    // A 1×1 rectangle at the press point, with the coordinates cut to whole pixels, so the
    // arrowless popover opens where the user pressed.
    GdkRectangle at{static_cast<int>(x), static_cast<int>(y), 1, 1};
    gtk_popover_set_pointing_to(GTK_POPOVER(popover), &at);
    // Unparented from an idle: the chosen item's action is looked up through the popover's parents
    // after "closed".
    connect<void(GtkPopover*)>(popover, "closed", [](GtkPopover* closed) {
        // The idle source holds its own reference to the popover, released by g_object_unref, so
        // the widget outlives the "closed" emission until the idle runs.
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            [](gpointer data) -> gboolean {
                auto* widget = static_cast<GtkWidget*>(data);
                // By the time the idle runs, on_row_destroy may already have unparented it.
                // Unparenting twice is avoided.
                if (gtk_widget_get_parent(widget)) gtk_widget_unparent(widget);
                return G_SOURCE_REMOVE;
            },
            g_object_ref(closed), g_object_unref);
    });
    gtk_popover_popup(GTK_POPOVER(popover));
}

// A row rebuilt away while its menu is open takes the popover down with it.
void on_row_destroy(GtkWidget* row) {
    // The next sibling is read before any unparent, since unparenting takes the child out of the
    // sibling chain being walked.
    GtkWidget* child = gtk_widget_get_first_child(row);
    while (child) {
        GtkWidget* next = gtk_widget_get_next_sibling(child);
        // Only popovers carrying kRowMenuName are removed. The row's other children go with the
        // row as usual.
        if (GTK_IS_POPOVER(child) && g_strcmp0(gtk_widget_get_name(child), kRowMenuName) == 0) gtk_widget_unparent(child);
        child = next;
    }
}

// Right click and touch long press open the same menu. Each handler captures camera_id by value,
// so it does not depend on the row's camera after a rebuild.
void add_row_menu(GtkWidget* row, const std::string& camera_id) {
    GtkGesture* secondary = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(secondary), GDK_BUTTON_SECONDARY);
    connect<void(GtkGestureClick*, int, double, double)>(
        secondary, "pressed", [camera_id](GtkGestureClick* gesture, int, double x, double y) {
            // Claiming the sequence keeps other controllers on the row from also acting on this
            // right click.
            gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
            open_row_menu(gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture)), camera_id, x, y);
        });
    gtk_widget_add_controller(row, GTK_EVENT_CONTROLLER(secondary));

    GtkGesture* long_press = gtk_gesture_long_press_new();
    // Touch only: mouse users get the menu from the secondary click, so a held mouse button does
    // not open it too.
    gtk_gesture_single_set_touch_only(GTK_GESTURE_SINGLE(long_press), TRUE);
    connect<void(GtkGestureLongPress*, double, double)>(
        long_press, "pressed", [camera_id](GtkGestureLongPress* gesture, double x, double y) {
            open_row_menu(gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture)), camera_id, x, y);
        });
    gtk_widget_add_controller(row, GTK_EVENT_CONTROLLER(long_press));
    // The destroy handler clears any menu still open when a rebuild removes the row.
    g_signal_connect(row, "destroy", G_CALLBACK(on_row_destroy), nullptr);
}

GtkWidget* camera_row(const Camera& camera) {
    GtkWidget* row = adw_action_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), camera.name.c_str());
    // The subtitle is host and port joined by a colon. For example, host cam1 with port 8000 gives
    // "cam1:8000".
    adw_action_row_set_subtitle(ADW_ACTION_ROW(row), std::format("{}:{}", camera.host, camera.onvif_port).c_str());
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row), TRUE);
    // Names and hosts are shown as typed, not as markup.
    adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), FALSE);

    // The prefix icon and the suffix label both follow the discovered flag, so discovered and
    // manually added cameras can be told apart at a glance.
    GtkWidget* icon =
        gtk_image_new_from_icon_name(camera.discovered ? "network-wireless-symbolic" : "camera-web-symbolic");
    adw_action_row_add_prefix(ADW_ACTION_ROW(row), icon);

    GtkWidget* origin = gtk_label_new(camera.discovered ? tr("rilevata") : tr("manuale"));
    gtk_widget_set_valign(origin, GTK_ALIGN_CENTER);
    gtk_widget_add_css_class(origin, "dimmed");
    gtk_widget_add_css_class(origin, "caption");
    adw_action_row_add_suffix(ADW_ACTION_ROW(row), origin);
    // The motion indicator is added here and starts blank; rebuild_camera_list calls
    // show_camera_motion for each camera after all rows exist.
    add_motion_indicator(row);
    add_row_menu(row, camera.id);
    return row;
}

// Copies the widget's text into a std::string, so it stays valid after the widget changes.
std::string editable_text(GtkWidget* editable) { return gtk_editable_get_text(GTK_EDITABLE(editable)); }

// Turns the spin row's double into a port. NaN gives 0, values are clamped to 0–65535, then
// truncated. For example, 70000 gives 65535, -5 gives 0 and 8080.7 gives 8080.
std::uint16_t port_from_spin(double value) {
    if (std::isnan(value)) return 0;
    return static_cast<std::uint16_t>(std::clamp(value, 0.0, 65535.0));
}

// The add and edit dialogs: the same five rows and checks; `edit_id` tells them apart.
struct CameraDialog {
    // Shared with the window whose button opened the dialog. Toasts and store updates go there.
    AppStatePtr state;
    std::optional<std::string> edit_id; // the camera being edited; empty when adding
    std::optional<std::string> xaddr;   // adding from discovery: the device service address
    // The five rows below are created by present_camera_dialog and stay owned by the dialog
    // window's widget tree.
    GtkWidget* name = nullptr;
    GtkWidget* host = nullptr;
    GtkWidget* port = nullptr;
    GtkWidget* username = nullptr;
    GtkWidget* password = nullptr;
    // Held weakly, so a handler that outlives the window finds nothing to lock and returns.
    WeakRef<GtkWindow> window;
};

// What the dialog's rows hold, checked: nullopt (after the toast) when the host is missing.
struct Entered {
    std::string name;
    std::string host;
    // Already in range, since it comes from port_from_spin.
    std::uint16_t port;
    std::string username;
    std::string password;
};

// The host and user name are trimmed, and an empty host stops everything with a toast. The
// password is kept exactly as typed, because spaces may belong to it.
std::optional<Entered> read_dialog(const CameraDialog& dialog) {
    std::string host(trim(editable_text(dialog.host)));
    if (host.empty()) {
        show_toast(*dialog.state, "Inserisci un host o indirizzo IP");
        return std::nullopt;
    }
    std::string name(trim(editable_text(dialog.name)));
    // A blank name falls back to the host. For example, name "" with host "cam1" stores the name
    // "cam1".
    if (name.empty()) name = host;
    // A port typed but not yet confirmed with Enter counts: the click may come before focus leaves.
    adw_spin_row_update(ADW_SPIN_ROW(dialog.port));
    std::uint16_t port = port_from_spin(adw_spin_row_get_value(ADW_SPIN_ROW(dialog.port)));
    std::string username(trim(editable_text(dialog.username)));
    std::string password = editable_text(dialog.password);
    return Entered{std::move(name), std::move(host), port, std::move(username), std::move(password)};
}

// Adds a new camera from the dialog's rows. It does nothing once the dialog window is gone or the
// host is empty.
void on_add_clicked(const CameraDialog& dialog) {
    auto window = dialog.window.lock();
    if (!window) return;
    AppState& state = *dialog.state;
    auto entered = read_dialog(dialog);
    if (!entered) return;

    Camera camera(std::move(entered->name), std::move(entered->host), entered->port, std::move(entered->username),
                  std::move(entered->password));
    // Only a dialog opened from discovery carries xaddr. That both keeps the device service
    // address and marks the camera as discovered.
    if (dialog.xaddr) {
        camera.xaddr = dialog.xaddr;
        camera.discovered = true;
    }
    // The id is copied before the camera is moved into the store, because the moved-from object
    // can no longer be relied on for it.
    std::string id = camera.id;
    state.store.upsert(std::move(camera));
    // Saves and refreshes the lists of every window, this one included.
    commit_store(state);

    // Switches to the "devices" view only while the main window is still alive, then opens the new
    // camera's page.
    if (state.lock_window()) adw_view_stack_set_visible_child_name(state.view_stack, "devices");
    open_camera_detail(dialog.state, id, false);

    // The dialog closes only after the store is committed, so a failed host check leaves it open
    // for correction.
    gtk_window_close(window.get());
    show_toast(state, "Camera aggiunta");
}

// Host, port, user or password: what reaches the camera.
bool connection_differs(const Camera& a, const Camera& b) {
    return a.host != b.host || a.onvif_port != b.onvif_port || a.username != b.username || a.password != b.password;
}

// The states of every main window whose detail page shows camera `id`.
std::vector<AppStatePtr> states_showing(const AppStatePtr& state, const std::string& id) {
    std::vector<AppStatePtr> showing;
    // The calling window's state comes first. Other windows are added only when they are not this
    // same state, so no window appears twice.
    if (state->selected_camera == id) showing.push_back(state);
    // Walks every window of the same GtkApplication. state_of_window yields null for windows that
    // are not main windows, such as dialogs, and those are skipped.
    if (auto window = state->lock_window())
        if (GtkApplication* application = gtk_window_get_application(GTK_WINDOW(window.get())))
            for (GList* w = gtk_application_get_windows(application); w; w = w->next)
                if (AppStatePtr other = state_of_window(GTK_WINDOW(w->data)); other && other != state && other->selected_camera == id)
                    showing.push_back(std::move(other));
    return showing;
}

// Windows already gone are skipped. Each remaining one rebuilds its page for the camera.
void reopen_camera_pages(const AppStatePtr& state, const std::string& id) {
    for (const auto& s : states_showing(state, id))
        if (s->lock_window()) open_camera_detail(s, id, false);
}

// If the camera left the store meanwhile, no page is retitled.
void retitle_camera_pages(const AppStatePtr& state, const std::string& id) {
    const Camera* camera = state->store.find(id);
    if (!camera) return;
    for (const auto& s : states_showing(state, id))
        if (s->lock_window()) retitle_detail_page(*s, *camera);
}

// Saves an edit over the stored camera with the id in edit_id. The confirm handler calls this only
// when edit_id is set.
void on_save_clicked(const CameraDialog& dialog) {
    auto window = dialog.window.lock();
    if (!window) return;
    AppState& state = *dialog.state;
    auto entered = read_dialog(dialog);
    if (!entered) return;

    const std::string& id = *dialog.edit_id;
    const Camera* current = state.store.find(id);
    if (!current) {
        // Removed (here or in another window) while the dialog was open.
        gtk_window_close(window.get());
        show_toast(state, "La camera non è più nell'elenco");
        return;
    }
    Camera updated = apply_camera_edit(*current, entered->name, entered->host, entered->port, entered->username,
                                       entered->password);
    // current points into the store, so the comparison is made before upsert replaces that record.
    const bool reconnect = connection_differs(*current, updated);
    state.store.upsert(std::move(updated));
    commit_store(state);

    // Pages built from the old connection are built again, in every window that shows this camera
    // (their players stop first); a new name alone only retitles them, so playback and recording go on.
    if (reconnect)
        reopen_camera_pages(dialog.state, id);
    else
        retitle_camera_pages(dialog.state, id);

    gtk_window_close(window.get());
    show_toast(state, "Camera modificata");
}

struct DialogSetup {
    const char* title;   // window and header title
    const char* confirm; // the highlighted button
    std::string name;
    std::string host;
    // present_camera_dialog turns 0 into 80, because the port row's range starts at 1.
    std::uint16_t port; // 0: 80
    std::string username;
    std::string password;
};

// Builds the rows, header and window, then wires the buttons. The confirm handler picks save or
// add by edit_id. Nothing is shown when the main window is gone.
void present_camera_dialog(const std::shared_ptr<CameraDialog>& dialog, const DialogSetup& setup) {
    auto main_window = dialog->state->lock_window();
    if (!main_window) return;

    dialog->name = adw_entry_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(dialog->name), "Nome");
    gtk_editable_set_text(GTK_EDITABLE(dialog->name), setup.name.c_str());
    dialog->host = adw_entry_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(dialog->host), "Host / IP");
    gtk_editable_set_text(GTK_EDITABLE(dialog->host), setup.host.c_str());
    // The range is 1–65535 with step 1, so the row itself never holds 0 or a fraction unless the
    // value is set from outside that range.
    dialog->port = adw_spin_row_new_with_range(1, 65535, 1);
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(dialog->port), "Porta ONVIF");
    adw_spin_row_set_value(ADW_SPIN_ROW(dialog->port), setup.port == 0 ? 80 : setup.port);
    dialog->username = adw_entry_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(dialog->username), "Username");
    gtk_editable_set_text(GTK_EDITABLE(dialog->username), setup.username.c_str());
    dialog->password = adw_password_entry_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(dialog->password), "Password");
    gtk_editable_set_text(GTK_EDITABLE(dialog->password), setup.password.c_str());

    GtkWidget* group = adw_preferences_group_new();
    // Rows are added in this order, which is the order the user sees.
    for (GtkWidget* row : {dialog->name, dialog->host, dialog->port, dialog->username, dialog->password})
        adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), row);
    GtkWidget* page = adw_preferences_page_new();
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(group));

    GtkWidget* cancel = gtk_button_new_with_label("Annulla");
    GtkWidget* confirm = gtk_button_new_with_label(setup.confirm);
    gtk_widget_add_css_class(confirm, "suggested-action");
    GtkWidget* header = adw_header_bar_new();
    // Without title buttons, only Annulla, Escape or the confirm button leave the dialog.
    adw_header_bar_set_show_start_title_buttons(ADW_HEADER_BAR(header), FALSE);
    adw_header_bar_set_show_end_title_buttons(ADW_HEADER_BAR(header), FALSE);
    adw_header_bar_set_title_widget(ADW_HEADER_BAR(header), adw_window_title_new(setup.title, ""));
    adw_header_bar_pack_start(ADW_HEADER_BAR(header), cancel);
    adw_header_bar_pack_end(ADW_HEADER_BAR(header), confirm);

    GtkWidget* toolbar = adw_toolbar_view_new();
    adw_toolbar_view_add_top_bar(ADW_TOOLBAR_VIEW(toolbar), header);
    adw_toolbar_view_set_content(ADW_TOOLBAR_VIEW(toolbar), page);

    GtkWidget* window = adw_window_new();
    gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(main_window.get()));
    gtk_window_set_modal(GTK_WINDOW(window), TRUE);
    gtk_window_set_title(GTK_WINDOW(window), setup.title);
    // A fixed width of 440; -1 leaves the height to the content.
    gtk_window_set_default_size(GTK_WINDOW(window), 440, -1);
    adw_window_set_content(ADW_WINDOW(window), toolbar);
    dialog->window = WeakRef<GtkWindow>(GTK_WINDOW(window));
    // Escape cancels, as in any dialog.
    GtkEventController* keys = gtk_shortcut_controller_new();
    gtk_shortcut_controller_add_shortcut(
        GTK_SHORTCUT_CONTROLLER(keys),
        gtk_shortcut_new(gtk_keyval_trigger_new(GDK_KEY_Escape, GdkModifierType(0)), gtk_named_action_new("window.close")));
    gtk_widget_add_controller(window, keys);
    // Enter in any text row confirms, as the highlighted button promises.
    gtk_window_set_default_widget(GTK_WINDOW(window), confirm);
    // The port row is left out: it is a spin row, not an entry row, and it has no
    // activates-default setting here.
    for (GtkWidget* row : {dialog->name, dialog->host, dialog->username, dialog->password})
        adw_entry_row_set_activates_default(ADW_ENTRY_ROW(row), TRUE);

    // Cancel captures only the weak window reference and closes the window if it still exists.
    connect<void(GtkButton*)>(cancel, "clicked", [window = dialog->window](GtkButton*) {
        if (auto w = window.lock()) gtk_window_close(w.get());
    });
    // Confirm captures the shared_ptr, which keeps the CameraDialog and its widget pointers alive
    // for as long as the button's handler exists.
    connect<void(GtkButton*)>(confirm, "clicked", [dialog](GtkButton*) {
        if (dialog->edit_id)
            on_save_clicked(*dialog);
        else
            on_add_clicked(*dialog);
    });
    gtk_window_present(GTK_WINDOW(window));
}

// The order matters: the record leaves the store, the player stops, the selection clears, and the
// placeholder is shown before commit_store refreshes the lists.
void remove_camera(const AppStatePtr& state, const std::string& id) {
    state->store.remove(id);
    stop_detail_player(*state);
    state->selected_camera.reset();
    // The placeholder is set only while this window still exists.
    if (state->lock_window()) adw_bin_set_child(state->detail_bin, new_detail_placeholder());
    // Saves and refreshes the lists of every window; another window showing this camera closes its page.
    commit_store(*state);
    show_toast(*state, "Camera rimossa");
}

} // namespace

// Copies the discovered fields. A port of 0 means none was found, and the dialog then proposes 80.
AddCameraPrefill AddCameraPrefill::from_discovered(const onvif::DiscoveredDevice& device) {
    return {.name = device.name, .host = device.host, .xaddr = device.xaddr, .port = device.port};
}

// row_ids is cleared even when the window is gone, so a stale list never maps indices to old rows.
void rebuild_camera_list(AppState& state) {
    state.row_ids.clear();
    if (!state.lock_window()) return;
    gtk_list_box_remove_all(state.camera_list);
    for (const Camera& camera : state.store.cameras) {
        gtk_list_box_append(state.camera_list, camera_row(camera));
        // row_ids[i] is the id of row i. select_camera_row relies on this pairing.
        state.row_ids.push_back(camera.id);
    }
    // The "empty" child is shown when the store holds no camera, otherwise "list".
    gtk_stack_set_visible_child_name(state.list_stack, state.store.cameras.empty() ? "empty" : "list");
    // The rows are new, so each camera's current motion state is applied again.
    for (const Camera& camera : state.store.cameras) show_camera_motion(state, camera.id);
    select_camera_row(state);
}

// Selects the row at the same index as selected_camera in row_ids, or clears the selection when
// the id is not listed or none is selected.
void select_camera_row(AppState& state) {
    if (!state.lock_window()) return;
    GtkListBoxRow* row = nullptr;
    if (state.selected_camera) {
        // For example, with row_ids ["a","b","c"] and "b" selected, the iterator is at offset 1,
        // so row 1 is selected.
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
    // Without a prefill, every field starts empty and the port is 0, which the dialog shows as 80.
    AddCameraPrefill initial = prefill.value_or(AddCameraPrefill{});
    auto dialog = std::make_shared<CameraDialog>();
    dialog->state = state;
    dialog->xaddr = initial.xaddr;
    // Credentials always start empty, since discovery provides none.
    present_camera_dialog(dialog, {.title = "Aggiungi camera",
                                   .confirm = "Aggiungi",
                                   .name = initial.name,
                                   .host = initial.host,
                                   .port = initial.port,
                                   .username = {},
                                   .password = {}});
}

// Adds the action that the row menus target to this window. Nothing is added when the window is
// gone.
void install_camera_actions(const AppStatePtr& state) {
    auto window = state->lock_window();
    if (!window) return;
    auto edit = Ref<GSimpleAction>::adopt(g_simple_action_new("edit-camera", G_VARIANT_TYPE_STRING));
    // The window owns the action and the action this handler: hold the state weakly.
    connect<void(GSimpleAction*, GVariant*)>(edit.get(), "activate",
                                             [weak = std::weak_ptr<AppState>(state)](GSimpleAction*, GVariant* id) {
                                                 // Both a live state and a parameter are required;
                                                 // otherwise the activation is ignored.
                                                 if (auto s = weak.lock(); s && id)
                                                     show_edit_camera_dialog(s, g_variant_get_string(id, nullptr));
                                             });
    g_action_map_add_action(G_ACTION_MAP(window.get()), G_ACTION(edit.get()));
}

void show_edit_camera_dialog(const AppStatePtr& state, const std::string& camera_id) {
    const Camera* camera = state->store.find(camera_id);
    if (!camera) return;
    auto dialog = std::make_shared<CameraDialog>();
    dialog->state = state;
    dialog->edit_id = camera_id;
    present_camera_dialog(dialog, {.title = "Modifica camera",
                                   .confirm = "Salva",
                                   .name = camera->name,
                                   .host = camera->host,
                                   // A stored port 0 cannot be shown by the 1-65535 row: it shows 80.
                                   .port = camera->onvif_port,
                                   .username = camera->username,
                                   .password = camera->password});
}

// Starts from a full copy, so every field not overwritten below is kept as it was.
Camera apply_camera_edit(const Camera& current, std::string name, std::string host, std::uint16_t port,
                         std::string username, std::string password) {
    Camera updated = current;
    updated.name = std::move(name);
    updated.host = std::move(host);
    updated.onvif_port = port;
    updated.username = std::move(username);
    updated.password = std::move(password);
    // Compared against the unchanged record, so a rename alone keeps xaddr and rtsp_uri.
    if (connection_differs(current, updated)) {
        // Whatever was learnt through the old connection may no longer hold: the stream is resolved
        // again, and the device is reached at host and port until discovery says otherwise.
        updated.xaddr.reset();
        updated.rtsp_uri.reset();
    }
    return updated;
}

// Nothing happens without a selected camera or a live main window.
void confirm_remove_camera(const AppStatePtr& state) {
    if (!state->selected_camera) return;
    // The id is copied now, so the removal acts on this camera even if the selection changes while
    // the dialog is open.
    std::string id = *state->selected_camera;
    auto main_window = state->lock_window();
    if (!main_window) return;
    const Camera* camera = state->store.find(id);
    // A camera already gone leaves the name empty; the message still shows, with empty quotes.
    std::string name = camera ? camera->name : std::string();

    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* dialog =
        adw_message_dialog_new(GTK_WINDOW(main_window.get()), "Rimuovere la camera?",
                               std::format("«{}» verrà eliminata dall'elenco.", name).c_str());
    AdwMessageDialog* message = ADW_MESSAGE_DIALOG(dialog);
    adw_message_dialog_add_responses(message, "cancel", "Annulla", "delete", "Rimuovi", nullptr);
    adw_message_dialog_set_response_appearance(message, "delete", ADW_RESPONSE_DESTRUCTIVE);
    // Cancel is the default response, so pressing Enter does not remove the camera.
    adw_message_dialog_set_default_response(message, "cancel");
    // Closing the dialog, for example with Escape, counts as cancel.
    adw_message_dialog_set_close_response(message, "cancel");
    G_GNUC_END_IGNORE_DEPRECATIONS

    connect<void(AdwMessageDialog*, const char*)>(dialog, "response",
                                                  [state, id](AdwMessageDialog*, const char* response) {
                                                      // Only the "delete" response removes the camera. A
                                                      // null or any other response does nothing.
                                                      if (response && std::string_view(response) == "delete")
                                                          remove_camera(state, id);
                                                  });
    gtk_window_present(GTK_WINDOW(dialog));
}

} // namespace ostrivo::app
