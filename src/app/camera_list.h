#pragma once
// The sidebar's camera list, the add dialog and the removal confirmation. Main thread only.

#include "app/window.h"
#include "onvif/discovery.h"

#include <cstdint>
#include <optional>
#include <string>

namespace ostrivo::app {

// What the add dialog starts with when a camera comes from discovery.
struct AddCameraPrefill {
    std::string name;
    std::string host;
    std::optional<std::string> xaddr; // device service address; makes the new camera "discovered"
    std::uint16_t port = 0;           // 0: none discovered, the dialog proposes 80

    static AddCameraPrefill from_discovered(const onvif::DiscoveredDevice& device);
};

// Rebuilds the rows and row_ids from the store and shows the sidebar's "list" or "empty" child. The
// row of selected_camera, if it is listed, stays selected.
void rebuild_camera_list(AppState& state);

// Selects the row of selected_camera (the camera whose page is shown), or none when it is not listed.
void select_camera_row(AppState& state);

// The "Aggiungi camera" dialog, empty or pre-filled from a discovered device.
void show_add_camera_dialog(const AppStatePtr& state, const std::optional<AddCameraPrefill>& prefill = std::nullopt);

// The window's action "win.edit-camera" (a camera id), which the rows' context menu uses.
void install_camera_actions(const AppStatePtr& state);

// The same dialog, titled "Modifica camera", filled in from a stored camera; "Salva" keeps its id and
// place in the list. Nothing when the camera is not in the store.
void show_edit_camera_dialog(const AppStatePtr& state, const std::string& camera_id);

// The record after an edit: id, place, origin and discovered flag are kept. When the host, port, user
// name or password changed, the device service address and the resolved stream address are dropped,
// since both were learnt through the old connection (and a stored address must never carry stale
// credentials into the next Play).
Camera apply_camera_edit(const Camera& current, std::string name, std::string host, std::uint16_t port,
                         std::string username, std::string password);

// Asks whether to remove the camera named by selected_camera; nothing when none is selected.
void confirm_remove_camera(const AppStatePtr& state);

} // namespace ostrivo::app
