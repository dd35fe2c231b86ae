#pragma once
// The discovery chooser: a WS-Discovery search from the header's refresh button, then a list of the
// cameras found, each of which opens the add dialog pre-filled. Main thread only.

#include "app/window.h"
#include "onvif/discovery.h"
#include "onvif/error.h"

#include <expected>
#include <vector>

namespace ostrivo::app {

// Shows "Ricerca camere in corso…" and probes the network on a worker thread for the
// "discovery-timeout" window (4 s when unset, 0 or less). Meanwhile the refresh button shows a spinner
// and is insensitive, and a second call does nothing. A result whose window has closed is dropped.
void start_discovery(const AppStatePtr& state);

// The refresh button's look for a search running or not (and discovery_running).
void show_discovery_running(AppState& state, bool running);

// The search's result on the main loop: an error or an empty list becomes a toast, anything else
// opens the chooser.
void on_discovery_result(const AppStatePtr& state,
                         std::expected<std::vector<onvif::DiscoveredDevice>, onvif::OnvifError> result);

// A modal window over the main window listing `devices` in order; Escape closes it. A device whose host and port match
// a stored camera is marked "già salvata" and cannot be chosen; choosing another closes the chooser
// and opens the add dialog pre-filled from it.
void show_discovery_chooser(const AppStatePtr& state, const std::vector<onvif::DiscoveredDevice>& devices);

// The probe window in seconds: "discovery-timeout" when present and above 0, else 4.
unsigned discovery_window_seconds(const Settings& settings);

} // namespace ostrivo::app
