#pragma once
// The wall: every stored camera live in a paginated grid, playing only while its page is visible, and
// the full-screen window that any playing picture (a wall tile, the detail page) can open.
// Main thread only.

#include "store.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>

namespace ostrivo::app {

struct AppState;
using AppStatePtr = std::shared_ptr<AppState>;

// (Re)builds the current wall page and starts its players. Stops the previous page first. The tiles
// show at once; each camera's smallest stream is asked for in the background (once a session), and
// the players start one per main-loop turn.
void wall_play_all(const AppStatePtr& state);
// Stops and releases every wall player and empties the grid.
void wall_stop_all(const AppStatePtr& state);
// The grid size changed: back to the first page, rebuilt at once when the wall is showing.
void wall_layout_changed(const AppStatePtr& state);
// The pager buttons.
void wall_previous_page(const AppStatePtr& state);
void wall_next_page(const AppStatePtr& state);

// Whether a live view waits for its lost stream to come back: written by the view's player events,
// read by a full-screen window showing the same picture. Main thread only.
struct StreamStatus {
    bool reconnecting = false;
    // The player's sound reaches a sound output (a camera's page; never on the wall).
    bool sound = false;
};

// A modal full-screen window over the main window showing `paintable` (fitted whole, bars around it).
// It shows what the source's player draws and owns no player: it starts and stops nothing. With the
// source's `status`, it shows "Riconnessione…" while the source waits for its stream. The restore
// button and Escape close it. A null paintable opens nothing.
void show_fullscreen(const AppStatePtr& state, GdkPaintable* paintable,
                     std::shared_ptr<const StreamStatus> status = nullptr, const std::string& camera_id = {});

// The notice over a picture whose stream is away: a spinner and "Riconnessione…", centred (new,
// floating; visible).
GtkWidget* reconnecting_notice();

// The same window with a player of its own for the camera's stored (main) stream, which heals and
// stops with the window: for a wall tile that shows the camera's smaller stream. Nothing opens without
// a stored stream or when the player cannot be built.
void show_fullscreen_camera(const AppStatePtr& state, const Camera& camera, bool udp);

} // namespace ostrivo::app
