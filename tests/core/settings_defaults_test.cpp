// Without the schema: every reader gets the built-in defaults and nothing aborts.
#include "settings.h"

#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <cmath>
#include <limits>

namespace ostrivo {
namespace {
namespace fs = std::filesystem;

const test::TempDir& home() {
    static test::TempDir dir;
    return dir;
}
// No schema anywhere GLib looks, and no videos folder configured.
const bool kEnvironment = [] {
    g_setenv("GSETTINGS_SCHEMA_DIR", home().path().c_str(), TRUE);
    g_setenv("XDG_DATA_DIRS", (home().path() / "nothing").c_str(), TRUE);
    g_setenv("XDG_DATA_HOME", (home().path() / "nothing").c_str(), TRUE);
    g_setenv("XDG_CONFIG_HOME", (home().path() / "config").c_str(), TRUE);
    g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
    g_setenv("HOME", home().path().c_str(), TRUE);
    return true;
}();

// Creating a GSettings object for a missing schema aborts the process; open must look first, say so
// once and fall back to the defaults everywhere.
TEST(SettingsWithoutSchema, DefaultsEverywhere) {
    ASSERT_TRUE(kEnvironment);
    test::LogCapture log("ostrivo::settings");
    Settings s = Settings::open();
    EXPECT_FALSE(s);
    EXPECT_EQ(s.gobj(), nullptr);
    EXPECT_EQ(log.text(), "info GSettings schema ai.velbrook.Ostrivo not installed; using defaults\n");

    EXPECT_EQ(s.wall_columns(), 2);
    EXPECT_EQ(s.wall_rows(), 2);
    EXPECT_EQ(s.discovery_timeout(), 4);
    EXPECT_EQ(s.get_int(settings_key::window_width), 1150);
    EXPECT_EQ(s.get_int(settings_key::window_height), 760);
    EXPECT_FALSE(s.get_bool(settings_key::window_maximized));
    EXPECT_TRUE(s.get_bool(settings_key::audio_muted)) << "the sound starts muted";
    EXPECT_TRUE(s.get_bool(settings_key::camera_events)) << "camera events are followed by default";
    EXPECT_TRUE(s.get_strings(settings_key::notifications_off).empty()) << "notifications are on for every camera";
    EXPECT_EQ(s.get_text(settings_key::rtsp_transport), "tcp");
    EXPECT_FALSE(transport_is_udp(s));
    EXPECT_EQ(recordings_dir(s), home().path() / "Videos" / "Ostrivo");

    EXPECT_FALSE(s.set_text(settings_key::rtsp_transport, "udp"));
    s.set_int(settings_key::wall_columns, 4);
    s.set_bool(settings_key::window_maximized, true);
    s.bind(settings_key::window_width, nullptr, "default-width");
    EXPECT_EQ(s.wall_columns(), 2);
    EXPECT_FALSE(transport_is_udp(s));
    EXPECT_EQ(log.count("not installed"), 1u);
}

// Spin-row values become 32-bit integers: truncated toward zero, limited to the range, NaN is 0.
TEST(SettingsWithoutSchema, Int32Saturation) {
    struct Case {
        double in;
        int out;
    };
    const Case cases[] = {{0.0, 0},
                          {3.99, 3},
                          {-3.99, -3},
                          {2147483647.0, std::numeric_limits<int>::max()},
                          {2147483648.0, std::numeric_limits<int>::max()},
                          {-2147483649.0, std::numeric_limits<int>::min()},
                          {1e300, std::numeric_limits<int>::max()},
                          {-INFINITY, std::numeric_limits<int>::min()},
                          {std::nan(""), 0}};
    for (const auto& c : cases) EXPECT_EQ(int32_saturate(c.in), c.out) << c.in;
}

} // namespace
} // namespace ostrivo
