#pragma once

#include <adwaita.h>

namespace ostrivo::app {

// The "activate" handler of the application: builds one main window. Main thread only.
void build_main_window(AdwApplication* application);

} // namespace ostrivo::app
