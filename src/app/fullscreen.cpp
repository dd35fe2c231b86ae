// The full-screen window: one picture over the whole screen, closed by its restore button or Escape.
#include "app/signal.h"
#include "app/wall.h"
#include "app/window.h"
#include "base/log.h"
#include "media/player.h"
#include "onvif/media.h"

namespace ostrivo::app {

namespace {

GtkWidget* open_fullscreen(const AppStatePtr& state, GdkPaintable* paintable) {

    GtkWidget* picture = gtk_picture_new_for_paintable(paintable);
    gtk_picture_set_content_fit(GTK_PICTURE(picture), GTK_CONTENT_FIT_CONTAIN);
    GtkWidget* overlay = gtk_overlay_new();
    gtk_overlay_set_child(GTK_OVERLAY(overlay), picture);

    GtkWidget* restore = gtk_button_new_from_icon_name("view-restore-symbolic");
    gtk_widget_add_css_class(restore, "osd");
    gtk_widget_add_css_class(restore, "circular");
    gtk_widget_set_halign(restore, GTK_ALIGN_END);
    gtk_widget_set_valign(restore, GTK_ALIGN_START);
    gtk_widget_set_margin_top(restore, 12);
    gtk_widget_set_margin_end(restore, 12);
    gtk_widget_set_tooltip_text(restore, "Esci da schermo intero");
    gtk_accessible_update_property(GTK_ACCESSIBLE(restore), GTK_ACCESSIBLE_PROPERTY_LABEL, "Esci da schermo intero",
                                   -1);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), restore);

    GtkWidget* window = gtk_window_new();
    if (auto main_window = state->lock_window())
        gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(main_window.get()));
    gtk_window_set_modal(GTK_WINDOW(window), TRUE);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 720);
    gtk_window_set_child(GTK_WINDOW(window), overlay);
    gtk_window_fullscreen(GTK_WINDOW(window));

    // The button lives inside the window, so the window outlives every click.
    g_signal_connect_swapped(restore, "clicked", G_CALLBACK(gtk_window_close), window);

    GtkEventController* keys = gtk_event_controller_key_new();
    connect<gboolean(GtkEventControllerKey*, guint, guint, GdkModifierType)>(
        keys, "key-pressed", [window](GtkEventControllerKey*, guint keyval, guint, GdkModifierType) -> gboolean {
            if (keyval != GDK_KEY_Escape) return FALSE;
            gtk_window_close(GTK_WINDOW(window));
            return TRUE;
        });
    gtk_widget_add_controller(window, keys);

    gtk_window_present(GTK_WINDOW(window));
    return window;
}

} // namespace

void show_fullscreen(const AppStatePtr& state, GdkPaintable* paintable) {
    if (!paintable) return;
    open_fullscreen(state, paintable);
}

void show_fullscreen_camera(const AppStatePtr& state, const Camera& camera, bool udp) {
    if (!camera.rtsp_uri || camera.rtsp_uri->empty()) return;
    // The address carries the credentials from here on: it is never logged.
    std::string uri = onvif::inject_credentials(*camera.rtsp_uri, camera.username, camera.password);
    auto player = Player::create(uri, udp, [](const PlayerEvent&) {});
    if (!player) {
        log::get("ostrivo::app")->debug("full screen: no player for {}", camera.name);
        return;
    }
    (*player)->heal(camera.name);
    GtkWidget* window = open_fullscreen(state, (*player)->paintable());
    // The window owns its player: it stops when the window goes.
    g_object_set_data_full(G_OBJECT(window), "ostrivo-player", player->release(), [](gpointer p) {
        std::unique_ptr<Player> owned(static_cast<Player*>(p));
        owned->stop();
    });
}

} // namespace ostrivo::app
