/*
 * Reads and writes the application's preferences through GSettings, falling back to built-in
 * defaults whenever the schema, the key or the key's type is missing. open() looks the schema up
 * so that a missing schema does not abort. Every getter and setter first calls schema_key with the
 * GVariant type it expects. A null result sends getters to default_text, default_int or
 * default_bool, and makes setters do nothing. The free functions derive the recordings folder and
 * the RTSP transport from these values, and convert doubles to int32 for set_int.
 */
#include "settings.h"

#include "base/log.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>

namespace ostrivo {
namespace fs = std::filesystem;

namespace {

auto logger() { return log::get("ostrivo::settings"); }

struct IntDefault {
    std::string_view key;
    int value;
};
// Searched linearly by default_int. get_int also falls back to these values when a stored value is
// zero or less.
constexpr IntDefault kIntDefaults[] = {
    {settings_key::window_width, 1150}, {settings_key::window_height, 760}, {settings_key::wall_columns, 2},
    {settings_key::wall_rows, 2},       {settings_key::discovery_timeout, 4},
};

std::string default_text(std::string_view key) {
    // rtsp-transport is the only text key with a default. An empty recordings-dir tells
    // recordings_dir to compute its folder.
    if (key == settings_key::rtsp_transport) return "tcp";
    return {};
}

// "window-maximized" is false; the camera's sound starts muted; camera events are followed.
bool default_bool(std::string_view key) {
    return key == settings_key::audio_muted || key == settings_key::camera_events;
}

using SchemaPtr = Owned<GSettingsSchema, g_settings_schema_unref>;
using SchemaKeyPtr = Owned<GSettingsSchemaKey, g_settings_schema_key_unref>;
using VariantPtr = Owned<GVariant, g_variant_unref>;

} // namespace

Settings::Settings(Ref<GSettings> settings) : settings_(std::move(settings)) {}

Settings Settings::open() {
    if (GSettingsSchemaSource* source = g_settings_schema_source_get_default()) {
        if (SchemaPtr schema{g_settings_schema_source_lookup(source, kSchemaId, TRUE)})
            return Settings(Ref<GSettings>::adopt(g_settings_new_full(schema.get(), nullptr, nullptr)));
    }
    logger()->info("GSettings schema {} not installed; using defaults", kSchemaId);
    return Settings();
}

// An installed schema from another version may lack a key or give it another type; GLib aborts on
// both, so every access looks the key up first and falls back to the built-in default. `type` null
// accepts any type. Null when absent.
GSettingsSchemaKey* Settings::schema_key(const char* key, const char* type) const {
    if (!settings_) return nullptr;
    GSettingsSchema* raw = nullptr;
    // g_object_get hands over a new reference to the schema, and SchemaPtr releases it when it
    // goes out of scope.
    g_object_get(settings_.get(), "settings-schema", &raw, nullptr);
    SchemaPtr schema{raw};
    if (!schema || !g_settings_schema_has_key(schema.get(), key)) return nullptr;
    SchemaKeyPtr skey{g_settings_schema_get_key(schema.get(), key)};
    // A key the schema holds with another type, for example "u" where "i" is asked for, is treated
    // as absent, so callers use the default.
    if (type && !g_variant_type_equal(g_settings_schema_key_get_value_type(skey.get()), G_VARIANT_TYPE(type)))
        return nullptr;
    // Ownership passes to the caller. The getters wrap the result in a temporary SchemaKeyPtr only
    // to test that the key is there.
    return skey.release();
}

std::string Settings::get_text(const char* key) const {
    if (!SchemaKeyPtr{schema_key(key, "s")}) return default_text(key);
    GCharPtr value{g_settings_get_string(settings_.get(), key)};
    return value ? std::string(value.get()) : std::string();
}

bool Settings::set_text(const char* key, std::string_view value) const {
    SchemaKeyPtr skey{schema_key(key, "s")};
    if (!skey) return false;
    // The copy supplies the NUL terminator that a string_view may lack.
    std::string owned(value);
    // ref_sink takes ownership of the floating variant, so VariantPtr frees it whether or not the
    // value is stored.
    VariantPtr variant{g_variant_ref_sink(g_variant_new_string(owned.c_str()))};
    // GLib warns about a value outside the schema's choices; here that is a refusal like any other.
    if (!g_settings_schema_key_range_check(skey.get(), variant.get())) return false;
    // Returns false when g_settings_set_value does, as it does for a key that is not writable.
    return g_settings_set_value(settings_.get(), key, variant.get());
}

int Settings::default_int(std::string_view key) {
    for (const auto& d : kIntDefaults)
        if (d.key == key) return d.value;
    return 0;
}

int Settings::get_int(const char* key) const {
    if (!SchemaKeyPtr{schema_key(key, "i")}) return default_int(key);
    int value = g_settings_get_int(settings_.get(), key);
    // Example: a stored wall-columns of 0 reads as 2. An unknown key with a stored 0 still reads
    // as 0, the default_int of an unknown key.
    return value > 0 ? value : default_int(key);
}

void Settings::set_int(const char* key, double value) const {
    SchemaKeyPtr skey{schema_key(key, "i")};
    if (!skey) return;
    // Example: 1150.7 becomes 1150 and -3.9 becomes -3. The saturated value is then range-checked
    // against the schema before anything is written.
    VariantPtr variant{g_variant_ref_sink(g_variant_new_int32(int32_saturate(value)))};
    if (!g_settings_schema_key_range_check(skey.get(), variant.get())) {
        logger()->debug("{} = {} is outside the allowed range; not stored", key, int32_saturate(value));
        return;
    }
    g_settings_set_value(settings_.get(), key, variant.get());
}

bool Settings::get_bool(const char* key) const {
    if (!SchemaKeyPtr{schema_key(key, "b")}) return default_bool(key);
    return g_settings_get_boolean(settings_.get(), key);
}

void Settings::set_bool(const char* key, bool value) const {
    if (SchemaKeyPtr{schema_key(key, "b")}) g_settings_set_boolean(settings_.get(), key, value);
}

std::vector<std::string> Settings::get_strings(const char* key) const {
    std::vector<std::string> values;
    if (!SchemaKeyPtr{schema_key(key, "as")}) return values;
    // The returned array is newly allocated and NULL-terminated. The loop stops at that
    // terminator, and g_strfreev frees the strings together with the array.
    gchar** stored = g_settings_get_strv(settings_.get(), key);
    for (gchar** v = stored; v && *v; ++v) values.emplace_back(*v);
    g_strfreev(stored);
    return values;
}

void Settings::set_strings(const char* key, const std::vector<std::string>& values) const {
    if (!SchemaKeyPtr{schema_key(key, "as")}) return;
    std::vector<const char*> pointers;
    pointers.reserve(values.size() + 1);
    for (const auto& v : values) pointers.push_back(v.c_str());
    // g_settings_set_strv needs the NULL terminator. The pointers borrow the strings in `values`,
    // which outlive the call.
    pointers.push_back(nullptr);
    g_settings_set_strv(settings_.get(), key, pointers.data());
}

void Settings::bind(const char* key, gpointer object, const char* property) const {
    // No type is required here, because the binding maps the value to the property itself.
    if (SchemaKeyPtr{schema_key(key, nullptr)})
        g_settings_bind(settings_.get(), key, object, property, G_SETTINGS_BIND_DEFAULT);
}

fs::path recordings_dir(const Settings& settings) {
    // Absent settings skip the stored choice and go straight to the computed folder.
    if (settings) {
        std::string chosen = settings.get_text(settings_key::recordings_dir);
        if (!chosen.empty()) return fs::path(chosen);
    }
    fs::path videos;
    if (const char* special = g_get_user_special_dir(G_USER_DIRECTORY_VIDEOS)) {
        videos = special;
    } else {
        const char* home = std::getenv("HOME");
        // HOME is used only when it is set and is valid UTF-8. Otherwise the path falls back to
        // "./Videos" under the current directory.
        videos = fs::path(home && g_utf8_validate(home, -1, nullptr) ? home : ".") / "Videos";
    }
    return videos / "Ostrivo";
}

bool transport_is_udp(const Settings& settings) {
    // The comparison is exact, so "UDP" or " udp" means TCP.
    return settings && settings.get_text(settings_key::rtsp_transport) == "udp";
}

int int32_saturate(double value) {
    if (std::isnan(value)) return 0;
    constexpr double lo = std::numeric_limits<int>::min();
    constexpr double hi = std::numeric_limits<int>::max();
    // The comparisons happen in double, where both int limits are exact. For example, 2147483647.5
    // gives the maximum, and -1e12 gives the minimum.
    if (value <= lo) return std::numeric_limits<int>::min();
    if (value >= hi) return std::numeric_limits<int>::max();
    return static_cast<int>(std::trunc(value));
}

} // namespace ostrivo
