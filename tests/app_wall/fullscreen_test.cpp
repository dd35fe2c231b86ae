// The full-screen window, over the real main window under a display.
#include "app/gtk_harness.h"
#include "app/wall.h"
#include "app/window.h"

#include <gtest/gtest.h>

namespace ostrivo::app {
namespace {

using namespace std::chrono_literals;
using test::descendants;
using test::pump;

class FullScreen : public testing::Test {
protected:
    void SetUp() override {
        test::application();
        test::reset_settings();
    }
    // Releases the app state first, then destroys every window left open, so no window from this
    // test reaches the next one.
    void TearDown() override {
        state_.reset();
        test::destroy_all_windows();
    }

    // Declared before state_, so C++ destroys it after state_; the temporary data home outlives
    // the state built on it.
    test::TempDataHome data_;
    AppStatePtr state_;
};

// The full-screen window shows the picture it was given, fitted whole; Escape and the restore
// button close it, other keys do not.
TEST_F(FullScreen, ClosesOnEscapeAndRestoreOnly) {
    state_ = build_main_window(test::application());
    AppState& state = *state_;
    GtkWindow* main = test::main_window(state);
    auto paintable = Ref<GdkPaintable>::adopt(gdk_paintable_new_empty(64, 36));

    // Opens the full-screen window and pumps the loop so it appears, then returns it only when
    // exactly one child window of the main window exists, else null.
    auto open_fullscreen = [&]() -> GtkWindow* {
        show_fullscreen(state_, paintable.get());
        pump(10ms);
        auto windows = test::dialogs_of(main, GTK_TYPE_WINDOW);
        return windows.size() == 1 ? windows[0] : nullptr;
    };
    GtkWindow* full = open_fullscreen();
    ASSERT_NE(full, nullptr);
    EXPECT_TRUE(gtk_window_get_modal(full));
    auto pictures = descendants(GTK_WIDGET(full), GTK_TYPE_PICTURE);
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(gtk_picture_get_paintable(GTK_PICTURE(pictures[0])), paintable.get());
    EXPECT_EQ(gtk_picture_get_content_fit(GTK_PICTURE(pictures[0])), GTK_CONTENT_FIT_CONTAIN);

    // Keys go through the window's key controller, as a key press would.
    GtkEventController* keys = nullptr;
    // The returned list model and each item taken from it carry a reference the caller must drop;
    // the controller found stays alive because the window still holds it.
    GListModel* controllers = gtk_widget_observe_controllers(GTK_WIDGET(full));
    for (guint i = 0; i < g_list_model_get_n_items(controllers) && !keys; ++i) {
        auto* c = static_cast<GtkEventController*>(g_list_model_get_item(controllers, i));
        if (GTK_IS_EVENT_CONTROLLER_KEY(c)) keys = c;
        g_object_unref(c);
    }
    g_object_unref(controllers);
    ASSERT_NE(keys, nullptr);
    auto press = [&](guint keyval) {
        gboolean handled = FALSE;
        // Emits "key-pressed" with keycode 0 and no modifiers; the handler's return value lands in
        // handled, so the caller sees whether the window consumed the key.
        g_signal_emit_by_name(keys, "key-pressed", keyval, 0u, GdkModifierType(0), &handled);
        pump(10ms);
        return handled;
    };
    // Each of these keys must go unhandled and leave the single full-screen window open; the key
    // value is streamed out on failure to name the culprit.
    for (guint key : {GDK_KEY_a, GDK_KEY_space, GDK_KEY_F11, GDK_KEY_q}) {
        EXPECT_FALSE(press(key)) << key;
        EXPECT_EQ(test::dialogs_of(main, GTK_TYPE_WINDOW).size(), 1u) << key;
    }
    EXPECT_TRUE(press(GDK_KEY_Escape));
    EXPECT_TRUE(test::dialogs_of(main, GTK_TYPE_WINDOW).empty());

    full = open_fullscreen();
    ASSERT_NE(full, nullptr);
    GtkWidget* restore = nullptr;
    for (GtkWidget* b : descendants(GTK_WIDGET(full), GTK_TYPE_BUTTON))
        if (g_strcmp0(gtk_widget_get_tooltip_text(b), "Esci da schermo intero") == 0) restore = b;
    ASSERT_NE(restore, nullptr);
    // Emitting "clicked" stands in for a press of the restore button; the window must then be
    // gone.
    g_signal_emit_by_name(restore, "clicked");
    pump(10ms);
    EXPECT_TRUE(test::dialogs_of(main, GTK_TYPE_WINDOW).empty());
}

// Nothing to show opens nothing.
TEST_F(FullScreen, NullPaintableOpensNothing) {
    state_ = build_main_window(test::application());
    // A null paintable must leave the main window without any child window.
    show_fullscreen(state_, nullptr);
    pump(10ms);
    EXPECT_TRUE(test::dialogs_of(test::main_window(*state_), GTK_TYPE_WINDOW).empty());
}

} // namespace
} // namespace ostrivo::app
