#pragma once
// The paintable a live view hands to GTK: it draws the display sink's frames and reports the size at
// which GTK draws them, so the pipeline can scale each frame to that size once instead of GTK scaling
// a full-size frame on every redraw.
//
// Its intrinsic size is the camera's picture size (not the scaled frame's), so layouts stay as they
// were whatever size the pipeline currently delivers; it is 0 until the first frame is shown.
// Main thread only.

#include <gdk/gdk.h>

#include <functional>

namespace ostrivo {

struct DisplayHooks {
    // The camera picture's display size (pixel aspect applied); {0, 0} while unknown.
    std::function<std::pair<int, int>()> source_size;
    // Called from every snapshot with the drawn size, in logical pixels.
    std::function<void(double width, double height)> drawn;
};

// A new paintable (transfer full) that shows `frames` and calls `hooks`.
GdkPaintable* display_paintable_new(GdkPaintable* frames, DisplayHooks hooks);

// Pixel bounds for the scaled frames: the largest size drawn recently, times the display's scale,
// changed only when the drawn size moves clearly away from the bounds in use (small resizes and
// rounding keep the frames as they are). Plain logic, so it is tested on its own.
class ScaleBounds {
public:
    // Records one drawn size in device pixels.
    void drawn(int width, int height);
    // Ends one observation period: returns true and the new bounds when they should change.
    bool settle(int& width, int& height);
    int width() const { return width_; }
    int height() const { return height_; }

private:
    int width_ = 0, height_ = 0;   // in use; 0 = not limited
    int seen_w_ = 0, seen_h_ = 0;  // largest drawn during the current period
};

} // namespace ostrivo
