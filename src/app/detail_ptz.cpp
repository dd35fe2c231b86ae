// The PTZ pad's place on the detail page: a camera that reports PTZ gets a target and a pad.

#include "app/detail_page_parts.h"
#include "app/ptz_pad.h"
#include "app/signal.h"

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
        // The picture steers too: it takes the focus (Tab, or a click on it) and Ctrl with the arrows
        // moves the camera.
        if (auto picture = ctx->picture.lock()) {
            gtk_widget_set_focusable(picture.get(), TRUE);
            gtk_widget_set_focus_on_click(picture.get(), TRUE);
            GtkGesture* focus_click = gtk_gesture_click_new();
            connect<void(GtkGestureClick*, int, double, double)>(
                focus_click, "pressed", [picture = ctx->picture](GtkGestureClick*, int, double, double) {
                    if (auto p = picture.lock()) gtk_widget_grab_focus(p.get());
                });
            gtk_widget_add_controller(picture.get(), GTK_EVENT_CONTROLLER(focus_click));
            add_ptz_keys(picture.get(), state, ctx->ptz_target);
        }
    }
}

} // namespace ostrivo::app
