#include "app/wall.h"

#include "app/event_view.h"
#include "app/signal.h"
#include "app/window.h"
#include "base/log.h"
#include "base/stall_watch.h"
#include "onvif/device.h"
#include "onvif/media.h"
#include "onvif/session.h"
#include "media/player.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <cstddef>
#include <cstring>
#include <format>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ostrivo::app {

namespace {

constexpr int kDefaultGridSide = 2;

std::shared_ptr<spdlog::logger> logger() {
    static auto l = log::get("ostrivo::app");
    return l;
}

// Columns or rows: the stored value when there are settings and it is at least 1, else 2. The
// settings page offers 1..8; nothing caps the value here.
int grid_side(const Settings& settings, const char* key) {
    if (!settings) return kDefaultGridSide;
    int value = settings.get_int(key);
    return value >= 1 ? value : kDefaultGridSide;
}

struct WallPage {
    int columns = kDefaultGridSide;
    int rows = kDefaultGridSide;
    std::size_t tiles = 4;
    std::size_t pages = 1;
    std::size_t page = 0;
};

WallPage compute_page(const AppState& state, std::size_t camera_count) {
    WallPage p;
    p.columns = grid_side(state.settings, settings_key::wall_columns);
    p.rows = grid_side(state.settings, settings_key::wall_rows);
    p.tiles = std::max<std::size_t>(1, static_cast<std::size_t>(p.columns) * static_cast<std::size_t>(p.rows));
    p.pages = std::max<std::size_t>(1, (camera_count + p.tiles - 1) / p.tiles);
    p.page = std::min<std::size_t>(state.wall_page, p.pages - 1);
    return p;
}

GtkWidget* centred_dim_label(const char* text) {
    GtkWidget* label = gtk_label_new(text);
    gtk_widget_add_css_class(label, "dimmed");
    gtk_widget_set_halign(label, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(label, GTK_ALIGN_CENTER);
    return label;
}

GtkWidget* empty_tile() {
    GtkWidget* frame = gtk_frame_new(nullptr);
    gtk_widget_add_css_class(frame, "card");
    gtk_widget_set_hexpand(frame, TRUE);
    gtk_widget_set_vexpand(frame, TRUE);
    GtkWidget* icon = gtk_image_new_from_icon_name("camera-web-symbolic");
    gtk_widget_add_css_class(icon, "dimmed");
    gtk_image_set_pixel_size(GTK_IMAGE(icon), 48);
    gtk_widget_set_halign(icon, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(icon, GTK_ALIGN_CENTER);
    gtk_frame_set_child(GTK_FRAME(frame), icon);
    return frame;
}

// A tile's notice while its stream is away: the camera name and the time to the next attempt.
struct TileNotice {
    std::shared_ptr<StreamStatus> status = std::make_shared<StreamStatus>();
    WeakRef<GtkWidget> box;
    WeakRef<GtkWidget> message;
    gint64 retry_at_us = 0;
    bool ticking = false;
};

std::string retry_text(gint64 retry_at_us) {
    const gint64 left = (retry_at_us - g_get_monotonic_time() + G_USEC_PER_SEC - 1) / G_USEC_PER_SEC;
    if (left <= 0) return "Connessione persa — nuovo tentativo in corso…";
    return std::format("Connessione persa — nuovo tentativo tra {} s", left);
}

// Twice a second while the notice shows; ends by itself with the tile or the notice.
gboolean on_notice_tick(gpointer data) {
    TileNotice& notice = **static_cast<std::shared_ptr<TileNotice>*>(data);
    auto box = notice.box.lock();
    auto message = notice.message.lock();
    if (!box || !message || !gtk_widget_get_visible(box.get()) || notice.retry_at_us == 0) {
        notice.ticking = false;
        return G_SOURCE_REMOVE;
    }
    gtk_label_set_text(GTK_LABEL(message.get()), retry_text(notice.retry_at_us).c_str());
    return G_SOURCE_CONTINUE;
}

// The tile's player events. The widgets are held weakly: the player outlives its tile for a moment.
Player::EventHandler tile_event_handler(std::shared_ptr<TileNotice> notice) {
    return [notice](const PlayerEvent& event) {
        if (event.is<PlayerEvent::Retrying>())
            notice->status->reconnecting = true;
        else if (event.is<PlayerEvent::Back>() || event.is<PlayerEvent::Playing>() || event.is<PlayerEvent::Error>())
            notice->status->reconnecting = false;
        auto box = notice->box.lock();
        auto message = notice->message.lock();
        if (!box || !message) return;
        if (auto* retrying = event.get_if<PlayerEvent::Retrying>()) {
            notice->retry_at_us = g_get_monotonic_time() + gint64{retrying->seconds} * G_USEC_PER_SEC;
            gtk_label_set_text(GTK_LABEL(message.get()), retry_text(notice->retry_at_us).c_str());
            gtk_widget_set_visible(box.get(), TRUE);
            if (!notice->ticking) {
                notice->ticking = true;
                g_timeout_add_full(G_PRIORITY_DEFAULT, 500, on_notice_tick, new std::shared_ptr<TileNotice>(notice),
                                   [](gpointer p) { delete static_cast<std::shared_ptr<TileNotice>*>(p); });
            }
        } else if (event.is<PlayerEvent::Back>() || event.is<PlayerEvent::Playing>()) {
            gtk_widget_set_visible(box.get(), FALSE);
        } else if (auto* error = event.get_if<PlayerEvent::Error>()) {
            // Only an error the player does not retry (a refused login, an unknown stream) gets here.
            notice->retry_at_us = 0;
            gtk_label_set_text(GTK_LABEL(message.get()), std::format("Errore: {}", error->message).c_str());
            gtk_widget_set_visible(box.get(), TRUE);
        }
    };
}

GtkWidget* new_notice(const Camera& camera, TileNotice& notice) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_widget_add_css_class(box, "osd");
    gtk_widget_add_css_class(box, "toolbar");
    gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
    GtkWidget* name = gtk_label_new(camera.name.c_str());
    gtk_widget_add_css_class(name, "heading");
    gtk_label_set_ellipsize(GTK_LABEL(name), PANGO_ELLIPSIZE_END);
    GtkWidget* message = gtk_label_new("");
    gtk_label_set_wrap(GTK_LABEL(message), TRUE);
    gtk_label_set_justify(GTK_LABEL(message), GTK_JUSTIFY_CENTER);
    gtk_box_append(GTK_BOX(box), name);
    gtk_box_append(GTK_BOX(box), message);
    gtk_widget_set_visible(box, FALSE);
    notice.box = WeakRef<GtkWidget>(box);
    notice.message = WeakRef<GtkWidget>(message);
    return box;
}

// A tile whose player is not started yet.
struct PendingTile {
    Camera camera;
    WeakRef<GtkWidget> overlay;
    WeakRef<GtkWidget> picture;
    // The address to play, without credentials, once known.
    std::optional<std::string> stream;
};

} // namespace

// The page being built. Its players are started one per main-loop turn, so that a page of many
// tiles never holds the window up; a new page (or leaving the wall) drops the build.
struct WallBuild {
    std::weak_ptr<AppState> state;
    bool udp = false;
    std::deque<PendingTile> waiting; // still asking the camera for its smallest stream
    std::deque<PendingTile> ready;   // stream known: next to start
    guint idle = 0;

    ~WallBuild() {
        if (idle) g_source_remove(idle);
    }
};

// Each camera's smallest stream, asked once a session. The wall shows many cameras at once, so it
// plays their smallest profile; the detail page and full screen keep the stored (main) stream.
struct WallStreams {
    struct Entry {
        // What the answer was learnt with: an edited camera is asked again. The credentials are kept
        // as a fingerprint only.
        std::string device_url, credentials;
        std::optional<std::string> stream; // empty: the camera could not be asked; play the stored one
        std::chrono::steady_clock::time_point learnt;
    };
    std::map<std::string, Entry> by_camera;
};

namespace {

// A camera that could not be asked is asked again after this long.
constexpr auto kUnansweredRetry = std::chrono::minutes(1);

// The stream the wall plays for `camera`, when known for this session: the smallest profile's, or
// the stored one when the camera could not tell. A camera that refused these credentials is not asked
// again (the user asks again from its page, or edits it).
std::optional<std::string> known_wall_stream(const AppState& state, const Camera& camera) {
    if (!state.wall_streams) return std::nullopt;
    auto it = state.wall_streams->by_camera.find(camera.id);
    if (it == state.wall_streams->by_camera.end()) return std::nullopt;
    const auto& e = it->second;
    const auto url = device_url_of(camera);
    if (e.device_url != url || e.credentials != onvif::credentials_fingerprint(camera.username, camera.password))
        return std::nullopt;
    if (e.stream) return e.stream;
    if (onvif::session_for(url)->refuses(camera.username, camera.password)) return camera.rtsp_uri;
    if (std::chrono::steady_clock::now() - e.learnt > kUnansweredRetry) return std::nullopt;
    return camera.rtsp_uri;
}

GtkWidget* fullscreen_button() {
    GtkWidget* full = gtk_button_new_from_icon_name("view-fullscreen-symbolic");
    gtk_widget_add_css_class(full, "osd");
    gtk_widget_add_css_class(full, "circular");
    gtk_widget_set_halign(full, GTK_ALIGN_END);
    gtk_widget_set_valign(full, GTK_ALIGN_START);
    gtk_widget_set_margin_top(full, 6);
    gtk_widget_set_margin_end(full, 6);
    gtk_accessible_update_property(GTK_ACCESSIBLE(full), GTK_ACCESSIBLE_PROPERTY_LABEL, "Schermo intero", -1);
    return full;
}

// Starts the player of one tile whose stream is known, and gives the tile its full-screen button.
void start_tile(const AppStatePtr& state, const PendingTile& tile, bool udp) {
    auto overlay = tile.overlay.lock();
    auto picture = tile.picture.lock();
    if (!overlay || !picture || !tile.stream) return;
    const Camera& camera = tile.camera;

    // The address carries the credentials from here on: it is never logged.
    std::string uri = onvif::inject_credentials(*tile.stream, camera.username, camera.password);
    auto notice = std::make_shared<TileNotice>();
    // Without PlayerOptions::audio: the wall is silent, and its tiles decode no audio at all.
    auto player = Player::create(uri, udp, tile_event_handler(notice));
    if (!player) {
        logger()->debug("wall: no player for {}", camera.name);
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay.get()), centred_dim_label("Errore stream"));
        return;
    }
    // While the wall page is shown, a lost stream comes back by itself.
    (*player)->heal(camera.name);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay.get()), new_notice(camera, *notice));

    GdkPaintable* paintable = (*player)->paintable();
    gtk_picture_set_paintable(GTK_PICTURE(picture.get()), paintable);

    GtkWidget* full = fullscreen_button();
    if (*tile.stream == camera.rtsp_uri) {
        // The tile plays the main stream already: full screen shows the same picture. Weak: the
        // tile must not keep a released player's picture source alive.
        connect<void(GtkButton*)>(full, "clicked",
                                  [state, weak = WeakRef<GdkPaintable>(paintable), status = notice->status,
                                   camera](GtkButton*) {
                                      if (auto p = weak.lock()) show_fullscreen(state, p.get(), status, camera.id);
                                  });
    } else {
        connect<void(GtkButton*)>(full, "clicked", [state, camera, udp](GtkButton*) {
            show_fullscreen_camera(state, camera, udp);
        });
    }
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay.get()), full);
    state->wall_players.push_back(std::move(*player));
}

gboolean start_next_tile(gpointer data) {
    auto* build = static_cast<WallBuild*>(data);
    auto state = build->state.lock();
    if (!state || build->ready.empty() || !state->lock_window()) {
        build->idle = 0;
        return G_SOURCE_REMOVE;
    }
    stall::Section section("wall: start a tile");
    PendingTile tile = std::move(build->ready.front());
    build->ready.pop_front();
    start_tile(state, tile, build->udp);
    if (!build->ready.empty()) return G_SOURCE_CONTINUE;
    build->idle = 0;
    return G_SOURCE_REMOVE;
}

void schedule_starts(WallBuild& build) {
    if (build.idle == 0 && !build.ready.empty()) build.idle = g_idle_add(start_next_tile, &build);
}

// Asks the camera for its smallest stream on its session's queue; the tile is started once it
// answers. An ask already under way for the camera (from an earlier page build: the wall left and
// shown again, another page visited meanwhile) is shared, not repeated.
void ask_wall_stream(const AppStatePtr& state, const std::shared_ptr<WallBuild>& build, PendingTile tile) {
    std::string url = device_url_of(tile.camera);
    std::string id = tile.camera.id;
    std::string user = tile.camera.username;
    std::string password = tile.camera.password;
    std::string key = camera_request_key("smallest-stream", url, user, password);
    build->waiting.push_back(std::move(tile));
    onvif::session_for(url)->queue()->run_shared(
        key, [url, user, password] { return onvif::resolve_smallest_stream(url, user, password); },
        [weak_state = std::weak_ptr<AppState>(state), weak_build = std::weak_ptr<WallBuild>(build), id, url,
         credentials = onvif::credentials_fingerprint(user, password)](
            std::expected<onvif::ResolvedStream, onvif::OnvifError> result) {
            auto live = weak_state.lock();
            if (!live) return;
            if (!live->wall_streams) live->wall_streams = std::make_shared<WallStreams>();
            WallStreams::Entry entry{url, credentials, std::nullopt, std::chrono::steady_clock::now()};
            if (result) entry.stream = result->rtsp_uri;
            else logger()->debug("wall: no smallest stream for a camera ({}); playing the stored one",
                                 result.error().message());
            live->wall_streams->by_camera[id] = entry;

            auto current = weak_build.lock();
            if (!current || current != live->wall_build) return;
            auto it = std::ranges::find_if(current->waiting, [&](const PendingTile& t) { return t.camera.id == id; });
            if (it == current->waiting.end()) return;
            PendingTile answered = std::move(*it);
            current->waiting.erase(it);
            answered.stream = result ? std::optional(result->rtsp_uri) : answered.camera.rtsp_uri;
            current->ready.push_back(std::move(answered));
            schedule_starts(*current);
        });
}

// A tile for one camera. When the camera has a stream, the tile is queued in `pending` and its
// player follows (see WallBuild); the tile shows why otherwise.
GtkWidget* camera_tile(const Camera& camera, std::vector<PendingTile>& pending) {
    GtkWidget* overlay = gtk_overlay_new();
    gtk_widget_set_hexpand(overlay, TRUE);
    gtk_widget_set_vexpand(overlay, TRUE);

    GtkWidget* frame = gtk_frame_new(nullptr);
    gtk_widget_add_css_class(frame, "card");
    gtk_widget_set_overflow(frame, GTK_OVERFLOW_HIDDEN);
    GtkWidget* picture = gtk_picture_new();
    gtk_picture_set_content_fit(GTK_PICTURE(picture), GTK_CONTENT_FIT_COVER);
    gtk_frame_set_child(GTK_FRAME(frame), picture);
    gtk_overlay_set_child(GTK_OVERLAY(overlay), frame);

    GtkWidget* name = gtk_label_new(camera.name.c_str());
    gtk_widget_add_css_class(name, "osd");
    gtk_widget_set_halign(name, GTK_ALIGN_START);
    gtk_widget_set_valign(name, GTK_ALIGN_END);
    gtk_widget_set_margin_start(name, 6);
    gtk_widget_set_margin_bottom(name, 6);
    gtk_label_set_ellipsize(GTK_LABEL(name), PANGO_ELLIPSIZE_END);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), name);
    add_motion_badge(overlay, camera.id);

    if (!camera.rtsp_uri || camera.rtsp_uri->empty()) {
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), centred_dim_label("Stream non risolto"));
        return overlay;
    }
    pending.push_back(PendingTile{camera, WeakRef<GtkWidget>(overlay), WeakRef<GtkWidget>(picture), std::nullopt});
    return overlay;
}

void remove_grid_children(GtkGrid* grid) {
    while (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(grid))) gtk_grid_remove(grid, child);
}

bool wall_is_visible(const AppState& state) {
    const char* visible = adw_view_stack_get_visible_child_name(state.view_stack);
    return visible && std::strcmp(visible, "wall") == 0;
}

} // namespace

void wall_stop_all(const AppStatePtr& state) {
    stall::Section section("wall: stop the page");
    state->wall_build.reset();
    for (auto& player : state->wall_players) player->stop();
    // Taken out first, so that nothing reached from a player's teardown sees a half-emptied list.
    auto players = std::exchange(state->wall_players, {});
    players.clear();
    if (state->lock_window()) remove_grid_children(state->wall_grid);
}

void wall_play_all(const AppStatePtr& state) {
    stall::Section section("wall: build the page");
    wall_stop_all(state);
    if (!state->lock_window()) return;

    const WallPage p = compute_page(*state, state->store.cameras.size());
    state->wall_page = static_cast<unsigned>(p.page);
    const bool udp = transport_is_udp(state->settings);
    // A copy of this page's cameras only: the build does not grow with the store, and nothing a tile
    // does can change the records under it.
    const auto& all = state->store.cameras;
    const std::size_t first = std::min(all.size(), p.page * p.tiles);
    const std::vector<Camera> cameras(all.begin() + static_cast<std::ptrdiff_t>(first),
                                      all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), first + p.tiles)));

    // The tiles show at once; their players follow, one per main-loop turn.
    std::vector<PendingTile> pending;
    for (std::size_t i = 0; i < p.tiles; ++i) {
        const auto row = static_cast<int>(i / static_cast<std::size_t>(p.columns));
        const auto column = static_cast<int>(i % static_cast<std::size_t>(p.columns));
        GtkWidget* tile = i < cameras.size() ? camera_tile(cameras[i], pending) : empty_tile();
        gtk_grid_attach(state->wall_grid, tile, column, row, 1, 1);
    }
    for (const Camera& camera : cameras) show_camera_motion(*state, camera.id);
    const std::size_t started = pending.size();
    auto build = std::make_shared<WallBuild>();
    build->state = state;
    build->udp = udp;
    state->wall_build = build;
    for (auto& tile : pending) {
        if (auto stream = known_wall_stream(*state, tile.camera)) {
            tile.stream = std::move(stream);
            build->ready.push_back(std::move(tile));
        } else {
            ask_wall_stream(state, build, std::move(tile));
        }
    }
    schedule_starts(*build);

    std::string label = std::to_string(p.page + 1) + " / " + std::to_string(p.pages);
    gtk_label_set_text(state->wall_page_label, label.c_str());
    gtk_widget_set_sensitive(GTK_WIDGET(state->wall_prev), p.page > 0);
    gtk_widget_set_sensitive(GTK_WIDGET(state->wall_next), p.page + 1 < p.pages);
    gtk_widget_set_visible(GTK_WIDGET(state->wall_pager), p.pages >= 2);

    logger()->info("wall_play_all: {} players, page {}/{}, {}×{} grid", started, p.page + 1, p.pages, p.rows,
                   p.columns);
}

void wall_layout_changed(const AppStatePtr& state) {
    state->wall_page = 0;
    if (state->lock_window() && wall_is_visible(*state)) wall_play_all(state);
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
