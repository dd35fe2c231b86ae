#include "media/renderer_choice.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

namespace ostrivo {
namespace {

// A GPU driver whose name mentions LLVM (its shader compiler) must not be taken for software.
TEST(RendererChoice, TellsSoftwareRasterisersFromGpuDrivers) {
    struct Case {
        const char* gl_renderer;
        bool software;
    };
    for (const auto& c : {
             Case{"llvmpipe (LLVM 19.1.7, 256 bits)", true},
             Case{"softpipe", true},
             Case{"Software Rasterizer", true},
             Case{"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 19.1.7, DRM 3.61, 6.12.0)", false},
             Case{"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
             Case{"virgl (Mesa Intel(R) Xe Graphics)", false},
             Case{"", false},
         })
        EXPECT_EQ(is_software_gl(c.gl_renderer), c.software) << c.gl_renderer;
}

// The choice is made after GTK is initialised; it must still reach the first window's renderer
// (GTK reads GSK_RENDERER when it makes that renderer, not at initialisation).
TEST(RendererChoice, ReachesTheNextWindowsRenderer) {
    g_unsetenv("GSK_RENDERER");
    ASSERT_TRUE(gtk_init_check());
    const std::string gl = gl_renderer_of(gdk_display_get_default());
    const auto chosen = choose_renderer(gdk_display_get_default());
    EXPECT_EQ(chosen.has_value(), is_software_gl(gl)) << gl;

    GtkWidget* window = gtk_window_new();
    gtk_widget_realize(window);
    GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window));
    ASSERT_NE(renderer, nullptr);
    EXPECT_EQ(GSK_IS_CAIRO_RENDERER(renderer), chosen.has_value()) << G_OBJECT_TYPE_NAME(renderer) << " on " << gl;
    gtk_window_destroy(GTK_WINDOW(window));
}

// A renderer the user named stays, whatever GL is.
TEST(RendererChoice, LeavesTheUsersChoice) {
    g_setenv("GSK_RENDERER", "gl", TRUE);
    ASSERT_TRUE(gtk_init_check());
    EXPECT_FALSE(choose_renderer(gdk_display_get_default()).has_value());
    EXPECT_STREQ(g_getenv("GSK_RENDERER"), "gl");
}

} // namespace
} // namespace ostrivo
