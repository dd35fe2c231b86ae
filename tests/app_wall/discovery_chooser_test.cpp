// Searching the network from the window and choosing a camera. Every probe stays inside a private
// network namespace with scripted responders.
#include "app/discovery_chooser.h"
#include "app/gtk_harness.h"
#include "app/window.h"
#include "store.h"
#include "support/discovery_responder.h"
#include "support/netns.h"

#include <gtest/gtest.h>

// Values past the schema's range can only be stored through the backend.
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>

#include <algorithm>
#include <string>
#include <vector>

namespace ostrivo::app {
namespace {

using namespace std::chrono_literals;
using test::DiscoveryResponder;
using test::probe_match;

bool toasted(const AppState& state, const std::string& text) {
    return std::ranges::find(state.recent_toasts, text) != state.recent_toasts.end();
}

GtkWindow* chooser_of(const AppState& state) {
    for (GtkWindow* w : test::dialogs_of(test::main_window(state), ADW_TYPE_WINDOW))
        if (g_strcmp0(gtk_window_get_title(w), "Camere trovate") == 0) return w;
    return nullptr;
}

GtkWindow* add_dialog_of(const AppState& state) {
    for (GtkWindow* w : test::dialogs_of(test::main_window(state), ADW_TYPE_WINDOW))
        if (g_strcmp0(gtk_window_get_title(w), "Aggiungi camera") == 0) return w;
    return nullptr;
}

struct RowView {
    std::string title;
    std::string subtitle;
    bool activatable;
    bool saved_mark;
    GtkWidget* row;
};

std::vector<RowView> chooser_rows(GtkWindow* chooser) {
    std::vector<RowView> out;
    for (GtkWidget* row : test::descendants(GTK_WIDGET(chooser), ADW_TYPE_ACTION_ROW)) {
        out.push_back({adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row)),
                       adw_action_row_get_subtitle(ADW_ACTION_ROW(row)),
                       static_cast<bool>(gtk_list_box_row_get_activatable(GTK_LIST_BOX_ROW(row))),
                       test::label_with_text(row, "già salvata") != nullptr, row});
    }
    return out;
}

std::string entry_text(GtkWidget* root, const char* title) {
    GtkWidget* row = test::row_titled(root, title);
    EXPECT_NE(row, nullptr) << title;
    return row ? gtk_editable_get_text(GTK_EDITABLE(row)) : "";
}

GtkWidget* refresh_button(const AppState& state) {
    for (GtkWidget* b : test::descendants(GTK_WIDGET(test::main_window(state)), GTK_TYPE_BUTTON))
        if (g_strcmp0(gtk_button_get_icon_name(GTK_BUTTON(b)), "view-refresh-symbolic") == 0) return b;
    return nullptr;
}

class DiscoveryChooser : public testing::Test {
protected:
    void SetUp() override {
        // GTK and the session bus are connected first: the namespace holds nothing but loopback.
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
        test::pump(10ms);
        return *state_;
    }

    test::TempDataHome data_;
    AppStatePtr state_;
};

// Answers appear in arrival order; a device at a stored host and port is marked and cannot be
// chosen (the same host on another port can); choosing one closes the chooser and opens the add
// dialog filled in from it, and the camera added from there is a discovered one with its address.
TEST_F(DiscoveryChooser, ListsAnswersMarksSavedAndPrefillsTheAddDialog) {
    OSTRIVO_REQUIRE_PRIVATE_NETWORK();
    DiscoveryResponder first({probe_match("http://127.0.0.1:8081/onvif/device_service",
                                          "onvif://www.onvif.org/name/Front%20Door")});
    DiscoveryResponder second({probe_match("http://127.0.0.2/onvif/device_service",
                                           "onvif://www.onvif.org/hardware/IPC-100")},
                              250ms);
    DiscoveryResponder third({probe_match("http://127.0.0.1:8082/onvif/device_service",
                                          "onvif://www.onvif.org/name/Garage%20A%26B")},
                             500ms);

    AppState& state = open({Camera("Ingresso", "127.0.0.1", 8081, "admin", "x")});
    state.settings.set_int(settings_key::discovery_timeout, 1);
    GtkWidget* refresh = refresh_button(state);
    ASSERT_NE(refresh, nullptr);
    g_signal_emit_by_name(refresh, "clicked");
    EXPECT_TRUE(toasted(state, "Ricerca camere in corso…"));

    ASSERT_TRUE(test::wait_until([&] { return chooser_of(state) != nullptr; }, 5s)) << "no chooser";
    GtkWindow* chooser = chooser_of(state);
    EXPECT_TRUE(gtk_window_get_modal(chooser));
    auto rows = chooser_rows(chooser);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].title, "Front Door");
    EXPECT_EQ(rows[0].subtitle, "127.0.0.1:8081");
    EXPECT_FALSE(rows[0].activatable);
    EXPECT_TRUE(rows[0].saved_mark);
    EXPECT_EQ(rows[1].title, "IPC-100");
    EXPECT_EQ(rows[1].subtitle, "127.0.0.2:80");
    EXPECT_TRUE(rows[1].activatable);
    EXPECT_FALSE(rows[1].saved_mark);
    EXPECT_EQ(rows[2].title, "Garage A&B");
    EXPECT_NE(test::label_with_text(rows[2].row, "Garage A&B"), nullptr) << "names are shown as text, not markup";
    EXPECT_EQ(rows[2].subtitle, "127.0.0.1:8082");
    EXPECT_TRUE(rows[2].activatable);

    adw_action_row_activate(ADW_ACTION_ROW(rows[1].row));
    test::pump(20ms);
    EXPECT_EQ(chooser_of(state), nullptr) << "choosing closes the chooser";
    GtkWindow* dialog = add_dialog_of(state);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(entry_text(GTK_WIDGET(dialog), "Nome"), "IPC-100");
    EXPECT_EQ(entry_text(GTK_WIDGET(dialog), "Host / IP"), "127.0.0.2");
    GtkWidget* port = test::row_titled(GTK_WIDGET(dialog), "Porta ONVIF");
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(adw_spin_row_get_value(ADW_SPIN_ROW(port)), 80.0);
    EXPECT_EQ(entry_text(GTK_WIDGET(dialog), "Username"), "");
    EXPECT_EQ(entry_text(GTK_WIDGET(dialog), "Password"), "");

    GtkWidget* add = test::button_labelled(GTK_WIDGET(dialog), "Aggiungi");
    ASSERT_NE(add, nullptr);
    g_signal_emit_by_name(add, "clicked");
    test::pump(20ms);
    ASSERT_EQ(state.store.cameras.size(), 2u);
    GtkListBoxRow* selected = gtk_list_box_get_selected_row(state.camera_list);
    ASSERT_NE(selected, nullptr) << "the added camera's row is highlighted";
    EXPECT_EQ(gtk_list_box_row_get_index(selected), 1);
    const Camera& added = state.store.cameras[1];
    EXPECT_EQ(added.name, "IPC-100");
    EXPECT_EQ(added.host, "127.0.0.2");
    EXPECT_EQ(added.onvif_port, 80);
    EXPECT_EQ(added.xaddr, "http://127.0.0.2/onvif/device_service");
    EXPECT_TRUE(added.discovered);
    EXPECT_NE(test::label_with_text(GTK_WIDGET(state.camera_list), "rilevata"), nullptr);
    EXPECT_NE(data_.read_store().find("\"discovered\": true"), std::string::npos) << data_.read_store();
}

// The Escape shortcut on a window, activated as GTK would for the key; false when there is none.
bool press_escape(GtkWindow* window) {
    auto controllers = Ref<GListModel>::adopt(gtk_widget_observe_controllers(GTK_WIDGET(window)));
    for (guint i = 0; i < g_list_model_get_n_items(controllers.get()); ++i) {
        auto controller = Ref<GObject>::adopt(G_OBJECT(g_list_model_get_item(controllers.get(), i)));
        if (!GTK_IS_SHORTCUT_CONTROLLER(controller.get())) continue;
        GListModel* shortcuts = G_LIST_MODEL(controller.get());
        for (guint j = 0; j < g_list_model_get_n_items(shortcuts); ++j) {
            auto shortcut = Ref<GtkShortcut>::adopt(GTK_SHORTCUT(g_list_model_get_item(shortcuts, j)));
            char* trigger = gtk_shortcut_trigger_to_string(gtk_shortcut_get_trigger(shortcut.get()));
            bool escape = std::string_view(trigger) == "Escape";
            g_free(trigger);
            if (escape)
                return gtk_shortcut_action_activate(gtk_shortcut_get_action(shortcut.get()),
                                                    GTK_SHORTCUT_ACTION_EXCLUSIVE, GTK_WIDGET(window), nullptr);
        }
    }
    return false;
}

// While a search runs the refresh button spins and cannot start another one; afterwards it is the
// refresh button again, and the chooser closes with Escape.
TEST_F(DiscoveryChooser, OneSearchAtATimeAndEscapeCloses) {
    OSTRIVO_REQUIRE_PRIVATE_NETWORK();
    DiscoveryResponder camera({probe_match("http://127.0.0.3/onvif/device_service", nullptr)});
    AppState& state = open();
    state.settings.set_int(settings_key::discovery_timeout, 1);
    GtkWidget* refresh = refresh_button(state);
    ASSERT_NE(refresh, nullptr);
    g_signal_emit_by_name(refresh, "clicked");
    EXPECT_FALSE(gtk_widget_get_sensitive(refresh));
    EXPECT_TRUE(GTK_IS_SPINNER(gtk_button_get_child(GTK_BUTTON(refresh))));
    g_signal_emit_by_name(refresh, "clicked");
    start_discovery(state_);
    EXPECT_EQ(std::ranges::count(state.recent_toasts, std::string("Ricerca camere in corso…")), 1);

    ASSERT_TRUE(test::wait_until([&] { return chooser_of(state) != nullptr; }, 5s)) << "no chooser";
    EXPECT_TRUE(gtk_widget_get_sensitive(refresh));
    EXPECT_STREQ(gtk_button_get_icon_name(GTK_BUTTON(refresh)), "view-refresh-symbolic");
    EXPECT_EQ(camera.probes().size(), 2u) << "one search: its probe is sent twice";

    EXPECT_TRUE(press_escape(chooser_of(state))) << "no Escape shortcut on the chooser";
    EXPECT_TRUE(test::wait_until([&] { return chooser_of(state) == nullptr; }));
    EXPECT_EQ(add_dialog_of(state), nullptr);
}

// OSTRIVO_AUTODISCOVER searches once at start, as a click on the refresh button would.
TEST_F(DiscoveryChooser, AutodiscoverSearchesAtStart) {
    OSTRIVO_REQUIRE_PRIVATE_NETWORK();
    DiscoveryResponder camera({probe_match("http://127.0.0.4/onvif/device_service", nullptr)});
    // The window reads the variable while it is built.
    setenv("OSTRIVO_AUTODISCOVER", "1", 1);
    state_ = build_main_window(test::application());
    unsetenv("OSTRIVO_AUTODISCOVER");
    AppState& state = *state_;
    EXPECT_TRUE(state.discovery_running);
    ASSERT_TRUE(test::wait_until([&] { return chooser_of(state) != nullptr; }, 8s)) << "no chooser";
    EXPECT_EQ(chooser_rows(chooser_of(state)).at(0).title, "127.0.0.4");
}

// A search whose window closed meanwhile ends without a word and without a chooser.
TEST_F(DiscoveryChooser, SearchOfAClosedWindowIsDropped) {
    OSTRIVO_REQUIRE_PRIVATE_NETWORK();
    DiscoveryResponder camera({probe_match("http://127.0.0.3/onvif/device_service", nullptr)});
    AppState& state = open();
    state.settings.set_int(settings_key::discovery_timeout, 1);
    start_discovery(state_);
    gtk_window_destroy(test::main_window(state));
    ASSERT_TRUE(test::wait_until([&] { return !state.discovery_running; }, 5s));
    test::pump(50ms);
    EXPECT_EQ(std::ranges::count(state.recent_toasts, std::string("Ricerca camere in corso…")), 1);
    EXPECT_EQ(state.recent_toasts.size(), 1u) << state.recent_toasts.back();
    for (GtkWindow* w : test::dialogs_of(nullptr, ADW_TYPE_WINDOW)) ADD_FAILURE() << gtk_window_get_title(w);
}

// Silence on the network is a toast, and no window opens.
TEST_F(DiscoveryChooser, NoAnswerIsAToast) {
    OSTRIVO_REQUIRE_PRIVATE_NETWORK();
    AppState& state = open();
    state.settings.set_int(settings_key::discovery_timeout, 1);
    start_discovery(state_);
    ASSERT_TRUE(test::wait_until([&] { return toasted(state, "Nessuna camera trovata sulla rete"); }, 5s));
    EXPECT_EQ(chooser_of(state), nullptr);
}

// A stored time-out of 0 is unset: the search listens the default 4 seconds, so an answer after
// 2.5 seconds is still listed.
TEST_F(DiscoveryChooser, ZeroTimeOutListensFourSeconds) {
    OSTRIVO_REQUIRE_PRIVATE_NETWORK();
    DiscoveryResponder slow({probe_match("http://127.0.0.9/onvif/device_service", nullptr)}, 2500ms);
    GSettingsBackend* backend = g_settings_backend_get_default();
    G_SETTINGS_BACKEND_GET_CLASS(backend)->write(backend, "/ai/velbrook/Ostrivo/discovery-timeout",
                                                 g_variant_new_int32(0), nullptr);
    g_object_unref(backend);
    AppState& state = open();
    EXPECT_EQ(discovery_window_seconds(state.settings), 4u);
    EXPECT_EQ(discovery_window_seconds(Settings()), 4u);
    start_discovery(state_);
    ASSERT_TRUE(test::wait_until([&] { return chooser_of(state) != nullptr; }, 8s)) << "the late answer was lost";
    auto rows = chooser_rows(chooser_of(state));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].title, "127.0.0.9");
}

// A probe that cannot start is reported with its error, and nothing opens.
TEST_F(DiscoveryChooser, ProbeErrorIsAToast) {
    AppState& state = open();
    on_discovery_result(state_, std::unexpected(onvif::OnvifError("Address family not supported by protocol")));
    EXPECT_TRUE(toasted(state, "Errore ricerca: Address family not supported by protocol"));
    EXPECT_EQ(chooser_of(state), nullptr);
}

// Two devices with different addresses on one stored host and port are both marked saved; the marks
// are taken once and a later store change does not alter an open chooser.
TEST_F(DiscoveryChooser, SavedMarkIsByHostAndPort) {
    AppState& state = open({Camera("Ingresso", "127.0.2.10", 80, "", "")});
    show_discovery_chooser(state_, {{"http://127.0.2.10/onvif/device_service", "127.0.2.10", "A", 80},
                                    {"http://127.0.2.10/onvif/other", "127.0.2.10", "B", 80},
                                    {"http://127.0.2.10:8000/onvif/device_service", "127.0.2.10", "C", 8000},
                                    {"http://127.0.2.100/onvif/device_service", "127.0.2.100", "D", 80}});
    test::pump(10ms);
    state.store.cameras.clear();
    auto rows = chooser_rows(chooser_of(state));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_TRUE(rows[0].saved_mark && !rows[0].activatable);
    EXPECT_TRUE(rows[1].saved_mark && !rows[1].activatable);
    EXPECT_TRUE(!rows[2].saved_mark && rows[2].activatable);
    EXPECT_TRUE(!rows[3].saved_mark && rows[3].activatable) << "the host matches whole, not as a prefix";
}

} // namespace
} // namespace ostrivo::app
