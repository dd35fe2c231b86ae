#pragma once
// The headless commands: probe, info, meta, resolve.

#include <cstdint>
#include <string>
#include <vector>

namespace ostrivo {

// Runs the command named by args[1] (args[0] is the program name). Returns the exit status, 0 or 1.
int run_cli(const std::vector<std::string>& args);

// True for the four command words, exactly as typed.
bool is_cli_command(const std::string& word);

} // namespace ostrivo
