// ostrivo-rtsp-server: serves the test-pattern streams until interrupted.
//
//   ostrivo-rtsp-server [--address A] [--port N] [--size WxH] [--fps N] [--short-seconds N]
//                       [--user U --password P] [--mounts h264,h265,...] [--capture-clock]
//
// --capture-clock: every video frame carries its capture time (see RtspServerOptions::capture_clock).
//
// Prints one line per mount, "<mount> <url>", then "ready", and flushes, so a parent process can read
// the addresses before connecting. The secured mount's line shows the address without credentials.

#include "support/rtsp_server.h"

#include <glib-unix.h>
#include <gst/gst.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <print>
#include <string>
#include <string_view>

namespace {

// Prints the accepted options to stderr and returns 2, which main hands back as the exit status
// for any bad argument.
int usage() {
    std::println(stderr, "usage: ostrivo-rtsp-server [--address A] [--port N] [--size WxH] [--fps N] "
                         "[--short-seconds N] [--user U] [--password P] [--capture-clock] [--mounts h264,h265,mjpeg,av,auth,short,h264-pcmu,h264-aac,h264-opus,h264-silent,forbidden]");
    return 2;
}

// Succeeds only if the whole text is one decimal integer: trailing characters such as "80x" or an
// empty string fail, and so does a leading '+', which from_chars does not accept.
bool parse_int(std::string_view text, int& out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc{} && end == text.data() + text.size();
}

} // namespace

int main(int argc, char** argv) {
    // GStreamer is initialised before the options are read, so any GStreamer options it takes are
    // handled by gst_init rather than by the loop below.
    gst_init(&argc, &argv);
    ostrivo::test::RtspServerOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // --capture-clock is the only flag without a value, so it is handled before the check that
        // a value follows.
        if (arg == "--capture-clock") {
            options.capture_clock = true;
            continue;
        }
        // Every other option needs a value; an option in last position with nothing after it is a
        // usage error.
        if (i + 1 >= argc) return usage();
        std::string_view value = argv[++i];
        int number = 0;
        if (arg == "--address") {
            options.address = value;
        } else if (arg == "--port") {
            // Port 0 is accepted and passed on unchanged to RtspServerOptions.
            if (!parse_int(value, number) || number < 0 || number > 65535) return usage();
            options.port = static_cast<std::uint16_t>(number);
        } else if (arg == "--size") {
            // The size is split at the first 'x', so "1280x720" gives width 1280 and height 720.
            // Neither number is checked for being positive here.
            auto x = value.find('x');
            if (x == std::string_view::npos || !parse_int(value.substr(0, x), options.width) ||
                !parse_int(value.substr(x + 1), options.height))
                return usage();
        } else if (arg == "--fps") {
            if (!parse_int(value, options.fps) || options.fps <= 0) return usage();
        } else if (arg == "--short-seconds") {
            if (!parse_int(value, options.short_seconds) || options.short_seconds <= 0) return usage();
        } else if (arg == "--user") {
            options.user = value;
        } else if (arg == "--password") {
            options.password = value;
        } else if (arg == "--mounts") {
            // The list replaces the default mounts rather than adding to them. Names keep the
            // order given, and a name given twice is added twice.
            options.mounts.clear();
            auto known = ostrivo::test::all_rtsp_mounts();
            std::string_view rest = value;
            while (!rest.empty()) {
                auto comma = rest.find(',');
                // Each comma-separated name gets a leading '/' so it can be compared with
                // all_rtsp_mounts(); "h264" is looked up as "/h264".
                std::string name = "/" + std::string(rest.substr(0, comma));
                rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
                bool found = false;
                for (auto mount : known)
                    if (mount == name) {
                        options.mounts.push_back(mount);
                        found = true;
                    }
                // One unknown name rejects the whole command line.
                if (!found) return usage();
            }
        } else {
            return usage();
        }
    }

    try {
        ostrivo::test::RtspServer server(options);
        // The mount lines and "ready" are written only after the server has been constructed, so a
        // reader that sees them can connect at once. The flush makes them visible through a pipe.
        for (auto mount : server.options().mounts) std::println("{} {}", mount, server.url(mount));
        std::println("ready");
        std::fflush(stdout);

        GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
        // The callback returns G_SOURCE_REMOVE, so the signal source is removed after the first
        // SIGINT or SIGTERM quits the loop.
        auto quit = [](gpointer l) {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
        };
        g_unix_signal_add(SIGINT, quit, loop);
        g_unix_signal_add(SIGTERM, quit, loop);
        g_main_loop_run(loop);
        g_main_loop_unref(loop);
    } catch (const std::exception& e) {
        // A failure while building or starting the server ends the program with status 1.
        std::println(stderr, "ostrivo-rtsp-server: {}", e.what());
        return 1;
    }
    return 0;
}
