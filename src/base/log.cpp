#include "base/log.h"

#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <glib.h>

#include <cstdlib>
#include <mutex>
#include <string_view>

namespace ostrivo::log {
namespace {

std::mutex g_mutex;
spdlog::sink_ptr g_sink;

spdlog::color_mode color_mode_from_env() {
    const char* style = std::getenv("OSTRIVO_LOG_STYLE");
    std::string_view s = style ? style : "";
    if (s == "always") return spdlog::color_mode::always;
    if (s == "never") return spdlog::color_mode::never;
    return spdlog::color_mode::automatic;
}

spdlog::sink_ptr sink() {
    std::lock_guard lock(g_mutex);
    if (!g_sink) g_sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(color_mode_from_env());
    return g_sink;
}

spdlog::level::level_enum level_for(GLogLevelFlags level) {
    if (level & G_LOG_LEVEL_ERROR) return spdlog::level::critical;
    if (level & G_LOG_LEVEL_CRITICAL) return spdlog::level::err;
    if (level & G_LOG_LEVEL_WARNING) return spdlog::level::warn;
    if (level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return spdlog::level::info;
    return spdlog::level::debug;
}

// GLib, GTK and GStreamer's g_log output goes through our logger as target "glib::<domain>".
GLogWriterOutput glib_writer(GLogLevelFlags level, const GLogField* fields, gsize n_fields, gpointer) {
    const char* domain = nullptr;
    const char* message = nullptr;
    for (gsize i = 0; i < n_fields; ++i) {
        std::string_view key = fields[i].key;
        if (key == "GLIB_DOMAIN" && fields[i].length < 0) domain = static_cast<const char*>(fields[i].value);
        if (key == "MESSAGE" && fields[i].length < 0) message = static_cast<const char*>(fields[i].value);
    }
    // Debug output of GLib keeps its own switch (G_MESSAGES_DEBUG).
    if ((level & G_LOG_LEVEL_DEBUG) && g_log_writer_default_would_drop(level, domain)) return G_LOG_WRITER_HANDLED;
    std::string target = "glib";
    if (domain && *domain) target += std::string("::") + domain;
    get(target)->log(level_for(level), "{}", message ? message : "");
    return G_LOG_WRITER_HANDLED;
}

} // namespace

void init() {
    sink();
    spdlog::set_default_logger(get("ostrivo"));
    spdlog::cfg::load_env_levels("OSTRIVO_LOG");
    g_log_set_writer_func(glib_writer, nullptr, nullptr);
}

std::shared_ptr<spdlog::logger> get(const std::string& target) {
    if (auto existing = spdlog::get(target)) return existing;
    auto logger = std::make_shared<spdlog::logger>(target, sink());
    // initialize_logger applies the levels read from the environment and registers the logger; a
    // second thread may have won the race, so take whatever the registry holds afterwards.
    try {
        spdlog::initialize_logger(logger);
    } catch (const spdlog::spdlog_ex&) {
    }
    auto registered = spdlog::get(target);
    return registered ? registered : logger;
}

} // namespace ostrivo::log
