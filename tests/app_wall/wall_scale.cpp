// Figures for the wall under load; prints them, asserts nothing.
//
//   wall_scale [seconds]
//
// 128 cameras on an 8 × 8 wall against a test-pattern RTSP server at 160×120 (run in a child process,
// so that its encoders are not counted): time to build a page and to get every tile's first frame,
// CPU while 64 tiles play, time to switch pages and how many display pipelines are alive around the
// switch, and the longest main-loop pauses meanwhile next to an idle loop's. Then the page build time for stores of 0 to 10,000 cameras without streams, which must not
// grow with the store.
#include "app/gtk_harness.h"
#include "support/gap_meter.h"
#include "app/wall.h"
#include "app/window.h"
#include "settings.h"
#include "store.h"
#include "support/rtsp_server.h"

#include <gst/gst.h>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace ostrivo;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Display pipelines still alive among `watched`: a paintable lives exactly as long as the display sink
// (and so the pipeline) that made it, once no tile shows it any more.
std::size_t alive(const std::vector<WeakRef<GdkPaintable>>& watched) {
    return static_cast<std::size_t>(std::ranges::count_if(watched, [](const auto& w) { return bool(w.lock()); }));
}

std::vector<GdkPaintable*> tile_paintables(const app::AppState& state) {
    std::vector<GdkPaintable*> out;
    for (GtkWidget* picture : test::descendants(GTK_WIDGET(state.wall_grid), GTK_TYPE_PICTURE))
        if (GdkPaintable* p = gtk_picture_get_paintable(GTK_PICTURE(picture))) out.push_back(p);
    return out;
}

// Milliseconds until every tile shows a frame, or -1 when some never did within the deadline.
// The players of a page start one per main-loop turn: first every tile's picture gets its player,
// then every picture its first frame.
double until_all_frames(const app::AppState& state, Clock::time_point since, std::chrono::seconds deadline,
                        std::size_t tiles = 64) {
    test::wait_until([&] { return tile_paintables(state).size() >= tiles; }, deadline);
    auto paintables = tile_paintables(state);
    bool all = test::wait_until(
        [&] {
            return std::ranges::all_of(paintables,
                                       [](GdkPaintable* p) { return gdk_paintable_get_intrinsic_width(p) > 0; });
        },
        deadline);
    return all ? ms_since(since) : -1.0;
}

// The RTSP server in a child process; returns its port, 0 on failure.
std::uint16_t start_server_child(pid_t& child) {
    int fds[2];
    if (pipe(fds) != 0) return 0;
    child = fork();
    if (child == 0) {
        close(fds[0]);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        gst_init(nullptr, nullptr);
        test::RtspServerOptions options;
        options.width = 160;
        options.height = 120;
        options.fps = 10;
        options.mounts = {test::rtsp_mount::h264};
        test::RtspServer server(options);
        std::uint16_t port = server.port();
        if (write(fds[1], &port, sizeof port) != sizeof port) _exit(1);
        close(fds[1]);
        for (;;) pause();
    }
    close(fds[1]);
    std::uint16_t port = 0;
    if (read(fds[0], &port, sizeof port) != sizeof port) port = 0;
    close(fds[0]);
    return port;
}

double median_build_ms(const app::AppStatePtr& state, int runs) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        app::wall_play_all(state);
        times.push_back(ms_since(start));
        test::pump(1ms);
    }
    std::ranges::sort(times);
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const int play_seconds_arg = argc > 1 ? std::atoi(argv[1]) : 10;
    const int play_seconds = std::max(1, play_seconds_arg);

    pid_t child = 0;
    std::uint16_t port = start_server_child(child);
    if (port == 0) {
        std::fprintf(stderr, "the RTSP server did not start\n");
        return 1;
    }
    gst_init(nullptr, nullptr);
    test::application();
    test::TempDataHome data;

    std::vector<Camera> cameras;
    const std::string uri = "rtsp://127.0.0.1:" + std::to_string(port) + "/h264";
    for (int i = 0; i < 128; ++i) {
        Camera c("Cam " + std::to_string(i + 1), "127.0.0.1", 80, "", "");
        c.rtsp_uri = uri;
        cameras.push_back(c);
    }
    data.write_store(serialize_cameras(cameras));
    auto state = app::build_main_window(test::application());
    state->settings.set_int(settings_key::wall_columns, 8);
    state->settings.set_int(settings_key::wall_rows, 8);
    test::pump(100ms);

    std::printf("64 playing tiles (8 x 8, 128 cameras, H.264 160x120 at 10 fps, server in a child process)\n");
    {
        test::GapMeter idle;
        idle.start();
        test::pump(2s);
        std::printf("  longest main-loop pause, idle 2 s:     %8.1f ms (the reference)\n", idle.stop_ms());
    }
    auto start = Clock::now();
    test::GapMeter gaps;
    gaps.start();
    adw_view_stack_set_visible_child_name(state->view_stack, "wall");
    std::printf("  page build (tiles shown):              %8.1f ms\n", ms_since(start));
    std::printf("  until every tile has a frame:          %8.1f ms\n", until_all_frames(*state, start, 60s));
    std::printf("  players started:                       %8zu\n", state->wall_players.size());
    std::printf("  longest main-loop pause until then:    %8.1f ms\n", gaps.stop_ms());

    double cpu0 = cpu_seconds();
    auto wall0 = Clock::now();
    test::pump(std::chrono::seconds(play_seconds));
    double cpu_percent = 100.0 * (cpu_seconds() - cpu0) / (ms_since(wall0) / 1000.0);
    std::printf("  CPU while playing (%d s, this process):  %7.1f %% of one core\n", play_seconds, cpu_percent);

    // How many of the first page's pipelines are still alive when the second page's first tile is
    // attached (its player has just been created).
    std::vector<WeakRef<GdkPaintable>> first_page;
    for (GdkPaintable* p : tile_paintables(*state)) first_page.emplace_back(p);
    struct Watch {
        const std::vector<WeakRef<GdkPaintable>>* old;
        long alive_at_first_new_tile = -1;
    } watch{&first_page};
    GListModel* children = gtk_widget_observe_children(GTK_WIDGET(state->wall_grid));
    gulong id = g_signal_connect(children, "items-changed",
                                 G_CALLBACK(+[](GListModel*, guint, guint, guint added, Watch* w) {
                                     if (added > 0 && w->alive_at_first_new_tile < 0)
                                         w->alive_at_first_new_tile = static_cast<long>(alive(*w->old));
                                 }),
                                 &watch);
    start = Clock::now();
    gaps.start();
    g_signal_emit_by_name(state->wall_next, "clicked");
    std::printf("  page switch (64 stopped, tiles shown): %8.1f ms\n", ms_since(start));
    g_signal_handler_disconnect(children, id);
    g_object_unref(children);
    std::printf("  old pipelines alive at first new tile: %8ld\n", watch.alive_at_first_new_tile);
    std::printf("  old pipelines alive after the switch:  %8zu\n", alive(first_page));
    std::printf("  until every new tile has a frame:      %8.1f ms\n", until_all_frames(*state, start, 60s));
    std::printf("  longest main-loop pause until then:    %8.1f ms\n", gaps.stop_ms());

    std::vector<WeakRef<GdkPaintable>> second_page;
    for (GdkPaintable* p : tile_paintables(*state)) second_page.emplace_back(p);
    start = Clock::now();
    gaps.start();
    app::wall_stop_all(state);
    std::printf("  stop all:                              %8.1f ms\n", ms_since(start));
    std::printf("  pipelines alive after stop:            %8zu\n", alive(second_page));
    test::pump(500ms);
    std::printf("  longest main-loop pause, stop all:     %8.1f ms\n", gaps.stop_ms());

    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);

    std::printf("\npage build without streams (8 x 8, median of 20), by store size\n");
    state->store.cameras.clear();
    median_build_ms(state, 20); // warm-up: fonts, icons, style
    for (std::size_t count : {0u, 64u, 1000u, 10000u, 100000u}) {
        std::vector<Camera> many;
        many.reserve(count);
        for (std::size_t i = 0; i < count; ++i)
            many.emplace_back("Cam " + std::to_string(i + 1), "127.0.2.1", 80, "", "");
        state->store.cameras = std::move(many);
        state->wall_page = 0;
        double first = median_build_ms(state, 20);
        state->wall_page = 1000000;
        double last = median_build_ms(state, 20);
        std::printf("  %6zu cameras: first page %6.2f ms, last page %6.2f ms\n", count, first, last);
    }
    app::wall_stop_all(state);
    state.reset();
    test::destroy_all_windows();
    return 0;
}
