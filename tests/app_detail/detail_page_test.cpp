// The camera detail page on a real window: metadata from the camera simulator, stream resolution,
// playback of the RTSP test server, recording and snapshots.

#include "app/camera_list.h"
#include "app/detail_page.h"
#include "app/detail_page_parts.h"
#include "detail_harness.h"
#include "media/player.h"
#include "settings.h"
#include "support/camera_sim.h"
#include "support/rtsp_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <format>
#include <memory>
#include <fstream>
#include <regex>

namespace ostrivo::test {
namespace {

namespace part = app::detail_part;

// An action row without a subtitle gives an empty string instead of null.
std::string subtitle_of(GtkWidget* row) {
    const char* text = adw_action_row_get_subtitle(ADW_ACTION_ROW(row));
    return text ? text : "";
}

// Title → subtitle of every action row below `root`, in tree order.
std::vector<std::pair<std::string, std::string>> rows_of(GtkWidget* root) {
    std::vector<std::pair<std::string, std::string>> rows;
    // find_all also reaches rows nested inside groups, in pre-order. Duplicate titles keep their
    // tree order, and row_value takes the first of them.
    for (GtkWidget* row : find_all(root, ADW_TYPE_ACTION_ROW))
        rows.emplace_back(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row)), subtitle_of(row));
    return rows;
}

// The placeholder names the title, so a missing row shows up clearly in the assertion message
// instead of matching an empty subtitle.
std::string row_value(GtkWidget* root, std::string_view title) {
    for (auto& [t, v] : rows_of(root))
        if (t == title) return v;
    return "<no row " + std::string(title) + ">";
}

// Only direct children of the box are looked at, so groups nested deeper are not listed.
std::vector<std::string> group_titles(GtkWidget* box) {
    std::vector<std::string> titles;
    for (GtkWidget* child = gtk_widget_get_first_child(box); child; child = gtk_widget_get_next_sibling(child))
        if (ADW_IS_PREFERENCES_GROUP(child)) titles.emplace_back(adw_preferences_group_get_title(ADW_PREFERENCES_GROUP(child)));
    return titles;
}

// The time shown next to the record button; empty when nothing is shown.
std::string recording_time(const DetailWindow& window) {
    // The last label in the badge, in tree order, is taken as the time; a badge with no label
    // counts as nothing shown.
    GtkWidget* badge = find_named(window.page(), app::detail_part::recording_time);
    if (!badge) return "";
    auto labels = find_all(badge, GTK_TYPE_LABEL);
    return labels.empty() ? "" : gtk_label_get_text(GTK_LABEL(labels.back()));
}

// Before the camera answers, the box holds only the placeholder group "Metadati". Any other set of
// titles counts as loaded, including no groups at all, as when a banner replaces them.
bool metadata_loaded(GtkWidget* metadata_box) { return group_titles(metadata_box) != std::vector<std::string>{"Metadati"}; }

class DetailPageTest : public ::testing::Test {
protected:
    // Points every simulated profile's stream at this fixture's RTSP server; all other fields keep
    // CameraScenario's defaults.
    CameraScenario base_scenario() const {
        CameraScenario scenario;
        scenario.rtsp_base = std::format("rtsp://127.0.0.1:{}", rtsp.port());
        return scenario;
    }

    // std::nullopt leaves the camera without a stored stream address, which keeps Play insensitive
    // until an address is resolved or comes from the metadata.
    Camera camera_for(const CameraSimulator& sim, std::string name, std::optional<std::string> rtsp_uri) const {
        Camera camera(std::move(name), "127.0.0.1", sim.port(), "admin", "secret");
        camera.rtsp_uri = std::move(rtsp_uri);
        return camera;
    }

    std::string stream(std::string_view mount) const { return rtsp.url(mount); }

    // The label is looked up once, before waiting. The tests pass an empty text to wait for a
    // playing stream, since the label is empty once playback runs.
    bool wait_status(DetailWindow& window, const std::string& text, std::chrono::milliseconds timeout = 20s) {
        GtkWidget* label = window.part(part::status_label);
        return wait_until([&] { return label_text(label) == text; }, timeout);
    }

    // Play, then Record: `path` is the file the "Registrazione avviata → …" toast names.
    void play_and_record(DetailWindow& window, std::filesystem::path& path) {
        // The signal is emitted directly, so the handlers run inside this call.
        g_signal_emit_by_name(window.part(part::play), "clicked");
        ASSERT_TRUE(wait_status(window, ""));
        g_signal_emit_by_name(window.part(part::record), "clicked");
        std::string started = window.wait_toast("Registrazione avviata → ");
        ASSERT_FALSE(started.empty());
        // The path is whatever follows the fixed prefix in the toast text, so any change to that
        // wording breaks every recording test that uses this helper.
        path = started.substr(std::string("Registrazione avviata → ").size());
    }

    // The fixture's server starts before the test body and is destroyed after it, so it outlives
    // the DetailWindow the body creates.
    RtspServer rtsp;
};

// The metadata groups come from the camera; several profiles offer the selector, and the chosen
// profile's address, with the camera's credentials put in, is what the next Play opens.
TEST_F(DetailPageTest, MetadataFillsTheGroupsAndTheChosenProfileIsPlayed) {
    // Three profiles: the first and third point at a missing mount, and only the second at the
    // mount that needs credentials. Play can therefore succeed only when the second is selected
    // and the page adds admin/secret to it.
    CameraScenario scenario = base_scenario();
    // Whitespace only; the page is expected to show it as "—", as checked below.
    scenario.serial_number = "   ";
    scenario.profiles[0].stream_path = "/missing";
    scenario.profiles[1].stream_path = std::string(rtsp_mount::auth); // needs admin/secret
    // With an empty name, the selector falls back to the token, "Profile_2".
    scenario.profiles[1].name = "";
    SimProfile third = scenario.profiles[1];
    third.token = "Profile_3";
    third.name = "Terzo";
    third.stream_path = "/missing";
    scenario.profiles.push_back(third);
    CameraSimulator sim(scenario);

    // The stored address also points at a missing mount, so a successful Play proves that the
    // selected profile's address was used.
    Camera camera = camera_for(sim, "Ingresso", stream("/missing"));
    DetailWindow window({camera});
    GtkWidget* page = window.open(camera.id);
    ASSERT_NE(page, nullptr);
    GtkWidget* metadata = window.part(part::metadata_box);
    // Right after opening, only the placeholder group is there and the selector is hidden.
    EXPECT_EQ(group_titles(metadata), std::vector<std::string>{"Metadati"});
    GtkWidget* profiles = window.part(part::profiles);
    EXPECT_FALSE(gtk_widget_get_visible(profiles));

    ASSERT_TRUE(wait_until([&] { return metadata_loaded(metadata); })) << "metadata never arrived";
    EXPECT_EQ(group_titles(metadata),
              (std::vector<std::string>{"Dispositivo", "Rete", "Stream / Encoder", "Servizi ONVIF"}));
    EXPECT_EQ(row_value(metadata, "Produttore"), "Velbrook");
    EXPECT_EQ(row_value(metadata, "Numero di serie"), "—");
    EXPECT_EQ(row_value(metadata, "Nome"), "Front Door");
    EXPECT_EQ(row_value(metadata, "Posizione"), "Ingresso principale");
    EXPECT_EQ(row_value(metadata, "MAC"), "00:11:22:33:44:55");
    EXPECT_EQ(row_value(metadata, "MainStream"), "H264 · 1920×1080 · 25 fps · 4096 kbps");
    EXPECT_EQ(row_value(metadata, "Media"), sim.media_url());

    EXPECT_TRUE(gtk_widget_get_visible(profiles));
    EXPECT_EQ(dropdown_strings(profiles), (std::vector<std::string>{"MainStream", "Profile_2", "Terzo"}));

    // Index 1 is the second profile, the only one whose mount plays, and only with credentials.
    gtk_drop_down_set_selected(GTK_DROP_DOWN(profiles), 1);
    g_signal_emit_by_name(window.part(part::play), "clicked");
    // The status changes inside the click handler, before the player reports anything.
    EXPECT_EQ(label_text(window.part(part::status_label)), "Connessione…");
    EXPECT_TRUE(wait_status(window, "")) << "status: " << label_text(window.part(part::status_label));
}

// One profile: no selector, but its address is taken for Play.
TEST_F(DetailPageTest, SingleProfileKeepsTheSelectorHidden) {
    CameraScenario scenario = base_scenario();
    // Trimmed to a single profile whose mount plays without credentials.
    scenario.profiles.resize(1);
    scenario.profiles[0].stream_path = std::string(rtsp_mount::h264);
    CameraSimulator sim(scenario);
    Camera camera = camera_for(sim, "Cortile", std::nullopt);
    DetailWindow window({camera});
    window.open(camera.id);
    GtkWidget* metadata = window.part(part::metadata_box);
    ASSERT_TRUE(wait_until([&] { return metadata_loaded(metadata); }));
    GtkWidget* profiles = window.part(part::profiles);
    EXPECT_FALSE(gtk_widget_get_visible(profiles));
    // The hidden selector still holds the one profile, so Play has an address to open.
    EXPECT_EQ(dropdown_strings(profiles), std::vector<std::string>{"MainStream"});
    // Play stays insensitive without a stored address, but the metadata's address is ready for it.
    EXPECT_FALSE(gtk_widget_get_sensitive(window.part(part::play)));
    // The clicked signal is emitted even though the button is insensitive, so the handler runs and
    // takes the metadata's address.
    g_signal_emit_by_name(window.part(part::play), "clicked");
    EXPECT_TRUE(wait_status(window, ""));
}

// A successful resolution is stored without credentials, enables Play (and only Play), and the
// resolved address is what Play opens, even when the metadata pointed elsewhere.
TEST_F(DetailPageTest, ResolveStoresTheAddressAndPlayUsesIt) {
    CameraScenario scenario = base_scenario();
    // At first the metadata's profile points at a missing mount, so Play with that address would
    // fail.
    scenario.profiles[0].stream_path = "/missing";
    CameraSimulator sim(scenario);
    Camera camera = camera_for(sim, "Ingresso", std::nullopt);
    DetailWindow window({camera});
    window.open(camera.id);
    EXPECT_FALSE(gtk_widget_get_sensitive(window.part(part::play)));
    EXPECT_FALSE(gtk_widget_get_sensitive(window.part(part::record)));
    EXPECT_FALSE(gtk_widget_get_sensitive(window.part(part::snapshot)));
    EXPECT_EQ(subtitle_of(window.part(part::stream_row)), "— non risolto —");
    GtkWidget* metadata = window.part(part::metadata_box);
    ASSERT_TRUE(wait_until([&] { return metadata_loaded(metadata); }));

    // The camera now hands out a working address for its first profile.
    scenario.profiles[0].stream_path = std::string(rtsp_mount::auth);
    // Changed only after the metadata loaded, so only the Resolve request sees the working path.
    sim.set_scenario(scenario);
    GtkWidget* resolve = window.part(part::resolve);
    g_signal_emit_by_name(resolve, "clicked");
    // While the request runs, the button is disabled and relabelled; both come back once the
    // result toast appears.
    EXPECT_FALSE(gtk_widget_get_sensitive(resolve));
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(resolve)), "Risoluzione…");

    EXPECT_EQ(window.wait_toast("Stream risolto"), "Stream risolto (profilo MainStream)");
    EXPECT_TRUE(gtk_widget_get_sensitive(resolve));
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(resolve)), "Risolvi stream");
    // Expected without user or password: the stored and shown address is exactly what the camera
    // handed out.
    std::string resolved = std::format("rtsp://127.0.0.1:{}{}", rtsp.port(), rtsp_mount::auth);
    EXPECT_EQ(subtitle_of(window.part(part::stream_row)), resolved);
    auto stored = window.stored_cameras();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].rtsp_uri, resolved);
    std::ifstream file(window.store_file());
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Searching for "secret@" catches a password embedded in a URI's user-info part.
    EXPECT_EQ(text.find("secret@"), std::string::npos) << "credentials must not reach the store file";

    EXPECT_TRUE(gtk_widget_get_sensitive(window.part(part::play)));
    // Record and Snapshot stay insensitive even with an address, until playback runs.
    EXPECT_FALSE(gtk_widget_get_sensitive(window.part(part::record)));
    EXPECT_FALSE(gtk_widget_get_sensitive(window.part(part::snapshot)));
    g_signal_emit_by_name(window.part(part::play), "clicked");
    EXPECT_TRUE(wait_status(window, "")) << "status: " << label_text(window.part(part::status_label));
}

// A failed resolution says why, and gives the button back.
TEST_F(DetailPageTest, ResolveFailureIsToasted) {
    CameraScenario scenario = base_scenario();
    // The camera refuses GetProfiles with a 401 and an empty body, which is what the resolution
    // runs into.
    scenario.overrides["GetProfiles"] = SimReply{.status = 401, .body = ""};
    CameraSimulator sim(scenario);
    Camera camera = camera_for(sim, "Ingresso", std::nullopt);
    DetailWindow window({camera});
    window.open(camera.id);
    g_signal_emit_by_name(window.part(part::resolve), "clicked");
    std::string toast = window.wait_toast("Risoluzione fallita: ");
    // The toast carries the underlying error text after the fixed prefix.
    EXPECT_EQ(toast, "Risoluzione fallita: unauthorized (401) — check the camera username/password");
    EXPECT_TRUE(gtk_widget_get_sensitive(window.part(part::resolve)));
    EXPECT_FALSE(gtk_widget_get_sensitive(window.part(part::play)));
    // Nothing was stored: the camera on disk still has no address.
    EXPECT_TRUE(window.stored_cameras().at(0).rtsp_uri == std::nullopt);
}

// A store that cannot be saved after a resolution is reported, and the page still takes the stream.
TEST_F(DetailPageTest, ResolveReportsAStoreThatCannotBeSaved) {
    CameraSimulator sim(base_scenario());
    Camera camera = camera_for(sim, "Ingresso", std::nullopt);
    DetailWindow window({camera});
    window.open(camera.id);
    // A plain file where the data folder should be: saving cannot create it.
    std::filesystem::path data_dir = window.store_file().parent_path();
    // The data folder's path now holds a plain file, which turns the store's next save into a
    // failure.
    std::filesystem::remove_all(data_dir);
    std::ofstream(data_dir) << "not a folder";

    g_signal_emit_by_name(window.part(part::resolve), "clicked");
    std::string warning = window.wait_toast("Impossibile salvare l'elenco camere: ");
    // Both toasts are found by prefix anywhere in the history, so the order of warning and success
    // is not asserted.
    EXPECT_EQ(warning, "Impossibile salvare l'elenco camere: creating data dir " + data_dir.string());
    EXPECT_EQ(window.wait_toast("Stream risolto"), "Stream risolto (profilo MainStream)");
    // Read from the in-memory store, since the file on disk could not be written.
    EXPECT_TRUE(window.state()->store.find(camera.id)->rtsp_uri.has_value()) << "the record keeps the address in memory";
    EXPECT_TRUE(gtk_widget_get_sensitive(window.part(part::play)));
}

// A resolution that finishes after another camera was opened still reaches the store and the user,
// but not the new page; the old page is gone by then.
TEST_F(DetailPageTest, LateResolutionUpdatesTheStoreButNotTheNewPage) {
    CameraScenario scenario = base_scenario();
    CameraSimulator sim(scenario);
    Camera first = camera_for(sim, "Ingresso", std::nullopt);
    Camera second = camera_for(sim, "Cortile", std::nullopt);
    DetailWindow window({first, second});
    window.open(first.id);
    // A weak reference lets the test see when the first page is finalised without keeping it
    // alive.
    WeakRef<GtkWidget> first_page(window.page());

    CameraScenario slow = scenario;
    // Every reply now takes 1.5 s, so the resolution is still in flight when the second camera is
    // opened.
    slow.delay = 1500ms;
    sim.set_scenario(slow);
    g_signal_emit_by_name(window.part(part::resolve), "clicked");
    window.open(second.id);
    // The replaced page must be finalised while its request is still pending, so that request must
    // not hold the page alive.
    EXPECT_TRUE(wait_until([&] { return !first_page.lock(); }, 5s)) << "the replaced page was not finalised";

    // 30 s covers the slowed replies of the whole resolution.
    EXPECT_EQ(window.wait_toast("Stream risolto", 30s), "Stream risolto (profilo MainStream)");
    auto stored = window.stored_cameras();
    ASSERT_EQ(stored.size(), 2u);
    // Index 0 is the first camera, the one that was resolved; the second stays without an address.
    EXPECT_TRUE(stored[0].rtsp_uri.has_value());
    EXPECT_FALSE(stored[1].rtsp_uri.has_value());
    // The open page belongs to the second camera and keeps its unresolved look, with Play off and
    // the Resolve button idle.
    EXPECT_EQ(subtitle_of(window.part(part::stream_row)), "— non risolto —");
    EXPECT_FALSE(gtk_widget_get_sensitive(window.part(part::play)));
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(window.part(part::resolve))), "Risolvi stream");
}

// The status label follows the player: connecting, playing, stopped; a stream that fails says why.
TEST_F(DetailPageTest, PlayAndStopFollowThePlayer) {
    CameraSimulator sim(base_scenario());
    Camera good = camera_for(sim, "Ingresso", stream(rtsp_mount::h264));
    Camera bad = camera_for(sim, "Cortile", stream("/missing"));
    DetailWindow window({good, bad});
    window.open(good.id);
    GtkWidget* status = window.part(part::status_label);
    GtkWidget* play = window.part(part::play);
    GtkWidget* stop = window.part(part::stop);
    // The page's texts before any click.
    EXPECT_EQ(label_text(status), "Non in riproduzione");
    EXPECT_FALSE(gtk_widget_get_sensitive(stop));

    g_signal_emit_by_name(play, "clicked");
    // Set during the click, before the player reports anything; Play turns off and Stop on at the
    // same moment.
    EXPECT_EQ(label_text(status), "Connessione…");
    EXPECT_FALSE(gtk_widget_get_sensitive(play));
    EXPECT_TRUE(gtk_widget_get_sensitive(stop));
    ASSERT_TRUE(wait_status(window, "")) << "status: " << label_text(status);
    // While playing, the state owns the page's player and the picture shows its paintable; Stop
    // drops both within the click.
    EXPECT_NE(window.state()->detail_player, nullptr);
    EXPECT_NE(gtk_picture_get_paintable(GTK_PICTURE(window.part(part::picture))), nullptr);

    g_signal_emit_by_name(stop, "clicked");
    EXPECT_EQ(label_text(status), "Fermato");
    EXPECT_TRUE(gtk_widget_get_sensitive(play));
    EXPECT_FALSE(gtk_widget_get_sensitive(stop));
    EXPECT_EQ(window.state()->detail_player, nullptr);
    EXPECT_EQ(gtk_picture_get_paintable(GTK_PICTURE(window.part(part::picture))), nullptr);

    // Opening the second camera replaces the page, so every widget is looked up again instead of
    // using the old pointers.
    window.open(bad.id);
    g_signal_emit_by_name(window.part(part::play), "clicked");
    GtkWidget* bad_status = window.part(part::status_label);
    // Only the "Errore: " prefix is fixed; the rest is the player's reason.
    ASSERT_TRUE(wait_until([&] { return label_text(bad_status).starts_with("Errore: "); }, 20s))
        << "status: " << label_text(bad_status);
    EXPECT_TRUE(gtk_widget_get_sensitive(window.part(part::play)));
    EXPECT_FALSE(gtk_widget_get_sensitive(window.part(part::stop)));
}

// Recording: start, stop, saved, with the button's looks in between, and a Matroska file that plays.
TEST_F(DetailPageTest, RecordingIsSavedAsMatroska) {
    CameraSimulator sim(base_scenario());
    // The name's space, slash and space are each expected to become a dash: "Porta / Nord" gives
    // the stem "Porta---Nord" that the regex below requires.
    Camera camera = camera_for(sim, "Porta / Nord", stream(rtsp_mount::h264));
    DetailWindow window({camera});
    window.open(camera.id);
    GtkWidget* record = window.part(part::record);

    // Record before Play only toasts. Fullscreen toasts the same text, which is read as the newest
    // entry right away because the handler toasts within the click.
    g_signal_emit_by_name(record, "clicked");
    EXPECT_EQ(window.wait_toast("Avvia"), "Avvia prima la riproduzione (Play)");
    g_signal_emit_by_name(window.part(part::fullscreen), "clicked");
    EXPECT_EQ(window.state()->recent_toasts.back(), "Avvia prima la riproduzione (Play)");

    g_signal_emit_by_name(window.part(part::play), "clicked");
    ASSERT_TRUE(wait_status(window, ""));
    g_signal_emit_by_name(record, "clicked");
    std::string started = window.wait_toast("Registrazione avviata → ");
    ASSERT_FALSE(started.empty()) << "last toast: " << window.state()->recent_toasts.back();
    std::filesystem::path path = started.substr(std::string("Registrazione avviata → ").size());
    EXPECT_EQ(path.parent_path(), window.recordings());
    // The file name is the stem, eight digits, a dash, six digits and ".mkv", in the recordings
    // folder.
    EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex(R"(Porta---Nord-\d{8}-\d{6}\.mkv)")))
        << path;
    // While recording, the button turns destructive, with a stop icon and tooltip; the elapsed
    // badge starts at 00:00 and must reach 00:01 within 3 s.
    EXPECT_TRUE(has_class(record, "destructive-action"));
    EXPECT_STREQ(gtk_button_get_icon_name(GTK_BUTTON(record)), "media-playback-stop-symbolic");
    EXPECT_STREQ(gtk_widget_get_tooltip_text(record), "Ferma registrazione");
    EXPECT_EQ(recording_time(window), "00:00");
    EXPECT_TRUE(wait_until([&] { return recording_time(window) == "00:01"; }, 3s)) << recording_time(window);

    spin_for(1s);
    g_signal_emit_by_name(record, "clicked");
    // The stop notice is toasted within the click, but the file is finished asynchronously,
    // reported by the saved toast.
    EXPECT_EQ(window.state()->recent_toasts.back(), "Arresto registrazione…");
    EXPECT_TRUE(has_class(record, "destructive-action")) << "the look changes only when the file is saved";
    EXPECT_EQ(window.wait_toast("Registrazione salvata: "), "Registrazione salvata: " + path.string());
    // The saved toast brings back the idle look: no badge, the record icon and the start tooltip.
    EXPECT_EQ(recording_time(window), "") << "the elapsed time goes with the recording";
    EXPECT_FALSE(has_class(record, "destructive-action"));
    EXPECT_STREQ(gtk_button_get_icon_name(GTK_BUTTON(record)), "media-record-symbolic");
    EXPECT_STREQ(gtk_widget_get_tooltip_text(record), "Avvia registrazione");

    // Checked after the saved toast, when the file is expected to be closed.
    auto check = check_matroska(path);
    EXPECT_EQ(check.error, "");
    EXPECT_GT(check.duration_ns, 0) << "the muxer's closing data should give the file its duration";
}

// The toasts for a saved recording or snapshot lead to the file: they carry "Apri cartella". (Pressing
// it hands the file to the desktop, which a test machine does not have.)
TEST_F(DetailPageTest, SavedToastOffersTheFolder) {
    CameraSimulator sim(base_scenario());
    Camera camera = camera_for(sim, "Ingresso", std::nullopt);
    DetailWindow window({camera});
    // Called directly with a title and a path. The toast's button is not pressed, and
    // recent_toasts records the title.
    AdwToast* toast = app::show_saved_toast(window.state(), "Snapshot salvato: /tmp/x.jpg", "/tmp/x.jpg");
    ASSERT_NE(toast, nullptr);
    EXPECT_STREQ(adw_toast_get_title(toast), "Snapshot salvato: /tmp/x.jpg");
    EXPECT_STREQ(adw_toast_get_button_label(toast), "Apri cartella");
    EXPECT_EQ(window.state()->recent_toasts.back(), "Snapshot salvato: /tmp/x.jpg");
}

// Minutes and seconds, both two digits; an hour and more stays in minutes.
TEST(RecordingTime, ElapsedText) {
    // Worked values: 3661 s is 61 min 1 s, so it reads 61:01 with no hour field; a negative count
    // reads 00:00.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "00:00"}, {9, "00:09"}, {59, "00:59"}, {60, "01:00"}, {3599, "59:59"}, {3661, "61:01"}, {-3, "00:00"}};
    for (const auto& [seconds, text] : cases) EXPECT_EQ(app::elapsed_text(seconds), text) << seconds;
}

// Stop during a recording, and opening another camera during one, close the file properly first.
TEST_F(DetailPageTest, StopAndPageChangeFinishTheRecording) {
    CameraSimulator sim(base_scenario());
    Camera camera = camera_for(sim, "Ingresso", stream(rtsp_mount::h264));
    DetailWindow window({camera});
    // Two rounds on one window: first the Stop button ends the recording, then reopening the same
    // camera replaces the page during one.
    for (bool by_stop : {true, false}) {
        SCOPED_TRACE(by_stop ? "Stop" : "page replaced");
        window.open(camera.id);
        std::filesystem::path path;
        // A fatal assertion inside the helper returns only from the helper; this wrapper ends the
        // test too.
        ASSERT_NO_FATAL_FAILURE(play_and_record(window, path));
        spin_for(1500ms);
        // 1.5 s into the recording the badge reads 00:01.
        EXPECT_EQ(recording_time(window), "00:01");
        // Fetched before the page may be replaced, so in the Stop round it is the live page's
        // button.
        GtkWidget* record = window.part(part::record);
        if (by_stop)
            g_signal_emit_by_name(window.part(part::stop), "clicked");
        else
            window.open(camera.id);
        // Either way the player is released within the call.
        EXPECT_EQ(window.state()->detail_player, nullptr);
        if (by_stop) {
            // No RecordingSaved follows a Stop: the page still has to stop showing a recording.
            EXPECT_TRUE(wait_until([&] { return recording_time(window).empty(); }, 2s));
            EXPECT_STREQ(gtk_button_get_icon_name(GTK_BUTTON(record)), "media-record-symbolic");
        } else {
            EXPECT_EQ(recording_time(window), "") << "a new page shows no recording";
        }
        // In both rounds the file must demux cleanly and announce a duration.
        auto check = check_matroska(path);
        EXPECT_EQ(check.error, "");
        EXPECT_GT(check.duration_ns, 0);
        spin_for(1100ms); // the next recording gets a file name of its own
    }
}

// A snapshot lands in the recordings folder as "{stem}-{time}.jpg"; before the metadata there is no
// profile to ask for, and a camera that refuses says so.
TEST_F(DetailPageTest, SnapshotIsWrittenUnderTheCameraName) {
    CameraScenario scenario = base_scenario();
    scenario.profiles.resize(1);
    // Replies take 200 ms, so the first Snapshot click lands before the metadata has arrived.
    scenario.delay = 200ms;
    CameraSimulator sim(scenario);
    // The "!" drops out too: "Porta / Nord!" is expected to give the same "Porta---Nord" stem as
    // the recording test.
    Camera camera = camera_for(sim, "Porta / Nord!", stream(rtsp_mount::h264));
    DetailWindow window({camera});
    window.open(camera.id);
    GtkWidget* snapshot = window.part(part::snapshot);
    g_signal_emit_by_name(snapshot, "clicked");
    // The refusal is toasted within the click.
    EXPECT_EQ(window.state()->recent_toasts.back(), "Attendi il caricamento dei metadati");

    GtkWidget* metadata = window.part(part::metadata_box);
    ASSERT_TRUE(wait_until([&] { return metadata_loaded(metadata); }, 30s));
    g_signal_emit_by_name(snapshot, "clicked");
    // Disabled while the request runs, and enabled again when the saved toast arrives.
    EXPECT_FALSE(gtk_widget_get_sensitive(snapshot));
    std::string saved = window.wait_toast("Snapshot salvato: ", 30s);
    ASSERT_FALSE(saved.empty()) << "last toast: " << window.state()->recent_toasts.back();
    EXPECT_TRUE(gtk_widget_get_sensitive(snapshot));
    std::filesystem::path path = saved.substr(std::string("Snapshot salvato: ").size());
    EXPECT_EQ(path.parent_path(), window.recordings());
    EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex(R"(Porta---Nord-\d{8}-\d{6}\.jpg)"))) << path;
    std::ifstream file(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), 2u);
    // The first two bytes are compared with a fixed signature, so the file is not empty and holds
    // the expected kind of data.
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0xD8);
    bool asked_for_profile = false;
    // Looks through every logged request for a GetSnapshotUri that names Profile_1, the token of
    // the one profile left.
    for (const auto& request : sim.requests())
        asked_for_profile |= request.operation == "GetSnapshotUri" &&
                             request.body.find("<trt:ProfileToken>Profile_1</trt:ProfileToken>") != std::string::npos;
    EXPECT_TRUE(asked_for_profile) << "the snapshot should be of the metadata's profile";

    // The same scenario, now answering the snapshot with 404 and without delay.
    scenario.snapshot_status = 404;
    scenario.delay = 0ms;
    sim.set_scenario(scenario);
    g_signal_emit_by_name(snapshot, "clicked");
    EXPECT_EQ(window.wait_toast("Snapshot fallito: "), "Snapshot fallito: snapshot returned HTTP 404");
    EXPECT_TRUE(gtk_widget_get_sensitive(snapshot));
}

// A camera that refuses the login, or that nobody answers for, says so instead of a page of dashes;
// the refusal offers the camera's edit dialog. A camera an hour ahead just shows its metadata.
TEST_F(DetailPageTest, MetadataSaysWhyItIsEmpty) {
    CameraSimulator sim(base_scenario());
    auto skewed_scenario = scenario_named("clock-ahead");
    CameraSimulator skewed(skewed_scenario);
    Camera refused = camera_for(sim, "Rifiuta", std::nullopt);
    refused.password = "wrong";
    // Built directly on port 1 of the loopback address, where the test expects no camera to
    // answer.
    Camera unreachable("Spenta", "127.0.0.1", 1, "admin", "secret");
    Camera ahead = camera_for(skewed, "Avanti", std::nullopt);
    DetailWindow window({refused, unreachable, ahead});

    // References to the cameras above, which outlive the loop.
    struct Case {
        const Camera& camera;
        const char* title;
        const char* button; // null: no button
    } cases[] = {{refused, "La camera ha rifiutato le credenziali", "Modifica"},
                 {unreachable, "Camera non raggiungibile", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.camera.name);
        window.open(c.camera.id);
        GtkWidget* banner = nullptr;
        // The wait ends as soon as the banner exists; on timeout the message lists the groups
        // shown instead.
        ASSERT_TRUE(wait_until([&] { return (banner = find_named(window.page(), part::metadata_banner)) != nullptr; }))
            << "groups shown: " << testing::PrintToString(group_titles(window.part(part::metadata_box)));
        EXPECT_STREQ(adw_banner_get_title(ADW_BANNER(banner)), c.title);
        EXPECT_TRUE(adw_banner_get_revealed(ADW_BANNER(banner)));
        // With a banner, the metadata box keeps no groups, not even the placeholder.
        EXPECT_TRUE(group_titles(window.part(part::metadata_box)).empty());
        if (c.button) {
            EXPECT_STREQ(adw_banner_get_button_label(ADW_BANNER(banner)), c.button);
            // The banner is actionable: it names the edit action, with the camera id as its string
            // target.
            EXPECT_STREQ(gtk_actionable_get_action_name(GTK_ACTIONABLE(banner)), "win.edit-camera");
            GVariant* target = gtk_actionable_get_action_target_value(GTK_ACTIONABLE(banner));
            ASSERT_NE(target, nullptr);
            EXPECT_EQ(g_variant_get_string(target, nullptr), c.camera.id);
        } else {
            const char* label = adw_banner_get_button_label(ADW_BANNER(banner));
            // An unset label and an empty one both count as no button.
            EXPECT_TRUE(label == nullptr || *label == 0) << label;
        }
    }

    window.open(ahead.id);
    GtkWidget* metadata = window.part(part::metadata_box);
    ASSERT_TRUE(wait_until([&] { return metadata_loaded(metadata); }));
    EXPECT_EQ(row_value(metadata, "Produttore"), "Velbrook");
    // The camera with a skewed clock gets its metadata and no banner.
    EXPECT_EQ(find_named(window.page(), part::metadata_banner), nullptr);
}

// A snapshot whose folder cannot be written reports the system's reason.
TEST_F(DetailPageTest, SnapshotWriteFailureIsToasted) {
    CameraSimulator sim(base_scenario());
    Camera camera = camera_for(sim, "Ingresso", std::nullopt);
    DetailWindow window({camera});
    // A plain file where the recordings folder should be.
    std::ofstream(window.recordings()) << "not a folder";
    window.open(camera.id);
    GtkWidget* metadata = window.part(part::metadata_box);
    ASSERT_TRUE(wait_until([&] { return metadata_loaded(metadata); }));
    g_signal_emit_by_name(window.part(part::snapshot), "clicked");
    // The text after the prefix is the system's error for writing under a path that is a file.
    EXPECT_EQ(window.wait_toast("Errore salvataggio: "), "Errore salvataggio: Not a directory");
}

// A camera that restarts while its page records: the picture says "Riconnessione…", the user is told
// once, the first part is saved at once (button idle), and when the camera is back the picture and
// the recording return by themselves, the recording in a second finished file.
TEST_F(DetailPageTest, LostStreamReconnectsAndTheRecordingGoesOn) {
    // Owned through a pointer so the server can be stopped and started again on the same port
    // during the test.
    auto server = std::make_unique<RtspServer>();
    const std::uint16_t port = server->port();
    CameraScenario scenario = base_scenario();
    // The profiles point at this server, not at the fixture's, so the metadata cannot lead Play to
    // a stream that stays up.
    scenario.rtsp_base = std::format("rtsp://127.0.0.1:{}", port);
    for (auto& profile : scenario.profiles) profile.stream_path = std::string(rtsp_mount::h264);
    CameraSimulator sim(scenario);
    Camera camera = camera_for(sim, "Portone", server->url(rtsp_mount::h264));
    DetailWindow window({camera});
    window.open(camera.id);
    GtkWidget* record = window.part(part::record);
    GtkWidget* reconnecting = window.part(part::reconnecting);
    // file_size reports (uintmax_t)-1 on error, which is above 4096, so the !ec check is what
    // makes a missing file count as empty.
    auto file_has_data = [](const std::filesystem::path& path) {
        std::error_code ec;
        return std::filesystem::file_size(path, ec) > 4096 && !ec;
    };
    // Counts loss toasts over the whole history, to prove that the user is told only once.
    auto losses = [&] {
        return std::ranges::count_if(window.state()->recent_toasts,
                                     [](const std::string& t) { return t.starts_with("Connessione persa con "); });
    };

    g_signal_emit_by_name(window.part(part::play), "clicked");
    ASSERT_TRUE(wait_status(window, ""));
    EXPECT_FALSE(gtk_widget_get_visible(reconnecting));
    g_signal_emit_by_name(record, "clicked");
    std::string started = window.wait_toast("Registrazione avviata → ");
    ASSERT_FALSE(started.empty());
    std::filesystem::path first = started.substr(std::string("Registrazione avviata → ").size());
    ASSERT_TRUE(wait_until([&] { return file_has_data(first); }, 15s));
    spin_for(1s);

    // Destroying the server ends the live stream.
    server.reset();
    EXPECT_FALSE(window.wait_toast("Connessione persa con Portone: ", 20s).empty());
    EXPECT_TRUE(wait_until([&] { return gtk_widget_get_visible(reconnecting); }, 5s));
    // Full screen of the page's picture says so too.
    g_signal_emit_by_name(window.part(part::fullscreen), "clicked");
    spin_for(50ms);
    GtkWidget* full = nullptr;
    // The full-screen window is the toplevel that is full screen or transient for another. Each
    // item is a new reference, dropped at once, while the pointer is kept because the window stays
    // alive.
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto* w = static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i));
        if (gtk_window_is_fullscreen(w) || gtk_window_get_transient_for(w)) full = GTK_WIDGET(w);
        g_object_unref(w);
    }
    ASSERT_NE(full, nullptr);
    EXPECT_TRUE(wait_until(
        [&] {
            for (GtkWidget* label : find_all(full, GTK_TYPE_LABEL))
                if (std::string(gtk_label_get_text(GTK_LABEL(label))) == "Riconnessione…" && gtk_widget_is_visible(label))
                    return true;
            return false;
        },
        5s));
    gtk_window_destroy(GTK_WINDOW(full));
    // The first part is saved on the loss itself, while the camera is still away.
    EXPECT_EQ(window.wait_toast("Registrazione salvata: "), "Registrazione salvata: " + first.string());
    EXPECT_FALSE(has_class(record, "destructive-action")) << "the cut part is done";
    EXPECT_EQ(check_matroska(first).error, "");
    spin_for(4s); // attempts fail while the camera is away, without a toast each
    EXPECT_EQ(losses(), 1);

    // A new server on the remembered port, so the page's address works again.
    RtspServerOptions options;
    options.port = port;
    server = std::make_unique<RtspServer>(options);
    // The resumed part goes to a new file, named in this toast.
    std::string resumed = window.wait_toast("Registrazione ripresa → ", 30s);
    ASSERT_FALSE(resumed.empty()) << "last toast: " << window.state()->recent_toasts.back();
    std::filesystem::path second = resumed.substr(std::string("Registrazione ripresa → ").size());
    EXPECT_NE(second, first);
    EXPECT_EQ(second.parent_path(), window.recordings());
    EXPECT_TRUE(wait_until([&] { return !gtk_widget_get_visible(reconnecting); }, 5s));
    EXPECT_TRUE(has_class(record, "destructive-action"));
    ASSERT_TRUE(wait_until([&] { return file_has_data(second); }, 15s));

    g_signal_emit_by_name(record, "clicked");
    EXPECT_EQ(window.wait_toast("Registrazione salvata: " + second.string()),
              "Registrazione salvata: " + second.string());
    EXPECT_EQ(check_matroska(second).error, "");
    // Still a single loss toast after the resume and the second save.
    EXPECT_EQ(losses(), 1);

    // Stop right away returns, and the page says it stopped.
    g_signal_emit_by_name(window.part(part::stop), "clicked");
    EXPECT_EQ(label_text(window.part(part::status_label)), "Fermato");
    EXPECT_FALSE(gtk_widget_get_visible(reconnecting));
}

// Record pressed while the camera is away: the page says the recording starts when the camera is
// back, and the attempts go on. A start that then fails (here the folder became a file) is told, and
// the button is idle.
TEST_F(DetailPageTest, RecordWhileReconnectingWaitsForTheCamera) {
    auto server = std::make_unique<RtspServer>();
    const std::uint16_t port = server->port();
    CameraScenario scenario = base_scenario();
    for (auto& profile : scenario.profiles) profile.stream_path = std::string(rtsp_mount::h264);
    CameraSimulator sim(scenario);
    Camera camera = camera_for(sim, "Portone", server->url(rtsp_mount::h264));
    DetailWindow window({camera});
    window.open(camera.id);
    GtkWidget* record = window.part(part::record);
    g_signal_emit_by_name(window.part(part::play), "clicked");
    ASSERT_TRUE(wait_status(window, ""));

    server.reset();
    EXPECT_FALSE(window.wait_toast("Connessione persa con Portone: ", 20s).empty());
    // A short pause after the loss toast, so the click comes while the page is reconnecting.
    spin_for(500ms);
    g_signal_emit_by_name(record, "clicked");
    // The click answers at once with a promise instead of starting a file.
    EXPECT_EQ(window.state()->recent_toasts.back(), "La registrazione partirà quando la camera torna");
    EXPECT_FALSE(window.saw_toast("Registrazione avviata"));

    // The recordings folder becomes a plain file before the camera comes back, so the deferred
    // start fails.
    std::filesystem::remove_all(window.recordings());
    std::ofstream(window.recordings()) << "not a folder";
    RtspServerOptions options;
    options.port = port;
    server = std::make_unique<RtspServer>(options);
    std::string failed = window.wait_toast("Impossibile registrare: ", 30s);
    EXPECT_FALSE(failed.empty()) << "last toast: " << window.state()->recent_toasts.back();
    EXPECT_FALSE(has_class(record, "destructive-action"));
    // The player itself survives; only its recording and the pending resume are off, and no saved
    // toast was shown.
    ASSERT_NE(window.state()->detail_player, nullptr);
    EXPECT_FALSE(window.state()->detail_player->is_recording());
    EXPECT_FALSE(window.state()->detail_player->recording_resume_pending());
    EXPECT_FALSE(window.saw_toast("Registrazione salvata"));
}

// The mute button: insensitive while no sound plays (a camera without audio); with sound it starts
// muted ("Attiva audio"), and each click flips the sound, the button and the kept "audio-muted"; full
// screen has the same control.
TEST_F(DetailPageTest, MuteButtonFollowsTheSound) {
    CameraSimulator sim(base_scenario());
    Camera silent = camera_for(sim, "Ingresso", stream(rtsp_mount::h264));
    Camera talking = camera_for(sim, "Cortile", stream(rtsp_mount::h264_pcmu));
    DetailWindow window({silent, talking});
    // A sound output that always opens: the test machine has no sound device.
    window.state()->audio_sink = [] { return gst_element_factory_make("fakesink", nullptr); };
    // Muted is the starting state, before any page is open.
    EXPECT_TRUE(window.state()->audio_muted);

    window.open(silent.id);
    GtkWidget* mute = window.part(part::mute);
    EXPECT_STREQ(gtk_widget_get_tooltip_text(mute), "Attiva audio");
    g_signal_emit_by_name(window.part(part::play), "clicked");
    ASSERT_TRUE(wait_status(window, ""));
    // Gives the player a second of playback before the button is checked.
    spin_for(1s);
    EXPECT_FALSE(gtk_widget_get_sensitive(mute)) << "a camera without sound";

    window.open(talking.id);
    mute = window.part(part::mute);
    g_signal_emit_by_name(window.part(part::play), "clicked");
    // Enabled once the sound plays, with the icon still muted.
    ASSERT_TRUE(wait_until([&] { return gtk_widget_get_sensitive(mute); }, 20s));
    EXPECT_STREQ(gtk_button_get_icon_name(GTK_BUTTON(mute)), "audio-volume-muted-symbolic");
    // Each click flips the state, the button and the kept setting within the click.
    g_signal_emit_by_name(mute, "clicked");
    EXPECT_STREQ(gtk_widget_get_tooltip_text(mute), "Disattiva audio");
    EXPECT_STREQ(gtk_button_get_icon_name(GTK_BUTTON(mute)), "audio-volume-high-symbolic");
    EXPECT_FALSE(window.state()->audio_muted);
    EXPECT_FALSE(window.state()->settings.get_bool(settings_key::audio_muted));
    g_signal_emit_by_name(mute, "clicked");
    EXPECT_STREQ(gtk_widget_get_tooltip_text(mute), "Attiva audio");
    EXPECT_TRUE(window.state()->settings.get_bool(settings_key::audio_muted));

    // Full screen has the same control, and the page's button follows it.
    g_signal_emit_by_name(window.part(part::fullscreen), "clicked");
    GtkWidget* full = nullptr;
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto* w = static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i));
        // Here the full-screen window is picked only by being transient for another toplevel.
        if (gtk_window_get_transient_for(w)) full = GTK_WIDGET(w);
        g_object_unref(w);
    }
    ASSERT_NE(full, nullptr);
    GtkWidget* full_mute = nullptr;
    for (GtkWidget* button : find_all(full, GTK_TYPE_BUTTON))
        if (g_strcmp0(gtk_widget_get_tooltip_text(button), "Attiva audio") == 0) full_mute = button;
    ASSERT_NE(full_mute, nullptr);
    EXPECT_TRUE(wait_until([&] { return gtk_widget_get_sensitive(full_mute); }, 2s));
    g_signal_emit_by_name(full_mute, "clicked");
    EXPECT_FALSE(window.state()->audio_muted);
    EXPECT_STREQ(gtk_widget_get_tooltip_text(full_mute), "Disattiva audio");
    // The page's button follows the change made from full screen.
    EXPECT_STREQ(gtk_widget_get_tooltip_text(mute), "Disattiva audio");
    gtk_window_destroy(GTK_WINDOW(full));
    // After full screen closes, the page's button still controls the same setting.
    g_signal_emit_by_name(mute, "clicked");
    EXPECT_TRUE(window.state()->settings.get_bool(settings_key::audio_muted));

    g_signal_emit_by_name(window.part(part::stop), "clicked");
    // Without playback there is no sound, so the button is insensitive again.
    EXPECT_FALSE(gtk_widget_get_sensitive(mute));
}

// Saves a new name for the camera through its "Modifica camera" dialog.
void rename_camera(const std::string& id, const DetailWindow& window, const char* name) {
    // The dialog is found among the toplevels by its title; if several match, the last one wins.
    app::show_edit_camera_dialog(window.state(), id);
    GtkWidget* dialog = nullptr;
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto* w = static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i));
        if (g_strcmp0(gtk_window_get_title(w), "Modifica camera") == 0) dialog = GTK_WIDGET(w);
        g_object_unref(w);
    }
    ASSERT_NE(dialog, nullptr);
    // Sets every entry row titled "Nome", then emits clicked on every button labelled "Salva".
    for (GtkWidget* row : find_all(dialog, ADW_TYPE_ENTRY_ROW))
        if (g_strcmp0(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row)), "Nome") == 0)
            gtk_editable_set_text(GTK_EDITABLE(row), name);
    for (GtkWidget* button : find_all(dialog, GTK_TYPE_BUTTON))
        if (g_strcmp0(gtk_button_get_label(GTK_BUTTON(button)), "Salva") == 0) g_signal_emit_by_name(button, "clicked");
}

// A new name alone changes nothing about the connection: the page stays, with its playback and its
// recording, and shows the new name.
TEST_F(DetailPageTest, RenamingKeepsPlaybackAndRecording) {
    CameraSimulator sim(base_scenario());
    Camera camera = camera_for(sim, "Ingresso", stream(rtsp_mount::h264));
    DetailWindow window({camera});
    window.open(camera.id);
    std::filesystem::path path;
    ASSERT_NO_FATAL_FAILURE(play_and_record(window, path));
    GtkWidget* page = window.page();
    // Kept only to compare identity: the same Player afterwards means that playback was not
    // restarted.
    Player* player = window.state()->detail_player.get();

    rename_camera(camera.id, window, "Portone");
    EXPECT_EQ(window.wait_toast("Camera modificata"), "Camera modificata");
    EXPECT_EQ(window.page(), page) << "the page was built again";
    EXPECT_EQ(window.state()->detail_player.get(), player) << "the playback was stopped";
    ASSERT_NE(player, nullptr);
    EXPECT_TRUE(player->is_recording());
    bool titled = false;
    // Any label on the page that reads the new name counts as the title.
    for (GtkWidget* label : find_all(page, GTK_TYPE_LABEL))
        titled = titled || g_strcmp0(gtk_label_get_text(GTK_LABEL(label)), "Portone") == 0;
    EXPECT_TRUE(titled) << "the title keeps the old name";

    // More recording after the rename; then Record stops it and saves the same file as before.
    spin_for(1500ms);
    g_signal_emit_by_name(window.part(part::record), "clicked");
    EXPECT_EQ(window.wait_toast("Registrazione salvata: "), "Registrazione salvata: " + path.string());
    auto check = check_matroska(path);
    EXPECT_EQ(check.error, "");
    EXPECT_GT(check.duration_ns, 0);
}

// Ctrl+Q while recording, with the window's state still held elsewhere (as by a pending ONVIF
// request's handler): the closing window stops its player anyway, and the file is finished.
TEST_F(DetailPageTest, QuitFinishesTheRecordingWhileTheStateIsHeld) {
    CameraSimulator sim(base_scenario());
    Camera camera = camera_for(sim, "Ingresso", stream(rtsp_mount::h264));
    DetailWindow window({camera});
    window.open(camera.id);
    std::filesystem::path path;
    ASSERT_NO_FATAL_FAILURE(play_and_record(window, path));
    ASSERT_TRUE(wait_until(
        [&] {
            std::error_code ec;
            return std::filesystem::file_size(path, ec) > 4096 && !ec;
        },
        15s));
    spin_for(1s);

    // A second owner of the state, as a pending request's handler would be; quitting must not wait
    // for it to let go.
    app::AppStatePtr held = window.state();
    // lock_window gives a strong reference to the window, through which the application and its
    // quit action are reached.
    GtkApplication* application = gtk_window_get_application(GTK_WINDOW(held->lock_window().get()));
    ASSERT_NE(application, nullptr);
    // The checks that follow read the result right away, so "quit" must close the window and drop
    // the player within this call.
    g_action_group_activate_action(G_ACTION_GROUP(application), "quit", nullptr);
    EXPECT_EQ(held->lock_window(), nullptr) << "Ctrl+Q closes the window";
    EXPECT_EQ(held->detail_player, nullptr) << "the closing window stops its player";
    // The file is checked only after every player has stopped.
    ASSERT_TRUE(Player::wait_for_stops(10s));
    auto check = check_matroska(path);
    EXPECT_EQ(check.error, "");
    EXPECT_GT(check.duration_ns, 0) << "the muxer's closing data should give the file its duration";
}

// OSTRIVO_AUTORECORD records from about 4 s to 9 s after an automatically played page was built, and
// its clicks do nothing once another page has replaced that one.
TEST_F(DetailPageTest, AutoRecordActsOnlyOnItsOwnPage) {
    // Set, with an empty value, before the window is built.
    g_setenv("OSTRIVO_AUTORECORD", "", TRUE);
    // The metadata may arrive before the automatic click: its first profile plays the same stream.
    CameraScenario scenario = base_scenario();
    for (auto& profile : scenario.profiles) profile.stream_path = std::string(rtsp_mount::h264);
    CameraSimulator sim(scenario);
    Camera first = camera_for(sim, "Ingresso", stream(rtsp_mount::h264));
    Camera second = camera_for(sim, "Cortile", stream(rtsp_mount::h264));
    DetailWindow window({first, second});

    // The clock starts just before the page is built, so the 3.9 s and 8.9 s bounds are measured
    // from the build.
    auto built = std::chrono::steady_clock::now();
    window.open(first.id, true);
    ASSERT_TRUE(wait_status(window, "")) << "automatic playback did not start: status \""
                                         << label_text(window.part(part::status_label)) << "\", last toast \""
                                         << (window.state()->recent_toasts.empty() ? "" : window.state()->recent_toasts.back())
                                         << "\"";
    // 8 s covers a start expected at about 4 s.
    std::string started = window.wait_toast("Registrazione avviata → ", 8s);
    auto started_after = std::chrono::steady_clock::now() - built;
    ASSERT_FALSE(started.empty());
    // Bounds slightly under 4 s and 9 s allow for timer slack.
    EXPECT_GE(started_after, 3900ms);
    EXPECT_FALSE(window.wait_toast("Arresto registrazione…", 8s).empty());
    EXPECT_GE(std::chrono::steady_clock::now() - built, 8900ms);
    EXPECT_FALSE(window.wait_toast("Registrazione salvata: ").empty());

    // Cleared so that the check below sees only the toasts that follow.
    window.state()->recent_toasts.clear();
    // The first camera is opened with autoplay and at once replaced by the second without it. For
    // the next 10 s, the first page's timed clicks must produce no toast at all.
    window.open(first.id, true);
    window.open(second.id, false);
    spin_for(10s);
    for (const auto& toast : window.state()->recent_toasts) ADD_FAILURE() << "unexpected toast: " << toast;
    g_unsetenv("OSTRIVO_AUTORECORD");
}

// Nothing on the page blocks the main loop while the camera takes seconds for every reply.
TEST_F(DetailPageTest, MainLoopKeepsRunningWhileTheCameraIsSlow) {
    CameraScenario scenario = base_scenario();
    scenario.delay = 1500ms;
    // With PTZ offered as well, more of the page's requests go to the slow camera.
    scenario.has_ptz = true;
    CameraSimulator sim(scenario);
    Camera camera = camera_for(sim, "Ingresso", stream(rtsp_mount::h264));
    DetailWindow window({camera});

    auto last = std::chrono::steady_clock::now();
    auto worst = std::chrono::steady_clock::duration::zero();
    // Keeps the longest time between two calls; it is called after each step and on every poll of
    // the wait.
    auto tick = [&] {
        auto now = std::chrono::steady_clock::now();
        worst = std::max(worst, now - last);
        last = now;
    };
    window.open(camera.id);
    tick();
    g_signal_emit_by_name(window.part(part::resolve), "clicked");
    tick();
    // 4 s of polling, longer than two reply delays; the 6 s timeout only guards the wait.
    auto until = std::chrono::steady_clock::now() + 4s;
    wait_until([&] {
        tick();
        return std::chrono::steady_clock::now() > until;
    }, 6s);
    auto worst_ms = std::chrono::duration_cast<std::chrono::milliseconds>(worst).count();
    // The gap is printed so that runs can be compared, whatever the assertion decides.
    std::printf("longest main-loop gap while the camera was slow: %lld ms\n", static_cast<long long>(worst_ms));
    // Any blocking request would stall for the full 1.5 s reply delay.
    EXPECT_LT(worst_ms, 1000);
}

} // namespace
} // namespace ostrivo::test
