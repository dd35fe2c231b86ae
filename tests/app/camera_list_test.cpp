#include "app/gtk_harness.h"

#include "app/camera_list.h"
#include "app/event_view.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace ostrivo::test {
namespace {

using app::AppStatePtr;

// The open "Aggiungi camera" dialog of the state's window; null when none is open.
GtkWidget* add_dialog(const app::AppState& state) {
    for (GtkWindow* window : dialogs_of(main_window(state), ADW_TYPE_WINDOW))
        if (g_strcmp0(gtk_window_get_title(window), "Aggiungi camera") == 0) return GTK_WIDGET(window);
    return nullptr;
}

void type_into(GtkWidget* dialog, const std::string& row, const std::string& text) {
    GtkWidget* widget = row_titled(dialog, row);
    ASSERT_TRUE(widget) << "no row " << row;
    gtk_editable_set_text(GTK_EDITABLE(widget), text.c_str());
}

void click(GtkWidget* button) {
    ASSERT_TRUE(button);
    g_signal_emit_by_name(button, "clicked");
}

bool toasted(const app::AppState& state, const std::string& text) {
    return std::find(state.recent_toasts.begin(), state.recent_toasts.end(), text) != state.recent_toasts.end();
}

GtkWidget* header_add_button(const app::AppState& state) {
    for (GtkWidget* button : descendants(GTK_WIDGET(main_window(state)), GTK_TYPE_BUTTON))
        if (g_strcmp0(gtk_widget_get_tooltip_text(button), "Aggiungi camera") == 0) return button;
    return nullptr;
}

// Row n of the sidebar as the user sees it.
struct ShownRow {
    std::string title, subtitle, icon, origin;
};

ShownRow shown_row(const app::AppState& state, int index) {
    GtkListBoxRow* row = gtk_list_box_get_row_at_index(state.camera_list, index);
    EXPECT_TRUE(row) << "no row " << index;
    if (!row) return {};
    ShownRow shown{adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row)),
                   adw_action_row_get_subtitle(ADW_ACTION_ROW(row)), "", ""};
    auto images = descendants(GTK_WIDGET(row), GTK_TYPE_IMAGE);
    for (GtkWidget* image : images) {
        // The motion indicator is not the row's own icon.
        if (g_strcmp0(gtk_widget_get_name(image), app::event_part::row_motion) == 0) continue;
        if (const char* icon = gtk_image_get_icon_name(GTK_IMAGE(image))) shown.icon = icon;
    }
    for (GtkWidget* label : descendants(GTK_WIDGET(row), GTK_TYPE_LABEL))
        if (gtk_widget_has_css_class(label, "caption")) {
            shown.origin = gtk_label_get_text(GTK_LABEL(label));
            EXPECT_TRUE(gtk_widget_has_css_class(label, "dimmed"));
        }
    return shown;
}

// The empty sidebar offers the add button; a camera with only a host is listed under its host, port 80,
// and the page switches from "empty" to the list; the new camera is opened and saved.
TEST_F(WindowTest, AddingTheFirstCameraWithOnlyAHost) {
    auto state = build();
    EXPECT_STREQ(gtk_stack_get_visible_child_name(state->list_stack), "empty");
    adw_view_stack_set_visible_child_name(state->view_stack, "settings");

    click(button_labelled(GTK_WIDGET(state->list_stack), "Aggiungi camera"));
    GtkWidget* dialog = add_dialog(*state);
    ASSERT_TRUE(dialog) << "the empty list's button opened no dialog";
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
    GtkWidget* port = row_titled(dialog, "Porta ONVIF");
    ASSERT_TRUE(port);
    EXPECT_EQ(adw_spin_row_get_value(ADW_SPIN_ROW(port)), 80);
    EXPECT_TRUE(ADW_IS_PASSWORD_ENTRY_ROW(row_titled(dialog, "Password")));
    EXPECT_TRUE(gtk_widget_has_css_class(button_labelled(dialog, "Aggiungi"), "suggested-action"));

    type_into(dialog, "Host / IP", "  localhost\t");
    click(button_labelled(dialog, "Aggiungi"));

    EXPECT_TRUE(wait_until([&] { return add_dialog(*state) == nullptr; })) << "the dialog stayed open";
    EXPECT_STREQ(gtk_stack_get_visible_child_name(state->list_stack), "list");
    ASSERT_EQ(state->row_ids.size(), 1u);
    ShownRow row = shown_row(*state, 0);
    EXPECT_EQ(row.title, "localhost");
    EXPECT_EQ(row.subtitle, "localhost:80");
    EXPECT_EQ(state->selected_camera, state->row_ids[0]);
    EXPECT_STREQ(adw_view_stack_get_visible_child_name(state->view_stack), "devices");
    EXPECT_TRUE(toasted(*state, "Camera aggiunta"));
    EXPECT_NE(data_home.read_store().find("\"host\": \"localhost\""), std::string::npos) << data_home.read_store();
}

// A host of blanks is refused with a toast; the dialog keeps what was typed and nothing is stored.
TEST_F(WindowTest, BlankHostIsRefused) {
    auto state = build();
    click(header_add_button(*state));
    GtkWidget* dialog = add_dialog(*state);
    ASSERT_TRUE(dialog);
    type_into(dialog, "Nome", "Garage");
    type_into(dialog, "Host / IP", " \u00a0\u3000 ");
    click(button_labelled(dialog, "Aggiungi"));
    pump();

    EXPECT_TRUE(toasted(*state, "Inserisci un host o indirizzo IP"));
    EXPECT_EQ(add_dialog(*state), dialog);
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(row_titled(dialog, "Nome"))), "Garage");
    EXPECT_TRUE(state->store.cameras.empty());
    EXPECT_FALSE(std::filesystem::exists(data_home.store_file()));

    click(button_labelled(dialog, "Annulla"));
    EXPECT_TRUE(wait_until([&] { return add_dialog(*state) == nullptr; }));
    EXPECT_TRUE(state->store.cameras.empty());
}

// Enter in a text row adds the camera, like the highlighted button.
TEST_F(WindowTest, EnterInTheDialogAdds) {
    auto state = build();
    click(header_add_button(*state));
    GtkWidget* dialog = add_dialog(*state);
    ASSERT_TRUE(dialog);
    type_into(dialog, "Host / IP", "127.0.1.1");
    auto texts = descendants(row_titled(dialog, "Password"), GTK_TYPE_TEXT);
    ASSERT_FALSE(texts.empty());
    g_signal_emit_by_name(texts[0], "activate");
    EXPECT_TRUE(wait_until([&] { return add_dialog(*state) == nullptr; }));
    EXPECT_EQ(state->row_ids.size(), 1u);
}

// Escape closes the add dialog without adding.
TEST_F(WindowTest, EscapeCancelsTheAddDialog) {
    auto state = build();
    click(header_add_button(*state));
    GtkWidget* dialog = add_dialog(*state);
    ASSERT_TRUE(dialog);
    type_into(dialog, "Host / IP", "127.0.1.2");

    GtkShortcut* escape = nullptr;
    auto controllers = Ref<GListModel>::adopt(gtk_widget_observe_controllers(dialog));
    for (guint i = 0; i < g_list_model_get_n_items(controllers.get()) && !escape; ++i) {
        auto controller = Ref<GObject>::adopt(G_OBJECT(g_list_model_get_item(controllers.get(), i)));
        if (!GTK_IS_SHORTCUT_CONTROLLER(controller.get())) continue;
        GListModel* shortcuts = G_LIST_MODEL(controller.get());
        for (guint j = 0; j < g_list_model_get_n_items(shortcuts) && !escape; ++j) {
            auto shortcut = Ref<GtkShortcut>::adopt(GTK_SHORTCUT(g_list_model_get_item(shortcuts, j)));
            GCharPtr trigger(gtk_shortcut_trigger_to_string(gtk_shortcut_get_trigger(shortcut.get())));
            if (std::string_view(trigger.get()) == "Escape") escape = shortcut.get();
        }
    }
    ASSERT_TRUE(escape) << "no Escape shortcut on the dialog";
    gtk_shortcut_action_activate(gtk_shortcut_get_action(escape), GTK_SHORTCUT_ACTION_EXCLUSIVE, dialog, nullptr);
    EXPECT_TRUE(wait_until([&] { return add_dialog(*state) == nullptr; }));
    EXPECT_TRUE(state->store.cameras.empty());
}

// Passwords are kept exactly as typed (blanks are legal in them); user names and names are trimmed; a
// port still being typed is taken.
TEST_F(WindowTest, PasswordKeptAsTypedUserNameTrimmed) {
    auto state = build();
    click(header_add_button(*state));
    GtkWidget* dialog = add_dialog(*state);
    ASSERT_TRUE(dialog);
    type_into(dialog, "Nome", "  Cancello ");
    type_into(dialog, "Host / IP", "127.0.0.7");
    // Typed into the port field and not confirmed with Enter.
    gtk_editable_set_text(GTK_EDITABLE(row_titled(dialog, "Porta ONVIF")), "8899");
    type_into(dialog, "Username", " admin ");
    type_into(dialog, "Password", " pa ss ");
    click(button_labelled(dialog, "Aggiungi"));

    ASSERT_EQ(state->store.cameras.size(), 1u);
    const Camera& camera = state->store.cameras[0];
    EXPECT_EQ(camera.name, "Cancello");
    EXPECT_EQ(camera.onvif_port, 8899);
    EXPECT_EQ(camera.username, "admin");
    EXPECT_EQ(camera.password, " pa ss ");
    EXPECT_FALSE(camera.discovered);
    EXPECT_FALSE(camera.xaddr);
    EXPECT_NE(data_home.read_store().find("\"password\": \" pa ss \""), std::string::npos);
}

// A camera from discovery keeps its device address and is marked as found; one typed in is "manuale".
TEST_F(WindowTest, DiscoveredAndManualCamerasLookDifferent) {
    auto state = build();
    onvif::DiscoveredDevice device{.xaddr = "http://127.0.0.9:2020/onvif/device_service",
                                   .host = "127.0.0.9",
                                   .name = "Tapo C200",
                                   .port = 2020};
    app::show_add_camera_dialog(state, app::AddCameraPrefill::from_discovered(device));
    GtkWidget* dialog = add_dialog(*state);
    ASSERT_TRUE(dialog);
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(row_titled(dialog, "Nome"))), "Tapo C200");
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(row_titled(dialog, "Host / IP"))), "127.0.0.9");
    EXPECT_EQ(adw_spin_row_get_value(ADW_SPIN_ROW(row_titled(dialog, "Porta ONVIF"))), 2020);
    click(button_labelled(dialog, "Aggiungi"));
    ASSERT_TRUE(wait_until([&] { return add_dialog(*state) == nullptr; }));

    app::show_add_camera_dialog(state, app::AddCameraPrefill{.name = "", .host = "127.0.0.2", .xaddr = {}, .port = 0});
    dialog = add_dialog(*state);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(adw_spin_row_get_value(ADW_SPIN_ROW(row_titled(dialog, "Porta ONVIF"))), 80);
    type_into(dialog, "Nome", "Manuale");
    click(button_labelled(dialog, "Aggiungi"));

    ASSERT_EQ(state->store.cameras.size(), 2u);
    EXPECT_TRUE(state->store.cameras[0].discovered);
    EXPECT_EQ(state->store.cameras[0].xaddr, device.xaddr);
    ShownRow found = shown_row(*state, 0);
    EXPECT_EQ(found.title, "Tapo C200");
    EXPECT_EQ(found.subtitle, "127.0.0.9:2020");
    EXPECT_EQ(found.icon, "network-wireless-symbolic");
    EXPECT_EQ(found.origin, "rilevata");
    ShownRow typed = shown_row(*state, 1);
    EXPECT_EQ(typed.icon, "camera-web-symbolic");
    EXPECT_EQ(typed.origin, "manuale");
    // Names are text, not markup.
    EXPECT_FALSE(adw_preferences_row_get_use_markup(
        ADW_PREFERENCES_ROW(gtk_list_box_get_row_at_index(state->camera_list, 0))));
}

AdwMessageDialog* removal_dialog(const app::AppState& state) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    auto dialogs = dialogs_of(main_window(state), ADW_TYPE_MESSAGE_DIALOG);
    return dialogs.empty() ? nullptr : ADW_MESSAGE_DIALOG(dialogs.back());
    G_GNUC_END_IGNORE_DEPRECATIONS
}

// Cancelling changes nothing; confirming removes the camera, clears the page and, for the last camera,
// brings back the empty sidebar.
TEST_F(WindowTest, RemovalAsksFirstAndRemovesOnlyOnDelete) {
    data_home.write_store(kTwoCameras);
    auto state = build();
    g_signal_emit_by_name(state->camera_list, "row-activated", gtk_list_box_get_row_at_index(state->camera_list, 1));
    ASSERT_EQ(state->selected_camera, std::optional<std::string>("cam-2"));
    GtkWidget* page_before = adw_bin_get_child(state->detail_bin);

    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    for (const char* response : {"cancel", "close"}) {
        app::confirm_remove_camera(state);
        AdwMessageDialog* dialog = removal_dialog(*state);
        ASSERT_TRUE(dialog);
        EXPECT_STREQ(adw_message_dialog_get_heading(dialog), "Rimuovere la camera?");
        EXPECT_STREQ(adw_message_dialog_get_body(dialog), "«Cortile» verrà eliminata dall'elenco.");
        EXPECT_STREQ(adw_message_dialog_get_default_response(dialog), "cancel");
        EXPECT_STREQ(adw_message_dialog_get_close_response(dialog), "cancel");
        EXPECT_EQ(adw_message_dialog_get_response_appearance(dialog, "delete"), ADW_RESPONSE_DESTRUCTIVE);
        EXPECT_STREQ(adw_message_dialog_get_response_label(dialog, "delete"), "Rimuovi");
        if (std::string_view(response) == "close")
            gtk_window_close(GTK_WINDOW(dialog));
        else
            click(button_labelled(GTK_WIDGET(dialog), "Annulla"));
        ASSERT_TRUE(wait_until([&] { return removal_dialog(*state) == nullptr; })) << response;
        EXPECT_EQ(state->store.cameras.size(), 2u) << response;
        EXPECT_EQ(state->selected_camera, std::optional<std::string>("cam-2"));
        EXPECT_EQ(adw_bin_get_child(state->detail_bin), page_before);
    }

    app::confirm_remove_camera(state);
    ASSERT_TRUE(removal_dialog(*state));
    click(button_labelled(GTK_WIDGET(removal_dialog(*state)), "Rimuovi"));
    G_GNUC_END_IGNORE_DEPRECATIONS
    EXPECT_TRUE(wait_until([&] { return removal_dialog(*state) == nullptr; }));
    EXPECT_EQ(state->row_ids, (std::vector<std::string>{"cam-1"}));
    EXPECT_FALSE(state->selected_camera);
    EXPECT_TRUE(toasted(*state, "Camera rimossa"));
    EXPECT_EQ(data_home.read_store().find("cam-2"), std::string::npos);
    GtkWidget* placeholder = adw_bin_get_child(state->detail_bin);
    ASSERT_TRUE(ADW_IS_STATUS_PAGE(placeholder));
    EXPECT_STREQ(adw_status_page_get_title(ADW_STATUS_PAGE(placeholder)), "Nessuna camera selezionata");

    // Without a selection there is nothing to confirm.
    app::confirm_remove_camera(state);
    EXPECT_FALSE(removal_dialog(*state));

    g_signal_emit_by_name(state->camera_list, "row-activated", gtk_list_box_get_row_at_index(state->camera_list, 0));
    app::confirm_remove_camera(state);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    click(button_labelled(GTK_WIDGET(removal_dialog(*state)), "Rimuovi"));
    G_GNUC_END_IGNORE_DEPRECATIONS
    EXPECT_STREQ(gtk_stack_get_visible_child_name(state->list_stack), "empty");
    EXPECT_EQ(data_home.read_store(), "[]");
}

int selected_index(const app::AppState& state) {
    GtkListBoxRow* row = gtk_list_box_get_selected_row(state.camera_list);
    return row ? gtk_list_box_row_get_index(row) : -1;
}

// The sidebar highlights the camera whose page is shown, however the page was opened: a row, the
// start-up variable, an add; a removal leaves nothing highlighted; a rebuild keeps the highlight.
TEST_F(WindowTest, SelectionFollowsTheShownPage) {
    data_home.write_store(kTwoCameras);
    setenv("OSTRIVO_AUTOPLAY", "1", 1);
    auto state = build();
    unsetenv("OSTRIVO_AUTOPLAY");
    EXPECT_EQ(selected_index(*state), 1) << "opened at start-up";

    g_signal_emit_by_name(state->camera_list, "row-activated", gtk_list_box_get_row_at_index(state->camera_list, 0));
    EXPECT_EQ(selected_index(*state), 0) << "opened from its row";

    app::open_camera_detail(state, "cam-2", false);
    EXPECT_EQ(selected_index(*state), 1) << "opened from elsewhere";
    app::rebuild_camera_list(*state);
    EXPECT_EQ(selected_index(*state), 1) << "after a rebuild";

    click(header_add_button(*state));
    GtkWidget* dialog = add_dialog(*state);
    ASSERT_TRUE(dialog);
    type_into(dialog, "Host / IP", "127.0.0.5");
    click(button_labelled(dialog, "Aggiungi"));
    EXPECT_EQ(selected_index(*state), 2) << "the camera just added";

    app::confirm_remove_camera(state);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    click(button_labelled(GTK_WIDGET(removal_dialog(*state)), "Rimuovi"));
    G_GNUC_END_IGNORE_DEPRECATIONS
    EXPECT_EQ(selected_index(*state), -1) << "the placeholder is shown";
}

// The "Modifica camera" dialog of the state's window; null when none is open.
GtkWidget* edit_dialog(const app::AppState& state) {
    for (GtkWindow* window : dialogs_of(main_window(state), ADW_TYPE_WINDOW))
        if (g_strcmp0(gtk_window_get_title(window), "Modifica camera") == 0) return GTK_WIDGET(window);
    return nullptr;
}

std::string text_of(GtkWidget* dialog, const std::string& row) {
    GtkWidget* widget = row_titled(dialog, row);
    EXPECT_TRUE(widget) << "no row " << row;
    return widget ? gtk_editable_get_text(GTK_EDITABLE(widget)) : "";
}

// cam-1 with a resolved stream and a discovered address, cam-2 as in kTwoCameras.
constexpr const char* kResolvedCameras = R"([
  {
    "id": "cam-1",
    "name": "Ingresso",
    "host": "127.0.0.1",
    "onvif_port": 9,
    "username": "admin",
    "password": "secret",
    "xaddr": "http://127.0.0.1:9/onvif/device_service",
    "rtsp_uri": "rtsp://127.0.0.1:9/stream1",
    "discovered": true
  },
  {
    "id": "cam-2",
    "name": "Cortile",
    "host": "127.0.0.1",
    "onvif_port": 9,
    "username": "",
    "password": "",
    "xaddr": null,
    "rtsp_uri": null,
    "discovered": false
  }
])";

// The detail page's edit button opens the dialog filled in from the camera; a new name is saved in
// place, under the same id, with the stream and device addresses kept; the page stays and shows the
// new name, the row is renamed and still selected.
TEST_F(WindowTest, EditKeepsIdPlaceAndResolvedStream) {
    data_home.write_store(kResolvedCameras);
    auto state = build();
    app::open_camera_detail(state, "cam-1", false);
    GtkWidget* page_before = adw_bin_get_child(state->detail_bin);
    GtkWidget* edit = nullptr;
    for (GtkWidget* button : descendants(page_before, GTK_TYPE_BUTTON))
        if (g_strcmp0(gtk_widget_get_name(button), "detail-edit") == 0) edit = button;
    ASSERT_TRUE(edit) << "no edit button on the detail page";
    EXPECT_STREQ(gtk_widget_get_tooltip_text(edit), "Modifica camera");
    click(edit);

    GtkWidget* dialog = edit_dialog(*state);
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
    EXPECT_EQ(text_of(dialog, "Nome"), "Ingresso");
    EXPECT_EQ(text_of(dialog, "Host / IP"), "127.0.0.1");
    EXPECT_EQ(adw_spin_row_get_value(ADW_SPIN_ROW(row_titled(dialog, "Porta ONVIF"))), 9);
    EXPECT_EQ(text_of(dialog, "Username"), "admin");
    EXPECT_EQ(text_of(dialog, "Password"), "secret");
    EXPECT_TRUE(ADW_IS_PASSWORD_ENTRY_ROW(row_titled(dialog, "Password")));
    EXPECT_FALSE(button_labelled(dialog, "Aggiungi"));

    type_into(dialog, "Nome", "  Portone ");
    click(button_labelled(dialog, "Salva"));
    EXPECT_TRUE(wait_until([&] { return edit_dialog(*state) == nullptr; })) << "the dialog stayed open";
    EXPECT_TRUE(toasted(*state, "Camera modificata"));

    ASSERT_EQ(state->store.cameras.size(), 2u);
    const Camera& edited = state->store.cameras[0];
    EXPECT_EQ(edited.id, "cam-1");
    EXPECT_EQ(edited.name, "Portone");
    EXPECT_EQ(edited.rtsp_uri, std::optional<std::string>("rtsp://127.0.0.1:9/stream1"));
    EXPECT_EQ(edited.xaddr, std::optional<std::string>("http://127.0.0.1:9/onvif/device_service"));
    EXPECT_TRUE(edited.discovered);
    EXPECT_EQ(state->store.cameras[1].id, "cam-2");
    std::string expected = kResolvedCameras;
    expected.replace(expected.find("\"Ingresso\""), 10, "\"Portone\"");
    EXPECT_EQ(data_home.read_store(), expected) << "only the name changes in the file";

    EXPECT_EQ(shown_row(*state, 0).title, "Portone");
    EXPECT_EQ(gtk_list_box_row_get_index(gtk_list_box_get_selected_row(state->camera_list)), 0);
    GtkWidget* page_after = adw_bin_get_child(state->detail_bin);
    EXPECT_EQ(page_after, page_before) << "a new name alone keeps the page (and its playback)";
    EXPECT_TRUE(label_with_text(page_after, "Portone"));
}

struct EditCase {
    const char* what;
    const char* row;
    const char* text;
    bool clears;
};
// A change to what reaches the camera (host, port, user, password) drops the addresses learnt
// through the old connection; the name alone does not. Blanks around a user name are no change.
class EditConnection : public WindowTest, public testing::WithParamInterface<EditCase> {};
TEST_P(EditConnection, ClearsTheLearntAddresses) {
    data_home.write_store(kResolvedCameras);
    auto state = build();
    app::show_edit_camera_dialog(state, "cam-1");
    GtkWidget* dialog = edit_dialog(*state);
    ASSERT_TRUE(dialog);
    if (std::string_view(GetParam().row) == "Porta ONVIF")
        gtk_editable_set_text(GTK_EDITABLE(row_titled(dialog, "Porta ONVIF")), GetParam().text);
    else
        type_into(dialog, GetParam().row, GetParam().text);
    click(button_labelled(dialog, "Salva"));
    ASSERT_EQ(state->store.cameras.size(), 2u);
    const Camera& edited = state->store.cameras[0];
    EXPECT_EQ(edited.id, "cam-1");
    EXPECT_EQ(!edited.rtsp_uri, GetParam().clears) << GetParam().what;
    EXPECT_EQ(!edited.xaddr, GetParam().clears) << GetParam().what;
    EXPECT_EQ(data_home.read_store().find("rtsp://") == std::string::npos, GetParam().clears) << data_home.read_store();
}
INSTANTIATE_TEST_SUITE_P(Changes, EditConnection,
                         testing::Values(EditCase{"host", "Host / IP", "127.0.0.2", true},
                                         EditCase{"port", "Porta ONVIF", "8080", true},
                                         EditCase{"user", "Username", "operator", true},
                                         EditCase{"password", "Password", "secret2", true},
                                         EditCase{"password with a blank", "Password", "secret ", true},
                                         EditCase{"user with blanks around", "Username", " admin ", false},
                                         EditCase{"name", "Nome", "Altro", false}));

// The edit dialog checks as the add dialog does; a camera that vanished meanwhile is not added back;
// Escape leaves the camera as it was.
TEST_F(WindowTest, EditRefusesABlankHostAndAVanishedCamera) {
    data_home.write_store(kTwoCameras);
    auto state = build();
    app::show_edit_camera_dialog(state, "cam-2");
    GtkWidget* dialog = edit_dialog(*state);
    ASSERT_TRUE(dialog);
    type_into(dialog, "Host / IP", "  ");
    click(button_labelled(dialog, "Salva"));
    EXPECT_TRUE(toasted(*state, "Inserisci un host o indirizzo IP"));
    EXPECT_EQ(edit_dialog(*state), dialog);
    EXPECT_EQ(state->store.cameras[1].host, "127.0.0.1");

    type_into(dialog, "Host / IP", "127.0.0.3");
    state->store.remove("cam-2");
    click(button_labelled(dialog, "Salva"));
    EXPECT_TRUE(wait_until([&] { return edit_dialog(*state) == nullptr; }));
    EXPECT_TRUE(toasted(*state, "La camera non è più nell'elenco"));
    EXPECT_EQ(state->store.cameras.size(), 1u);

    app::show_edit_camera_dialog(state, "no-such-camera");
    EXPECT_FALSE(edit_dialog(*state));
}

// The row's context menu offers "Modifica", which opens the dialog for that row's camera.
TEST_F(WindowTest, RowMenuOpensTheEditDialog) {
    data_home.write_store(kTwoCameras);
    auto state = build();
    GtkWidget* row = GTK_WIDGET(gtk_list_box_get_row_at_index(state->camera_list, 1));
    GtkGesture* secondary = nullptr;
    auto controllers = Ref<GListModel>::adopt(gtk_widget_observe_controllers(row));
    for (guint i = 0; i < g_list_model_get_n_items(controllers.get()) && !secondary; ++i) {
        auto controller = Ref<GObject>::adopt(G_OBJECT(g_list_model_get_item(controllers.get(), i)));
        if (GTK_IS_GESTURE_CLICK(controller.get()) &&
            gtk_gesture_single_get_button(GTK_GESTURE_SINGLE(controller.get())) == GDK_BUTTON_SECONDARY)
            secondary = GTK_GESTURE(controller.get());
    }
    ASSERT_TRUE(secondary) << "no secondary-click gesture on the row";
    g_signal_emit_by_name(secondary, "pressed", 1, 10.0, 10.0);
    auto menus = descendants(row, GTK_TYPE_POPOVER_MENU);
    ASSERT_EQ(menus.size(), 1u);
    GMenuModel* model = gtk_popover_menu_get_menu_model(GTK_POPOVER_MENU(menus[0]));
    ASSERT_EQ(g_menu_model_get_n_items(model), 1);
    gchar* raw_label = nullptr;
    gchar* raw_action = nullptr;
    g_menu_model_get_item_attribute(model, 0, G_MENU_ATTRIBUTE_LABEL, "s", &raw_label);
    g_menu_model_get_item_attribute(model, 0, G_MENU_ATTRIBUTE_ACTION, "s", &raw_action);
    GCharPtr label(raw_label), action(raw_action);
    EXPECT_STREQ(label.get(), "Modifica");
    EXPECT_STREQ(action.get(), "win.edit-camera");
    GVariant* target = g_menu_model_get_item_attribute_value(model, 0, G_MENU_ATTRIBUTE_TARGET, G_VARIANT_TYPE_STRING);
    ASSERT_TRUE(target);
    EXPECT_STREQ(g_variant_get_string(target, nullptr), "cam-2");
    g_variant_unref(target);

    gtk_popover_popdown(GTK_POPOVER(menus[0]));
    g_action_group_activate_action(G_ACTION_GROUP(main_window(*state)), "edit-camera", g_variant_new_string("cam-2"));
    GtkWidget* dialog = edit_dialog(*state);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(text_of(dialog, "Nome"), "Cortile");
    pump();
    EXPECT_TRUE(descendants(row, GTK_TYPE_POPOVER_MENU).empty()) << "the closed menu is let go";

    // Rebuilding the list with a menu open must not leave the popover behind (GTK would warn).
    g_signal_emit_by_name(secondary, "pressed", 1, 10.0, 10.0);
    app::rebuild_camera_list(*state);
    pump();
}

std::unique_ptr<Player> idle_player();

// Every window showing the edited camera builds its page again from the new record (stopping its
// player); a window showing another camera keeps its page.
TEST_F(WindowTest, EditReloadsThePageInEveryWindowShowingIt) {
    data_home.write_store(kResolvedCameras);
    auto first = build();
    auto second = build();
    auto third = build();
    app::open_camera_detail(first, "cam-1", false);
    app::open_camera_detail(second, "cam-1", false);
    app::open_camera_detail(third, "cam-2", false);
    second->detail_player = idle_player();
    GtkWidget* second_page = adw_bin_get_child(second->detail_bin);
    GtkWidget* third_page = adw_bin_get_child(third->detail_bin);

    app::show_edit_camera_dialog(first, "cam-1");
    GtkWidget* dialog = edit_dialog(*first);
    ASSERT_TRUE(dialog);
    type_into(dialog, "Password", "nuova");
    click(button_labelled(dialog, "Salva"));

    EXPECT_NE(adw_bin_get_child(second->detail_bin), second_page);
    EXPECT_FALSE(second->detail_player) << "the old page's player must stop";
    EXPECT_EQ(second->selected_camera, std::optional<std::string>("cam-1"));
    EXPECT_EQ(adw_bin_get_child(third->detail_bin), third_page);
    EXPECT_EQ(first->store.cameras[0].password, "nuova");
}

// A list that cannot be written is reported as for an add; the edit stays in memory and on screen.
TEST_F(WindowTest, EditSaveFailureIsReported) {
    data_home.write_store(kTwoCameras);
    auto state = build();
    std::filesystem::path blocker = data_home.path() / "blocker";
    std::ofstream(blocker) << "x";
    state->store.path = blocker / "ostrivo" / "cameras.json";
    app::show_edit_camera_dialog(state, "cam-1");
    GtkWidget* dialog = edit_dialog(*state);
    ASSERT_TRUE(dialog);
    type_into(dialog, "Nome", "Nuovo nome");
    click(button_labelled(dialog, "Salva"));
    EXPECT_TRUE(std::any_of(state->recent_toasts.begin(), state->recent_toasts.end(),
                            [](const std::string& t) { return t.starts_with("Impossibile salvare l'elenco camere: "); }));
    EXPECT_TRUE(toasted(*state, "Camera modificata"));
    EXPECT_EQ(state->store.cameras[0].name, "Nuovo nome");
    EXPECT_EQ(shown_row(*state, 0).title, "Nuovo nome");
}

// A player nobody will see: its address leads nowhere, so it never shows a frame.
std::unique_ptr<Player> idle_player() {
    auto player = Player::create("rtsp://127.0.0.1:9/none", false, [](const PlayerEvent&) {});
    EXPECT_TRUE(player) << player.error();
    return player ? std::move(*player) : nullptr;
}

// The detail page's player stops when another camera is opened, when the same one is opened again and
// when its camera is removed; a cancelled removal leaves it playing.
TEST_F(WindowTest, DetailPlayerStopsOnOpenAndOnRemoval) {
    data_home.write_store(kTwoCameras);
    auto state = build();
    auto activate = [&](int index) {
        g_signal_emit_by_name(state->camera_list, "row-activated", gtk_list_box_get_row_at_index(state->camera_list, index));
    };
    for (int index : {0, 1, 1}) {
        state->detail_player = idle_player();
        activate(index);
        EXPECT_FALSE(state->detail_player) << "row " << index;
    }

    state->detail_player = idle_player();
    Player* playing = state->detail_player.get();
    app::confirm_remove_camera(state);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    click(button_labelled(GTK_WIDGET(removal_dialog(*state)), "Annulla"));
    EXPECT_EQ(state->detail_player.get(), playing);
    app::confirm_remove_camera(state);
    click(button_labelled(GTK_WIDGET(removal_dialog(*state)), "Rimuovi"));
    G_GNUC_END_IGNORE_DEPRECATIONS
    EXPECT_FALSE(state->detail_player);
}

// A removal whose camera is already gone from the store still clears the page and rebuilds the list.
TEST_F(WindowTest, RemovingAVanishedCameraStillClearsThePage) {
    data_home.write_store(kTwoCameras);
    auto state = build();
    state->selected_camera = "no-such-camera";
    app::confirm_remove_camera(state);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    AdwMessageDialog* dialog = removal_dialog(*state);
    ASSERT_TRUE(dialog);
    EXPECT_STREQ(adw_message_dialog_get_body(dialog), "«» verrà eliminata dall'elenco.");
    click(button_labelled(GTK_WIDGET(dialog), "Rimuovi"));
    G_GNUC_END_IGNORE_DEPRECATIONS
    EXPECT_FALSE(state->selected_camera);
    EXPECT_EQ(state->row_ids.size(), 2u);
    EXPECT_TRUE(toasted(*state, "Camera rimossa"));
}

void add_camera_in(const app::AppState& state, const std::string& name, const std::string& host) {
    click(header_add_button(state));
    GtkWidget* dialog = add_dialog(state);
    ASSERT_TRUE(dialog);
    type_into(dialog, "Nome", name);
    type_into(dialog, "Host / IP", host);
    click(button_labelled(dialog, "Aggiungi"));
    ASSERT_TRUE(wait_until([&] { return add_dialog(state) == nullptr; })) << "the dialog stayed open";
}

std::vector<std::string> row_titles(const app::AppState& state) {
    std::vector<std::string> titles;
    for (int i = 0; GtkListBoxRow* row = gtk_list_box_get_row_at_index(state.camera_list, i); ++i)
        titles.emplace_back(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row)));
    return titles;
}

// Each window used to keep its own copy of the list, so the last one to save dropped the cameras
// added in the others. Every window shows and saves the one list of the application.
TEST_F(WindowTest, WindowsShareOneCameraList) {
    auto first = build();
    auto second = build();
    add_camera_in(*first, "Ingresso", "127.0.0.11");
    add_camera_in(*second, "Cortile", "127.0.0.12");

    const std::vector<std::string> both{"Ingresso", "Cortile"};
    EXPECT_EQ(row_titles(*first), both) << "the first window did not follow the second one's change";
    EXPECT_EQ(row_titles(*second), both);
    EXPECT_STREQ(gtk_stack_get_visible_child_name(first->list_stack), "list");
    std::string file = data_home.read_store();
    EXPECT_NE(file.find("\"name\": \"Ingresso\""), std::string::npos) << file;
    EXPECT_NE(file.find("\"name\": \"Cortile\""), std::string::npos) << file;
    EXPECT_EQ(serialize_cameras(first->store.cameras), file) << "the file is the list every window shows";

    // A window opened later starts from the same list, not from a second copy of the file.
    auto third = build();
    EXPECT_EQ(&third->store, &first->store);
    EXPECT_EQ(row_titles(*third), both);

    // A camera removed in one window closes its page in another window showing it, with its player.
    const std::string cortile = second->row_ids[1];
    app::open_camera_detail(first, cortile, false);
    first->detail_player = idle_player();
    app::open_camera_detail(second, cortile, false);
    app::confirm_remove_camera(second);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    click(button_labelled(GTK_WIDGET(removal_dialog(*second)), "Rimuovi"));
    G_GNUC_END_IGNORE_DEPRECATIONS
    for (const auto& state : {first, second, third})
        EXPECT_EQ(row_titles(*state), std::vector<std::string>{"Ingresso"});
    EXPECT_FALSE(first->selected_camera);
    EXPECT_FALSE(first->detail_player);
    EXPECT_TRUE(ADW_IS_STATUS_PAGE(adw_bin_get_child(first->detail_bin)));
    EXPECT_EQ(data_home.read_store().find("Cortile"), std::string::npos);
}

// A camera list that cannot be written must not look saved: the user is told, the change stays in
// memory and on screen.
TEST_F(WindowTest, FailedSaveIsReported) {
    auto state = build();
    // The data folder cannot be created below a regular file, not even by root.
    std::filesystem::path blocker = data_home.path() / "blocker";
    std::ofstream(blocker) << "x";
    state->store.path = blocker / "ostrivo" / "cameras.json";

    LogCapture log("ostrivo::app");
    click(header_add_button(*state));
    GtkWidget* dialog = add_dialog(*state);
    ASSERT_TRUE(dialog);
    type_into(dialog, "Host / IP", "127.0.0.8");
    click(button_labelled(dialog, "Aggiungi"));

    auto failure = std::find_if(state->recent_toasts.begin(), state->recent_toasts.end(), [](const std::string& t) {
        return t.starts_with("Impossibile salvare l'elenco camere: ");
    });
    EXPECT_NE(failure, state->recent_toasts.end()) << "no failure toast";
    EXPECT_TRUE(toasted(*state, "Camera aggiunta"));
    EXPECT_EQ(state->row_ids.size(), 1u);
    EXPECT_EQ(log.count("warning cannot save the camera list: "), 1u) << log.text();

    app::confirm_remove_camera(state);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    click(button_labelled(GTK_WIDGET(removal_dialog(*state)), "Rimuovi"));
    G_GNUC_END_IGNORE_DEPRECATIONS
    EXPECT_EQ(std::count_if(state->recent_toasts.begin(), state->recent_toasts.end(),
                            [](const std::string& t) { return t.starts_with("Impossibile salvare"); }),
              2);
    EXPECT_TRUE(state->row_ids.empty());
}

} // namespace
} // namespace ostrivo::test
