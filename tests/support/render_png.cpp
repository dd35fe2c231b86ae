/*
 * Renders a GTK widget to a PNG file with the renderer of the window it sits in. save_widget_png
 * first spins the default main context until the widget is mapped and has a width, or until
 * mapped_within passes. It then spins the context for settle and calls render_once up to attempts
 * times, running the loop for between before each retry. render_once snapshots the widget through
 * a widget paintable into a render node, renders that node to a texture and saves the texture.
 */
#include "support/render_png.h"

#include "base/ref.h"

#include <cstdio>
#include <string>
#include <thread>

namespace ostrivo::test {

namespace {

using Clock = std::chrono::steady_clock;

// Iterates without blocking so the loop ends on time even when nothing is pending; the 2 ms sleep
// keeps it from spinning hot while idle.
void run_main_loop_for(std::chrono::milliseconds duration) {
    const auto end = Clock::now() + duration;
    while (Clock::now() < end)
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// One attempt: empty when it worked, else why not.
std::string render_once(GtkWidget* widget, const std::filesystem::path& file) {
    const int width = gtk_widget_get_width(widget);
    const int height = gtk_widget_get_height(widget);
    GskRenderer* renderer = gtk_native_get_renderer(gtk_widget_get_native(widget));
    // A zero size or a missing renderer means the widget is not yet shown in a window, which a
    // later attempt may change.
    if (width <= 0 || height <= 0 || !renderer) return "not on screen";
    auto whole = Ref<GdkPaintable>::adopt(gtk_widget_paintable_new(widget));
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(whole.get(), GDK_SNAPSHOT(snapshot), width, height);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    if (!node) return "drew nothing";
    graphene_rect_t area = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
    auto texture = Ref<GdkTexture>::adopt(gsk_renderer_render_texture(renderer, node, &area));
    // The node is only needed for the render, so it is released before the texture is saved.
    gsk_render_node_unref(node);
    if (!texture || !gdk_texture_save_to_png(texture.get(), file.c_str())) return "cannot write the file";
    return {};
}

} // namespace

bool save_widget_png(GtkWidget* widget, const std::filesystem::path& file, const RenderOptions& options) {
    const auto mapped_by = Clock::now() + options.mapped_within;
    while (!(gtk_widget_get_mapped(widget) && gtk_widget_get_width(widget) > 0) && Clock::now() < mapped_by)
        run_main_loop_for(std::chrono::milliseconds(10));
    run_main_loop_for(options.settle);
    std::string why;
    for (int attempt = 0; attempt < options.attempts; ++attempt) {
        if (attempt > 0) run_main_loop_for(options.between);
        why = render_once(widget, file);
        if (why.empty()) {
            std::fprintf(stderr, "%s: wrote %s (%dx%d)\n", options.tool, file.c_str(), gtk_widget_get_width(widget),
                         gtk_widget_get_height(widget));
            return true;
        }
    }
    std::fprintf(stderr, "%s: %s: %s\n", options.tool, file.c_str(), why.c_str());
    return false;
}

} // namespace ostrivo::test
