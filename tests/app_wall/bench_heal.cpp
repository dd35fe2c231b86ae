// Figures for streams that heal; prints them, asserts nothing.
//
//   bench_heal
//
// The longest gap of the main loop (the time between two ticks of a 2 ms timer, less the 2 ms) while:
//   - the main loop only waits (the reference, measured in the same run);
//   - a player that records is stopped, until its pipeline is down and the file closed (5 runs);
//   - a 4 × 4 wall loses all 16 streams (the RTSP server, another process, is stopped) and gets them
//     back (the server started again on the same port), until every tile shows pictures again.
// Each figure is printed with its ratio to the reference.
#include "app/gtk_harness.h"
#include "support/gap_meter.h"
#include "app/wall.h"
#include "app/window.h"
#include "media/player.h"
#include "settings.h"
#include "store.h"
#include "support/rtsp_server.h"

#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace ostrivo;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using test::GapMeter;

// The RTSP server tool as a separate process (spawned, not forked: a fork of this process while its
// pipelines run could inherit a lock held by one of their threads).
std::unique_ptr<test::RtspServerProcess> start_server(std::uint16_t port) {
    return std::make_unique<test::RtspServerProcess>(std::vector<std::string>{
        "--port", std::to_string(port), "--size", "160x120", "--fps", "10", "--mounts", "h264"});
}

double ratio(double value, double reference) { return reference > 0 ? value / reference : 0; }

void print_figure(const char* what, double ms, double reference_ms) {
    std::printf("  %-52s %8.1f ms  %7.1f × reference\n", what, ms, ratio(ms, reference_ms));
}

// The longest gap while one recording player is stopped, until its file is closed.
double stop_recording_player(const std::string& uri, const std::filesystem::path& file) {
    bool playing = false;
    auto created = Player::create(uri, false, [&](const PlayerEvent& e) { playing |= e.is<PlayerEvent::Playing>(); });
    if (!created) return -1;
    auto player = std::move(*created);
    if (!test::wait_until([&] { return playing; }, 20s)) return -1;
    if (!player->start_recording(file)) return -1;
    test::wait_until(
        [&] {
            std::error_code ec;
            return std::filesystem::file_size(file, ec) > 4096 && !ec;
        },
        10s);
    test::pump(1s);
    GapMeter meter;
    meter.start();
    player->stop();
    player.reset();
    test::wait_until([] { return Player::stops_in_progress() == 0; }, 10s);
    return meter.stop_ms();
}

std::size_t tiles_with_notice(const app::AppState& state) {
    std::size_t n = 0;
    for (GtkWidget* label : test::descendants(GTK_WIDGET(state.wall_grid), GTK_TYPE_LABEL))
        if (g_str_has_prefix(gtk_label_get_text(GTK_LABEL(label)), "Connessione persa") && gtk_widget_is_visible(label))
            ++n;
    return n;
}

} // namespace

int main() {
    gst_init(nullptr, nullptr);
    auto server = start_server(0);
    const std::string uri = server->url(test::rtsp_mount::h264);
    const std::string port_text = uri.substr(uri.rfind(':') + 1, uri.rfind('/') - uri.rfind(':') - 1);
    const auto port = static_cast<std::uint16_t>(std::stoi(port_text));
    test::application();
    test::TempDataHome data;

    std::vector<Camera> cameras;
    for (int i = 0; i < 16; ++i) {
        Camera c("Cam " + std::to_string(i + 1), "127.0.0.1", 80, "", "");
        c.rtsp_uri = uri;
        cameras.push_back(c);
    }
    data.write_store(serialize_cameras(cameras));
    auto state = app::build_main_window(test::application());
    state->settings.set_int(settings_key::wall_columns, 4);
    state->settings.set_int(settings_key::wall_rows, 4);
    test::pump(200ms);

    std::printf("longest main-loop gap (H.264 160x120 at 10 fps, server in another process)\n");
    GapMeter meter;
    meter.start();
    test::pump(2s);
    const double reference = meter.stop_ms();
    std::printf("  %-52s %8.1f ms  (reference)\n", "idle main loop, 2 s", reference);

    std::vector<double> stops;
    char dir_template[] = "/tmp/ostrivo-bench-heal-XXXXXX";
    const std::filesystem::path dir = mkdtemp(dir_template);
    for (int i = 0; i < 5; ++i) stops.push_back(stop_recording_player(uri, dir / ("take-" + std::to_string(i) + ".mkv")));
    std::filesystem::remove_all(dir);
    std::ranges::sort(stops);
    print_figure("stopping a recording player (median of 5)", stops[stops.size() / 2], reference);
    print_figure("stopping a recording player (worst of 5)", stops.back(), reference);

    adw_view_stack_set_visible_child_name(state->view_stack, "wall");
    // The tiles' players start one per main-loop turn.
    test::wait_until([&] { return state->wall_players.size() == cameras.size(); }, 60s);
    std::vector<GdkPaintable*> paintables;
    for (GtkWidget* picture : test::descendants(GTK_WIDGET(state->wall_grid), GTK_TYPE_PICTURE))
        if (GdkPaintable* p = gtk_picture_get_paintable(GTK_PICTURE(picture))) paintables.push_back(p);
    auto all_frames = [&] {
        return std::ranges::all_of(paintables, [](GdkPaintable* p) { return gdk_paintable_get_intrinsic_width(p) > 0; });
    };
    test::wait_until(all_frames, 60s);

    // The server's own stop and start (a process ended and spawned) are left out of the figure; the
    // losses are handled only once the loop runs again.
    auto lost_at = Clock::now();
    server.reset();
    meter.start();
    bool noticed = test::wait_until([&] { return tiles_with_notice(*state) == paintables.size(); }, 60s);
    const double losing_gap = meter.stop_ms();
    auto noticed_at = Clock::now();
    server = start_server(port);
    auto restarted_at = Clock::now();
    meter.start();
    bool back = test::wait_until([&] { return tiles_with_notice(*state) == 0; }, 60s);
    const double wall_gap = std::max(losing_gap, meter.stop_ms());
    print_figure("16-tile wall losing and regaining its streams", wall_gap, reference);
    std::printf("  %-52s %8.1f s%s\n", "every tile showing the loss, after the server died",
                std::chrono::duration<double>(noticed_at - lost_at).count(), noticed ? "" : " (not all)");
    std::printf("  %-52s %8.1f s%s\n", "every tile playing again, after the server returned",
                std::chrono::duration<double>(Clock::now() - restarted_at).count(), back ? "" : " (not all)");
    if (!back) std::printf("  tiles still showing the loss: %zu\n", tiles_with_notice(*state));

    app::wall_stop_all(state);
    Player::wait_for_stops(10s);
    server.reset();
    return 0;
}
