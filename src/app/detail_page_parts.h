#pragma once
// What the detail page's handlers share: the camera copy, the page cells and weak references to the
// page's widgets. The page, metadata, resolve and playback are in detail_page.cpp; record, full
// screen, removal and the automatic recording in detail_controls.cpp; the snapshot in
// detail_snapshot.cpp; the PTZ pad's placement in detail_ptz.cpp.
//
// Main thread only. The context holds widgets only weakly, so handlers owned by those widgets can hold
// the context without keeping the page alive.

#include "app/wall.h"
#include "app/window.h"
#include "base/log.h"
#include "base/ref.h"
#include "media/player.h"
#include "onvif/metadata.h"
#include "onvif/ptz.h"
#include "store.h"

#include <gtk/gtk.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrivo::app {

// One stream offered by the profile selector.
struct ProfileStream {
    std::string uri;   // with credentials injected; never logged
    std::string token; // the media profile's token
};

// The page cells. Shared by reference count with every handler and pending request of the page.
struct DetailCells {
    std::optional<std::string> stream_uri; // read by Play; with credentials
    std::optional<std::string> profile_token; // read by the snapshot
    std::vector<ProfileStream> profile_streams; // filled by the metadata result
};

struct DetailContext {
    Camera camera; // the copy the page was built from
    std::shared_ptr<DetailCells> cells = std::make_shared<DetailCells>();
    // The PTZ target, shared with the pad; empty until the metadata shows a PTZ service.
    std::shared_ptr<std::optional<onvif::PtzTarget>> ptz_target = std::make_shared<std::optional<onvif::PtzTarget>>();

    WeakRef<GtkWidget> page;
    WeakRef<GtkWidget> title; // the camera's name
    WeakRef<GtkWidget> picture;
    WeakRef<GtkWidget> status_label;
    WeakRef<GtkWidget> reconnecting; // the "Riconnessione…" overlay on the picture
    // The playing stream's state, also shown by a full-screen window of the page's picture.
    std::shared_ptr<StreamStatus> stream_status = std::make_shared<StreamStatus>();
    WeakRef<GtkWidget> resolve;
    WeakRef<GtkWidget> transport;
    WeakRef<GtkWidget> profiles;
    WeakRef<GtkWidget> record;
    WeakRef<GtkWidget> mute;
    WeakRef<GtkWidget> snapshot;
    WeakRef<GtkWidget> play;
    WeakRef<GtkWidget> stop;
    WeakRef<GtkWidget> stream_row;
    WeakRef<GtkWidget> ptz_box;
    WeakRef<GtkWidget> metadata_box;
    WeakRef<GtkWidget> events_group; // "Eventi"

    // True while this page is the one shown in the window's content pane.
    bool is_shown(const AppState& state) const;
};

using DetailContextPtr = std::shared_ptr<DetailContext>;

// Record button looks. While recording, a red dot and the elapsed time (part "detail-recording-time")
// stand next to the button; they go with the idle look, or by themselves once the page's player no
// longer records (stopped, or replaced).
void show_record_idle(GtkWidget* record_button);
void show_record_active(GtkWidget* record_button);
void start_recording_clock(const AppStatePtr& state, GtkWidget* record_button);

// The mute button's look: "Attiva audio" while muted, "Disattiva audio" while the sound plays.
void show_mute_state(GtkWidget* mute_button, bool muted);

// The options of the page's (and a full-screen window's) players: with the camera's sound, muted as
// the user last chose.
PlayerOptions page_player_options(const AppState& state);

// "mm:ss" for a recording's elapsed seconds; the minutes go past 59 rather than adding hours.
std::string elapsed_text(std::int64_t seconds);

// Shows the "saved" toast for a recording or a snapshot with an "Apri cartella" button, which shows
// the file in its folder (file manager or portal, through GtkFileLauncher). Returns the toast
// (borrowed), or null when the window is gone.
AdwToast* show_saved_toast(const AppStatePtr& state, const std::string& text, const std::filesystem::path& file);

// "Registrazione salvata: …" (with "Apri cartella") or "Registrazione incompleta, …": the toast for a
// recording's end, however it ended.
void announce_recording_end(const AppStatePtr& state, const std::filesystem::path& file, bool complete);

// Connects the record, mute, full-screen and remove buttons.
void connect_detail_controls(const AppStatePtr& state, const DetailContextPtr& ctx, GtkWidget* record,
                             GtkWidget* mute, GtkWidget* fullscreen, GtkWidget* remove);

// Connects the edit button: the "Modifica camera" dialog for the page's camera.
void connect_edit_button(const AppStatePtr& state, const DetailContextPtr& ctx, GtkWidget* edit);

// Connects the snapshot button (detail_snapshot.cpp).
void connect_snapshot_button(const AppStatePtr& state, const DetailContextPtr& ctx, GtkWidget* snapshot);

// Step 4 of the metadata result: a PTZ camera gets its target and the pad (detail_ptz.cpp).
void place_ptz_pad(const AppStatePtr& state, const DetailContextPtr& ctx, const onvif::CameraMetadata& metadata);

// OSTRIVO_AUTORECORD: two clicks on the record button, 4 s and 9 s after the page was built.
void schedule_autorecord(const AppStatePtr& state, const DetailContextPtr& ctx);

// The logger of the user interface.
std::shared_ptr<spdlog::logger> app_logger();

} // namespace ostrivo::app
