#pragma once
// The discovery chooser: a WS-Discovery search from the header's refresh button, then a list of the
// cameras found, each of which opens the add dialog pre-filled. Main thread only.

#include "app/window.h"

namespace ostrivo::app {

void start_discovery(const AppStatePtr& state);

} // namespace ostrivo::app
