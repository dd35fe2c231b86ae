// Live-view figures, one phase per process so that each phase's CPU and memory are its own. Prints
// "key value" lines; scripts/bench-media runs the phases in one go and prints the ratios.
//
//   bench_media bare      <url> <seconds>                 decode floor: ... avdec_h264 ! fakesink
//   bench_media reference <url> <seconds> <W>x<H> [n]     n native pipelines (decodebin, videoconvert,
//                                                         videoscale to W×H, ximagesink)
//   bench_media player    <url> <seconds> <W>x<H> [dir]   a Player in a W×H window, then recording
//   bench_media record    <url> <seconds> <W>x<H> <dir> <audio 0|1>
//                                                         a Player taking the camera's audio or not
//                                                         (muted), playing then recording
//   bench_media wall      <url> <seconds> <W>x<H> <c>x<r> Players on a c×r grid filling a W×H window
//   bench_media gaps      <url> <seconds> [<tile url>]    longest main-loop gaps (see run_gaps)
//   bench_media latency   <url> <seconds> <W>x<H>         time from a frame's capture to the screen,
//                                                         native pipelines and Players in turn (see
//                                                         run_latency; the server must stamp frames)
//
// CPU is the process's own (user + system) over `seconds` after a short warm-up; with
// OSTRIVO_BENCH_X_PID naming the X server, its CPU over the same time too (x_cpu_percent): drawing
// costs there as well. Memory is the resident size at the end of the measurement, over the same
// process before the phase began.

#include "base/background.h"
#include "base/log.h"
#include "base/stall_watch.h"
#include "media/player.h"
#include "media/renderer_choice.h"

#include <gst/gst.h>
#include <gtk/gtk.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <format>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <print>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kWarmUp = 3s;

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto tv = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return tv(usage.ru_utime) + tv(usage.ru_stime);
}

long resident_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
    auto end = Clock::now() + deadline;
    while (!done()) {
        if (Clock::now() >= end) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
    }
    return true;
}

void pump_for(std::chrono::milliseconds duration) {
    pump_until([] { return false; }, duration);
}

[[noreturn]] void fail(const std::string& what) {
    std::println(stderr, "bench_media: {}", what);
    std::exit(1);
}

std::pair<int, int> parse_size(const char* text) {
    int w = 0, h = 0;
    if (!text || std::sscanf(text, "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0) fail(std::format("bad size {}", text ? text : "(none)"));
    return {w, h};
}

// The X server's CPU seconds (user + system), when OSTRIVO_BENCH_X_PID names it; -1 otherwise.
double x_server_seconds() {
    const char* pid = std::getenv("OSTRIVO_BENCH_X_PID");
    if (!pid || !*pid) return -1;
    std::ifstream in(std::format("/proc/{}/stat", pid));
    std::string stat;
    if (!std::getline(in, stat)) return -1;
    // Fields after the command name, which is in parentheses and may hold spaces: utime is the 14th
    // field of the line, the 12th after the name.
    auto rest = stat.substr(stat.rfind(')') + 2);
    long ticks[2] = {0, 0};
    if (std::sscanf(rest.c_str(), "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &ticks[0], &ticks[1]) != 2)
        return -1;
    return static_cast<double>(ticks[0] + ticks[1]) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct CpuShare {
    double self = 0;
    double x_server = -1; // -1: not measured
};

// CPU over `seconds` after the warm-up, running the main loop: the process's and the X server's.
CpuShare measure_cpu(int seconds) {
    pump_for(kWarmUp);
    double start = cpu_seconds();
    double x_start = x_server_seconds();
    pump_for(std::chrono::seconds(seconds));
    CpuShare share{(cpu_seconds() - start) / seconds, -1};
    if (double x_end = x_server_seconds(); x_start >= 0 && x_end >= 0) share.x_server = (x_end - x_start) / seconds;
    return share;
}

// "<key> <percent>", and "x_<key> <percent>" when the X server was measured.
void print_cpu(const char* key, CpuShare share) {
    std::println("{} {:.4f}", key, share.self * 100.0);
    if (share.x_server >= 0) std::println("x_{} {:.4f}", key, share.x_server * 100.0);
}

// Pipelines from a description, with the time their sink got its first buffer.
struct Launched {
    GstElement* pipeline = nullptr;
    std::shared_ptr<std::atomic<double>> first_ms = std::make_shared<std::atomic<double>>(-1.0);
};

Launched launch(const std::string& description, Clock::time_point start) {
    GError* error = nullptr;
    Launched l;
    l.pipeline = gst_parse_launch(description.c_str(), &error);
    if (!l.pipeline) fail(std::format("pipeline: {}", error ? error->message : "?"));
    GstElement* sink = gst_bin_get_by_name(GST_BIN(l.pipeline), "sink");
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    struct Probe {
        Clock::time_point start;
        std::shared_ptr<std::atomic<double>> first_ms;
    };
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo*, gpointer p) {
            auto* probe = static_cast<Probe*>(p);
            double expected = -1;
            probe->first_ms->compare_exchange_strong(expected, ms_since(probe->start));
            return GST_PAD_PROBE_REMOVE;
        },
        new Probe{start, l.first_ms}, [](gpointer p) { delete static_cast<Probe*>(p); });
    gst_object_unref(pad);
    gst_object_unref(sink);
    gst_element_set_state(l.pipeline, GST_STATE_PLAYING);
    return l;
}

void release(std::vector<Launched>& all) {
    for (auto& l : all) {
        gst_element_set_state(l.pipeline, GST_STATE_NULL);
        gst_object_unref(l.pipeline);
    }
    all.clear();
}

int run_bare(const std::string& url, int seconds) {
    long rss_before = resident_kib();
    std::vector<Launched> all;
    all.push_back(launch(std::format("rtspsrc location={} protocols=tcp latency=200 ! rtph264depay ! h264parse ! "
                                     "avdec_h264 ! videoconvert ! fakesink name=sink",
                                     url),
                         Clock::now()));
    if (!pump_until([&] { return *all[0].first_ms >= 0; }, 20s)) fail("bare: no frame");
    std::println("first_frame_ms {:.0f}", all[0].first_ms->load());
    print_cpu("cpu_percent", measure_cpu(seconds));
    std::println("rss_kib {}", resident_kib() - rss_before);
    release(all);
    return 0;
}

// The native player of the comparison: what gst-launch-1.0 would run, at the displayed size.
int run_reference(const std::string& url, int seconds, std::pair<int, int> size, int count) {
    long rss_before = resident_kib();
    auto start = Clock::now();
    std::vector<Launched> all;
    for (int i = 0; i < count; ++i)
        all.push_back(launch(std::format("rtspsrc location={} protocols=tcp latency=200 ! decodebin ! videoconvert ! "
                                         "videoscale ! video/x-raw,width={},height={} ! ximagesink name=sink",
                                         url, size.first, size.second),
                             start));
    if (!pump_until([&] { return std::ranges::all_of(all, [](auto& l) { return *l.first_ms >= 0; }); }, 30s))
        fail("reference: no frame");
    std::println("first_frame_ms {:.0f}", all[0].first_ms->load());
    print_cpu("cpu_percent", measure_cpu(seconds));
    std::println("rss_kib {}", resident_kib() - rss_before);
    release(all);
    return 0;
}

GtkWidget* window_of(std::pair<int, int> size, GtkWidget* child) {
    GtkWidget* window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), size.first, size.second);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_child(GTK_WINDOW(window), child);
    gtk_window_present(GTK_WINDOW(window));
    pump_for(1s);
    static bool told = false;
    if (!std::exchange(told, true))
        std::println("renderer {}", G_OBJECT_TYPE_NAME(gtk_native_get_renderer(GTK_NATIVE(window))));
    return window;
}

std::unique_ptr<ostrivo::Player> make_player(const std::string& url, ostrivo::PlayerOptions options = {}) {
    auto created = ostrivo::Player::create(
        url, false,
        [](const ostrivo::PlayerEvent& e) {
            if (auto* err = e.get_if<ostrivo::PlayerEvent::Error>()) std::println(stderr, "player error: {}", err->message);
        },
        std::move(options));
    if (!created) fail(std::format("player: {}", created.error()));
    return std::move(*created);
}

bool has_frame(GdkPaintable* p) { return gdk_paintable_get_intrinsic_width(p) > 0; }

// Records for `seconds` (recording_cpu_percent, then the file's size), then closes the player and
// its window.
void record_then_close(std::unique_ptr<ostrivo::Player> player, GtkWidget* window, const std::filesystem::path& path,
                       int seconds) {
    if (auto started = player->start_recording(path); !started) fail(std::format("recording: {}", started.error()));
    print_cpu("recording_cpu_percent", measure_cpu(seconds));
    player->stop_recording();
    pump_until([&] { return !player->is_recording(); }, 10s);
    std::error_code ec;
    std::println("file_kib {}", std::filesystem::file_size(path, ec) / 1024);
    std::filesystem::remove(path, ec);
    player->stop();
    player.reset();
    ostrivo::Player::wait_for_stops(5s);
    gtk_window_destroy(GTK_WINDOW(window));
    pump_for(200ms);
}

int run_player(const std::string& url, int seconds, std::pair<int, int> size, const std::filesystem::path& dir) {
    GtkWidget* picture = gtk_picture_new();
    GtkWidget* window = window_of(size, picture);
    long rss_before = resident_kib();
    auto start = Clock::now();
    auto player = make_player(url);
    gtk_picture_set_paintable(GTK_PICTURE(picture), player->paintable());
    if (!pump_until([&] { return has_frame(player->paintable()); }, 20s)) fail("player: no frame");
    std::println("first_frame_ms {:.0f}", ms_since(start));
    print_cpu("cpu_percent", measure_cpu(seconds));
    std::println("rss_kib {}", resident_kib() - rss_before);

    record_then_close(std::move(player), window, dir / "bench-media.mkv", seconds);
    return 0;
}

// The recording's cost with the camera's audio (audio = true: a second branch on the audio tee, the
// sound output muted) or without it, on the same stream.
int run_record(const std::string& url, int seconds, std::pair<int, int> size, const std::filesystem::path& dir,
               bool audio) {
    GtkWidget* picture = gtk_picture_new();
    GtkWidget* window = window_of(size, picture);
    auto player = make_player(url, {.audio = audio, .audio_muted = true, .audio_sink = {}});
    gtk_picture_set_paintable(GTK_PICTURE(picture), player->paintable());
    if (!pump_until([&] { return has_frame(player->paintable()); }, 20s)) fail("player: no frame");
    pump_for(1s);
    print_cpu("play_cpu_percent", measure_cpu(seconds));
    record_then_close(std::move(player), window, dir / std::format("bench-record-{}.mkv", audio ? "av" : "video"),
                      seconds);
    return 0;
}

int run_wall(const std::string& url, int seconds, std::pair<int, int> size, std::pair<int, int> grid_size) {
    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_homogeneous(GTK_GRID(grid), TRUE);
    gtk_grid_set_column_homogeneous(GTK_GRID(grid), TRUE);
    std::vector<GtkWidget*> pictures;
    for (int r = 0; r < grid_size.second; ++r)
        for (int c = 0; c < grid_size.first; ++c) {
            GtkWidget* picture = gtk_picture_new();
            gtk_widget_set_hexpand(picture, TRUE);
            gtk_widget_set_vexpand(picture, TRUE);
            gtk_picture_set_can_shrink(GTK_PICTURE(picture), TRUE);
            gtk_grid_attach(GTK_GRID(grid), picture, c, r, 1, 1);
            pictures.push_back(picture);
        }
    GtkWidget* window = window_of(size, grid);
    long rss_before = resident_kib();
    auto start = Clock::now();
    std::vector<std::unique_ptr<ostrivo::Player>> players;
    for (GtkWidget* picture : pictures) {
        players.push_back(make_player(url));
        gtk_picture_set_paintable(GTK_PICTURE(picture), players.back()->paintable());
    }
    if (!pump_until([&] { return std::ranges::all_of(players, [](auto& p) { return has_frame(p->paintable()); }); },
                    30s))
        fail("wall: not every tile got a frame");
    std::println("first_frame_ms {:.0f}", ms_since(start));
    print_cpu("cpu_percent", measure_cpu(seconds));
    std::println("rss_kib {}", resident_kib() - rss_before);
    for (auto& p : players) p->stop();
    players.clear();
    ostrivo::Player::wait_for_stops(5s);
    gtk_window_destroy(GTK_WINDOW(window));
    pump_for(200ms);
    return 0;
}

// The longest pause of the main loop while `action` runs and for `after` afterwards, sampled by a
// 1 ms timer: how long the window could not react.
double longest_gap(const std::function<void()>& action, std::chrono::milliseconds after) {
    struct Gap {
        Clock::time_point last = Clock::now();
        double longest = 0;
    } gap;
    guint timer = g_timeout_add(1, [](gpointer p) -> gboolean {
        auto* g = static_cast<Gap*>(p);
        g->longest = std::max(g->longest, ms_since(g->last));
        g->last = Clock::now();
        return G_SOURCE_CONTINUE;
    }, &gap);
    pump_for(50ms);
    gap.longest = 0;
    // The action runs from the loop, as a click would.
    g_idle_add_once([](gpointer p) { (*static_cast<const std::function<void()>*>(p))(); }, const_cast<std::function<void()>*>(&action));
    pump_for(after);
    g_source_remove(timer);
    return gap.longest;
}

// A page of tiles as the wall builds it: the pictures at once, their players one per main-loop turn.
struct TilePage {
    GtkGrid* grid = nullptr; // borrowed; the window owns it
    std::vector<std::unique_ptr<ostrivo::Player>> players;
    std::vector<GtkWidget*> pictures;
    guint building = 0;

    ~TilePage() {
        if (building) g_source_remove(building);
    }

    void build(const std::string& url, int columns, int rows) {
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c) {
                GtkWidget* picture = gtk_picture_new();
                gtk_widget_set_hexpand(picture, TRUE);
                gtk_widget_set_vexpand(picture, TRUE);
                gtk_picture_set_can_shrink(GTK_PICTURE(picture), TRUE);
                gtk_grid_attach(grid, picture, c, r, 1, 1);
                pictures.push_back(picture);
            }
        struct Build {
            TilePage* page;
            std::string url;
        };
        building = g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            [](gpointer p) -> gboolean {
                auto* b = static_cast<Build*>(p);
                TilePage& page = *b->page;
                page.players.push_back(make_player(b->url));
                gtk_picture_set_paintable(GTK_PICTURE(page.pictures[page.players.size() - 1]),
                                          page.players.back()->paintable());
                if (page.players.size() < page.pictures.size()) return G_SOURCE_CONTINUE;
                page.building = 0;
                return G_SOURCE_REMOVE;
            },
            new Build{this, url}, [](gpointer p) { delete static_cast<Build*>(p); });
    }

    // As the wall leaves a page: every player stopped, the tiles removed.
    void stop() {
        if (building) g_source_remove(std::exchange(building, 0));
        for (auto& p : players) p->stop();
        players.clear();
        pictures.clear();
        while (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(grid))) gtk_grid_remove(grid, child);
    }

    bool all_shown() const {
        return players.size() == pictures.size() &&
               std::ranges::all_of(players, [](auto& p) { return has_frame(p->paintable()); });
    }
};

// The wall's 8×8 page of `tile_url` streams: a page switch while all 64 play (stop them, remove the
// tiles, build the next page), then quitting while they play (stop all, close the window, wait for
// the pipelines to go down as main() does).
void run_wall_gaps(const std::string& tile_url) {
    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_homogeneous(GTK_GRID(grid), TRUE);
    gtk_grid_set_column_homogeneous(GTK_GRID(grid), TRUE);
    GtkWidget* window = window_of({1280, 720}, grid);
    TilePage page;
    page.grid = GTK_GRID(grid);
    page.build(tile_url, 8, 8);
    if (!pump_until([&] { return page.all_shown(); }, 60s)) std::println(stderr, "bench_media: not every tile played");
    pump_for(1s);
    // The same wall playing, nothing else happening: what the switch is measured against.
    std::println("wall_playing_64_ms {:.1f}", longest_gap([] {}, 5s));
    std::println("wall_page_switch_64_ms {:.1f}", longest_gap(
                                                      [&] {
                                                          page.stop();
                                                          page.build(tile_url, 8, 8);
                                                      },
                                                      5s));
    if (!pump_until([&] { return page.all_shown(); }, 60s)) std::println(stderr, "bench_media: not every tile played");
    pump_for(1s);
    std::println("quit_64_tiles_ms {:.1f}", longest_gap(
                                                [&] {
                                                    page.stop();
                                                    gtk_window_destroy(GTK_WINDOW(window));
                                                    ostrivo::Player::wait_for_stops(10s);
                                                },
                                                1s));
}

int run_gaps(const std::string& url, int seconds, const std::filesystem::path& dir, const std::string& tile_url) {
    // As the application does at start-up (the idle phase gives it the time it takes there).
    ostrivo::run_in_background([] { ostrivo::Player::load_plugins(); }, [] {});
    GtkWidget* picture = gtk_picture_new();
    GtkWidget* window = window_of({1280, 720}, picture);
    std::println("idle_ms {:.1f}", longest_gap([] {}, std::chrono::seconds(seconds)));

    std::unique_ptr<ostrivo::Player> player;
    std::println("open_and_play_ms {:.1f}", longest_gap(
                                                [&] {
                                                    player = make_player(url);
                                                    gtk_picture_set_paintable(GTK_PICTURE(picture), player->paintable());
                                                },
                                                5s));
    if (!has_frame(player->paintable())) fail("gaps: no frame");
    if (auto started = player->start_recording(dir / "bench-gaps.mkv"); !started) fail(started.error());
    pump_for(3s);
    std::println("stop_recording_player_ms {:.1f}", longest_gap(
                                                        [&] {
                                                            gtk_picture_set_paintable(GTK_PICTURE(picture), nullptr);
                                                            player->stop();
                                                            player.reset();
                                                        },
                                                        3s));
    std::filesystem::remove(dir / "bench-gaps.mkv");

    std::vector<std::unique_ptr<ostrivo::Player>> many;
    std::println("create_64_players_ms {:.1f}", longest_gap(
                                                    [&] {
                                                        for (int i = 0; i < 64; ++i) many.push_back(make_player(url));
                                                    },
                                                    3s));
    std::println("create_one_player_ms {:.1f}", longest_gap([&] { many.push_back(make_player(url)); }, 1s));
    std::println("stop_65_players_ms {:.1f}", longest_gap(
                                                  [&] {
                                                      for (auto& p : many) p->stop();
                                                      many.clear();
                                                  },
                                                  3s));
    ostrivo::Player::wait_for_stops(10s);
    gtk_window_destroy(GTK_WINDOW(window));
    pump_for(200ms);
    if (!tile_url.empty()) run_wall_gaps(tile_url);
    return 0;
}

// The capture time the test server stamped on a frame (ostrivo-rtsp-server --capture-clock: an NTP-64
// RTP header extension the depayloader turns into this meta), in nanoseconds since the Unix epoch.
std::optional<std::int64_t> capture_unix_ns(GstBuffer* buffer) {
    constexpr std::int64_t kNtpToUnixSeconds = 2208988800;
    static GstCaps* ntp = gst_caps_new_empty_simple("timestamp/x-ntp");
    auto* meta = gst_buffer_get_reference_timestamp_meta(buffer, ntp);
    if (!meta) return std::nullopt;
    return static_cast<std::int64_t>(meta->timestamp) - kNtpToUnixSeconds * static_cast<std::int64_t>(GST_SECOND);
}

struct Latencies {
    bool counting = false;
    std::vector<double> ms;
    int unstamped = 0;

    void frame_shown(std::optional<std::int64_t> captured) {
        if (!counting) return;
        if (!captured) {
            ++unstamped;
            return;
        }
        ms.push_back(static_cast<double>(g_get_real_time() * 1000 - *captured) / 1e6);
    }
    void print(const char* side) {
        if (ms.empty()) fail(std::format("latency: no stamped frame ({} without a capture time)", unstamped));
        std::ranges::sort(ms);
        auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
        std::println("{}_median_ms {:.1f}", side, at(0.5));
        std::println("{}_p95_ms {:.1f}", side, at(0.95));
        std::println("{}_frames {}", side, ms.size());
        std::println("{}_unstamped {}", side, unstamped);
    }
};

// Runs the default main loop, blocking in it as the application does (pump_for naps between turns,
// which would add up to a millisecond to each hand-off measured here).
void run_loop_for(std::chrono::milliseconds duration) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_timeout_add_once(static_cast<guint>(duration.count()),
                       [](gpointer l) { g_main_loop_quit(static_cast<GMainLoop*>(l)); }, loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
}

// Counts the frames of one connection for `seconds`, after a warm-up.
void count_frames(Latencies& latencies, int seconds) {
    run_loop_for(kWarmUp);
    latencies.counting = true;
    run_loop_for(std::chrono::seconds(seconds));
    latencies.counting = false;
}

// The native pipeline of run_reference: a frame is on screen when ximagesink renders it (its last
// sample changes: it is set right before rendering), polled every millisecond on the otherwise idle
// main loop.
void native_latency(const std::string& url, int seconds, std::pair<int, int> size, Latencies& latencies) {
    std::vector<Launched> all;
    all.push_back(launch(std::format("rtspsrc location={} protocols=tcp latency=200 ! decodebin ! videoconvert ! "
                                     "videoscale ! video/x-raw,width={},height={} ! ximagesink name=sink",
                                     url, size.first, size.second),
                         Clock::now()));
    if (!pump_until([&] { return *all[0].first_ms >= 0; }, 20s)) fail("latency: no frame");
    struct Poll {
        GstElement* sink;
        Latencies* latencies;
        GstClockTime last = GST_CLOCK_TIME_NONE;
    } poll{gst_bin_get_by_name(GST_BIN(all[0].pipeline), "sink"), &latencies};
    guint timer = g_timeout_add(1, [](gpointer p) -> gboolean {
        auto* state = static_cast<Poll*>(p);
        GstSample* sample = nullptr;
        g_object_get(state->sink, "last-sample", &sample, nullptr);
        if (!sample) return G_SOURCE_CONTINUE;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        if (buffer && GST_BUFFER_PTS(buffer) != state->last) {
            state->last = GST_BUFFER_PTS(buffer);
            state->latencies->frame_shown(capture_unix_ns(buffer));
        }
        gst_sample_unref(sample);
        return G_SOURCE_CONTINUE;
    }, &poll);
    count_frames(latencies, seconds);
    g_source_remove(timer);
    gst_object_unref(poll.sink);
    release(all);
}

// A Player in a window: a frame is on screen when GTK has painted the window after the snapshot
// that drew it (the frame clock's after-paint), reported by the player's frame_drawn hook.
void player_latency(const std::string& url, int seconds, std::pair<int, int> size, Latencies& latencies) {
    GtkWidget* picture = gtk_picture_new();
    GtkWidget* window = window_of(size, picture);
    struct Pending {
        std::optional<std::int64_t> captured;
        bool drawn = false;
        Latencies* latencies;
    } pending{{}, false, &latencies};
    ostrivo::PlayerOptions options;
    options.frame_drawn = [&pending](GstBuffer* buffer) {
        pending.captured = capture_unix_ns(buffer);
        pending.drawn = true;
    };
    auto player = make_player(url, std::move(options));
    gtk_picture_set_paintable(GTK_PICTURE(picture), player->paintable());
    GdkFrameClock* clock = gtk_widget_get_frame_clock(picture);
    if (!clock) fail("latency: the picture has no frame clock");
    gulong handler = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer p) {
        auto* state = static_cast<Pending*>(p);
        if (!state->drawn) return;
        state->drawn = false;
        state->latencies->frame_shown(state->captured);
    }), &pending);
    if (!pump_until([&] { return has_frame(player->paintable()); }, 20s)) fail("latency: no frame");
    count_frames(latencies, seconds);
    g_signal_handler_disconnect(clock, handler);
    player->stop();
    player.reset();
    ostrivo::Player::wait_for_stops(5s);
    gtk_window_destroy(GTK_WINDOW(window));
    pump_for(200ms);
}

// Time from a frame's capture (stamped by the test server) to the screen, the native pipeline and a
// Player taking turns on new connections, both with the player's rtspsrc settings (TCP, latency
// 200 ms, the jitter buffer's other defaults). Each connection's jitter buffer maps the stream to
// the clock a little differently (tens of ms), so the figures pool several connections a side.
int run_latency(const std::string& url, int seconds, std::pair<int, int> size) {
    constexpr int kRounds = 3;
    const int per_round = std::max(2, seconds / kRounds);
    Latencies native, player;
    for (int round = 0; round < kRounds; ++round) {
        native_latency(url, per_round, size, native);
        player_latency(url, per_round, size, player);
    }
    native.print("native");
    player.print("player");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::println(stderr, "usage: bench_media bare|reference|player|record|wall|gaps|latency <rtsp-url> <seconds> [...]");
        return 2;
    }
    std::string phase = argv[1];
    std::string url = argv[2];
    int seconds = std::max(1, std::atoi(argv[3]));
    gst_init(&argc, &argv);
    if (!gtk_init_check()) fail("needs a display");
    auto dir = std::filesystem::temp_directory_path();

    if (phase == "bare") return run_bare(url, seconds);
    // The players' windows draw as the application's do (the reference pipelines draw with X alone).
    if (phase != "reference") ostrivo::choose_renderer(gdk_display_get_default());
    if (phase == "reference") return run_reference(url, seconds, parse_size(argc > 4 ? argv[4] : nullptr),
                                                   argc > 5 ? std::max(1, std::atoi(argv[5])) : 1);
    if (phase == "player") return run_player(url, seconds, parse_size(argc > 4 ? argv[4] : nullptr),
                                             argc > 5 ? std::filesystem::path(argv[5]) : dir);
    if (phase == "record")
        return run_record(url, seconds, parse_size(argc > 4 ? argv[4] : nullptr),
                          argc > 5 ? std::filesystem::path(argv[5]) : dir, argc > 6 && std::atoi(argv[6]) != 0);
    if (phase == "wall")
        return run_wall(url, seconds, parse_size(argc > 4 ? argv[4] : nullptr), parse_size(argc > 5 ? argv[5] : nullptr));
    if (phase == "latency") return run_latency(url, seconds, parse_size(argc > 4 ? argv[4] : nullptr));
    if (phase == "gaps") {
        // With OSTRIVO_LOG=debug the watchdog names what ran during each pause.
        ostrivo::log::init();
        ostrivo::stall::watch_main_loop();
        return run_gaps(url, seconds, dir, argc > 4 ? argv[4] : "");
    }
    fail("unknown phase " + phase);
}
