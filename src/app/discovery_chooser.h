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
// "discovery-timeout" window (4 s when unset, 0 or less). Nothing is disabled meanwhile: a second
// click starts a second, independent search.
void start_discovery(const AppStatePtr& state);

// The search's result on the main loop: an error or an empty list becomes a toast, anything else
// opens the chooser.
void on_discovery_result(const AppStatePtr& state,
                         std::expected<std::vector<onvif::DiscoveredDevice>, onvif::OnvifError> result);

// A modal window over the main window listing `devices` in order. A device whose host and port match
// a stored camera is marked "già salvata" and cannot be chosen; choosing another closes the chooser
// and opens the add dialog pre-filled from it.
void show_discovery_chooser(const AppStatePtr& state, const std::vector<onvif::DiscoveredDevice>& devices);

// The probe window in seconds: "discovery-timeout" when present and above 0, else 4.
unsigned discovery_window_seconds(const Settings& settings);

} // namespace ostrivo::app
