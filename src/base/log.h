#pragma once
// Process-wide logging: spdlog on standard error, one named logger per module.
//
// OSTRIVO_LOG sets the filter ("info" when unset): a level, or "target=level" pairs separated by
// commas, as spdlog reads them from the environment. OSTRIVO_LOG_STYLE: "always", "never", or
// anything else for colour only on a terminal.

#include <spdlog/spdlog.h>

#include <memory>
#include <string>

namespace ostrivo::log {

// Installs the sink, the filter and the GLib log writer. Call once, first thing in main.
void init();

// The logger of a target ("ostrivo", "ostrivo::app", ...). Created on first use with the filter of
// init(). Safe from any thread.
std::shared_ptr<spdlog::logger> get(const std::string& target);

} // namespace ostrivo::log
