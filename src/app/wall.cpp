#include "app/wall.h"

#include "app/window.h"

#include <cstring>

namespace ostrivo::app {

// The grid, its tiles and players are built by the wall itself; until it plays anything these two are
// empty, and the pager stays hidden.
void wall_play_all(const AppStatePtr&) {}

void wall_stop_all(const AppStatePtr&) {}

void wall_layout_changed(const AppStatePtr& state) {
    state->wall_page = 0;
    if (!state->lock_window()) return;
    const char* visible = adw_view_stack_get_visible_child_name(state->view_stack);
    if (visible && std::strcmp(visible, "wall") == 0) wall_play_all(state);
}

void wall_previous_page(const AppStatePtr& state) {
    if (state->wall_page == 0) return;
    --state->wall_page;
    wall_play_all(state);
}

// wall_play_all clamps the page to the last one.
void wall_next_page(const AppStatePtr& state) {
    ++state->wall_page;
    wall_play_all(state);
}

} // namespace ostrivo::app
