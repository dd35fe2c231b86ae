#include "onvif/metadata.h"

#include "base/log.h"
#include "onvif/camera_auth.h"
#include "onvif/device.h"
#include "onvif/extract.h"
#include "onvif/media.h"
#include "onvif/soap.h"

#include <glib.h>

#include <algorithm>
#include <format>

namespace ostrivo::onvif {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::string::size_type pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = g_ascii_tolower(c);
    return out;
}

bool entry_is_ptz(const ServiceEntry& e) {
    return ascii_lower(e.name) == "ptz" || ascii_lower(e.xaddr).find("ptz") != std::string::npos;
}


} // namespace

std::optional<std::string> scope_value(const std::vector<std::string>& scopes, std::string_view marker) {
    for (const auto& scope : scopes) {
        auto at = scope.rfind(marker);
        if (at == std::string::npos) continue;
        std::string value = scope.substr(at + marker.size());
        replace_all(value, "%20", " ");
        std::replace(value.begin(), value.end(), '_', ' ');
        if (value.empty()) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

std::string service_short_name(std::string_view ns) {
    while (ns.ends_with("/wsdl")) ns.remove_suffix(5);
    auto slash = ns.rfind('/');
    std::string_view last = slash == std::string_view::npos ? ns : ns.substr(slash + 1);
    if (last.empty()) return {};
    // The first code point through the full Unicode upper-case mapping ("ß" becomes "SS").
    const gchar* start = last.data();
    const gchar* end = last.data() + last.size();
    const gchar* second = g_utf8_find_next_char(start, end);
    if (!second) second = end;
    gchar* upper = g_utf8_strup(start, second - start);
    std::string out(upper);
    g_free(upper);
    out.append(second, end);
    return out;
}

std::vector<ServiceEntry> read_services(std::string_view reply) {
    std::vector<ServiceEntry> services;
    for (const auto& m : patterns::service().find_all(reply)) {
        auto inner = m.group(1);
        auto ns = patterns::service_namespace().find(inner);
        std::string ns_text = ns ? trimmed_group(*ns, 1) : std::string();
        auto xaddr = patterns::service_xaddr().find(inner);
        if (!xaddr) continue;
        auto address = trimmed_group(*xaddr, 1);
        if (address.empty()) continue;
        services.push_back(ServiceEntry{service_short_name(ns_text), std::move(address)});
    }
    if (!services.empty()) return services;
    for (std::string_view name : {"Device", "Media", "PTZ", "Imaging", "Events", "Analytics", "DeviceIO"}) {
        if (auto address = first_capture(reply, patterns::capability_xaddr(name)))
            services.push_back(ServiceEntry{std::string(name), std::move(*address)});
    }
    return services;
}

bool services_have_ptz(const std::vector<ServiceEntry>& services) {
    return std::ranges::any_of(services, entry_is_ptz);
}

std::optional<std::string> ptz_service_url(const std::vector<ServiceEntry>& services) {
    auto it = std::ranges::find_if(services, entry_is_ptz);
    if (it == services.end()) return std::nullopt;
    return it->xaddr;
}

namespace {

// The pass itself. It stops at the first refusal that stands: the camera said no to these
// credentials, and every further request would only count against its account. `first_error` gets the
// first request's error, if any.
CameraMetadata collect(std::string_view device_url, std::string_view user, std::string_view password,
                       std::optional<OnvifError>& first_error) {
    CameraMetadata meta;
    // True when the pass must stop here.
    auto failed = [&](const OnvifError& error) {
        if (!first_error) first_error = error;
        return error.is_refusal();
    };

    if (auto info = get_device_information(device_url, user, password)) meta.device = std::move(*info);
    else if (failed(info.error())) return meta;

    if (auto reply = soap_call(device_url, soap_action(NS_DEVICE, "GetScopes"),
                               std::format("<tds:GetScopes xmlns:tds=\"{}\"/>", NS_DEVICE), user, password)) {
        std::vector<std::string> scopes;
        for (const auto& m : patterns::scope_item().find_all(*reply)) {
            auto scope = trimmed_group(m, 1);
            if (!scope.empty()) scopes.push_back(std::move(scope));
        }
        meta.scope_name = scope_value(scopes, "/name/");
        meta.scope_hardware = scope_value(scopes, "/hardware/");
        meta.scope_location = scope_value(scopes, "/location/");
    } else if (failed(reply.error())) {
        return meta;
    }

    if (auto reply = soap_call(device_url, soap_action(NS_DEVICE, "GetNetworkInterfaces"),
                               std::format("<tds:GetNetworkInterfaces xmlns:tds=\"{}\"/>", NS_DEVICE), user, password)) {
        NetworkInfo net;
        if (auto m = patterns::address().find(*reply)) net.ipv4_address = trimmed_group(*m, 1);
        net.name = extract_tag(*reply, "Name").value_or("");
        net.hw_address = extract_tag(*reply, "HwAddress").value_or("");
        net.mtu = extract_tag(*reply, "MTU").value_or("");
        meta.network = std::move(net);
    } else if (failed(reply.error())) {
        return meta;
    }

    if (auto reply = get_services(device_url, user, password)) {
        meta.services = read_services(*reply);
    } else if (failed(reply.error())) {
        return meta;
    }
    meta.has_ptz = services_have_ptz(meta.services);

    const auto media_url = media_service_url(device_url, user, password);
    if (auto reply = soap_call(media_url, soap_action(NS_MEDIA, "GetProfiles"),
                               std::format("<trt:GetProfiles xmlns:trt=\"{}\"/>", NS_MEDIA), user, password)) {
        for (const auto& m : patterns::profiles().find_all(*reply)) {
            ProfileDetails p;
            p.token = trimmed_group(m, 1);
            if (p.token.empty()) continue;
            auto body = m.group(2);
            auto width = extract_tag(body, "Width");
            auto height = extract_tag(body, "Height");
            p.name = extract_tag(body, "Name").value_or(p.token);
            p.encoding = extract_tag(body, "Encoding").value_or("");
            if (width && height) p.resolution = std::format("{}×{}", *width, *height);
            p.frame_rate_limit = extract_tag(body, "FrameRateLimit").value_or("");
            p.bitrate_limit = extract_tag(body, "BitrateLimit").value_or("");
            meta.profiles.push_back(std::move(p));
        }
    } else if (failed(reply.error())) {
        return meta;
    }

    for (auto& p : meta.profiles) {
        auto uri = get_stream_uri(media_url, p.token, user, password);
        if (uri && *uri) p.rtsp_uri = std::move(**uri);
        else if (!uri && failed(uri.error())) break;
    }
    return meta;
}

} // namespace

CameraMetadata collect_metadata(std::string_view device_url, std::string_view user, std::string_view password) {
    std::optional<OnvifError> first_error;
    return collect(device_url, user, password, first_error);
}

MetadataReport collect_metadata_reporting(std::string_view device_url, std::string_view user,
                                          std::string_view password, bool warn) {
    static auto logger = log::get("ostrivo::onvif");
    ExchangeTally tally;
    MetadataReport report;
    std::optional<OnvifError> first_error;
    report.metadata = collect(device_url, user, password, first_error);
    if (tally.all_refused()) {
        report.reach = MetadataReport::Reach::Refused;
        if (warn)
            logger->warn(
                "{}: the camera refused the login for every request ({}) — check the camera username/password",
                device_url,
                tally.last_refusal() == ExchangeTally::Refusal::Unauthorized ? "HTTP 401 Unauthorized"
                                                                             : "SOAP fault NotAuthorized");
    } else if (tally.all_unreachable()) {
        report.reach = MetadataReport::Reach::Unreachable;
    }
    if (report.reach != MetadataReport::Reach::Answered) report.error = std::move(first_error);
    return report;
}

} // namespace ostrivo::onvif
