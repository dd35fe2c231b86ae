/*
 * Device-service requests of the ONVIF client. Each one formats a SOAP body in the device
 * namespace and sends it through soap_call with the caller's credentials, returning the raw reply
 * or the error. service_address and media_service_url read the service list to find where the
 * media service lives, with fixed fallbacks. get_device_information reads five text fields out of
 * its reply. The device address itself comes from device_service_url: the stored address, or else
 * the default path.
 */
#include "onvif/device.h"

#include "onvif/extract.h"
#include "onvif/soap.h"

#include <format>

namespace ostrivo::onvif {
namespace {

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t pos = 0;
    while (true) {
        auto hit = text.find(from, pos);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(pos, hit - pos));
        out.append(to);
        pos = hit + from.size();
    }
    out.append(text.substr(pos));
    return out;
}

} // namespace

std::string default_device_service_url(std::string_view host, std::uint16_t port) {
    return std::format("http://{}:{}/onvif/device_service", host, port);
}

std::string device_service_url(const std::optional<std::string>& stored_xaddr, std::string_view host,
                               std::uint16_t port) {
    // An empty stored address counts as absent.
    if (stored_xaddr && !stored_xaddr->empty()) return *stored_xaddr;
    return default_device_service_url(host, port);
}

std::expected<std::string, OnvifError> get_services(std::string_view device_url, std::string_view user,
                                                    std::string_view password) {
    return soap_call(
        device_url, soap_action(NS_DEVICE, "GetServices"),
        std::format("<tds:GetServices xmlns:tds=\"{}\"><tds:IncludeCapability>false</tds:IncludeCapability></tds:GetServices>",
                    NS_DEVICE),
        user, password);
}

std::expected<std::string, OnvifError> get_capabilities(std::string_view device_url, std::string_view category,
                                                        std::string_view user, std::string_view password) {
    return soap_call(device_url, soap_action(NS_DEVICE, "GetCapabilities"),
                     std::format("<tds:GetCapabilities xmlns:tds=\"{}\"><tds:Category>{}</tds:Category>"
                                 "</tds:GetCapabilities>",
                                 NS_DEVICE, category),
                     user, password);
}

// Only the first service whose namespace contains ns_part is considered. If that service lacks an
// XAddr the answer is nothing, even when a later service would also match.
std::optional<std::string> service_address(std::string_view services_reply, std::string_view ns_part) {
    for (const auto& service : patterns::service().find_all(services_reply)) {
        auto inner = service.group(1);
        auto ns = patterns::service_namespace().find(inner);
        if (!ns) continue;
        // A substring test, not equality, so any namespace text around ns_part is accepted.
        if (trimmed_group(*ns, 1).find(ns_part) == std::string::npos) continue;
        auto xaddr = patterns::service_xaddr().find(inner);
        if (!xaddr) return std::nullopt;
        return trimmed_group(*xaddr, 1);
    }
    return std::nullopt;
}

std::string media_service_url(std::string_view device_url, std::string_view user, std::string_view password) {
    auto services = get_services(device_url, user, password);
    if (services) {
        // Without an XAddr there, GetCapabilities is asked.
        if (auto media = service_address(*services, "/media/wsdl")) return *media;
    } else if (services.error().is_refusal()) {
        // Asking again in other words would only be refused again.
        return replace_all(device_url, "device_service", "media_service");
    }
    // Reached when GetServices failed for a reason other than a refusal, or named no media
    // service.
    auto capabilities = get_capabilities(device_url, "Media", user, password);
    if (capabilities) {
        if (auto media = first_capture(*capabilities, patterns::media_xaddr())) return *media;
    }
    // Last resort when GetCapabilities failed or held no media XAddr.
    return replace_all(device_url, "device_service", "media_service");
}

std::expected<DeviceInfo, OnvifError> get_device_information(std::string_view device_url, std::string_view user,
                                                             std::string_view password) {
    auto reply = soap_call(device_url, soap_action(NS_DEVICE, "GetDeviceInformation"),
                           std::format("<tds:GetDeviceInformation xmlns:tds=\"{}\"/>", NS_DEVICE), user, password);
    // Errors, refusals included, pass through unchanged.
    if (!reply) return std::unexpected(reply.error());
    DeviceInfo info;
    // value_or("") turns a missing element into an empty text, so a reply without these elements
    // still gives a DeviceInfo.
    info.manufacturer = extract_tag(*reply, "Manufacturer").value_or("");
    info.model = extract_tag(*reply, "Model").value_or("");
    info.serial_number = extract_tag(*reply, "SerialNumber").value_or("");
    info.firmware_version = extract_tag(*reply, "FirmwareVersion").value_or("");
    info.hardware_id = extract_tag(*reply, "HardwareId").value_or("");
    return info;
}

} // namespace ostrivo::onvif
