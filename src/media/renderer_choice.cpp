/*
 * Picks GTK's renderer: choose_renderer leaves a non-empty GSK_RENDERER alone, otherwise
 * gl_renderer_of realizes a GL context on the display and reads its GL_RENDERER string, and
 * is_software_gl decides whether to set GSK_RENDERER to "cairo". When no context can be made the
 * string is empty, which matches no name, so GTK's choice stands.
 */
#include "media/renderer_choice.h"

#include "base/log.h"
#include "base/ref.h"

#include <epoxy/gl.h>

#include <array>

namespace ostrivo {

bool is_software_gl(std::string_view gl_renderer) {
    // A substring match, so a string such as "llvmpipe (LLVM ...)" counts as software.
    constexpr std::array<std::string_view, 3> kSoftware{"llvmpipe", "softpipe", "Software Rasterizer"};
    for (std::string_view name : kSoftware)
        if (gl_renderer.find(name) != std::string_view::npos) return true;
    return false;
}

std::string gl_renderer_of(GdkDisplay* display) {
    if (!display) return {};
    auto refused = [](GError* raw) {
        GErrorPtr error{raw};
        log::get("ostrivo::media")->debug("no GL context: {}", error ? error->message : "unknown error");
        return std::string();
    };
    GError* raw = nullptr;
    auto context = Ref<GdkGLContext>::adopt(gdk_display_create_gl_context(display, &raw));
    if (!context) return refused(raw);
    if (!gdk_gl_context_realize(context.get(), &raw)) return refused(raw);
    gdk_gl_context_make_current(context.get());
    const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    std::string renderer = name ? name : "";
    // The context is released as `context` leaves scope, so it is made current only long enough to
    // read the string.
    gdk_gl_context_clear_current();
    return renderer;
}

std::optional<std::string> choose_renderer(GdkDisplay* display) {
    // An empty GSK_RENDERER is treated as unset.
    if (const char* chosen = g_getenv("GSK_RENDERER"); chosen && *chosen) return std::nullopt;
    const std::string gl = gl_renderer_of(display);
    if (!is_software_gl(gl)) return std::nullopt;
    g_setenv("GSK_RENDERER", "cairo", TRUE);
    log::get("ostrivo::media")->info("drawing with cairo: GL here is a software rasteriser ({})", gl);
    return "cairo";
}

} // namespace ostrivo
