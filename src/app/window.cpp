#include "app/window.h"

namespace ostrivo::app {

void build_main_window(AdwApplication* application) {
    GtkWidget* window = adw_application_window_new(GTK_APPLICATION(application));
    gtk_window_set_title(GTK_WINDOW(window), "Ostrivo");
    gtk_window_set_default_size(GTK_WINDOW(window), 1100, 700);
    gtk_window_present(GTK_WINDOW(window));
}

} // namespace ostrivo::app
