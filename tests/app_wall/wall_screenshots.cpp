// Screenshots of the wall (a 2 × 2 page playing test patterns), the full-screen window and the
// discovery chooser, for a look by eye.
//
//   wall_screenshots OUTPUT_DIR
#include "app/discovery_chooser.h"
#include "app/gtk_harness.h"
#include "app/wall.h"
#include "app/window.h"
#include "settings.h"
#include "store.h"
#include "support/render_png.h"
#include "support/rtsp_server.h"

#include <gst/gst.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace ostrivo;
using namespace std::chrono_literals;

// Writes the window to a PNG after a 300 ms settle, returning whether the file was written.
bool save_png(GtkWindow* window, const std::filesystem::path& file) {
    return test::save_widget_png(GTK_WIDGET(window), file, {.tool = "wall screenshots", .settle = 300ms});
}

// Returns the last child window of that type, or null when there is none.
GtkWindow* only_dialog(GtkWindow* parent, GType type) {
    auto windows = test::dialogs_of(parent, type);
    return windows.empty() ? nullptr : windows.back();
}

} // namespace

int main(int argc, char** argv) {
    // A missing output directory exits with 2, apart from the 1 that means a failed screenshot.
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    const std::filesystem::path out = argv[1];
    std::filesystem::create_directories(out);
    gst_init(nullptr, nullptr);
    test::application();
    test::TempDataHome data;
    // One server feeds the first two cameras; the second server serves only Garage so that it can
    // be stopped alone.
    test::RtspServer server(test::RtspServerOptions{.width = 640, .height = 360, .fps = 15});
    // Garage's camera goes away after the first picture, to show a tile waiting for it.
    auto garage_server = std::make_unique<test::RtspServer>(test::RtspServerOptions{.width = 640, .height = 360, .fps = 15});

    std::vector<Camera> cameras;
    const char* names[] = {"Ingresso", "Cortile", "Garage", "Magazzino", "Ufficio"};
    // Cameras 0 and 1 use the shared server (Cortile on the MJPEG mount), camera 2 the Garage
    // server, and the last two get no stream address.
    for (int i = 0; i < 5; ++i) {
        Camera c(names[i], "127.0.2." + std::to_string(10 + i), 80, "", "");
        if (i < 2) c.rtsp_uri = server.url(i == 1 ? test::rtsp_mount::mjpeg : test::rtsp_mount::h264);
        if (i == 2) c.rtsp_uri = garage_server->url(test::rtsp_mount::h264);
        cameras.push_back(c);
    }
    data.write_store(serialize_cameras(cameras));
    auto state = app::build_main_window(test::application());
    GtkWindow* main_window = test::main_window(*state);
    gtk_window_set_default_size(main_window, 1150, 760);
    adw_view_stack_set_visible_child_name(state->view_stack, "wall");
    // The tiles' players start one by one: wait for the three streams, then for a frame in each.
    test::wait_until(
        [&] {
            auto pictures = test::descendants(GTK_WIDGET(state->wall_grid), GTK_TYPE_PICTURE);
            return std::ranges::count_if(pictures, [](GtkWidget* p) {
                       GdkPaintable* paintable = gtk_picture_get_paintable(GTK_PICTURE(p));
                       return paintable && gdk_paintable_get_intrinsic_width(paintable) > 0;
                   }) >= 3;
        },
        15s);
    test::pump(1s);
    bool ok = save_png(main_window, out / "wall.png");

    garage_server.reset();
    // Waits up to 20 s for a visible label starting with the lost-connection countdown text on the
    // Garage tile.
    bool waiting = test::wait_until(
        [&] {
            for (GtkWidget* label : test::descendants(GTK_WIDGET(state->wall_grid), GTK_TYPE_LABEL))
                if (gtk_widget_is_visible(label) &&
                    g_str_has_prefix(gtk_label_get_text(GTK_LABEL(label)), "Connessione persa — nuovo tentativo tra"))
                    return true;
            return false;
        },
        20s);
    test::pump(300ms);
    // The reconnecting shot is saved only when that notice appeared, and an earlier failure stays
    // in ok.
    ok = waiting && save_png(main_window, out / "wall-reconnecting.png") && ok;

    GtkWidget* picture = test::descendants(GTK_WIDGET(state->wall_grid), GTK_TYPE_PICTURE).at(0);
    // Full screen gets the paintable of the first picture in the grid.
    app::show_fullscreen(state, gtk_picture_get_paintable(GTK_PICTURE(picture)));
    test::pump(500ms);
    if (GtkWindow* full = only_dialog(main_window, GTK_TYPE_WINDOW)) {
        ok = save_png(full, out / "fullscreen.png") && ok;
        // The full-screen window is destroyed before the chooser opens.
        gtk_window_destroy(full);
    } else {
        ok = false;
    }

    adw_view_stack_set_visible_child_name(state->view_stack, "devices");
    // Three discovered devices are passed to the chooser, one on port 8080 and one whose name
    // contains '&'.
    app::show_discovery_chooser(state, {{"http://127.0.2.10/onvif/device_service", "127.0.2.10", "Ingresso", 80},
                                        {"http://127.0.2.40:8080/onvif/device_service", "127.0.2.40", "IPC-100", 8080},
                                        {"http://127.0.2.41/onvif/device_service", "127.0.2.41", "Garage A&B", 80}});
    if (GtkWindow* chooser = only_dialog(main_window, ADW_TYPE_WINDOW))
        ok = save_png(chooser, out / "chooser.png") && ok;
    else
        ok = false;

    state.reset();
    test::destroy_all_windows();
    // Exits with 0 only when every screenshot was saved.
    return ok ? 0 : 1;
}
