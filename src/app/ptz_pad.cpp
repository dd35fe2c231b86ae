#include "app/ptz_pad.h"

#include "app/signal.h"
#include "base/background.h"
#include "onvif/session.h"
#include "base/log.h"

#include <adwaita.h>

#include <format>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrivo::app {

namespace {

std::shared_ptr<spdlog::logger> logger() {
    static auto l = log::get("ostrivo::app");
    return l;
}

// What the pad's handlers share. The labels are the preset drop-down's model and the tokens run
// parallel to them: label i belongs to token i; both only grow, always together.
struct PadShared {
    AppStatePtr state;
    PtzTargetCell target;
    Ref<GtkStringList> labels;
    std::shared_ptr<std::vector<std::string>> tokens = std::make_shared<std::vector<std::string>>();
};
using PadPtr = std::shared_ptr<PadShared>;

void append_preset(GtkStringList* labels, std::vector<std::string>& tokens, const std::string& label,
                   const std::string& token) {
    gtk_string_list_append(labels, label.c_str());
    tokens.push_back(token);
}

// The PTZ requests of a camera run on its session's queue, in order: a Stop never overtakes the Move
// before it. A Move still waiting when a newer Move or a Stop is queued is dropped: it would be
// undone at once, and ContinuousMove carries no time-out, so a late one would keep the camera moving.
constexpr const char* kMoveTag = "ptz-move";

const std::shared_ptr<SerialQueue>& queue_of(const onvif::PtzTarget& target) {
    return onvif::session_for(target.ptz_url)->queue();
}

void send_move(const PadPtr& pad, float pan, float tilt, float zoom) {
    if (!*pad->target) return;
    const auto& target = **pad->target;
    queue_of(target)->run(
        [target, pan, tilt, zoom] { return onvif::ptz_continuous_move(target, pan, tilt, zoom); },
        [](std::expected<void, onvif::OnvifError> result) {
            if (!result) logger()->warn("PTZ move failed: {}", result.error().message());
        },
        SerialQueue::Supersede{.tag = kMoveTag, .replaces = kMoveTag});
}

void send_stop(const PadPtr& pad) {
    if (!*pad->target) return;
    const auto& target = **pad->target;
    queue_of(target)->run([target] { return onvif::ptz_stop(target); },
                          [](std::expected<void, onvif::OnvifError> result) {
                              if (!result) logger()->warn("PTZ stop failed: {}", result.error().message());
                          },
                          SerialQueue::Supersede{.tag = {}, .replaces = kMoveTag});
}

void request_presets(const PadPtr& pad) {
    if (!*pad->target) return;
    // The handler reads the list where the hand-off holds it rather than from a moved copy (a copy
    // that GCC 14 at -O3 takes for "maybe uninitialized").
    const auto& target = **pad->target;
    queue_of(target)->run([target] { return onvif::ptz_get_presets(target); },
                          [labels = pad->labels, tokens = pad->tokens](
                              std::expected<std::vector<onvif::Preset>, onvif::OnvifError>&& result) {
                              // A camera without presets support answers with an error: the list stays empty.
                              if (!result) return;
                              for (const auto& preset : *result)
                                  append_preset(labels.get(), *tokens, preset.name, preset.token);
                          });
}

void on_goto_clicked(const PadPtr& pad, GtkDropDown* dropdown) {
    guint selected = gtk_drop_down_get_selected(dropdown);
    if (!*pad->target || selected == GTK_INVALID_LIST_POSITION || selected >= pad->tokens->size()) return;
    const auto& target = **pad->target;
    queue_of(target)->run(
        [target, token = (*pad->tokens)[selected]] { return onvif::ptz_goto_preset(target, token); },
        [state = pad->state](std::expected<void, onvif::OnvifError> result) {
            if (!result) show_toast(*state, std::format("PTZ preset fallito: {}", result.error().message()));
        });
}

void on_save_clicked(const PadPtr& pad) {
    if (!*pad->target) return;
    std::string name = std::format("Preset {}", pad->tokens->size() + 1);
    const auto& target = **pad->target;
    queue_of(target)->run(
        [target, name = std::move(name)] { return onvif::ptz_set_preset(target, name); },
        [state = pad->state, labels = pad->labels, tokens = pad->tokens](
            std::expected<std::optional<std::string>, onvif::OnvifError> result) {
            if (!result) {
                show_toast(*state, std::format("Salvataggio preset fallito: {}", result.error().message()));
            } else if (*result) {
                // The camera's token is what the list shows for it until the pad is built again.
                append_preset(labels.get(), *tokens, **result, **result);
                show_toast(*state, "Posizione salvata come preset");
            } else {
                show_toast(*state, "Preset salvato");
            }
        });
}

struct Velocity {
    float pan;
    float tilt;
    float zoom;
};

struct MoveButton {
    const char* icon;
    const char* name; // tooltip and accessible name
    int column;
    int row;
    Velocity velocity;
};

constexpr MoveButton kMoveButtons[] = {
    {"go-up-symbolic", "Su", 1, 0, {0.0f, 0.5f, 0.0f}},
    {"go-previous-symbolic", "Sinistra", 0, 1, {-0.5f, 0.0f, 0.0f}},
    {"go-next-symbolic", "Destra", 2, 1, {0.5f, 0.0f, 0.0f}},
    {"go-down-symbolic", "Giù", 1, 2, {0.0f, -0.5f, 0.0f}},
    {"zoom-in-symbolic", "Zoom +", 3, 0, {0.0f, 0.0f, 0.5f}},
    {"zoom-out-symbolic", "Zoom −", 3, 2, {0.0f, 0.0f, -0.5f}},
};

// Which move a key asks for on a widget; nullopt for keys the widget leaves alone.
using KeyMap = std::function<std::optional<Velocity>(guint keyval, GdkModifierType modifiers)>;

constexpr GdkModifierType kCommandModifiers =
    GdkModifierType(GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SUPER_MASK | GDK_META_MASK);

bool is_activate_key(guint keyval) {
    return keyval == GDK_KEY_space || keyval == GDK_KEY_KP_Space || keyval == GDK_KEY_Return ||
           keyval == GDK_KEY_KP_Enter || keyval == GDK_KEY_ISO_Enter;
}

// Moves while a key is held on `widget`: one move at the first press (the keyboard's auto-repeat
// presses are swallowed), one stop when that key is released or the focus leaves the widget. Runs in
// the capture phase, ahead of a button's own activation on Space and Enter.
//
// The key is known by its keycode, not its symbol: the symbol of one key changes with the modifiers
// held (Ctrl+Shift+= presses "plus"), and releasing Shift first makes the release say "equal".
void add_key_hold(GtkWidget* widget, const PadPtr& pad, KeyMap map) {
    auto held = std::make_shared<std::optional<guint>>(); // the keycode that started the move
    auto release = [pad, held, widget = WeakRef<GtkWidget>(widget)] {
        if (!*held) return;
        held->reset();
        if (auto w = widget.lock()) gtk_widget_unset_state_flags(w.get(), GTK_STATE_FLAG_ACTIVE);
        send_stop(pad);
    };

    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    gtk_event_controller_set_name(keys, ptz_part::hold_keys);
    connect<gboolean(GtkEventControllerKey*, guint, guint, GdkModifierType)>(
        keys, "key-pressed",
        [pad, held, map = std::move(map), widget = WeakRef<GtkWidget>(widget)](
            GtkEventControllerKey*, guint keyval, guint keycode, GdkModifierType modifiers) -> gboolean {
            if (*held) return keycode == **held; // auto-repeat of the held key
            auto velocity = map(keyval, modifiers);
            if (!velocity) return FALSE;
            *held = keycode;
            if (auto w = widget.lock()) gtk_widget_set_state_flags(w.get(), GTK_STATE_FLAG_ACTIVE, FALSE);
            send_move(pad, velocity->pan, velocity->tilt, velocity->zoom);
            return TRUE;
        });
    connect<void(GtkEventControllerKey*, guint, guint, GdkModifierType)>(
        keys, "key-released", [held, release](GtkEventControllerKey*, guint, guint keycode, GdkModifierType) {
            if (*held && keycode == **held) release();
        });
    gtk_widget_add_controller(widget, keys);

    GtkEventController* focus = gtk_event_controller_focus_new();
    connect<void(GtkEventControllerFocus*)>(focus, "leave", [release](GtkEventControllerFocus*) { release(); });
    gtk_widget_add_controller(widget, focus);
}

// Moves while the button is held. The gesture runs in the capture phase: the button's own click
// gesture claims the sequence, and a bubble-phase gesture would then never see the release.
void add_hold_to_move(GtkWidget* button, const PadPtr& pad, const MoveButton& move) {
    GtkGesture* gesture = gtk_gesture_click_new();
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(gesture), GTK_PHASE_CAPTURE);
    gtk_event_controller_set_name(GTK_EVENT_CONTROLLER(gesture), ptz_part::hold_gesture);
    connect<void(GtkGestureClick*, int, double, double)>(
        gesture, "pressed", [pad, v = move.velocity](GtkGestureClick*, int, double, double) {
            send_move(pad, v.pan, v.tilt, v.zoom);
        });
    connect<void(GtkGestureClick*, int, double, double)>(gesture, "released",
                                                         [pad](GtkGestureClick*, int, double, double) { send_stop(pad); });
    connect<void(GtkGesture*, GdkEventSequence*)>(gesture, "cancel",
                                                  [pad](GtkGesture*, GdkEventSequence*) { send_stop(pad); });
    gtk_widget_add_controller(button, GTK_EVENT_CONTROLLER(gesture));

    // Space and Enter, held, do what the pointer does.
    add_key_hold(button, pad, [v = move.velocity](guint keyval, GdkModifierType modifiers) -> std::optional<Velocity> {
        if (!is_activate_key(keyval) || (modifiers & kCommandModifiers)) return std::nullopt;
        return v;
    });
}

// Ctrl with an arrow key pans and tilts, Ctrl with plus or minus zooms, as the pad's buttons do.
std::optional<Velocity> picture_key_move(guint keyval, GdkModifierType modifiers) {
    if ((modifiers & kCommandModifiers) != GDK_CONTROL_MASK) return std::nullopt;
    auto velocity_of = [](const char* icon) {
        for (const auto& move : kMoveButtons)
            if (std::string_view(move.icon) == icon) return std::optional<Velocity>(move.velocity);
        return std::optional<Velocity>();
    };
    switch (keyval) {
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up: return velocity_of("go-up-symbolic");
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down: return velocity_of("go-down-symbolic");
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left: return velocity_of("go-previous-symbolic");
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right: return velocity_of("go-next-symbolic");
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add: return velocity_of("zoom-in-symbolic");
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract: return velocity_of("zoom-out-symbolic");
    default: return std::nullopt;
    }
}

} // namespace

GtkWidget* build_ptz_pad(const AppStatePtr& state, PtzTargetCell target) {
    GtkStringList* labels = gtk_string_list_new(nullptr);
    auto pad = std::make_shared<PadShared>();
    pad->state = state;
    pad->target = std::move(target);
    pad->labels = Ref<GtkStringList>::retain(labels);

    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 6);
    gtk_widget_set_halign(grid, GTK_ALIGN_CENTER);
    for (const auto& move : kMoveButtons) {
        GtkWidget* button = gtk_button_new_from_icon_name(move.icon);
        gtk_widget_set_tooltip_text(button, move.name);
        gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL, move.name, -1);
        add_hold_to_move(button, pad, move);
        gtk_grid_attach(GTK_GRID(grid), button, move.column, move.row, 1, 1);
    }
    GtkWidget* stop = gtk_button_new_from_icon_name("media-playback-stop-symbolic");
    gtk_widget_set_name(stop, ptz_part::stop);
    gtk_widget_set_tooltip_text(stop, "Stop PTZ");
    gtk_accessible_update_property(GTK_ACCESSIBLE(stop), GTK_ACCESSIBLE_PROPERTY_LABEL, "Stop PTZ", -1);
    connect<void(GtkButton*)>(stop, "clicked", [pad](GtkButton*) { send_stop(pad); });
    gtk_grid_attach(GTK_GRID(grid), stop, 1, 1, 1, 1);

    // The drop-down takes over our reference to the list; the pad keeps its own.
    GtkWidget* presets = gtk_drop_down_new(G_LIST_MODEL(labels), nullptr);
    gtk_widget_set_name(presets, ptz_part::presets);
    gtk_widget_set_hexpand(presets, TRUE);
    GtkWidget* go_to = gtk_button_new_with_label("Vai");
    gtk_widget_set_name(go_to, ptz_part::go_to);
    connect<void(GtkButton*)>(go_to, "clicked", [pad, dropdown = WeakRef<GtkWidget>(presets)](GtkButton*) {
        if (auto d = dropdown.lock()) on_goto_clicked(pad, GTK_DROP_DOWN(d.get()));
    });
    GtkWidget* save = gtk_button_new_with_label("Salva posizione");
    gtk_widget_set_name(save, ptz_part::save);
    connect<void(GtkButton*)>(save, "clicked", [pad](GtkButton*) { on_save_clicked(pad); });
    GtkWidget* preset_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_box_append(GTK_BOX(preset_row), presets);
    gtk_box_append(GTK_BOX(preset_row), go_to);
    gtk_box_append(GTK_BOX(preset_row), save);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_margin_top(box, 6);
    gtk_widget_set_margin_bottom(box, 6);
    gtk_box_append(GTK_BOX(box), grid);
    gtk_box_append(GTK_BOX(box), preset_row);

    GtkWidget* group = adw_preferences_group_new();
    adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(group), "PTZ");
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), box);

    request_presets(pad);
    return group;
}

void add_ptz_keys(GtkWidget* widget, const AppStatePtr& state, PtzTargetCell target) {
    auto pad = std::make_shared<PadShared>();
    pad->state = state;
    pad->target = std::move(target);
    add_key_hold(widget, pad, picture_key_move);
}

} // namespace ostrivo::app
