#include "app/discovery_chooser.h"

namespace ostrivo::app {

// The search and its chooser window are not built yet: the refresh button does nothing.
void start_discovery(const AppStatePtr&) {}

} // namespace ostrivo::app
