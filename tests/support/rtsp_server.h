#pragma once
// An RTSP server on loopback serving test-pattern streams, built on gst-rtsp-server. It runs its
// own main loop on its own thread, so tests may block their main thread freely.
//
//   RtspServer server;                                   // 127.0.0.1, ephemeral port, all mounts
//   auto uri = server.url(rtsp_mount::h264);             // "rtsp://127.0.0.1:<port>/h264"
//   auto secured = server.url(rtsp_mount::auth, "admin", "secret");
//
// Every client gets its own encoder pipeline; the pattern is a moving ball (or the configured pattern,
// with a name and a clock drawn in) at the configured size and rate, with a key frame every second
// and parameter sets repeated before each one.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ostrivo::test {

namespace rtsp_mount {
inline constexpr std::string_view h264 = "/h264";
inline constexpr std::string_view h265 = "/h265";
inline constexpr std::string_view mjpeg = "/mjpeg";
// Audio (PCMA) first, then H.264 video: the camera offers two streams.
inline constexpr std::string_view audio_video = "/av";
// H.264 behind RTSP Basic authentication (RtspServerOptions::user / password).
inline constexpr std::string_view auth = "/auth";
// H.264 that ends after RtspServerOptions::short_seconds.
inline constexpr std::string_view short_stream = "/short";
// H.264 video first, then audio as cameras send it: G.711 µ-law (PCMU), AAC (MPEG4-GENERIC), Opus.
inline constexpr std::string_view h264_pcmu = "/h264-pcmu";
inline constexpr std::string_view h264_aac = "/h264-aac";
inline constexpr std::string_view h264_opus = "/h264-opus";
// Announces an audio stream (after the H.264 video) that sends one packet and then nothing, as
// cameras whose microphone is switched off do.
inline constexpr std::string_view h264_mute_audio = "/h264-silent";
// Every request is refused with 403 Forbidden, as some cameras answer a login they refuse.
inline constexpr std::string_view forbidden = "/forbidden";
} // namespace rtsp_mount

std::vector<std::string_view> all_rtsp_mounts();

struct RtspServerOptions {
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;  // 0: any free port
    int width = 320;
    int height = 240;
    int fps = 15;
    int short_seconds = 2;
    std::string user = "admin";
    std::string password = "secret";
    std::vector<std::string_view> mounts = all_rtsp_mounts();
    // The picture: a videotestsrc pattern ("ball", "pinwheel", "bar", ...), and a name drawn at the
    // top left with the running time of day at the bottom right when `label` is not empty (a plain
    // name: letters, digits, spaces).
    std::string pattern = "ball";
    std::string label = {};
    // Each video frame carries the wall-clock time it was made, as an RFC 6051 NTP-64 RTP header
    // extension (id 1) announced in the SDP; a client's depayloader turns it into a
    // GstReferenceTimestampMeta (timestamp/x-ntp) on the frame, which survives decoding, conversion
    // and scaling. For measuring the time from capture to screen.
    bool capture_clock = false;
};

class RtspServer {
public:
    RtspServer();
    explicit RtspServer(RtspServerOptions options);
    ~RtspServer();
    RtspServer(const RtspServer&) = delete;
    RtspServer& operator=(const RtspServer&) = delete;

    std::uint16_t port() const;
    const RtspServerOptions& options() const;
    // "rtsp://<address>:<port><mount>", with "user:password@" (percent-encoded) when user is given.
    std::string url(std::string_view mount, std::string_view user = {}, std::string_view password = {}) const;
    // Closes every client connection at once, as a camera that drops off the network would.
    void disconnect_all();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The same server as a separate process (the ostrivo-rtsp-server tool), for tests that want it out of
// their own process. Starts it, reads its "<mount> <url>" lines up to "ready", stops it (SIGTERM)
// on destruction. `args` are the tool's options, e.g. {"--mounts", "h264", "--size", "640x480"}.
class RtspServerProcess {
public:
    explicit RtspServerProcess(std::vector<std::string> args = {});
    ~RtspServerProcess();
    RtspServerProcess(const RtspServerProcess&) = delete;
    RtspServerProcess& operator=(const RtspServerProcess&) = delete;

    // The address printed for a mount; empty when the tool does not serve it.
    std::string url(std::string_view mount) const;
    int pid() const { return pid_; }

private:
    int pid_ = -1;
    std::vector<std::pair<std::string, std::string>> urls_;
};

} // namespace ostrivo::test
