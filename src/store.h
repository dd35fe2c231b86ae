#pragma once
// The user's camera list and its file, cameras.json in the data directory.
//
// Main thread only: the store is loaded once when the window is built and written back whole after
// every change. Worker threads get copies of the fields they need, never the store.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace ostrivo {

// One configured camera. Field order is also the member order in the file.
struct Camera {
    std::string id;
    std::string name;
    std::string host;
    std::uint16_t onvif_port = 80;
    std::string username;
    std::string password; // kept and written in clear: the file format requires it
    std::optional<std::string> xaddr;    // device service address announced by discovery
    std::optional<std::string> rtsp_uri; // last resolved stream, never with credentials
    bool discovered = false;

    // An empty record (id empty, port 80); the file reader fills it in.
    Camera() = default;
    // A new camera with a fresh id, no xaddr/rtsp_uri, not discovered.
    Camera(std::string name, std::string host, std::uint16_t onvif_port, std::string username, std::string password);

    bool operator==(const Camera&) const = default;
};

// Why a save failed. `message` is what users and logs see ("writing /path/cameras.json"); `cause` is
// the system error underneath.
struct StoreError {
    std::string message;
    std::error_code cause;
};

class CameraStore {
public:
    std::vector<Camera> cameras; // file order; new cameras are appended
    std::filesystem::path path;  // the file loaded from and saved to

    // Reads store_path()/cameras.json. Never fails: a missing, unreadable or rejected file gives an
    // empty list. A file that exists but cannot be used is logged once and moved aside to
    // "cameras.json.invalid" (or .invalid.1, .2, ...) by the first save, so it is never destroyed.
    static CameraStore load();
    // The same, from an explicit file.
    static CameraStore load_from(std::filesystem::path file);

    // Writes the whole list atomically (temporary file in the same folder, flushed, renamed over the
    // file; mode 0600, a created folder 0700). On failure the previous file is left untouched and the
    // error is returned: "creating data dir {dir}" or "writing {file}".
    std::expected<void, StoreError> save() const;

    // Replaces the first camera with the same id in place, or appends.
    void upsert(Camera camera);
    // Removes every camera with this id; an unknown id changes nothing.
    void remove(std::string_view id);

    // Linear search by exact id; null when absent. The pointer is valid until the list changes.
    Camera* find(std::string_view id);
    const Camera* find(std::string_view id) const;

private:
    // The file existed but was rejected: keep it aside before the first save overwrites it.
    // Mutable because save() is logically const; it only records that the file was moved aside.
    mutable bool keep_rejected_file_ = false;
};

// A fresh random UUID v4, 36 lower-case characters with hyphens.
std::string new_camera_id();

// The data folder holding cameras.json: $XDG_DATA_HOME/ostrivo when set, UTF-8 and not empty;
// else $HOME/.local/share/ostrivo when HOME is set and UTF-8; else ./.local/share/ostrivo.
std::filesystem::path store_dir();
// store_dir() / "cameras.json".
std::filesystem::path store_path();

// The exact bytes save() writes for a list (exposed for tests and tools).
std::string serialize_cameras(const std::vector<Camera>& cameras);

// Parses the file format; on rejection the error says why, without quoting any value from the file.
std::expected<std::vector<Camera>, std::string> parse_cameras(std::string_view json);

} // namespace ostrivo
