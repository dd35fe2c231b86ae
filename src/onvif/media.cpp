#include "onvif/media.h"

#include "onvif/device.h"
#include "onvif/extract.h"
#include "onvif/soap.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <format>
#include <limits>

namespace ostrivo::onvif {

namespace {

// One profile of a GetProfiles reply, with its video encoder's Width × Height (0 when either is
// missing or not a plain number).
struct SizedProfile {
    MediaProfile profile;
    std::uint64_t pixels = 0;
};

std::uint64_t plain_number(std::string_view body, std::string_view tag) {
    auto text = extract_tag(body, tag);
    if (!text) return 0;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    return ec == std::errc{} && end == text->data() + text->size() ? value : 0;
}

std::expected<std::vector<SizedProfile>, OnvifError> get_sized_profiles(std::string_view media_url,
                                                                        std::string_view user,
                                                                        std::string_view password) {
    auto reply = soap_call(media_url, soap_action(NS_MEDIA, "GetProfiles"),
                           std::format("<trt:GetProfiles xmlns:trt=\"{}\"/>", NS_MEDIA), user, password);
    if (!reply) return std::unexpected(reply.error());
    std::vector<SizedProfile> profiles;
    for (const auto& m : patterns::profiles().find_all(*reply)) {
        auto token = trimmed_group(m, 1);
        if (token.empty()) continue;
        auto body = m.group(2);
        auto name = first_capture(body, patterns::name());
        profiles.push_back({MediaProfile{token, name.value_or(token)},
                            plain_number(body, "Width") * plain_number(body, "Height")});
    }
    return profiles;
}

} // namespace

std::expected<std::vector<MediaProfile>, OnvifError> get_profiles(std::string_view media_url, std::string_view user,
                                                                  std::string_view password) {
    auto sized = get_sized_profiles(media_url, user, password);
    if (!sized) return std::unexpected(sized.error());
    std::vector<MediaProfile> profiles;
    profiles.reserve(sized->size());
    for (auto& p : *sized) profiles.push_back(std::move(p.profile));
    return profiles;
}

std::expected<std::optional<std::string>, OnvifError> get_stream_uri(std::string_view media_url,
                                                                     std::string_view profile_token,
                                                                     std::string_view user, std::string_view password) {
    auto body = std::format("<trt:GetStreamUri xmlns:trt=\"{}\"><trt:StreamSetup><tt:Stream xmlns:tt=\"{}\">RTP-Unicast"
                            "</tt:Stream><tt:Transport xmlns:tt=\"{}\"><tt:Protocol>RTSP</tt:Protocol></tt:Transport>"
                            "</trt:StreamSetup><trt:ProfileToken>{}</trt:ProfileToken></trt:GetStreamUri>",
                            NS_MEDIA, NS_SCHEMA, NS_SCHEMA, xml_escape(profile_token));
    auto reply = soap_call(media_url, soap_action(NS_MEDIA, "GetStreamUri"), body, user, password);
    if (!reply) return std::unexpected(reply.error());
    return first_capture(*reply, patterns::rtsp_uri());
}

std::expected<ResolvedStream, OnvifError> resolve_stream(std::string_view device_url, std::string_view user,
                                                         std::string_view password) {
    const auto media_url = media_service_url(device_url, user, password);
    auto profiles = get_profiles(media_url, user, password);
    if (!profiles) return std::unexpected(profiles.error());
    if (profiles->empty()) return std::unexpected(OnvifError("no media profiles returned by the camera"));
    const auto& first = profiles->front();
    auto uri = get_stream_uri(media_url, first.token, user, password);
    if (!uri) return std::unexpected(uri.error());
    if (!*uri) return std::unexpected(OnvifError("camera returned no RTSP URI"));
    return ResolvedStream{std::move(**uri), first.name};
}

std::expected<ResolvedStream, OnvifError> resolve_smallest_stream(std::string_view device_url, std::string_view user,
                                                                  std::string_view password) {
    const auto media_url = media_service_url(device_url, user, password);
    auto listed = get_sized_profiles(media_url, user, password);
    if (!listed) return std::unexpected(listed.error());
    auto& profiles = *listed;
    if (profiles.empty()) return std::unexpected(OnvifError("no media profiles returned by the camera"));
    // Unsized profiles go last.
    std::ranges::stable_sort(profiles, {}, [](const SizedProfile& p) {
        return p.pixels > 0 ? p.pixels : std::numeric_limits<std::uint64_t>::max();
    });
    for (const auto& [profile, pixels] : profiles) {
        auto uri = get_stream_uri(media_url, profile.token, user, password);
        if (!uri) return std::unexpected(uri.error());
        if (*uri) return ResolvedStream{std::move(**uri), profile.name};
    }
    return std::unexpected(OnvifError("camera returned no RTSP URI"));
}

std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto b = static_cast<unsigned char>(ch);
        bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                          b == '.' || b == '_' || b == '~';
        if (unreserved) {
            out += ch;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        }
    }
    return out;
}

std::string inject_credentials(std::string_view uri, std::string_view user, std::string_view password) {
    constexpr std::string_view kScheme = "rtsp://";
    if (user.empty() || !uri.starts_with(kScheme)) return std::string(uri);
    auto rest = uri.substr(kScheme.size());
    auto authority = rest.substr(0, rest.find('/'));
    if (authority.find('@') != std::string_view::npos) return std::string(uri);
    return std::format("{}{}:{}@{}", kScheme, percent_encode(user), percent_encode(password), rest);
}

} // namespace ostrivo::onvif
