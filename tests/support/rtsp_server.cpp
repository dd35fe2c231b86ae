/*
 * Serves the test mounts over RTSP, either in this process or as a child process. RtspServer
 * builds a gst-rtsp-server with one media factory per configured mount, each given a launch
 * description from launch_for. A GstRTSPAuth subclass lets anonymous clients into every mount
 * except the secured one and answers the forbidden one with 403. With capture_clock, a
 * media-configure hook stamps frames and adds the NTP-64 header extension. The server is attached
 * to a private GMainContext whose loop runs on a dedicated thread, so disconnect_all and the
 * destructor hand their work to that context. RtspServerProcess spawns the separate tool and
 * collects the mount URLs it prints before "ready".
 */
#include "support/rtsp_server.h"

#include "base/ref.h"

#include <gst/gst.h>
#include <gst/rtp/gstrtphdrext.h>
#include <gst/rtsp-server/rtsp-server.h>

#include <format>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <stdexcept>
#include <thread>

namespace ostrivo::test {

namespace {

// Role names link the tokens handed out during authentication to the roles granted on each
// factory; a client gets in only when its token's role was added to the factory.
constexpr const char* kAnonymousRole = "anonymous";
constexpr const char* kUserRole = "user";

// Returns a fragment ending in "! " so a payload chain can be appended directly. A num_buffers of
// -1 lets videotestsrc run without end; a positive count ends the stream, e.g. short_seconds 2 at
// 15 fps gives 30 frames.
std::string video_source(const RtspServerOptions& o, int num_buffers = -1) {
    auto source = std::format("videotestsrc is-live=true pattern={} num-buffers={} ! "
                              "video/x-raw,format=I420,width={},height={},framerate={}/1 ! ",
                              o.pattern, num_buffers, o.width, o.height, o.fps);
    // Named so that on_media_configure can find it and probe its src pad; it comes before the
    // overlays, so stamps are taken as frames leave the source.
    if (o.capture_clock) source += "identity name=capture-clock ! ";
    // The label goes inside double quotes in the launch line, so it must not contain quotes
    // itself.
    if (!o.label.empty())
        source += std::format("textoverlay text=\"{}\" valignment=top halignment=left font-desc=\"Sans Bold 14\" ! "
                              "clockoverlay time-format=\"%H:%M:%S\" valignment=bottom halignment=right "
                              "font-desc=\"Sans 12\" ! ",
                              o.label);
    return source;
}

// key-int-max equals fps, so there is one key frame per second at any rate (every 15 frames at the
// default). config-interval=-1 sends the parameter sets with every key frame. pay_name decides the
// stream number, since the server exposes payloaders named payN as stream N.
std::string h264_payload(const RtspServerOptions& o, const char* pay_name) {
    return std::format("x264enc tune=zerolatency speed-preset=ultrafast key-int-max={} ! "
                       "rtph264pay name={} pt=96 config-interval=-1",
                       o.fps, pay_name);
}

// The audio stream of a mount, as the second stream (pay1). A sine tone, so that a muted or
// silenced output can be told from a playing one.
std::string audio_payload(std::string_view mount) {
    const char* tone = "audiotestsrc is-live=true wave=sine freq=440 volume=0.5";
    // Each codec gets a rate it accepts: 8000 Hz for µ-law, 16000 for AAC, 48000 for Opus. PCMU
    // uses its static payload type 0, while AAC and Opus take dynamic types 97 and 98, apart from
    // the video's 96.
    if (mount == rtsp_mount::h264_pcmu)
        return std::format("{} ! audio/x-raw,rate=8000,channels=1 ! mulawenc ! rtppcmupay name=pay1 pt=0", tone);
    if (mount == rtsp_mount::h264_aac)
        return std::format("{} ! audio/x-raw,rate=16000,channels=1 ! audioconvert ! avenc_aac ! "
                           "rtpmp4gpay name=pay1 pt=97",
                           tone);
    if (mount == rtsp_mount::h264_opus)
        return std::format("{} ! audio/x-raw,rate=48000,channels=1 ! audioconvert ! opusenc ! "
                           "rtpopuspay name=pay1 pt=98",
                           tone);
    // One packet (the server sends nothing before every stream has one), then nothing.
    return "audiotestsrc is-live=true num-buffers=1 ! audio/x-raw,rate=8000,channels=1 ! mulawenc ! "
           "rtppcmupay name=pay1 pt=0";
}

// Each pipeline is wrapped in parentheses, the bin form the media factory expects. An unknown
// mount throws, so a wrong entry in RtspServerOptions::mounts makes the constructor fail instead
// of serving nothing.
std::string launch_for(std::string_view mount, const RtspServerOptions& o) {
    // The secured mount has the same pipeline as /h264; only the roles granted in the constructor
    // set it apart.
    if (mount == rtsp_mount::h264 || mount == rtsp_mount::auth)
        return "( " + video_source(o) + h264_payload(o, "pay0") + " )";
    if (mount == rtsp_mount::h265)
        return "( " + video_source(o) +
               std::format("x265enc tune=zerolatency speed-preset=ultrafast key-int-max={} ! "
                           "rtph265pay name=pay0 pt=96 config-interval=-1 )",
                           o.fps);
    if (mount == rtsp_mount::mjpeg) return "( " + video_source(o) + "jpegenc ! rtpjpegpay name=pay0 pt=26 )";
    // Audio is pay0 here, so video becomes pay1. The video chain starts a second, unlinked branch
    // inside the same bin.
    if (mount == rtsp_mount::audio_video)
        return "( audiotestsrc is-live=true wave=sine ! audio/x-raw,rate=8000,channels=1 ! alawenc ! "
               "rtppcmapay name=pay0 pt=8 " +
               video_source(o) + h264_payload(o, "pay1") + " )";
    if (mount == rtsp_mount::short_stream)
        return "( " + video_source(o, o.short_seconds * o.fps) + h264_payload(o, "pay0") + " )";
    // The same pipeline as /h264; the refusal comes from fixture_check.
    if (mount == rtsp_mount::forbidden) return "( " + video_source(o) + h264_payload(o, "pay0") + " )";
    if (mount == rtsp_mount::h264_pcmu || mount == rtsp_mount::h264_aac || mount == rtsp_mount::h264_opus ||
        mount == rtsp_mount::h264_mute_audio)
        return "( " + video_source(o) + h264_payload(o, "pay0") + " " + audio_payload(mount) + " )";
    throw std::invalid_argument(std::format("unknown RTSP mount {}", mount));
}

// Stamps each frame with the wall clock as it leaves the source: its capture time, in the NTP
// timescale (nanoseconds since 1900) that the NTP-64 header extension carries.
GstPadProbeReturn on_captured_frame(GstPad*, GstPadProbeInfo* info, gpointer) {
    constexpr guint64 kNtpToUnixSeconds = 2208988800ULL;
    // Created once and kept for the life of the process; static local initialization is
    // thread-safe, so concurrent streaming threads share one caps object.
    static GstCaps* ntp = gst_caps_new_empty_simple("timestamp/x-ntp");
    // Adding metadata needs a writable buffer, and making one can return a copy, which is why the
    // result is stored back into the probe info below.
    GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    // g_get_real_time gives microseconds since 1970; multiplying by 1000 gives nanoseconds, and
    // adding the 1900-to-1970 offset moves the value onto the NTP epoch.
    const auto now_ns = static_cast<guint64>(g_get_real_time()) * 1000 + kNtpToUnixSeconds * GST_SECOND;
    gst_buffer_add_reference_timestamp_meta(buffer, ntp, now_ns, GST_CLOCK_TIME_NONE);
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    return GST_PAD_PROBE_OK;
}

// media-configure (capture_clock): the stamp on every frame, and the extension on the video payloader
// (pay0, or pay1 when audio comes first), before the payloader's caps and so the SDP are made.
void on_media_configure(GstRTSPMediaFactory*, GstRTSPMedia* media, gpointer) {
    auto bin = Ref<GstElement>::adopt(gst_rtsp_media_get_element(media));
    if (auto stamp = Ref<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(bin.get()), "capture-clock"))) {
        auto pad = Ref<GstPad>::adopt(gst_element_get_static_pad(stamp.get(), "src"));
        gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, on_captured_frame, nullptr, nullptr);
    }
    // The video payloader is pay0 on most mounts and pay1 on the audio-first one, so both names
    // are tried.
    for (const char* name : {"pay0", "pay1"}) {
        auto pay = Ref<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(bin.get()), name));
        // Only payloaders whose factory name starts with "rtph26" (the H.264 and H.265 ones) get
        // the extension; the JPEG and audio payloaders are skipped.
        if (!pay || !g_str_has_prefix(GST_OBJECT_NAME(gst_element_get_factory(pay.get())), "rtph26")) continue;
        GstRTPHeaderExtension* ext = gst_rtp_header_extension_create_from_uri(GST_RTP_HDREXT_BASE GST_RTP_HDREXT_NTP_64);
        // Creation fails when no installed element implements the extension; that stream is then
        // served without it.
        if (!ext) continue;
        // Id 1 is the extension id promised in RtspServerOptions::capture_clock.
        gst_rtp_header_extension_set_id(ext, 1);
        g_signal_emit_by_name(pay.get(), "add-extension", ext);
        // The reference from the create call is released once the signal has handed the extension
        // to the payloader.
        gst_object_unref(ext);
    }
}

} // namespace

// Answers a request for the secured mount without valid credentials with 401 and a challenge (the
// stock default token would make it a 404); every other mount is open to anyone.
struct OstrivoTestRtspAuth {
    // The parent instance, and the parent class below, must come first, as GObject subclassing
    // requires, so that casts to GstRTSPAuth work.
    GstRTSPAuth parent;
};
struct OstrivoTestRtspAuthClass {
    GstRTSPAuthClass parent_class;
};

// Generates ostrivo_test_rtsp_auth_get_type and the ostrivo_test_rtsp_auth_parent_class pointer
// used by the overrides below.
G_DEFINE_TYPE(OstrivoTestRtspAuth, ostrivo_test_rtsp_auth, GST_TYPE_RTSP_AUTH)

namespace {

// Borrowed by each request's context, as GstRTSPAuth does with its own tokens.
GstRTSPToken* anonymous_token() {
    // Made on first use and never unreferenced, so the pointer stays valid for every context that
    // borrows it.
    static GstRTSPToken* token =
        gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, kAnonymousRole, nullptr);
    return token;
}

gboolean fixture_authenticate(GstRTSPAuth* auth, GstRTSPContext* ctx) {
    auto* parent = GST_RTSP_AUTH_CLASS(ostrivo_test_rtsp_auth_parent_class);
    // The parent checks the Authorization header against the basic credentials added in the
    // constructor; a match yields a token with the user role.
    if (parent->authenticate && parent->authenticate(auth, ctx) && ctx->token) return TRUE;
    const char* path = ctx->uri && ctx->uri->abspath ? ctx->uri->abspath : "";
    // Without valid credentials, paths outside the secured mount get the anonymous token and the
    // secured one is left without a token, so its later check refuses it. A prefix match also
    // covers per-stream paths below a mount. Returning TRUE lets the request go on to those
    // checks.
    if (!g_str_has_prefix(path, std::string(rtsp_mount::auth).c_str())) ctx->token = anonymous_token();
    return TRUE;
}

// The forbidden mount answers every request with 403; the reply is sent here, as GstRTSPAuth does
// with its own refusals, and the request goes no further.
gboolean fixture_check(GstRTSPAuth* auth, GstRTSPContext* ctx, const gchar* check) {
    const char* path = ctx->uri && ctx->uri->abspath ? ctx->uri->abspath : "";
    // Only the URL check is intercepted; every other check, and every other path, goes to the
    // parent.
    if (g_str_equal(check, GST_RTSP_AUTH_CHECK_URL) &&
        g_str_has_prefix(path, std::string(rtsp_mount::forbidden).c_str())) {
        gst_rtsp_message_init_response(ctx->response, GST_RTSP_STS_FORBIDDEN,
                                       gst_rtsp_status_as_text(GST_RTSP_STS_FORBIDDEN), ctx->request);
        gst_rtsp_client_send_message(ctx->client, ctx->session, ctx->response);
        return FALSE;
    }
    return GST_RTSP_AUTH_CLASS(ostrivo_test_rtsp_auth_parent_class)->check(auth, ctx, check);
}

} // namespace

// Replaces only the two virtual methods; everything else is inherited from GstRTSPAuth.
static void ostrivo_test_rtsp_auth_class_init(OstrivoTestRtspAuthClass* klass) {
    GST_RTSP_AUTH_CLASS(klass)->authenticate = fixture_authenticate;
    GST_RTSP_AUTH_CLASS(klass)->check = fixture_check;
}

static void ostrivo_test_rtsp_auth_init(OstrivoTestRtspAuth*) {}

std::vector<std::string_view> all_rtsp_mounts() {
    return {rtsp_mount::h264,      rtsp_mount::h265,     rtsp_mount::mjpeg,     rtsp_mount::audio_video,
            rtsp_mount::auth,      rtsp_mount::short_stream, rtsp_mount::h264_pcmu, rtsp_mount::h264_aac,
            rtsp_mount::h264_opus, rtsp_mount::h264_mute_audio, rtsp_mount::forbidden};
}

// The context is private to this server; source_id is its listening source on that context, and
// port is the port actually bound.
struct RtspServer::Impl {
    RtspServerOptions options;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    Ref<GstRTSPServer> server;
    guint source_id = 0;
    std::uint16_t port = 0;
    std::thread thread;
};

RtspServer::RtspServer() : RtspServer(RtspServerOptions{}) {}

RtspServer::RtspServer(RtspServerOptions options) : impl_(std::make_unique<Impl>()) {
    // gst_init may be called more than once; each server calls it to make sure GStreamer is ready.
    gst_init(nullptr, nullptr);
    auto& d = *impl_;
    d.options = std::move(options);
    d.server = Ref<GstRTSPServer>::adopt(gst_rtsp_server_new());
    gst_rtsp_server_set_address(d.server.get(), d.options.address.c_str());
    // A port of 0 becomes the service "0", so the system picks a free port, which is read back
    // after attaching.
    gst_rtsp_server_set_service(d.server.get(), std::to_string(d.options.port).c_str());

    // Everyone may use the open mounts; only the configured user may use the secured one.
    auto auth = Ref<GstRTSPAuth>::adopt(GST_RTSP_AUTH(g_object_new(ostrivo_test_rtsp_auth_get_type(), nullptr)));
    // The local token reference is dropped once add_basic has stored the token.
    GstRTSPToken* user = gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, kUserRole, nullptr);
    // The basic string is the encoded "user:password" that a client's Authorization header is
    // compared with.
    gchar* basic = gst_rtsp_auth_make_basic(d.options.user.c_str(), d.options.password.c_str());
    gst_rtsp_auth_add_basic(auth.get(), basic, user);
    g_free(basic);
    gst_rtsp_token_unref(user);
    // The server keeps the auth object after the local Ref releases its reference at the end of
    // the constructor.
    gst_rtsp_server_set_auth(d.server.get(), auth.get());

    auto mounts = Ref<GstRTSPMountPoints>::adopt(gst_rtsp_server_get_mount_points(d.server.get()));
    for (auto mount : d.options.mounts) {
        GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
        gst_rtsp_media_factory_set_launch(factory, launch_for(mount, d.options).c_str());
        if (d.options.capture_clock)
            g_signal_connect(factory, "media-configure", G_CALLBACK(on_media_configure), nullptr);
        // Grants both access to the factory and permission to construct its media; a role needs
        // both to stream.
        auto allow = [factory](const char* role) {
            gst_rtsp_media_factory_add_role(factory, role, GST_RTSP_PERM_MEDIA_FACTORY_ACCESS, G_TYPE_BOOLEAN, TRUE,
                                            GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, G_TYPE_BOOLEAN, TRUE, nullptr);
        };
        allow(kUserRole);
        // The secured mount admits only the user role, so a request without valid credentials is
        // refused there.
        if (mount != rtsp_mount::auth) allow(kAnonymousRole);
        // Takes ownership of the factory.
        gst_rtsp_mount_points_add_factory(mounts.get(), std::string(mount).c_str(), factory);
    }

    // A private context, not the default one, so the server's sockets and clients are serviced
    // only by the thread below and never by the test's own main loop.
    d.context = g_main_context_new();
    d.loop = g_main_loop_new(d.context, FALSE);
    d.source_id = gst_rtsp_server_attach(d.server.get(), d.context);
    // Attach returns 0 when the server cannot listen, e.g. on a fixed port already in use. A
    // throwing constructor never runs the destructor, so the loop and context are freed here; the
    // server Ref and impl_ free themselves.
    if (d.source_id == 0) {
        g_main_loop_unref(d.loop);
        g_main_context_unref(d.context);
        throw std::runtime_error("RTSP server could not listen on " + d.options.address);
    }
    // The bound port, which differs from options.port when 0 asked for any free port.
    d.port = static_cast<std::uint16_t>(gst_rtsp_server_get_bound_port(d.server.get()));
    // d lives in the heap-allocated Impl, so the reference stays valid until the destructor joins
    // this thread.
    d.thread = std::thread([&d] {
        // Pushing the context as thread default makes sources created on this thread attach to it.
        g_main_context_push_thread_default(d.context);
        g_main_loop_run(d.loop);
        g_main_context_pop_thread_default(d.context);
    });
}

// Clients are dropped first while the loop still runs; then the loop is told to quit from its own
// context and the thread is joined.
RtspServer::~RtspServer() {
    auto& d = *impl_;
    disconnect_all();
    g_main_context_invoke(
        d.context, [](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; },
        d.loop);
    d.thread.join();
    // An empty std::thread is not joinable, which switches disconnect_all to its direct path for
    // clients that connected in the meantime.
    d.thread = {};
    disconnect_all();
    // Removing the listening source stops new connections before the server is released.
    if (GSource* source = g_main_context_find_source_by_id(d.context, d.source_id)) g_source_destroy(source);
    d.server.reset();
    // Let the sources of closed clients run their clean-up on this context.
    while (g_main_context_iteration(d.context, FALSE)) {
    }
    g_main_loop_unref(d.loop);
    g_main_context_unref(d.context);
}

std::uint16_t RtspServer::port() const { return impl_->port; }

const RtspServerOptions& RtspServer::options() const { return impl_->options; }

std::string RtspServer::url(std::string_view mount, std::string_view user, std::string_view password) const {
    std::string credentials;
    if (!user.empty()) {
        // No characters are left unescaped, so ':', '@' and '/' in a user or password are
        // percent-encoded; a password "a:b" becomes "a%3Ab".
        GCharPtr u{g_uri_escape_string(std::string(user).c_str(), nullptr, FALSE)};
        GCharPtr p{g_uri_escape_string(std::string(password).c_str(), nullptr, FALSE)};
        credentials = std::format("{}:{}@", u.get(), p.get());
    }
    // Mounts begin with "/", so the mount is appended straight after the port.
    return std::format("rtsp://{}{}:{}{}", credentials, impl_->options.address, impl_->port, mount);
}

void RtspServer::disconnect_all() {
    // A filter that returns REMOVE for every client closes each connection and removes it from the
    // server.
    auto drop_clients = [](GstRTSPServer* server) {
        gst_rtsp_server_client_filter(
            server, [](GstRTSPServer*, GstRTSPClient*, gpointer) { return GST_RTSP_FILTER_REMOVE; }, nullptr);
    };
    auto& d = *impl_;
    // The thread is no longer joinable only in the destructor, after the loop has stopped, so the
    // clients can be dropped on this thread directly.
    if (!d.thread.joinable()) {
        drop_clients(d.server.get());
        return;
    }
    // Clients live on the server's context: close them there and wait.
    struct Call {
        GstRTSPServer* server;
        void (*drop)(GstRTSPServer*);
        std::promise<void> done;
    } call{d.server.get(), drop_clients, {}};
    auto finished = call.done.get_future();
    g_main_context_invoke(
        d.context,
        [](gpointer p) {
            auto* c = static_cast<Call*>(p);
            c->drop(c->server);
            c->done.set_value();
            return G_SOURCE_REMOVE;
        },
        &call);
    finished.wait();
}

// argv points into tool and args, which outlive the spawn. G_SPAWN_DO_NOT_REAP_CHILD leaves
// reaping to the waitpid calls here and in the destructor. Only standard output is piped; the
// tool's standard error stays the test's.
RtspServerProcess::RtspServerProcess(std::vector<std::string> args) {
    std::vector<char*> argv;
    std::string tool = OSTRIVO_RTSP_SERVER_TOOL;
    argv.push_back(tool.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    GPid pid = 0;
    int out = -1;
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid,
                                  nullptr, &out, nullptr, &error)) {
        std::string text = error ? error->message : "spawn failed";
        g_clear_error(&error);
        throw std::runtime_error("cannot start " + tool + ": " + text);
    }
    pid_ = pid;

    // Lines up to "ready", within ten seconds.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string pending;
    bool ready = false;
    while (!ready && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out, POLLIN, 0};
        // Each poll waits at most 100 ms, so the ten-second deadline is rechecked often.
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[512];
        ssize_t n = read(out, buf, sizeof buf);
        // A read of 0 means the tool closed its output or exited; that ends the wait as not ready.
        if (n <= 0) break;
        pending.append(buf, static_cast<std::size_t>(n));
        std::size_t nl;
        // Output may arrive in pieces, so bytes wait in pending until a whole line is there.
        while ((nl = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (line == "ready") {
                ready = true;
                break;
            }
            // Each line before "ready" is split at its first space into a mount and its URL; lines
            // without a space are ignored, and url() later compares the mount part exactly.
            if (auto space = line.find(' '); space != std::string::npos)
                urls_.emplace_back(line.substr(0, space), line.substr(space + 1));
        }
    }
    // Only the lines up to "ready" are read; the pipe is then closed.
    close(out);
    if (!ready) {
        // A constructor that throws never runs the destructor, so the tool is killed and reaped
        // here.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        throw std::runtime_error(tool + " did not become ready");
    }
}

RtspServerProcess::~RtspServerProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    // Gives the tool 50 checks 100 ms apart, about five seconds, to exit after SIGTERM, then kills
    // and reaps it.
    for (int i = 0; i < 50; ++i) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) return;
        usleep(100 * 1000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
}

std::string RtspServerProcess::url(std::string_view mount) const {
    // A linear search that returns the first pair whose mount matches.
    for (auto& [m, u] : urls_)
        if (m == mount) return u;
    return {};
}

} // namespace ostrivo::test
