#pragma once
// The application's preferences in GSettings (schema "ai.velbrook.Ostrivo"), with the built-in
// defaults used when the schema is not installed. Every key name is spelled here only.
//
// Main thread only, like GSettings itself. Workers get copies of the values they need.

#include "base/ref.h"

#include <gio/gio.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ostrivo {

inline constexpr const char* kSchemaId = "ai.velbrook.Ostrivo";

// Key names.
namespace settings_key {
inline constexpr const char* recordings_dir = "recordings-dir";     // s, "" = computed default
inline constexpr const char* rtsp_transport = "rtsp-transport";     // s, "tcp" or "udp"
inline constexpr const char* window_width = "window-width";         // i, 1150
inline constexpr const char* window_height = "window-height";       // i, 760
inline constexpr const char* window_maximized = "window-maximized"; // b, false
inline constexpr const char* wall_columns = "wall-columns";         // i, 2 (1..8 on the settings page)
inline constexpr const char* wall_rows = "wall-rows";               // i, 2 (1..8)
inline constexpr const char* discovery_timeout = "discovery-timeout"; // i seconds, 4 (1..30)
inline constexpr const char* audio_muted = "audio-muted";           // b, true: live sound starts muted
inline constexpr const char* camera_events = "camera-events";       // b, true: subscribe to every camera's events
inline constexpr const char* notifications_off = "notifications-off"; // as, []: cameras without motion notices
} // namespace settings_key

// Either a GSettings object for the schema, or absent (schema not installed). Absent settings read
// as the built-in defaults and store nothing. Cheap to copy (shares the one GSettings object).
class Settings {
public:
    // Absent settings.
    Settings() = default;
    // Wraps an existing object (tests, or a caller with its own backend). Null gives absent settings.
    explicit Settings(Ref<GSettings> settings);

    // Looks the schema up first (GLib aborts when a GSettings object is made for a missing schema).
    // Without it: one info line "GSettings schema ai.velbrook.Ostrivo not installed; using defaults"
    // on "ostrivo::settings", and absent settings.
    static Settings open();

    bool present() const { return static_cast<bool>(settings_); }
    explicit operator bool() const { return present(); }
    // Borrowed; null when absent. For g_settings_bind and the like.
    GSettings* gobj() const { return settings_.get(); }

    // A string key; "" when absent.
    std::string get_text(const char* key) const;
    // g_settings_set_string; false when absent or when the key is not writable.
    bool set_text(const char* key, std::string_view value) const;

    // An integer key; a stored value of 0 or less, or absent settings, give the key's built-in default.
    int get_int(const char* key) const;
    // Writes int32_saturate(value); failures are ignored. Does nothing when absent.
    void set_int(const char* key, double value) const;

    // A boolean key; the built-in default when absent.
    bool get_bool(const char* key) const;
    void set_bool(const char* key, bool value) const;

    // A string-list key; empty when absent.
    std::vector<std::string> get_strings(const char* key) const;
    // Does nothing when absent.
    void set_strings(const char* key, const std::vector<std::string>& values) const;

    // g_settings_bind with default flags (both directions) when present; nothing when absent.
    void bind(const char* key, gpointer object, const char* property) const;

    // Typed shortcuts of get_int with their defaults.
    int wall_columns() const { return get_int(settings_key::wall_columns); }
    int wall_rows() const { return get_int(settings_key::wall_rows); }
    int discovery_timeout() const { return get_int(settings_key::discovery_timeout); }

    // The built-in default of an integer key (0 for an unknown key).
    static int default_int(std::string_view key);

private:
    GSettingsSchemaKey* schema_key(const char* key, const char* type) const;

    Ref<GSettings> settings_;
};

// "recordings-dir" when set and not empty, unchanged; else the user's videos folder (or $HOME/Videos,
// or ./Videos) with "Ostrivo" appended. The folder is not created here.
std::filesystem::path recordings_dir(const Settings& settings);

// True only when present and "rtsp-transport" is exactly "udp".
bool transport_is_udp(const Settings& settings);

// A double as a 32-bit integer: truncated toward zero, limited to the int32 range, NaN gives 0.
int int32_saturate(double value);

} // namespace ostrivo
