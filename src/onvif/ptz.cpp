/*
 * Builds the SOAP bodies of the PTZ operations and sends each one through post, which addresses
 * the target's PTZ service with its credentials. Every operation formats one element in the PTZ
 * namespace around the escaped profile token, posts it, and passes any error through unchanged.
 * Only GetPresets and SetPreset read the reply text, using the shared extraction patterns; the
 * other operations report only success or failure.
 */
#include "onvif/ptz.h"

#include "onvif/extract.h"
#include "onvif/soap.h"

#include <format>

namespace ostrivo::onvif {
namespace {

// Every operation goes to the same address with the same credentials; only the SOAP action
// differs, built from NS_PTZ and the operation name.
std::expected<std::string, OnvifError> post(const PtzTarget& t, std::string_view operation, const std::string& body) {
    return soap_call(t.ptz_url, soap_action(NS_PTZ, operation), body, t.username, t.password);
}

} // namespace

// Rounds to two decimals, so 0.333f gives "0.33".
std::string ptz_velocity_text(float value) {
    return std::format("{:.2f}", value);
}

std::expected<void, OnvifError> ptz_continuous_move(const PtzTarget& target, float pan, float tilt, float zoom) {
    // PanTilt and Zoom each declare the tt prefix themselves, because the body's root element
    // declares only tptz.
    auto body = std::format("<tptz:ContinuousMove xmlns:tptz=\"{}\"><tptz:ProfileToken>{}</tptz:ProfileToken>"
                            "<tptz:Velocity><tt:PanTilt xmlns:tt=\"{}\" x=\"{}\" y=\"{}\"/><tt:Zoom xmlns:tt=\"{}\" "
                            "x=\"{}\"/></tptz:Velocity></tptz:ContinuousMove>",
                            NS_PTZ, xml_escape(target.profile_token), NS_SCHEMA, ptz_velocity_text(pan),
                            ptz_velocity_text(tilt), NS_SCHEMA, ptz_velocity_text(zoom));
    auto reply = post(target, "ContinuousMove", body);
    // The reply text is discarded; only whether the call failed matters.
    if (!reply) return std::unexpected(reply.error());
    return {};
}

std::expected<void, OnvifError> ptz_stop(const PtzTarget& target) {
    // PanTilt and Zoom are both true, so one request halts both motions.
    auto body = std::format("<tptz:Stop xmlns:tptz=\"{}\"><tptz:ProfileToken>{}</tptz:ProfileToken>"
                            "<tptz:PanTilt>true</tptz:PanTilt><tptz:Zoom>true</tptz:Zoom></tptz:Stop>",
                            NS_PTZ, xml_escape(target.profile_token));
    auto reply = post(target, "Stop", body);
    if (!reply) return std::unexpected(reply.error());
    return {};
}

std::expected<std::vector<Preset>, OnvifError> ptz_get_presets(const PtzTarget& target) {
    auto body = std::format("<tptz:GetPresets xmlns:tptz=\"{}\"><tptz:ProfileToken>{}</tptz:ProfileToken>"
                            "</tptz:GetPresets>",
                            NS_PTZ, xml_escape(target.profile_token));
    auto reply = post(target, "GetPresets", body);
    if (!reply) return std::unexpected(reply.error());
    std::vector<Preset> presets;
    // Group 1 is the token and group 2 the preset's inner text, which is searched for a Name. A
    // match with a blank token is dropped, so every Preset has a token, and its name falls back to
    // that token.
    for (const auto& m : patterns::preset().find_all(*reply)) {
        auto token = trimmed_group(m, 1);
        if (token.empty()) continue;
        auto name = first_capture(m.group(2), patterns::name());
        presets.push_back(Preset{token, name.value_or(token)});
    }
    return presets;
}

std::expected<void, OnvifError> ptz_goto_preset(const PtzTarget& target, std::string_view preset_token) {
    auto body = std::format("<tptz:GotoPreset xmlns:tptz=\"{}\"><tptz:ProfileToken>{}</tptz:ProfileToken>"
                            "<tptz:PresetToken>{}</tptz:PresetToken></tptz:GotoPreset>",
                            NS_PTZ, xml_escape(target.profile_token), xml_escape(preset_token));
    auto reply = post(target, "GotoPreset", body);
    if (!reply) return std::unexpected(reply.error());
    return {};
}

std::expected<std::optional<std::string>, OnvifError> ptz_set_preset(const PtzTarget& target, std::string_view name) {
    auto body = std::format("<tptz:SetPreset xmlns:tptz=\"{}\"><tptz:ProfileToken>{}</tptz:ProfileToken>"
                            "<tptz:PresetName>{}</tptz:PresetName></tptz:SetPreset>",
                            NS_PTZ, xml_escape(target.profile_token), xml_escape(name));
    auto reply = post(target, "SetPreset", body);
    if (!reply) return std::unexpected(reply.error());
    // Only the first token in the reply counts. If no token is found, the result is nullopt; a
    // token element with blank text gives an empty string.
    auto m = patterns::preset_token().find(*reply);
    if (!m) return std::optional<std::string>{};
    return std::optional<std::string>(trimmed_group(*m, 1));
}

} // namespace ostrivo::onvif
