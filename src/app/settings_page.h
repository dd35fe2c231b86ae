#pragma once
// The "Impostazioni" page and the About window. Main thread only.

#include "app/window.h"

#include <gtk/gtk.h>

#include <string_view>

namespace ostrivo::app {

// The preferences page: transport, discovery time-out, recordings folder, wall grid, changelog.
// Every change is written to GSettings at once (when the schema is installed).
GtkWidget* build_settings_page(const AppStatePtr& state);

// The folder dialog's result: stores the folder and shows it in the row (when it still exists).
void apply_recordings_folder(const AppStatePtr& state, GtkWidget* row, GFile* folder);

// The "About" window, transient for the main window; a new one on every call.
void show_about(const AppStatePtr& state);

// The changelog shown on the settings page (Markdown, displayed as plain text).
std::string_view changelog_text();

} // namespace ostrivo::app
