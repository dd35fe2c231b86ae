/*
 * Wraps the video sink's frame paintable in a GObject paintable that forwards drawing and the
 * current image to it and relays its invalidate signals. It reports the camera's picture size as
 * its intrinsic size. Each snapshot first passes GTK's drawn size to the drawn hook. ScaleBounds
 * gathers such sizes over a period, and settle then says whether the frame bounds should change.
 * The wrapper holds a reference on the frames and a heap copy of the hooks: dispose disconnects
 * and drops the frames, and finalize deletes the hooks.
 */
#include "media/display_paintable.h"

#include <algorithm>
#include <cmath>
#include <utility>

struct _OstrivoDisplayPaintable {
    GObject parent_instance;
    GdkPaintable* frames;
    gulong contents_handler;
    gulong size_handler;
    ostrivo::DisplayHooks* hooks;
};

G_DECLARE_FINAL_TYPE(OstrivoDisplayPaintable, ostrivo_display_paintable, OSTRIVO, DISPLAY_PAINTABLE, GObject)

namespace {

// The hook sees the size before the frames are drawn at it; hooks is set by display_paintable_new,
// so only its members can be empty.
void display_snapshot(GdkPaintable* paintable, GdkSnapshot* snapshot, double width, double height) {
    auto* self = OSTRIVO_DISPLAY_PAINTABLE(paintable);
    if (self->hooks->drawn) self->hooks->drawn(width, height);
    gdk_paintable_snapshot(self->frames, snapshot, width, height);
}

GdkPaintable* display_current_image(GdkPaintable* paintable) {
    return gdk_paintable_get_current_image(OSTRIVO_DISPLAY_PAINTABLE(paintable)->frames);
}

// The camera's size once a frame is on screen; the frames' own size while the camera's is unknown.
std::pair<int, int> intrinsic(OstrivoDisplayPaintable* self) {
    // Frames with no size yet give {0, 0} even when the camera's size is known. Example: frames
    // 640x360 with a camera of 1920x1080 report 1920x1080, and frames 640x360 with the camera
    // unknown report 640x360.
    int frame_w = gdk_paintable_get_intrinsic_width(self->frames);
    int frame_h = gdk_paintable_get_intrinsic_height(self->frames);
    if (frame_w <= 0 || frame_h <= 0) return {0, 0};
    auto [w, h] = self->hooks->source_size ? self->hooks->source_size() : std::pair{0, 0};
    if (w <= 0 || h <= 0) return {frame_w, frame_h};
    return {w, h};
}

int display_intrinsic_width(GdkPaintable* paintable) {
    return intrinsic(OSTRIVO_DISPLAY_PAINTABLE(paintable)).first;
}

int display_intrinsic_height(GdkPaintable* paintable) {
    return intrinsic(OSTRIVO_DISPLAY_PAINTABLE(paintable)).second;
}

double display_intrinsic_aspect_ratio(GdkPaintable* paintable) {
    auto [w, h] = intrinsic(OSTRIVO_DISPLAY_PAINTABLE(paintable));
    // 0.0 tells GTK there is no preferred aspect ratio, as before the first frame.
    return w > 0 && h > 0 ? static_cast<double>(w) / h : 0.0;
}

void ostrivo_display_paintable_paintable_init(GdkPaintableInterface* iface) {
    iface->snapshot = display_snapshot;
    iface->get_current_image = display_current_image;
    iface->get_intrinsic_width = display_intrinsic_width;
    iface->get_intrinsic_height = display_intrinsic_height;
    iface->get_intrinsic_aspect_ratio = display_intrinsic_aspect_ratio;
}

} // namespace

G_DEFINE_FINAL_TYPE_WITH_CODE(OstrivoDisplayPaintable, ostrivo_display_paintable, G_TYPE_OBJECT,
                              G_IMPLEMENT_INTERFACE(GDK_TYPE_PAINTABLE, ostrivo_display_paintable_paintable_init))

static void ostrivo_display_paintable_dispose(GObject* object) {
    auto* self = OSTRIVO_DISPLAY_PAINTABLE(object);
    // frames is cleared below, so a second dispose run skips this block. The handlers are
    // disconnected before the reference is dropped.
    if (self->frames) {
        g_clear_signal_handler(&self->contents_handler, self->frames);
        g_clear_signal_handler(&self->size_handler, self->frames);
        g_clear_object(&self->frames);
    }
    G_OBJECT_CLASS(ostrivo_display_paintable_parent_class)->dispose(object);
}

static void ostrivo_display_paintable_finalize(GObject* object) {
    delete OSTRIVO_DISPLAY_PAINTABLE(object)->hooks;
    G_OBJECT_CLASS(ostrivo_display_paintable_parent_class)->finalize(object);
}

static void ostrivo_display_paintable_class_init(OstrivoDisplayPaintableClass* klass) {
    G_OBJECT_CLASS(klass)->dispose = ostrivo_display_paintable_dispose;
    G_OBJECT_CLASS(klass)->finalize = ostrivo_display_paintable_finalize;
}

static void ostrivo_display_paintable_init(OstrivoDisplayPaintable*) {}

namespace ostrivo {

GdkPaintable* display_paintable_new(GdkPaintable* frames, DisplayHooks hooks) {
    auto* self = OSTRIVO_DISPLAY_PAINTABLE(g_object_new(ostrivo_display_paintable_get_type(), nullptr));
    self->frames = GDK_PAINTABLE(g_object_ref(frames));
    self->hooks = new DisplayHooks(std::move(hooks));
    // Swapped: the wrapper is passed as the first argument, so each invalidation of the frames
    // invalidates the wrapper and GTK redraws it.
    self->contents_handler = g_signal_connect_swapped(frames, "invalidate-contents",
                                                      G_CALLBACK(gdk_paintable_invalidate_contents), self);
    self->size_handler =
        g_signal_connect_swapped(frames, "invalidate-size", G_CALLBACK(gdk_paintable_invalidate_size), self);
    return GDK_PAINTABLE(self);
}

void ScaleBounds::drawn(int width, int height) {
    seen_w_ = std::max(seen_w_, width);
    seen_h_ = std::max(seen_h_, height);
}

bool ScaleBounds::settle(int& width, int& height) {
    // The maxima are reset even when nothing changes, so each period starts from zero; a period
    // with nothing drawn keeps the bounds.
    int w = std::exchange(seen_w_, 0);
    int h = std::exchange(seen_h_, 0);
    if (w <= 0 || h <= 0) return false;
    // Tolerance: 1/16 of the size in use, at least 16 pixels.
    auto far = [](int now, int in_use) { return in_use == 0 || std::abs(now - in_use) > std::max(16, in_use / 16); };
    // Example: with 1920 in use the tolerance is max(16, 120) = 120, so 2000 keeps it and 2100
    // changes it. A dimension at 0 always counts as far, so the first drawn period sets the
    // bounds.
    if (!far(w, width_) && !far(h, height_)) return false;
    // Both dimensions are replaced together, even when only one moved.
    width_ = width = w;
    height_ = height = h;
    return true;
}

} // namespace ostrivo
