#pragma once
// What the detail page's handlers share: the camera copy, the page cells and weak references to the
// page's widgets. The page, metadata, resolve and playback are in detail_page.cpp; record, full
// screen, removal and the automatic recording in detail_controls.cpp.
//
// Main thread only. The context holds widgets only weakly, so handlers owned by those widgets can hold
// the context without keeping the page alive.

#include "app/window.h"
#include "base/log.h"
#include "base/ref.h"
#include "onvif/metadata.h"
#include "store.h"

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrivo::app {

// One stream offered by the profile selector.
struct ProfileStream {
    std::string uri;   // with credentials injected; never logged
    std::string token; // the media profile's token
};

// The page cells. Shared by reference count with every handler and pending request of the page.
struct DetailCells {
    std::optional<std::string> stream_uri; // read by Play; with credentials
    std::optional<std::string> profile_token; // read by the snapshot
    std::vector<ProfileStream> profile_streams; // filled by the metadata result
};

struct DetailContext {
    Camera camera; // the copy the page was built from
    std::shared_ptr<DetailCells> cells = std::make_shared<DetailCells>();

    WeakRef<GtkWidget> page;
    WeakRef<GtkWidget> picture;
    WeakRef<GtkWidget> status_label;
    WeakRef<GtkWidget> resolve;
    WeakRef<GtkWidget> transport;
    WeakRef<GtkWidget> profiles;
    WeakRef<GtkWidget> record;
    WeakRef<GtkWidget> snapshot;
    WeakRef<GtkWidget> play;
    WeakRef<GtkWidget> stop;
    WeakRef<GtkWidget> stream_row;
    WeakRef<GtkWidget> ptz_box;
    WeakRef<GtkWidget> metadata_box;

    // True while this page is the one shown in the window's content pane.
    bool is_shown(const AppState& state) const;
};

using DetailContextPtr = std::shared_ptr<DetailContext>;

// Record button looks.
void show_record_idle(GtkWidget* record_button);
void show_record_active(GtkWidget* record_button);

// Connects the record, full-screen and remove buttons.
void connect_detail_controls(const AppStatePtr& state, const DetailContextPtr& ctx, GtkWidget* record,
                             GtkWidget* fullscreen, GtkWidget* remove);

// OSTRIVO_AUTORECORD: two clicks on the record button, 4 s and 9 s after the page was built.
void schedule_autorecord(const AppStatePtr& state, const DetailContextPtr& ctx);

// The logger of the user interface.
std::shared_ptr<spdlog::logger> app_logger();

} // namespace ostrivo::app
