/*
 * Text forms of info, meta and resolve, plus two formatting helpers they use. Each runner builds
 * the device service URL from host and port, prints an arrow line naming it, calls the ONVIF
 * client and prints labelled fields. Client errors go to standard error with status 1. debug_text
 * renders an optional string in quoted, escaped form, so empty, missing and odd values can be told
 * apart. pad_right aligns columns by code points rather than bytes.
 */
#include "cli_inspect.h"

#include "onvif/device.h"
#include "onvif/media.h"
#include "onvif/metadata.h"

#include <glib.h>

#include <format>
#include <iostream>

namespace ostrivo {

std::string debug_text(const std::optional<std::string>& text) {
    // A missing value prints as None, so it cannot be mistaken for an empty string, which prints
    // Some("").
    if (!text) return "None";
    std::string out = "Some(\"";
    const gchar* p = text->data();
    const gchar* end = p + text->size();
    while (p < end) {
        // Returns (gunichar)-1 for an invalid sequence and (gunichar)-2 for one cut short by end.
        gunichar c = g_utf8_get_char_validated(p, end - p);
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            // Not UTF-8 (the client hands out only valid text; this is for safety): show the byte.
            out += std::format("\\x{:02x}", static_cast<unsigned char>(*p));
            // The walk advances by a single byte so the text after a bad byte is still decoded; a
            // lone 0xff byte prints as \xff.
            ++p;
            continue;
        }
        const gchar* next = g_utf8_next_char(p);
        switch (c) {
        // Quotes and backslashes are escaped so the output stays unambiguous: say "hi" prints as
        // Some("say \"hi\"").
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        // An embedded NUL byte is valid UTF-8 and is shown as \0 instead of cutting the text
        // short.
        case 0: out += "\\0"; break;
        default:
            if (g_unichar_type(c) == G_UNICODE_CONTROL) out += std::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
            else out.append(p, next);
        }
        p = next;
    }
    out += "\")";
    return out;
}

std::string pad_right(std::string_view text, std::size_t width) {
    std::string out(text);
    // g_utf8_strlen counts code points, so "café" is 4 long though it is 5 bytes; with width 10 it
    // gets 6 spaces.
    auto length = static_cast<std::size_t>(g_utf8_strlen(text.data(), static_cast<gssize>(text.size())));
    // Text already at or over width is returned unchanged, never cut.
    if (length < width) out.append(width - length, ' ');
    return out;
}

int run_info(const CameraArgs& camera) {
    const auto url = onvif::default_device_service_url(camera.host, camera.port);
    // Flushed before the network call so the URL is visible while the call waits.
    std::cout << std::format("→ GetDeviceInformation {}\n", url) << std::flush;
    auto info = onvif::get_device_information(url, camera.user, camera.password);
    if (!info) {
        std::cerr << std::format("  error: {}\n", info.error().message());
        return 1;
    }
    std::cout << std::format("  manufacturer : {}\n", info->manufacturer)
              << std::format("  model        : {}\n", info->model)
              << std::format("  serial       : {}\n", info->serial_number)
              << std::format("  firmware     : {}\n", info->firmware_version)
              << std::format("  hardware id  : {}\n", info->hardware_id);
    return 0;
}

int run_meta(const CameraArgs& camera) {
    const auto url = onvif::default_device_service_url(camera.host, camera.port);
    std::cout << std::format("→ collect_metadata {}\n", url) << std::flush;
    // Only the metadata is used and meta always returns 0; fields the camera did not answer print
    // as empty or None.
    const auto meta = onvif::collect_metadata_reporting(url, camera.user, camera.password).metadata;
    std::cout << std::format("  device   : {} {} (fw {})\n", meta.device.manufacturer, meta.device.model,
                             meta.device.firmware_version);
    std::cout << std::format("  scopes   : name={} hardware={} location={}\n", debug_text(meta.scope_name),
                             debug_text(meta.scope_hardware), debug_text(meta.scope_location));
    // The network line is printed only when the camera reported an interface.
    if (meta.network)
        std::cout << std::format("  network  : {} mac={} mtu={} ip={}\n", meta.network->name, meta.network->hw_address,
                                 meta.network->mtu, meta.network->ipv4_address);
    std::cout << std::format("  has_ptz  : {}\n", meta.has_ptz);
    // Service names are padded to 10 code points so the addresses line up.
    for (const auto& s : meta.services) std::cout << std::format("  service  : {} {}\n", pad_right(s.name, 10), s.xaddr);
    for (const auto& p : meta.profiles)
        std::cout << std::format("  stream   : {} [{}] {} {}fps {}kbps rtsp={}\n", p.name, p.encoding, p.resolution,
                                 p.frame_rate_limit, p.bitrate_limit, debug_text(p.rtsp_uri));
    return 0;
}

int run_resolve(const CameraArgs& camera) {
    const auto url = onvif::default_device_service_url(camera.host, camera.port);
    std::cout << std::format("→ resolve stream via {}\n", url) << std::flush;
    const auto media = onvif::media_service_url(url, camera.user, camera.password);
    std::cout << std::format("  media service: {}\n", media) << std::flush;
    auto profiles = onvif::get_profiles(media, camera.user, camera.password);
    // A failed profile listing is reported but does not end the command; resolving the stream is
    // still tried.
    if (!profiles) {
        std::cerr << std::format("  get_profiles error: {}\n", profiles.error().message());
    } else {
        for (const auto& p : *profiles) std::cout << std::format("  profile: token={} name={}\n", p.token, p.name);
    }
    std::cout << std::flush;
    // resolve_stream starts again from the device URL, independently of the listing above; only
    // its failure sets status 1.
    auto stream = onvif::resolve_stream(url, camera.user, camera.password);
    if (!stream) {
        std::cerr << std::format("  resolve error: {}\n", stream.error().message());
        return 1;
    }
    // Prints both addresses; the second has the user and password placed in it by
    // inject_credentials.
    std::cout << std::format("  profile used : {}\n", stream->profile_name)
              << std::format("  rtsp (raw)   : {}\n", stream->rtsp_uri)
              << std::format("  rtsp (creds) : {}\n", onvif::inject_credentials(stream->rtsp_uri, camera.user, camera.password));
    return 0;
}

} // namespace ostrivo
