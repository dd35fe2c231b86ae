#pragma once
// Which of GTK's renderers draws the windows.
//
// Where GL is a software rasteriser (a machine without a GPU driver, a virtual machine), GTK's GL
// renderer has the processor rasterise every frame of a live view after GTK has copied it into a
// texture; drawing the same frame with cairo is a copy and a blit. There the live view costs about a
// fifth less with cairo, the wall a third less, and the process is some 30 MB smaller. With a GPU,
// GTK's own choice stands.

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <string_view>

namespace ostrivo {

// Whether a GL_RENDERER string names one of Mesa's software rasterisers. A GPU driver's string may
// name LLVM (its shader compiler), never these.
bool is_software_gl(std::string_view gl_renderer);

// The GL_RENDERER of a context on `display`; empty when GL cannot be had there.
std::string gl_renderer_of(GdkDisplay* display);

// Main thread, after the display is open and before the first window is shown: GTK reads
// GSK_RENDERER once, when it makes its first renderer. Sets it to "cairo" where GL is a software
// rasteriser and returns that name; leaves a GSK_RENDERER the user set, and GTK's choice elsewhere.
std::optional<std::string> choose_renderer(GdkDisplay* display);

} // namespace ostrivo
