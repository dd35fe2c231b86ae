/*
 * Builds the detail page for one camera and keeps it in step with the camera, the metadata pass
 * and the player. build_detail_page creates the widgets and a shared DetailContext that holds weak
 * references to them, plus cells with the current stream address and profile token. It then queues
 * a metadata pass on the camera's session; its result goes to on_metadata, which fills the
 * metadata box, the profile dropdown and the stream cells. Play reads those cells to create a
 * Player, whose events update the same widgets through the context's references. The exported
 * functions reach the page through a weak context pointer that build_detail_page stores on the
 * page widget, and they act only while that page is the one shown.
 */
#include "app/detail_page.h"

#include "app/detail_page_parts.h"
#include "app/event_hub.h"
#include "app/event_view.h"
#include "app/signal.h"
#include "app/wall.h"
#include "base/text.h"
#include "onvif/camera_auth.h"
#include "onvif/device.h"
#include "onvif/media.h"
#include "onvif/session.h"
#include "media/player.h"
#include "settings.h"

#include <adwaita.h>

#include <cstring>
#include <format>
#include <utility>

namespace ostrivo::app {

namespace {

// Key for the heap-allocated weak_ptr to the page's context that build_detail_page attaches to the
// page widget. shown_context reads it back, so both must use this same key.
constexpr const char* kContextKey = "ostrivo-detail-context";

// True only for an engaged optional holding a non-empty string. A string of spaces counts as text
// here, unlike in shown_value.
bool has_text(const std::optional<std::string>& text) { return text && !text->empty(); }

// "—" for a value that is empty or only white space; anything else exactly as the camera sent it.
std::string shown_value(std::string_view value) {
    // For example "  " becomes "—", while " v1.2 " is returned with its spaces kept, because
    // trimming only decides the case.
    if (trim(value).empty()) return "—";
    return std::string(value);
}

// A row whose title and subtitle are plain text: camera values may hold "&" or "<".
GtkWidget* new_property_row(const std::string& title, const std::string& subtitle, bool selectable) {
    GtkWidget* row = adw_action_row_new();
    adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), FALSE);
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title.c_str());
    adw_action_row_set_subtitle(ADW_ACTION_ROW(row), subtitle.c_str());
    // Selectable lets the user copy the subtitle. Stream summary rows pass false because their
    // subtitle is composed, not a single camera value.
    adw_action_row_set_subtitle_selectable(ADW_ACTION_ROW(row), selectable);
    gtk_widget_add_css_class(row, "property");
    return row;
}

// Every value row is selectable and goes through shown_value, so an empty field shows a dash
// instead of a blank subtitle.
void add_value_row(GtkWidget* group, const char* title, std::string_view value) {
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), new_property_row(title, shown_value(value), true));
}

// Groups are created with a title only; callers add rows and then append the group to a box.
GtkWidget* new_group(const char* title) {
    GtkWidget* group = adw_preferences_group_new();
    adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(group), title);
    return group;
}

// Always takes the current first child until none is left, so removing children never skips one
// the way a next-sibling walk could.
void remove_children(GtkWidget* box) {
    while (GtkWidget* child = gtk_widget_get_first_child(box)) gtk_box_remove(GTK_BOX(box), child);
}

// Placeholder that stays in the metadata box until on_metadata replaces it through
// fill_metadata_view or show_metadata_banner.
GtkWidget* new_loading_group() {
    GtkWidget* group = new_group("Metadati");
    GtkWidget* row = adw_action_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), "Caricamento metadati…");
    GtkWidget* spinner = gtk_spinner_new();
    gtk_spinner_start(GTK_SPINNER(spinner));
    adw_action_row_add_prefix(ADW_ACTION_ROW(row), spinner);
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), row);
    return group;
}

using MetadataResult = onvif::MetadataReport;

// Only the refused banner gets a button, bound to win.edit-camera with the camera id as a string
// target. Every banner carries the metadata_banner name, which show_events_refusal uses to find
// one already shown.
GtkWidget* new_banner(bool refused, const std::string& camera_id) {
    GtkWidget* banner = adw_banner_new(refused ? "La camera ha rifiutato le credenziali" : "Camera non raggiungibile");
    gtk_widget_set_name(banner, detail_part::metadata_banner);
    if (refused) {
        adw_banner_set_button_label(ADW_BANNER(banner), "Modifica");
        gtk_actionable_set_action_name(GTK_ACTIONABLE(banner), "win.edit-camera");
        gtk_actionable_set_action_target_value(GTK_ACTIONABLE(banner), g_variant_new_string(camera_id.c_str()));
    }
    adw_banner_set_revealed(ADW_BANNER(banner), TRUE);
    return banner;
}

// In place of the metadata groups, which would be all dashes: why the camera gave nothing. A refused
// login offers the edit dialog of this camera.
void show_metadata_banner(GtkWidget* box, MetadataResult::Reach reach, const std::string& camera_id) {
    // Clears the loading group, or groups from an earlier pass, so the box holds only the banner.
    remove_children(box);
    gtk_box_append(GTK_BOX(box), new_banner(reach == MetadataResult::Reach::Refused, camera_id));
}

// A camera may refuse its event subscription while it answers the rest (an account without the
// right to events, a password changed since the page was filled): the page says so with the same
// banner, above the metadata, unless a banner shows already.
void show_events_refusal(const AppState& state, const DetailContext& ctx) {
    // Returns when there is no events hub, no entry for this camera, or any subscription state
    // other than Refused.
    const CameraEvents* events = state.events ? state.events->camera(ctx.camera.id) : nullptr;
    if (!events || events->subscription != onvif::SubscriptionState::Refused) return;
    auto box = ctx.metadata_box.lock();
    if (!box) return;
    // Scans only the direct children of the box by widget name. Any existing banner, whether
    // refused or unreachable, stops a second one.
    for (GtkWidget* child = gtk_widget_get_first_child(box.get()); child; child = gtk_widget_get_next_sibling(child))
        if (g_strcmp0(gtk_widget_get_name(child), detail_part::metadata_banner) == 0) return;
    // Prepend keeps it above the metadata groups; this path always builds the refused variant with
    // its edit button.
    gtk_box_prepend(GTK_BOX(box.get()), new_banner(true, ctx.camera.id));
}

// Rebuilds the metadata box from a collected record.
void fill_metadata_view(GtkWidget* box, const onvif::CameraMetadata& metadata) {
    // Used only for an Answered result; clears the loading group first.
    remove_children(box);

    GtkWidget* device = new_group("Dispositivo");
    add_value_row(device, "Produttore", metadata.device.manufacturer);
    add_value_row(device, "Modello", metadata.device.model);
    add_value_row(device, "Numero di serie", metadata.device.serial_number);
    add_value_row(device, "Firmware", metadata.device.firmware_version);
    add_value_row(device, "Hardware ID", metadata.device.hardware_id);
    // The three scope fields get a row only when present, while the five device fields always get
    // one, showing a dash when empty.
    if (metadata.scope_name) add_value_row(device, "Nome", *metadata.scope_name);
    if (metadata.scope_hardware) add_value_row(device, "Hardware", *metadata.scope_hardware);
    if (metadata.scope_location) add_value_row(device, "Posizione", *metadata.scope_location);
    gtk_box_append(GTK_BOX(box), device);

    // The network, stream and service groups are left out entirely when the record has nothing for
    // them.
    if (metadata.network) {
        GtkWidget* network = new_group("Rete");
        add_value_row(network, "Interfaccia", metadata.network->name);
        add_value_row(network, "MAC", metadata.network->hw_address);
        add_value_row(network, "IPv4", metadata.network->ipv4_address);
        add_value_row(network, "MTU", metadata.network->mtu);
        gtk_box_append(GTK_BOX(box), network);
    }

    if (!metadata.profiles.empty()) {
        GtkWidget* streams = new_group("Stream / Encoder");
        for (const auto& profile : metadata.profiles) {
            // Each part passes through shown_value, so a profile with H264, 1920x1080, 25 and 4096
            // reads "H264 · 1920x1080 · 25 fps · 4096 kbps", and a missing frame rate shows "—
            // fps".
            std::string subtitle = std::format("{} · {} · {} fps · {} kbps", shown_value(profile.encoding),
                                               shown_value(profile.resolution), shown_value(profile.frame_rate_limit),
                                               shown_value(profile.bitrate_limit));
            GtkWidget* row = new_property_row(profile.name, subtitle, false);
            // The tooltip shows the profile's RTSP address exactly as the record holds it;
            // profiles without one get no tooltip.
            if (profile.rtsp_uri) gtk_widget_set_tooltip_text(row, profile.rtsp_uri->c_str());
            adw_preferences_group_add(ADW_PREFERENCES_GROUP(streams), row);
        }
        gtk_box_append(GTK_BOX(box), streams);
    }

    if (!metadata.services.empty()) {
        GtkWidget* services = new_group("Servizi ONVIF");
        for (const auto& service : metadata.services)
            adw_preferences_group_add(ADW_PREFERENCES_GROUP(services),
                                      new_property_row(service.name, service.xaddr, true));
        gtk_box_append(GTK_BOX(box), services);
    }
}

// Completion callback of the metadata pass. In order, it fills the box or shows a banner, lets a
// refused event subscription be tried again, restores the refusal banner, builds the profile
// choices and stream cells, and finally places the PTZ pad.
void on_metadata(const AppStatePtr& state, const DetailContextPtr& ctx, const MetadataResult& result) {
    const auto& metadata = result.metadata;
    // The box may already be gone if the page was destroyed; the steps below still run because
    // they touch the cells and the state.
    if (auto box = ctx->metadata_box.lock()) {
        if (result.reach == MetadataResult::Reach::Answered) fill_metadata_view(box.get(), metadata);
        else show_metadata_banner(box.get(), result.reach, ctx->camera.id);
    }
    // The camera took these credentials now: an event subscription it refused may be tried again.
    if (result.reach == MetadataResult::Reach::Answered && state->events) state->events->ask_again(ctx->camera.id);
    // Runs after fill_metadata_view has cleared the box, so a refusal banner is put back on top.
    // After an unreachable or refused banner it adds nothing, because a banner is already shown.
    show_events_refusal(*state, *ctx);

    auto profiles = ctx->profiles.lock();
    GtkStringList* labels = profiles ? GTK_STRING_LIST(gtk_drop_down_get_model(GTK_DROP_DOWN(profiles.get())))
                                     : nullptr;
    std::vector<ProfileStream> streams;
    // Only profiles with an RTSP address become choices. Labels and streams are appended in the
    // same order, so dropdown index i matches profile_streams[i]. A profile with an empty name is
    // labelled by its token.
    for (const auto& profile : metadata.profiles) {
        if (!profile.rtsp_uri) continue;
        if (labels) gtk_string_list_append(labels, profile.name.empty() ? profile.token.c_str() : profile.name.c_str());
        streams.push_back({onvif::inject_credentials(*profile.rtsp_uri, ctx->camera.username, ctx->camera.password),
                           profile.token});
    }
    // The first usable profile becomes the default stream. With none, the cells keep the stored
    // address set at build time. The dropdown becomes visible only when there are at least two
    // choices.
    if (!streams.empty()) {
        auto& cells = *ctx->cells;
        cells.stream_uri = streams.front().uri;
        cells.profile_token = streams.front().token;
        if (streams.size() > 1 && profiles) gtk_widget_set_visible(profiles.get(), TRUE);
        cells.profile_streams = std::move(streams);
    }

    place_ptz_pad(state, ctx, metadata);
}

void on_profile_selected(const DetailContextPtr& ctx, GtkDropDown* dropdown) {
    guint selected = gtk_drop_down_get_selected(dropdown);
    auto& cells = *ctx->cells;
    // Ignores an invalid position or one past the known streams; with two streams, index 2 returns
    // with nothing changed. The new address takes effect the next time the cells are read, for
    // example by Play.
    if (selected == GTK_INVALID_LIST_POSITION || selected >= cells.profile_streams.size()) return;
    cells.stream_uri = cells.profile_streams[selected].uri;
    cells.profile_token = cells.profile_streams[selected].token;
}

// Like set_status and set_visible, this does nothing when the widget has been destroyed, so
// callbacks that outlive the page stay harmless.
void set_sensitive(const WeakRef<GtkWidget>& widget, bool sensitive) {
    if (auto w = widget.lock()) gtk_widget_set_sensitive(w.get(), sensitive);
}

void set_status(const WeakRef<GtkWidget>& label, const std::string& text) {
    if (auto l = label.lock()) gtk_label_set_text(GTK_LABEL(l.get()), text.c_str());
}

// Reads the camera from the store by id, not from ctx->camera, so credentials edited since the
// page opened are the ones used. It returns quietly if the camera has been removed.
void on_resolve_clicked(const AppStatePtr& state, const DetailContextPtr& ctx) {
    const std::string id = ctx->camera.id;
    const Camera* camera = state->store.find(id);
    if (!camera) return;
    // The button stays disabled and relabelled while the request runs; the callback restores it on
    // success and on failure alike.
    if (auto button = ctx->resolve.lock()) {
        gtk_widget_set_sensitive(button.get(), FALSE);
        gtk_button_set_label(GTK_BUTTON(button.get()), "Risoluzione…");
    }
    // Copies, so the worker never touches the store record, which may change or be removed before
    // the request finishes.
    std::string url = device_url_of(*camera);
    std::string user = camera->username;
    std::string password = camera->password;
    // The user asks again: credentials the camera refused before may be sent once more.
    auto session = onvif::session_for(url);
    session->ask_again();
    // Keyed by kind, address and credentials like the metadata pass. The callback captures state
    // and ctx strongly, so both live until the result arrives.
    session->queue()->run_shared(
        camera_request_key("resolve", url, user, password),
        [url, user, password] { return onvif::resolve_stream(url, user, password); },
        [state, ctx, id, user, password](std::expected<onvif::ResolvedStream, onvif::OnvifError> result) {
            if (auto button = ctx->resolve.lock()) {
                gtk_widget_set_sensitive(button.get(), TRUE);
                gtk_button_set_label(GTK_BUTTON(button.get()), "Risolvi stream");
            }
            if (!result) {
                show_toast(*state, std::format("Risoluzione fallita: {}", result.error().message()));
                return;
            }
            // The store keeps the address as resolved and is committed only if the record still
            // exists. The cell below gets the same address with the credentials injected.
            if (Camera* record = state->store.find(id)) {
                record->rtsp_uri = result->rtsp_uri;
                commit_store(*state);
            }
            // Play reads the cell: refresh it so that a camera whose metadata gave no address can play now.
            // The profile token stays: it belongs to the profile chosen for snapshots.
            ctx->cells->stream_uri = onvif::inject_credentials(result->rtsp_uri, user, password);
            // The row shows the address as resolved, never the form with injected credentials.
            if (auto row = ctx->stream_row.lock())
                adw_action_row_set_subtitle(ADW_ACTION_ROW(row.get()), result->rtsp_uri.c_str());
            // Only Play is enabled here; record and snapshot keep the sensitivity they were given
            // at build time.
            set_sensitive(ctx->play, true);
            show_toast(*state, std::format("Stream risolto (profilo {})", result->profile_name));
        });
}

void set_visible(const WeakRef<GtkWidget>& widget, bool visible) {
    if (auto w = widget.lock()) gtk_widget_set_visible(w.get(), visible);
}

// The player's events. Holds the state weakly: the player lives in the state, and a strong reference
// here would keep both alive forever.
Player::EventHandler player_event_handler(const AppStatePtr& state, const DetailContextPtr& ctx) {
    // Captures copies of the context's widget references and its stream_status, and the context
    // only weakly, so a running player neither keeps the page's context alive nor breaks when the
    // page goes.
    return [weak_state = std::weak_ptr<AppState>(state), status = ctx->status_label, play = ctx->play,
            stop = ctx->stop, record = ctx->record, mute = ctx->mute, reconnecting = ctx->reconnecting,
            stream_status = ctx->stream_status, weak_ctx = std::weak_ptr<DetailContext>(ctx),
            name = ctx->camera.name](const PlayerEvent& event) {
        // The page's name, which a rename changes while the player goes on.
        auto ctx_now = weak_ctx.lock();
        // Falls back to the name captured when the handler was made once the context is gone.
        const std::string& camera = ctx_now ? ctx_now->camera.name : name;
        // The reconnecting flag is set for Lost and Retrying and cleared for Playing, Back, Error
        // and EndOfStream; every other event leaves it as it is.
        if (event.is<PlayerEvent::Lost>() || event.is<PlayerEvent::Retrying>())
            stream_status->reconnecting = true;
        else if (event.is<PlayerEvent::Playing>() || event.is<PlayerEvent::Back>() || event.is<PlayerEvent::Error>() ||
                 event.is<PlayerEvent::EndOfStream>())
            stream_status->reconnecting = false;
        // AudioOutput alone decides whether the mute button is usable, and it records whether
        // sound is playing.
        if (auto* audio = event.get_if<PlayerEvent::AudioOutput>()) {
            stream_status->sound = audio->playing;
            set_sensitive(mute, audio->playing);
        } else if (auto* buffering = event.get_if<PlayerEvent::Buffering>()) {
            set_status(status, std::format("Buffering… {}%", buffering->percent));
        } else if (event.is<PlayerEvent::Playing>() || event.is<PlayerEvent::Back>()) {
            set_visible(reconnecting, false);
            set_status(status, "");
        } else if (auto* lost = event.get_if<PlayerEvent::Lost>()) {
            // Once per loss; the attempts that follow only keep the overlay up.
            set_status(status, "");
            set_visible(reconnecting, true);
            if (auto s = weak_state.lock())
                show_toast(*s, std::format("Connessione persa con {}: {}", camera, lost->reason));
        } else if (event.is<PlayerEvent::Retrying>()) {
            set_visible(reconnecting, true);
        } else if (auto* resumed = event.get_if<PlayerEvent::RecordingResumed>()) {
            // The record button changes only when both the button and the state still exist; the
            // toasts need only the state.
            auto s = weak_state.lock();
            if (auto button = record.lock(); button && s) {
                show_record_active(button.get());
                start_recording_clock(s, button.get());
            }
            // deferred_start selects the "started" toast over the "resumed" one, and likewise for
            // failures below.
            if (s && resumed->deferred_start)
                show_toast(*s, std::format("Registrazione avviata → {}", resumed->path.string()));
            else if (s)
                show_toast(*s, std::format("Registrazione ripresa → {}", resumed->path.string()));
        } else if (auto* failed = event.get_if<PlayerEvent::RecordingFailed>()) {
            auto s = weak_state.lock();
            if (s && failed->deferred_start)
                show_toast(*s, std::format("Impossibile registrare: {}", failed->reason));
            else if (s)
                show_toast(*s, std::format("Registrazione non ripresa: {}", failed->reason));
            if (auto button = record.lock()) show_record_idle(button.get());
        } else if (event.is<PlayerEvent::EndOfStream>()) {
            // EndOfStream and Error both hide the overlay and re-enable Play so a new player can
            // be created. The old player stays in the state until the next Play or Stop replaces
            // it.
            set_visible(reconnecting, false);
            set_status(status, "Fermato");
            set_sensitive(play, true);
            set_sensitive(stop, false);
        } else if (auto* error = event.get_if<PlayerEvent::Error>()) {
            set_visible(reconnecting, false);
            set_status(status, std::format("Errore: {}", error->message));
            set_sensitive(play, true);
            set_sensitive(stop, false);
        } else if (auto* saved = event.get_if<PlayerEvent::RecordingSaved>()) {
            if (auto s = weak_state.lock()) announce_recording_end(s, saved->path, true);
            if (auto button = record.lock()) show_record_idle(button.get());
        } else if (auto* incomplete = event.get_if<PlayerEvent::RecordingIncomplete>()) {
            if (auto s = weak_state.lock()) announce_recording_end(s, incomplete->path, false);
            if (auto button = record.lock()) show_record_idle(button.get());
        }
    };
}

// ask_again runs before the address check, so it applies even when the click ends with a toast.
void on_play_clicked(const AppStatePtr& state, const DetailContextPtr& ctx) {
    // The user asks again: the camera's session may send refused credentials once more.
    onvif::session_for(device_url_of(ctx->camera))->ask_again();
    const auto& uri = ctx->cells->stream_uri;
    // No address can come from the stored camera, from the metadata profiles or from Resolve yet.
    if (!has_text(uri)) {
        show_toast(*state, "Prima risolvi lo stream della camera");
        return;
    }
    bool udp = false;
    // Index 1 is "UDP" in the transports list built by build_detail_page; a missing dropdown means
    // TCP.
    if (auto transport = ctx->transport.lock()) udp = gtk_drop_down_get_selected(GTK_DROP_DOWN(transport.get())) == 1;

    auto player = Player::create(*uri, udp, player_event_handler(state, ctx), page_player_options(*state));
    if (!player) {
        show_toast(*state, std::format("Impossibile avviare il player: {}", player.error()));
        return;
    }
    // While the page is shown, a lost stream comes back by itself.
    (*player)->heal(ctx->camera.name);
    // Retries are held when no view or a view other than "devices" is visible, and released while
    // the device view shows.
    const char* visible = adw_view_stack_get_visible_child_name(state->view_stack);
    (*player)->hold_retries(!visible || std::strcmp(visible, "devices") != 0);
    // The picture is bound to the new player before the old one is stopped, so it never points at
    // a player being torn down.
    if (auto picture = ctx->picture.lock()) gtk_picture_set_paintable(GTK_PICTURE(picture.get()), (*player)->paintable());
    // The previous player (a finished or failed one) goes first; a recording on it is closed properly.
    stop_detail_player(*state);
    // The state owns the player, which is why its event handler holds the state only weakly.
    state->detail_player = std::move(*player);
    set_status(ctx->status_label, "Connessione…");
    set_sensitive(ctx->play, false);
    // Mute stays insensitive until the player reports an AudioOutput event.
    set_sensitive(ctx->stop, true);
}

void on_stop_clicked(const AppStatePtr& state, const DetailContextPtr& ctx) {
    // The player finishes a recording in progress (bounded) before its pipeline goes down.
    stop_detail_player(*state);
    // Clearing the paintable removes the last frame. The stream_status flags are reset here
    // because no further player event will clear them.
    if (auto picture = ctx->picture.lock()) gtk_picture_set_paintable(GTK_PICTURE(picture.get()), nullptr);
    set_visible(ctx->reconnecting, false);
    ctx->stream_status->reconnecting = false;
    ctx->stream_status->sound = false;
    set_status(ctx->status_label, "Fermato");
    set_sensitive(ctx->play, true);
    set_sensitive(ctx->stop, false);
    set_sensitive(ctx->mute, false);
}

// Returns the widget so it can be named inline. The detail_part names let code such as
// show_events_refusal find parts by widget name.
GtkWidget* named(GtkWidget* widget, const char* name) {
    gtk_widget_set_name(widget, name);
    return widget;
}

GtkWidget* flat_icon_button(const char* icon, const char* tooltip) {
    GtkWidget* button = gtk_button_new_from_icon_name(icon);
    gtk_widget_set_tooltip_text(button, tooltip);
    gtk_widget_add_css_class(button, "flat");
    return button;
}

} // namespace

// A function-local static, so the logger is looked up once, on the first call, and shared
// afterwards.
std::shared_ptr<spdlog::logger> app_logger() {
    static auto logger = log::get("ostrivo::app");
    return logger;
}

namespace {

// The context of the page shown in the window, if any.
DetailContextPtr shown_context(AppState& state) {
    // Returns null when there is no window or bin, when the bin is empty, or when its child lacks
    // the context key.
    if (!state.lock_window() || !state.detail_bin) return nullptr;
    GtkWidget* page = adw_bin_get_child(state.detail_bin);
    auto* weak = page ? static_cast<std::weak_ptr<DetailContext>*>(g_object_get_data(G_OBJECT(page), kContextKey))
                      : nullptr;
    // Locking yields null once the context has been freed, even if the page widget still exists.
    return weak ? weak->lock() : nullptr;
}

} // namespace

// The flag, the saved setting and the current player are always updated; the mute button changes
// only when a detail page is shown.
void apply_audio_muted(AppState& state, bool muted) {
    state.audio_muted = muted;
    state.settings.set_bool(settings_key::audio_muted, muted);
    if (state.detail_player) state.detail_player->set_audio_muted(muted);
    if (auto ctx = shown_context(state))
        if (auto button = ctx->mute.lock()) show_mute_state(button.get(), muted);
}

// Acts only when the shown page belongs to this camera; events for other cameras are ignored here.
void refresh_detail_events(AppState& state, const std::string& camera_id) {
    auto ctx = shown_context(state);
    if (!ctx || ctx->camera.id != camera_id) return;
    if (auto group = ctx->events_group.lock()) refresh_events_group(state, group.get(), camera_id);
    show_events_refusal(state, *ctx);
}

// Updating ctx->camera.name is what lets the player's handler use the new name in later toasts.
void retitle_detail_page(AppState& state, const Camera& camera) {
    auto ctx = shown_context(state);
    if (!ctx || ctx->camera.id != camera.id) return;
    ctx->camera.name = camera.name;
    if (auto title = ctx->title.lock()) gtk_label_set_text(GTK_LABEL(title.get()), camera.name.c_str());
}

// Compares the bin's child with this context's page; returns false once the page has been
// destroyed.
bool DetailContext::is_shown(const AppState& state) const {
    auto widget = page.lock();
    if (!widget || !state.lock_window() || !state.detail_bin) return false;
    return adw_bin_get_child(state.detail_bin) == widget.get();
}

// The context is created first so that every handler connected in step 4 can capture it. camera is
// taken by value and later moved into the context.
GtkWidget* build_detail_page(const AppStatePtr& state, Camera camera, bool autoplay) {
    auto ctx = std::make_shared<DetailContext>();
    // Decides the initial sensitivity of play, record and snapshot and the stream row's text;
    // nothing in this file re-enables record or snapshot later.
    const bool has_stored_uri = has_text(camera.rtsp_uri);

    // 1. Cells.
    if (has_stored_uri) ctx->cells->stream_uri = onvif::inject_credentials(*camera.rtsp_uri, camera.username, camera.password);

    // 2. Widgets.
    GtkWidget* root = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_margin_top(root, 12);
    gtk_widget_set_margin_bottom(root, 12);
    gtk_widget_set_margin_start(root, 12);
    gtk_widget_set_margin_end(root, 12);

    // Header.
    GtkWidget* header = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    GtkWidget* titles = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_hexpand(titles, TRUE);
    GtkWidget* name_label = gtk_label_new(camera.name.c_str());
    gtk_widget_add_css_class(name_label, "title-2");
    gtk_widget_set_halign(name_label, GTK_ALIGN_START);
    gtk_label_set_ellipsize(GTK_LABEL(name_label), PANGO_ELLIPSIZE_END);
    std::string subtitle = std::format("{}:{}  ·  {}", camera.host, camera.onvif_port,
                                       camera.discovered ? tr("rilevata") : tr("manuale"));
    GtkWidget* subtitle_label = gtk_label_new(subtitle.c_str());
    gtk_widget_add_css_class(subtitle_label, "dimmed");
    gtk_widget_set_halign(subtitle_label, GTK_ALIGN_START);
    gtk_box_append(GTK_BOX(titles), name_label);
    gtk_box_append(GTK_BOX(titles), subtitle_label);
    GtkWidget* edit = named(flat_icon_button("document-edit-symbolic", "Modifica camera"), detail_part::edit);
    gtk_widget_set_valign(edit, GTK_ALIGN_CENTER);
    gtk_accessible_update_property(GTK_ACCESSIBLE(edit), GTK_ACCESSIBLE_PROPERTY_LABEL, "Modifica camera", -1);
    GtkWidget* remove = named(flat_icon_button("user-trash-symbolic", tr("Rimuovi camera")), detail_part::remove);
    gtk_widget_set_valign(remove, GTK_ALIGN_CENTER);
    gtk_box_append(GTK_BOX(header), titles);
    gtk_box_append(GTK_BOX(header), edit);
    gtk_box_append(GTK_BOX(header), remove);

    // Video area.
    GtkWidget* picture = named(gtk_picture_new(), detail_part::picture);
    gtk_picture_set_content_fit(GTK_PICTURE(picture), GTK_CONTENT_FIT_CONTAIN);
    gtk_widget_set_size_request(picture, -1, 360);
    GtkWidget* frame = gtk_frame_new(nullptr);
    gtk_widget_add_css_class(frame, "card");
    gtk_widget_set_overflow(frame, GTK_OVERFLOW_HIDDEN);
    gtk_frame_set_child(GTK_FRAME(frame), picture);
    GtkWidget* video = gtk_overlay_new();
    gtk_overlay_set_child(GTK_OVERLAY(video), frame);
    GtkWidget* status_label = named(gtk_label_new("Non in riproduzione"), detail_part::status_label);
    gtk_widget_add_css_class(status_label, "dim-label");
    gtk_widget_set_halign(status_label, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(status_label, GTK_ALIGN_CENTER);
    gtk_overlay_add_overlay(GTK_OVERLAY(video), status_label);
    GtkWidget* reconnecting = named(reconnecting_notice(), detail_part::reconnecting);
    gtk_widget_set_visible(reconnecting, FALSE);
    gtk_overlay_add_overlay(GTK_OVERLAY(video), reconnecting);
    GtkWidget* fullscreen = named(gtk_button_new_from_icon_name("view-fullscreen-symbolic"), detail_part::fullscreen);
    gtk_widget_add_css_class(fullscreen, "osd");
    gtk_widget_add_css_class(fullscreen, "circular");
    gtk_widget_set_halign(fullscreen, GTK_ALIGN_END);
    gtk_widget_set_valign(fullscreen, GTK_ALIGN_START);
    gtk_widget_set_margin_top(fullscreen, 6);
    gtk_widget_set_margin_end(fullscreen, 6);
    gtk_widget_set_tooltip_text(fullscreen, tr("Schermo intero"));
    gtk_overlay_add_overlay(GTK_OVERLAY(video), fullscreen);

    // Controls row.
    GtkWidget* controls = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    GtkWidget* resolve = named(gtk_button_new_with_label("Risolvi stream"), detail_part::resolve);
    const char* transports[] = {"TCP", "UDP", nullptr};
    GtkWidget* transport = named(gtk_drop_down_new_from_strings(transports), detail_part::transport);
    gtk_widget_set_tooltip_text(transport, "Trasporto RTSP");
    // The transport starts from the saved setting: index 1 for UDP, 0 for TCP.
    gtk_drop_down_set_selected(GTK_DROP_DOWN(transport), transport_is_udp(state->settings) ? 1 : 0);
    // Starts with an empty string list that on_metadata appends to, and stays hidden until it has
    // at least two choices.
    GtkWidget* profiles =
        named(gtk_drop_down_new(G_LIST_MODEL(gtk_string_list_new(nullptr)), nullptr), detail_part::profiles);
    gtk_widget_set_tooltip_text(profiles, "Profilo / sub-stream");
    gtk_widget_set_visible(profiles, FALSE);
    GtkWidget* record = named(flat_icon_button("media-record-symbolic", "Avvia registrazione"), detail_part::record);
    // Sensitive while the camera's sound reaches a sound output (see the player's AudioOutput).
    GtkWidget* mute = named(flat_icon_button("audio-volume-muted-symbolic", ""), detail_part::mute);
    show_mute_state(mute, state->audio_muted);
    gtk_widget_set_sensitive(mute, FALSE);
    GtkWidget* snapshot = named(flat_icon_button("camera-photo-symbolic", "Cattura snapshot"), detail_part::snapshot);
    GtkWidget* spacer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_hexpand(spacer, TRUE);
    GtkWidget* play = named(gtk_button_new_with_label("Play"), detail_part::play);
    gtk_widget_add_css_class(play, "suggested-action");
    GtkWidget* stop = named(gtk_button_new_with_label("Stop"), detail_part::stop);
    gtk_widget_set_sensitive(stop, FALSE);
    for (GtkWidget* w : {resolve, transport, profiles, record, mute, snapshot, spacer, play, stop})
        gtk_box_append(GTK_BOX(controls), w);
    gtk_widget_set_sensitive(play, has_stored_uri);
    gtk_widget_set_sensitive(record, has_stored_uri);
    gtk_widget_set_sensitive(snapshot, has_stored_uri);

    // Details.
    GtkWidget* details = new_group("Dettagli");
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(details),
                              new_property_row("Host ONVIF", std::format("{}:{}", camera.host, camera.onvif_port), false));
    GtkWidget* stream_row = named(
        new_property_row("Stream RTSP", has_stored_uri ? *camera.rtsp_uri : std::string("— non risolto —"), true),
        detail_part::stream_row);
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(details), stream_row);

    GtkWidget* ptz_box = named(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0), detail_part::ptz_box);
    GtkWidget* metadata_box = named(gtk_box_new(GTK_ORIENTATION_VERTICAL, 12), detail_part::metadata_box);
    // The loading placeholder stays until the metadata callback replaces it.
    gtk_box_append(GTK_BOX(metadata_box), new_loading_group());

    GtkWidget* events_group = build_events_group(state, camera.id);

    // The sections appear top to bottom in this order.
    for (GtkWidget* w : {header, video, controls, details, ptz_box, events_group, metadata_box})
        gtk_box_append(GTK_BOX(root), w);

    GtkWidget* clamp = adw_clamp_new();
    // Caps the content width at 900. The scrolled window scrolls only vertically.
    adw_clamp_set_maximum_size(ADW_CLAMP(clamp), 900);
    adw_clamp_set_child(ADW_CLAMP(clamp), root);
    GtkWidget* page = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(page), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(page), clamp);

    // After this move the local camera must not be used; the code below reads ctx->camera.
    ctx->camera = std::move(camera);
    ctx->page = WeakRef<GtkWidget>(page);
    ctx->title = WeakRef<GtkWidget>(name_label);
    // For retitle_detail_page; weak, as the page's handlers hold the context.
    g_object_set_data_full(G_OBJECT(page), kContextKey, new std::weak_ptr<DetailContext>(ctx),
                           [](gpointer p) { delete static_cast<std::weak_ptr<DetailContext>*>(p); });
    ctx->picture = WeakRef<GtkWidget>(picture);
    ctx->status_label = WeakRef<GtkWidget>(status_label);
    ctx->reconnecting = WeakRef<GtkWidget>(reconnecting);
    ctx->resolve = WeakRef<GtkWidget>(resolve);
    ctx->transport = WeakRef<GtkWidget>(transport);
    ctx->profiles = WeakRef<GtkWidget>(profiles);
    ctx->record = WeakRef<GtkWidget>(record);
    ctx->mute = WeakRef<GtkWidget>(mute);
    ctx->snapshot = WeakRef<GtkWidget>(snapshot);
    ctx->play = WeakRef<GtkWidget>(play);
    ctx->stop = WeakRef<GtkWidget>(stop);
    ctx->stream_row = WeakRef<GtkWidget>(stream_row);
    ctx->ptz_box = WeakRef<GtkWidget>(ptz_box);
    ctx->metadata_box = WeakRef<GtkWidget>(metadata_box);
    ctx->events_group = WeakRef<GtkWidget>(events_group);

    // 3. Metadata, on the camera's queue with copies of the connection data; a pass already under way
    // for the same camera and credentials (the page opened again meanwhile) is shared. Opening the
    // page is the user asking again: credentials refused before may be sent once more.
    {
        std::string url = device_url_of(ctx->camera);
        auto session = onvif::session_for(url);
        session->ask_again();
        // A pass already running with the same key is shared. Its callback holds state and ctx
        // strongly until the result comes back.
        session->queue()->run_shared(
            camera_request_key("metadata", url, ctx->camera.username, ctx->camera.password),
            [url, user = ctx->camera.username, password = ctx->camera.password] {
                return onvif::collect_metadata_reporting(url, user, password);
            },
            [state, ctx](MetadataResult result) { on_metadata(state, ctx, result); });
    }

    // 4. Handlers.
    connect<void(GtkButton*)>(resolve, "clicked", [state, ctx](GtkButton*) { on_resolve_clicked(state, ctx); });
    connect<void(GtkButton*)>(play, "clicked", [state, ctx](GtkButton*) { on_play_clicked(state, ctx); });
    connect<void(GtkButton*)>(stop, "clicked", [state, ctx](GtkButton*) { on_stop_clicked(state, ctx); });
    // If this fires while on_metadata is still appending labels, profile_streams is not filled yet
    // and the guard in on_profile_selected returns; on_metadata then sets the first stream itself.
    connect<void(GObject*, GParamSpec*)>(profiles, "notify::selected", [ctx](GObject* dropdown, GParamSpec*) {
        on_profile_selected(ctx, GTK_DROP_DOWN(dropdown));
    });
    connect_detail_controls(state, ctx, record, mute, fullscreen, remove);
    connect_edit_button(state, ctx, edit);
    connect_snapshot_button(state, ctx, snapshot);

    // 5. Automatic playback.
    if (autoplay && has_text(ctx->camera.rtsp_uri)) {
        // The idle callback emits "clicked" after this function returns, so the page can be placed
        // first. The weak reference makes it do nothing if the button is already destroyed, and
        // the destroy notify frees it. schedule_autorecord is called right away, not from the
        // idle.
        auto* weak_play = new WeakRef<GtkWidget>(play);
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            [](gpointer data) -> gboolean {
                if (auto button = static_cast<WeakRef<GtkWidget>*>(data)->lock())
                    g_signal_emit_by_name(button.get(), "clicked");
                return G_SOURCE_REMOVE;
            },
            weak_play, [](gpointer data) { delete static_cast<WeakRef<GtkWidget>*>(data); });
        schedule_autorecord(state, ctx);
    }

    return page;
}

} // namespace ostrivo::app
