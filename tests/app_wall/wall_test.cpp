// The wall page and the full-screen window, with the real main window under a display.
#include "app/gtk_harness.h"
#include "app/event_hub.h"
#include "app/event_view.h"
#include "app/wall.h"
#include "app/window.h"
#include "media/player.h"
#include "settings.h"
#include "store.h"
#include "support/camera_sim.h"
#include "support/element_census.h"
#include "support/log_capture.h"
#include "support/rtsp_server.h"

#include <gtest/gtest.h>

// Values past the schema's range can only be stored through the backend.
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>

#include <algorithm>
#include <cstdint>
#include <format>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ostrivo::app {
namespace {

using namespace std::chrono_literals;
using test::descendants;
using test::label_with_text;
using test::pump;
using test::wait_until;

struct Tile {
    GtkWidget* widget;
    int column;
    int row;
    bool empty() const { return GTK_IS_FRAME(widget); }
};

std::vector<Tile> tiles(const AppState& state) {
    std::vector<Tile> out;
    GtkWidget* grid = GTK_WIDGET(state.wall_grid);
    for (GtkWidget* w = gtk_widget_get_first_child(grid); w; w = gtk_widget_get_next_sibling(w)) {
        int column = 0, row = 0, width = 0, height = 0;
        gtk_grid_query_child(state.wall_grid, w, &column, &row, &width, &height);
        EXPECT_EQ(width, 1);
        EXPECT_EQ(height, 1);
        out.push_back({w, column, row});
    }
    std::ranges::sort(out, [](const Tile& a, const Tile& b) {
        return std::pair(a.row, a.column) < std::pair(b.row, b.column);
    });
    return out;
}

// The camera name shown on a camera tile ("" for an empty tile).
std::string tile_name(const Tile& tile) {
    if (tile.empty()) return "";
    for (GtkWidget* label : descendants(tile.widget, GTK_TYPE_LABEL))
        if (gtk_widget_has_css_class(label, "osd")) return gtk_label_get_text(GTK_LABEL(label));
    return "?";
}

std::vector<std::string> tile_names(const AppState& state) {
    std::vector<std::string> out;
    for (const Tile& t : tiles(state)) out.push_back(tile_name(t));
    return out;
}

bool sensitive(GtkButton* button) { return gtk_widget_get_sensitive(GTK_WIDGET(button)); }
std::string page_label(const AppState& state) { return gtk_label_get_text(state.wall_page_label); }
bool pager_visible(const AppState& state) { return gtk_widget_get_visible(GTK_WIDGET(state.wall_pager)); }

void show_page(const AppState& state, const char* name) {
    adw_view_stack_set_visible_child_name(state.view_stack, name);
    pump(10ms);
}

std::vector<Camera> numbered_cameras(int count) {
    std::vector<Camera> cameras;
    for (int i = 1; i <= count; ++i)
        cameras.emplace_back("Cam " + std::to_string(i), "127.0.2." + std::to_string(i), 80, "", "");
    return cameras;
}

// Writes a value the way an older version or a hand edit would have left it, past the schema's range.
void store_raw_int(const char* key, int value) {
    std::string path = std::string("/ai/velbrook/Ostrivo/") + key;
    GSettingsBackend* backend = g_settings_backend_get_default();
    G_SETTINGS_BACKEND_GET_CLASS(backend)->write(backend, path.c_str(), g_variant_new_int32(value), nullptr);
    g_object_unref(backend);
}

class Wall : public testing::Test {
protected:
    void SetUp() override {
        gst_init(nullptr, nullptr);
        test::application();
        test::reset_settings();
    }
    void TearDown() override {
        state_.reset();
        test::destroy_all_windows();
        test::reset_settings();
    }

    AppState& open(const std::vector<Camera>& cameras = {}) {
        if (!cameras.empty()) data_.write_store(serialize_cameras(cameras));
        state_ = build_main_window(test::application());
        pump(10ms);
        return *state_;
    }

    test::TempDataHome data_;
    AppStatePtr state_;
};

// An empty store still shows one full page of placeholders, and no pager.
TEST_F(Wall, EmptyStoreShowsOnePageOfEmptyTiles) {
    AppState& state = open();
    EXPECT_TRUE(tiles(state).empty()) << "the wall plays only while shown";
    show_page(state, "wall");
    auto shown = tiles(state);
    ASSERT_EQ(shown.size(), 4u);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        EXPECT_TRUE(shown[i].empty());
        EXPECT_EQ(shown[i].column, static_cast<int>(i % 2));
        EXPECT_EQ(shown[i].row, static_cast<int>(i / 2));
        EXPECT_TRUE(gtk_widget_has_css_class(shown[i].widget, "card"));
        auto icons = descendants(shown[i].widget, GTK_TYPE_IMAGE);
        ASSERT_EQ(icons.size(), 1u);
        EXPECT_STREQ(gtk_image_get_icon_name(GTK_IMAGE(icons[0])), "camera-web-symbolic");
    }
    EXPECT_EQ(page_label(state), "1 / 1");
    EXPECT_FALSE(pager_visible(state));
    EXPECT_FALSE(sensitive(state.wall_prev));
    EXPECT_FALSE(sensitive(state.wall_next));
}

// Paging through five cameras on a 2 × 2 grid: the second page holds the fifth camera and three
// placeholders, the buttons follow the page, "next" past the end stays on the last page.
TEST_F(Wall, FiveCamerasPageThroughTwoPages) {
    test::LogCapture log("ostrivo::app");
    AppState& state = open(numbered_cameras(5));
    show_page(state, "wall");
    EXPECT_EQ(tile_names(state), (std::vector<std::string>{"Cam 1", "Cam 2", "Cam 3", "Cam 4"}));
    EXPECT_EQ(page_label(state), "1 / 2");
    EXPECT_TRUE(pager_visible(state));
    EXPECT_FALSE(sensitive(state.wall_prev));
    EXPECT_TRUE(sensitive(state.wall_next));
    // Without a resolved stream a tile says so instead of playing.
    EXPECT_NE(label_with_text(tiles(state)[0].widget, "Stream non risolto"), nullptr);

    g_signal_emit_by_name(state.wall_next, "clicked");
    EXPECT_EQ(state.wall_page, 1u);
    EXPECT_EQ(tile_names(state), (std::vector<std::string>{"Cam 5", "", "", ""}));
    EXPECT_EQ(page_label(state), "2 / 2");
    EXPECT_TRUE(sensitive(state.wall_prev));
    EXPECT_FALSE(sensitive(state.wall_next));
    EXPECT_EQ(log.count("wall_play_all: 0 players, page 2/2, 2×2 grid"), 1u) << log.text();

    g_signal_emit_by_name(state.wall_next, "clicked");
    EXPECT_EQ(state.wall_page, 1u) << "clamped to the last page";
    EXPECT_EQ(page_label(state), "2 / 2");

    g_signal_emit_by_name(state.wall_prev, "clicked");
    EXPECT_EQ(state.wall_page, 0u);
    EXPECT_EQ(tile_names(state)[0], "Cam 1");
    g_signal_emit_by_name(state.wall_prev, "clicked");
    EXPECT_EQ(state.wall_page, 0u);
}

// The log line gives rows before columns, which a 3-column, 1-row grid tells apart.
TEST_F(Wall, LogLineNamesRowsBeforeColumns) {
    test::LogCapture log("ostrivo::app");
    AppState& state = open(numbered_cameras(4));
    state.settings.set_int(settings_key::wall_columns, 3);
    state.settings.set_int(settings_key::wall_rows, 1);
    show_page(state, "wall");
    auto shown = tiles(state);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[2].column, 2);
    EXPECT_EQ(shown[2].row, 0);
    EXPECT_EQ(log.count("wall_play_all: 0 players, page 1/2, 1×3 grid"), 1u) << log.text();
}

// The page survives leaving the wall, but a page that no longer exists falls back to the last one at
// the next build; a playing wall is not touched by a store change.
TEST_F(Wall, RemovedCamerasShowTheLastPageAtTheNextBuild) {
    AppState& state = open(numbered_cameras(9));
    show_page(state, "wall");
    g_signal_emit_by_name(state.wall_next, "clicked");
    g_signal_emit_by_name(state.wall_next, "clicked");
    ASSERT_EQ(page_label(state), "3 / 3");

    show_page(state, "devices");
    EXPECT_TRUE(tiles(state).empty());
    show_page(state, "wall");
    EXPECT_EQ(page_label(state), "3 / 3") << "the page survives a page switch";

    state.store.cameras.resize(5);
    EXPECT_EQ(tile_names(state)[0], "Cam 9") << "a playing wall ignores store changes";
    show_page(state, "devices");
    show_page(state, "wall");
    EXPECT_EQ(page_label(state), "2 / 2");
    EXPECT_EQ(state.wall_page, 1u);
    EXPECT_EQ(tile_names(state), (std::vector<std::string>{"Cam 5", "", "", ""}));
}

// A new grid size starts again from the first page: at once while the wall is shown, at the next
// build while it is not.
TEST_F(Wall, LayoutChangeGoesBackToTheFirstPage) {
    AppState& state = open(numbered_cameras(7));
    show_page(state, "wall");
    g_signal_emit_by_name(state.wall_next, "clicked");
    ASSERT_EQ(state.wall_page, 1u);

    state.settings.set_int(settings_key::wall_columns, 3);
    wall_layout_changed(state_);
    EXPECT_EQ(state.wall_page, 0u);
    EXPECT_EQ(tiles(state).size(), 6u);
    EXPECT_EQ(page_label(state), "1 / 2");

    g_signal_emit_by_name(state.wall_next, "clicked");
    show_page(state, "devices");
    state.settings.set_int(settings_key::wall_rows, 3);
    wall_layout_changed(state_);
    EXPECT_EQ(state.wall_page, 0u);
    EXPECT_TRUE(tiles(state).empty()) << "a hidden wall is not rebuilt";
    show_page(state, "wall");
    EXPECT_EQ(tiles(state).size(), 9u);
    EXPECT_EQ(page_label(state), "1 / 1");
}

// Stored sizes of 0 or less, and missing settings, mean a 2 × 2 grid.
TEST_F(Wall, UnsetGridSidesGiveTwo) {
    store_raw_int(settings_key::wall_rows, 0);
    store_raw_int(settings_key::wall_columns, -3);
    AppState& state = open(numbered_cameras(1));
    show_page(state, "wall");
    EXPECT_EQ(tiles(state).size(), 4u);

    state.settings = Settings();
    wall_layout_changed(state_);
    EXPECT_EQ(tiles(state).size(), 4u);
}

bool has_frame(GdkPaintable* p) { return gdk_paintable_get_intrinsic_width(p) > 0; }

// A tile's full-screen button, or null while its player has not started.
GtkWidget* fullscreen_button_of(GtkWidget* tile) {
    for (GtkWidget* b : descendants(tile, GTK_TYPE_BUTTON))
        if (g_strcmp0(gtk_button_get_icon_name(GTK_BUTTON(b)), "view-fullscreen-symbolic") == 0) return b;
    return nullptr;
}

// Camera tiles really play their stored stream (with the camera's credentials put into the address),
// a tile opens full screen with its own picture, and leaving the wall releases every player.
TEST_F(Wall, TilesPlayAndLeavingTheWallReleasesEveryPlayer) {
    test::RtspServer server(test::RtspServerOptions{.width = 160, .height = 120, .fps = 10});
    auto cameras = numbered_cameras(4);
    cameras[0].rtsp_uri = server.url(test::rtsp_mount::h264);
    cameras[1].rtsp_uri = server.url(test::rtsp_mount::auth);
    cameras[1].username = server.options().user;
    cameras[1].password = server.options().password;
    cameras[2].rtsp_uri = server.url(test::rtsp_mount::mjpeg);
    AppState& state = open(cameras);
    show_page(state, "wall");

    // The tiles show at once and their players follow.
    ASSERT_TRUE(wait_until([&] { return state.wall_players.size() == 3u; }, 15s)) << state.wall_players.size();
    std::vector<GdkPaintable*> paintables;
    for (const Tile& t : tiles(state)) {
        auto pictures = descendants(t.widget, GTK_TYPE_PICTURE);
        if (pictures.empty()) continue;
        if (GdkPaintable* p = gtk_picture_get_paintable(GTK_PICTURE(pictures[0]))) paintables.push_back(p);
    }
    ASSERT_EQ(paintables.size(), 3u);
    // Each paintable belongs to its player's display sink: once every one is gone, so is every
    // display pipeline.
    std::vector<WeakRef<GdkPaintable>> released(paintables.begin(), paintables.end());
    EXPECT_TRUE(wait_until([&] { return std::ranges::all_of(paintables, has_frame); }, 15s))
        << "tiles with a frame: " << has_frame(paintables[0]) << has_frame(paintables[1]) << has_frame(paintables[2]);
    EXPECT_NE(label_with_text(tiles(state)[3].widget, "Stream non risolto"), nullptr);

    // The first tile's full-screen button shows that tile's picture.
    GtkWidget* button = fullscreen_button_of(tiles(state)[0].widget);
    ASSERT_NE(button, nullptr);
    g_signal_emit_by_name(button, "clicked");
    pump(10ms);
    auto windows = test::dialogs_of(test::main_window(state), GTK_TYPE_WINDOW);
    ASSERT_EQ(windows.size(), 1u);
    auto full = descendants(GTK_WIDGET(windows[0]), GTK_TYPE_PICTURE);
    ASSERT_EQ(full.size(), 1u);
    EXPECT_EQ(gtk_picture_get_paintable(GTK_PICTURE(full[0])), paintables[0]);
    gtk_window_destroy(windows[0]);

    show_page(state, "devices");
    EXPECT_TRUE(state.wall_players.empty());
    EXPECT_TRUE(tiles(state).empty());
    EXPECT_TRUE(wait_until([&] { return std::ranges::none_of(released, [](auto& w) { return bool(w.lock()); }); }, 5s))
        << "a display pipeline outlived its tile";
}

// The wall is silent and pays nothing for sound: tiles of cameras that send audio take the video
// stream only (one tee each, no feed to a sound output, no audio decoded).
TEST_F(Wall, TilesTakeNoAudio) {
    test::start_element_census();
    // Out of process: the server's own pipelines hold tees and app sinks too.
    test::RtspServerProcess server({"--mounts", "h264-pcmu,h264-aac", "--size", "160x120", "--fps", "10"});
    auto cameras = numbered_cameras(2);
    cameras[0].rtsp_uri = server.url(test::rtsp_mount::h264_pcmu);
    cameras[1].rtsp_uri = server.url(test::rtsp_mount::h264_aac);
    AppState& state = open(cameras);
    const int tees_before = test::live_instances("GstTee");
    show_page(state, "wall");
    ASSERT_TRUE(wait_until([&] { return state.wall_players.size() == 2u; }, 15s)) << state.wall_players.size();
    std::vector<GdkPaintable*> paintables;
    for (const Tile& t : tiles(state))
        for (GtkWidget* picture : descendants(t.widget, GTK_TYPE_PICTURE))
            if (GdkPaintable* p = gtk_picture_get_paintable(GTK_PICTURE(picture))) paintables.push_back(p);
    ASSERT_EQ(paintables.size(), 2u);
    ASSERT_TRUE(wait_until([&] { return std::ranges::all_of(paintables, has_frame); }, 15s));
    pump(500ms);
    EXPECT_EQ(test::live_instances("GstTee") - tees_before, 2);
    EXPECT_EQ(test::live_instances("GstAppSink"), 2) << "each tile's display sink, and no feed to a sound output";
    EXPECT_EQ(test::live_instances("GstMuLawDec"), 0);
    EXPECT_EQ(test::live_instances("GstVolume"), 0);
}

// A camera that drops off and comes back: its tile names it and counts down to the next attempt,
// then shows the picture again by itself, and so does the tile's full-screen window.
TEST_F(Wall, TileRecoversWhenTheCameraReturns) {
    const test::RtspServerOptions base{.width = 160, .height = 120, .fps = 10};
    auto server = std::make_unique<test::RtspServer>(base);
    const std::uint16_t port = server->port();
    auto cameras = numbered_cameras(1);
    cameras[0].rtsp_uri = server->url(test::rtsp_mount::h264);
    AppState& state = open(cameras);
    show_page(state, "wall");
    ASSERT_TRUE(wait_until([&] { return state.wall_players.size() == 1u; }, 15s));
    GtkWidget* tile = tiles(state)[0].widget;
    auto pictures = descendants(tile, GTK_TYPE_PICTURE);
    ASSERT_EQ(pictures.size(), 1u);
    GdkPaintable* paintable = gtk_picture_get_paintable(GTK_PICTURE(pictures[0]));
    ASSERT_TRUE(wait_until([&] { return has_frame(paintable); }, 15s));
    GtkWidget* full_button = fullscreen_button_of(tile);
    ASSERT_NE(full_button, nullptr);
    g_signal_emit_by_name(full_button, "clicked");
    pump(10ms);
    auto windows = test::dialogs_of(test::main_window(state), GTK_TYPE_WINDOW);
    ASSERT_EQ(windows.size(), 1u);

    auto notice = [&]() -> std::string {
        for (GtkWidget* label : descendants(tile, GTK_TYPE_LABEL))
            if (gtk_widget_is_visible(label) && g_str_has_prefix(gtk_label_get_text(GTK_LABEL(label)), "Connessione persa"))
                return gtk_label_get_text(GTK_LABEL(label));
        return "";
    };
    server.reset();
    ASSERT_TRUE(wait_until([&] { return notice().starts_with("Connessione persa — nuovo tentativo tra "); }, 20s))
        << "notice: \"" << notice() << "\"";
    std::vector<std::string> visible_names;
    for (GtkWidget* label : descendants(tile, GTK_TYPE_LABEL))
        if (gtk_widget_is_visible(label) && std::string(gtk_label_get_text(GTK_LABEL(label))) == "Cam 1")
            visible_names.push_back("Cam 1");
    EXPECT_GE(visible_names.size(), 2u) << "the notice names the camera too";

    auto full_notice = [&]() -> bool {
        for (GtkWidget* label : descendants(GTK_WIDGET(windows[0]), GTK_TYPE_LABEL))
            if (std::string(gtk_label_get_text(GTK_LABEL(label))) == "Riconnessione…") return gtk_widget_is_visible(label);
        return false;
    };
    EXPECT_TRUE(wait_until(full_notice, 5s)) << "the full-screen window says that the stream is away";

    test::RtspServerOptions again = base;
    again.port = port;
    server = std::make_unique<test::RtspServer>(again);
    EXPECT_TRUE(wait_until([&] { return notice().empty(); }, 30s)) << "notice: \"" << notice() << "\"";
    int frames = 0;
    gulong id = g_signal_connect(paintable, "invalidate-contents",
                                 G_CALLBACK(+[](GdkPaintable*, int* n) { ++*n; }), &frames);
    EXPECT_TRUE(wait_until([&] { return frames > 0; }, 10s)) << "no new frame on the tile";
    g_signal_handler_disconnect(paintable, id);
    auto full = descendants(GTK_WIDGET(windows[0]), GTK_TYPE_PICTURE);
    ASSERT_EQ(full.size(), 1u);
    EXPECT_EQ(gtk_picture_get_paintable(GTK_PICTURE(full[0])), paintable) << "full screen shows the healed stream";
    EXPECT_TRUE(wait_until([&] { return !full_notice(); }, 5s));
    gtk_window_destroy(windows[0]);
}

// A camera with a small profile shows it on the wall, asked once a session; full screen plays the
// stored main stream with a player of its own, which goes with the window.
TEST_F(Wall, TilesPlayTheSmallestProfileAndFullScreenTheMainStream) {
    test::RtspServer main_server(test::RtspServerOptions{.width = 320, .height = 240, .fps = 10});
    test::RtspServer sub_server(test::RtspServerOptions{.width = 160, .height = 120, .fps = 10});
    test::CameraScenario scenario;
    // Each profile's address is the base followed by its path: here, two servers.
    scenario.rtsp_base = "rtsp://127.0.0.1";
    scenario.profiles = {
        test::SimProfile{"P1", "Main", "H264", "320", "240", "10", "1024", std::format(":{}/h264", main_server.port())},
        test::SimProfile{"P2", "Sub", "H264", "160", "120", "10", "256", std::format(":{}/h264", sub_server.port())}};
    test::CameraSimulator camera(scenario);
    Camera stored("Ingresso", "127.0.0.1", camera.port(), "admin", "secret");
    stored.rtsp_uri = main_server.url(test::rtsp_mount::h264);
    AppState& state = open({stored});
    show_page(state, "wall");

    auto tile_paintable = [&]() -> GdkPaintable* {
        auto pictures = descendants(tiles(state)[0].widget, GTK_TYPE_PICTURE);
        return pictures.empty() ? nullptr : gtk_picture_get_paintable(GTK_PICTURE(pictures[0]));
    };
    ASSERT_TRUE(wait_until([&] { return tile_paintable() && has_frame(tile_paintable()); }, 15s));
    EXPECT_EQ(gdk_paintable_get_intrinsic_width(tile_paintable()), 160) << "the tile plays the sub-stream";
    EXPECT_EQ(camera.count("GetProfiles"), 1u);
    EXPECT_EQ(camera.count("GetStreamUri"), 1u);

    GtkWidget* button = fullscreen_button_of(tiles(state)[0].widget);
    ASSERT_NE(button, nullptr);
    g_signal_emit_by_name(button, "clicked");
    auto windows = test::dialogs_of(test::main_window(state), GTK_TYPE_WINDOW);
    ASSERT_EQ(windows.size(), 1u);
    auto full = descendants(GTK_WIDGET(windows[0]), GTK_TYPE_PICTURE);
    ASSERT_EQ(full.size(), 1u);
    WeakRef<GdkPaintable> full_paintable(gtk_picture_get_paintable(GTK_PICTURE(full[0])));
    EXPECT_TRUE(wait_until([&] { auto p = full_paintable.lock(); return p && has_frame(p.get()); }, 15s));
    EXPECT_EQ(gdk_paintable_get_intrinsic_width(full_paintable.lock().get()), 320) << "full screen plays the main stream";
    gtk_window_destroy(windows[0]);
    EXPECT_TRUE(wait_until([&] { return !full_paintable.lock(); }, 5s)) << "the full-screen player outlived its window";

    // Back on the wall later: the camera is not asked again.
    show_page(state, "devices");
    show_page(state, "wall");
    ASSERT_TRUE(wait_until([&] { return tile_paintable() && has_frame(tile_paintable()); }, 15s));
    EXPECT_EQ(gdk_paintable_get_intrinsic_width(tile_paintable()), 160);
    EXPECT_EQ(camera.count("GetProfiles"), 1u);
}

// A camera that refuses the login is asked once: not again when the wall is shown again (a tab
// toggled back and forth while the first ask is still under way shares it), not every minute, only
// after its credentials change; opening its page is the user asking again.
TEST_F(Wall, RefusedCamerasAreNotAskedAgain) {
    test::CameraScenario slow;
    slow.delay = 300ms; // the ask is still under way when the wall is shown again
    std::vector<std::unique_ptr<test::CameraSimulator>> sims;
    std::vector<Camera> cameras;
    for (int i = 0; i < 3; ++i) {
        sims.push_back(std::make_unique<test::CameraSimulator>(slow));
        Camera c("Cam " + std::to_string(i + 1), "127.0.0.1", sims.back()->port(), "admin", "wrong");
        c.rtsp_uri = "rtsp://127.0.0.1:1/stream1";
        cameras.push_back(c);
    }
    AppState& state = open(cameras);
    show_page(state, "wall");
    show_page(state, "devices");
    show_page(state, "wall");
    for (const auto& sim : sims) ASSERT_TRUE(wait_until([&] { return sim->refused_logins() >= 1; }, 10s));
    pump(700ms);
    for (int round = 0; round < 3; ++round) {
        show_page(state, "devices");
        show_page(state, "wall");
    }
    pump(700ms);
    for (const auto& sim : sims) {
        EXPECT_EQ(sim->refused_logins(), 1u);
        EXPECT_EQ(sim->count("GetServices"), 1u) << "the ask was repeated";
    }

    // Opening the first camera's page asks again, once.
    open_camera_detail(state_, state.store.cameras[0].id, false);
    ASSERT_TRUE(wait_until([&] { return sims[0]->refused_logins() == 2; }, 10s));
    pump(700ms);
    EXPECT_EQ(sims[0]->refused_logins(), 2u);

    // New credentials are tried.
    Camera* edited = state.store.find(state.store.cameras[1].id);
    ASSERT_NE(edited, nullptr);
    edited->password = "secret";
    show_page(state, "devices");
    show_page(state, "wall");
    ASSERT_TRUE(wait_until([&] { return sims[1]->count("GetStreamUri") >= 1; }, 10s));
    EXPECT_EQ(sims[1]->refused_logins(), 1u);
    EXPECT_EQ(sims[2]->refused_logins(), 1u);
}

// A player that cannot be built marks its tile instead of failing the page.
TEST_F(Wall, UnplayableStreamShowsErrorTile) {
    // Without the display sink no player can be built (this process only).
    GstRegistry* registry = gst_registry_get();
    if (GstPluginFeature* sink = gst_registry_lookup_feature(registry, "appsink")) {
        gst_registry_remove_feature(registry, sink);
        gst_object_unref(sink);
    }
    auto cameras = numbered_cameras(2);
    cameras[0].rtsp_uri = "rtsp://127.0.0.1:1/stream";
    cameras[1].rtsp_uri = "";
    AppState& state = open(cameras);
    show_page(state, "wall");
    auto shown = tiles(state);
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_TRUE(wait_until([&] { return label_with_text(shown[0].widget, "Errore stream") != nullptr; }, 15s));
    EXPECT_NE(label_with_text(shown[1].widget, "Stream non risolto"), nullptr) << "an empty address is unresolved";
    EXPECT_TRUE(state.wall_players.empty());
}

GtkWidget* motion_badge(const Tile& tile) {
    for (GtkWidget* label : descendants(tile.widget, GTK_TYPE_LABEL))
        if (g_strcmp0(gtk_widget_get_name(label), event_part::tile_badge) == 0) return label;
    return nullptr;
}

// A camera's motion shows as a "Movimento" badge on its tile while it lasts, also on a tile built
// while the motion goes on, and only on that camera's tile.
TEST_F(Wall, MotionShowsABadgeOnTheTile) {
    test::CameraSimulator moving, still;
    test::set_camera_events(true);
    AppState& state = open({Camera("Ingresso", "127.0.0.1", moving.port(), "admin", "secret"),
                            Camera("Cortile", "127.0.0.1", still.port(), "admin", "secret")});
    state.events->send_notice = nullptr;
    show_page(state, "wall");
    ASSERT_TRUE(wait_until([&] { return moving.pulls_waiting() == 1 && still.pulls_waiting() == 1; }, 10s));
    GtkWidget* badge = motion_badge(tiles(state)[0]);
    ASSERT_NE(badge, nullptr);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(badge)), "Movimento");
    EXPECT_TRUE(gtk_widget_has_css_class(badge, "motion-badge"));
    EXPECT_FALSE(gtk_widget_get_visible(badge));

    moving.set_motion(true);
    EXPECT_TRUE(wait_until([&] { return gtk_widget_get_visible(badge); }, 10s)) << "no badge while motion is active";
    EXPECT_FALSE(gtk_widget_get_visible(motion_badge(tiles(state)[1])));

    show_page(state, "devices");
    show_page(state, "wall");
    badge = motion_badge(tiles(state)[0]);
    ASSERT_NE(badge, nullptr);
    EXPECT_TRUE(gtk_widget_get_visible(badge)) << "a rebuilt tile must show the motion that goes on";

    moving.set_motion(false);
    EXPECT_TRUE(wait_until([&] { return !gtk_widget_get_visible(badge); }, 10s)) << "the badge stays after the motion";
}

} // namespace
} // namespace ostrivo::app
