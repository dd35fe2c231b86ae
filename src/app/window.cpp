/*
 * Builds a main window and the AppState that ties its widgets, its settings and the shared camera
 * list together. It also holds the helpers other code reaches through that state: toasts, store
 * commits, the detail player, request keys. build_main_window assembles the widgets from the
 * inside out, then creates the state, links it weakly to the window and binds geometry to the
 * settings. It then connects handlers that each hold the state strongly, and only after that fills
 * the list, applies the environment overrides and presents the window. Changing the view stack's
 * page starts or stops the wall, and commits from any window reach this one through
 * on_store_changed.
 */
#include "app/window.h"

#include "app/camera_list.h"
#include "app/detail_page.h"
#include "app/detail_page_parts.h"
#include "app/discovery_chooser.h"
#include "app/event_hub.h"
#include "app/event_view.h"
#include "app/settings_page.h"
#include "app/signal.h"
#include "app/wall.h"
#include "base/log.h"
#include "onvif/device.h"
#include "onvif/session.h"

#include <libintl.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <format>
#include <utility>

namespace ostrivo::app {

namespace {

// The window's first size. The geometry bindings in step 6 can replace it with the stored one.
constexpr int kDefaultWidth = 1150;
constexpr int kDefaultHeight = 760;
// The window's own (weak) link to its state.
constexpr const char* kStateKey = "ostrivo-app-state";

std::shared_ptr<spdlog::logger> logger() {
    static auto l = log::get("ostrivo::app");
    return l;
}

// The add button is handed out through add_button rather than connected here, because the state it
// needs does not exist yet; step 8 connects it.
GtkWidget* build_empty_list_page(GtkWidget** add_button) {
    GtkWidget* status = adw_status_page_new();
    adw_status_page_set_icon_name(ADW_STATUS_PAGE(status), "camera-web-symbolic");
    adw_status_page_set_title(ADW_STATUS_PAGE(status), tr("Nessuna camera"));
    adw_status_page_set_description(ADW_STATUS_PAGE(status),
                                    tr("Aggiungi una camera ONVIF o avvia la ricerca sulla rete."));
    GtkWidget* button = gtk_button_new_with_label(tr("Aggiungi camera"));
    gtk_widget_set_halign(button, GTK_ALIGN_CENTER);
    gtk_widget_add_css_class(button, "pill");
    gtk_widget_add_css_class(button, "suggested-action");
    adw_status_page_set_child(ADW_STATUS_PAGE(status), button);
    *add_button = button;
    return status;
}

// A null tooltip leaves the button without one.
GtkWidget* icon_button(const char* icon, const char* tooltip) {
    GtkWidget* button = gtk_button_new_from_icon_name(icon);
    if (tooltip) gtk_widget_set_tooltip_text(button, tooltip);
    return button;
}

// Step 11: the page to show first.
void apply_tab_override(AppState& state) {
    // An unset or non-UTF-8 value is ignored. A name that no page of the stack carries also
    // changes nothing, so the devices page stays.
    const char* value = g_getenv("OSTRIVO_TAB");
    if (!value || !g_utf8_validate(value, -1, nullptr)) return;
    logger()->info("OSTRIVO_TAB override -> {}", value);
    if (adw_view_stack_get_child_by_name(state.view_stack, value))
        adw_view_stack_set_visible_child_name(state.view_stack, value);
}

// Step 12: open a camera by position, playing.
void apply_autoplay_override(const AppStatePtr& state) {
    const char* value = g_getenv("OSTRIVO_AUTOPLAY");
    if (!value) return;
    // Only an in-range index opens a camera: with two stored cameras, "1" opens the second one and
    // "2" is ignored.
    auto index = parse_autoplay_index(value);
    if (!index || *index >= state->store.cameras.size()) return;
    std::string id = state->store.cameras[*index].id;
    open_camera_detail(state, id, true);
}

// OSTRIVO_AUTODISCOVER: one search at start, as the refresh button does (the demo's tour uses it).
void apply_autodiscover_override(const AppStatePtr& state) {
    const char* value = g_getenv("OSTRIVO_AUTODISCOVER");
    // Only the variable's presence as valid UTF-8 counts; its value is not read further.
    if (!value || !g_utf8_validate(value, -1, nullptr)) return;
    logger()->info("OSTRIVO_AUTODISCOVER: searching the network at start");
    start_discovery(state);
}

void on_view_stack_page_changed(const AppStatePtr& state) {
    // A null name counts as neither page: the detail player holds its retries and the wall stops.
    const char* visible = adw_view_stack_get_visible_child_name(state->view_stack);
    // The detail page tries to get a lost stream back only while it is shown.
    if (state->detail_player) state->detail_player->hold_retries(!visible || std::strcmp(visible, "devices") != 0);
    // Every switch to the wall rebuilds its current page from scratch; leaving it stops and
    // releases the wall players.
    if (visible && std::strcmp(visible, "wall") == 0)
        wall_play_all(state);
    else
        wall_stop_all(state);
}

// Another window (or this one) changed the shared list: show it. A detail page whose camera is gone
// is closed as if it had been removed here.
void on_store_changed(const AppStatePtr& state) {
    if (!state->lock_window()) return;
    // The open camera is looked up in the changed list. If it is gone, the player is stopped and
    // the selection cleared before the placeholder replaces the page.
    if (state->selected_camera && !state->store.find(*state->selected_camera)) {
        stop_detail_player(*state);
        state->selected_camera.reset();
        adw_bin_set_child(state->detail_bin, new_detail_placeholder());
    }
    // Events follow the list: a new camera is subscribed, a removed one unsubscribed.
    if (state->events) state->events->follow(state->store.cameras);
    // The rows are new; the open camera's row stays selected.
    rebuild_camera_list(*state);
}

// A single entry bound to the app.about action that build_main_window registers; the caller adopts
// the returned reference.
GMenuModel* build_main_menu() {
    GMenu* menu = g_menu_new();
    g_menu_append(menu, tr("Informazioni su Ostrivo"), "app.about");
    return G_MENU_MODEL(menu);
}

} // namespace

// Null for a null window, a window without the key, or one whose state is already freed. The key
// holds only a weak pointer, so a window never keeps its state alive.
AppStatePtr state_of_window(GtkWindow* window) {
    if (!window) return nullptr;
    auto* weak = static_cast<std::weak_ptr<AppState>*>(g_object_get_data(G_OBJECT(window), kStateKey));
    return weak ? weak->lock() : nullptr;
}

// Looks the text up in the ostrivo gettext domain; without a translation dgettext returns the
// given pointer unchanged.
const char* tr(const char* text) { return dgettext("ostrivo", text); }

// Accepts one optional leading plus, then decimal digits only. "+3" gives 3, while "-1", " 3",
// "3a", "++3", "" and values too large for 64 bits give nothing.
std::optional<std::size_t> parse_autoplay_index(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    // Only reachable where size_t is narrower than 64 bits.
    if (value > SIZE_MAX) return std::nullopt;
    return static_cast<std::size_t>(value);
}

// Returns whether the file was saved. On failure the change still stands in memory and every
// window was already notified by commit(); only this window shows the toast.
bool commit_store(AppState& state) {
    auto saved = state.shared_store->commit();
    if (saved) return true;
    logger()->warn("cannot save the camera list: {}", saved.error().message);
    show_toast(state, std::format("Impossibile salvare l'elenco camere: {}", saved.error().message));
    return false;
}

// The text is kept in recent_toasts, trimmed to the newest kRecentToasts, even when the window is
// gone. Nothing is shown then, and the result is null.
AdwToast* show_toast(AppState& state, const std::string& text) {
    logger()->debug("toast: {}", text);
    state.recent_toasts.push_back(text);
    while (state.recent_toasts.size() > AppState::kRecentToasts) state.recent_toasts.pop_front();
    if (!state.lock_window()) return nullptr;
    AdwToast* toast = adw_toast_new(text.c_str());
    // Toasts quote names, paths and camera errors: plain text, never markup.
    adw_toast_set_use_markup(toast, FALSE);
    adw_toast_overlay_add_toast(state.toasts, toast);
    return toast;
}

// A new widget on every call: each caller hands it to the detail bin, which replaces whatever the
// bin held.
GtkWidget* new_detail_placeholder() {
    GtkWidget* placeholder = adw_status_page_new();
    adw_status_page_set_icon_name(ADW_STATUS_PAGE(placeholder), "video-display-symbolic");
    adw_status_page_set_title(ADW_STATUS_PAGE(placeholder), tr("Nessuna camera selezionata"));
    adw_status_page_set_description(ADW_STATUS_PAGE(placeholder),
                                    tr("Seleziona una camera dall'elenco per vederne il dettaglio."));
    return placeholder;
}

void stop_detail_player(AppState& state) {
    // Out of the cell first, so that nothing reaches it through the state while it stops.
    auto player = std::exchange(state.detail_player, nullptr);
    if (!player) return;
    // The state is captured weakly, so a stop that completes after the state is freed announces
    // nothing. Only a stop that returns a recording announces its path and whether it completed.
    player->stop([weak = state.weak_from_this()](std::optional<Player::StoppedRecording> recording) {
        if (auto alive = weak.lock(); recording && alive)
            announce_recording_end(alive, recording->path, recording->complete);
    });
}

// The wall list is emptied before its players stop. The players are released when the local copy
// goes out of scope, and the grid is left as it is.
void stop_all_players(AppState& state) {
    stop_detail_player(state);
    auto players = std::exchange(state.wall_players, {});
    for (auto& player : players) player->stop();
}

// The previous player is stopped and the id selected even when the camera is not in the store; the
// detail bin then keeps what it showed.
void open_camera_detail(const AppStatePtr& state, std::string_view camera_id, bool autoplay) {
    stop_detail_player(*state);
    state->selected_camera = std::string(camera_id);
    select_camera_row(*state);
    const Camera* camera = state->store.find(camera_id);
    if (!camera) return;
    logger()->debug("opening camera {} (autoplay {})", camera->name, autoplay);
    adw_bin_set_child(state->detail_bin, build_detail_page(state, *camera, autoplay));
}

// Cameras are compared by this address for cached wall streams and request keys, so editing xaddr,
// host or port makes them a different device.
std::string device_url_of(const Camera& camera) {
    return onvif::device_service_url(camera.xaddr, camera.host, camera.onvif_port);
}

// Joins the three parts with the 0x1F separator. Requests of the same kind to the same device with
// the same credentials share one key, and changed credentials give a new one.
std::string camera_request_key(std::string_view kind, std::string_view device_url, std::string_view user,
                               std::string_view password) {
    return std::format("{}\x1f{}\x1f{}", kind, device_url, onvif::credentials_fingerprint(user, password));
}

// Returns the state. The window holds it only weakly, while every handler connected below holds a
// strong copy for as long as its widget can emit.
AppStatePtr build_main_window(AdwApplication* application) {
    // 1. The devices page: sidebar, content pane, split view.
    GtkWidget* camera_list = gtk_list_box_new();
    gtk_widget_add_css_class(camera_list, "navigation-sidebar");
    gtk_list_box_set_selection_mode(GTK_LIST_BOX(camera_list), GTK_SELECTION_SINGLE);
    GtkWidget* list_scroller = gtk_scrolled_window_new();
    gtk_widget_set_vexpand(list_scroller, TRUE);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(list_scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(list_scroller), camera_list);

    // Filled in by build_empty_list_page and connected in step 8.
    GtkWidget* empty_add_button = nullptr;
    GtkWidget* empty_page = build_empty_list_page(&empty_add_button);

    GtkWidget* list_stack = gtk_stack_new();
    gtk_stack_add_named(GTK_STACK(list_stack), empty_page, "empty");
    gtk_stack_add_named(GTK_STACK(list_stack), list_scroller, "list");

    GtkWidget* detail_bin = adw_bin_new();
    adw_bin_set_child(ADW_BIN(detail_bin), new_detail_placeholder());

    AdwNavigationPage* sidebar = adw_navigation_page_new(list_stack, tr("Camere"));
    AdwNavigationPage* content = adw_navigation_page_new(detail_bin, tr("Dettaglio"));
    GtkWidget* split = adw_navigation_split_view_new();
    adw_navigation_split_view_set_min_sidebar_width(ADW_NAVIGATION_SPLIT_VIEW(split), 280);
    adw_navigation_split_view_set_max_sidebar_width(ADW_NAVIGATION_SPLIT_VIEW(split), 360);
    adw_navigation_split_view_set_sidebar(ADW_NAVIGATION_SPLIT_VIEW(split), sidebar);
    adw_navigation_split_view_set_content(ADW_NAVIGATION_SPLIT_VIEW(split), content);

    // 2. The wall: grid and pager (hidden until there is more than one page).
    GtkWidget* wall_grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(wall_grid), 8);
    gtk_grid_set_column_spacing(GTK_GRID(wall_grid), 8);
    gtk_grid_set_row_homogeneous(GTK_GRID(wall_grid), TRUE);
    gtk_grid_set_column_homogeneous(GTK_GRID(wall_grid), TRUE);
    gtk_widget_set_hexpand(wall_grid, TRUE);
    gtk_widget_set_vexpand(wall_grid, TRUE);
    gtk_widget_set_margin_top(wall_grid, 12);
    gtk_widget_set_margin_bottom(wall_grid, 12);
    gtk_widget_set_margin_start(wall_grid, 12);
    gtk_widget_set_margin_end(wall_grid, 12);

    GtkWidget* wall_prev = gtk_button_new_from_icon_name("go-previous-symbolic");
    gtk_widget_add_css_class(wall_prev, "flat");
    GtkWidget* wall_page_label = gtk_label_new("1 / 1");
    gtk_widget_add_css_class(wall_page_label, "dimmed");
    GtkWidget* wall_next = gtk_button_new_from_icon_name("go-next-symbolic");
    gtk_widget_add_css_class(wall_next, "flat");
    // Icon-only buttons still need a name for screen readers.
    gtk_accessible_update_property(GTK_ACCESSIBLE(wall_prev), GTK_ACCESSIBLE_PROPERTY_LABEL, "Pagina precedente", -1);
    gtk_accessible_update_property(GTK_ACCESSIBLE(wall_next), GTK_ACCESSIBLE_PROPERTY_LABEL, "Pagina successiva", -1);
    GtkWidget* wall_pager = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_widget_set_halign(wall_pager, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_bottom(wall_pager, 8);
    gtk_widget_set_visible(wall_pager, FALSE);
    gtk_box_append(GTK_BOX(wall_pager), wall_prev);
    gtk_box_append(GTK_BOX(wall_pager), wall_page_label);
    gtk_box_append(GTK_BOX(wall_pager), wall_next);

    GtkWidget* wall_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(wall_box), wall_grid);
    gtk_box_append(GTK_BOX(wall_box), wall_pager);

    // 3. The view stack and its switcher.
    GtkWidget* settings_bin = adw_bin_new();
    GtkWidget* view_stack = adw_view_stack_new();
    AdwViewStack* stack = ADW_VIEW_STACK(view_stack);
    adw_view_stack_page_set_icon_name(adw_view_stack_add_titled(stack, wall_box, "wall", tr("Wall view")),
                                      "view-grid-symbolic");
    adw_view_stack_page_set_icon_name(adw_view_stack_add_titled(stack, split, "devices", tr("Dispositivi")),
                                      "camera-web-symbolic");
    adw_view_stack_page_set_icon_name(
        adw_view_stack_add_titled(stack, settings_bin, "settings", tr("Impostazioni")), "emblem-system-symbolic");
    // This is set before step 9 connects the page-change handler, so choosing this start page
    // triggers nothing.
    adw_view_stack_set_visible_child_name(stack, "devices");

    GtkWidget* switcher = adw_view_switcher_new();
    adw_view_switcher_set_stack(ADW_VIEW_SWITCHER(switcher), stack);
    adw_view_switcher_set_policy(ADW_VIEW_SWITCHER(switcher), ADW_VIEW_SWITCHER_POLICY_WIDE);

    // 4. Header bar, toolbar view, toast overlay, window.
    GtkWidget* add_button = icon_button("list-add-symbolic", tr("Aggiungi camera"));
    GtkWidget* refresh_button = icon_button("view-refresh-symbolic", tr("Aggiorna: cerca camere sulla rete"));
    GtkWidget* header = adw_header_bar_new();
    adw_header_bar_set_title_widget(ADW_HEADER_BAR(header), switcher);
    adw_header_bar_pack_start(ADW_HEADER_BAR(header), add_button);
    adw_header_bar_pack_start(ADW_HEADER_BAR(header), refresh_button);

    GtkWidget* toolbar = adw_toolbar_view_new();
    adw_toolbar_view_add_top_bar(ADW_TOOLBAR_VIEW(toolbar), header);
    adw_toolbar_view_set_content(ADW_TOOLBAR_VIEW(toolbar), view_stack);

    GtkWidget* toasts = adw_toast_overlay_new();
    adw_toast_overlay_set_child(ADW_TOAST_OVERLAY(toasts), toolbar);

    GtkWidget* window = adw_application_window_new(GTK_APPLICATION(application));
    gtk_window_set_title(GTK_WINDOW(window), "Ostrivo");
    gtk_window_set_default_size(GTK_WINDOW(window), kDefaultWidth, kDefaultHeight);
    adw_application_window_set_content(ADW_APPLICATION_WINDOW(window), toasts);

    // 5. The state, with the store and the settings.
    auto state = std::make_shared<AppState>(SharedStore::of_application(G_APPLICATION(application)));
    state->window = WeakRef<AdwApplicationWindow>(ADW_APPLICATION_WINDOW(window));
    state->toasts = ADW_TOAST_OVERLAY(toasts);
    state->view_stack = stack;
    state->camera_list = GTK_LIST_BOX(camera_list);
    state->list_stack = GTK_STACK(list_stack);
    state->detail_bin = ADW_BIN(detail_bin);
    state->wall_grid = GTK_GRID(wall_grid);
    state->wall_pager = GTK_BOX(wall_pager);
    state->wall_page_label = GTK_LABEL(wall_page_label);
    state->wall_prev = GTK_BUTTON(wall_prev);
    state->wall_next = GTK_BUTTON(wall_next);
    state->refresh_button = GTK_BUTTON(refresh_button);
    state->settings = Settings::open();
    // Read once here; later changes to the mute setting are not followed by this line.
    state->audio_muted = state->settings.get_bool(settings_key::audio_muted);

    // Weak, so the window does not keep its state alive. The destroy notify frees the weak pointer
    // along with the window's data.
    g_object_set_data_full(G_OBJECT(window), kStateKey, new std::weak_ptr<AppState>(state),
                           [](gpointer data) { delete static_cast<std::weak_ptr<AppState>*>(data); });

    // 6. Geometry follows the settings both ways; without them the defaults above stay and nothing is kept.
    state->settings.bind(settings_key::window_width, window, "default-width");
    state->settings.bind(settings_key::window_height, window, "default-height");
    state->settings.bind(settings_key::window_maximized, window, "maximized");

    // 7. The settings page.
    adw_bin_set_child(ADW_BIN(settings_bin), build_settings_page(state));

    // 8. Handlers, the "about" action, the main menu.
    connect<void(GtkButton*)>(wall_prev, "clicked", [state](GtkButton*) { wall_previous_page(state); });
    connect<void(GtkButton*)>(wall_next, "clicked", [state](GtkButton*) { wall_next_page(state); });
    connect<void(GtkListBox*, GtkListBoxRow*)>(
        camera_list, "row-activated", [state](GtkListBox*, GtkListBoxRow* row) {
            // row_ids maps each row's position to its camera id. An index of -1 or one past
            // row_ids is ignored.
            int index = gtk_list_box_row_get_index(row);
            if (index < 0 || static_cast<std::size_t>(index) >= state->row_ids.size()) return;
            std::string id = state->row_ids[static_cast<std::size_t>(index)];
            open_camera_detail(state, id, false);
        });
    connect<void(GtkButton*)>(add_button, "clicked", [state](GtkButton*) { show_add_camera_dialog(state); });
    connect<void(GtkButton*)>(empty_add_button, "clicked",
                              [state](GtkButton*) { show_add_camera_dialog(state); });
    connect<void(GtkButton*)>(refresh_button, "clicked", [state](GtkButton*) { start_discovery(state); });

    // The action lives on the application and is replaced by every new window, so it shows About over
    // the application's active window (the one whose menu was used), falling back to this one. It holds
    // the states weakly: a closed window's state is not kept alive by it.
    auto about = Ref<GSimpleAction>::adopt(g_simple_action_new("about", nullptr));
    connect<void(GSimpleAction*, GVariant*)>(
        about.get(), "activate", [application, weak = std::weak_ptr<AppState>(state)](GSimpleAction*, GVariant*) {
            AppStatePtr target = state_of_window(gtk_application_get_active_window(GTK_APPLICATION(application)));
            if (!target) target = weak.lock();
            if (target) show_about(target);
        });
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(about.get()));

    // Ctrl+Q closes every window the normal way, as SIGINT and SIGTERM do: each stops its players and
    // the process finishes their recordings before it exits.
    auto quit = Ref<GSimpleAction>::adopt(g_simple_action_new("quit", nullptr));
    connect<void(GSimpleAction*, GVariant*)>(quit.get(), "activate", [application](GSimpleAction*, GVariant*) {
        // The list is copied with a reference on each window, because destroying a window removes
        // it from the application's list while the loop walks it. The references are dropped
        // afterwards.
        GList* windows = g_list_copy_deep(gtk_application_get_windows(GTK_APPLICATION(application)),
                                          [](gconstpointer w, gpointer) { return g_object_ref(const_cast<gpointer>(w)); },
                                          nullptr);
        for (GList* w = windows; w; w = w->next) gtk_window_destroy(GTK_WINDOW(w->data));
        g_list_free_full(windows, g_object_unref);
    });
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(quit.get()));
    // The accelerator array must end with a null entry.
    const char* quit_accels[] = {"<Primary>q", nullptr};
    gtk_application_set_accels_for_action(GTK_APPLICATION(application), "app.quit", quit_accels);

    auto menu = Ref<GMenuModel>::adopt(build_main_menu());
    GtkWidget* menu_button = gtk_menu_button_new();
    gtk_menu_button_set_icon_name(GTK_MENU_BUTTON(menu_button), "open-menu-symbolic");
    gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(menu_button), menu.get());
    gtk_widget_set_tooltip_text(menu_button, tr("Menu principale"));
    adw_header_bar_pack_end(ADW_HEADER_BAR(header), menu_button);

    // 9. Page changes start and stop the wall.
    connect<void(GObject*, GParamSpec*)>(view_stack, "notify::visible-child-name",
                                         [state](GObject*, GParamSpec*) { on_view_stack_page_changed(state); });

    // A closing window stops its players at once: a pending request may keep the state (and so the
    // players) alive past the main loop, and a recording must be finished while it still runs.
    connect<void(GtkWidget*)>(window, "destroy", [weak = std::weak_ptr<AppState>(state)](GtkWidget*) {
        // A weak capture: holding the state strongly here would keep it alive as long as the
        // handler exists.
        if (auto alive = weak.lock()) stop_all_players(*alive);
    });

    // Changes made by any window reach this one; forgotten once the state is gone.
    state->shared_store->subscribe(GTK_WINDOW(window), [weak = std::weak_ptr<AppState>(state)] {
        // Weak, because the shared store's subscriber list can outlive this window and must not
        // keep its state alive.
        if (auto alive = weak.lock()) on_store_changed(alive);
    });

    install_camera_actions(state);
    attach_event_hub(state, GTK_APPLICATION(application));

    // 10-12. The list, then the start-up overrides.
    rebuild_camera_list(*state);
    // This runs after the page-change handler is connected, so an override to the wall builds its
    // page at once.
    apply_tab_override(*state);
    // This runs after the list is built, because open_camera_detail selects the camera's row in
    // it.
    apply_autoplay_override(state);
    apply_autodiscover_override(state);

    // 13.
    gtk_window_present(GTK_WINDOW(window));
    return state;
}

} // namespace ostrivo::app
