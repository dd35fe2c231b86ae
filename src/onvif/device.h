#pragma once
// The device service: where a camera's services live, and who made it.

#include "onvif/error.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ostrivo::onvif {

// Each text is empty when the reply did not contain it.
struct DeviceInfo {
    std::string manufacturer;
    std::string model;
    std::string serial_number;
    std::string firmware_version;
    std::string hardware_id;
    friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

// "http://{host}:{port}/onvif/device_service", the host inserted as typed.
std::string default_device_service_url(std::string_view host, std::uint16_t port);

// The stored device address when it is present and not empty, else the default form above.
std::string device_service_url(const std::optional<std::string>& stored_xaddr, std::string_view host,
                               std::uint16_t port);

// The media service address. Never fails: GetServices (first service whose namespace contains
// "/media/wsdl"), then GetCapabilities, then the device address with "device_service" replaced by
// "media_service" (at once when GetServices was refused). Blocking: one or two requests.
std::string media_service_url(std::string_view device_url, std::string_view user, std::string_view password);

// GetServices, without capabilities: the raw reply.
std::expected<std::string, OnvifError> get_services(std::string_view device_url, std::string_view user,
                                                    std::string_view password);

// GetCapabilities for one category ("Media", "Events"): the raw reply.
std::expected<std::string, OnvifError> get_capabilities(std::string_view device_url, std::string_view category,
                                                        std::string_view user, std::string_view password);

// The XAddr of the first service in a GetServices reply whose namespace contains `ns_part`
// ("/media/wsdl"): trimmed, possibly empty. Nothing when there is no such service, or it has no XAddr.
std::optional<std::string> service_address(std::string_view services_reply, std::string_view ns_part);

// GetDeviceInformation. A reply without the elements (a SOAP Fault other than a refusal of the login)
// gives empty texts, not an error.
std::expected<DeviceInfo, OnvifError> get_device_information(std::string_view device_url, std::string_view user,
                                                             std::string_view password);

} // namespace ostrivo::onvif
