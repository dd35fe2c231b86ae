#pragma once
// The cameras' events on screen: the motion indicator of a sidebar row, the "Movimento" badge of a
// wall tile, the "Eventi" group of the detail page, and the "app.show-camera" action that a motion
// notice opens. The events themselves come from the application's EventHub. Main thread only.

#include "app/event_hub.h"
#include "app/window.h"

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace ostrivo::app {

// Widget names, for the tests and the screenshot tools.
namespace event_part {
inline constexpr const char* row_motion = "camera-row-motion";
inline constexpr const char* tile_badge = "wall-motion-badge";
inline constexpr const char* events_group = "detail-events";
inline constexpr const char* events_list = "detail-events-list";
inline constexpr const char* notifications = "detail-notifications";
} // namespace event_part

// Joins a new main window to the application's hub (state->events): the hub follows the list, and the
// window's rows, tiles and page follow the hub. Also (re)installs "app.show-camera".
void attach_event_hub(const AppStatePtr& state, GtkApplication* application);

// The sidebar row's motion indicator, hidden; the row keeps it for show_camera_motion.
void add_motion_indicator(GtkWidget* row);
// The wall tile's badge, hidden; `tile` is the tile's overlay, tagged with the camera's id.
void add_motion_badge(GtkWidget* tile, const std::string& camera_id);
// Marks a full-screen window as showing the camera's picture.
void tag_fullscreen_camera(GtkWidget* window, const std::string& camera_id);
// Shows or hides the camera's indicator and badge in this window as the hub says.
void show_camera_motion(AppState& state, const std::string& camera_id);

// The detail page's "Eventi" group for the camera: the "Notifiche" switch and the last events.
GtkWidget* build_events_group(const AppStatePtr& state, const std::string& camera_id);
// Fills the group's list from the hub.
void refresh_events_group(const AppState& state, GtkWidget* group, const std::string& camera_id);

// The texts of an event's row: the time in local time ("13/12/2026 09:04:05"; the arrival time when
// the message had none), the kind in Italian ("Movimento", "Manomissione", "Ingresso digitale", else
// the topic's last part) and the Data values ("IsMotion=true, Region=1").
std::string event_time_text(const ReceivedEvent& received);
std::string event_kind_text(const onvif::CameraEvent& event);
std::string event_data_text(const onvif::CameraEvent& event);

// Whether the camera's picture is on screen in a window that `focused` says has the focus: its
// detail page playing on the devices page, its tile on the shown wall page, or its full-screen view.
bool camera_on_screen(const std::string& camera_id, const std::function<bool(GtkWindow*)>& focused);

} // namespace ostrivo::app
