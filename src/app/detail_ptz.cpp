// The PTZ pad's place on the detail page: a camera that reports PTZ gets a target and a pad.

#include "app/detail_page_parts.h"
#include "app/ptz_pad.h"

#include <glib.h>

namespace ostrivo::app {

namespace {

bool ascii_iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace

void place_ptz_pad(const AppStatePtr& state, const DetailContextPtr& ctx, const onvif::CameraMetadata& metadata) {
    if (!metadata.has_ptz || metadata.profiles.empty()) return;
    const onvif::ServiceEntry* ptz = nullptr;
    for (const auto& service : metadata.services) {
        if (ascii_iequals(service.name, "ptz")) {
            ptz = &service;
            break;
        }
    }
    if (!ptz) return;
    *ctx->ptz_target = onvif::PtzTarget{
        .ptz_url = ptz->xaddr,
        .profile_token = metadata.profiles.front().token,
        .username = ctx->camera.username,
        .password = ctx->camera.password,
    };
    if (auto box = ctx->ptz_box.lock()) {
        gtk_box_append(GTK_BOX(box.get()), build_ptz_pad(state, ctx->ptz_target));
    }
}

} // namespace ostrivo::app
