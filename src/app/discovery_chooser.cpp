/*
 * Searches the network for cameras on a worker thread and lists what it finds in a modal chooser
 * whose rows open the add dialog pre-filled. start_discovery sets discovery_running and swaps the
 * refresh button for a spinner, which also turns away a second search. Its completion handler
 * restores the button first, then passes the result to on_discovery_result, which turns errors and
 * empty lists into toasts. show_discovery_chooser builds one row per device, marked against the
 * store once, at build time.
 */
#include "app/discovery_chooser.h"

#include "app/camera_list.h"
#include "app/signal.h"
#include "base/background.h"
#include "base/log.h"

#include <algorithm>
#include <string>
#include <utility>

namespace ostrivo::app {

namespace {

// Seconds of probing used when there are no settings or the stored timeout is 0 or less.
constexpr unsigned kDefaultDiscoveryWindow = 4;

// A device counts as saved only when both host and ONVIF port match a stored camera; the same host
// on port 8080 against a stored port 80 is offered again.
bool already_saved(const CameraStore& store, const onvif::DiscoveredDevice& device) {
    return std::ranges::any_of(store.cameras, [&](const Camera& camera) {
        return camera.host == device.host && camera.onvif_port == device.port;
    });
}

GtkWidget* device_row(const AppStatePtr& state, GtkWindow* chooser, const onvif::DiscoveredDevice& device,
                      bool saved) {
    GtkWidget* row = adw_action_row_new();
    // Names come from the network: shown as text, never parsed as markup.
    adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), FALSE);
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), device.name.c_str());
    std::string where = device.host + ":" + std::to_string(device.port);
    adw_action_row_set_subtitle(ADW_ACTION_ROW(row), where.c_str());
    // A saved device's row is not activatable, and its suffix names the reason instead of showing
    // an arrow.
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row), !saved);

    if (saved) {
        GtkWidget* label = gtk_label_new("già salvata");
        gtk_widget_add_css_class(label, "dim-label");
        adw_action_row_add_suffix(ADW_ACTION_ROW(row), label);
    } else {
        adw_action_row_add_suffix(ADW_ACTION_ROW(row), gtk_image_new_from_icon_name("go-next-symbolic"));
    }

    // The chooser is held weakly: if it is already gone, the add dialog still opens.
    connect<void(AdwActionRow*)>(row, "activated",
                                 [state, window = WeakRef<GtkWindow>(chooser),
                                  prefill = AddCameraPrefill::from_discovered(device)](AdwActionRow*) {
                                     // Closing the chooser disposes this row and its handler: keep
                                     // what the dialog needs on the stack first.
                                     AppStatePtr keep = state;
                                     AddCameraPrefill chosen = prefill;
                                     if (auto w = window.lock()) gtk_window_close(w.get());
                                     show_add_camera_dialog(keep, chosen);
                                 });
    return row;
}

} // namespace

// For example, a stored -1 or 0 gives 4 seconds, while a stored 10 gives 10.
unsigned discovery_window_seconds(const Settings& settings) {
    if (!settings) return kDefaultDiscoveryWindow;
    int value = settings.get_int(settings_key::discovery_timeout);
    return value > 0 ? static_cast<unsigned>(value) : kDefaultDiscoveryWindow;
}

void show_discovery_running(AppState& state, bool running) {
    state.discovery_running = running;
    // The flag is set before the window check, so start_discovery's guard works even with no
    // window or button to update.
    if (!state.lock_window() || !state.refresh_button) return;
    GtkWidget* button = GTK_WIDGET(state.refresh_button);
    gtk_widget_set_sensitive(button, !running);
    if (running) {
        GtkWidget* spinner = gtk_spinner_new();
        gtk_spinner_start(GTK_SPINNER(spinner));
        gtk_button_set_child(state.refresh_button, spinner);
        gtk_widget_set_tooltip_text(button, "Ricerca camere in corso…");
    } else {
        gtk_button_set_icon_name(state.refresh_button, "view-refresh-symbolic");
        gtk_widget_set_tooltip_text(button, tr("Aggiorna: cerca camere sulla rete"));
    }
}

void start_discovery(const AppStatePtr& state) {
    // The flag is cleared only by the completion handler below, so a search blocks new ones until
    // its result arrives.
    if (state->discovery_running) return;
    show_toast(*state, "Ricerca camere in corso…");
    show_discovery_running(*state, true);
    // The window length is read here and copied into the worker lambda, so the worker thread never
    // reads the settings.
    const unsigned window = discovery_window_seconds(state->settings);
    run_in_background([window] { return onvif::discover(window); },
                      [state](std::expected<std::vector<onvif::DiscoveredDevice>, onvif::OnvifError> result) {
                          // The button and flag are restored before the window check, so a search
                          // whose window closed still clears discovery_running.
                          show_discovery_running(*state, false);
                          // The window closed meanwhile: nobody is left to tell.
                          if (!state->lock_window()) return;
                          on_discovery_result(state, std::move(result));
                      });
}

void on_discovery_result(const AppStatePtr& state,
                         std::expected<std::vector<onvif::DiscoveredDevice>, onvif::OnvifError> result) {
    if (!result) {
        show_toast(*state, "Errore ricerca: " + result.error().message());
        return;
    }
    if (result->empty()) {
        show_toast(*state, "Nessuna camera trovata sulla rete");
        return;
    }
    show_discovery_chooser(state, *result);
}

void show_discovery_chooser(const AppStatePtr& state, const std::vector<onvif::DiscoveredDevice>& devices) {
    // A search that outlived its window has nowhere to show its answers.
    auto main_window = state->lock_window();
    if (!main_window) return;

    GtkWidget* list = gtk_list_box_new();
    gtk_widget_add_css_class(list, "boxed-list");
    gtk_list_box_set_selection_mode(GTK_LIST_BOX(list), GTK_SELECTION_NONE);

    GtkWidget* window = adw_window_new();
    // Modal and transient for the main window, so the main window takes no input until the chooser
    // closes.
    gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(main_window.get()));
    gtk_window_set_modal(GTK_WINDOW(window), TRUE);
    gtk_window_set_title(GTK_WINDOW(window), "Camere trovate");
    gtk_window_set_default_size(GTK_WINDOW(window), 460, 420);

    // The marks are computed once, now; the chooser does not follow later changes of the store.
    for (const auto& device : devices)
        gtk_list_box_append(GTK_LIST_BOX(list),
                            device_row(state, GTK_WINDOW(window), device, already_saved(state->store, device)));

    GtkWidget* clamp = adw_clamp_new();
    // The list is at most 500 pixels wide with 12-pixel margins, and the scroller scrolls only
    // vertically.
    adw_clamp_set_maximum_size(ADW_CLAMP(clamp), 500);
    gtk_widget_set_margin_top(clamp, 12);
    gtk_widget_set_margin_bottom(clamp, 12);
    gtk_widget_set_margin_start(clamp, 12);
    gtk_widget_set_margin_end(clamp, 12);
    adw_clamp_set_child(ADW_CLAMP(clamp), list);

    GtkWidget* scroller = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_widget_set_vexpand(scroller, TRUE);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), clamp);

    GtkWidget* toolbar = adw_toolbar_view_new();
    adw_toolbar_view_add_top_bar(ADW_TOOLBAR_VIEW(toolbar), adw_header_bar_new());
    adw_toolbar_view_set_content(ADW_TOOLBAR_VIEW(toolbar), scroller);
    adw_window_set_content(ADW_WINDOW(window), toolbar);
    // Escape closes it, as it does the add dialog.
    GtkEventController* keys = gtk_shortcut_controller_new();
    gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(keys),
                                         gtk_shortcut_new(gtk_keyval_trigger_new(GDK_KEY_Escape, GdkModifierType(0)),
                                                          gtk_named_action_new("window.close")));
    gtk_widget_add_controller(window, keys);

    gtk_window_present(GTK_WINDOW(window));
}

} // namespace ostrivo::app
