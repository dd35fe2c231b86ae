// The detail page's record, full-screen and remove buttons and the automatic test recording.

#include "app/camera_list.h"
#include "app/detail_page.h"
#include "app/detail_page_parts.h"
#include "app/signal.h"
#include "app/wall.h"
#include "media/player.h"
#include "media/recording.h"
#include "settings.h"

#include <adwaita.h>

#include <filesystem>
#include <format>
#include <memory>
#include <system_error>

namespace ostrivo::app {

namespace {

// Decides by the player's state, in order: no player shows a hint; a pending resume is dropped; an
// active recording is stopped; otherwise a new recording starts.
void on_record_clicked(const AppStatePtr& state, const DetailContextPtr& ctx) {
    Player* player = state->detail_player.get();
    if (!player) {
        show_toast(*state, "Avvia prima la riproduzione (Play)");
        return;
    }
    // Not recording but set to resume means the stream dropped mid-recording. A click here cancels
    // the resume instead of starting anew.
    if (!player->is_recording() && player->recording_resume_pending()) {
        // The stream is away and the recording was to go on when it returns: it will not.
        player->stop_recording();
        show_toast(*state, "Registrazione interrotta");
        return;
    }
    if (player->is_recording()) {
        // The button keeps its look until RecordingSaved arrives.
        player->stop_recording();
        show_toast(*state, "Arresto registrazione…");
        return;
    }
    // If the camera is gone from the store, the file is named after "camera".
    const Camera* camera = state->store.find(ctx->camera.id);
    std::string name = camera ? camera->name : std::string("camera");
    std::filesystem::path dir = recordings_dir(state->settings);
    std::error_code ignored;
    // Errors are ignored here. If the folder is missing, start_recording reports it.
    std::filesystem::create_directories(dir, ignored); // a failure shows up as the recording's own error
    std::filesystem::path path = recording_file_name(dir, name);
    // After a reconnection the recording goes on in a new file, named for the time of its start and
    // for the camera's name then (it may have been renamed meanwhile).
    auto next_part = [dir, name, id = ctx->camera.id, weak = std::weak_ptr<AppState>(state)] {
        auto alive = weak.lock();
        const Camera* now = alive ? alive->store.find(id) : nullptr;
        return recording_file_name(dir, now ? now->name : name);
    };
    // On failure, the error text goes into the toast and the button keeps its idle look.
    if (auto started = player->start_recording(path, next_part); !started) {
        show_toast(*state, std::format("Impossibile registrare: {}", started.error()));
        return;
    }
    // Accepted, but not yet writing. The button is not switched to active, and the clock does not
    // start.
    if (!player->is_recording()) {
        // The camera is away: the player starts the recording when the picture is back.
        show_toast(*state, "La registrazione partirà quando la camera torna");
        return;
    }
    // The button may be gone if the page was rebuilt; then only the toast is shown.
    if (auto button = ctx->record.lock()) {
        show_record_active(button.get());
        start_recording_clock(state, button.get());
    }
    show_toast(*state, std::format("Registrazione avviata → {}", path.string()));
}

// The choice holds for every page and full-screen window from now on, and is kept for the next run.
void on_mute_clicked(const AppStatePtr& state, const DetailContextPtr& ctx) {
    // Flips the shared muted flag through apply_audio_muted, then shows the new state on this
    // page's button.
    apply_audio_muted(*state, !state->audio_muted);
    if (auto button = ctx->mute.lock()) show_mute_state(button.get(), state->audio_muted);
}

void on_fullscreen_clicked(const AppStatePtr& state, const DetailContextPtr& ctx) {
    auto picture = ctx->picture.lock();
    // A paintable exists only once playback has produced a picture. Without one, full screen is
    // refused with the Play hint.
    GdkPaintable* paintable = picture ? gtk_picture_get_paintable(GTK_PICTURE(picture.get())) : nullptr;
    if (!paintable) {
        show_toast(*state, "Avvia prima la riproduzione (Play)");
        return;
    }
    show_fullscreen(state, paintable, ctx->stream_status, ctx->camera.id);
}

// One automatic click on the record button, acting only while its page is still the one shown.
struct AutoClick {
    // Both fields are weak, so a pending click neither keeps the window state nor the page alive.
    std::weak_ptr<AppState> state;
    std::weak_ptr<DetailContext> ctx;
};

// Runs once per timer. The click is emitted only while both are alive and this page is still the
// one shown.
gboolean on_autoclick(gpointer data) {
    auto* click = static_cast<AutoClick*>(data);
    auto state = click->state.lock();
    auto ctx = click->ctx.lock();
    if (state && ctx && ctx->is_shown(*state)) {
        if (auto button = ctx->record.lock()) g_signal_emit_by_name(button.get(), "clicked");
    }
    return G_SOURCE_REMOVE;
}

// The elapsed-time badge next to the record button, when there is one.
GtkWidget* recording_badge_of(GtkWidget* record_button) {
    GtkWidget* next = gtk_widget_get_next_sibling(record_button);
    // The badge counts only when the next sibling carries the recording_time name; any other
    // widget there is left alone.
    return next && g_strcmp0(gtk_widget_get_name(next), detail_part::recording_time) == 0 ? next : nullptr;
}

void remove_recording_badge(GtkWidget* record_button) {
    GtkWidget* badge = recording_badge_of(record_button);
    if (!badge) return;
    // Removed only from a box parent, the only kind start_recording_clock inserts into.
    if (GtkWidget* parent = gtk_widget_get_parent(badge); GTK_IS_BOX(parent)) gtk_box_remove(GTK_BOX(parent), badge);
}

// The badge's ticking. Holds everything weakly: it ends by itself when the page goes, and sets the
// idle look when the player stops recording without a RecordingSaved (Stop, or the player replaced).
struct RecordingClock {
    std::weak_ptr<AppState> state;
    WeakRef<GtkWidget> time_label;
    WeakRef<GtkWidget> record_button;
    // g_get_monotonic_time at start, in microseconds, so wall-clock changes do not affect the
    // shown time.
    gint64 started_us;
};

gboolean on_recording_clock_tick(gpointer data) {
    auto* clock = static_cast<RecordingClock*>(data);
    auto state = clock->state.lock();
    auto label = clock->time_label.lock();
    auto button = clock->record_button.lock();
    // Any of the three gone ends the timer; its destroy notify then frees this struct.
    if (!state || !label || !button) return G_SOURCE_REMOVE;
    // A player that is missing or no longer recording resets the button and stops ticking.
    if (!state->detail_player || !state->detail_player->is_recording()) {
        show_record_idle(button.get());
        return G_SOURCE_REMOVE;
    }
    // Whole seconds since the start. For example, 125,400,000 µs gives 125 s, shown as "02:05".
    gint64 elapsed = (g_get_monotonic_time() - clock->started_us) / G_USEC_PER_SEC;
    gtk_label_set_text(GTK_LABEL(label.get()), elapsed_text(elapsed).c_str());
    return G_SOURCE_CONTINUE;
}

void on_folder_opened(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes ownership of the weak pointer passed through new, so it is freed on every return path.
    std::unique_ptr<std::weak_ptr<AppState>> weak(static_cast<std::weak_ptr<AppState>*>(data));
    GError* raw_error = nullptr;
    if (gtk_file_launcher_open_containing_folder_finish(GTK_FILE_LAUNCHER(source), result, &raw_error)) return;
    Owned<GError, g_error_free> error(raw_error);
    // A dismissed chooser or a cancelled launch is the user's choice and is not reported.
    if (!error || g_error_matches(error.get(), GTK_DIALOG_ERROR, GTK_DIALOG_ERROR_DISMISSED) ||
        g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return;
    app_logger()->warn("cannot show the folder: {}", error->message);
    if (auto state = weak->lock()) show_toast(*state, std::format("Impossibile aprire la cartella: {}", error->message));
}

// With no live window, the launcher is started without a parent window.
void open_containing_folder(const AppStatePtr& state, const std::filesystem::path& file) {
    auto window = state->lock_window();
    auto location = Ref<GFile>::adopt(g_file_new_for_path(file.c_str()));
    // The launch holds its own reference to the launcher until it completes.
    auto launcher = Ref<GtkFileLauncher>::adopt(gtk_file_launcher_new(location.get()));
    gtk_file_launcher_open_containing_folder(launcher.get(), window ? GTK_WINDOW(window.get()) : nullptr, nullptr,
                                             on_folder_opened, new std::weak_ptr<AppState>(state));
}

} // namespace

// Negative input shows "00:00". Minutes do not roll into hours: 3725 s gives "62:05".
std::string elapsed_text(std::int64_t seconds) {
    if (seconds < 0) seconds = 0;
    return std::format("{:02}:{:02}", seconds / 60, seconds % 60);
}

// Returns null when no toast could be shown; the "Apri cartella" button is only added to a real
// toast.
AdwToast* show_saved_toast(const AppStatePtr& state, const std::string& text, const std::filesystem::path& file) {
    AdwToast* toast = show_toast(*state, text);
    if (!toast) return nullptr;
    adw_toast_set_button_label(toast, "Apri cartella");
    // The handler holds the state weakly and the path by value, so it works even after the page
    // that made the toast is gone.
    connect<void(AdwToast*)>(toast, "button-clicked", [weak = std::weak_ptr<AppState>(state), file](AdwToast*) {
        if (auto s = weak.lock()) open_containing_folder(s, file);
    });
    return toast;
}

// A complete recording gets the folder button. An incomplete one only warns that the file may lack
// its index.
void announce_recording_end(const AppStatePtr& state, const std::filesystem::path& file, bool complete) {
    if (complete)
        show_saved_toast(state, std::format("Registrazione salvata: {}", file.string()), file);
    else
        show_toast(*state,
                   std::format("Registrazione incompleta, il file potrebbe non avere l'indice: {}", file.string()));
}

// Any earlier badge is removed first, so repeated starts never stack two badges. Without a box
// parent, no badge is added.
void start_recording_clock(const AppStatePtr& state, GtkWidget* record_button) {
    remove_recording_badge(record_button);
    GtkWidget* parent = gtk_widget_get_parent(record_button);
    if (!GTK_IS_BOX(parent)) return;
    GtkWidget* dot = gtk_label_new("●");
    gtk_widget_add_css_class(dot, "error");
    gtk_accessible_update_property(GTK_ACCESSIBLE(dot), GTK_ACCESSIBLE_PROPERTY_LABEL, "Registrazione in corso", -1);
    GtkWidget* time = gtk_label_new(elapsed_text(0).c_str());
    gtk_widget_add_css_class(time, "numeric");
    GtkWidget* badge = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    gtk_widget_set_name(badge, detail_part::recording_time);
    gtk_widget_set_valign(badge, GTK_ALIGN_CENTER);
    gtk_widget_set_tooltip_text(badge, "Durata della registrazione");
    gtk_box_append(GTK_BOX(badge), dot);
    gtk_box_append(GTK_BOX(badge), time);
    gtk_box_insert_child_after(GTK_BOX(parent), badge, record_button);
    // Twice a second, so that the seconds turn over close to when they are due.
    g_timeout_add_full(G_PRIORITY_DEFAULT, 500, on_recording_clock_tick,
                       new RecordingClock{state, WeakRef<GtkWidget>(time), WeakRef<GtkWidget>(record_button),
                                          g_get_monotonic_time()},
                       [](gpointer data) { delete static_cast<RecordingClock*>(data); });
}

// The tooltip and accessible label name the action a click would perform, so a muted button reads
// "Attiva audio".
void show_mute_state(GtkWidget* mute_button, bool muted) {
    const char* action = muted ? "Attiva audio" : "Disattiva audio";
    gtk_button_set_icon_name(GTK_BUTTON(mute_button),
                             muted ? "audio-volume-muted-symbolic" : "audio-volume-high-symbolic");
    gtk_widget_set_tooltip_text(mute_button, action);
    gtk_accessible_update_property(GTK_ACCESSIBLE(mute_button), GTK_ACCESSIBLE_PROPERTY_LABEL, action, -1);
}

// Pages always request audio. Mute and sink come from the window state, so a new player starts as
// the user last chose.
PlayerOptions page_player_options(const AppState& state) {
    return {.audio = true, .audio_muted = state.audio_muted, .audio_sink = state.audio_sink};
}

// Also removes the elapsed-time badge, so the idle look never keeps a stale clock.
void show_record_idle(GtkWidget* record_button) {
    remove_recording_badge(record_button);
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
                             GtkWidget* mute, GtkWidget* fullscreen, GtkWidget* remove) {
    connect<void(GtkButton*)>(record, "clicked", [state, ctx](GtkButton*) { on_record_clicked(state, ctx); });
    connect<void(GtkButton*)>(mute, "clicked", [state, ctx](GtkButton*) { on_mute_clicked(state, ctx); });
    connect<void(GtkButton*)>(fullscreen, "clicked", [state, ctx](GtkButton*) { on_fullscreen_clicked(state, ctx); });
    // Remove acts on selected_camera, not on the camera this page was built for.
    connect<void(GtkButton*)>(remove, "clicked", [state](GtkButton*) { confirm_remove_camera(state); });
}

void connect_edit_button(const AppStatePtr& state, const DetailContextPtr& ctx, GtkWidget* edit) {
    // The id is captured when connected, so the button keeps opening the dialog for the camera
    // this page was built for.
    connect<void(GtkButton*)>(edit, "clicked",
                              [state, id = ctx->camera.id](GtkButton*) { show_edit_camera_dialog(state, id); });
}

// Enabled only when OSTRIVO_AUTORECORD is set to valid UTF-8. Clicks at 4 s and 9 s start and then
// stop a recording when the first click starts one. Each AutoClick is freed by its timer's destroy
// notify.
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
