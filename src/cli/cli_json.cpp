/*
 * JSON forms of the headless commands. Each run_*_json calls the same client functions as the text
 * form and builds one document with the matching *_json builder. It prints the document through
 * print_json and dump_json and returns the status. A failure prints {"error": message} through
 * print_json_error and returns 1. Optional values become null rather than being left out, so every
 * key is always present.
 */
#include "cli_json.h"

#include <iostream>

namespace ostrivo {

namespace {

using nlohmann::json;

// null when there is no text, so the key stays in the document and scripts can test for null.
json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

json device_json(const onvif::DeviceInfo& info) {
    return json{{"manufacturer", info.manufacturer},
                {"model", info.model},
                {"serial_number", info.serial_number},
                {"firmware_version", info.firmware_version},
                {"hardware_id", info.hardware_id}};
}

// Returns the status it is given, so callers can print and return in one statement.
int print_json(const json& document, int status) {
    std::cout << dump_json(document) << '\n' << std::flush;
    return status;
}

} // namespace

// Indent 2, ensure_ascii false so non-ASCII text is written as UTF-8, and invalid UTF-8 replaced
// with U+FFFD instead of throwing.
std::string dump_json(const json& document) { return document.dump(2, ' ', false, json::error_handler_t::replace); }

int print_json_error(const std::string& message) { return print_json(json{{"error", message}}, 1); }

// An empty list gives {"cameras": []}, a success rather than an error.
json probe_json(const std::vector<onvif::DiscoveredDevice>& devices) {
    json cameras = json::array();
    for (const auto& d : devices)
        cameras.push_back(json{{"name", d.name}, {"host", d.host}, {"port", d.port}, {"xaddr", d.xaddr}});
    return json{{"cameras", std::move(cameras)}};
}

// The device fields plus the URL that was queried, under "device_service".
json info_json(const std::string& device_url, const onvif::DeviceInfo& info) {
    json document = device_json(info);
    document["device_service"] = device_url;
    return document;
}

json meta_json(const std::string& device_url, const onvif::CameraMetadata& meta) {
    // Stays null when the camera reported no interface; the "network" key is written either way.
    json network = nullptr;
    if (meta.network)
        network = json{{"name", meta.network->name},
                       {"hw_address", meta.network->hw_address},
                       {"mtu", meta.network->mtu},
                       {"ipv4_address", meta.network->ipv4_address}};
    json services = json::array();
    for (const auto& s : meta.services) services.push_back(json{{"name", s.name}, {"xaddr", s.xaddr}});
    json profiles = json::array();
    for (const auto& p : meta.profiles)
        profiles.push_back(json{{"name", p.name},
                                {"token", p.token},
                                {"encoding", p.encoding},
                                {"resolution", p.resolution},
                                {"frame_rate_limit", p.frame_rate_limit},
                                {"bitrate_limit", p.bitrate_limit},
                                {"rtsp_uri", optional_text(p.rtsp_uri)}});
    return json{{"device_service", device_url},
                {"device", device_json(meta.device)},
                {"scopes",
                 json{{"name", optional_text(meta.scope_name)},
                      {"hardware", optional_text(meta.scope_hardware)},
                      {"location", optional_text(meta.scope_location)}}},
                {"network", std::move(network)},
                {"has_ptz", meta.has_ptz},
                {"services", std::move(services)},
                {"profiles", std::move(profiles)}};
}

json resolve_json(const ResolveReport& report) {
    json profiles = json::array();
    for (const auto& p : report.profiles) profiles.push_back(json{{"token", p.token}, {"name", p.name}});
    json document{{"device_service", report.device_url},
                  {"media_service", report.media_url},
                  {"profiles", std::move(profiles)}};
    // Added only when the listing failed; "profiles" is then an empty array.
    if (report.profiles_error) document["profiles_error"] = *report.profiles_error;
    document["profile_used"] = report.stream.profile_name;
    document["rtsp_uri"] = report.stream.rtsp_uri;
    // The only place the password appears: under a key that says so, for the caller to keep or drop.
    document["rtsp_uri_with_credentials"] = report.rtsp_uri_with_credentials;
    return document;
}

int run_probe_json() {
    // The same 4-second discovery as the text form; only a discovery error becomes {"error": …}.
    auto devices = onvif::discover(4);
    if (!devices) return print_json_error(devices.error().message());
    return print_json(probe_json(*devices), 0);
}

int run_info_json(const CameraArgs& camera) {
    const auto url = onvif::default_device_service_url(camera.host, camera.port);
    auto info = onvif::get_device_information(url, camera.user, camera.password);
    if (!info) return print_json_error(info.error().message());
    return print_json(info_json(url, *info), 0);
}

int run_meta_json(const CameraArgs& camera) {
    const auto url = onvif::default_device_service_url(camera.host, camera.port);
    // The document says it; no warning on standard error besides.
    auto report = onvif::collect_metadata_reporting(url, camera.user, camera.password, false);
    // A document of empty fields would read as a camera that reports nothing: say why instead.
    if (report.reach != onvif::MetadataReport::Reach::Answered && report.error)
        return print_json_error(report.error->message());
    return print_json(meta_json(url, report.metadata), 0);
}

int run_resolve_json(const CameraArgs& camera) {
    ResolveReport report;
    report.device_url = onvif::default_device_service_url(camera.host, camera.port);
    report.media_url = onvif::media_service_url(report.device_url, camera.user, camera.password);
    // A listing failure is kept in profiles_error and the command goes on.
    if (auto profiles = onvif::get_profiles(report.media_url, camera.user, camera.password))
        report.profiles = std::move(*profiles);
    else
        report.profiles_error = profiles.error().message();
    auto stream = onvif::resolve_stream(report.device_url, camera.user, camera.password);
    // Only a failure to resolve the stream fails the command; an earlier listing error does not.
    if (!stream) return print_json_error(stream.error().message());
    report.stream = std::move(*stream);
    report.rtsp_uri_with_credentials = onvif::inject_credentials(report.stream.rtsp_uri, camera.user, camera.password);
    return print_json(resolve_json(report), 0);
}

} // namespace ostrivo
