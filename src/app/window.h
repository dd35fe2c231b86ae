#pragma once
// The main window and AppState, the one object through which every page reaches the window's widgets,
// the camera store, the players and the settings.
//
// Main thread only. AppState is shared: every signal handler and background-result handler holds a
// strong reference (AppStatePtr). The widget fields are borrowed from the window, which owns them; they
// are valid only while `window` can still be locked (a late background handler finds it empty and skips
// the widgets). The cells are plain members, touched for one step at a time, never across a call that
// can re-enter another handler.

#include "app/shared_store.h"
#include "base/ref.h"
#include "media/player.h"
#include "settings.h"
#include "store.h"

#include <adwaita.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrivo::app {

class EventHub;
struct WallBuild;
struct WallStreams;

struct AppState : std::enable_shared_from_this<AppState> {
    // The application's camera list (shared with every other main window) and the list itself.
    explicit AppState(std::shared_ptr<SharedStore> shared) : shared_store(std::move(shared)), store(shared_store->store) {}
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    std::shared_ptr<SharedStore> shared_store;
    // The list: change it, then commit_store() (which saves it and refreshes every window).
    CameraStore& store;

    // The main window; weak, so that a state kept alive by a pending request does not keep a closed
    // window (and its widgets) around.
    WeakRef<AdwApplicationWindow> window;

    // Borrowed widgets of the window (see above).
    AdwToastOverlay* toasts = nullptr;   // every toast of the application goes here
    AdwViewStack* view_stack = nullptr;  // pages "wall", "devices", "settings"
    GtkListBox* camera_list = nullptr;   // sidebar rows, one per camera, in store order
    GtkStack* list_stack = nullptr;      // sidebar content: "empty" or "list"
    AdwBin* detail_bin = nullptr;        // content pane: the detail page or the placeholder
    GtkGrid* wall_grid = nullptr;        // wall tiles
    GtkBox* wall_pager = nullptr;        // page controls under the wall grid, hidden at start
    GtkLabel* wall_page_label = nullptr; // "1 / 1" at start
    GtkButton* wall_prev = nullptr;
    GtkButton* wall_next = nullptr;
    GtkButton* refresh_button = nullptr; // header: starts a discovery search; a spinner while one runs

    // Cells.
    std::vector<std::unique_ptr<Player>> wall_players; // players of the wall tiles
    // The page being built: its tiles' players are started a few per main-loop turn (see wall.cpp).
    std::shared_ptr<WallBuild> wall_build;
    // Each camera's smallest stream, learnt for the wall during this session (see wall.cpp).
    std::shared_ptr<WallStreams> wall_streams;
    unsigned wall_page = 0;                             // current wall page, 0-based
    std::vector<std::string> row_ids;      // camera ids in list-row order: row n shows row_ids[n]
    std::unique_ptr<Player> detail_player; // player of the open detail page
    std::optional<std::string> selected_camera; // id of the camera whose detail page was opened last
    Settings settings;                          // absent without the installed schema
    bool audio_muted = true;                    // "audio-muted", kept here too when there is no schema
    // Makes the sound output's sink of the page's players; empty: the system's. Tests set their own.
    std::function<GstElement*()> audio_sink;
    bool discovery_running = false;             // a search of this window is under way
    // The application's camera events (shared by every window) and this window's place among their
    // listeners.
    std::shared_ptr<EventHub> events;
    std::shared_ptr<void> events_listener;

    // The last toast texts, newest at the back, so that tests can see what the user was told.
    std::deque<std::string> recent_toasts;
    static constexpr std::size_t kRecentToasts = 16;

    // The window while it is alive; the borrowed widgets are valid exactly while this is not empty.
    Ref<AdwApplicationWindow> lock_window() const { return window.lock(); }
};

using AppStatePtr = std::shared_ptr<AppState>;

// The application's "activate" handler: builds a new window with its own state and presents it.
// Returns the state (the handlers keep it alive; callers may drop it).
AppStatePtr build_main_window(AdwApplication* application);

// The camera's device service address: the one discovery announced, else derived from host and port.
std::string device_url_of(const Camera& camera);

// The name under which a camera request of `kind` ("metadata", "resolve", ...) is shared while in
// flight (SerialQueue::run_shared): the same kind, address and credentials make the same request. The
// credentials enter as a fingerprint only.
std::string camera_request_key(std::string_view kind, std::string_view device_url, std::string_view user,
                               std::string_view password);

// The state of a main window built by build_main_window; null for any other window or a closed one.
AppStatePtr state_of_window(GtkWindow* window);

// Shows a camera's detail page in the content pane, stopping the previous page's player first.
void open_camera_detail(const AppStatePtr& state, std::string_view camera_id, bool autoplay);

// Stops the detail page's player, if any, and releases it without waiting. A recording on it is
// finished by the player itself; the saved toast (or a warning) follows when the file is closed.
void stop_detail_player(AppState& state);

// Stops every player of the window (detail page and wall) without touching its widgets: the window
// is closing. Recordings are finished in the background; main() waits for them before exiting.
void stop_all_players(AppState& state);

// Saves the application's camera list after a change made through `state.store` and refreshes every
// main window's camera list. A failed save is logged and shown as a toast in this state's window; the
// change stays in memory. Returns whether the file was written.
bool commit_store(AppState& state);

// Adds a toast to the window's overlay. Also kept in `recent_toasts` and logged at debug level.
// Returns the toast (borrowed: the overlay owns it) for a caller that adds a button, or null when the
// window is gone.
AdwToast* show_toast(AppState& state, const std::string& text);

// A fresh placeholder for the content pane ("Nessuna camera selezionata").
GtkWidget* new_detail_placeholder();

// The value of OSTRIVO_AUTOPLAY: a non-negative decimal number, an optional leading "+"; nullopt for
// anything else (empty, a lone sign, other characters, overflow).
std::optional<std::size_t> parse_autoplay_index(std::string_view text);

// The message domain of every translated text.
const char* tr(const char* text);

} // namespace ostrivo::app
