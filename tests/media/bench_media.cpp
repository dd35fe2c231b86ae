// Figures for the live view against an RTSP server: CPU of a Player showing the stream next to a bare
// decoding pipeline (the decode floor), the extra CPU of recording, time to the first frame, and the
// resident memory of one player. Prints figures only; scripts/bench-media runs it.
//
//   bench_media <rtsp-url> [seconds] [recording-dir]

#include "media/player.h"

#include <gst/gst.h>
#include <gtk/gtk.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <format>
#include <fstream>
#include <functional>
#include <print>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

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

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
    auto end = Clock::now() + deadline;
    while (!done()) {
        if (Clock::now() >= end) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(2ms);
    }
    return true;
}

void pump_for(std::chrono::milliseconds duration) {
    pump_until([] { return false; }, duration);
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct BareResult {
    double first_frame_ms = -1;
    double cpu = 0;
    int frames = 0;
};

// The decode floor: rtspsrc ! rtph264depay ! h264parse ! avdec_h264 ! videoconvert ! fakesink.
BareResult run_bare(const std::string& url, int seconds) {
    BareResult result;
    std::string description = std::format(
        "rtspsrc location={} protocols=tcp latency=200 ! rtph264depay ! h264parse ! avdec_h264 ! videoconvert ! "
        "fakesink name=sink signal-handoffs=true",
        url);
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (!pipeline) {
        std::println(stderr, "bare pipeline: {}", error ? error->message : "?");
        std::exit(1);
    }
    struct FirstFrame {
        Clock::time_point start;
        std::atomic<double> ms;
        std::atomic<int> frames;
    } first{Clock::now(), -1.0, 0};
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    g_signal_connect(sink, "handoff", G_CALLBACK(+[](GstElement*, GstBuffer*, GstPad*, gpointer p) {
                         auto* f = static_cast<FirstFrame*>(p);
                         ++f->frames;
                         double expected = -1;
                         f->ms.compare_exchange_strong(expected, ms_since(f->start));
                     }),
                     &first);
    double cpu_start = cpu_seconds();
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    pump_until([&] { return first.ms >= 0; }, 20s);
    result.first_frame_ms = first.ms;
    auto end = first.start + std::chrono::seconds(seconds);
    pump_until([&] { return Clock::now() >= end; }, std::chrono::seconds(seconds + 1));
    result.cpu = cpu_seconds() - cpu_start;
    result.frames = first.frames;
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return result;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::println(stderr, "usage: bench_media <rtsp-url> [seconds] [recording-dir]");
        return 2;
    }
    std::string url = argv[1];
    int seconds = argc > 2 ? std::atoi(argv[2]) : 20;
    std::filesystem::path dir = argc > 3 ? argv[3] : std::filesystem::temp_directory_path();
    gst_init(&argc, &argv);
    if (!gtk_init_check()) {
        std::println(stderr, "bench_media needs a display");
        return 1;
    }

    BareResult bare = run_bare(url, seconds);
    pump_for(1s);

    // The player shown in a window, as the detail page shows it. The window is up and drawn before
    // the baseline, so the memory figure is the player's own (pipeline, decoder, frames).
    GtkWidget* window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 960, 540);
    GtkWidget* picture = gtk_picture_new();
    gtk_window_set_child(GTK_WINDOW(window), picture);
    gtk_window_present(GTK_WINDOW(window));
    pump_for(1s);
    long rss_before = resident_kib();
    int playing = 0;
    auto start = Clock::now();
    double cpu_start = cpu_seconds();
    auto created = ostrivo::Player::create(url, false, [&](const ostrivo::PlayerEvent& e) {
        if (e.is<ostrivo::PlayerEvent::Playing>()) ++playing;
        if (auto* err = e.get_if<ostrivo::PlayerEvent::Error>()) std::println(stderr, "player error: {}", err->message);
    });
    if (!created) {
        std::println(stderr, "player: {}", created.error());
        return 1;
    }
    auto& player = *created;
    gtk_picture_set_paintable(GTK_PICTURE(picture), player->paintable());
    int shown = 0;
    g_signal_connect(player->paintable(), "invalidate-contents",
                     G_CALLBACK(+[](GdkPaintable*, gpointer n) { ++*static_cast<int*>(n); }), &shown);
    pump_until([&] { return gdk_paintable_get_intrinsic_width(player->paintable()) > 0; }, 20s);
    double player_first_ms = ms_since(start);
    pump_until([&] { return Clock::now() >= start + std::chrono::seconds(seconds); }, std::chrono::seconds(seconds + 1));
    double player_cpu = cpu_seconds() - cpu_start;
    int player_frames = shown;
    long rss_player = resident_kib();

    auto path = dir / "bench-media.mkv";
    double rec_start_cpu = cpu_seconds();
    auto rec_start = Clock::now();
    if (auto started = player->start_recording(path); !started) {
        std::println(stderr, "recording: {}", started.error());
        return 1;
    }
    pump_until([&] { return Clock::now() >= rec_start + std::chrono::seconds(seconds); },
               std::chrono::seconds(seconds + 1));
    double recording_cpu = cpu_seconds() - rec_start_cpu;
    player->stop_recording();
    pump_until([&] { return !player->is_recording(); }, 10s);
    auto file_size = std::filesystem::exists(path) ? std::filesystem::file_size(path) : 0;
    std::filesystem::remove(path);

    player->stop();
    player.reset();
    gtk_window_destroy(GTK_WINDOW(window));
    pump_for(200ms);

    double s = seconds;
    std::println("stream                     {}", url);
    std::println("window                     {} s each phase", seconds);
    std::println("bare pipeline CPU          {:.2f} s  ({:.1f} % of one core)", bare.cpu, 100 * bare.cpu / s);
    std::println("player CPU                 {:.2f} s  ({:.1f} % of one core)", player_cpu, 100 * player_cpu / s);
    std::println("player / bare              {:.2f}", bare.cpu > 0 ? player_cpu / bare.cpu : 0);
    std::println("frames, bare / player      {} / {}", bare.frames, player_frames);
    std::println("player + recording CPU     {:.2f} s  ({:.1f} % of one core)", recording_cpu,
                 100 * recording_cpu / s);
    std::println("recording extra CPU        {:.1f} % of one core", 100 * (recording_cpu - player_cpu) / s);
    std::println("recorded file              {:.1f} MiB", static_cast<double>(file_size) / (1024.0 * 1024.0));
    std::println("first frame, bare          {:.0f} ms", bare.first_frame_ms);
    std::println("first frame, player        {:.0f} ms", player_first_ms);
    std::println("resident memory, player    {} KiB more than the window alone ({} KiB in all)",
                 rss_player - rss_before, rss_player);
    std::println("playing events             {}", playing);
    return 0;
}
