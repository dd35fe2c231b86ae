// The detail page's record, full-screen and remove buttons and the automatic test recording.

#include "app/camera_list.h"
#include "app/detail_page_parts.h"
#include "app/signal.h"
#include "app/wall.h"
#include "media/player.h"
#include "media/recording.h"
#include "settings.h"

#include <adwaita.h>

#include <filesystem>
#include <format>
#include <system_error>

namespace ostrivo::app {

namespace {

void on_record_clicked(const AppStatePtr& state, const DetailContextPtr& ctx) {
    Player* player = state->detail_player.get();
    if (!player) {
        show_toast(*state, "Avvia prima la riproduzione (Play)");
        return;
    }
    if (player->is_recording()) {
        // The button keeps its look until RecordingSaved arrives.
        player->stop_recording();
        show_toast(*state, "Arresto registrazione…");
        return;
    }
    const Camera* camera = state->store.find(ctx->camera.id);
    std::string name = camera ? camera->name : std::string("camera");
    std::filesystem::path dir = recordings_dir(state->settings);
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored); // a failure shows up as the recording's own error
    std::filesystem::path path = recording_file_name(dir, name);
    if (auto started = player->start_recording(path); !started) {
        show_toast(*state, std::format("Impossibile registrare: {}", started.error()));
        return;
    }
    if (auto button = ctx->record.lock()) show_record_active(button.get());
    show_toast(*state, std::format("Registrazione avviata → {}", path.string()));
}

void on_fullscreen_clicked(const AppStatePtr& state, const DetailContextPtr& ctx) {
    auto picture = ctx->picture.lock();
    GdkPaintable* paintable = picture ? gtk_picture_get_paintable(GTK_PICTURE(picture.get())) : nullptr;
    if (!paintable) {
        show_toast(*state, "Avvia prima la riproduzione (Play)");
        return;
    }
    show_fullscreen(state, paintable);
}

// One automatic click on the record button, acting only while its page is still the one shown.
struct AutoClick {
    std::weak_ptr<AppState> state;
    std::weak_ptr<DetailContext> ctx;
};

gboolean on_autoclick(gpointer data) {
    auto* click = static_cast<AutoClick*>(data);
    auto state = click->state.lock();
    auto ctx = click->ctx.lock();
    if (state && ctx && ctx->is_shown(*state)) {
        if (auto button = ctx->record.lock()) g_signal_emit_by_name(button.get(), "clicked");
    }
    return G_SOURCE_REMOVE;
}

} // namespace

void show_record_idle(GtkWidget* record_button) {
    gtk_widget_remove_css_class(record_button, "destructive-action");
    gtk_button_set_icon_name(GTK_BUTTON(record_button), "media-record-symbolic");
    gtk_widget_set_tooltip_text(record_button, "Avvia registrazione");
}

void show_record_active(GtkWidget* record_button) {
    gtk_widget_add_css_class(record_button, "destructive-action");
    gtk_button_set_icon_name(GTK_BUTTON(record_button), "media-playback-stop-symbolic");
    gtk_widget_set_tooltip_text(record_button, "Ferma registrazione");
}

void connect_detail_controls(const AppStatePtr& state, const DetailContextPtr& ctx, GtkWidget* record,
                             GtkWidget* fullscreen, GtkWidget* remove) {
    connect<void(GtkButton*)>(record, "clicked", [state, ctx](GtkButton*) { on_record_clicked(state, ctx); });
    connect<void(GtkButton*)>(fullscreen, "clicked", [state, ctx](GtkButton*) { on_fullscreen_clicked(state, ctx); });
    connect<void(GtkButton*)>(remove, "clicked", [state](GtkButton*) { confirm_remove_camera(state); });
}

void schedule_autorecord(const AppStatePtr& state, const DetailContextPtr& ctx) {
    const char* value = g_getenv("OSTRIVO_AUTORECORD");
    if (!value || !g_utf8_validate(value, -1, nullptr)) return;
    app_logger()->info("OSTRIVO_AUTORECORD: recording from 4 s to 9 s after the page was built");
    for (guint delay_ms : {4000u, 9000u}) {
        g_timeout_add_full(G_PRIORITY_DEFAULT, delay_ms, on_autoclick, new AutoClick{state, ctx},
                           [](gpointer data) { delete static_cast<AutoClick*>(data); });
    }
}

} // namespace ostrivo::app
