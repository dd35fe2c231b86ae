/*
 * Turns a GetSystemDateAndTime reply into the camera's current Unix time. Element patterns pull
 * out the UTCDateTime, LocalDateTime and TZ blocks. number and fields read and range-check the six
 * date parts, and seconds_in hands them to GLib in a given zone. camera_utc_seconds tries UTC
 * first and falls back to the local time read in the TZ rule, which must pass is_posix_tz before
 * GLib ever sees it.
 */
#include "onvif/camera_clock.h"

#include "onvif/extract.h"
#include "onvif/soap.h"

#include <glib.h>

#include <format>
#include <string>
#include <utility>

namespace ostrivo::onvif {
namespace {

const Regex& utc_date_time() {
    static const Regex re = Regex::compile_constant(R"((?s)<[\w:]*UTCDateTime\b[^>]*>(.*?)</[\w:]*UTCDateTime>)")
                                .ending_with(R"(</[\w:]*UTCDateTime>)");
    return re;
}

const Regex& local_date_time() {
    static const Regex re = Regex::compile_constant(R"((?s)<[\w:]*LocalDateTime\b[^>]*>(.*?)</[\w:]*LocalDateTime>)")
                                .ending_with(R"(</[\w:]*LocalDateTime>)");
    return re;
}

const Regex& tz_element() {
    static const Regex re =
        Regex::compile_constant(R"((?s)<[\w:]*TZ\b[^>]*>(.*?)</[\w:]*TZ>)").ending_with(R"(</[\w:]*TZ>)");
    return re;
}

// std offset [dst [offset] [,start[/time],end[/time]]], ASCII only. No "/" outside the rule times and
// no ".", so the text can never name a file outside the zone folder.
const Regex& posix_tz() {
    // Anchored at both ends, so any trailing text after a valid rule (a path, for instance) fails
    // the whole match. When transition dates are present there must be exactly two.
    static const Regex re = Regex::compile_constant(
        R"(\A(?:[A-Za-z]{3,}|<[A-Za-z0-9+-]{3,}>)[+-]?[0-9]{1,2}(?::[0-9]{1,2}){0,2})"
        R"((?:(?:[A-Za-z]{3,}|<[A-Za-z0-9+-]{3,}>)(?:[+-]?[0-9]{1,2}(?::[0-9]{1,2}){0,2})?)"
        R"((?:,(?:M[0-9]{1,2}\.[0-9]\.[0-9]|J[0-9]{1,3}|[0-9]{1,3})(?:/[+-]?[0-9]{1,3}(?::[0-9]{1,2}){0,2})?){2})?\z)");
    return re;
}

struct Fields {
    int year, month, day, hour, minute, second;
};

// Nothing when the tag is missing or its text is not a decimal within [min, max].
// g_ascii_string_to_unsigned checks both bounds, so "13" for Month gives nothing.
std::optional<int> number(std::string_view block, std::string_view tag, int min, int max) {
    auto text = extract_tag(block, tag);
    if (!text) return std::nullopt;
    guint64 value = 0;
    // Plain decimal digits only: no sign, no spaces inside, no other script's digits.
    if (!g_ascii_string_to_unsigned(text->c_str(), 10, static_cast<guint64>(min), static_cast<guint64>(max), &value,
                                    nullptr))
        return std::nullopt;
    return static_cast<int>(value);
}

// All six parts must read. One bad part drops the whole block, which sends camera_utc_seconds on
// to the local time.
std::optional<Fields> fields(std::string_view block) {
    auto year = number(block, "Year", 1, 9999);
    auto month = number(block, "Month", 1, 12);
    auto day = number(block, "Day", 1, 31);
    auto hour = number(block, "Hour", 0, 23);
    auto minute = number(block, "Minute", 0, 59);
    auto second = number(block, "Second", 0, 60);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    // A leap second is read as the second before it.
    return Fields{*year, *month, *day, *hour, *minute, *second == 60 ? 59 : *second};
}

// The caller keeps ownership of zone; only the GDateTime made here is released.
std::optional<std::int64_t> seconds_in(GTimeZone* zone, const Fields& f) {
    // Checks the day against the month as well (31 April gives nothing).
    GDateTime* t = g_date_time_new(zone, f.year, f.month, f.day, f.hour, f.minute, f.second);
    if (!t) return std::nullopt;
    std::int64_t seconds = g_date_time_to_unix(t);
    g_date_time_unref(t);
    return seconds;
}

} // namespace

// Built once on first use and kept for the process, so the returned view stays valid.
std::string_view system_date_and_time_body() {
    static const std::string body = std::format("<tds:GetSystemDateAndTime xmlns:tds=\"{}\"/>", NS_DEVICE);
    return body;
}

bool is_posix_tz(std::string_view tz) { return posix_tz().find(tz).has_value(); }

std::optional<std::int64_t> camera_utc_seconds(std::string_view reply) {
    // A UTC block that is present but unreadable, or names an impossible date, falls through to
    // LocalDateTime instead of failing.
    if (auto utc = utc_date_time().find(reply)) {
        if (auto f = fields(utc->group(1))) {
            GTimeZone* zone = g_time_zone_new_utc();
            auto seconds = seconds_in(zone, *f);
            g_time_zone_unref(zone);
            if (seconds) return seconds;
        }
    }
    auto local = local_date_time().find(reply);
    if (!local) return std::nullopt;
    auto f = fields(local->group(1));
    auto tz = first_capture(reply, tz_element());
    // Both a local time and a TZ rule are required; a local time alone is never assumed to be UTC.
    if (!f || !tz) return std::nullopt;
    // The angle-bracket form of a rule ("<+03>-3") arrives escaped.
    for (auto [entity, ch] : {std::pair{"&lt;", "<"}, std::pair{"&gt;", ">"}}) {
        // Each 4-byte entity becomes one character, so "&lt;+03&gt;-3" turns into "<+03>-3". The
        // search resumes just past the replaced character.
        for (auto at = tz->find(entity); at != std::string::npos; at = tz->find(entity, at + 1)) tz->replace(at, 4, ch);
    }
    if (!is_posix_tz(*tz)) return std::nullopt;
    // Passing the shape check does not mean GLib accepts the rule, so a null zone still gives
    // nothing.
    GTimeZone* zone = g_time_zone_new_identifier(tz->c_str());
    if (!zone) return std::nullopt;
    auto seconds = seconds_in(zone, *f);
    g_time_zone_unref(zone);
    return seconds;
}

} // namespace ostrivo::onvif
