// The full-screen window: one picture over the whole screen, closed by its restore button or Escape.
#include "app/detail_page.h"
#include "app/detail_page_parts.h"
#include "app/event_view.h"
#include "app/signal.h"
#include "app/wall.h"
#include "app/window.h"
#include "base/log.h"
#include "media/player.h"
#include "onvif/media.h"

namespace ostrivo::app {

GtkWidget* reconnecting_notice() {
    GtkWidget* notice = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_widget_add_css_class(notice, "osd");
    gtk_widget_add_css_class(notice, "toolbar");
    gtk_widget_set_halign(notice, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(notice, GTK_ALIGN_CENTER);
    GtkWidget* spinner = gtk_spinner_new();
    gtk_spinner_start(GTK_SPINNER(spinner));
    gtk_box_append(GTK_BOX(notice), spinner);
    gtk_box_append(GTK_BOX(notice), gtk_label_new("Riconnessione…"));
    return notice;
}

namespace {

// The player a full-screen window owns, when it has one.
constexpr const char* kPlayerKey = "ostrivo-player";

struct NoticeWatch {
    WeakRef<GtkWidget> notice;
    WeakRef<GtkWidget> mute;
    std::weak_ptr<const StreamStatus> status;
    std::weak_ptr<AppState> state;
};

// Four times a second while the window is open: the notice and the mute button follow the source's
// status and the user's mute choice (which the camera's page may change too).
gboolean on_notice_watch(gpointer data) {
    auto* watch = static_cast<NoticeWatch*>(data);
    auto notice = watch->notice.lock();
    auto status = watch->status.lock();
    if (!notice || !status) return G_SOURCE_REMOVE;
    gtk_widget_set_visible(notice.get(), status->reconnecting);
    auto mute = watch->mute.lock();
    auto state = watch->state.lock();
    if (mute && state) {
        gtk_widget_set_sensitive(mute.get(), status->sound);
        show_mute_state(mute.get(), state->audio_muted);
    }
    return G_SOURCE_CONTINUE;
}

GtkWidget* open_fullscreen(const AppStatePtr& state, GdkPaintable* paintable,
                           std::shared_ptr<const StreamStatus> status, const std::string& camera_id) {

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

    if (status) {
        GtkWidget* notice = reconnecting_notice();
        gtk_widget_set_visible(notice, status->reconnecting);
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), notice);
        // The camera's sound, beside the restore button; sensitive while it plays.
        GtkWidget* mute = gtk_button_new();
        gtk_widget_add_css_class(mute, "osd");
        gtk_widget_add_css_class(mute, "circular");
        gtk_widget_set_halign(mute, GTK_ALIGN_END);
        gtk_widget_set_valign(mute, GTK_ALIGN_START);
        gtk_widget_set_margin_top(mute, 12);
        gtk_widget_set_margin_end(mute, 60);
        show_mute_state(mute, state->audio_muted);
        gtk_widget_set_sensitive(mute, status->sound);
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), mute);
        connect<void(GtkButton*)>(mute, "clicked", [weak = std::weak_ptr<AppState>(state), mute](GtkButton*) {
            auto alive = weak.lock();
            if (!alive) return;
            apply_audio_muted(*alive, !alive->audio_muted);
            // A window with a player of its own (a wall tile's main stream) mutes that one too.
            GtkWidget* window = gtk_widget_get_ancestor(mute, GTK_TYPE_WINDOW);
            if (auto* own = window ? static_cast<Player*>(g_object_get_data(G_OBJECT(window), kPlayerKey)) : nullptr)
                own->set_audio_muted(alive->audio_muted);
            show_mute_state(mute, alive->audio_muted);
        });
        g_timeout_add_full(G_PRIORITY_DEFAULT, 250, on_notice_watch,
                           new NoticeWatch{WeakRef<GtkWidget>(notice), WeakRef<GtkWidget>(mute), status, state},
                           [](gpointer p) { delete static_cast<NoticeWatch*>(p); });
    }

    GtkWidget* window = gtk_window_new();
    if (auto main_window = state->lock_window())
        gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(main_window.get()));
    gtk_window_set_modal(GTK_WINDOW(window), TRUE);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 720);
    gtk_window_set_child(GTK_WINDOW(window), overlay);
    gtk_window_fullscreen(GTK_WINDOW(window));
    // While it has the focus, this camera's motion needs no desktop notice.
    tag_fullscreen_camera(window, camera_id);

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

void show_fullscreen(const AppStatePtr& state, GdkPaintable* paintable, std::shared_ptr<const StreamStatus> status,
                     const std::string& camera_id) {
    if (!paintable) return;
    open_fullscreen(state, paintable, std::move(status), camera_id);
}

void show_fullscreen_camera(const AppStatePtr& state, const Camera& camera, bool udp) {
    if (!camera.rtsp_uri || camera.rtsp_uri->empty()) return;
    // The address carries the credentials from here on: it is never logged.
    std::string uri = onvif::inject_credentials(*camera.rtsp_uri, camera.username, camera.password);
    auto status = std::make_shared<StreamStatus>();
    // The camera's sound, muted as the user last chose (the wall tile it came from took none).
    PlayerOptions options{.audio = true, .audio_muted = state->audio_muted, .audio_sink = state->audio_sink};
    auto player = Player::create(
        uri, udp,
        [status](const PlayerEvent& event) {
            if (auto* audio = event.get_if<PlayerEvent::AudioOutput>()) status->sound = audio->playing;
            if (event.is<PlayerEvent::Lost>() || event.is<PlayerEvent::Retrying>())
                status->reconnecting = true;
            else if (event.is<PlayerEvent::Playing>() || event.is<PlayerEvent::Back>() ||
                     event.is<PlayerEvent::Error>())
                status->reconnecting = false;
        },
        std::move(options));
    if (!player) {
        log::get("ostrivo::app")->debug("full screen: no player for {}", camera.name);
        return;
    }
    (*player)->heal(camera.name);
    GtkWidget* window = open_fullscreen(state, (*player)->paintable(), status, camera.id);
    // The window owns its player: it stops when the window goes.
    g_object_set_data_full(G_OBJECT(window), kPlayerKey, player->release(), [](gpointer p) {
        std::unique_ptr<Player> owned(static_cast<Player*>(p));
        owned->stop();
    });
}

} // namespace ostrivo::app
