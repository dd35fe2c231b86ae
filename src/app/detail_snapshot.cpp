// The detail page's snapshot button: the camera's own JPEG, downloaded in the background and written
// into the recordings folder as "{stem}-{local time}.jpg".

#include "app/detail_page_parts.h"
#include "app/signal.h"
#include "onvif/device.h"
#include "onvif/session.h"
#include "onvif/snapshot.h"
#include "settings.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <format>
#include <span>
#include <system_error>

namespace ostrivo::app {

namespace {

// Writes the whole file, replacing it; the system's error text on failure.
std::optional<std::string> write_file(const std::filesystem::path& path, std::span<const std::byte> bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return std::system_category().message(errno);
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Errno is read right after fwrite, before fclose can change it, and a failing close counts
    // only when the write succeeded, so the first error is the one reported; if errno was left at
    // zero, EIO is reported instead.
    int error = ok ? 0 : errno;
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) return std::system_category().message(error != 0 ? error : EIO);
    return std::nullopt;
}

void on_snapshot_clicked(const AppStatePtr& state, const DetailContextPtr& ctx) {
    const auto& token = ctx->cells->profile_token;
    // No token yet means the metadata result has not filled the cells, so a toast is the only
    // answer and the button stays sensitive.
    if (!token || token->empty()) {
        show_toast(*state, "Attendi il caricamento dei metadati");
        return;
    }
    // The button stays insensitive until the result handler runs, whatever the outcome, so
    // repeated clicks do not queue more downloads for this page.
    if (auto button = ctx->snapshot.lock()) gtk_widget_set_sensitive(button.get(), FALSE);
    const Camera& camera = ctx->camera;
    std::filesystem::path dir = recordings_dir(state->settings);
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::string file_name = onvif::snapshot_file_name(onvif::file_stem_for_camera(camera.name), local);
    std::string url = device_url_of(camera);
    // The fetch lambda gets its own copies of the URL, credentials and token; the result lambda
    // holds the button only weakly, so a replaced page is not kept alive by a pending snapshot.
    onvif::session_for(url)->queue()->run(
        [url, user = camera.username, password = camera.password, token = *token] {
            return onvif::fetch_snapshot(url, user, password, token);
        },
        [state, button = ctx->snapshot, path = dir / file_name, dir](auto result) {
            if (auto b = button.lock()) gtk_widget_set_sensitive(b.get(), TRUE);
            if (!result) {
                show_toast(*state, std::format("Snapshot fallito: {}", result.error().message()));
                return;
            }
            std::error_code ignored;
            // The folder is created only once there is a JPEG to write; a failure here is ignored
            // and shows up as the write error below.
            std::filesystem::create_directories(dir, ignored);
            if (auto error = write_file(path, std::as_bytes(std::span(result->data(), result->size())))) {
                show_toast(*state, std::format("Errore salvataggio: {}", *error));
                return;
            }
            show_saved_toast(state, std::format("Snapshot salvato: {}", path.string()), path);
        });
}

} // namespace

void connect_snapshot_button(const AppStatePtr& state, const DetailContextPtr& ctx, GtkWidget* snapshot) {
    connect<void(GtkButton*)>(snapshot, "clicked", [state, ctx](GtkButton*) { on_snapshot_clicked(state, ctx); });
}

} // namespace ostrivo::app
