#include "onvif/snapshot.h"

#include "base/log.h"
#include "base/text.h"
#include "onvif/camera_auth.h"
#include "onvif/device.h"
#include "onvif/extract.h"
#include "onvif/http.h"
#include "onvif/soap.h"

#include <format>

namespace ostrivo::onvif {

std::expected<std::vector<std::uint8_t>, OnvifError> fetch_snapshot(std::string_view device_url, std::string_view user,
                                                                    std::string_view password,
                                                                    std::string_view profile_token) {
    const auto media_url = media_service_url(device_url, user, password);
    auto reply = soap_call(media_url, soap_action(NS_MEDIA, "GetSnapshotUri"),
                           std::format("<trt:GetSnapshotUri xmlns:trt=\"{}\"><trt:ProfileToken>{}</trt:ProfileToken>"
                                       "</trt:GetSnapshotUri>",
                                       NS_MEDIA, xml_escape(profile_token)),
                           user, password);
    if (!reply) return std::unexpected(reply.error());
    auto address = first_capture(*reply, patterns::http_uri());
    if (!address) return std::unexpected(OnvifError("the camera exposes no snapshot URI"));

    // The JPEG comes on a connection of its own: its address may want other Digest credentials (another
    // realm) than the SOAP endpoints, whose Digest state the session's connection keeps.
    HttpRequest request;
    request.url = *address;
    if (!user.empty()) {
        std::string pair = std::format("{}:{}", user, password);
        request.headers.push_back("Authorization: Basic " + base64_encode(pair));
    }
    auto response = http_exchange(request);
    // A camera that wants HTTP Digest says so in its 401; one more try, with libcurl answering it.
    if (response && response->status == 401 && !user.empty() && offers_digest(response->www_authenticate)) {
        static auto logger = log::get("ostrivo::onvif");
        logger->debug("the snapshot address asks for HTTP Digest, using it");
        request.headers.clear();
        request.digest = true;
        request.user = std::string(user);
        request.password = std::string(password);
        response = http_exchange(request);
    }
    if (!response) {
        if (response.error().while_reading) return std::unexpected(OnvifError(response.error().detail));
        return std::unexpected(OnvifError::wrap(std::format("GET {}", *address), OnvifError(response.error().detail)));
    }
    if (response->status != 200) return std::unexpected(OnvifError(std::format("snapshot returned HTTP {}", response->status)));
    if (response->body.empty()) return std::unexpected(OnvifError("snapshot response was empty"));
    return std::vector<std::uint8_t>(response->body.begin(), response->body.end());
}

std::string file_stem_for_camera(std::string_view camera_name) {
    // Unicode alphanumerics: the Alphabetic property, or the number categories Nd, Nl and No. Every
    // other code point (invalid bytes included, read as U+FFFD) turns into one hyphen.
    static const Regex other = Regex::compile_constant(R"([^\p{Alphabetic}\p{Nd}\p{Nl}\p{No}])");
    std::string text = utf8_lossy(camera_name);
    std::string stem;
    std::size_t pos = 0;
    for (const auto& m : other.find_all(text)) {
        stem.append(text, pos, m.start - pos);
        stem += '-';
        pos = m.end;
    }
    stem.append(text, pos);
    auto first = stem.find_first_not_of('-');
    if (first == std::string::npos) return "camera";
    auto last = stem.find_last_not_of('-');
    return stem.substr(first, last - first + 1);
}

std::string file_time_stamp(const std::tm& local_time) {
    char text[32];
    std::size_t n = std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local_time);
    return std::string(text, n);
}

std::string file_time_stamp_now() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return file_time_stamp(tm);
}

std::string snapshot_file_name(std::string_view stem, const std::tm& local_time) {
    return std::format("{}-{}.jpg", stem, file_time_stamp(local_time));
}

} // namespace ostrivo::onvif
