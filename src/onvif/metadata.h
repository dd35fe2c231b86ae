#pragma once
// Everything shown about a camera, gathered in one blocking pass that never fails as a whole: each
// request that fails leaves its part of the record empty.

#include "onvif/device.h"
#include "onvif/error.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrivo::onvif {

// Texts from the first element of each kind in the GetNetworkInterfaces reply; empty when missing.
struct NetworkInfo {
    std::string name;
    std::string hw_address;
    std::string mtu;
    std::string ipv4_address;
    friend bool operator==(const NetworkInfo&, const NetworkInfo&) = default;
};

struct ServiceEntry {
    std::string name;  // short name ("Device", "Media", "Ptz"); may be empty
    std::string xaddr; // never empty
    friend bool operator==(const ServiceEntry&, const ServiceEntry&) = default;
};

struct ProfileDetails {
    std::string name;  // first Name element in the profile, or the token
    std::string token; // trimmed, never empty
    std::string encoding;
    std::string resolution; // "{width}×{height}" when both are present, else empty
    std::string frame_rate_limit;
    std::string bitrate_limit;
    std::optional<std::string> rtsp_uri; // without credentials; absent when GetStreamUri gave none
    friend bool operator==(const ProfileDetails&, const ProfileDetails&) = default;
};

struct CameraMetadata {
    DeviceInfo device;
    std::optional<std::string> scope_name;
    std::optional<std::string> scope_hardware;
    std::optional<std::string> scope_location;
    std::optional<NetworkInfo> network; // absent only when GetNetworkInterfaces failed
    std::vector<ServiceEntry> services;
    std::vector<ProfileDetails> profiles;
    bool has_ptz = false;
    friend bool operator==(const CameraMetadata&, const CameraMetadata&) = default;
};

// Blocking: GetDeviceInformation, GetScopes, GetNetworkInterfaces, GetServices, the media address
// lookup, GetProfiles and one GetStreamUri per profile, one after the other. A refusal of the login
// ends the pass there (what was read before stays). Logs nothing.
CameraMetadata collect_metadata(std::string_view device_url, std::string_view user, std::string_view password);

// A metadata pass, and whether the camera talked to us at all.
struct MetadataReport {
    enum class Reach { Answered, Refused, Unreachable };
    CameraMetadata metadata;
    // Refused: every request was a refusal of the login (the record is empty). Unreachable: no
    // request reached the camera.
    Reach reach = Reach::Answered;
    std::optional<OnvifError> error; // with Refused and Unreachable: the first request's error
};

// collect_metadata that also says when the camera refused the login or could not be reached, and
// (with `warn`) logs a refusal once as a warning naming it.
MetadataReport collect_metadata_reporting(std::string_view device_url, std::string_view user,
                                          std::string_view password, bool warn = true);

// The value after the last `marker` ("/name/") in the first scope that contains it, with "%20" and "_"
// read as spaces; absent when no scope has the marker or the value is empty.
std::optional<std::string> scope_value(const std::vector<std::string>& scopes, std::string_view marker);

// The short name of a service namespace: trailing "/wsdl" removed (repeatedly), the last path segment,
// its first character upper-cased. ".../ver10/device/wsdl" gives "Device", ".../ver20/ptz/wsdl" "Ptz".
std::string service_short_name(std::string_view ns);

// The services of a GetServices reply (with the capability-name fallback when no Service element has
// an address).
std::vector<ServiceEntry> read_services(std::string_view reply);

// True when a service is named "ptz" (any ASCII case) or its address mentions "ptz" (any case).
bool services_have_ptz(const std::vector<ServiceEntry>& services);

// The PTZ service address a PTZ pad should use: the first entry that makes services_have_ptz true.
std::optional<std::string> ptz_service_url(const std::vector<ServiceEntry>& services);

} // namespace ostrivo::onvif
