// Renders the detail page to PNG files to check its look by eye: a PTZ camera with its metadata loaded,
// playing the RTSP test pattern, with the PTZ pad. ostrivo_detail_screenshots [output folder]. Needs a
// display (Xvfb will do); exits 1 when the page could not be brought up or rendered.

#include "app/detail_page.h"
#include "detail_harness.h"
#include "support/camera_sim.h"
#include "support/render_png.h"
#include "support/rtsp_server.h"

#include <cstdio>
#include <filesystem>
#include <format>

namespace {

using namespace ostrivo;
using namespace std::chrono_literals;

bool save_png(GtkWidget* widget, const std::filesystem::path& file) {
    return test::save_widget_png(widget, file, {.tool = "detail screenshots", .settle = 500ms});
}

bool step(bool ok, const char* what) {
    if (!ok) std::fprintf(stderr, "detail screenshots: %s\n", what);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    std::filesystem::path out = argc > 1 ? argv[1] : "screenshots";
    std::filesystem::create_directories(out);

    test::RtspServer rtsp(test::RtspServerOptions{.width = 640, .height = 360});
    test::CameraScenario scenario = test::scenario_named("ptz");
    scenario.rtsp_base = std::format("rtsp://127.0.0.1:{}", rtsp.port());
    for (auto& profile : scenario.profiles) profile.stream_path = std::string(test::rtsp_mount::h264);
    test::CameraSimulator camera_sim(scenario);

    Camera camera("Ingresso principale", "127.0.0.1", camera_sim.port(), "admin", "secret");
    camera.rtsp_uri = rtsp.url(test::rtsp_mount::h264);
    Camera other("Cortile", "127.0.0.1", camera_sim.port(), "admin", "secret");
    Camera refused("Garage", "127.0.0.1", camera_sim.port(), "admin", "not-the-password");
    test::DetailWindow window({camera, other, refused});
    auto state = window.state();
    GtkWidget* main_window = GTK_WIDGET(state->lock_window().get());
    gtk_window_set_default_size(GTK_WINDOW(main_window), 1300, 1000);

    bool ok = true;
    GtkWidget* page = window.open(camera.id, true);
    GtkWidget* metadata = test::find_named(page, app::detail_part::metadata_box);
    GtkWidget* status = test::find_named(page, app::detail_part::status_label);
    ok &= step(test::wait_until(
                   [&] {
                       GtkWidget* first = gtk_widget_get_first_child(metadata);
                       return first && std::string_view(adw_preferences_group_get_title(ADW_PREFERENCES_GROUP(first))) !=
                                           "Metadati";
                   },
                   20s),
               "the metadata never arrived");
    GtkWidget* ptz_box = test::find_named(page, app::detail_part::ptz_box);
    ok &= step(test::wait_until([&] { return gtk_widget_get_first_child(ptz_box) != nullptr; }, 20s),
               "the PTZ pad never appeared");
    ok &= step(test::wait_until([&] { return test::label_text(status).empty(); }, 20s), "the stream never played");
    ok &= save_png(main_window, out / "detail-playing.png");

    // The page scrolled to its end: the PTZ pad and the metadata groups.
    GtkAdjustment* scroll = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(page));
    gtk_adjustment_set_value(scroll, gtk_adjustment_get_upper(scroll));
    ok &= save_png(main_window, out / "detail-metadata.png");

    state->detail_player.reset();

    // A camera that refuses the login: the banner in place of the metadata.
    page = window.open(refused.id);
    ok &= step(test::wait_until([&] { return test::find_named(page, app::detail_part::metadata_banner) != nullptr; }, 20s),
               "the refusal banner never appeared");
    scroll = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(page));
    gtk_adjustment_set_value(scroll, gtk_adjustment_get_upper(scroll));
    ok &= save_png(main_window, out / "detail-refused.png");
    return ok ? 0 : 1;
}
