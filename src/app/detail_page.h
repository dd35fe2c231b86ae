#pragma once
// The detail page of one camera: name and address, the video area, resolve / play / stop / record /
// snapshot, the transport and profile selectors, the metadata groups and, for PTZ cameras, the PTZ pad.
//
// Main thread only. A page is built afresh every time a camera is opened and never updated in place for
// another camera; its handlers hold the widgets only weakly, so a background result that arrives after
// the page was replaced still shows its toast and updates the store but touches no widget.

#include "app/window.h"
#include "store.h"

#include <gtk/gtk.h>

namespace ostrivo::app {

// Builds the page for a copy of the camera record. With `autoplay` and a stored stream, Play is clicked
// once the main loop is idle (and OSTRIVO_AUTORECORD, when set, schedules a test recording). Returns a
// floating widget for open_camera_detail to put into detail_bin.
GtkWidget* build_detail_page(const AppStatePtr& state, Camera camera, bool autoplay);

// The camera was renamed (nothing else changed): the page showing it, if any, takes the new name and
// goes on playing and recording.
void retitle_detail_page(AppState& state, const Camera& camera);

// The camera's events changed: the page showing it, if any, lists them anew, and shows the refusal
// banner when the camera refused its event subscription.
void refresh_detail_events(AppState& state, const std::string& camera_id);

// The user's mute choice: kept (AppState and "audio-muted"), applied to the page's player and shown by
// the page's mute button. Full-screen windows follow it too.
void apply_audio_muted(AppState& state, bool muted);

// Widget names set on the page's parts, for the tests and the screenshot tool to find them.
namespace detail_part {
inline constexpr const char* status_label = "detail-status";
inline constexpr const char* reconnecting = "detail-reconnecting";
inline constexpr const char* picture = "detail-picture";
inline constexpr const char* fullscreen = "detail-fullscreen";
inline constexpr const char* remove = "detail-remove";
inline constexpr const char* edit = "detail-edit";
inline constexpr const char* resolve = "detail-resolve";
inline constexpr const char* transport = "detail-transport";
inline constexpr const char* profiles = "detail-profiles";
inline constexpr const char* record = "detail-record";
inline constexpr const char* mute = "detail-mute";
inline constexpr const char* snapshot = "detail-snapshot";
inline constexpr const char* play = "detail-play";
inline constexpr const char* stop = "detail-stop";
inline constexpr const char* recording_time = "detail-recording-time";
inline constexpr const char* stream_row = "detail-stream-row";
inline constexpr const char* ptz_box = "detail-ptz-box";
inline constexpr const char* metadata_box = "detail-metadata-box";
inline constexpr const char* metadata_banner = "detail-metadata-banner";
} // namespace detail_part

} // namespace ostrivo::app
