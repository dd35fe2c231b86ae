#include "app/ptz_pad.h"

#include "app/signal.h"
#include "base/background.h"
#include "base/log.h"

#include <adwaita.h>

#include <format>
#include <string>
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

void send_move(const PadPtr& pad, float pan, float tilt, float zoom) {
    if (!*pad->target) return;
    run_in_background(
        [target = **pad->target, pan, tilt, zoom] { return onvif::ptz_continuous_move(target, pan, tilt, zoom); },
        [](std::expected<void, onvif::OnvifError> result) {
            if (!result) logger()->warn("PTZ move failed: {}", result.error().message());
        });
}

void send_stop(const PadPtr& pad) {
    if (!*pad->target) return;
    run_in_background([target = **pad->target] { return onvif::ptz_stop(target); },
                      [](std::expected<void, onvif::OnvifError> result) {
                          if (!result) logger()->warn("PTZ stop failed: {}", result.error().message());
                      });
}

void request_presets(const PadPtr& pad) {
    if (!*pad->target) return;
    run_in_background([target = **pad->target] { return onvif::ptz_get_presets(target); },
                      [labels = pad->labels, tokens = pad->tokens](
                          std::expected<std::vector<onvif::Preset>, onvif::OnvifError> result) {
                          // A camera without presets support answers with an error: the list stays empty.
                          if (!result) return;
                          for (const auto& preset : *result) append_preset(labels.get(), *tokens, preset.name, preset.token);
                      });
}

void on_goto_clicked(const PadPtr& pad, GtkDropDown* dropdown) {
    guint selected = gtk_drop_down_get_selected(dropdown);
    if (!*pad->target || selected == GTK_INVALID_LIST_POSITION || selected >= pad->tokens->size()) return;
    run_in_background(
        [target = **pad->target, token = (*pad->tokens)[selected]] { return onvif::ptz_goto_preset(target, token); },
        [state = pad->state](std::expected<void, onvif::OnvifError> result) {
            if (!result) show_toast(*state, std::format("PTZ preset fallito: {}", result.error().message()));
        });
}

void on_save_clicked(const PadPtr& pad) {
    if (!*pad->target) return;
    std::string name = std::format("Preset {}", pad->tokens->size() + 1);
    run_in_background(
        [target = **pad->target, name = std::move(name)] { return onvif::ptz_set_preset(target, name); },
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

struct MoveButton {
    const char* icon;
    int column;
    int row;
    float pan;
    float tilt;
    float zoom;
};

constexpr MoveButton kMoveButtons[] = {
    {"go-up-symbolic", 1, 0, 0.0f, 0.5f, 0.0f},    {"go-previous-symbolic", 0, 1, -0.5f, 0.0f, 0.0f},
    {"go-next-symbolic", 2, 1, 0.5f, 0.0f, 0.0f},  {"go-down-symbolic", 1, 2, 0.0f, -0.5f, 0.0f},
    {"zoom-in-symbolic", 3, 0, 0.0f, 0.0f, 0.5f},  {"zoom-out-symbolic", 3, 2, 0.0f, 0.0f, -0.5f},
};

// Moves while the button is held. The gesture runs in the capture phase: the button's own click
// gesture claims the sequence, and a bubble-phase gesture would then never see the release.
void add_hold_to_move(GtkWidget* button, const PadPtr& pad, const MoveButton& move) {
    GtkGesture* gesture = gtk_gesture_click_new();
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(gesture), GTK_PHASE_CAPTURE);
    gtk_event_controller_set_name(GTK_EVENT_CONTROLLER(gesture), ptz_part::hold_gesture);
    connect<void(GtkGestureClick*, int, double, double)>(
        gesture, "pressed", [pad, pan = move.pan, tilt = move.tilt, zoom = move.zoom](GtkGestureClick*, int, double, double) {
            send_move(pad, pan, tilt, zoom);
        });
    connect<void(GtkGestureClick*, int, double, double)>(gesture, "released",
                                                         [pad](GtkGestureClick*, int, double, double) { send_stop(pad); });
    connect<void(GtkGesture*, GdkEventSequence*)>(gesture, "cancel",
                                                  [pad](GtkGesture*, GdkEventSequence*) { send_stop(pad); });
    gtk_widget_add_controller(button, GTK_EVENT_CONTROLLER(gesture));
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
        add_hold_to_move(button, pad, move);
        gtk_grid_attach(GTK_GRID(grid), button, move.column, move.row, 1, 1);
    }
    GtkWidget* stop = gtk_button_new_from_icon_name("media-playback-stop-symbolic");
    gtk_widget_set_name(stop, ptz_part::stop);
    gtk_widget_set_tooltip_text(stop, "Stop PTZ");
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

} // namespace ostrivo::app
