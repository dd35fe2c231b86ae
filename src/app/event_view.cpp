/*
 * Puts the application's EventHub onto one main window's widgets. attach_event_hub joins the
 * window to the shared hub and counts it open and closed. It keeps a listener that lives as long
 * as the window state, and it installs "app.show-camera". Each change the hub reports reaches
 * on_camera_events, which shows or hides the camera's row indicator and tile badge and refreshes
 * the detail page. Indicators, badges and camera ids hang on their widgets as GObject data, so
 * each update walks the rows and tiles instead of keeping maps. camera_on_screen walks the
 * toplevel windows and tells the hub whether a motion notice is needed.
 */
#include "app/event_view.h"

#include "app/detail_page.h"
#include "app/signal.h"
#include "base/ref.h"

#include <adwaita.h>

#include <cstring>
#include <ctime>
#include <format>

namespace ostrivo::app {

namespace {

// The indicator and badge are stored as borrowed pointers because their row or overlay owns them;
// the camera id is stored as a copy that is freed with the widget.
constexpr const char* kIndicatorKey = "ostrivo-motion-indicator"; // on a sidebar row: its indicator
constexpr const char* kBadgeKey = "ostrivo-motion-badge";         // on a wall tile: its badge
constexpr const char* kEventsListKey = "ostrivo-events-list";    // on the page's group: its list
constexpr const char* kTileCameraKey = "ostrivo-camera-id";       // on a wall tile and a full-screen window

// The badge must read on any picture: a solid colour of its own rather than the translucent OSD.
constexpr const char* kCss = R"css(
.motion-badge {
  background-color: @error_bg_color;
  color: @error_fg_color;
  border-radius: 6px;
  padding: 2px 10px;
  font-weight: bold;
}
)css";

// The style is installed once per process on the default display. Without a display the flag stays
// unset, so a later call made once a display exists still installs it.
void install_css() {
    static bool installed = false;
    GdkDisplay* display = gdk_display_get_default();
    if (installed || !display) return;
    installed = true;
    auto provider = Ref<GtkCssProvider>::adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_string(provider.get(), kCss);
    gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider.get()),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// False when the window has no hub, when the hub does not follow the camera (camera() gives null),
// or when none of its motion sources is on.
bool has_motion(const AppState& state, const std::string& camera_id) {
    const CameraEvents* events = state.events ? state.events->camera(camera_id) : nullptr;
    return events && events->motion();
}

// A widget that was never tagged reads as the empty string.
std::string tile_camera(GtkWidget* tile) {
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(tile), kTileCameraKey));
    return id ? id : "";
}

// Windows with an AppState are main windows. One shows the camera only on the devices page, with
// that camera selected and a detail player present, or on the wall page, when a tile carries its
// id. Windows without an AppState are matched by their full-screen tag.
bool window_shows_camera(GtkWindow* window, const std::string& camera_id) {
    if (AppStatePtr state = state_of_window(window)) {
        const char* page = adw_view_stack_get_visible_child_name(state->view_stack);
        if (!page) return false;
        if (std::strcmp(page, "devices") == 0)
            return state->selected_camera == camera_id && state->detail_player != nullptr;
        if (std::strcmp(page, "wall") != 0) return false;
        for (GtkWidget* tile = gtk_widget_get_first_child(GTK_WIDGET(state->wall_grid)); tile;
             tile = gtk_widget_get_next_sibling(tile))
            if (tile_camera(tile) == camera_id) return true;
        return false;
    }
    // A full-screen window is tagged with its camera.
    return tile_camera(GTK_WIDGET(window)) == camera_id;
}

// The window's rows, tiles and page follow the hub.
void on_camera_events(const AppStatePtr& state, const std::string& camera_id) {
    // With no window left there is nothing to update.
    if (!state->lock_window()) return;
    show_camera_motion(*state, camera_id);
    refresh_detail_events(*state, camera_id);
}

// "app.show-camera": the camera's page in the application's active main window (else this one),
// brought to the front. Replaced by every new window, as "app.about" is.
void install_show_camera_action(const AppStatePtr& state, GtkApplication* application) {
    // The parameter is the camera's id. Because the action sits on the application, each new
    // window's install replaces the previous one.
    auto action = Ref<GSimpleAction>::adopt(g_simple_action_new("show-camera", G_VARIANT_TYPE_STRING));
    connect<void(GSimpleAction*, GVariant*)>(
        action.get(), "activate",
        [application, weak = std::weak_ptr<AppState>(state)](GSimpleAction*, GVariant* parameter) {
            if (!parameter) return;
            // The application's active main window is preferred. If there is none, or it has no
            // live window, the window that installed the action is used instead; it is held weakly
            // so the action does not keep that window's state alive.
            AppStatePtr target = state_of_window(gtk_application_get_active_window(application));
            if (!target || !target->lock_window()) target = weak.lock();
            if (!target) return;
            auto window = target->lock_window();
            std::string id = g_variant_get_string(parameter, nullptr);
            // An id that is no longer in the store, such as a camera removed after its notice was
            // sent, does nothing.
            if (!window || !target->store.find(id)) return;
            adw_view_stack_set_visible_child_name(target->view_stack, "devices");
            open_camera_detail(target, id, false);
            gtk_window_present(GTK_WINDOW(window.get()));
        });
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action.get()));
}

GtkWidget* event_row(const ReceivedEvent& received) {
    GtkWidget* row = adw_action_row_new();
    // Topics and values come from the camera: plain text, never markup.
    adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), FALSE);
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), event_kind_text(received.event).c_str());
    std::string data = event_data_text(received.event);
    if (!data.empty()) adw_action_row_set_subtitle(ADW_ACTION_ROW(row), data.c_str());
    gtk_widget_set_tooltip_text(row, received.event.topic.c_str());
    GtkWidget* time = gtk_label_new(event_time_text(received).c_str());
    gtk_widget_add_css_class(time, "dimmed");
    gtk_widget_add_css_class(time, "numeric");
    adw_action_row_add_suffix(ADW_ACTION_ROW(row), time);
    return row;
}

} // namespace

// The first window's camera_on_screen, or one set by a test, is kept. The listener's token is
// stored in the window state, and its capture is weak, so the hub never keeps the state alive.
// follow runs last, once the listener and the action are in place.
void attach_event_hub(const AppStatePtr& state, GtkApplication* application) {
    install_css();
    auto hub = EventHub::of_application(G_APPLICATION(application), state->settings);
    state->events = hub;
    if (!hub->camera_on_screen)
        hub->camera_on_screen = [](const std::string& camera_id) {
            // A window counts as focused when GTK reports it active.
            return camera_on_screen(camera_id, [](GtkWindow* window) { return gtk_window_is_active(window) != FALSE; });
        };
    state->events_listener = hub->listen([weak = std::weak_ptr<AppState>(state)](const std::string& camera_id) {
        if (auto alive = weak.lock()) on_camera_events(alive, camera_id);
    });
    hub->window_opened();
    if (auto window = state->lock_window())
        connect<void(GtkWidget*)>(window.get(), "destroy", [weak = std::weak_ptr<EventHub>(hub)](GtkWidget*) {
            if (auto alive = weak.lock()) alive->window_closed();
        });
    install_show_camera_action(state, application);
    hub->follow(state->store.cameras);
}

// The "error" class takes the theme's error colour. The accessible label gives screen readers the
// meaning that the icon alone does not carry.
void add_motion_indicator(GtkWidget* row) {
    GtkWidget* indicator = gtk_image_new_from_icon_name("media-record-symbolic");
    gtk_widget_set_name(indicator, event_part::row_motion);
    gtk_widget_add_css_class(indicator, "error");
    gtk_widget_set_tooltip_text(indicator, "Movimento");
    gtk_accessible_update_property(GTK_ACCESSIBLE(indicator), GTK_ACCESSIBLE_PROPERTY_LABEL, "Movimento", -1);
    gtk_widget_set_valign(indicator, GTK_ALIGN_CENTER);
    gtk_widget_set_visible(indicator, FALSE);
    adw_action_row_add_suffix(ADW_ACTION_ROW(row), indicator);
    // Borrowed: the row owns it.
    g_object_set_data(G_OBJECT(row), kIndicatorKey, indicator);
}

void add_motion_badge(GtkWidget* tile, const std::string& camera_id) {
    GtkWidget* badge = gtk_label_new("Movimento");
    gtk_widget_set_name(badge, event_part::tile_badge);
    gtk_widget_add_css_class(badge, "motion-badge");
    gtk_widget_set_halign(badge, GTK_ALIGN_START);
    gtk_widget_set_valign(badge, GTK_ALIGN_START);
    gtk_widget_set_margin_top(badge, 8);
    gtk_widget_set_margin_start(badge, 8);
    gtk_widget_set_visible(badge, FALSE);
    gtk_overlay_add_overlay(GTK_OVERLAY(tile), badge);
    g_object_set_data(G_OBJECT(tile), kBadgeKey, badge);
    // The tile owns this copy of the id, so it stays valid for camera_on_screen and
    // show_camera_motion as long as the tile exists.
    g_object_set_data_full(G_OBJECT(tile), kTileCameraKey, g_strdup(camera_id.c_str()), g_free);
}

// Rows are found by index: row_ids[i] is taken as the id of row i of camera_list. Both loops visit
// every match, and rows or tiles without an indicator or badge are skipped.
void show_camera_motion(AppState& state, const std::string& camera_id) {
    if (!state.lock_window()) return;
    const bool motion = has_motion(state, camera_id);
    for (std::size_t i = 0; i < state.row_ids.size(); ++i) {
        if (state.row_ids[i] != camera_id) continue;
        GtkListBoxRow* row = gtk_list_box_get_row_at_index(state.camera_list, static_cast<int>(i));
        if (auto* indicator = row ? static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(row), kIndicatorKey)) : nullptr)
            gtk_widget_set_visible(indicator, motion);
    }
    for (GtkWidget* tile = gtk_widget_get_first_child(GTK_WIDGET(state.wall_grid)); tile;
         tile = gtk_widget_get_next_sibling(tile)) {
        if (tile_camera(tile) != camera_id) continue;
        if (auto* badge = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(tile), kBadgeKey)))
            gtk_widget_set_visible(badge, motion);
    }
}

GtkWidget* build_events_group(const AppStatePtr& state, const std::string& camera_id) {
    GtkWidget* group = adw_preferences_group_new();
    gtk_widget_set_name(group, event_part::events_group);
    adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(group), "Eventi");

    GtkWidget* notifications = adw_switch_row_new();
    gtk_widget_set_name(notifications, event_part::notifications);
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(notifications), "Notifiche");
    adw_action_row_set_subtitle(ADW_ACTION_ROW(notifications), "Avvisa quando la camera rileva un movimento");
    // With no hub the switch shows on, the same default that notifications_on gives.
    adw_switch_row_set_active(ADW_SWITCH_ROW(notifications), !state->events || state->events->notifications_on(camera_id));
    connect<void(GObject*, GParamSpec*)>(notifications, "notify::active", [state, camera_id](GObject* row, GParamSpec*) {
        if (state->events) state->events->set_notifications_on(camera_id, adw_switch_row_get_active(ADW_SWITCH_ROW(row)));
    });
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), notifications);

    GtkWidget* list = gtk_list_box_new();
    gtk_widget_set_name(list, event_part::events_list);
    gtk_widget_add_css_class(list, "boxed-list");
    gtk_widget_set_margin_top(list, 12);
    gtk_list_box_set_selection_mode(GTK_LIST_BOX(list), GTK_SELECTION_NONE);
    GtkWidget* none = gtk_label_new("Nessun evento");
    gtk_widget_add_css_class(none, "dimmed");
    gtk_widget_set_margin_top(none, 12);
    gtk_widget_set_margin_bottom(none, 12);
    // The placeholder is shown whenever the list is empty, including for a camera the hub does not
    // follow.
    gtk_list_box_set_placeholder(GTK_LIST_BOX(list), none);
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), list);
    g_object_set_data(G_OBJECT(group), kEventsListKey, list);
    // The list is filled only after it has been stored under kEventsListKey, which
    // refresh_events_group looks up.
    refresh_events_group(*state, group, camera_id);
    return group;
}

// Each refresh rebuilds the whole list: every row is removed, then one is appended per recent
// event in the hub's order, newest first. A group without the stored list is left untouched.
void refresh_events_group(const AppState& state, GtkWidget* group, const std::string& camera_id) {
    auto* list = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(group), kEventsListKey));
    if (!list) return;
    gtk_list_box_remove_all(GTK_LIST_BOX(list));
    const CameraEvents* events = state.events ? state.events->camera(camera_id) : nullptr;
    if (!events) return;
    for (const ReceivedEvent& received : events->recent) gtk_list_box_append(GTK_LIST_BOX(list), event_row(received));
}

std::string event_time_text(const ReceivedEvent& received) {
    // The message's own time is used when it parses as ISO 8601; otherwise the arrival time is
    // used. For example, a message with no time that arrived at 1700000000 shows that instant in
    // local time.
    std::int64_t seconds = onvif::iso8601_seconds(received.event.utc_time).value_or(received.arrived);
    Owned<GDateTime, g_date_time_unref> local(g_date_time_new_from_unix_local(seconds));
    // An empty string is returned when GLib cannot build the date.
    if (!local) return "";
    Owned<gchar, g_free> text(g_date_time_format(local.get(), "%d/%m/%Y %H:%M:%S"));
    return text ? text.get() : "";
}

std::string event_kind_text(const onvif::CameraEvent& event) {
    switch (event.kind) {
    case onvif::EventKind::Motion: return "Movimento";
    case onvif::EventKind::Tamper: return "Manomissione";
    case onvif::EventKind::Input: return "Ingresso digitale";
    case onvif::EventKind::Other: break;
    }
    // Other kinds, and any value the switch does not name, fall back to the topic's last part.
    return onvif::topic_last_part(event.topic);
}

// Pairs are joined in the order of event.data, so {IsMotion: true, Region: 1} gives
// "IsMotion=true, Region=1". No data gives an empty string, and event_row then leaves the subtitle
// unset.
std::string event_data_text(const onvif::CameraEvent& event) {
    std::string text;
    for (const auto& [name, value] : event.data) {
        if (!text.empty()) text += ", ";
        text += std::format("{}={}", name, value);
    }
    return text;
}

bool camera_on_screen(const std::string& camera_id, const std::function<bool(GtkWindow*)>& focused) {
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        // g_list_model_get_item returns a new reference, and adopting it releases that reference
        // at the end of each turn.
        auto window = Ref<GtkWindow>::adopt(static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i)));
        // Hidden or unfocused windows are skipped before their pages are examined.
        if (!gtk_widget_get_visible(GTK_WIDGET(window.get())) || !focused(window.get())) continue;
        if (window_shows_camera(window.get(), camera_id)) return true;
    }
    return false;
}

void tag_fullscreen_camera(GtkWidget* window, const std::string& camera_id) {
    // An empty id leaves the window untagged.
    if (camera_id.empty()) return;
    g_object_set_data_full(G_OBJECT(window), kTileCameraKey, g_strdup(camera_id.c_str()), g_free);
}

} // namespace ostrivo::app
