#pragma once
// The PTZ pad of a camera's detail page: hold-to-move direction and zoom buttons, a stop button and a
// preset chooser. Main thread only; every camera request runs on the camera's session queue, in order.

#include "app/window.h"
#include "onvif/ptz.h"

#include <gtk/gtk.h>

#include <memory>
#include <optional>

namespace ostrivo::app {

// The page's target cell, read at the moment of every request; empty means "no PTZ": every control
// then does nothing.
using PtzTargetCell = std::shared_ptr<const std::optional<onvif::PtzTarget>>;

// Builds the pad (an AdwPreferencesGroup titled "PTZ") for the caller to append. With a target the
// preset list is requested at once.
GtkWidget* build_ptz_pad(const AppStatePtr& state, PtzTargetCell target);

// Keyboard steering on another widget (the detail page's picture, while it has the focus): Ctrl with
// an arrow key moves while held, Ctrl with plus or minus zooms; releasing the key stops.
void add_ptz_keys(GtkWidget* widget, const AppStatePtr& state, PtzTargetCell target);

// Widget names set on the pad's parts, for the tests and the screenshot tool.
namespace ptz_part {
inline constexpr const char* presets = "ptz-presets";
inline constexpr const char* go_to = "ptz-goto";
inline constexpr const char* save = "ptz-save";
inline constexpr const char* stop = "ptz-stop";
// The name of the hold-to-move gesture on each direction and zoom button.
inline constexpr const char* hold_gesture = "ptz-hold";
// The name of the key controller that moves while Space or Enter is held (and Ctrl+arrows on the
// picture).
inline constexpr const char* hold_keys = "ptz-hold-keys";
} // namespace ptz_part

} // namespace ostrivo::app
