// With the schema compiled into the build tree and the memory backend.
#include "settings.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace ostrivo {
namespace {
namespace fs = std::filesystem;

// GLib reads these once per process, before the first GSettings call.
const test::TempDir& home() {
    static test::TempDir dir;
    return dir;
}
const bool kEnvironment = [] {
    g_setenv("GSETTINGS_SCHEMA_DIR", OSTRIVO_SCHEMA_DIR, TRUE);
    g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
    g_setenv("HOME", home().path().c_str(), TRUE);
    g_setenv("XDG_CONFIG_HOME", (home().path() / "config").c_str(), TRUE);
    fs::create_directories(home().path() / "config");
    std::ofstream(home().path() / "config" / "user-dirs.dirs") << "XDG_VIDEOS_DIR=\"$HOME/Filmati\"\n";
    return true;
}();

// The schema's declared defaults must be the built-in ones, or the app would behave differently
// with and without the schema installed.
TEST(SettingsSchema, DefaultsMatchTheBuiltInOnes) {
    ASSERT_TRUE(kEnvironment);
    Settings s = Settings::open();
    ASSERT_TRUE(s) << "schema not found in " OSTRIVO_SCHEMA_DIR;
    for (const char* key : {settings_key::window_width, settings_key::window_height, settings_key::wall_columns,
                            settings_key::wall_rows, settings_key::discovery_timeout}) {
        EXPECT_EQ(g_settings_get_int(s.gobj(), key), Settings::default_int(key)) << key;
        EXPECT_EQ(s.get_int(key), Settings::default_int(key)) << key;
    }
    EXPECT_EQ(s.wall_columns(), 2);
    EXPECT_EQ(s.wall_rows(), 2);
    EXPECT_EQ(s.discovery_timeout(), 4);
    EXPECT_EQ(s.get_text(settings_key::rtsp_transport), "tcp");
    EXPECT_EQ(s.get_text(settings_key::recordings_dir), "");
    EXPECT_FALSE(s.get_bool(settings_key::window_maximized));
    EXPECT_TRUE(s.get_bool(settings_key::audio_muted)) << "the sound starts muted";
    EXPECT_TRUE(s.get_bool(settings_key::camera_events)) << "camera events are followed by default";
    EXPECT_TRUE(s.get_strings(settings_key::notifications_off).empty()) << "notifications are on for every camera";
    EXPECT_FALSE(transport_is_udp(s));
    EXPECT_EQ(recordings_dir(s), home().path() / "Filmati" / "Ostrivo");
}

// A chosen folder is used as it is; the transport is UDP only for exactly "udp"; values outside the
// schema's choices are refused without a GLib warning.
TEST(SettingsSchema, TextKeys) {
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL));
    Settings s = Settings::open();
    ASSERT_TRUE(s);
    EXPECT_TRUE(s.set_text(settings_key::recordings_dir, "/media/nas/registrazioni"));
    EXPECT_EQ(recordings_dir(s), fs::path("/media/nas/registrazioni"));

    EXPECT_TRUE(s.set_text(settings_key::rtsp_transport, "udp"));
    EXPECT_TRUE(transport_is_udp(s));
    EXPECT_FALSE(s.set_text(settings_key::rtsp_transport, "UDP"));
    EXPECT_TRUE(transport_is_udp(s));
    EXPECT_TRUE(s.set_text(settings_key::rtsp_transport, "tcp"));
    EXPECT_FALSE(transport_is_udp(s));

    // The per-camera notification switches: a list of ids, kept in order, with any characters.
    s.set_strings(settings_key::notifications_off, {"cam-1", "id con spazi & simboli"});
    EXPECT_EQ(s.get_strings(settings_key::notifications_off),
              (std::vector<std::string>{"cam-1", "id con spazi & simboli"}));
    s.set_strings(settings_key::notifications_off, {});
    EXPECT_TRUE(s.get_strings(settings_key::notifications_off).empty());
    EXPECT_TRUE(s.get_strings(settings_key::rtsp_transport).empty()) << "wrong type";

    EXPECT_FALSE(s.set_text(settings_key::wall_rows, "3")) << "wrong type";
    EXPECT_FALSE(s.set_text("no-such-key", "x"));
    EXPECT_EQ(s.get_text("no-such-key"), "");
    EXPECT_EQ(s.get_int("no-such-key"), 0);
}

// Integer writes saturate to 32 bits; stored values of 0 or less read as the default; values outside
// a key's range are not stored (and GLib does not warn).
TEST(SettingsSchema, IntegerKeys) {
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL));
    Settings s = Settings::open();
    ASSERT_TRUE(s);
    s.set_int(settings_key::wall_columns, 5.9);
    EXPECT_EQ(s.wall_columns(), 5);
    s.set_int(settings_key::wall_columns, 0);
    EXPECT_EQ(s.wall_columns(), 5) << "0 is outside 1..8";
    s.set_int(settings_key::discovery_timeout, 1e12);
    EXPECT_EQ(s.discovery_timeout(), 4);
    s.set_int(settings_key::discovery_timeout, 30);
    EXPECT_EQ(s.discovery_timeout(), 30);

    s.set_int(settings_key::window_width, 0);
    EXPECT_EQ(g_settings_get_int(s.gobj(), settings_key::window_width), 0);
    EXPECT_EQ(s.get_int(settings_key::window_width), 1150);
    s.set_int(settings_key::window_width, -40);
    EXPECT_EQ(s.get_int(settings_key::window_width), 1150);
    s.set_int(settings_key::window_width, 1e12);
    EXPECT_EQ(s.get_int(settings_key::window_width), std::numeric_limits<int>::max());
    s.set_int(settings_key::window_width, std::nan(""));
    EXPECT_EQ(g_settings_get_int(s.gobj(), settings_key::window_width), 0);

    s.set_bool(settings_key::window_maximized, true);
    EXPECT_TRUE(s.get_bool(settings_key::window_maximized));
}

} // namespace
} // namespace ostrivo
